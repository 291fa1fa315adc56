#include "model/AppModel.h"

#include "daemon/AgentNames.h"
#include "daemon/PowerState.h"
#include "daemon/ProcessRunner.h"
#include "daemon/Completion.h"
#include "model/DaemonConnection.h"
#include "model/ModelRules.h"
#include "model/ToolSafety.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPointer>

using namespace std::chrono_literals;

namespace {

const QString notConnectedText = QStringLiteral("Not connected to the daemon.");
const QString appNotConnectedDetail = QStringLiteral("The app isn’t connected.");
const QString unreadableImageText = QStringLiteral("The daemon sent an image this app couldn’t read.");
const QString noCaptureText = QStringLiteral("Couldn’t capture the screen.");
const QString toolMissingForBackgroundText =
    QStringLiteral("The command-line tool isn’t installed, so the daemon can’t be set up to start at login.");


// The user may still be dragging: the size goes out only after this pause.
constexpr auto screenshotSizeDebounce = 700ms;
// Without a real login item the switch still takes a moment, like the real one.
constexpr auto simulatedBackgroundChange = 700ms;
constexpr auto fastPollAtPowerStart = 20s;
constexpr auto fastPollAfterPowerAnswer = 15s;
constexpr qint64 screenMaxWidth = 960;
constexpr qint64 historyLimit = 20;
constexpr double loginItemCommandLimitSeconds = 90.0;
constexpr double ownDaemonStopSeconds = 3.0;
constexpr auto loginItemDaemonWait = 30s;
constexpr auto loginItemDaemonPoll = 500ms;
constexpr auto ownDaemonRelaunchPause = 500ms;

bool succeeded(const ProcessResult &result)
{
    return result.status == 0 && !result.timedOut;
}

} // namespace

// ---- policy, menu bar and screenshot size

AppModel::EditInFlight::EditInFlight(AppModel *model)
    : m_model(model)
{
    ++m_model->m_editsInFlight;
}

AppModel::EditInFlight::~EditInFlight()
{
    if (m_model)
        --m_model->m_editsInFlight;
}

void AppModel::setPolicy(const Policy &policy)
{
    if (!m_status)
        return;
    StatusResponse changed = *m_status;
    changed.policy = policy;
    setStatus(std::move(changed));
}

void AppModel::storeCachedShowMenuBar(bool show)
{
    setCachedShowMenuBar(show);
    m_preferences->setValue(Preferences::lastKnownShowMenuBarKey, show);
}

void AppModel::storeKeepRunningInBackground(bool keep)
{
    assignKeepRunningInBackground(keep);
    m_preferences->setValue(Preferences::keepRunningInBackgroundKey, keep);
}

void AppModel::updatePolicy(const PolicyPatch &patch)
{
    std::shared_ptr<ControlAPI> api = m_api;
    if (!api || !m_status)
        return;
    const Policy kept = m_status->policy;
    const Policy patched = patch.applied(kept);
    if (patched == kept)
        return;

    raiseMutationRevision();
    setPolicy(patched);
    if (patch.showMenuBar)
        storeCachedShowMenuBar(*patch.showMenuBar);
    sendPolicyPatch(std::move(api), patch, kept);
}

QCoro::Task<> AppModel::sendPolicyPatch(std::shared_ptr<ControlAPI> api, PolicyPatch patch, Policy kept)
{
    QPointer<AppModel> self(this);
    const EditInFlight editing(this);
    auto result = co_await api->updatePolicy(patch);
    if (!self)
        co_return;
    if (result) {
        // An answer that does not say the policy leaves the edit in place;
        // the next status brings the daemon's values.
        if (const std::optional<Policy> &answered = *result) {
            setPolicy(*answered);
            if (answered->showMenuBar != m_cachedShowMenuBar)
                storeCachedShowMenuBar(answered->showMenuBar);
        }
        removeError(ErrorScope::policy());
    } else {
        // Only the fields this change set go back; a poll may have brought
        // new values for the others meanwhile.
        if (m_status)
            setPolicy(patch.reverted(m_status->policy, kept));
        if (patch.showMenuBar)
            storeCachedShowMenuBar(kept.showMenuBar);
        setError(ErrorScope::policy(), result.error().displayMessage());
    }
    raiseMutationRevision();
}

void AppModel::setShowMenuBar(bool show)
{
    // The daemon's policy is the setting whenever it can be changed there.
    if (m_connection.kind() == ConnectionState::Kind::connected && m_api && m_status) {
        PolicyPatch patch;
        patch.showMenuBar = show;
        updatePolicy(patch);
        return;
    }
    storeCachedShowMenuBar(show);
}

