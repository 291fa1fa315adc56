#include "support/NetworkSettling.h"

#include "daemon/NetworkAccess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include "daemon/HTTPSession.h"

namespace {

bool requestsUnderWay()
{
    return NetworkAccess::sharedSession()->hasExchangesUnderWay();
}

} // namespace

void settleNetwork(int limitMs)
{
    QDeadlineTimer limit(limitMs);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (requestsUnderWay() && !limit.hasExpired());
    // The tasks of the replies that just finished resume on the next turns.
    QDeadlineTimer turns(50);
    while (!turns.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
