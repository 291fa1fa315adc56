/*
 * Implements each control-API operation on the sample backend by waiting out its simulated latency
 * and then calling the matching synchronous method of the shared MockDaemonState. afterLatency
 * carries out that pattern. It holds its own shared_ptr to the state, so an operation under way
 * keeps the state alive after this object is gone. The state's methods that cannot fail return
 * plain values, and these are wrapped as successes by ok. The others already carry their own
 * errors. rotateInsideToken is written out by hand, because it waits twice with a change in
 * between.
 */
#include "mock/MockControlAPI.h"

#include "mock/MockDaemonState.h"

using namespace std::chrono_literals;

namespace {

// Simulated latencies of the operations (only with simulated activity on).
constexpr auto shortWait = 120ms;
// The same wait serves both connectAgent and disconnectAgent.
constexpr auto agentConnectWait = 600ms;
constexpr auto doctorWait = 800ms;
// The three snapshot waits match the durations (900, 1400 and 1600 ms) that MockDaemonState writes
// into the activity events for those operations.
constexpr auto deleteSnapshotWait = 900ms;
constexpr auto setUpInsideWait = 1200ms;
constexpr auto revertSnapshotWait = 1400ms;
constexpr auto createSnapshotWait = 1600ms;

// Waits the operation's latency, then runs its synchronous part. `work` is
// taken by value so its captured arguments live in the coroutine frame.
template<class Work>
auto afterLatency(std::shared_ptr<MockDaemonState> state, std::chrono::milliseconds wait, CancellationToken cancel,
                  Work work) -> QCoro::Task<decltype(work(*state))>
{
    // latency returns at once when simulation is off, the wait is zero or cancel is already set,
    // so screen and activity, which pass 0ms, wait for nothing.
    co_await state->latency(wait, cancel);
    // This runs after the wait with no further suspension, so every check and change sees one
    // state. The task yields whatever work returns.
    co_return work(*state);
}

// Wraps a plain value as a successful ControlResult, for state methods that have no failure case.
template<class T>
ControlResult<T> ok(T value)
{
    return ControlResult<T>(std::move(value));
}

}

// The state is created once here and shared by every operation started later. A null clock is
// replaced by a BootClock inside MockDaemonState.
MockControlAPI::MockControlAPI(bool simulatesActivity, std::shared_ptr<Clock> clock, std::optional<quint32> seed)
    : m_state(std::make_shared<MockDaemonState>(simulatesActivity, std::move(clock), seed))
{
}

MockControlAPI::~MockControlAPI() = default;

QCoro::Task<ControlResult<StatusResponse>> MockControlAPI::status(CancellationToken cancel)
{
    // The state's status first advances the simulated activity, so a poll may add events dated at
    // the slots that have passed.
    return afterLatency(m_state, shortWait, std::move(cancel), [](MockDaemonState &b) { return ok(b.status()); });
}

QCoro::Task<ControlResult<std::optional<Policy>>> MockControlAPI::updatePolicy(PolicyPatch patch, CancellationToken cancel)
{
    // patch is copied into the lambda. The interface allows an empty policy, but this backend
    // always returns one.
    return afterLatency(m_state, shortWait, std::move(cancel),
                        [patch](MockDaemonState &b) { return ok(std::optional(b.updatePolicy(patch))); });
}

QCoro::Task<ControlResult<VmAgent>> MockControlAPI::updateAgent(QString vm, VmAgentPatch patch, CancellationToken cancel)
{
    return afterLatency(m_state, shortWait, std::move(cancel),
                        [vm, patch](MockDaemonState &b) { return b.updateAgent(vm, patch); });
}

QCoro::Task<ControlResult<ActionResult>> MockControlAPI::power(QString vm, PowerAction action, CancellationToken cancel)
{
    return afterLatency(m_state, shortWait, std::move(cancel),
                        [vm, action](MockDaemonState &b) { return b.power(vm, action); });
}

QCoro::Task<ControlResult<ScreenImage>> MockControlAPI::screen(QString vm, qint64 maxWidth, ScreenFormat format,
                                                              CancellationToken cancel)
{
    // There is no wait, so frames come at the caller's polling rate. The state refuses a VM that
    // is not running.
    return afterLatency(m_state, 0ms, std::move(cancel),
                        [vm, maxWidth, format](MockDaemonState &b) { return b.screen(vm, maxWidth, format); });
}

QCoro::Task<ControlResult<QList<VMSnapshot>>> MockControlAPI::snapshots(QString vm, CancellationToken cancel)
{
    return afterLatency(m_state, shortWait, std::move(cancel), [vm](MockDaemonState &b) { return b.snapshots(vm); });
}

QCoro::Task<ControlResult<ActionResult>> MockControlAPI::createSnapshot(QString vm, QString name,
                                                                        std::optional<QString> description,
                                                                        CancellationToken cancel)
{
    // The state's createSnapshot takes only VM and name, so the description is never stored.
    Q_UNUSED(description)
    return afterLatency(m_state, createSnapshotWait, std::move(cancel),
                        [vm, name](MockDaemonState &b) { return b.createSnapshot(vm, name); });
}

