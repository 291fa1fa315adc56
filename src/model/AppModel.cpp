/*
 * Holds the application's shared state: daemon status and connection, the activity feed, busy
 * keys, errors, agent messages, per-VM tables and window flags. Whole values go through setters
 * that emit their signal only when the value differs; map edits emit on every call. The
 * constructor fills unset services with defaults, reads preferences, and wires status-related
 * signals to `refreshDerivedValues`, which recomputes the menu headline, symbol, active VM names,
 * reachability and hasData and signals only those that changed. User actions take a BusyGuard or
 * Action, which hold a busy key for their lifetime. `recomputeRecency`, `announce` and
 * `reactToNewEvents` turn feed and status data into recency flags, start notifications, snapshot
 * reloads and status-loop restarts.
 */
#include "model/AppModel.h"

#include "daemon/AppLog.h"
#include "daemon/HTTPControlClient.h"
#include "daemon/NetworkAccess.h"
#include "mock/MockControlAPI.h"
#include "mock/MockFixtures.h"
#include "model/DaemonConnection.h"
#include "model/NotificationService.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopedValueRollback>

namespace {

// The change gate of a whole-value assignment: the value is always stored,
// observers hear of it only when it differs.
template<typename T>
bool assignIfChanged(T &field, T value)
{
    // Written with `!(==)` so that only `operator==` is required of T.
    const bool changed = !(field == value);
    field = std::move(value);
    return changed;
}

// The notification outlives the model if it must: the task holds the service.
QCoro::Task<> postThrough(std::shared_ptr<NotificationService> service, ActivityEvent event, QString vmName,
                          QList<AgentInfo> agents)
{
    // Parameters are taken by value, so the coroutine frame keeps its own copy of the service
    // pointer, event, name and agent list across the suspension.
    co_await service->notifyAgentStarted(event, vmName, agents);
}
}

AppModel::AppModel(Mode mode, const ProcessEnvironment &environment, QObject *parent)
    : AppModel(mode, environment, Services{}, parent)
{
}

