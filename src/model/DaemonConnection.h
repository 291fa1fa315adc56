#pragma once

#include "daemon/CancellationToken.h"
#include "daemon/Clock.h"
#include "daemon/ControlAPI.h"
#include "daemon/ControlRecords.h"
#include "daemon/DaemonInfo.h"
#include "daemon/DaemonSupervisor.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class AppModel;

// The live daemon over its whole life: adopting one that runs, launching our
// own child and waiting for it to answer, losing the connection, relaunching
// after an unexpected exit (throttled), and stopping our child at quit.
// Owns the supervisor of that child.
//
// Owned by its model and writes the model's observed state (the connection,
// the daemon record, the control client, the tool's location). Its tasks
// check that the model still exists after every await before they touch
// anything, this object included: it goes away with the model.
class DaemonConnection final {
public:
    explicit DaemonConnection(AppModel &model);
    ~DaemonConnection();
    DaemonConnection(const DaemonConnection &) = delete;
    DaemonConnection &operator=(const DaemonConnection &) = delete;

    DaemonSupervisor &supervisor() { return *m_supervisor; }

    // Looks up the command-line tool and the repository hint again.
    void refreshCLILocation();
    // Adopts a running daemon, else (with `autoStart`) launches ours, else
    // shows what is missing. Does nothing while one runs or once quitting.
    QCoro::Task<> establish(bool autoStart);
    // True when a daemon recorded in daemon.json answered and was adopted.
    QCoro::Task<bool> adoptRunningDaemon();
    // Launches our child unless one runs, then waits until a daemon answers.
    QCoro::Task<> launchDaemon();
    // The same for a login item whose daemon never came: the child is the
    // app's own and is stopped at quit whatever background running says.
    QCoro::Task<> launchFallbackDaemon();
    void startDaemon();
    // Stops our child because the app wants it gone (the login item's daemon
    // takes over). A launch waiting for it ends without a word, and its busy
    // key goes at once, so that a launch right after is not refused.
    QCoro::Task<> stopOwnDaemon(double timeoutSeconds);

    // A status answer arrived / a status request failed.
    void statusAnswered() { m_consecutiveFailures = 0; }
    QCoro::Task<> statusFailed(ControlAPIError error);
    void childExitedUnexpectedly(const DaemonSupervisor::Exit &exit);

    bool needsToStopDaemonOnQuit() const;
    // Ends the status loop and stops our child unless it stands in for the
    // login item's daemon. Nothing starts a daemon afterwards.
    void prepareForTermination();

    int consecutiveFailures() const { return m_consecutiveFailures; }
    bool isTerminating() const { return m_isTerminating; }
    bool isEstablishing() const { return m_isEstablishing; }
    bool ownDaemonRuns() const;

private:
    void adopt(std::shared_ptr<ControlAPI> client, std::optional<DaemonInfo> info, const StatusResponse &status);
    QCoro::Task<> loadAfterAdoption();
    // Adopts a daemon that answers, else looks for the tool and shows when
    // it is missing. True when no daemon was adopted and the tool is there
    // (and the model still exists): the caller goes on.
    QCoro::Task<bool> noDaemonButTool();
    std::optional<QString> logTail() const;
    void endLaunchWait();

    AppModel &m_model;
    std::unique_ptr<DaemonSupervisor> m_supervisor;
    int m_consecutiveFailures = 0;
    Clock::Instant m_lastAutoRestart = Clock::distantPast();
    bool m_isEstablishing = false;
    bool m_isTerminating = false;
    // Background running was on when our own child was launched: while it
    // stays on, that child stands in for the login item's daemon and is left
    // running at quit.
    bool m_childLaunchedForBackground = false;
    // The next launch stands in for a login item whose daemon never came.
    bool m_nextLaunchIsFallback = false;
    // Calls off the launch wait that runs now; while one runs, it holds the
    // busy key `daemonStart`.
    std::optional<CancellationToken> m_launchWait;
};
