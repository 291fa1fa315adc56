#pragma once

#include "daemon/ConnectionState.h"
#include "daemon/ControlAPI.h"
#include "daemon/ControlRecords.h"
#include "daemon/DaemonDiscovery.h"
#include "daemon/DaemonInfo.h"
#include "daemon/DaemonSupervisor.h"
#include "daemon/StatePaths.h"
#include "daemon/Clock.h"
#include "daemon/VmKey.h"
#include "model/ActivityFeed.h"
#include "model/ModelTypes.h"
#include "model/Preferences.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class DaemonConnection;
class NotificationService;

// The one application state. Every page, the menu bar and the menu commands
// read its observed properties (each with a change signal) and call its
// operations; nothing else holds daemon data or the control client.
//
// The public side is what views may use: observed and derived values,
// navigation and window state, and the user's actions. What the daemon
// says is written only by the model itself (its loops, actions and the
// connection life cycle); tests reach those writers through
// AppModelTestAccess, rendered scenes through SceneStaging.
//
// Whole-value setters notify only when the new value differs; in-place
// changes of a table or set (busy keys, error messages, per-VM tables)
// notify every time, so writers that must stay quiet compare first.
//
// Main thread only. Loops hold the model weakly (QPointer) and end once it is
// gone; one-off tasks check the same after every await.
class AppModel final : public QObject {
    Q_OBJECT
    friend class DaemonConnection;

public:
    enum class Mode { live, mock, snapshot };
    Q_ENUM(Mode)

    // The sample backend: a control client over sample data and the daemon
    // information it stands for.
    struct SampleBackend {
        std::shared_ptr<ControlAPI> client;
        DaemonInfo info;
    };

    // What the model talks to besides the daemon, replaceable for tests.
    struct Services {
        std::shared_ptr<Clock> timeSource;        // default: BootClock
        std::shared_ptr<NotificationService> notifications; // default: the desktop's
        std::unique_ptr<Preferences> preferences; // default: QSettings suite by mode
        // The control client for an adopted daemon; default: HTTPControlClient
        // on the shared network access manager.
        std::function<std::shared_ptr<ControlAPI>(const DaemonInfo &)> makeClient;
        // The sample backend: `lively` in mock mode (agents keep acting),
        // holding still for rendered scenes; default: the built-in one.
        std::function<SampleBackend(bool lively)> makeSampleBackend;
        // Posts one agent-start notification; default: the notification service.
        std::function<QCoro::Task<>(const ActivityEvent &, const QString &vmName, const QList<AgentInfo> &)> postAgentStarted;
        QString homeDirectory; // default: the user's home
        // A tool shipped with the application; default: looked up next to
        // the application's executable.
        std::function<std::optional<QString>()> findBundledCLI;
        // Where the application is installed; default: its executable's folder.
        QString applicationPath;
    };

    AppModel(Mode mode, const ProcessEnvironment &environment, QObject *parent = nullptr);
    AppModel(Mode mode, const ProcessEnvironment &environment, Services services, QObject *parent = nullptr);
    ~AppModel() override;

    // Constants fixed at construction.
    Mode mode() const { return m_mode; }
    const StatePaths &paths() const { return m_paths; }
    NotificationService &notifications() { return *m_notifications; }
    Preferences &preferences() { return *m_preferences; }
    Clock &timeSource() const { return *m_timeSource; }