AppModel::AppModel(Mode mode, const ProcessEnvironment &environment, Services services, QObject *parent)
    : QObject(parent)
    , m_mode(mode)
    , m_feed(ActivityFeed::modelCapacity)
{
    // The notification service exists before anything else is set up.
    m_notifications = services.notifications ? services.notifications : std::make_shared<NotificationService>();
    // Seeding `m_clock` here gives the clock a value before the first tick arrives.
    m_timeSource = services.timeSource ? services.timeSource : std::make_shared<BootClock>();
    m_clock = m_timeSource->now();
    if (!services.postAgentStarted) {
        // The lambda holds its own shared_ptr to the notification service, so each post can keep
        // the service alive past the model.
        services.postAgentStarted = [service = m_notifications](const ActivityEvent &event, const QString &vmName,
                                                                const QList<AgentInfo> &agents) {
            return postThrough(service, event, vmName, agents);
        };
    }
    if (!services.makeClient)
        services.makeClient = [](const DaemonInfo &info) -> std::shared_ptr<ControlAPI> {
            return std::make_shared<HTTPControlClient>(info.port, info.controlToken, NetworkAccess::sharedSession());
        };
    if (!services.makeSampleBackend)
        services.makeSampleBackend = [clock = m_timeSource](bool lively) {
            return SampleBackend{std::make_shared<MockControlAPI>(lively, clock), MockFixtures::daemonInfo()};
        };
    if (!services.findBundledCLI)
        services.findBundledCLI = [] { return DaemonDiscovery::bundledCLI(QCoreApplication::applicationDirPath()); };
    // An empty path counts as unset.
    if (services.applicationPath.isEmpty())
        services.applicationPath = QCoreApplication::applicationDirPath();

    // Live mode reads the standard settings suite; every other mode reads the mock suite.
    if (services.preferences)
        m_preferences = std::move(services.preferences);
    else
        m_preferences = std::make_unique<SettingsPreferences>(mode == Mode::live ? SettingsPreferences::Suite::standard
                                                                              : SettingsPreferences::Suite::mock);

    // Resolved once and written back into `services`, so later users of `m_services` see the same
    // home directory that `StatePaths` was built from.
    const QString home = services.homeDirectory.isEmpty() ? QDir::homePath() : services.homeDirectory;
    services.homeDirectory = home;
    m_paths = StatePaths::standard(environment, home);
    m_daemonConnection = std::make_unique<DaemonConnection>(*this);

    const QVariant keepRunning = m_preferences->value(Preferences::keepRunningInBackgroundKey);
    // A missing value or one of another type counts as off.
    m_keepRunningInBackground = keepRunning.typeId() == QMetaType::Bool && keepRunning.toBool();
    const QVariant override = m_preferences->value(Preferences::cliPathOverrideKey);
    if (override.typeId() == QMetaType::QString)
        m_cliPathOverride = override.toString();
    const QVariant showMenuBar = m_preferences->value(Preferences::lastKnownShowMenuBarKey);
    // Without a cached bool the menu bar counts as shown.
    m_cachedShowMenuBar = showMenuBar.typeId() == QMetaType::Bool ? showMenuBar.toBool() : true;

    // The callback lives in the notification service, which can outlive the model; the QPointer
    // turns it into a no-op after the model is destroyed.
    QPointer<AppModel> weak(this);
    m_notifications->onOpenVM = [weak](const std::optional<QString> &identifier) {
        if (weak)
            weak->openVMFromNotification(identifier);
    };

    // Stored only after every default has been filled in above.
    m_services = std::move(services);

    // The control client is not observed: whatever installs or drops it also
    // changes the connection or holds a busy key meanwhile.
    for (auto source : {&AppModel::connectionChanged, &AppModel::statusChanged, &AppModel::recentAgentVMsChanged,
                        &AppModel::agentsActiveChanged, &AppModel::busyChanged})
        connect(this, source, this, &AppModel::refreshDerivedValues);
    // Seeded without emitting, so `refreshDerivedValues` signals only departures from these
    // starting values.
    m_derived = {menuHeadline(), menuBarSymbol(), activeVMNames(), isDaemonReachable(), hasData()};
}

AppModel::~AppModel()
{
    // Wake the loops so that they find the model gone and end, instead of
    // sleeping on into a released object.
    m_statusLoop.cancel();
    // The status loop and every background loop are woken the same way.
    for (const CancellationToken &token : std::as_const(m_backgroundLoops))
        token.cancel();
}

// ---- whole-value setters

void AppModel::setStatus(std::optional<StatusResponse> status)
{
    if (assignIfChanged(m_status, std::move(status)))
        emit statusChanged();
}

void AppModel::setConnection(ConnectionState state)
{
    // Logging happens only on a real change and never in snapshot mode; the message is escaped
    // because its text may come from outside the app.
    const bool changed = assignIfChanged(m_connection, std::move(state));
    // A problem's message may quote the daemon or the system.
    if (changed && m_mode != Mode::snapshot)
        qCInfo(AppLog::connection()).noquote() << QStringLiteral("Connection: %1").arg(AppLog::escaped(m_connection.logDescription()));
    if (changed)
        emit connectionChanged();
}

void AppModel::setFeed(ActivityFeed feed)
{
    // An equal feed emits nothing at all, not even `feedChanged`.
    if (m_feed == feed)
        return;
    // Tables over the feed follow the change row by row, which keeps their
    // selection and scroll position.
    const std::optional<ActivityFeed::Change> change = feed.changeSince(m_feed);
    m_feed = std::move(feed);
    // No lineage means a reset of the tables; a change with nothing dropped and nothing appended
    // emits no row signal, only `feedChanged`.
    if (!change)
        emit feedEventsReplaced();
    else if (change->dropped > 0 || change->appended > 0)
        emit feedEventsChanged(change->dropped, change->appended);
    emit feedChanged();
}

void AppModel::setSelection(std::optional<SidebarItem> item)
{
    if (assignIfChanged(m_selection, std::move(item)))
        emit selectionChanged();
}

