#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <memory>

// Account and group tables of a test's own, in place of the system's while
// the object lives. Lines are in the format of /etc/passwd and /etc/group;
// me() and myGroup() give the ids that this process's new files carry.
class AccountFixture final {
public:
    AccountFixture(const QByteArray &passwd, const QByteArray &group);
    ~AccountFixture();
    AccountFixture(const AccountFixture &) = delete;
    AccountFixture &operator=(const AccountFixture &) = delete;

    static uint me();      // the effective user id
    static uint myGroup(); // the effective group id
    // "name:x:uid:gid:…" as a line of the account table.
    static QByteArray account(const QByteArray &name, uint uid, uint gid);
    // "name:x:gid:members" as a line of the group table.
    static QByteArray group(const QByteArray &name, uint gid, const QByteArray &members = {});

    // Who holds the group of this process's new files, besides the user
    // ("me", whose primary group it is unless said otherwise).
    enum class Setup {
        ownGroup,        // nobody: the usual per-user group
        ownListedGroup,  // nobody; the user only lists it and has another primary group
        listedByAnother, // "alice" lists it
        primaryOfAnother,// it is the primary group of "bob"
        twoOthers,       // "alice" lists it and it is the primary group of "bob"
        noMember,        // "staff", listed by nobody and nobody's primary group
        unknown,         // it is missing from the group table
    };
    static std::unique_ptr<AccountFixture> make(Setup setup);

private:
    QTemporaryDir m_dir;
};