    // Observed properties.
    const std::optional<StatusResponse> &status() const { return m_status; }
    const ConnectionState &connection() const { return m_connection; }
    const ActivityFeed &feed() const { return m_feed; }
    const std::optional<SidebarItem> &selection() const { return m_selection; }
    const QList<AgentInfo> &agents() const { return m_agents; }
    bool agentsLoaded() const { return m_agentsLoaded; }
    const QHash<QString, QString> &agentMessages() const { return m_agentMessages; }
    const std::optional<DaemonInfo> &daemonInfo() const { return m_daemonInfo; }
    const std::optional<CLILocation> &cliLocation() const { return m_cliLocation; }
    const std::optional<QString> &repositoryHint() const { return m_repositoryHint; }
    const std::optional<QString> &cliPathOverride() const { return m_cliPathOverride; }
    bool keepRunningInBackground() const { return m_keepRunningInBackground; }
    bool cachedShowMenuBar() const { return m_cachedShowMenuBar; }
    const QSet<BusyKey> &busy() const { return m_busy; }
    const QHash<ErrorScope, QString> &errors() const { return m_errors; }
    const QHash<QString, SnapshotsState> &snapshots() const { return m_snapshots; }
    const QHash<QString, InsideInfo> &inside() const { return m_inside; }
    const QHash<QString, QList<ActivityEvent>> &vmHistory() const { return m_vmHistory; }
    const QHash<QString, ScreenFrame> &screens() const { return m_screens; }
    const QHash<QString, ScreenProblem> &screenProblems() const { return m_screenProblems; }
    const std::optional<QString> &activityVMFilter() const { return m_activityVMFilter; }
    const std::optional<QString> &activitySelection() const { return m_activitySelection; }
    int diagnosticsRequest() const { return m_diagnosticsRequest; }
    const QSet<QString> &recentAgentVMs() const { return m_recentAgentVMs; }
    bool agentsActive() const { return m_agentsActive; }
    // Coarse time that advances once a minute: the reference for "today".
    QDateTime clock() const { return m_clock; }
    bool mainWindowVisible() const { return m_mainWindowVisible; }
    bool mainWindowKey() const { return m_mainWindowKey; }
    bool settingsWindowVisible() const { return m_settingsWindowVisible; }

    // One VM's entries of the tables above.
    std::optional<VmEntry> vm(const QString &identifier) const;
    std::optional<ScreenFrame> screenFrame(const QString &vm) const;
    std::optional<ScreenProblem> screenProblem(const QString &vm) const;
    SnapshotsState snapshotsState(const QString &vm) const;
    std::optional<InsideInfo> insideInfo(const QString &vm) const;

    // Navigation and windows: values the views own and tell the model.
    void setSelection(std::optional<SidebarItem> item);
    void setActivityVMFilter(std::optional<QString> vmKey);
    void setActivitySelection(std::optional<QString> eventId);
    void setDiagnosticsRequest(int value);
    void setMainWindowVisible(bool visible);
    void setMainWindowKey(bool key);
    void setSettingsWindowVisible(bool visible);
    // Optionally navigates, then asks for the main window to come forward
    // (raiseMainWindowRequested).
    void showMainWindow(std::optional<SidebarItem> selecting = std::nullopt);

    // Errors under a scope, as the pages show them: a failure a view found
    // itself (a sheet closed before it could say so, a refused tool), and
    // the user dismissing a message.
    void showError(const ErrorScope &scope, const QString &message);
    void dismissError(const ErrorScope &scope);

    // Start-up, the daemon, refresh and quitting.
    void start();
    // Launches the daemon on the user's request.
    void startDaemon();
    // Looks for the command-line tool again and connects (starting the
    // daemon when needed).
    void recheckInstallation();
    void refreshAll();
    // Stops the daemon this app started, unless background running keeps it.
    void prepareForTermination();
    // Daemon reachable: connected and holding a control client.
    bool isDaemonReachable() const;

    // Loads the pages start: the MCP clients on this computer (also at
    // start-up and after adoption), one VM's snapshot list newest first
    // (also when activity shows it stale), its inside agent, its history
    // and its screen.
    QCoro::Task<> loadAgents(CancellationToken cancel = {});
    QCoro::Task<> loadSnapshots(QString vm, CancellationToken cancel = {});
    QCoro::Task<> loadInside(QString vm, CancellationToken cancel = {});
    QCoro::Task<> loadVMHistory(QString vm, CancellationToken cancel = {});
    QCoro::Task<> refreshScreen(QString vm, CancellationToken cancel = {});

