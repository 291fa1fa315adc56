#include "model/DaemonConnection.h"

#include "daemon/AppLog.h"
#include "daemon/DaemonDiscovery.h"
#include "daemon/DaemonPeer.h"
#include "model/AppModel.h"
#include "model/ToolSafety.h"

#include <QPointer>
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

DaemonConnection::DaemonConnection(AppModel &model)
    : m_model(model)
    , m_supervisor(std::make_unique<DaemonSupervisor>(model.m_paths))
{
    // The supervisor goes away with this object, so the callback never
    // outlives it.
    m_supervisor->onUnexpectedExit = [this](const DaemonSupervisor::Exit &exit) { childExitedUnexpectedly(exit); };
}

DaemonConnection::~DaemonConnection() = default;

bool DaemonConnection::ownDaemonRuns() const
{
    return m_supervisor->isChildRunning();
}

std::optional<QString> DaemonConnection::logTail() const
{
    return m_supervisor->logTail(logTailLines);
}

void DaemonConnection::refreshCLILocation()
{
    if (m_model.m_mode != AppModel::Mode::live)
        return;
    const AppModel::Services &services = m_model.m_services;
    const QStringList candidates = DaemonDiscovery::standardCLICandidates(services.homeDirectory);
    m_model.setCLILocation(
        DaemonDiscovery::locateCLI(m_model.m_cliPathOverride, m_model.m_paths, candidates, services.findBundledCLI()));
    m_model.setRepositoryHint(DaemonDiscovery::repositoryHint(m_model.m_paths, services.applicationPath));
}

QCoro::Task<> DaemonConnection::establish(bool autoStart)
{
    if (m_model.m_mode != AppModel::Mode::live || m_isEstablishing || m_isTerminating)
        co_return;
    const QPointer<AppModel> model(&m_model);
    m_isEstablishing = true;
    const auto done = qScopeGuard([model, this] {
        if (model)
            m_isEstablishing = false;
    });

    if (!co_await noDaemonButTool())
        co_return;
    if (ownDaemonRuns()) {
        if (m_model.m_connection.kind() != ConnectionState::Kind::connected)
            m_model.setConnection(ConnectionState::starting());
        co_return;
    }
    if (autoStart) {
        co_await launchDaemon();
        co_return;
    }
    switch (m_model.m_connection.kind()) {
    case ConnectionState::Kind::checking:
    case ConnectionState::Kind::connected:
    case ConnectionState::Kind::noCLI:
        m_model.setConnection(ConnectionState::notRunning());
        break;
    case ConnectionState::Kind::notRunning:
    case ConnectionState::Kind::starting:
        break;
    }
}

QCoro::Task<bool> DaemonConnection::adoptRunningDaemon()
{
    const std::optional<DaemonInfo> info = DaemonInfo::load(m_model.m_paths);
    // The control token goes only to the recorded process, and only when
    // that process holds the port: a reused process id or a listener of
    // another user must not receive it.
    if (info)
        m_supervisor->rememberSecrets({info->controlToken, info->hostToken.value_or(QString())});
    if (!info || !isOwnLiveProcess(info->pid) || !DaemonPeer::listensOnLoopback(info->pid, info->port))
        co_return false;
    const QPointer<AppModel> model(&m_model);
    std::shared_ptr<ControlAPI> client = m_model.m_services.makeClient(*info);
    if (!client)
        co_return false;
    auto result = co_await client->status();
    if (!model)
        co_return false;
    if (!result) {
        m_model.reportFailure(ErrorScope::daemon(), result.error());
        co_return false;
    }
    adopt(std::move(client), info, *result);
    co_return true;
}

void DaemonConnection::adopt(std::shared_ptr<ControlAPI> client, std::optional<DaemonInfo> info, const StatusResponse &status)
{
    m_model.m_api = std::move(client);
    m_model.setDaemonInfo(info);
    m_consecutiveFailures = 0;
    m_model.setConnection(ConnectionState::connected());
    if (m_model.m_errors.contains(ErrorScope::daemon()))
        m_model.removeError(ErrorScope::daemon());
    m_model.apply(status);

    QStringList vms;
    for (const VmEntry &entry : status.vms)
        vms.append(AppLog::escaped(entry.name) + QStringLiteral(" (") + AppLog::escaped(entry.state) + u')');
    const QString parallels = status.parallels && status.parallels->version ? *status.parallels->version : QStringLiteral("?");
    // One pass of arg(): a "%1" in the daemon's texts stays as it is.
    qCInfo(AppLog::connection()).noquote()
        << QStringLiteral("Connected to daemon %1 pid %2 on 127.0.0.1:%3; Parallels %4; %5 VMs: %6")
               .arg(AppLog::escaped(status.version.value_or(QStringLiteral("?"))), QString::number(info ? info->pid : 0),
                    QString::number(info ? info->port : 0), AppLog::escaped(parallels), QString::number(status.vms.size()),
                    vms.join(QStringLiteral(", ")));

    if (m_model.m_mode == AppModel::Mode::live)
        loadAfterAdoption();
}