void AppModel::setScreenshotSize(std::optional<qint64> width, std::optional<qint64> height)
{
    if (!m_status)
        return;
    const Policy current = m_status->policy;
    const qint64 newWidth = width ? ModelRules::clampScreenshotWidth(*width) : current.screenshotMaxWidth;
    const qint64 newHeight = height ? ModelRules::clampScreenshotHeight(*height) : current.screenshotMaxHeight;
    if (newWidth == current.screenshotMaxWidth && newHeight == current.screenshotMaxHeight)
        return;

    raiseMutationRevision();
    Policy changed = current;
    changed.screenshotMaxWidth = newWidth;
    changed.screenshotMaxHeight = newHeight;
    setPolicy(changed);

    // Ends the pending pause, or the request already under way.
    m_screenshotSizeCommit.cancel();
    m_screenshotSizeCommit = CancellationToken();
    commitScreenshotSize(newWidth, newHeight, m_screenshotSizeCommit);
}

QCoro::Task<> AppModel::commitScreenshotSize(qint64 width, qint64 height, CancellationToken cancel)
{
    QPointer<AppModel> self(this);
    std::optional<EditInFlight> editing(std::in_place, this);
    const std::shared_ptr<Clock> clock = m_timeSource;
    co_await clock->sleep(screenshotSizeDebounce, cancel);
    if (!self || cancel.isCancelled())
        co_return;
    std::shared_ptr<ControlAPI> api = m_api;
    if (!api)
        co_return;

    PolicyPatch patch;
    patch.screenshotMaxWidth = width;
    patch.screenshotMaxHeight = height;
    auto result = co_await api->updatePolicy(patch, cancel);
    if (!self)
        co_return;
    if (result) {
        if (*result)
            setPolicy(**result);
        removeError(ErrorScope::policy());
        raiseMutationRevision();
        co_return;
    }
    if (result.error().isCancellation() || cancel.isCancelled())
        co_return;
    setError(ErrorScope::policy(), result.error().displayMessage());
    // The daemon's own values replace the local ones instead of an undo.
    editing.reset();
    co_await refreshStatusIgnoringRevision();
    if (!self)
        co_return;
    raiseMutationRevision();
}

QCoro::Task<> AppModel::refreshStatusIgnoringRevision()
{
    QPointer<AppModel> self(this);
    std::shared_ptr<ControlAPI> api = m_api;
    if (!api)
        co_return;
    auto result = co_await api->status();
    if (!self || !result)
        co_return;
    apply(*result);
}

// ---- one VM: agent permissions, power, screen

void AppModel::updateAgent(const QString &vm, const VmAgentPatch &patch)
{
    std::shared_ptr<ControlAPI> api = m_api;
    if (!api)
        return;
    const std::optional<VmEntry> entry = this->vm(vm);
    if (!entry)
        return;
    const VmAgent kept = entry->agent;
    if (patch.applied(kept) == kept)
        return;

    raiseMutationRevision();
    updateVM(vm, [&](VmEntry &changed) { changed.agent = patch.applied(changed.agent); });
    sendAgentPatch(std::move(api), vm, patch, kept);
}

QCoro::Task<> AppModel::sendAgentPatch(std::shared_ptr<ControlAPI> api, QString vm, VmAgentPatch patch, VmAgent kept)
{
    QPointer<AppModel> self(this);
    std::optional<EditInFlight> editing(std::in_place, this);
    auto result = co_await api->updateAgent(vm, patch);
    if (!self)
        co_return;
    if (result) {
        const VmAgent answered = *result;
        updateVM(vm, [&](VmEntry &changed) { changed.agent = answered; });
        removeError(ErrorScope::vmAgent(vm));
        // Settled: the inside-agent load below does not hold status answers back.
        editing.reset();
        raiseMutationRevision();
        if (patch.insideAgent) {
            if (*patch.insideAgent)
                co_await loadInside(vm);
            else
                setInside(std::nullopt, vm);
        } else if (answered.insideAgent && !insideInfo(vm)) {
            co_await loadInside(vm);
        }
        if (!self)
            co_return;
    } else {
        // Only the settings this change set go back; a poll may have brought
        // new values for the others meanwhile.
        updateVM(vm, [&](VmEntry &changed) { changed.agent = patch.reverted(changed.agent, kept); });
        setError(ErrorScope::vmAgent(vm), result.error().displayMessage());
        raiseMutationRevision();
    }
}