    // Policy, menu bar and screenshot size.
    void updatePolicy(const PolicyPatch &patch);
    bool showMenuBar() const;
    void setShowMenuBar(bool show);
    // An absent value keeps the current one; the request goes out once the
    // user has stopped changing the size for a moment.
    void setScreenshotSize(std::optional<qint64> width, std::optional<qint64> height);

    // One VM: agent permissions and power.
    void updateAgent(const QString &vm, const VmAgentPatch &patch);
    void power(PowerAction action, const QString &vm);

    // Snapshots; takeSnapshot gives true when the daemon took it.
    QCoro::Task<bool> takeSnapshot(QString vm, QString name, std::optional<QString> description);
    void revertSnapshot(const QString &vm, const QString &id);
    void deleteSnapshot(const QString &vm, const QString &id);

    // The agent inside a VM and the VM's sign-in password. The password is
    // handed to the daemon and kept nowhere.
    void rotateInsideToken(const QString &vm);
    QCoro::Task<SetupResult> setUpInside(QString vm, QString agent);
    // Absent on success, else the message to show.
    QCoro::Task<std::optional<QString>> setPassword(QString vm, QString user, QString password);
    void removePassword(const QString &vm);

    // MCP clients and diagnostics.
    void connectAgent(const QString &id, bool connect);
    QCoro::Task<ControlResult<DoctorReport>> runDoctor(std::optional<QString> vm, CancellationToken cancel = {});

    // Background running (the login item) and the command-line tool.
    void setKeepRunningInBackground(bool keep);
    void chooseCLI(const QString &path);
    void resetCLIChoice();

    // Values the pages derive; computed on every read.
    bool hasData() const;
    QStringList mcpURLs() const;
    std::optional<QString> daemonVersion() const;
    std::optional<qint64> daemonPort() const;
    QStringList activeVMNames() const;
    qsizetype agentActionsToday() const;
    bool agentActionsTodayMayBeIncomplete() const;
    QList<ActivityEvent> recentEvents(const QString &vm, qsizetype limit) const;
    QString menuHeadline() const;
    QString menuBarSymbol() const;

    // Filling a model in snapshot mode once, before rendered scenes read it.
    QCoro::Task<> prepareForSnapshots();
    QCoro::Task<bool> prepareForLiveSnapshots();
    bool liveSnapshot() const { return m_liveSnapshot; }

signals:
    void statusChanged();
    void connectionChanged();
    void feedChanged();
    void selectionChanged();
    void agentsChanged();
    void agentsLoadedChanged();
    void agentMessagesChanged();
    void daemonInfoChanged();
    void cliLocationChanged();
    void repositoryHintChanged();
    void cliPathOverrideChanged();
    void keepRunningInBackgroundChanged();
    void cachedShowMenuBarChanged();
    void busyChanged();
    void errorsChanged();
    void snapshotsChanged();
    void insideChanged();
    void vmHistoryChanged();
    void screensChanged();
    void screenProblemsChanged();
    void activityVMFilterChanged();
    void activitySelectionChanged();
    void diagnosticsRequestChanged();
    void recentAgentVMsChanged();
    void agentsActiveChanged();
    void clockChanged();
    void mainWindowVisibleChanged();
    void mainWindowKeyChanged();
    void settingsWindowVisibleChanged();

    // The derived values the menu bar extra and the sidebar footer show, each
    // announced once when its value changes (the coarse signals above fire
    // for any change of what they are computed from).
    void menuHeadlineChanged();
    void menuBarSymbolChanged();
    void activeVMNamesChanged();
    void daemonReachableChanged();
    void hasDataChanged();

    // One VM's entry of a per-VM table changed; `vmKey` is its VM key. Sent
    // together with the table's coarse signal, after the store.
    void snapshotsChangedForVM(const QString &vmKey);
    void insideChangedForVM(const QString &vmKey);
    void historyChangedForVM(const QString &vmKey);
    void screenChangedForVM(const QString &vmKey);
    void screenProblemChangedForVM(const QString &vmKey);

