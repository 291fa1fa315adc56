#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The local accounts and groups, read from files in the format of
// /etc/passwd and /etc/group. The files are read afresh for each question:
// questions come only for a file that its group may write, and accounts
// change while the app runs.
class AccountTables final {
public:
    struct Account {
        QString name;
        uint uid = 0;
        uint gid = 0; // the primary group

        bool operator==(const Account &) const = default;
    };
    struct Group {
        QString name;
        uint gid = 0;
        QStringList members; // the accounts that hold it as a supplementary group

        bool operator==(const Group &) const = default;
    };

    // /etc/passwd and /etc/group. An account or group missing there (kept
    // in a network directory) is looked up by its id alone; the directory is
    // never listed, which may take long or never end.
    static AccountTables system();
    // These two files and nothing else.
    static AccountTables fromFiles(QString passwdFile, QString groupFile);

    std::optional<Account> account(uint uid) const;
    std::optional<Group> group(uint gid) const;
    // The accounts of the account file whose primary group is `gid`.
    QList<Account> primaryMembers(uint gid) const;

    // The tables that the app judges by (the system's unless replaced). The
    // app asks them on the main thread only.
    static const AccountTables &current();
    // Puts `tables` in their place (a test's own); none restores the system's.
    static void replace(std::optional<AccountTables> tables);

private:
    AccountTables(QString passwdFile, QString groupFile, bool askSystem);

    QString m_passwdFile;
    QString m_groupFile;
    bool m_askSystem = false;
};

// Who besides the current user and the system (root) could change a file or
// folder with a given owner, group and mode.
//
// The group's write access is harmless when the group holds no account but
// the owner: it is the owner's own group (the owner's primary group or one
// the owner alone lists) and no other account holds it, neither as its
// primary group nor as a supplementary one. This is the rule Debian's
// OpenSSH applies to its own files, and it lets the usual per-user groups
// with a umask of 002 pass. A group without any member counts against the
// file: programs may run with it.
struct OtherWriters {
    bool everyone = false;        // others may write it
    QStringList accounts;         // by name, sorted: another owner, the group's other members
    std::optional<QString> group; // a group whose write access counts, when it names nobody else

    bool operator==(const OtherWriters &) const = default;
    bool isEmpty() const { return !everyone && accounts.isEmpty() && !group; }
};

OtherWriters otherWriters(uint owner, uint group, uint mode, uint user,
                          const AccountTables &tables = AccountTables::current());
