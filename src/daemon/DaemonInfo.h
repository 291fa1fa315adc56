#pragma once

#include "daemon/StatePaths.h"
#include "daemon/TolerantDecoding.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What a running daemon writes about itself into "daemon.json" in the state
// directory. Both tokens are secrets of the user's daemon: never log or show
// them.
struct DaemonInfo {
    qint32 pid = 0;
    qint64 port = 7865;
    std::optional<QString> startedAt;
    std::optional<QString> version;
    QString controlToken;
    std::optional<QString> hostToken;
    QStringList mcpURLs;

    bool operator==(const DaemonInfo &) const = default;

    // Fails when the value is no JSON object or has no usable control token
    // ("daemon.json has no control_token"). The token goes into a request
    // header, so only visible ASCII counts as a token.
    static Decoded<DaemonInfo> fromJson(const QJsonValue &value);
    static Decoded<DaemonInfo> decode(const QByteArray &bytes);

    // Reads and decodes `paths`' daemon.json; none when it is missing, is
    // not a private regular file of the current user (readPrivateFile), or
    // does not decode.
    static std::optional<DaemonInfo> load(const StatePaths &paths);
};

// What the installer records in "install.json": where it put the
// command-line tool and the source checkout it ran from (either may begin
// with "~").
struct InstallInfo {
    std::optional<QString> cli;
    std::optional<QString> repo;

    bool operator==(const InstallInfo &) const = default;

    // Strict: the value must be a JSON object whose "cli" and "repo" are
    // each absent, null or a text.
    static Decoded<InstallInfo> fromJson(const QJsonValue &value);
    static Decoded<InstallInfo> decode(const QByteArray &bytes);

    // Reads and decodes `paths`' install.json; none when it is missing, is
    // not a private regular file of the current user (readPrivateFile), or
    // does not decode.
    static std::optional<InstallInfo> load(const StatePaths &paths);
};

// The whole content of the file at `path` when it is a regular file (not a
// symbolic link) owned by the current user; none otherwise.
std::optional<QByteArray> readOwnedFile(const QString &path);
// The same, and only when nobody but the user and the system may write the
// file or the folder holding it (otherWriters: a group that holds only its
// owner may): what it says (where the daemon listens, which program the app
// runs) must be the user's own word.
std::optional<QByteArray> readPrivateFile(const QString &path);