    // The feed's event list changed: `dropped` events left the front (the
    // oldest, cut at the bound), then `appended` events joined at the back.
    // Sent after the store, before feedChanged(). A feed replaced by another
    // one sends feedEventsReplaced() instead.
    void feedEventsChanged(qsizetype dropped, qsizetype appended);
    void feedEventsReplaced();

    // Asks the shell to show, raise and activate the main window.
    void raiseMainWindowRequested();

private:
    // Tests reach what follows through one accessor; rendered scenes stage
    // the connection and the status through another.
    friend class AppModelTestAccess;
    friend class SceneStaging;

    // Whole-value setters (change gate).
    void setStatus(std::optional<StatusResponse> status);
    void setConnection(ConnectionState state);
    void setFeed(ActivityFeed feed);
    void setDaemonInfo(std::optional<DaemonInfo> info);
    void setCLILocation(std::optional<CLILocation> location);
    void setRepositoryHint(std::optional<QString> hint);
    void setCLIPathOverride(std::optional<QString> path);
    void assignKeepRunningInBackground(bool on);
    void setCachedShowMenuBar(bool on);
    void setBusy(QSet<BusyKey> busy);
    void setRecentAgentVMs(QSet<QString> keys);
    void setAgentsActive(bool active);
    void setClock(QDateTime time);

    // In-place changes: always notify.
    void insertBusy(const BusyKey &key);
    void removeBusy(const BusyKey &key);
    void setError(const ErrorScope &scope, const QString &message);
    void removeError(const ErrorScope &scope);
    void setAgentMessage(const QString &agentId, const QString &message);
    void removeAgentMessage(const QString &agentId);

    // Status and per-VM tables.
    void apply(const StatusResponse &status);
    void updateVM(const QString &identifier, const std::function<void(VmEntry &)> &change);
    void setInside(std::optional<InsideInfo> info, const QString &vm);
    void setSnapshots(SnapshotsState state, const QString &vm);
    void setVMHistory(QList<ActivityEvent> events, const QString &vm);
    void setScreen(std::optional<ScreenFrame> frame, std::optional<ScreenProblem> problem, const QString &vm);
    void setAgents(QList<AgentInfo> agents);

    // Loops, refresh and recency.
    void restartStatusLoop();
    // With `askAfterRunning`, a request already under way is waited for and
    // then one more is sent: its answer may predate what the caller knows
    // has changed (a revert, a window shown after a long pause).
    QCoro::Task<> refreshStatus(CancellationToken token = {}, bool askAfterRunning = false);
    QCoro::Task<> refreshActivity();
    QCoro::Task<> refreshStatusIgnoringRevision();
    void recomputeRecency(const QDateTime &now);

    // After the login item was installed: adopt its daemon, else launch ours.
    QCoro::Task<> waitForDaemonAfterInstall();

    // The control client, or null. Not observed.
    std::shared_ptr<ControlAPI> api() const { return m_api; }
    // Installs a client without adoption: rendered scenes seeded from the
    // sample backend, and tests.
    void setControlClient(std::shared_ptr<ControlAPI> client)
    {
        m_api = std::move(client);
        refreshDerivedValues();
    }

    qint64 mutationRevision() const { return m_mutationRevision; }
    Clock::Instant fastPollUntil() const { return m_fastPollUntil; }
    void setFastPollUntil(Clock::Instant until) { m_fastPollUntil = until; }
    bool isStarted() const { return m_started; }

    // A busy key held until the guard goes away, on every path.
    class BusyGuard final {
    public:
        BusyGuard(AppModel *model, BusyKey key);
        BusyGuard(BusyGuard &&other) noexcept;
        BusyGuard &operator=(BusyGuard &&) = delete;
        BusyGuard(const BusyGuard &) = delete;
        ~BusyGuard();

    private:
        QPointer<AppModel> m_model;
        BusyKey m_key;
        bool m_owned = true;
    };
    // Inserts `key`; with `testFirst`, gives nothing (and changes nothing)
    // while the key is already held.
    std::optional<BusyGuard> beginBusy(const BusyKey &key, bool testFirst = true);
    // Stores the error's display message under `scope`; a cancellation shows
    // nothing. Returns whether a message was stored.
    bool reportFailure(const ErrorScope &scope, const ControlAPIError &error);

