#include "daemon/Symbols.h"

namespace Symbols {

namespace {

struct Entry {
    // The Breeze icon below the theme's folder; the build copies it into the
    // views' resources, which draw it as ":/symbols/<name>.svg".
    QString file;
    bool keepsColours = false;
};

// Generated from the symbol table (resources/symbols.txt) at configure time.
const QHash<QString, Entry> &table()
{
    static const QHash<QString, Entry> entries{
#include "SymbolTable.inc"
    };
    return entries;
}

} // namespace

const QSet<QString> &catalogue()
{
    // "applelogo" is deliberately absent from the table: it is the older
    // spelling that the macOS tile falls back to when "apple.logo" is missing.
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (auto it = table().cbegin(); it != table().cend(); ++it)
            set.insert(it.key());
        return set;
    }();
    return names;
}

bool keepsColours(const QString &name)
{
    return table().value(name).keepsColours;
}

bool exists(const QString &name)
{
    return catalogue().contains(name);
}

QString first(const QStringList &candidates, const QString &fallback)
{
    return first(candidates, fallback, catalogue());
}

QString first(const QStringList &candidates, const QString &fallback, const QSet<QString> &available)
{
    for (const QString &candidate : candidates) {
        if (available.contains(candidate))
            return candidate;
    }
    return fallback;
}

} // namespace Symbols
