/*
 * Makes the shared HTTPSession on first call, parented to the application; after its deletion, the
 * next call makes another.
 */
#include "daemon/NetworkAccess.h"

#include "daemon/HTTPSession.h"

#include <QCoreApplication>
#include <QPointer>

namespace NetworkAccess {

HTTPSession *sharedSession()
{
    static QPointer<HTTPSession> session;
    if (!session)
        session = new HTTPSession(QCoreApplication::instance());
    return session;
}

}
