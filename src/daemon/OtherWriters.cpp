/*
 * Works out who, other than the current user and root, could write a file, judging from its owner,
 * group and mode bits. AccountTables reads passwd- and group-format files line by line for each
 * question. For the system tables it falls back to getpwuid_r/getgrgid_r when an id is missing
 * from the files. current() returns the tables set through replace(), or else the system tables.
 * otherWriters asks those tables for the owner's account and for the group's supplementary and
 * primary members, and it reports the group only when the owner alone does not hold it.
 */
#include "daemon/OtherWriters.h"

#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {
// The fields of each entry line; comments and the "+"/"-" lines of NIS
// compatibility name nobody by themselves.
QList<QList<QByteArray>> entries(const QString &path)
{
    QList<QList<QByteArray>> result;
    QFile file(path);
    // A missing or unreadable file reads as no entries, so lookups fall to the system database or
    // fail.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QByteArray content = file.readAll();
    for (const QByteArray &line : content.split('\n')) {
        if (line.isEmpty() || line.startsWith('#') || line.startsWith('+') || line.startsWith('-'))
            continue;
        // Lines are split on colons without trimming, so a trailing carriage return stays in the
        // last field; groupFrom trims its member field before splitting it.
        result.append(line.split(':'));
    }
    return result;
}