QCoro::Task<> DaemonConnection::loadAfterAdoption()
{
    const QPointer<AppModel> model(&m_model);
    co_await m_model.refreshActivity();
    if (model && !m_model.m_agentsLoaded)
        co_await m_model.loadAgents();
}

QCoro::Task<bool> DaemonConnection::noDaemonButTool()
{
    const QPointer<AppModel> model(&m_model);
    if (co_await adoptRunningDaemon())
        co_return false;
    if (!model)
        co_return false;
    refreshCLILocation();
    if (!m_model.m_cliLocation) {
        m_model.setConnection(ConnectionState::noCLI());
        co_return false;
    }
    co_return true;
}

QCoro::Task<> DaemonConnection::launchDaemon()
{
    if (m_model.m_mode != AppModel::Mode::live || m_model.m_busy.contains(BusyKey::daemonStart()) || m_isTerminating)
        co_return;
    const QPointer<AppModel> model(&m_model);
    const std::shared_ptr<Clock> clock = m_model.m_timeSource;
    // Called off when the app stops our child itself: that end is no failed
    // start, and whoever stopped the child owns the connection from then on.
    const CancellationToken calledOff;
    m_launchWait = calledOff;
    m_model.insertBusy(BusyKey::daemonStart());
    const auto done = qScopeGuard([model, this, calledOff] {
        if (model && !calledOff.isCancelled())
            endLaunchWait();
    });

    if (!co_await noDaemonButTool() || calledOff.isCancelled())
        co_return;
    m_model.setConnection(ConnectionState::starting());
    if (!ownDaemonRuns()) {
        const QString tool = m_model.m_cliLocation->path;
        const auto launchFailed = [this, &tool](const QString &description) {
            m_model.setConnection(
                ConnectionState::notRunning(DaemonProblem{QStringLiteral("Couldn’t start the daemon."), tool + QStringLiteral(": ") + description}));
        };
        // Judged again at every launch: a picked link may have been
        // re-pointed since it was chosen.
        if (const std::optional<QString> refused = ToolSafety::refusal(*m_model.m_cliLocation)) {
            launchFailed(*refused);
            co_return;
        }
        qCInfo(AppLog::daemon()).noquote() << QStringLiteral("Starting %1 daemon run").arg(AppLog::escaped(tool));
        m_childLaunchedForBackground = m_model.m_keepRunningInBackground && !m_nextLaunchIsFallback;
        m_nextLaunchIsFallback = false;
        if (const auto launched = m_supervisor->launch(tool); !launched) {
            launchFailed(launched.error().description);
            co_return;
        }
    }

    const Clock::Instant deadline = clock->monotonicNow() + launchWaitLimit;
    while (clock->monotonicNow() < deadline) {
        co_await clock->sleep(launchPollPause, calledOff);
        if (!model || m_isTerminating || calledOff.isCancelled())
            co_return;
        if (co_await adoptRunningDaemon())
            co_return;
        if (!model || calledOff.isCancelled())
            co_return;
        if (!ownDaemonRuns()) {
            QString phrase = QStringLiteral("exited");
            if (const auto &exit = m_supervisor->lastExit()) {
                phrase = exit->wasSignal ? QStringLiteral("was stopped by signal %1").arg(exit->status)
                                         : QStringLiteral("exited with status %1").arg(exit->status);
            }
            m_model.setConnection(ConnectionState::notRunning(
                DaemonProblem{QStringLiteral("The daemon %1 right after starting.").arg(phrase), logTail()}));
            co_return;
        }
    }
    m_model.setConnection(ConnectionState::notRunning(DaemonProblem{
        QStringLiteral("The daemon didn’t answer within %1 seconds. The app will keep checking.")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(launchWaitLimit).count()),
        logTail()}));
}

void DaemonConnection::endLaunchWait()
{
    m_launchWait.reset();
    m_model.removeBusy(BusyKey::daemonStart());
}

QCoro::Task<> DaemonConnection::stopOwnDaemon(double timeoutSeconds)
{
    if (m_launchWait) {
        m_launchWait->cancel();
        endLaunchWait();
    }
    return m_supervisor->stopChild(timeoutSeconds);
}

QCoro::Task<> DaemonConnection::launchFallbackDaemon()
{
    const QPointer<AppModel> model(&m_model);
    m_nextLaunchIsFallback = true;
    co_await launchDaemon();
    if (model)
        m_nextLaunchIsFallback = false;
}

