#include "daemon/OSNames.h"

#include <QHash>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace {

const QHash<QString, QString> &knownSystems()
{
    // Built on first use; a function-local static is initialised once even
    // when two threads arrive together.
    static const QHash<QString, QString> table{
        {QStringLiteral("win-11"), QStringLiteral("Windows 11")},
        {QStringLiteral("win-10"), QStringLiteral("Windows 10")},
        {QStringLiteral("win-8.1"), QStringLiteral("Windows 8.1")},
        {QStringLiteral("win-8"), QStringLiteral("Windows 8")},
        {QStringLiteral("win-7"), QStringLiteral("Windows 7")},
        {QStringLiteral("win-2022"), QStringLiteral("Windows Server 2022")},
        {QStringLiteral("win-2019"), QStringLiteral("Windows Server 2019")},
        {QStringLiteral("win-2016"), QStringLiteral("Windows Server 2016")},
        {QStringLiteral("macosx"), QStringLiteral("macOS")},
        {QStringLiteral("macos"), QStringLiteral("macOS")},
        {QStringLiteral("ubuntu"), QStringLiteral("Ubuntu")},
        {QStringLiteral("debian"), QStringLiteral("Debian")},
        {QStringLiteral("fedora"), QStringLiteral("Fedora")},
        {QStringLiteral("centos"), QStringLiteral("CentOS")},
        {QStringLiteral("rhel"), QStringLiteral("Red Hat Enterprise Linux")},
        {QStringLiteral("kali"), QStringLiteral("Kali Linux")},
        {QStringLiteral("nixos"), QStringLiteral("NixOS")},
        {QStringLiteral("opensuse"), QStringLiteral("openSUSE")},
        {QStringLiteral("suse"), QStringLiteral("SUSE Linux")},
        {QStringLiteral("linux"), QStringLiteral("Linux")},
        {QStringLiteral("mint"), QStringLiteral("Linux Mint")},
        {QStringLiteral("arch"), QStringLiteral("Arch Linux")},
        {QStringLiteral("alma"), QStringLiteral("AlmaLinux")},
        {QStringLiteral("rocky"), QStringLiteral("Rocky Linux")},
        {QStringLiteral("freebsd"), QStringLiteral("FreeBSD")},
        {QStringLiteral("chrome"), QStringLiteral("ChromeOS")},
        {QStringLiteral("android"), QStringLiteral("Android")},
    };
    return table;
}

// Upper-cases the first user-perceived character only; its mapping may be
// longer than the character ("ß" becomes "SS"), the rest keeps its case.
QString capitaliseFirst(const QString &piece)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, piece);
    const qsizetype end = graphemes.toNextBoundary();
    if (end <= 0)
        return piece;
    return piece.left(end).toUpper() + piece.mid(end);
}

} // namespace

namespace OSNames {

std::optional<QString> name(const QString &key)
{
    const auto &table = knownSystems();
    const auto it = table.constFind(key.toLower());
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

QString prettify(const QString &key)
{
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= key.size(); ++i) {
        if (i == key.size() || key.at(i) == u'-' || key.at(i) == u'_') {
            if (i > start)
                pieces.append(capitaliseFirst(key.mid(start, i - start)));
            start = i + 1;
        }
    }
    return pieces.join(u' ');
}

} // namespace OSNames