void AppModel::power(PowerAction action, const QString &vm)
{
    std::shared_ptr<ControlAPI> api = m_api;
    if (!api)
        return;
    // One power request per VM, except a force stop: a hung shut-down is
    // exactly when the user needs it.
    if (m_busy.contains(BusyKey::power(vm)) && action != PowerAction::kill)
        return;
    insertBusy(BusyKey::power(vm));
    removeError(ErrorScope::power(vm));
    openFastPollWindow(fastPollAtPowerStart);
    sendPower(std::move(api), action, vm);
}

QCoro::Task<> AppModel::sendPower(std::shared_ptr<ControlAPI> api, PowerAction action, QString vm)
{
    QPointer<AppModel> self(this);
    ++m_powerRequests[vm];
    auto result = co_await api->power(vm, action);
    if (!self)
        co_return;
    if (!result)
        setError(ErrorScope::power(vm), result.error().displayMessage());
    openFastPollWindow(fastPollAfterPowerAnswer);
    if (--m_powerRequests[vm] <= 0) {
        m_powerRequests.remove(vm);
        removeBusy(BusyKey::power(vm));
    }
}

void AppModel::openFastPollWindow(std::chrono::milliseconds length)
{
    m_fastPollUntil = m_timeSource->monotonicNow() + length;
    restartStatusLoop();
}

QCoro::Task<> AppModel::refreshScreen(QString vm, CancellationToken cancel)
{
    QPointer<AppModel> self(this);
    std::shared_ptr<ControlAPI> api = m_api;
    if (!api)
        co_return;
    const VMLoad load(this, QStringLiteral("screen"), vm, std::nullopt);
    auto result = co_await api->screen(vm, screenMaxWidth, ScreenFormat::jpeg, cancel);
    if (!self || !load.isNewest())
        co_return;
    if (result) {
        QImage image;
        if (image.loadFromData(result->data) && !image.isNull())
            setScreen(ScreenFrame{std::move(image), m_timeSource->now()}, std::nullopt, vm);
        else
            setScreen(std::nullopt, ScreenProblem::failed(unreadableImageText), vm);
        co_return;
    }
    const ControlAPIError &error = result.error();
    if (error.isCancellation())
        co_return;
    if (error.kind() == ControlAPIError::Case::conflict) {
        const std::optional<VmEntry> entry = this->vm(vm);
        if (!entry || PowerState::parse(entry->state).kind() != PowerState::Kind::running)
            setScreen(std::nullopt, ScreenProblem::notRunning(), vm);
        else
            setScreen(std::nullopt, ScreenProblem::failed(error.message().value_or(noCaptureText)), vm);
        co_return;
    }
    setScreen(std::nullopt, ScreenProblem::failed(error.displayMessage()), vm);
}

// ---- snapshots

QCoro::Task<bool> AppModel::snapshotOperation(QString vm, SnapshotCall call)
{
    QPointer<AppModel> self(this);
    std::optional<Action> action = beginAction(BusyKey::snapshotOperation(vm), ErrorScope::snapshots(vm));
    if (!action)
        co_return false;
    auto result = co_await call(action->api());
    if (!self)
        co_return false;
    // The reload comes first: a successful one clears the scope, and the
    // operation's own failure must be what stays visible.
    co_await loadSnapshots(vm);
    if (!self)
        co_return false;
    co_return action->settle(result);
}

QCoro::Task<bool> AppModel::takeSnapshot(QString vm, QString name, std::optional<QString> description)
{
    if (description && description->isEmpty())
        description.reset();
    return snapshotOperation(vm, [vm, name, description](ControlAPI &api) {
        return api.createSnapshot(vm, name, description);
    });
}

void AppModel::revertSnapshot(const QString &vm, const QString &id)
{
    revertThenPoll(vm, id);
}

QCoro::Task<> AppModel::revertThenPoll(QString vm, QString id)
{
    QPointer<AppModel> self(this);
    // Named before the await: a capturing lambda built inside the co_await
    // expression would be a temporary of it.
    SnapshotCall revert = [vm, id](ControlAPI &api) { return api.revertSnapshot(vm, id); };
    auto operation = snapshotOperation(vm, std::move(revert));
    co_await operation;
    // Whatever came of it, the VM's state after a revert should not wait
    // for the next poll.
    if (self)
        restartStatusLoop();
}

