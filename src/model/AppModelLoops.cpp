// Start-up, the status, activity and clock loops, and the status and
// activity refreshes.

#include "model/AppModel.h"

#include "daemon/Completion.h"
#include "model/DaemonConnection.h"
#include "model/ModelRules.h"
#include "model/NotificationService.h"

#include <QScopeGuard>

#include <utility>

using namespace std::chrono_literals;

namespace {
constexpr auto fastPollPause = 1s;
constexpr auto visiblePause = 3s;
constexpr auto backgroundPause = 15s;
constexpr auto activityPause = 2s;
constexpr auto clockPause = 1s;
constexpr qint64 clockStepMs = 60'000;
constexpr qint64 activityLimit = 500;
}

void AppModel::start()
{
    if (m_started)
        return;
    m_started = true;
    switch (m_mode) {
    case Mode::live:
        m_notifications->install();
        m_daemonConnection->refreshCLILocation();
        // Created before the loops, so the status loop's first attempt finds
        // this one under way and leaves the automatic start to it.
        m_daemonConnection->establish(true);
        startLoops();
        break;
    case Mode::mock:
        m_notifications->install();
        installSampleBackend(true);
        setConnection(ConnectionState::connected());
        loadAgents();
        startLoops();
        break;
    case Mode::snapshot:
        break;
    }
}

void AppModel::startLoops()
{
    restartStatusLoop();
    const CancellationToken activity;
    m_backgroundLoops.append(activity);
    activityLoop(activity);
    const CancellationToken clock;
    m_backgroundLoops.append(clock);
    clockLoop(clock);
}

void AppModel::restartStatusLoop()
{
    if (m_mode == Mode::snapshot || !m_started)
        return;
    m_statusLoop.cancel();
    m_statusLoop = CancellationToken();
    statusLoop(m_statusLoop);
}

std::chrono::milliseconds AppModel::statusPause() const
{
    if (m_timeSource->monotonicNow() < m_fastPollUntil)
        return fastPollPause;
    if (m_mainWindowVisible || m_settingsWindowVisible)
        return visiblePause;
    return backgroundPause;
}

QCoro::Task<> AppModel::statusLoop(CancellationToken token)
{
    QPointer<AppModel> self(this);
    const std::shared_ptr<Clock> clock = m_timeSource;
    // The first cycle of a restarted loop stands for an event that just
    // happened; a request sent before it cannot tell its outcome.
    bool firstCycle = true;
    while (!token.isCancelled() && self) {
        const bool askAfterRunning = std::exchange(firstCycle, false);
        if (m_mode == Mode::live) {
            if (m_api) {
                co_await refreshStatus(token, askAfterRunning);
            } else {
                // Only a launch that is waiting for its daemon may hold the
                // loop back; otherwise "Starting…" could never be left.
                const bool launchWaiting = m_connection.kind() == ConnectionState::Kind::starting
                                           && m_busy.contains(BusyKey::daemonStart());
                if (!launchWaiting)
                    co_await m_daemonConnection->establish(false);
            }
        } else {
            co_await refreshStatus(token, askAfterRunning);
        }
        if (!self || token.isCancelled())
            co_return;
        co_await clock->sleep(statusPause(), token);
    }
}

QCoro::Task<> AppModel::activityLoop(CancellationToken token)
{
    QPointer<AppModel> self(this);
    const std::shared_ptr<Clock> clock = m_timeSource;
    while (!token.isCancelled() && self) {
        co_await refreshActivity();
        if (!self || token.isCancelled())
            co_return;
        co_await clock->sleep(activityPause, token);
    }
}

QCoro::Task<> AppModel::clockLoop(CancellationToken token)
{
    QPointer<AppModel> self(this);
    const std::shared_ptr<Clock> clock = m_timeSource;
    while (!token.isCancelled() && self) {
        const QDateTime now = clock->now();
        recomputeRecency(now);
        // Coarse on purpose: pages that show "today" redraw once a minute,
        // and after a sleep the clock jumps to the present in one step.
        if (m_clock.msecsTo(now) >= clockStepMs)
            setClock(now);
        co_await clock->sleep(clockPause, token);
    }
}

QCoro::Task<> AppModel::refreshStatus(CancellationToken token, bool askAfterRunning)
{
    if (!m_api)
        co_return;
    QPointer<AppModel> self(this);
    // A status request under way is not aborted: the loop restarts often
    // (windows shown, power actions), and a slow daemon would otherwise
    // never complete one. The token only says whether a failure still
    // matters, and whether a caller replaced meanwhile still wants to ask.
    if (m_statusRequest && !m_statusRequest->isFinished()) {
        const std::shared_ptr<Completion> running = m_statusRequest;
        auto answered = Completion::waitFor(running);
        co_await answered;
        if (!self || !askAfterRunning || token.isCancelled() || !m_api)
            co_return;
        if (m_statusRequest != running) {
            // Somebody asked after us: that answer serves.
            auto later = Completion::waitFor(m_statusRequest);
            co_await later;
            co_return;
        }
    }
    const auto request = std::make_shared<Completion>();
    m_statusRequest = request;
    const auto finish = qScopeGuard([request] { request->finish(); });
    const std::shared_ptr<ControlAPI> api = m_api;
    const qint64 noted = m_mutationRevision;
    auto result = co_await api->status();
    if (!self)
        co_return;
    if (result) {
        m_daemonConnection->statusAnswered();
        if (m_connection.kind() != ConnectionState::Kind::connected)
            setConnection(ConnectionState::connected());
        if (m_errors.contains(ErrorScope::daemon()))
            removeError(ErrorScope::daemon());
        // An answer requested before a local edit began or ended, or while
        // one is still being sent, would put the old value back on screen.
        if (m_mutationRevision == noted && m_editsInFlight == 0)
            apply(*result);
        co_return;
    }
    // A failure that arrives after its loop was cancelled counts as the
    // cancellation it stands for.
    if (result.error().isCancellation() || token.isCancelled())
        co_return;
    co_await m_daemonConnection->statusFailed(result.error());
}

