/*
 * Builds the onboarding texts from plain strings: shellQuote makes a path paste-safe,
 * installCommand adds a quoted cd when a checkout path is known, and searchedLocations lists every
 * searched path through abbreviateHome.
 */
#include "pages/OnboardingTexts.h"

#include "daemon/DaemonDiscovery.h"

#include <QDir>

#include <algorithm>

namespace OnboardingTexts {

namespace {

// Allow-list of characters that need no quoting; anything else, a space or "~" included, sends the
// text to the quoted branch.
bool isPlain(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'/'
        || u == u'.' || u == u'_' || u == u'-';
}

} // namespace

QString shellQuote(const QString &text)
{
    // Judged per UTF-16 unit: anything outside ASCII (a surrogate half
    // included) is not plain, so no combining sequence can carry a shell
    // metacharacter past the test.
    if (std::all_of(text.cbegin(), text.cend(), isPlain))
        return text;
    // Inside single quotes nothing is special, so each quote is closed, escaped and reopened: it's
    // becomes 'it'\''s'.
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString installCommand(const std::optional<QString> &repositoryHint)
{
    if (!repositoryHint)
        return QStringLiteral("./scripts/install.sh");
    return QStringLiteral("cd ") + shellQuote(*repositoryHint) + QStringLiteral(" && ./scripts/install.sh");
}

QString abbreviateHome(const QString &path, const QString &home)
{
    QString base = home;
    // Trailing slashes are trimmed so "/home/u/" matches like "/home/u"; an empty or root home
    // would turn every path into "~", so the path is kept.
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty() || base == u"/")
        return path;
    if (path == base)
        return QStringLiteral("~");
    // The added "/" keeps "/home/user2" from matching home "/home/user".
    if (path.startsWith(base + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(base.size());
    return path;
}

QStringList searchedLocations(const std::optional<QString> &cliPathOverride, const QString &stateDirectory,
                              const QString &home)
{
    QStringList places;
    if (cliPathOverride)
        places << abbreviateHome(*cliPathOverride, home) + QStringLiteral("  (your choice)");
    places << abbreviateHome(QDir(stateDirectory).filePath(QStringLiteral("install.json")), home)
                  + QStringLiteral("  (installer record)");
    for (const QString &candidate : DaemonDiscovery::standardCLICandidates(home))
        places << abbreviateHome(candidate, home);
    return places;
}

} // namespace OnboardingTexts
