/*
 * Writes a test's passwd and group text into files of a temporary directory and installs the
 * tables read from them through AccountTables::replace; the destructor clears them again with
 * std::nullopt. The static helpers build lines around this process's effective ids, and make()
 * combines them into fixed scenarios.
 */
#include "support/AccountFixture.h"

#include "daemon/OtherWriters.h"

#include <QFile>

#include <unistd.h>

namespace {
bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
}

AccountFixture::AccountFixture(const QByteArray &passwd, const QByteArray &group)
{
    const QString passwdFile = m_dir.filePath(QStringLiteral("passwd"));
    const QString groupFile = m_dir.filePath(QStringLiteral("group"));
    // A fixture that cannot write its tables stops the run, rather than let the test go on against
    // the system tables.
    if (!write(passwdFile, passwd) || !write(groupFile, group))
        qFatal("Cannot write the account tables of a test");
    AccountTables::replace(AccountTables::fromFiles(passwdFile, groupFile));
}

AccountFixture::~AccountFixture()
{
    AccountTables::replace(std::nullopt);
}

uint AccountFixture::me()
{
    return uint(::geteuid());
}

uint AccountFixture::myGroup()
{
    return uint(::getegid());
}

QByteArray AccountFixture::account(const QByteArray &name, uint uid, uint gid)
{
    // For example, account("alice", 4001, 4001) gives "alice:x:4001:4001::/home/alice:/bin/sh\n".
    return name + ":x:" + QByteArray::number(uid) + ':' + QByteArray::number(gid) + "::/home/" + name + ":/bin/sh\n";
}

QByteArray AccountFixture::group(const QByteArray &name, uint gid, const QByteArray &members)
{
    return name + ":x:" + QByteArray::number(gid) + ':' + members + '\n';
}

std::unique_ptr<AccountFixture> AccountFixture::make(Setup setup)
{
    // The primary group of the mineElsewhere account; the group table never lists it, so there the
    // process's group is not the user's primary group.
    constexpr uint otherGroup = 4900;
    const QByteArray alice = account("alice", 4001, 4001);
    const QByteArray bob = account("bob", 4002, myGroup());
    const QByteArray mine = account("me", me(), myGroup());
    const QByteArray mineElsewhere = account("me", me(), otherGroup);
    switch (setup) {
    case Setup::ownGroup:
        return std::make_unique<AccountFixture>(mine + alice, group("me", myGroup()) + group("alice", 4001));
    case Setup::ownListedGroup:
        return std::make_unique<AccountFixture>(mineElsewhere + alice, group("tools", myGroup(), "me") + group("alice", 4001));
    case Setup::listedByAnother:
        return std::make_unique<AccountFixture>(mine + alice, group("me", myGroup(), "alice") + group("alice", 4001));
    case Setup::primaryOfAnother:
        return std::make_unique<AccountFixture>(mine + bob, group("me", myGroup()));
    case Setup::twoOthers:
        return std::make_unique<AccountFixture>(mine + alice + bob, group("me", myGroup(), "alice,me") + group("alice", 4001));
    case Setup::noMember:
        return std::make_unique<AccountFixture>(mineElsewhere, group("staff", myGroup()));
    case Setup::unknown:
        // An empty group table, so the process's group has no entry at all.
        return std::make_unique<AccountFixture>(mineElsewhere, QByteArray());
    }
    return nullptr;
}
