// The connection life cycle: adopting a running daemon, launching our own
// and waiting for it, losing the connection, unexpected exits with the
// relaunch throttle, and the stop at quit.

#include "model/AppModel.h"

#include "daemon/AppLog.h"
#include "daemon/DaemonPeer.h"

#include <QScopeGuard>

#include <limits>
#include <signal.h>

using namespace std::chrono_literals;

namespace {
constexpr auto launchWaitLimit = 30s;
constexpr auto launchPollPause = 500ms;
constexpr auto relaunchLeastRunTime = 20s;
constexpr auto relaunchLeastGap = 60s;
constexpr auto quitStopTimeout = 3.0;
constexpr int logTailLines = 15;

// Our own daemon only: signal 0 must be deliverable. A refusal for lack of
// permission means the process id now belongs to another user, and the
// control token must not go to whatever that user listens with.
bool isOwnLiveProcess(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}
}

bool AppModel::ownDaemonRuns() const
{
    return m_supervisor->isChildRunning();
}

std::optional<QString> AppModel::logTail() const
{
    return m_supervisor->logTail(logTailLines);
}

void AppModel::refreshCLILocation()
{
    if (m_mode != Mode::live)
        return;
    const QStringList candidates = DaemonDiscovery::standardCLICandidates(m_services.homeDirectory);
    setCLILocation(DaemonDiscovery::locateCLI(m_cliPathOverride, m_paths, candidates, m_services.findBundledCLI()));
    setRepositoryHint(DaemonDiscovery::repositoryHint(m_paths, m_services.applicationPath));
}

QCoro::Task<> AppModel::establishConnection(bool autoStart)
{
    if (m_mode != Mode::live || m_isEstablishing || m_isTerminating)
        co_return;
    QPointer<AppModel> self(this);
    m_isEstablishing = true;
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_isEstablishing = false;
    });

    if (co_await adoptRunningDaemon())
        co_return;
    if (!self)
        co_return;
    refreshCLILocation();
    if (!m_cliLocation) {
        setConnection(ConnectionState::noCLI());
        co_return;
    }
    if (ownDaemonRuns()) {
        if (m_connection.kind() != ConnectionState::Kind::connected)
            setConnection(ConnectionState::starting());
        co_return;
    }
    if (autoStart) {
        co_await launchDaemon();
        co_return;
    }
    switch (m_connection.kind()) {
    case ConnectionState::Kind::checking:
    case ConnectionState::Kind::connected:
    case ConnectionState::Kind::noCLI:
        setConnection(ConnectionState::notRunning());
        break;
    case ConnectionState::Kind::notRunning:
    case ConnectionState::Kind::starting:
        break;
    }
}

QCoro::Task<bool> AppModel::adoptRunningDaemon()
{
    const std::optional<DaemonInfo> info = DaemonInfo::load(m_paths);
    // The control token goes only to the recorded process, and only when
    // that process holds the port: a reused process id or a listener of
    // another user must not receive it.
    if (info)
        m_supervisor->rememberSecrets({info->controlToken, info->hostToken.value_or(QString())});
    if (!info || !isOwnLiveProcess(info->pid) || !DaemonPeer::listensOnLoopback(info->pid, info->port))
        co_return false;
    QPointer<AppModel> self(this);
    std::shared_ptr<ControlAPI> client = m_services.makeClient(*info);
    if (!client)
        co_return false;
    auto result = co_await client->status();
    if (!self)
        co_return false;
    if (!result) {
        reportFailure(ErrorScope::daemon(), result.error());
        co_return false;
    }
    adopt(std::move(client), info, *result);
    co_return true;
}

void AppModel::adopt(std::shared_ptr<ControlAPI> client, std::optional<DaemonInfo> info, const StatusResponse &status)
{
    m_api = std::move(client);
    setDaemonInfo(info);
    m_consecutiveFailures = 0;
    setConnection(ConnectionState::connected());
    if (m_errors.contains(ErrorScope::daemon()))
        removeError(ErrorScope::daemon());
    apply(status);

    QStringList vms;
    for (const VmEntry &entry : status.vms)
        vms.append(QStringLiteral("%1 (%2)").arg(entry.name, entry.state));
    const QString parallels = status.parallels && status.parallels->version ? *status.parallels->version : QStringLiteral("?");
    qCInfo(AppLog::connection()).noquote()
        << QStringLiteral("Connected to daemon %1 pid %2 on 127.0.0.1:%3; Parallels %4; %5 VMs: %6")
               .arg(status.version.value_or(QStringLiteral("?")))
               .arg(info ? info->pid : 0)
               .arg(info ? info->port : 0)
               .arg(parallels)
               .arg(status.vms.size())
               .arg(vms.join(QStringLiteral(", ")));

    if (m_mode == Mode::live)
        loadAfterAdoption();
}

QCoro::Task<> AppModel::loadAfterAdoption()
{
    QPointer<AppModel> self(this);
    co_await refreshActivity();
    if (self && !m_agentsLoaded)
        co_await loadAgents();
}