    // One user action on the daemon: its busy key held until the action
    // ends (on every path) and the error under its scope cleared when it
    // starts; settle() shows how the daemon answered.
    class Action final {
    public:
        Action(AppModel *model, std::shared_ptr<ControlAPI> api, const BusyKey &key, ErrorScope scope);
        ControlAPI &api() const { return *m_api; }
        // A failure's message goes under the scope (a cancellation shows
        // nothing), a success clears it. Gives whether the daemon succeeded.
        template<typename T>
        bool settle(const ControlResult<T> &result)
        {
            if (!m_model)
                return result.has_value();
            if (result) {
                m_model->removeError(m_scope);
                return true;
            }
            m_model->reportFailure(m_scope, result.error());
            return false;
        }

    private:
        QPointer<AppModel> m_model;
        std::shared_ptr<ControlAPI> m_api;
        BusyGuard m_busy;
        ErrorScope m_scope;
    };
    // Nothing (and no change) without a daemon or while `key` is held.
    std::optional<Action> beginAction(const BusyKey &key, const ErrorScope &scope);
    void raiseMutationRevision() { ++m_mutationRevision; }

    using SnapshotCall = std::function<QCoro::Task<ControlResult<ActionResult>>(ControlAPI &)>;
    void setPolicy(const Policy &policy);
    void storeCachedShowMenuBar(bool show);
    void storeKeepRunningInBackground(bool keep);
    QCoro::Task<> sendPolicyPatch(std::shared_ptr<ControlAPI> api, PolicyPatch patch, Policy kept);
    QCoro::Task<> commitScreenshotSize(qint64 width, qint64 height, CancellationToken cancel);
    QCoro::Task<> sendAgentPatch(std::shared_ptr<ControlAPI> api, QString vm, VmAgentPatch patch, VmAgent kept);
    QCoro::Task<> sendPower(std::shared_ptr<ControlAPI> api, PowerAction action, QString vm);
    void openFastPollWindow(std::chrono::milliseconds length);
    QCoro::Task<bool> snapshotOperation(QString vm, SnapshotCall call);
    QCoro::Task<> revertThenPoll(QString vm, QString id);
    QCoro::Task<> sendRotation(Action action, QString vm);
    QCoro::Task<> sendPasswordRemoval(Action action, QString vm);
    QCoro::Task<> sendAgentConnection(Action action, QString id, bool connect);
    QCoro::Task<> simulateBackgroundChange(bool keep);
    QCoro::Task<> changeLoginItem(bool keep, QString tool);
    void reconnectAfterToolChange();
    QCoro::Task<> connectWithAutoStart();
    QCoro::Task<> runRefreshAll();
    // After the status: activity, agents, every VM's tables, the notification
    // authorisation and the recency. False when the model went away meanwhile.
    QCoro::Task<bool> loadSceneData();
    QCoro::Task<> loadEveryVM();
    void installSampleBackend(bool lively);

    // Held while a local edit of the status is not yet settled by the
    // daemon (a debounce pause included): status answers are not applied
    // meanwhile, or the old values would show again.
    class EditInFlight final {
    public:
        explicit EditInFlight(AppModel *model);
        EditInFlight(const EditInFlight &) = delete;
        EditInFlight &operator=(const EditInFlight &) = delete;
        ~EditInFlight();

    private:
        QPointer<AppModel> m_model;
    };
    int m_editsInFlight = 0;
    // The status request under way, which later refreshes wait for.
    std::shared_ptr<class Completion> m_statusRequest;

    // One load of a VM's table (snapshots, inside agent, history, screen).
    // Loads of one table may overlap: only the newest one's answer counts,
    // and the busy key stays until the last of them ends.
    class VMLoad final {
    public:
        VMLoad(AppModel *model, QString table, const QString &vm, std::optional<BusyKey> busy);
        VMLoad(const VMLoad &) = delete;
        VMLoad &operator=(const VMLoad &) = delete;
        ~VMLoad();
        bool isNewest() const;

