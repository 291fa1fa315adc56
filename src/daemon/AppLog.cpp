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

QString AppLog::escaped(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\':
            result += QLatin1StringView("\\\\");
            continue;
        case u'\n':
            result += QLatin1StringView("\\n");
            continue;
        case u'\r':
            result += QLatin1StringView("\\r");
            continue;
        case u'\t':
            result += QLatin1StringView("\\t");
            continue;
        default:
            break;
        }
        if (u < 0x20 || u == 0x7f)
            result += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        // C1 controls (a terminal takes U+009B for an escape sequence) and
        // the line and paragraph separators, which some viewers break at.
        else if ((u >= 0x80 && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            result += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}
