#include "daemon/ProcessRunner.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QTimer>
#include <QUuid>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <coroutine>
#include <memory>

using namespace std::chrono_literals;

namespace {
const QString temporaryFileFailure = QStringLiteral("Couldn’t create a temporary file for the command’s output.");

// Owns the command's output file: the descriptor is closed and the file
// removed on every way out of `run`.
class OutputFile final {
public:
    OutputFile()
    {
        // QDir::tempPath() is empty when TMPDIR names no existing folder;
        // never fall back to the working directory then.
        const QString folder = QDir::tempPath();
        if (folder.isEmpty())
            return;
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_path = QDir(folder).filePath(QStringLiteral("quorvex-%1.log").arg(uuid));
        // The temporary folder is shared on Linux: create the file
        // exclusively and private, so no other user can read the output or
        // slip a file or link in its place.
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    ~OutputFile()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            ::unlink(QFile::encodeName(m_path).constData());
        }
    }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    int descriptor() const { return m_fd; }

    QByteArray readAll() const
    {
        QByteArray bytes;
        if (::lseek(m_fd, 0, SEEK_SET) != 0)
            return bytes;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
        return bytes;
    }

private:
    QString m_path;
    int m_fd = -1;
};

// Output that is not valid UTF-8 counts as no output at all, rather than
// text sprinkled with replacement characters.
QString decodeOutput(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text.trimmed();
}

std::chrono::milliseconds toMilliseconds(double seconds)
{
    if (!(seconds > 0))
        return 0ms;
    // Beyond a year the limit means "no limit" in practice; keep QTimer's
    // int range.
    return std::chrono::milliseconds(qint64(std::min(seconds, 365.0 * 24 * 3600) * 1000.0));
}

// Resumes the awaiting coroutine at the process's next change of state, or
// when `limit` has passed. The resumption is queued: resuming inside the
// signal would let the coroutine destroy the QProcess while it is still
// emitting.
class NextStateChange final {
public:
    NextStateChange(QPointer<QProcess> process, std::chrono::milliseconds limit)
        : m_process(std::move(process))
        , m_limit(limit)
    {
    }
    // Awaited as a named local only: the connections below point at this
    // object, so it must never move.
    NextStateChange(NextStateChange &&) = delete;
    NextStateChange &operator=(NextStateChange &&) = delete;
    ~NextStateChange()
    {
        QObject::disconnect(m_changed);
        QObject::disconnect(m_destroyed);
    }

    bool await_ready() const noexcept { return !m_process || m_process->state() == QProcess::NotRunning; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_awaiting = awaiting;
        m_changed = QObject::connect(m_process, &QProcess::stateChanged, m_process, [this] { resume(); });
        m_destroyed = QObject::connect(m_process, &QObject::destroyed, [this] { resume(); });
        if (m_limit >= 0ms) {
            m_timer = std::make_unique<QTimer>();
            m_timer->setSingleShot(true);
            QObject::connect(m_timer.get(), &QTimer::timeout, [this] { resume(); });
            m_timer->start(m_limit);
        }
    }
    void await_resume() const noexcept {}

private:
    void resume()
    {
        if (!m_awaiting)
            return;
        QObject::disconnect(m_changed);
        QObject::disconnect(m_destroyed);
        if (m_timer)
            m_timer->stop();
        QTimer::singleShot(0, [awaiting = std::exchange(m_awaiting, {})] { awaiting.resume(); });
    }

    QPointer<QProcess> m_process;
    std::chrono::milliseconds m_limit;
    QMetaObject::Connection m_changed;
    QMetaObject::Connection m_destroyed;
    std::unique_ptr<QTimer> m_timer;
    std::coroutine_handle<> m_awaiting;
};

// A process that would not die within the grace periods is left to end on
// its own: destroying a running QProcess blocks until it is gone.
void abandon(std::unique_ptr<QProcess> process)
{
    QProcess *p = process.release();
    QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
}
}

