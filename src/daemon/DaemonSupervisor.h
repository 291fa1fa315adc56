#pragma once

#include "daemon/StatePaths.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

// The daemon that the application starts itself: the command-line tool with
// "daemon run" as a child process writing to a private log. Tells an end the
// owner asked for from an unexpected one, stops the child gracefully and then
// forcibly, and reads the end of the log. Main thread only.
class DaemonSupervisor final : public QObject {
    Q_OBJECT

public:
    // How a child ended. `status` is the exit status, or the number of the
    // signal that ended it; `ranFor` the seconds from its launch to the end.
    struct Exit {
        int status = 0;
        bool wasSignal = false;
        double ranFor = 0;
        qint64 pid = 0; // the child's process id

        bool operator==(const Exit &) const = default;
    };

    struct LaunchError {
        enum class Kind {
            logFolder, // the folder of the log could not be created
            logFile,   // the log could not be opened
            start,     // the process could not be started
        };
        Kind kind = Kind::start;
        QString description;

        bool operator==(const LaunchError &) const = default;
    };

    // The log lies at `paths.appDaemonLog()`; the tokens of `paths`'
    // daemon.json are hidden in a log tail.
    explicit DaemonSupervisor(const StatePaths &paths, QObject *parent = nullptr);
    // Leaves a running child running.
    ~DaemonSupervisor() override;

    QString logPath() const { return m_logPath; }

    // Starts the child unless one runs (then nothing happens and nothing
    // fails). Every launch empties the log.
    std::expected<void, LaunchError> launch(const QString &cli);

    // SIGTERM, up to `timeoutSeconds` for the child to end, then SIGKILL and
    // a short wait. The end is reported as an expected one.
    QCoro::Task<> stopChild(double timeoutSeconds);
    // The same, blocking the calling thread: for application quit.
    void stopChildBlocking(double timeoutSeconds);

    // The last `maxLines` non-empty lines of the log's last 16 KiB, with the
    // tokens of daemon.json, every token remembered, and whatever follows
    // "Bearer " replaced by "••••"; none for a missing or blank log, or
    // for anything but a regular file at its path.
    std::optional<QString> logTail(int maxLines) const;
    // Tokens read from any daemon.json during this run: hidden in every
    // later log tail, whatever the file says by then.
    void rememberSecrets(const QStringList &secrets);

    bool isChildRunning() const;
    // The process id of the running child, 0 when none runs.
    qint64 childProcessId() const;
    // How the last child ended, until the next launch.
    std::optional<Exit> lastExit() const { return m_lastExit; }

    // Called for every end of the child that was not asked for.
    std::function<void(const Exit &)> onUnexpectedExit;

private:
    std::expected<int, LaunchError> openLogForLaunch();
    void childDidExit(qint64 pid, int status, bool wasSignal);

    const QString m_logPath;
    const StatePaths m_paths;
    QPointer<QProcess> m_child;
    qint64 m_childPid = 0;
    std::optional<std::chrono::steady_clock::time_point> m_childStartedAt;
    std::optional<Exit> m_lastExit;
    bool m_expectingExit = false;
    QStringList m_secrets;
};