void AppModel::setDaemonInfo(std::optional<DaemonInfo> info)
{
    if (assignIfChanged(m_daemonInfo, std::move(info)))
        emit daemonInfoChanged();
}

void AppModel::setCLILocation(std::optional<CLILocation> location)
{
    if (assignIfChanged(m_cliLocation, std::move(location)))
        emit cliLocationChanged();
}

void AppModel::setRepositoryHint(std::optional<QString> hint)
{
    if (assignIfChanged(m_repositoryHint, std::move(hint)))
        emit repositoryHintChanged();
}

void AppModel::setCLIPathOverride(std::optional<QString> path)
{
    if (assignIfChanged(m_cliPathOverride, std::move(path)))
        emit cliPathOverrideChanged();
}

void AppModel::assignKeepRunningInBackground(bool on)
{
    if (assignIfChanged(m_keepRunningInBackground, on))
        emit keepRunningInBackgroundChanged();
}

void AppModel::setCachedShowMenuBar(bool on)
{
    if (assignIfChanged(m_cachedShowMenuBar, on))
        emit cachedShowMenuBarChanged();
}

void AppModel::setBusy(QSet<BusyKey> busy)
{
    if (assignIfChanged(m_busy, std::move(busy)))
        emit busyChanged();
}

void AppModel::setActivityVMFilter(std::optional<QString> vmKey)
{
    if (assignIfChanged(m_activityVMFilter, std::move(vmKey)))
        emit activityVMFilterChanged();
}

void AppModel::setActivitySelection(std::optional<QString> eventId)
{
    if (assignIfChanged(m_activitySelection, std::move(eventId)))
        emit activitySelectionChanged();
}

void AppModel::setDiagnosticsRequest(int value)
{
    if (assignIfChanged(m_diagnosticsRequest, value))
        emit diagnosticsRequestChanged();
}

void AppModel::setRecentAgentVMs(QSet<QString> keys)
{
    if (assignIfChanged(m_recentAgentVMs, std::move(keys)))
        emit recentAgentVMsChanged();
}

void AppModel::setAgentsActive(bool active)
{
    if (assignIfChanged(m_agentsActive, active))
        emit agentsActiveChanged();
}

void AppModel::setClock(QDateTime time)
{
    if (assignIfChanged(m_clock, std::move(time)))
        emit clockChanged();
}

void AppModel::setMainWindowVisible(bool visible)
{
    if (!assignIfChanged(m_mainWindowVisible, visible))
        return;
    // Runs before the visibility signal, so the status loop is already restarted when observers
    // hear of it.
    windowVisibilityChanged();
    emit mainWindowVisibleChanged();
}

void AppModel::setMainWindowKey(bool key)
{
    if (assignIfChanged(m_mainWindowKey, key))
        emit mainWindowKeyChanged();
}

void AppModel::setSettingsWindowVisible(bool visible)
{
    if (!assignIfChanged(m_settingsWindowVisible, visible))
        return;
    windowVisibilityChanged();
    emit settingsWindowVisibleChanged();
}

// Only showing a window restarts the loop, and this applies to either window; hiding one never
// restarts it.
void AppModel::windowVisibilityChanged()
{
    // A visible window leaves the long background pause at once; when both
    // are hidden the running loop slows down after its current pause.
    if (m_mainWindowVisible || m_settingsWindowVisible)
        restartStatusLoop();
}

// ---- in-place changes

void AppModel::insertBusy(const BusyKey &key)
{
    // Emits on every call, whether or not the key was already present.
    m_busy.insert(key);
    emit busyChanged();
}

void AppModel::removeBusy(const BusyKey &key)
{
    m_busy.remove(key);
    emit busyChanged();
}

void AppModel::setError(const ErrorScope &scope, const QString &message)
{
    m_errors.insert(scope, message);
    emit errorsChanged();
}

void AppModel::removeError(const ErrorScope &scope)
{
    m_errors.remove(scope);
    emit errorsChanged();
}

// Public spellings of `setError` and `removeError`.
void AppModel::showError(const ErrorScope &scope, const QString &message)
{
    setError(scope, message);
}

void AppModel::dismissError(const ErrorScope &scope)
{
    removeError(scope);
}