namespace ChildProcess {
void configure(QProcess &process, int outputDescriptor)
{
    QProcessEnvironment environment;
    const ProcessEnvironment variables = ProcessRunner::childEnvironment(ProcessRunner::applicationEnvironment());
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QDir::homePath());
    process.setStandardInputFile(QProcess::nullDevice());
    // No pipes: the child writes straight into the descriptor below.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier([outputDescriptor] {
        // Runs in the child between fork and exec. Both streams share one
        // open file description, so their writes stay in order.
        ::dup2(outputDescriptor, STDOUT_FILENO);
        ::dup2(outputDescriptor, STDERR_FILENO);
        // An ignored or blocked signal survives exec: whatever the
        // application has set up, the child must end on SIGTERM and see
        // every signal it is sent.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        ::sigaction(SIGTERM, &byDefault, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    });
}

QCoro::Task<bool> waitForEnd(QPointer<QProcess> process, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process && process->state() != QProcess::NotRunning) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            co_return false;
        // A change of state covers both a start that fails and an end.
        NextStateChange change(process, left);
        co_await change;
    }
    co_return true;
}

int terminationStatus(const QProcess &process)
{
    // For a process ended by a signal, QProcess keeps the signal number as
    // its exit code.
    return process.exitCode();
}
}

QCoro::Task<ProcessResult> ProcessRunner::run(QString executable, QStringList arguments, double timeoutSeconds, Grace grace)
{
    OutputFile output;
    if (output.descriptor() < 0)
        co_return ProcessResult{-1, temporaryFileFailure, false};

    auto process = std::make_unique<QProcess>();
    process->setProgram(executable);
    process->setArguments(arguments);
    ChildProcess::configure(*process, output.descriptor());
    process->start(QIODevice::ReadOnly);

    // Awaited objects with destructors are named locals, never temporaries
    // of the co_await expression (GCC 12 destroys those twice).
    const QPointer<QProcess> watched(process.get());
    while (process->state() == QProcess::Starting) {
        NextStateChange started(watched, -1ms);
        co_await started;
    }
    if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart)
        co_return ProcessResult{-1, process->errorString(), false};

    auto ended = ChildProcess::waitForEnd(watched, toMilliseconds(timeoutSeconds));
    const bool timedOut = !co_await ended;
    if (timedOut) {
        process->terminate();
        auto terminated = ChildProcess::waitForEnd(watched, grace.afterTerminate);
        if (!co_await terminated) {
            process->kill();
            auto killed = ChildProcess::waitForEnd(watched, grace.afterKill);
            co_await killed;
        }
    }

    const QString text = decodeOutput(output.readAll());
    if (process->state() != QProcess::NotRunning) {
        abandon(std::move(process));
        co_return ProcessResult{-1, text, timedOut};
    }
    co_return ProcessResult{ChildProcess::terminationStatus(*process), text, timedOut};
}

ProcessEnvironment ProcessRunner::childEnvironment(const ProcessEnvironment &base)
{
    const QString home = QDir::homePath();
    QStringList entries = {
        home + QStringLiteral("/.local/bin"),
        QStringLiteral("/opt/homebrew/bin"),
        QStringLiteral("/usr/local/bin"),
        QStringLiteral("/Applications/Parallels Desktop.app/Contents/MacOS"),
        QStringLiteral("/usr/bin"),
        QStringLiteral("/bin"),
        QStringLiteral("/usr/sbin"),
        QStringLiteral("/sbin"),
    };
    if (const auto path = base.constFind(QStringLiteral("PATH")); path != base.cend())
        entries += path.value().split(QLatin1Char(':'), Qt::SkipEmptyParts);

    QStringList searchPath;
    for (const QString &entry : std::as_const(entries)) {
        if (!entry.isEmpty() && !searchPath.contains(entry))
            searchPath.append(entry);
    }

    ProcessEnvironment environment = base;
    environment.insert(QStringLiteral("PATH"), searchPath.join(QLatin1Char(':')));
    environment.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    return environment;
}

ProcessEnvironment ProcessRunner::applicationEnvironment()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    ProcessEnvironment environment;
    for (const QString &name : system.keys())
        environment.insert(name, system.value(name));
    return environment;
}
