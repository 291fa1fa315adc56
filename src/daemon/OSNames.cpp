/*
 * Maps guest operating-system keys to display names through a fixed lower-case table. Unlisted
 * keys become titles by splitting at dashes and underscores. A VM's name and tile symbol are
 * picked from its os key and osFamily. osDisplayName tries the table first, then the family, then
 * prettify, then a fixed fallback; osSymbol looks at the family alone.
 */
#include "daemon/OSNames.h"

#include "daemon/PowerState.h"
#include "daemon/Symbols.h"

#include <QHash>
#include <QStringList>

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

} // namespace

namespace OSNames {

std::optional<QString> name(const QString &key)
{
    const auto &table = knownSystems();
    // Every table key is lower-case, so the key is lower-cased before the lookup: "WIN-11" finds
    // "Windows 11", while "win11" or a padded key is not found.
    const auto it = table.constFind(key.toLower());
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

QString prettify(const QString &key)
{
    QStringList pieces;
    qsizetype start = 0;
    // The loop runs one step past the end so the last piece is flushed at i == size. For example
    // "red_hat--x" gives the pieces "red", "hat" and "x"; the empty piece between the two dashes
    // fails i > start, so the result is "Red Hat X".
    for (qsizetype i = 0; i <= key.size(); ++i) {
        if (i == key.size() || key.at(i) == u'-' || key.at(i) == u'_') {
            if (i > start)
                pieces.append(capitalizedFirstGrapheme(key.mid(start, i - start)));
            start = i + 1;
        }
    }
    // An empty key, or one made only of separators, yields the empty string.
    return pieces.join(u' ');
}

} // namespace OSNames

QString osDisplayName(const VmEntry &vm)
{
    if (vm.os) {
        if (auto known = OSNames::name(*vm.os))
            return *known;
    }
    // The family is compared as stored: decoding lower-cases it, a record
    // built in code with "Windows" is not a known family.
    if (vm.osFamily == u"windows")
        return QStringLiteral("Windows");
    if (vm.osFamily == u"macos")
        return QStringLiteral("macOS");
    if (vm.osFamily == u"linux")
        return QStringLiteral("Linux");
    // Reached only for a key missing from the table whose family is none of the three, e.g. os
    // "haiku" with family "other" reads "Haiku".
    if (vm.os)
        return OSNames::prettify(*vm.os);
    return QStringLiteral("Other OS");
}

// Unlike osDisplayName, the symbol ignores os entirely and compares the family exactly as stored,
// so an unlisted or differently cased family gets the box.
QString osSymbol(const VmEntry &vm)
{
    if (vm.osFamily == u"windows")
        return QStringLiteral("pc");
    // Symbols::first is given the two logo names in order, with "desktopcomputer" as its fallback.
    if (vm.osFamily == u"macos")
        return Symbols::first({QStringLiteral("apple.logo"), QStringLiteral("applelogo")}, QStringLiteral("desktopcomputer"));
    if (vm.osFamily == u"linux")
        return QStringLiteral("terminal");
    return QStringLiteral("shippingbox");
}
