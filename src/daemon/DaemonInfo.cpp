/*
 * Decodes the daemon's daemon.json and the installer's install.json, and reads files only after
 * checking the opened descriptor's type, owner and permissions. The DaemonInfo decoder is lenient
 * about every field except the control token. The InstallInfo decoder fails on any path that is
 * neither absent, null nor text. Both load functions read through readPrivateFile, so a link, a
 * non-regular file, a file of another owner, or a file or folder that someone else may write
 * yields none before any decoding.
 */
#include "daemon/DaemonInfo.h"

#include "daemon/OtherWriters.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace {
// Error text reported when the token is missing or is not visible ASCII.
const QString noControlToken = QStringLiteral("daemon.json has no control_token");

bool isVisibleAscii(const QString &text)
{
    // Only characters 0x21 to 0x7e pass, so an empty text, a space, a control character or any
    // non-ASCII character makes the token unusable.
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

std::optional<QString> strictText(const QJsonValue &value, bool *ok)
{
    // Absent and null give none without touching ok; ok is only ever cleared, so one bad field
    // fails the whole record.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString()) {
        *ok = false;
        return std::nullopt;
    }
    return value.toString();
}
}

Decoded<DaemonInfo> DaemonInfo::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::unexpected(DecodeError::typeMismatch(QStringLiteral("daemon.json is not a JSON object")));
    const QJsonObject object = value.toObject();

    DaemonInfo info;
    const std::optional<QString> token = lenientText(object, QLatin1StringView("control_token"));
    // A token containing a space or a non-ASCII letter is reported like a missing one.
    if (!token || !isVisibleAscii(*token))
        return std::unexpected(DecodeError::keyNotFound(QStringLiteral("control_token"), noControlToken));
    info.controlToken = *token;

    if (const auto pid = lenientInt(object, QLatin1StringView("pid")))
        info.pid = qint32(std::clamp<qint64>(*pid, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
    // Without a "port" field the default 7865 is kept; the value is not range-checked here.
    if (const auto port = lenientInt(object, QLatin1StringView("port")))
        info.port = *port;
    info.startedAt = lenientText(object, QLatin1StringView("started_at"));
    info.version = lenientText(object, QLatin1StringView("version"));
    info.hostToken = lenientText(object, QLatin1StringView("host_token"));
    info.mcpURLs = textList(object.value(QLatin1StringView("mcp_urls")));
    return info;
}

Decoded<DaemonInfo> DaemonInfo::decode(const QByteArray &bytes)
{
    return decodeJson<DaemonInfo>(bytes);
}

std::optional<DaemonInfo> DaemonInfo::load(const StatePaths &paths)
{
    const std::optional<QByteArray> bytes = readPrivateFile(paths.daemonInfoFile());
    if (!bytes)
        return std::nullopt;
    auto decoded = decode(*bytes);
    // The decode error is dropped; callers see only that no record is available.
    return decoded ? std::optional<DaemonInfo>(std::move(*decoded)) : std::nullopt;
}

Decoded<InstallInfo> InstallInfo::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::unexpected(DecodeError::typeMismatch(QStringLiteral("install.json is not a JSON object")));
    const QJsonObject object = value.toObject();
    bool ok = true;
    InstallInfo info;
    info.cli = strictText(object.value(QLatin1StringView("cli")), &ok);
    info.repo = strictText(object.value(QLatin1StringView("repo")), &ok);
    if (!ok)
        return std::unexpected(DecodeError::typeMismatch(QStringLiteral("install.json holds a path that is not a text")));
    return info;
}

Decoded<InstallInfo> InstallInfo::decode(const QByteArray &bytes)
{
    return decodeJson<InstallInfo>(bytes);
}

std::optional<InstallInfo> InstallInfo::load(const StatePaths &paths)
{
    const std::optional<QByteArray> bytes = readPrivateFile(paths.installInfoFile());
    if (!bytes)
        return std::nullopt;
    auto decoded = decode(*bytes);
    return decoded ? std::optional<InstallInfo>(std::move(*decoded)) : std::nullopt;
}

namespace {
// The group-write and other-write permission bits.
constexpr mode_t writableByOthers = S_IWGRP | S_IWOTH;

// Nobody but the user and the system may change what `info` describes; the
// account tables are read only when the group may write it.
bool onlyUserWrites(const struct stat &info, uid_t user)
{
    // Fast path: owned by the user or root with neither bit set. Otherwise otherWriters decides,
    // and an empty result means nobody else can write.
    if ((info.st_uid == user || info.st_uid == 0) && (info.st_mode & writableByOthers) == 0)
        return true;
    return otherWriters(info.st_uid, info.st_gid, info.st_mode, user).isEmpty();
}

std::optional<QByteArray> readFile(const QString &path, bool privateOnly)
{
    // Checked on the open descriptor, so the file cannot be swapped between
    // the check and the read; O_NONBLOCK keeps a planted FIFO from hanging us.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    const uid_t user = ::geteuid();
    struct stat info {};
    // The file's owner must be the effective user in both modes, so a root-owned file fails here
    // even though onlyUserWrites would accept it.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != user
        || (privateOnly && !onlyUserWrites(info, user))) {
        ::close(fd);
        return std::nullopt;
    }
    if (privateOnly) {
        // Whoever may write the folder may replace the file.
        struct stat folder {};
        // The folder is checked by path with stat, which follows links, not through the open
        // descriptor.
        const QByteArray parent = QFile::encodeName(QFileInfo(path).absolutePath());
        if (::stat(parent.constData(), &folder) != 0 || !onlyUserWrites(folder, user)) {
            ::close(fd);
            return std::nullopt;
        }
    }
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interruption is retried; any other read error discards what was read so far.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        // Reads to end of file with no size limit.
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}
}

std::optional<QByteArray> readOwnedFile(const QString &path)
{
    // Only the type and owner checks apply; the permission checks on the file and its folder are
    // skipped.
    return readFile(path, false);
}

std::optional<QByteArray> readPrivateFile(const QString &path)
{
    return readFile(path, true);
}