QCoro::Task<> AppModel::launchDaemon()
{
    if (m_mode != Mode::live || m_busy.contains(BusyKey::daemonStart()) || m_isTerminating)
        co_return;
    QPointer<AppModel> self(this);
    const std::shared_ptr<Clock> clock = m_timeSource;
    auto busy = beginBusy(BusyKey::daemonStart());

    if (co_await adoptRunningDaemon())
        co_return;
    if (!self)
        co_return;
    refreshCLILocation();
    if (!m_cliLocation) {
        setConnection(ConnectionState::noCLI());
        co_return;
    }
    setConnection(ConnectionState::starting());
    if (!ownDaemonRuns()) {
        const QString tool = m_cliLocation->path;
        qCInfo(AppLog::daemon()).noquote() << QStringLiteral("Starting %1 daemon run").arg(tool);
        m_childLaunchedForBackground = m_keepRunningInBackground && !m_nextLaunchIsFallback;
        m_nextLaunchIsFallback = false;
        if (const auto launched = m_supervisor->launch(m_cliLocation->path); !launched) {
            setConnection(ConnectionState::notRunning(
                DaemonProblem{QStringLiteral("Couldn’t start the daemon."), tool + QStringLiteral(": ") + launched.error().description}));
            co_return;
        }
    }

    const Clock::Instant deadline = clock->monotonicNow() + launchWaitLimit;
    while (clock->monotonicNow() < deadline) {
        co_await clock->sleep(launchPollPause);
        if (!self || m_isTerminating)
            co_return;
        if (co_await adoptRunningDaemon())
            co_return;
        if (!self)
            co_return;
        if (!ownDaemonRuns()) {
            QString phrase = QStringLiteral("exited");
            if (const auto &exit = m_supervisor->lastExit()) {
                phrase = exit->wasSignal ? QStringLiteral("was stopped by signal %1").arg(exit->status)
                                         : QStringLiteral("exited with status %1").arg(exit->status);
            }
            setConnection(ConnectionState::notRunning(
                DaemonProblem{QStringLiteral("The daemon %1 right after starting.").arg(phrase), logTail()}));
            co_return;
        }
    }
    setConnection(ConnectionState::notRunning(DaemonProblem{
        QStringLiteral("The daemon didn’t answer within %1 seconds. The app will keep checking.")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(launchWaitLimit).count()),
        logTail()}));
}

void AppModel::startDaemon()
{
    if (m_mode != Mode::live)
        return;
    launchDaemon();
}

QCoro::Task<> AppModel::statusFailed(ControlAPIError error)
{
    if (m_mode != Mode::live) {
        setError(ErrorScope::daemon(), error.displayMessage());
        co_return;
    }
    QPointer<AppModel> self(this);
    ++m_consecutiveFailures;

    // Another daemon may have taken over (a restart, the login item): adopt
    // it quietly instead of reporting the old one as lost.
    if (const auto info = DaemonInfo::load(m_paths); info && info != m_daemonInfo && isOwnLiveProcess(info->pid)) {
        if (co_await adoptRunningDaemon())
            co_return;
        if (!self)
            co_return;
    }

    const bool lost = m_consecutiveFailures > 1 || error.kind() == ControlAPIError::Case::unauthorized;
    if (lost) {
        m_api.reset();
        setConnection(ConnectionState::notRunning(DaemonProblem{QStringLiteral("Lost the connection to the daemon."), error.displayMessage()}));
    } else {
        setError(ErrorScope::daemon(), error.displayMessage());
    }
}

void AppModel::daemonChildExitedUnexpectedly(const DaemonSupervisor::Exit &exit)
{
    if (m_mode != Mode::live || m_isTerminating)
        return;
    qCCritical(AppLog::daemon()).noquote()
        << QStringLiteral("The daemon the app started exited (status %1, signal %2, after %3 s)")
               .arg(exit.status)
               .arg(exit.wasSignal ? QStringLiteral("true") : QStringLiteral("false"))
               .arg(static_cast<qint64>(exit.ranFor));
    // A daemon adopted instead of our child (the login item's, another
    // one that took over) is still the one the app talks to.
    if (m_connection.kind() == ConnectionState::Kind::connected && m_api && m_daemonInfo && m_daemonInfo->pid != exit.pid)
        return;
    // A launch that is waiting reports the exit itself ("right after
    // starting"). Without one, "Starting…" must not swallow the exit.
    if (m_connection.kind() == ConnectionState::Kind::starting && m_busy.contains(BusyKey::daemonStart()))
        return;
    if (!m_daemonInfo || m_connection.kind() == ConnectionState::Kind::connected)
        m_api.reset();
    const QString phrase = exit.wasSignal ? QStringLiteral("was stopped by signal %1").arg(exit.status)
                                          : QStringLiteral("quit unexpectedly (status %1)").arg(exit.status);
    setConnection(ConnectionState::notRunning(DaemonProblem{QStringLiteral("The daemon %1.").arg(phrase), logTail()}));

    const Clock::Instant now = m_timeSource->monotonicNow();
    if (exit.ranFor > std::chrono::duration<double>(relaunchLeastRunTime).count() && now - m_lastAutoRestart > relaunchLeastGap) {
        m_lastAutoRestart = now;
        launchDaemon();
    }
}

bool AppModel::needsToStopDaemonOnQuit() const
{
    // Whether background running was on when the child was launched, not
    // now: a child launched as the app's own fallback is never left behind.
    return m_mode == Mode::live && ownDaemonRuns() && !m_childLaunchedForBackground;
}

void AppModel::prepareForTermination()
{
    m_isTerminating = true;
    m_statusLoop.cancel();
    if (needsToStopDaemonOnQuit()) {
        qCInfo(AppLog::daemon()).noquote()
            << QStringLiteral("Quitting: stopping the daemon the app started (pid %1)").arg(m_supervisor->childProcessId());
        m_supervisor->stopChildBlocking(quitStopTimeout);
        qCInfo(AppLog::daemon()).noquote() << QStringLiteral("Quitting: the daemon has stopped");
    } else if (m_mode == Mode::live && ownDaemonRuns()) {
        // Launched while background running was on: it stands in for the
        // login item's daemon.
        qCInfo(AppLog::daemon()).noquote() << QStringLiteral("Quitting: leaving the daemon running in the background");
    }
}
