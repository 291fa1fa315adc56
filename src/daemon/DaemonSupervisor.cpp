#include "daemon/DaemonSupervisor.h"

#include "daemon/DaemonInfo.h"
#include "daemon/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {
// The text of the Cocoa error the log failure is reported as.
const QString logFileFailure = QStringLiteral("The file couldn’t be saved.");
const QString hiddenSecret = QStringLiteral("••••");
constexpr qint64 tailBytes = 16384;
constexpr std::chrono::seconds startLimit{10};

std::chrono::milliseconds toMilliseconds(double seconds)
{
    if (!(seconds > 0))
        return 0ms;
    return std::chrono::milliseconds(qint64(std::min(seconds, 24.0 * 3600) * 1000.0));
}

// Creates `folder` and any missing folders above it, each private. `created`
// tells whether the folder itself had to be made.
std::expected<void, QString> makePrivateFolder(const QString &folder, bool *created)
{
    *created = false;
    QStringList missing;
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    for (const QString &each : std::as_const(missing)) {
        if (::mkdir(QFile::encodeName(each).constData(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(qt_error_string(errno));
    }
    if (!QFileInfo(folder).isDir())
        return std::unexpected(qt_error_string(ENOTDIR));
    *created = !missing.isEmpty();
    return {};
}

// The tokens of the daemon.json in `paths`, read leniently: even a token
// that makes the file unusable must still be hidden.
QStringList daemonSecrets(const StatePaths &paths)
{
    const std::optional<QByteArray> bytes = readOwnedFile(paths.daemonInfoFile());
    if (!bytes)
        return {};
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    QStringList secrets;
    for (const char *key : {"control_token", "host_token"}) {
        if (const std::optional<QString> token = lenientText(object, QLatin1StringView(key)))
            secrets.append(*token);
    }
    return secrets;
}

void hideSecrets(QString &text, const QStringList &secrets, bool cutAtStart)
{
    for (const QString &secret : secrets) {
        text.replace(secret, hiddenSecret);
        // A window that starts inside the file may start inside a token:
        // hide the tail of the token it begins with too.
        if (cutAtStart) {
            for (qsizetype length = secret.size() - 1; length > 0; --length) {
                if (text.startsWith(QStringView(secret).right(length))) {
                    text.replace(0, length, hiddenSecret);
                    break;
                }
            }
        }
    }
}
}

DaemonSupervisor::DaemonSupervisor(const StatePaths &paths, QObject *parent)
    : QObject(parent)
    , m_logPath(paths.appDaemonLog())
    , m_paths(paths)
{
}

DaemonSupervisor::~DaemonSupervisor()
{
    if (!m_child)
        return;
    m_child->disconnect(this);
    if (m_child->state() == QProcess::NotRunning) {
        delete m_child;
        return;
    }
    // Destroying a running QProcess would kill the child; it is left to run
    // and cleaned up when it ends.
    connect(m_child, &QProcess::finished, m_child, &QObject::deleteLater);
}

bool DaemonSupervisor::isChildRunning() const
{
    return m_child && m_child->state() != QProcess::NotRunning;
}

qint64 DaemonSupervisor::childProcessId() const
{
    return isChildRunning() ? m_childPid : 0;
}

std::expected<void, DaemonSupervisor::LaunchError> DaemonSupervisor::launch(const QString &cli)
{
    if (isChildRunning())
        return {};

    const QString folder = QFileInfo(m_logPath).path();
    bool created = false;
    if (auto made = makePrivateFolder(folder, &created); !made)
        return std::unexpected(LaunchError{LaunchError::Kind::logFolder, made.error()});
    // The standard log folder is the application's own and is made private
    // even when it existed before. A folder named by an environment
    // override may be any folder of the user's (even the home directory):
    // its permissions are left alone unless it was made just now.
    if (!m_paths.isOverride || created)
        ::chmod(QFile::encodeName(folder).constData(), 0700);

    const std::expected<int, LaunchError> log = openLogForLaunch();
    if (!log)
        return std::unexpected(log.error());

    auto *process = new QProcess;
    process->setProgram(cli);
    process->setArguments({QStringLiteral("daemon"), QStringLiteral("run")});
    ChildProcess::configure(*process, *log);

    m_expectingExit = false;
    m_lastExit.reset();

    process->start(QIODevice::ReadOnly);
    // Exec either happens or fails within moments; the launch reports a
    // failure to start as its own error, as the caller expects. The wait is
    // bounded: the window must not freeze on a program that hangs in exec
    // (a stalled network file system).
    const bool started = process->waitForStarted(int(std::chrono::milliseconds(startLimit).count()));
    ::close(*log); // the child holds its own copies
    if (!started) {
        const QString description = process->state() == QProcess::NotRunning
            ? process->errorString()
            : QStringLiteral("The program didn’t start within %1 seconds.").arg(startLimit.count());
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(1000);
        }
        delete process;
        return std::unexpected(LaunchError{LaunchError::Kind::start, description});
    }

    if (m_child)
        m_child->deleteLater(); // an earlier child whose end report is still queued
    const qint64 pid = process->processId();
    // Queued: the end is handled after QProcess has finished emitting, as
    // its own step on the main thread.
    connect(
        process, &QProcess::finished, this,
        [this, pid](int exitCode, QProcess::ExitStatus exitStatus) { childDidExit(pid, exitCode, exitStatus == QProcess::CrashExit); },
        Qt::QueuedConnection);
    m_child = process;
    m_childPid = pid;
    m_childStartedAt = std::chrono::steady_clock::now();
    return {};
}

std::expected<int, DaemonSupervisor::LaunchError> DaemonSupervisor::openLogForLaunch()
{
    const QByteArray path = QFile::encodeName(m_logPath);
    // O_NOFOLLOW: a link planted at the log's path must not send the
    // daemon's output (or the truncation) anywhere else. O_NONBLOCK: a FIFO
    // there fails instead of hanging the launch.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.constData(), flags, 0600);
    if (fd < 0 && errno == ELOOP && QFileInfo(m_logPath).isSymLink()) {
        ::unlink(path.constData());
        fd = ::open(path.constData(), flags, 0600);
    }
    if (fd < 0)
        return std::unexpected(LaunchError{LaunchError::Kind::logFile, logFileFailure});
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fchmod(fd, 0600) != 0
        || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return std::unexpected(LaunchError{LaunchError::Kind::logFile, logFileFailure});
    }
    return fd;
}

