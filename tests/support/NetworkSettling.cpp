#include "support/NetworkSettling.h"

#include "daemon/NetworkAccess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

bool requestsUnderWay()
{
    const QList<QNetworkReply *> replies = NetworkAccess::sharedManager()->findChildren<QNetworkReply *>();
    for (const QNetworkReply *reply : replies) {
        if (reply->isRunning())
            return true;
    }
    return false;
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