std::optional<uint> number(const QByteArray &field)
{
    bool ok = false;
    // An empty or non-numeric field, or one beyond uint, fails, and the entry that holds it is
    // rejected.
    const uint value = field.toUInt(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<AccountTables::Account> accountFrom(const QList<QByteArray> &fields)
{
    // An entry needs at least four fields and a name; uid and gid are the third and fourth fields,
    // the second is skipped.
    if (fields.size() < 4 || fields[0].isEmpty())
        return std::nullopt;
    const std::optional<uint> uid = number(fields[2]);
    const std::optional<uint> gid = number(fields[3]);
    if (!uid || !gid)
        return std::nullopt;
    return AccountTables::Account{QFile::decodeName(fields[0]), *uid, *gid};
}

std::optional<AccountTables::Group> groupFrom(const QList<QByteArray> &fields)
{
    if (fields.size() < 4 || fields[0].isEmpty())
        return std::nullopt;
    const std::optional<uint> gid = number(fields[2]);
    if (!gid)
        return std::nullopt;
    AccountTables::Group group{QFile::decodeName(fields[0]), *gid, {}};
    // Members are comma-separated in the fourth field; empty names, as in "a,,b" or an empty list,
    // are dropped.
    for (const QByteArray &member : fields[3].trimmed().split(','))
        if (!member.isEmpty())
            group.members.append(QFile::decodeName(member));
    return group;
}

// getpwuid_r and getgrgid_r want a buffer that holds the whole entry; a
// group with many members needs more than the suggested size.
template<typename Entry, typename Lookup>
bool lookUp(Lookup lookup, Entry &entry, QByteArray &buffer)
{
    // The buffer starts at 16384 bytes and doubles on each ERANGE for up to eight tries, so the
    // last try uses 16384 × 128 = 2 MiB. Any other error, or no entry found, returns false at
    // once.
    buffer.resize(16384);
    for (int tries = 0; tries < 8; ++tries) {
        Entry *found = nullptr;
        const int error = lookup(&entry, buffer.data(), size_t(buffer.size()), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return error == 0 && found;
    }
    return false;
}

std::optional<AccountTables> &replacement()
{
    // Empty until replace() sets it; current() reads it afresh on each call.
    static std::optional<AccountTables> tables;
    return tables;
}
}

AccountTables::AccountTables(QString passwdFile, QString groupFile, bool askSystem)
    : m_passwdFile(std::move(passwdFile))
    , m_groupFile(std::move(groupFile))
    , m_askSystem(askSystem)
{
}

AccountTables AccountTables::system()
{
    return AccountTables(QStringLiteral("/etc/passwd"), QStringLiteral("/etc/group"), true);
}

AccountTables AccountTables::fromFiles(QString passwdFile, QString groupFile)
{
    return AccountTables(std::move(passwdFile), std::move(groupFile), false);
}

std::optional<AccountTables::Account> AccountTables::account(uint uid) const
{
    // The file is searched first and its first matching line wins; a later line with the same uid
    // is never seen.
    for (const QList<QByteArray> &fields : entries(m_passwdFile))
        if (const std::optional<Account> account = accountFrom(fields); account && account->uid == uid)
            return account;
    // Tables made by fromFiles stop here; only the system() tables ask the system database.
    if (!m_askSystem)
        return std::nullopt;
    struct passwd entry {};
    QByteArray buffer;
    if (!lookUp([uid](passwd *e, char *b, size_t n, passwd **found) { return ::getpwuid_r(uid_t(uid), e, b, n, found); }, entry,
                buffer)
        || !entry.pw_name) {
        return std::nullopt;
    }
    return Account{QFile::decodeName(entry.pw_name), uint(entry.pw_uid), uint(entry.pw_gid)};
}

std::optional<AccountTables::Group> AccountTables::group(uint gid) const
{
    for (const QList<QByteArray> &fields : entries(m_groupFile))
        if (const std::optional<Group> group = groupFrom(fields); group && group->gid == gid)
            return group;
    if (!m_askSystem)
        return std::nullopt;
    struct group entry {};
    QByteArray buffer;
    if (!lookUp([gid](struct group *e, char *b, size_t n, struct group **found) { return ::getgrgid_r(gid_t(gid), e, b, n, found); },
                entry, buffer)
        || !entry.gr_name) {
        return std::nullopt;
    }
    Group result{QFile::decodeName(entry.gr_name), uint(entry.gr_gid), {}};
    // gr_mem is a null-terminated array; a null array gives no members.
    for (char **member = entry.gr_mem; member && *member; ++member)
        result.members.append(QFile::decodeName(*member));
    return result;
}

QList<AccountTables::Account> AccountTables::primaryMembers(uint gid) const
{
    QList<Account> result;
    for (const QList<QByteArray> &fields : entries(m_passwdFile))
        if (const std::optional<Account> account = accountFrom(fields); account && account->gid == gid)
            result.append(*account);
    return result;
}

const AccountTables &AccountTables::current()
{
    // The system tables are built once; a replacement, while one is set, takes precedence on every
    // call.
    static const AccountTables systemTables = system();
    const std::optional<AccountTables> &replaced = replacement();
    return replaced ? *replaced : systemTables;
}

void AccountTables::replace(std::optional<AccountTables> tables)
{
    replacement() = std::move(tables);
}

OtherWriters otherWriters(uint owner, uint group, uint mode, uint user, const AccountTables &tables)
{
    OtherWriters writers;
    if ((mode & S_IWOTH) != 0)
        writers.everyone = true;
    // Root as owner is not foreign, since root is left out of the answer. With no foreign owner
    // and no group write bit, nobody is named: owner 0 with mode 0644 returns an empty result.
    const bool foreignOwner = owner != user && owner != 0;
    if (!foreignOwner && (mode & S_IWGRP) == 0)
        return writers;

    // As ls shows an account it cannot name.
    const std::optional<AccountTables::Account> ownerAccount = tables.account(owner);
    // An owner without an account entry is named by its number, as ls would show it.
    const QString ownerName = ownerAccount ? ownerAccount->name : QString::number(owner);
    if (foreignOwner)
        writers.accounts.append(ownerName);

    if ((mode & S_IWGRP) != 0) {
        const std::optional<AccountTables::Group> entry = tables.group(group);
        // The gathered members are the group's supplementary list, the accounts whose primary
        // group it is, and the owner when its primary group matches.
        QStringList members = entry ? entry->members : QStringList();
        for (const AccountTables::Account &account : tables.primaryMembers(group))
            members.append(account.name);
        // The owner may be known only to a network directory.
        if (ownerAccount && ownerAccount->gid == group)
            members.append(ownerAccount->name);
        members.removeDuplicates();
        // The group counts as harmless only when the owner has a known account and is its sole
        // member; an empty list still counts. Example: owner alice, group alice with members
        // {alice}, mode 0664, so ownersOwn is true and nothing is reported.
        const bool ownersOwn = ownerAccount && !members.isEmpty()
                               && std::all_of(members.cbegin(), members.cend(), [&](const QString &m) { return m == ownerName; });
        if (!ownersOwn) {
            // When the user owns the file, the owner's lookup is reused instead of a second query.
            const std::optional<AccountTables::Account> userAccount = owner == user ? ownerAccount : tables.account(user);
            QStringList others = members;
            others.removeAll(ownerName);
            if (userAccount)
                others.removeAll(userAccount->name);
            // The group is named only when nobody is left after removing owner and user. Example:
            // owner alice, user carol, members {carol} gives an empty list, so the group is
            // reported. Members {alice, bob} add "bob" to the accounts instead.
            if (others.isEmpty())
                writers.group = entry ? entry->name : QString::number(group);
            writers.accounts += others;
        }
    }
    // Sorting gives the order that the accounts field promises; removeDuplicates then keeps each
    // name once.
    writers.accounts.sort();
    writers.accounts.removeDuplicates();
    return writers;
}