void AppModel::setAgentMessage(const QString &agentId, const QString &message)
{
    m_agentMessages.insert(agentId, message);
    emit agentMessagesChanged();
}

void AppModel::removeAgentMessage(const QString &agentId)
{
    m_agentMessages.remove(agentId);
    emit agentMessagesChanged();
}

// ---- status and per-VM tables

void AppModel::apply(const StatusResponse &status)
{
    // The cached menu-bar value follows every applied status, so `showMenuBar` still has an answer
    // when no status is held.
    if (!m_status || !(*m_status == status))
        setStatus(status);
    if (m_cachedShowMenuBar != status.policy.showMenuBar)
        storeCachedShowMenuBar(status.policy.showMenuBar);
}

std::optional<VmEntry> AppModel::vm(const QString &identifier) const
{
    if (!m_status)
        return std::nullopt;
    // Identifiers are compared by VM key, so two spellings of one VM match; the first matching
    // entry is returned.
    const QString key = vmKey(identifier);
    for (const VmEntry &entry : m_status->vms)
        if (vmKey(entry.uuid) == key)
            return entry;
    return std::nullopt;
}

void AppModel::updateVM(const QString &identifier, const std::function<void(VmEntry &)> &change)
{
    if (!m_status)
        return;
    const QString key = vmKey(identifier);
    const auto &vms = m_status->vms;
    const auto found = std::find_if(vms.cbegin(), vms.cend(), [&](const VmEntry &entry) { return vmKey(entry.uuid) == key; });
    if (found == vms.cend())
        return;
    // Edits a copy and stores it through `setStatus`, so `statusChanged` fires only if `change`
    // altered something; an unknown VM or missing status leaves everything untouched.
    StatusResponse copy = *m_status;
    change(copy.vms[found - vms.cbegin()]);
    setStatus(std::move(copy));
}

void AppModel::setInside(std::optional<InsideInfo> info, const QString &vm)
{
    // An empty `info` removes the VM's entry; both signals fire on every call.
    if (info)
        m_inside.insert(vmKey(vm), std::move(*info));
    else
        m_inside.remove(vmKey(vm));
    emit insideChanged();
    emit insideChangedForVM(vmKey(vm));
}

void AppModel::setSnapshots(SnapshotsState state, const QString &vm)
{
    const QString key = vmKey(vm);
    m_snapshots.insert(key, std::move(state));
    emit snapshotsChanged();
    emit snapshotsChangedForVM(key);
}

void AppModel::setVMHistory(QList<ActivityEvent> events, const QString &vm)
{
    const QString key = vmKey(vm);
    m_vmHistory.insert(key, std::move(events));
    emit vmHistoryChanged();
    emit historyChangedForVM(key);
}

void AppModel::setScreen(std::optional<ScreenFrame> frame, std::optional<ScreenProblem> problem, const QString &vm)
{
    const QString key = vmKey(vm);
    // A missing frame keeps the last frame held for that VM instead of clearing it.
    if (frame) {
        m_screens.insert(key, std::move(*frame));
        emit screensChanged();
        emit screenChangedForVM(key);
    }
    const auto held = m_screenProblems.constFind(key);
    const std::optional<ScreenProblem> current = held == m_screenProblems.cend() ? std::nullopt : std::optional(*held);
    // A held problem that is absent counts as no value, so clearing an already clear VM emits
    // nothing.
    if (current == problem)
        return;
    if (problem)
        m_screenProblems.insert(key, std::move(*problem));
    else
        m_screenProblems.remove(key);
    emit screenProblemsChanged();
    emit screenProblemChangedForVM(key);
}

void AppModel::setAgents(QList<AgentInfo> agents)
{
    if (assignIfChanged(m_agents, std::move(agents)))
        emit agentsChanged();
    // Becomes true on the first call even for an empty or unchanged list, and nothing here sets it
    // back.
    if (!m_agentsLoaded) {
        m_agentsLoaded = true;
        emit agentsLoadedChanged();
    }
}

bool AppModel::showMenuBar() const
{
    return m_status ? m_status->policy.showMenuBar : m_cachedShowMenuBar;
}