void AppModel::deleteSnapshot(const QString &vm, const QString &id)
{
    snapshotOperation(vm, [vm, id](ControlAPI &api) { return api.deleteSnapshot(vm, id); });
}

// ---- inside agent and sign-in password

QCoro::Task<> AppModel::loadInside(QString vm, CancellationToken cancel)
{
    QPointer<AppModel> self(this);
    std::shared_ptr<ControlAPI> api = m_api;
    if (!api)
        co_return;
    // Not tested first: two loads may overlap.
    const VMLoad load(this, QStringLiteral("inside"), vm, BusyKey::insideLoad(vm));
    auto result = co_await api->inside(vm, cancel);
    if (!self || !load.isNewest())
        co_return;
    if (result) {
        setInside(*result, vm);
        removeError(ErrorScope::inside(vm));
    } else {
        reportFailure(ErrorScope::inside(vm), result.error());
    }
}

void AppModel::rotateInsideToken(const QString &vm)
{
    if (std::optional<Action> action = beginAction(BusyKey::insideRotate(vm), ErrorScope::inside(vm)))
        sendRotation(std::move(*action), vm);
}

QCoro::Task<> AppModel::sendRotation(Action action, QString vm)
{
    QPointer<AppModel> self(this);
    auto result = co_await action.api().rotateInsideToken(vm);
    // On failure the old token stays in the table: it is still the valid one.
    if (self && action.settle(result))
        setInside(*result, vm);
}

QCoro::Task<SetupResult> AppModel::setUpInside(QString vm, QString agent)
{
    QPointer<AppModel> self(this);
    std::shared_ptr<ControlAPI> api = m_api;
    if (!api)
        co_return SetupResult{false, notConnectedText, std::nullopt};
    insertBusy(BusyKey::insideSetup(vm));
    auto result = co_await api->setUpInside(vm, agent);
    if (self)
        removeBusy(BusyKey::insideSetup(vm));
    if (result)
        co_return *result;
    co_return SetupResult{false, result.error().displayMessage(), std::nullopt};
}

QCoro::Task<std::optional<QString>> AppModel::setPassword(QString vm, QString user, QString password)
{
    QPointer<AppModel> self(this);
    std::shared_ptr<ControlAPI> api = m_api;
    if (!api)
        co_return notConnectedText;
    // A sheet closed while saving lets the user start another save; the busy
    // key stays until the last of them ends.
    insertBusy(BusyKey::password(vm));
    ++m_passwordSaves[vm];
    auto result = co_await api->setPassword(vm, user, std::move(password));
    if (!self)
        co_return result ? std::nullopt : std::optional<QString>(result.error().displayMessage());
    std::optional<QString> failure;
    if (result) {
        const QString signinUser = result->user.value_or(user);
        const bool hasPassword = result->hasPassword;
        updateVM(vm, [&](VmEntry &changed) {
            changed.agent.signinUser = signinUser;
            changed.agent.hasPassword = hasPassword;
        });
        removeError(ErrorScope::password(vm));
    } else {
        failure = result.error().displayMessage();
    }
    if (--m_passwordSaves[vm] <= 0) {
        m_passwordSaves.remove(vm);
        removeBusy(BusyKey::password(vm));
    }
    co_return failure;
}

void AppModel::removePassword(const QString &vm)
{
    if (std::optional<Action> action = beginAction(BusyKey::password(vm), ErrorScope::password(vm)))
        sendPasswordRemoval(std::move(*action), vm);
}

QCoro::Task<> AppModel::sendPasswordRemoval(Action action, QString vm)
{
    QPointer<AppModel> self(this);
    auto result = co_await action.api().removePassword(vm);
    if (!self || !action.settle(result))
        co_return;
    const PasswordInfo answer = *result;
    updateVM(vm, [&](VmEntry &changed) {
        changed.agent.signinUser = answer.user;
        changed.agent.hasPassword = answer.hasPassword;
    });
}

// ---- agents, diagnostics, history

void AppModel::connectAgent(const QString &id, bool connect)
{
    std::optional<Action> action = beginAction(BusyKey::agent(id), ErrorScope::agent(id));
    if (!action)
        return;
    removeAgentMessage(id);
    sendAgentConnection(std::move(*action), id, connect);
}