QCoro::Task<> AppModel::refreshActivity()
{
    if (!m_api || m_connection.kind() != ConnectionState::Kind::connected)
        co_return;
    QPointer<AppModel> self(this);
    const std::shared_ptr<ControlAPI> api = m_api;
    const bool hadHistory = m_feed.hasLoadedHistory();
    const std::optional<QString> after = hadHistory ? m_feed.lastTimestamp() : std::nullopt;
    auto result = co_await api->activity(activityLimit, std::nullopt, after);
    if (!self)
        co_return;
    if (!result) {
        reportFailure(ErrorScope::activity(), result.error());
        co_return;
    }
    const QList<ActivityEvent> &events = *result;
    if (events.isEmpty() && hadHistory) {
        if (m_errors.contains(ErrorScope::activity()))
            removeError(ErrorScope::activity());
        co_return;
    }
    ActivityFeed feed = m_feed;
    QList<ActivityEvent> newSessions = feed.ingest(events, !hadHistory, activityLimit);
    if (!m_status) {
        // Without a status nobody knows yet whether the user wants these
        // announced; leave the sessions unmarked so that their next actions
        // are reported once a status is held, instead of never.
        feed.forgetSessions(newSessions);
        newSessions.clear();
    }
    setFeed(std::move(feed));
    if (m_errors.contains(ErrorScope::activity()))
        removeError(ErrorScope::activity());
    recomputeRecency(m_timeSource->now());
    announce(newSessions);
    // Old events of the history load call for no reloads.
    reactToNewEvents(hadHistory ? events : QList<ActivityEvent>{});
}

QCoro::Task<> AppModel::loadAgents(CancellationToken cancel)
{
    if (!m_api || m_busy.contains(BusyKey::agentsLoad()))
        co_return;
    QPointer<AppModel> self(this);
    const std::shared_ptr<ControlAPI> api = m_api;
    auto guard = beginBusy(BusyKey::agentsLoad());
    const auto end = std::make_shared<Completion>();
    m_agentsLoadEnd = end;
    // Ends the waits on this load however it ends, the model gone included.
    const auto finish = qScopeGuard([end] { end->finish(); });
    do {
        // An agent change that finds this load under way asks for one more
        // round: the answer in flight may predate the change.
        m_agentsReloadPending = false;
        const quint64 round = ++m_agentsRoundsStarted;
        auto result = co_await api->agents(cancel);
        if (!self)
            co_return;
        m_agentsRoundsAnswered = round;
        if (!result) {
            reportFailure(ErrorScope::agents(), result.error());
        } else {
            setAgents(*result);
            if (m_errors.contains(ErrorScope::agents()))
                removeError(ErrorScope::agents());
        }
    } while (m_agentsReloadPending && !cancel.isCancelled());
}

AppModel::VMLoad::VMLoad(AppModel *model, QString table, const QString &vm, std::optional<BusyKey> busy)
    : m_model(model)
    , m_slot(std::move(table) + QChar(0x1f) + vmKey(vm))
    , m_busy(std::move(busy))
{
    m_number = ++m_model->m_vmLoadsStarted[m_slot];
    if (m_busy && m_model->m_vmLoadsHoldingBusy[*m_busy]++ == 0)
        m_model->insertBusy(*m_busy);
}

AppModel::VMLoad::~VMLoad()
{
    if (!m_model || !m_busy)
        return;
    auto held = m_model->m_vmLoadsHoldingBusy.find(*m_busy);
    if (held == m_model->m_vmLoadsHoldingBusy.end() || --*held > 0)
        return;
    m_model->m_vmLoadsHoldingBusy.erase(held);
    m_model->removeBusy(*m_busy);
}

bool AppModel::VMLoad::isNewest() const
{
    return m_model && m_model->m_vmLoadsStarted.value(m_slot) == m_number;
}

QCoro::Task<> AppModel::loadSnapshots(QString vm, CancellationToken cancel)
{
    if (!m_api)
        co_return;
    QPointer<AppModel> self(this);
    const std::shared_ptr<ControlAPI> api = m_api;
    // Not tested first: a second load of the same VM runs too.
    const VMLoad load(this, QStringLiteral("snapshots"), vm, BusyKey::snapshotsLoad(vm));
    auto result = co_await api->snapshots(vm, cancel);
    if (!self || !load.isNewest())
        co_return;
    if (result) {
        QList<VMSnapshot> items = ModelRules::newestFirst(*result);
        setSnapshots(SnapshotsState{std::move(items), true}, vm);
        if (m_errors.contains(ErrorScope::snapshots(vm)))
            removeError(ErrorScope::snapshots(vm));
    } else if (!result.error().isCancellation()) {
        setSnapshots(SnapshotsState{m_snapshots.value(vmKey(vm)).items, true}, vm);
        setError(ErrorScope::snapshots(vm), result.error().displayMessage());
    }
}
