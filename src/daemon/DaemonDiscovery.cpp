/*
 * Finds the command-line tool the application runs, and a source checkout it could be installed
 * from, using only the file system and the arguments given. locateCLI picks the first executable
 * path in a fixed priority order: the user's override, the bundled tool found by bundledCLI, the
 * install record, then the paths from standardCLICandidates. repositoryHint searches the install
 * record and the bundle's surroundings for a checkout. isExecutable, isMachO and isOwnExecutable
 * are the filters the searches apply to each path.
 */
#include "daemon/DaemonDiscovery.h"

#include "daemon/DaemonInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace DaemonDiscovery {
const QStringList &toolNames()
{
    // Every search loops over these names in this order and returns its first hit, so an earlier
    // name wins over a later one in the same place.
    static const QStringList names = {QStringLiteral("quorvex"), QStringLiteral("ostrelle"), QStringLiteral("hostwarden")};
    return names;
}

bool isExecutable(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return false;
    // access follows symbolic links, so a link to an executable file counts as executable.
    return ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

bool isMachO(const QString &path)
{
    static const std::array<std::array<unsigned char, 4>, 6> magics = {{
        {0xCE, 0xFA, 0xED, 0xFE}, // MH_MAGIC
        {0xCF, 0xFA, 0xED, 0xFE}, // MH_MAGIC_64
        {0xFE, 0xED, 0xFA, 0xCE}, // MH_CIGAM
        {0xFE, 0xED, 0xFA, 0xCF}, // MH_CIGAM_64
        {0xCA, 0xFE, 0xBA, 0xBE}, // FAT_MAGIC
        {0xBE, 0xBA, 0xFE, 0xCA}, // FAT_CIGAM
    }};
    // O_NONBLOCK makes a FIFO at the path return at once instead of blocking the read of its
    // header.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::array<unsigned char, 4> head {};
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        // A signal interruption is retried; end of file or an error stops the loop with a short
        // count.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    // A file shorter than four bytes cannot carry a magic number and is reported as not Mach-O.
    if (got < head.size())
        return false;
    return std::find(magics.cbegin(), magics.cend(), head) != magics.cend();
}

bool isOwnExecutable(const QString &path)
{
    const QString own = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so a missing path never matches,
    // and an unresolvable own path matches nothing.
    return !own.isEmpty() && QFileInfo(path).canonicalFilePath() == own;
}

std::optional<QString> bundledCLI(const std::optional<QString> &resourceDirectory,
                                  const std::function<std::optional<QString>(const QString &name)> &auxiliaryExecutable)
{
    // The application itself must never be started as its own daemon.
    if (resourceDirectory) {
        // Paths in the resource directory are not checked for Mach-O format; only the auxiliary
        // paths below are.
        for (const QString &name : toolNames()) {
            const QString path = QDir(*resourceDirectory).filePath(QStringLiteral("cli/") + name);
            if (isExecutable(path) && !isOwnExecutable(path))
                return path;
        }
    }
    if (auxiliaryExecutable) {
        for (const QString &name : toolNames()) {
            const std::optional<QString> path = auxiliaryExecutable(name);
            // An auxiliary candidate must pass all three filters; the first name that does is
            // returned.
            if (path && isExecutable(*path) && !isMachO(*path) && !isOwnExecutable(*path))
                return path;
        }
    }
    return std::nullopt;
}

std::optional<QString> bundledCLI(const QString &applicationDirectory)
{
    // The lambda reports any file named after the tool in the application folder; executability
    // and the Mach-O and own-executable checks are left to the other overload, which also tries
    // "cli/<name>" in the same folder first.
    return bundledCLI(applicationDirectory, [applicationDirectory](const QString &name) -> std::optional<QString> {
        const QString path = QDir(applicationDirectory).filePath(name);
        if (!QFileInfo::exists(path))
            return std::nullopt;
        return path;
    });
}

std::optional<CLILocation> locateCLI(const std::optional<QString> &overridePath, const StatePaths &paths,
                                     const QStringList &candidates, const std::optional<QString> &bundled)
{
    if (overridePath && !overridePath->isEmpty()) {
        // An empty override counts as none; "~" is expanded and a relative path is resolved
        // against the current directory before the check.
        const QString path = QFileInfo(expandTilde(*overridePath)).absoluteFilePath();
        if (isExecutable(path))
            return CLILocation{path, CLILocation::Source::userChoice};
    }
    // The bundled path is checked again, so a path that has stopped being executable falls through
    // to the install record.
    if (bundled && isExecutable(*bundled))
        return CLILocation{*bundled, CLILocation::Source::bundled};
    // A missing, unreadable or undecodable install record skips this step without failing the
    // search.
    if (const std::optional<InstallInfo> record = InstallInfo::load(paths); record && record->cli && !record->cli->isEmpty()) {
        const QString path = QFileInfo(expandTilde(*record->cli)).absoluteFilePath();
        if (isExecutable(path))
            return CLILocation{path, CLILocation::Source::installRecord};
    }
    // Candidates are tried in the order given and returned as given, not made absolute.
    for (const QString &candidate : candidates) {
        if (isExecutable(candidate))
            return CLILocation{candidate, CLILocation::Source::standardLocation};
    }
    return std::nullopt;
}

std::optional<QString> repositoryHint(const StatePaths &paths, const QString &bundlePath)
{
    QStringList folders;
    if (const std::optional<InstallInfo> record = InstallInfo::load(paths); record && record->repo && !record->repo->isEmpty())
        folders.append(QFileInfo(expandTilde(*record->repo)).absoluteFilePath());
    const QFileInfo bundle(QDir::cleanPath(bundlePath));
    if (!bundlePath.isEmpty() && bundle.suffix() == QLatin1String("app"))
        folders.append(QFileInfo(bundle.absolutePath()).absolutePath());
    for (const QString &folder : std::as_const(folders)) {
        const QDir dir(folder);
        if (QFileInfo::exists(dir.filePath(QStringLiteral("scripts/install.sh"))))
            return folder;
        if (QFileInfo::exists(dir.filePath(QStringLiteral("pyproject.toml"))) && QFileInfo::exists(dir.filePath(QStringLiteral("hostwarden"))))
            return folder;
    }
    return std::nullopt;
}

QStringList standardCLICandidates(const QString &home)
{
    const QStringList folders = {QDir(home).filePath(QStringLiteral(".local/bin")), QStringLiteral("/opt/homebrew/bin"),
                                 QStringLiteral("/usr/local/bin")};
    QStringList candidates;
    // Name comes before folder: all three folders are listed for the first name before the second,
    // giving nine paths.
    for (const QString &name : toolNames()) {
        for (const QString &folder : folders)
            candidates.append(QDir(folder).filePath(name));
    }
    return candidates;
}
}