QCoro::Task<> AppModel::sendAgentConnection(Action action, QString id, bool connect)
{
    QPointer<AppModel> self(this);
    ControlResult<ActionResult> result = ActionResult{};
    if (connect)
        result = co_await action.api().connectAgent(id);
    else
        result = co_await action.api().disconnectAgent(id);
    if (!self)
        co_return;
    if (action.settle(result)) {
        const QString name = AgentNames::displayName(id, m_agents);
        setAgentMessage(id, ModelRules::agentResultMessage(result->message, connect, name));
    }
    // A list load already under way may have read the agents before the
    // daemon changed them: the row must end up showing the change, so a
    // round of requests that starts from now on must be answered. A running
    // load is asked for one more round and waited for (never by awaiting
    // busyChanged, which fires several times in one turn); without one, or
    // when it ended without that round (cancelled), this loads itself.
    const quint64 needed = m_agentsRoundsStarted + 1;
    while (m_agentsRoundsAnswered < needed) {
        if (m_busy.contains(BusyKey::agentsLoad()) && m_agentsLoadEnd && !m_agentsLoadEnd->isFinished()) {
            m_agentsReloadPending = true;
            auto loadEnded = Completion::waitFor(m_agentsLoadEnd);
            co_await loadEnded;
            if (!self)
                co_return;
            continue;
        }
        auto reload = loadAgents();
        co_await reload;
        if (!self)
            co_return;
        break;
    }
}

QCoro::Task<ControlResult<DoctorReport>> AppModel::runDoctor(std::optional<QString> vm, CancellationToken cancel)
{
    std::shared_ptr<ControlAPI> api = m_api;
    if (!api)
        co_return std::unexpected(ControlAPIError::unreachable(appNotConnectedDetail));
    auto result = co_await api->doctor(vm, cancel);
    // The sheet shows whatever comes back, a given-up run included.
    if (!result && result.error().isCancellation())
        co_return std::unexpected(ControlAPIError::unreachable(result.error().errorDescription()));
    co_return result;
}

QCoro::Task<> AppModel::loadVMHistory(QString vm, CancellationToken cancel)
{
    QPointer<AppModel> self(this);
    std::shared_ptr<ControlAPI> api = m_api;
    if (!api)
        co_return;
    const VMLoad load(this, QStringLiteral("history"), vm, std::nullopt);
    auto result = co_await api->activity(historyLimit, vm, std::nullopt, cancel);
    if (!self || !result || !load.isNewest())
        co_return;
    setVMHistory(*result, vm);
}

// ---- background running and the command-line tool

void AppModel::setKeepRunningInBackground(bool keep)
{
    if (m_busy.contains(BusyKey::background()))
        return;
    removeError(ErrorScope::background());

    if (m_mode != Mode::live) {
        insertBusy(BusyKey::background());
        simulateBackgroundChange(keep);
        return;
    }

    m_daemonConnection->refreshCLILocation();
    if (!m_cliLocation) {
        setError(ErrorScope::background(), toolMissingForBackgroundText);
        return;
    }
    // Refused before our own daemon is stopped for the login item.
    if (const std::optional<QString> refused = ToolSafety::refusal(*m_cliLocation)) {
        setError(ErrorScope::background(), *refused);
        return;
    }
    insertBusy(BusyKey::background());
    changeLoginItem(keep, m_cliLocation->path);
}

QCoro::Task<> AppModel::simulateBackgroundChange(bool keep)
{
    QPointer<AppModel> self(this);
    const std::shared_ptr<Clock> clock = m_timeSource;
    co_await clock->sleep(simulatedBackgroundChange);
    if (!self)
        co_return;
    storeKeepRunningInBackground(keep);
    removeBusy(BusyKey::background());
}