bool AppModel::isDaemonReachable() const
{
    // Requires both a connected state and an installed control client.
    return m_connection.kind() == ConnectionState::Kind::connected && m_api;
}

void AppModel::showMainWindow(std::optional<SidebarItem> selecting)
{
    if (selecting)
        setSelection(std::move(selecting));
    emit raiseMainWindowRequested();
}

void AppModel::refreshDerivedValues()
{
    // While held, the values are left stale; the code that holds them must call this again
    // afterwards, as `recomputeRecency` does.
    if (m_holdDerivedValues)
        return;
    if (QString headline = menuHeadline(); headline != m_derived.menuHeadline) {
        m_derived.menuHeadline = std::move(headline);
        emit menuHeadlineChanged();
    }
    if (QString symbol = menuBarSymbol(); symbol != m_derived.menuBarSymbol) {
        m_derived.menuBarSymbol = std::move(symbol);
        emit menuBarSymbolChanged();
    }
    if (QStringList names = activeVMNames(); names != m_derived.activeVMNames) {
        m_derived.activeVMNames = std::move(names);
        emit activeVMNamesChanged();
    }
    if (const bool reachable = isDaemonReachable(); reachable != m_derived.daemonReachable) {
        m_derived.daemonReachable = reachable;
        emit daemonReachableChanged();
    }
    if (const bool data = hasData(); data != m_derived.hasData) {
        m_derived.hasData = data;
        emit hasDataChanged();
    }
}

void AppModel::openVMFromNotification(const std::optional<QString> &identifier)
{
    // The status's own spelling of the VM, not the text the notification carried.
    if (identifier) {
        // The selection uses the uuid from the status entry that was found; an unknown VM leaves
        // the selection as it is.
        if (const auto found = vm(*identifier))
            setSelection(SidebarItem::vm(found->uuid));
    }
    // The window is raised even when the VM was not found.
    showMainWindow();
}

// ---- user action pattern

AppModel::BusyGuard::BusyGuard(AppModel *model, BusyKey key)
    : m_model(model)
    , m_key(std::move(key))
{
    m_model->insertBusy(m_key);
}

// The moved-from guard gives up ownership, so only one guard removes the key.
AppModel::BusyGuard::BusyGuard(BusyGuard &&other) noexcept
    : m_model(other.m_model)
    , m_key(other.m_key)
    , m_owned(std::exchange(other.m_owned, false))
{
}

AppModel::BusyGuard::~BusyGuard()
{
    // Only an owning guard removes the key, and only while a model is still set.
    if (m_owned && m_model)
        m_model->removeBusy(m_key);
}

std::optional<AppModel::BusyGuard> AppModel::beginBusy(const BusyKey &key, bool testFirst)
{
    // Without `testFirst`, a guard is made even when the key is already held.
    if (testFirst && m_busy.contains(key))
        return std::nullopt;
    return std::optional<BusyGuard>(std::in_place, this, key);
}

bool AppModel::reportFailure(const ErrorScope &scope, const ControlAPIError &error)
{
    // A cancellation sets no error and returns false, so the caller knows nothing was shown.
    if (error.isCancellation())
        return false;
    setError(scope, error.displayMessage());
    return true;
}

AppModel::Action::Action(AppModel *model, std::shared_ptr<ControlAPI> api, const BusyKey &key, ErrorScope scope)
    : m_model(model)
    , m_api(std::move(api))
    , m_busy(model, key)
    , m_scope(std::move(scope))
{
    // Each action starts by clearing any earlier error in its scope.
    m_model->removeError(m_scope);
}

std::optional<AppModel::Action> AppModel::beginAction(const BusyKey &key, const ErrorScope &scope)
{
    // No action without a control client, or while the same key is busy.
    if (!m_api || m_busy.contains(key))
        return std::nullopt;
    return std::optional<Action>(std::in_place, this, m_api, key, scope);
}

// ---- recency and announcements