void DaemonConnection::startDaemon()
{
    if (m_model.m_mode != AppModel::Mode::live)
        return;
    launchDaemon();
}

QCoro::Task<> DaemonConnection::statusFailed(ControlAPIError error)
{
    if (m_model.m_mode != AppModel::Mode::live) {
        m_model.setError(ErrorScope::daemon(), error.displayMessage());
        co_return;
    }
    const QPointer<AppModel> model(&m_model);
    ++m_consecutiveFailures;

    // Another daemon may have taken over (a restart, the login item): adopt
    // it quietly instead of reporting the old one as lost.
    if (const auto info = DaemonInfo::load(m_model.m_paths);
        info && info != m_model.m_daemonInfo && isOwnLiveProcess(info->pid)) {
        if (co_await adoptRunningDaemon())
            co_return;
        if (!model)
            co_return;
    }

    const bool lost = m_consecutiveFailures > 1 || error.kind() == ControlAPIError::Case::unauthorized;
    if (lost) {
        m_model.m_api.reset();
        m_model.setConnection(
            ConnectionState::notRunning(DaemonProblem{QStringLiteral("Lost the connection to the daemon."), error.displayMessage()}));
    } else {
        m_model.setError(ErrorScope::daemon(), error.displayMessage());
    }
}

void DaemonConnection::childExitedUnexpectedly(const DaemonSupervisor::Exit &exit)
{
    if (m_model.m_mode != AppModel::Mode::live || m_isTerminating)
        return;
    qCCritical(AppLog::daemon()).noquote()
        << QStringLiteral("The daemon the app started exited (status %1, signal %2, after %3 s)")
               .arg(exit.status)
               .arg(exit.wasSignal ? QStringLiteral("true") : QStringLiteral("false"))
               .arg(static_cast<qint64>(exit.ranFor));
    const ConnectionState::Kind kind = m_model.m_connection.kind();
    const std::optional<DaemonInfo> &info = m_model.m_daemonInfo;
    // A daemon adopted instead of our child (the login item's, another
    // one that took over) is still the one the app talks to.
    if (kind == ConnectionState::Kind::connected && m_model.m_api && info && info->pid != exit.pid)
        return;
    // A launch that is waiting reports the exit itself ("right after
    // starting"). Without one, "Starting…" must not swallow the exit.
    if (kind == ConnectionState::Kind::starting && m_model.m_busy.contains(BusyKey::daemonStart()))
        return;
    if (!info || kind == ConnectionState::Kind::connected)
        m_model.m_api.reset();
    const QString phrase = exit.wasSignal ? QStringLiteral("was stopped by signal %1").arg(exit.status)
                                          : QStringLiteral("quit unexpectedly (status %1)").arg(exit.status);
    m_model.setConnection(ConnectionState::notRunning(DaemonProblem{QStringLiteral("The daemon %1.").arg(phrase), logTail()}));

    const Clock::Instant now = m_model.m_timeSource->monotonicNow();
    if (exit.ranFor > std::chrono::duration<double>(relaunchLeastRunTime).count() && now - m_lastAutoRestart > relaunchLeastGap) {
        m_lastAutoRestart = now;
        // The new child takes the standing of the one it replaces: a fallback
        // for a login item that never answered stays one, and is stopped at quit.
        if (m_childLaunchedForBackground)
            launchDaemon();
        else
            launchFallbackDaemon();
    }
}

bool DaemonConnection::needsToStopDaemonOnQuit() const
{
    // Left running only while it stands in for the login item's daemon:
    // background running was on when it was launched and is on still. A
    // child launched as the app's own (before background running was turned
    // on, or as the fallback for a login item's daemon that never came) is
    // never left behind, nor is any once background running is off.
    return m_model.m_mode == AppModel::Mode::live && ownDaemonRuns()
           && !(m_childLaunchedForBackground && m_model.m_keepRunningInBackground);
}

void DaemonConnection::prepareForTermination()
{
    m_isTerminating = true;
    m_model.m_statusLoop.cancel();
    if (needsToStopDaemonOnQuit()) {
        qCInfo(AppLog::daemon()).noquote()
            << QStringLiteral("Quitting: stopping the daemon the app started (pid %1)").arg(m_supervisor->childProcessId());
        m_supervisor->stopChildBlocking(quitStopTimeout);
        qCInfo(AppLog::daemon()).noquote() << QStringLiteral("Quitting: the daemon has stopped");
    } else if (m_model.m_mode == AppModel::Mode::live && ownDaemonRuns()) {
        // It stands in for the login item's daemon.
        qCInfo(AppLog::daemon()).noquote() << QStringLiteral("Quitting: leaving the daemon running in the background");
    }
}
