#include "daemon/MCPEndpointLabel.h"

#include <QUrl>

namespace {

// Parallels Desktop's shared and host-only networks, over which VMs reach
// the host.
constexpr QStringView sharedNetworkPrefix = u"10.211.55.";
constexpr QStringView hostOnlyNetworkPrefix = u"10.37.129.";

// The host exactly as written in the URL. QUrl is used only to decide
// whether the text is a URL at all: it lower-cases host names, and the
// labels must tell "localhost" from "LOCALHOST".
QString hostOf(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};

    // QUrl accepted it with a host, so an authority follows either the
    // scheme's "://" or a leading "//".
    qsizetype authorityStart = 2;
    if (!text.startsWith(u"//")) {
        const qsizetype schemeEnd = text.indexOf(u':');
        if (schemeEnd < 0 || !QStringView(text).mid(schemeEnd + 1).startsWith(u"//"))
            return {};
        authorityStart = schemeEnd + 3;
    }
    qsizetype authorityEnd = text.size();
    for (const QChar end : {u'/', u'?', u'#'}) {
        const qsizetype at = text.indexOf(end, authorityStart);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    QStringView authority = QStringView(text).mid(authorityStart, authorityEnd - authorityStart);
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority = authority.mid(at + 1);

    QStringView host;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return {};
        host = authority.mid(1, close - 1);
    } else {
        const qsizetype colon = authority.indexOf(u':');
        host = colon >= 0 ? authority.left(colon) : authority;
    }
    return QUrl::fromPercentEncoding(host.toUtf8());
}

} // namespace

namespace MCPEndpointLabel {

bool isLoopback(const QString &url)
{
    const QString host = hostOf(url);
    return host == u"127.0.0.1" || host == u"localhost" || host == u"::1";
}

QString label(const QString &url)
{
    if (isLoopback(url))
        return QStringLiteral("On this computer");
    const QString host = hostOf(url);
    if (host.startsWith(sharedNetworkPrefix))
        return QStringLiteral("From VMs · Shared network");
    if (host.startsWith(hostOnlyNetworkPrefix))
        return QStringLiteral("From VMs · Host-only network");
    return QStringLiteral("From VMs");
}

QString networkName(const QString &url)
{
    const QString host = hostOf(url);
    if (host.startsWith(sharedNetworkPrefix))
        return QStringLiteral("Shared network");
    if (host.startsWith(hostOnlyNetworkPrefix))
        return QStringLiteral("Host-only network");
    return host;
}

} // namespace MCPEndpointLabel