void AppModel::recomputeRecency(const QDateTime &now)
{
    // The same 10-second window as `ActivityFeed::quietGapMs`. Example: at 12:00:10 the cutoff is
    // 12:00:00, and an action dated exactly 12:00:00 still counts.
    const QDateTime cutoff = now.addMSecs(-10'000);
    QSet<QString> recent = m_feed.vmsWithAgentActivity(cutoff);
    QSet<QString> paused;
    if (m_status) {
        for (const VmEntry &entry : m_status->vms) {
            const auto &last = entry.lastActivity;
            // A VM's last activity in the status also marks it recent, even when that action is
            // not among the feed's events.
            if (last && ActivityFeed::isAgentAction(*last) && last->date && *last->date >= cutoff)
                recent.insert(vmKey(entry.uuid));
            if (entry.agent.paused)
                paused.insert(vmKey(entry.uuid));
        }
    }
    // A paused VM is never recent, whatever its activity.
    recent.subtract(paused);
    // A global pause forces inactive; any recent VM forces active. Otherwise the model is active
    // only if the feed has a recent agent action that names no VM or names a VM outside the paused
    // set.
    const bool active = (m_status && m_status->policy.agentsPaused) ? false
                        : !recent.isEmpty()                         ? true
                                                                    : m_feed.hasAgentActivity(cutoff, paused);
    {
        // The two values change together; the menu must not announce the
        // mixture in between ("Agents active" on the way to "Idle").
        const QScopedValueRollback hold(m_holdDerivedValues, true);
        // The rollback resets the hold at the end of the block, and the single refresh after it
        // publishes both values at once.
        setRecentAgentVMs(std::move(recent));
        setAgentsActive(active);
    }
    refreshDerivedValues();
}

void AppModel::announce(const QList<ActivityEvent> &newSessions)
{
    // Nothing is posted without a status, or when the status policy turns start notifications off.
    if (newSessions.isEmpty() || !m_status || !m_status->policy.notifyOnAgentStart)
        return;
    for (const ActivityEvent &event : newSessions) {
        // Name order: the event's own VM name, then the status name of the event's VM, then "a
        // VM".
        QString vmName = QStringLiteral("a VM");
        if (event.vmName)
            vmName = *event.vmName;
        else if (event.vm)
            if (const auto found = vm(*event.vm))
                vmName = found->name;
        // Independent tasks: one notification never waits for another.
        m_services.postAgentStarted(event, vmName, m_agents);
    }
}

void AppModel::reactToNewEvents(const QList<ActivityEvent> &events)
{
    // Matching is by substring of the lowercased action, so one word can match more than its own
    // action; for example "restart" also contains "start".
    static const QStringList snapshotWords = {QStringLiteral("snapshot"), QStringLiteral("checkpoint")};
    static const QStringList powerWords = {QStringLiteral("start"),  QStringLiteral("stop"),    QStringLiteral("suspend"),
                                           QStringLiteral("resume"), QStringLiteral("restart"), QStringLiteral("power")};
    QSet<QString> staleSnapshots;
    bool powerChanged = false;
    for (const ActivityEvent &event : events) {
        if (!event.vm)
            continue;
        const QString action = event.action.toLower();
        if (std::any_of(snapshotWords.cbegin(), snapshotWords.cend(), [&](const QString &w) { return action.contains(w); }))
            staleSnapshots.insert(vmKey(*event.vm));
        if (std::any_of(powerWords.cbegin(), powerWords.cend(), [&](const QString &w) { return action.contains(w); }))
            powerChanged = true;
    }
    for (const QString &key : std::as_const(staleSnapshots)) {
        const auto held = m_snapshots.constFind(key);
        // Only snapshot lists already loaded are reloaded; a VM that is no longer in the status is
        // skipped.
        if (held == m_snapshots.cend() || !held->loaded)
            continue;
        if (const auto found = vm(key))
            loadSnapshots(found->uuid);
    }
    // One restart covers any number of power events in the batch.
    if (powerChanged)
        restartStatusLoop();
}

void AppModel::startDaemon()
{
    m_daemonConnection->startDaemon();
}

void AppModel::prepareForTermination()
{
    m_daemonConnection->prepareForTermination();
}