    private:
        QPointer<AppModel> m_model;
        QString m_slot;
        std::optional<BusyKey> m_busy;
        quint64 m_number = 0;
    };
    QHash<QString, quint64> m_vmLoadsStarted;
    QHash<BusyKey, int> m_vmLoadsHoldingBusy;

    CancellationToken m_screenshotSizeCommit;
    // The agent-list load under way ends this; an agent change that finds a
    // load running asks it for one more round and waits for its end.
    std::shared_ptr<class Completion> m_agentsLoadEnd;
    bool m_agentsReloadPending = false;
    // Rounds of agent-list requests: started, and the last one answered.
    quint64 m_agentsRoundsStarted = 0;
    quint64 m_agentsRoundsAnswered = 0;
    // Power requests in flight per VM identifier: a force stop may overlap a
    // hung request, and the busy key lasts until the last one ends.
    QHash<QString, int> m_powerRequests;
    // Password saves in flight per VM identifier, likewise.
    QHash<QString, int> m_passwordSaves;
    bool m_liveSnapshot = false;

    // Recomputes the derived values above and announces those that changed.
    void refreshDerivedValues();
    struct DerivedValues {
        QString menuHeadline;
        QString menuBarSymbol;
        QStringList activeVMNames;
        bool daemonReachable = false;
        bool hasData = false;
    };
    DerivedValues m_derived;
    bool m_holdDerivedValues = false;

    void openVMFromNotification(const std::optional<QString> &identifier);
    void windowVisibilityChanged();
    void startLoops();
    QCoro::Task<> statusLoop(CancellationToken token);
    QCoro::Task<> activityLoop(CancellationToken token);
    QCoro::Task<> clockLoop(CancellationToken token);
    std::chrono::milliseconds statusPause() const;
    void announce(const QList<ActivityEvent> &newSessions);
    void reactToNewEvents(const QList<ActivityEvent> &events);

    const Mode m_mode;
    std::shared_ptr<Clock> m_timeSource;
    std::shared_ptr<NotificationService> m_notifications;
    std::unique_ptr<Preferences> m_preferences;
    StatePaths m_paths;
    std::unique_ptr<DaemonConnection> m_daemonConnection;
    Services m_services;

    std::shared_ptr<ControlAPI> m_api;
    ConnectionState m_connection;
    std::optional<DaemonInfo> m_daemonInfo;
    std::optional<CLILocation> m_cliLocation;
    std::optional<QString> m_repositoryHint;
    std::optional<StatusResponse> m_status;
    ActivityFeed m_feed;
    QList<AgentInfo> m_agents;
    bool m_agentsLoaded = false;
    QHash<QString, QString> m_agentMessages;
    QHash<QString, SnapshotsState> m_snapshots;
    QHash<QString, InsideInfo> m_inside;
    QHash<QString, QList<ActivityEvent>> m_vmHistory;
    QHash<QString, ScreenFrame> m_screens;
    QHash<QString, ScreenProblem> m_screenProblems;
    std::optional<SidebarItem> m_selection = SidebarItem::overview();
    std::optional<QString> m_activityVMFilter;
    std::optional<QString> m_activitySelection;
    int m_diagnosticsRequest = 0;
    QHash<ErrorScope, QString> m_errors;
    QSet<BusyKey> m_busy;
    QSet<QString> m_recentAgentVMs;
    bool m_agentsActive = false;
    QDateTime m_clock;
    bool m_mainWindowVisible = false;
    bool m_mainWindowKey = false;
    bool m_settingsWindowVisible = false;
    bool m_keepRunningInBackground = false;
    std::optional<QString> m_cliPathOverride;
    bool m_cachedShowMenuBar = true;

    CancellationToken m_statusLoop;
    QList<CancellationToken> m_backgroundLoops;
    qint64 m_mutationRevision = 0;
    Clock::Instant m_fastPollUntil = Clock::distantPast();
    bool m_started = false;
};