QCoro::Task<> AppModel::changeLoginItem(bool keep, QString tool)
{
    QPointer<AppModel> self(this);
    const QString toolName = QFileInfo(tool).fileName();
    if (keep) {
        // The login item's daemon takes over: ours must not hold the port.
        bool stoppedOwnDaemon = false;
        if (m_daemonConnection->ownDaemonRuns()) {
            co_await m_daemonConnection->stopOwnDaemon(ownDaemonStopSeconds);
            if (!self)
                co_return;
            m_api.reset();
            setConnection(ConnectionState::starting());
            stoppedOwnDaemon = true;
        }
        const QStringList install{QStringLiteral("daemon"), QStringLiteral("install")};
        const ProcessResult result = co_await ProcessRunner::run(tool, install, loginItemCommandLimitSeconds);
        if (!self)
            co_return;
        if (succeeded(result)) {
            storeKeepRunningInBackground(true);
            co_await waitForDaemonAfterInstall();
        } else {
            setError(ErrorScope::background(), ModelRules::describeFailure(QStringLiteral("daemon install"), result, toolName));
            if (stoppedOwnDaemon)
                co_await m_daemonConnection->launchDaemon();
            else
                co_await m_daemonConnection->establish(false);
        }
    } else {
        const QStringList uninstall{QStringLiteral("daemon"), QStringLiteral("uninstall")};
        const ProcessResult result = co_await ProcessRunner::run(tool, uninstall, loginItemCommandLimitSeconds);
        if (!self)
            co_return;
        if (succeeded(result)) {
            storeKeepRunningInBackground(false);
            const std::shared_ptr<Clock> clock = m_timeSource;
            co_await clock->sleep(ownDaemonRelaunchPause);
            if (!self)
                co_return;
            m_api.reset();
            co_await m_daemonConnection->launchDaemon();
        } else {
            setError(ErrorScope::background(), ModelRules::describeFailure(QStringLiteral("daemon uninstall"), result, toolName));
        }
    }
    if (self)
        removeBusy(BusyKey::background());
}

QCoro::Task<> AppModel::waitForDaemonAfterInstall()
{
    QPointer<AppModel> self(this);
    const std::shared_ptr<Clock> clock = m_timeSource;
    // Monotonic: a step of the wall clock must neither end nor stretch the wait.
    const Clock::Instant deadline = clock->monotonicNow() + loginItemDaemonWait;
    while (clock->monotonicNow() < deadline) {
        if (co_await m_daemonConnection->adoptRunningDaemon())
            co_return;
        if (!self)
            co_return;
        co_await clock->sleep(loginItemDaemonPoll);
        if (!self)
            co_return;
    }
    // The login item's daemon did not come: a child launched now is the
    // app's own fallback and is stopped at quit like any other.
    co_await m_daemonConnection->launchFallbackDaemon();
}

void AppModel::chooseCLI(const QString &path)
{
    if (!DaemonDiscovery::isExecutable(path)) {
        const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
        setError(ErrorScope::cli(), QStringLiteral("“") + name + QStringLiteral("” isn’t an executable file."));
        return;
    }
    removeError(ErrorScope::cli());
    setCLIPathOverride(path);
    m_preferences->setValue(Preferences::cliPathOverrideKey, path);
    m_daemonConnection->refreshCLILocation();
    reconnectAfterToolChange();
}

void AppModel::resetCLIChoice()
{
    removeError(ErrorScope::cli());
    setCLIPathOverride(std::nullopt);
    m_preferences->remove(Preferences::cliPathOverrideKey);
    m_daemonConnection->refreshCLILocation();
    reconnectAfterToolChange();
}

void AppModel::reconnectAfterToolChange()
{
    // A daemon in use stays in use; the new tool counts from the next launch.
    if (m_connection.kind() == ConnectionState::Kind::connected && m_api)
        return;
    connectWithAutoStart();
}

void AppModel::recheckInstallation()
{
    // Looked for even while a connection attempt runs, which the one below
    // then leaves alone.
    m_daemonConnection->refreshCLILocation();
    connectWithAutoStart();
}

QCoro::Task<> AppModel::connectWithAutoStart()
{
    co_await m_daemonConnection->establish(true);
}

// ---- refresh-all

void AppModel::refreshAll()
{
    if (m_busy.contains(BusyKey::refreshing()))
        return;
    insertBusy(BusyKey::refreshing());
    runRefreshAll();
}

QCoro::Task<> AppModel::runRefreshAll()
{
    QPointer<AppModel> self(this);
    // Adopts a daemon that runs; never launches one.
    if (m_mode == Mode::live && !m_api) {
        co_await m_daemonConnection->establish(false);
        if (!self)
            co_return;
    }
    co_await refreshStatus();
    if (!self)
        co_return;
    co_await refreshActivity();
    if (!self)
        co_return;
    co_await loadAgents();
    if (!self)
        co_return;
    // Read only now, so a VM selected during the refresh is the one loaded.
    if (m_selection && m_selection->kind == SidebarItem::Kind::vm) {
        const QString vm = m_selection->vmId;
        co_await loadSnapshots(vm);
        if (!self)
            co_return;
        const std::optional<VmEntry> entry = this->vm(vm);
        if (entry && entry->agent.insideAgent) {
            co_await loadInside(vm);
            if (!self)
                co_return;
        }
    }
    removeBusy(BusyKey::refreshing());
}
