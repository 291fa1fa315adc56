#include "daemon/NetworkAccess.h"

#include "daemon/HTTPTransport.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>

namespace NetworkAccess {

QNetworkAccessManager *sharedManager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        HTTPTransport::makeSession(manager);
    }
    return manager;
}

}
