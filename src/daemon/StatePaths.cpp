/*
 * Resolves where the daemon keeps its state and names the files inside it. standard() takes the
 * first non-empty override variable, expands its tilde and makes it absolute and clean; without
 * one it calls claimStateDirectory(), which moves the legacy folder to the modern path when only
 * the legacy one exists. The accessors then join fixed file names onto the chosen directory. The
 * log is the exception: without an override it goes to a fixed log folder under the home
 * directory.
 */
#include "daemon/StatePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool isDirectory(const QString &path)
{
    return QFileInfo(path).isDir();
}

// Anything at all, a dangling symbolic link included.
bool somethingExists(const QString &path)
{
    struct stat info {};
    // lstat rather than stat, so a dangling link at the modern path counts as taken and blocks the
    // move.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString homeOfUser(const QString &name)
{
    if (name.isEmpty())
        return QDir::homePath();
    const QByteArray user = name.toLocal8Bit();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit; a 16384-byte buffer is used then.
    QByteArray buffer(size > 0 ? size : 16384, '\0');
    struct passwd entry {};
    struct passwd *found = nullptr;
    // An unknown user, a lookup error or an entry without a home directory gives an empty string,
    // which expandTilde takes as "leave the path as it is".
    if (::getpwnam_r(user.constData(), &entry, buffer.data(), size_t(buffer.size()), &found) != 0 || !found || !found->pw_dir)
        return {};
    return QFile::decodeName(found->pw_dir);
}
}

QString expandTilde(const QString &path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // "~alice/x" gives the user "alice"; "~/x" and a bare "~" give an empty user, which means the
    // current home.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    QString home = homeOfUser(user);
    if (home.isEmpty())
        return path;
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    if (slash < 0)
        return home;
    // A home of "/" would double the slash, so "~/x" becomes "/x" and not "//x".
    return home == QLatin1String("/") ? path.mid(slash) : home + path.mid(slash);
}

StatePaths StatePaths::standard(const ProcessEnvironment &environment, const QString &home)
{
    for (const char *name : {"QUORVEX_HOME", "HOSTWARDEN_HOME"}) {
        const QString value = environment.value(QLatin1String(name));
        if (!value.isEmpty())
            return {QDir::cleanPath(QFileInfo(expandTilde(value)).absoluteFilePath()), true};
    }
    const QDir root(home);
    return {claimStateDirectory(root.filePath(QStringLiteral("Library/Application Support/Quorvex")),
                                root.filePath(QStringLiteral("Library/Application Support/Hostwarden"))),
            false};
}

QString StatePaths::claimStateDirectory(const QString &modern, const QString &legacy, const MoveItem &move)
{
    const MoveItem moveItem = move ? move : [](const QString &from, const QString &to) { return QDir().rename(from, to); };
    // A second attempt happens only when a failed move leaves neither folder a directory, for
    // example when the legacy folder vanished in between; the first check then breaks out of the
    // loop.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (!isDirectory(legacy) || somethingExists(modern))
            break;
        if (QDir().mkpath(QFileInfo(modern).path()) && moveItem(legacy, modern))
            return modern;
        if (isDirectory(modern))
            break;
        if (isDirectory(legacy))
            return legacy;
    }
    if (isDirectory(modern))
        return modern;
    if (isDirectory(legacy))
        return legacy;
    // When neither folder exists, the modern path is returned even though nothing is there.
    return modern;
}

QString StatePaths::appDaemonLog() const
{
    static const QString name = QStringLiteral("daemon-started-by-app.log");
    // With an override the log sits inside the override directory; otherwise its location does not
    // depend on the state directory.
    if (isOverride)
        return QDir(directory).filePath(name);
    return QDir(QDir::homePath()).filePath(QStringLiteral("Library/Logs/Quorvex/") + name);
}

QString StatePaths::daemonInfoFile() const
{
    return QDir(directory).filePath(QStringLiteral("daemon.json"));
}

QString StatePaths::installInfoFile() const
{
    return QDir(directory).filePath(QStringLiteral("install.json"));
}
