#include "daemon/AppLog.h"

#include "daemon/AppIdentity.h"

namespace {
// QLoggingCategory keeps the pointer it is given, so the names must live as
// long as the process.
const QByteArray &categoryName(const char *category)
{
    static const QByteArray connection = QByteArray(AppIdentity::bundleIdentifier) + ".connection";
    static const QByteArray daemon = QByteArray(AppIdentity::bundleIdentifier) + ".daemon";
    static const QByteArray http = QByteArray(AppIdentity::bundleIdentifier) + ".http";
    const QByteArrayView name(category);
    if (name == "connection")
        return connection;
    if (name == "daemon")
        return daemon;
    return http;
}
}

namespace AppLog {
const QLoggingCategory &connection()
{
    static const QLoggingCategory category(categoryName("connection").constData(), QtInfoMsg);
    return category;
}

const QLoggingCategory &daemon()
{
    static const QLoggingCategory category(categoryName("daemon").constData(), QtInfoMsg);
    return category;
}

const QLoggingCategory &http()
{
    // Debug lines (a request line for every poll) only when QT_LOGGING_RULES
    // asks for them; information lines always.
    static const QLoggingCategory category(categoryName("http").constData(), QtInfoMsg);
    return category;
}
}