void DaemonSupervisor::childDidExit(qint64 pid, int status, bool wasSignal)
{
    if (!m_child || m_childPid != pid)
        return;
    double ranFor = 0;
    if (m_childStartedAt)
        ranFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - *m_childStartedAt).count();
    m_lastExit = Exit{status, wasSignal, ranFor, pid};
    m_child->deleteLater();
    m_child = nullptr;
    m_childPid = 0;
    m_childStartedAt.reset();
    if (m_expectingExit) {
        m_expectingExit = false;
        return;
    }
    if (onUnexpectedExit)
        onUnexpectedExit(*m_lastExit);
}

QCoro::Task<> DaemonSupervisor::stopChild(double timeoutSeconds)
{
    if (!isChildRunning())
        co_return;
    QPointer<DaemonSupervisor> self(this);
    QPointer<QProcess> child = m_child;
    m_expectingExit = true;
    child->terminate();
    auto terminated = ChildProcess::waitForEnd(child, toMilliseconds(timeoutSeconds));
    const bool ended = co_await terminated;
    if (!self || ended || !child || child->state() == QProcess::NotRunning)
        co_return;
    child->kill();
    auto killed = ChildProcess::waitForEnd(child, 200ms);
    co_await killed;
}

void DaemonSupervisor::stopChildBlocking(double timeoutSeconds)
{
    if (!isChildRunning())
        return;
    QProcess *child = m_child;
    m_expectingExit = true;
    child->terminate();
    // QProcess reaps its child only in the event loop or in its own waits:
    // polling the process id here would see a zombie and wait the full time.
    if (child->waitForFinished(int(toMilliseconds(timeoutSeconds).count())) || child->state() == QProcess::NotRunning)
        return;
    child->kill();
    child->waitForFinished(500);
}

void DaemonSupervisor::rememberSecrets(const QStringList &secrets)
{
    for (const QString &secret : secrets) {
        if (!secret.isEmpty() && !m_secrets.contains(secret))
            m_secrets.append(secret);
    }
}

std::optional<QString> DaemonSupervisor::logTail(int maxLines) const
{
    // Opened like the log itself: a link planted at its path is not
    // followed, and a FIFO there fails instead of blocking the window.
    const int fd = ::open(QFile::encodeName(m_logPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const qint64 start = std::max<qint64>(0, qint64(info.st_size) - tailBytes);
    if (::lseek(fd, off_t(start), SEEK_SET) != off_t(start))
        return std::nullopt;
    QByteArray bytes;
    bytes.resize(tailBytes);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    if (bytes.isEmpty())
        return std::nullopt;

    // Every token this run has seen, not only those of the daemon.json
    // there now: the log may be older than the file.
    QStringList secrets = daemonSecrets(m_paths);
    for (const QString &secret : m_secrets) {
        if (!secrets.contains(secret))
            secrets.append(secret);
    }
    std::sort(secrets.begin(), secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QString text = QString::fromUtf8(bytes);
    hideSecrets(text, secrets, start > 0);
    // And whatever a bearer header carries.
    static const QRegularExpression bearer(QStringLiteral("\\b(bearer[ \\t]+)\\S+"), QRegularExpression::CaseInsensitiveOption);
    text.replace(bearer, QStringLiteral("\\1") + hiddenSecret);

    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (maxLines < lines.size())
        lines = lines.mid(lines.size() - std::max(0, maxLines));
    const QString tail = lines.join(QLatin1Char('\n')).trimmed();
    if (tail.isEmpty())
        return std::nullopt;
    return tail;
}