QCoro::Task<ControlResult<ActionResult>> MockControlAPI::revertSnapshot(QString vm, QString id, CancellationToken cancel)
{
    return afterLatency(m_state, revertSnapshotWait, std::move(cancel),
                        [vm, id](MockDaemonState &b) { return b.revertSnapshot(vm, id); });
}

QCoro::Task<ControlResult<ActionResult>> MockControlAPI::deleteSnapshot(QString vm, QString id, CancellationToken cancel)
{
    return afterLatency(m_state, deleteSnapshotWait, std::move(cancel),
                        [vm, id](MockDaemonState &b) { return b.deleteSnapshot(vm, id); });
}

QCoro::Task<ControlResult<InsideInfo>> MockControlAPI::inside(QString vm, CancellationToken cancel)
{
    return afterLatency(m_state, shortWait, std::move(cancel), [vm](MockDaemonState &b) { return b.inside(vm); });
}

QCoro::Task<ControlResult<InsideInfo>> MockControlAPI::rotateInsideToken(QString vm, CancellationToken cancel)
{
    // The new token is stored before the second wait, so other calls may see
    // it before this one answers.
    const std::shared_ptr<MockDaemonState> state = m_state;
    // The local copy of m_state keeps the state alive through both waits, as afterLatency does for
    // the other operations.
    co_await state->latency(shortWait, cancel);
    // An unknown VM fails after the first wait, before any token changes.
    if (const auto rotated = state->rotateToken(vm); !rotated)
        co_return std::unexpected(rotated.error());
    // The answer comes only after the second wait. inside() then reports the new token, or an
    // empty InsideInfo when the VM's inside agent is off, since rotateToken replaces the token
    // either way.
    co_await state->latency(shortWait, cancel);
    co_return state->inside(vm);
}

QCoro::Task<ControlResult<SetupResult>> MockControlAPI::setUpInside(QString vm, QString agent, CancellationToken cancel)
{
    // The checks run after the wait, on the state as it is then: the VM must be running and its
    // inside agent on, or the answer is a conflict.
    return afterLatency(m_state, setUpInsideWait, std::move(cancel),
                        [vm, agent](MockDaemonState &b) { return b.setUpInside(vm, agent); });
}

QCoro::Task<ControlResult<PasswordInfo>> MockControlAPI::setPassword(QString vm, QString user, QString password,
                                                                     CancellationToken cancel)
{
    // The password is captured here, but the state keeps only a mask of it.
    return afterLatency(m_state, shortWait, std::move(cancel),
                        [vm, user, password](MockDaemonState &b) { return b.setPassword(vm, user, password); });
}

QCoro::Task<ControlResult<PasswordInfo>> MockControlAPI::removePassword(QString vm, CancellationToken cancel)
{
    return afterLatency(m_state, shortWait, std::move(cancel), [vm](MockDaemonState &b) { return b.removePassword(vm); });
}

QCoro::Task<ControlResult<QList<ActivityEvent>>> MockControlAPI::activity(std::optional<qint64> limit,
                                                                          std::optional<QString> vm,
                                                                          std::optional<QString> after,
                                                                          CancellationToken cancel)
{
    // There is no wait. Each call also runs the state's simulation, which may append events before
    // the filter is applied.
    return afterLatency(m_state, 0ms, std::move(cancel),
                        [limit, vm, after](MockDaemonState &b) { return ok(b.activity(limit, vm, after)); });
}

QCoro::Task<ControlResult<QList<AgentInfo>>> MockControlAPI::agents(CancellationToken cancel)
{
    return afterLatency(m_state, shortWait, std::move(cancel), [](MockDaemonState &b) { return ok(b.agents()); });
}

QCoro::Task<ControlResult<ActionResult>> MockControlAPI::connectAgent(QString id, CancellationToken cancel)
{
    // Connecting fails with a 400 error for an agent that is not detected. Disconnecting has no
    // such check.
    return afterLatency(m_state, agentConnectWait, std::move(cancel),
                        [id](MockDaemonState &b) { return b.connectAgent(id); });
}

QCoro::Task<ControlResult<ActionResult>> MockControlAPI::disconnectAgent(QString id, CancellationToken cancel)
{
    return afterLatency(m_state, agentConnectWait, std::move(cancel),
                        [id](MockDaemonState &b) { return b.disconnectAgent(id); });
}

QCoro::Task<ControlResult<DoctorReport>> MockControlAPI::doctor(std::optional<QString> vm, CancellationToken cancel)
{
    // Without a VM the general report comes back. With one, the VM must exist.
    return afterLatency(m_state, doctorWait, std::move(cancel), [vm](MockDaemonState &b) { return b.doctor(vm); });
}
