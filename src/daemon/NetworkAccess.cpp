#include "daemon/NetworkAccess.h"

#include "daemon/HTTPControlClient.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>

namespace NetworkAccess {

QNetworkAccessManager *sharedManager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        HTTPControlClient::makeSession(manager);
    }
    return manager;
}

}
