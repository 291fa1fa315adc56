// The connection life cycle's operations on the model; DaemonConnection
// holds the logic and the state.

#include "model/AppModel.h"

#include "model/DaemonConnection.h"

// Every method here hands its call unchanged to m_daemonConnection and returns whatever it gives
// back, tasks included, so awaiting one of these awaits the connection's own coroutine.
DaemonSupervisor &AppModel::supervisor()
{
    return m_daemonConnection->supervisor();
}

void AppModel::refreshCLILocation()
{
    m_daemonConnection->refreshCLILocation();
}

QCoro::Task<> AppModel::establishConnection(bool autoStart)
{
    // Live start-up calls this with true before the loops begin; the status loop calls it with
    // false whenever no API is held and no launch is waiting.
    return m_daemonConnection->establish(autoStart);
}

QCoro::Task<bool> AppModel::adoptRunningDaemon()
{
    return m_daemonConnection->adoptRunningDaemon();
}

QCoro::Task<> AppModel::launchDaemon()
{
    return m_daemonConnection->launchDaemon();
}

void AppModel::startDaemon()
{
    m_daemonConnection->startDaemon();
}

QCoro::Task<> AppModel::statusFailed(ControlAPIError error)
{
    // The error is taken by value so it can be moved into the connection's task.
    return m_daemonConnection->statusFailed(std::move(error));
}

void AppModel::daemonChildExitedUnexpectedly(const DaemonSupervisor::Exit &exit)
{
    m_daemonConnection->childExitedUnexpectedly(exit);
}

bool AppModel::needsToStopDaemonOnQuit() const
{
    return m_daemonConnection->needsToStopDaemonOnQuit();
}

void AppModel::prepareForTermination()
{
    m_daemonConnection->prepareForTermination();
}

int AppModel::consecutiveFailures() const
{
    return m_daemonConnection->consecutiveFailures();
}

bool AppModel::isTerminating() const
{
    return m_daemonConnection->isTerminating();
}

bool AppModel::isEstablishing() const
{
    return m_daemonConnection->isEstablishing();
}
