#pragma once

#include "daemon/ProcessRunner.h"

#include <QString>

#include <functional>

// Where the daemon and its installer keep their state: an environment
// override, else the standard folder in the home directory (taking over the
// folder of the tool's earlier name once).
struct StatePaths {
    // Absolute path of the state directory, which need not exist.
    QString directory;
    // An environment variable chose the directory.
    bool isOverride = false;

    bool operator==(const StatePaths &) const = default;

    // "QUORVEX_HOME", else "HOSTWARDEN_HOME" (the first that is set and not
    // empty, "~" expanded), else the standard folder under `home`.
    static StatePaths standard(const ProcessEnvironment &environment, const QString &home);

    // Moves a folder from `from` to `to`; false when that failed.
    using MoveItem = std::function<bool(const QString &from, const QString &to)>;
    // Moves the legacy folder to the modern path when only the legacy one
    // exists, and otherwise settles on whichever exists; the result is the
    // directory to use. Without `move`, a plain rename is used.
    static QString claimStateDirectory(const QString &modern, const QString &legacy, const MoveItem &move = {});

    // The log of a daemon that the application starts itself.
    QString appDaemonLog() const;
    // The daemon's description of itself, and the installer's record.
    QString daemonInfoFile() const;
    QString installInfoFile() const;
};

// A leading "~" or "~user" replaced by that home directory, as a shell does.
QString expandTilde(const QString &path);
