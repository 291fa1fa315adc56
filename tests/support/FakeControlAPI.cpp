/*
 * Scripted control API for tests. The read calls (status, activity, agents, snapshots) count calls
 * or record their arguments, then answer from a queue and, once it is empty, from a fixed answer.
 * Each mutating call except revertSnapshot fails with server error 501. Status calls can be held
 * at a shared gate until releaseStatus(), so a test can see requests in flight.
 */
#include "support/FakeControlAPI.h"

#include <QCoro/QCoroSignal>

namespace {
// The failure of each unscripted call, so a test that reaches one gets an error and not a made-up
// success.
ControlAPIError unused()
{
    return ControlAPIError::server(501);
}
}

void FakeControlAPI::releaseStatus()
{
    // The gate is replaced before it finishes, so all calls waiting now resume while later ones
    // wait at the new gate: two held calls both go on and a third blocks again.
    const std::shared_ptr<Completion> gate = std::exchange(m_gate, std::make_shared<Completion>());
    gate->finish();
}

QCoro::Task<ControlResult<StatusResponse>> FakeControlAPI::status(CancellationToken cancel)
{
    ++statusCalls;
    if (holdStatus) {
        // Counts the calls parked right now, so a test can wait until the expected number are
        // held.
        ++m_held;
        // Holds its own pointer to the gate it waits on, which keeps that gate alive after
        // releaseStatus swaps m_gate.
        const std::shared_ptr<Completion> gate = m_gate;
        co_await qCoro(gate.get(), &Completion::finished);
        --m_held;
    }
    // Checked only after any hold, so a call cancelled while held returns the cancelled error and
    // takes nothing from the queue.
    if (cancel.isCancelled())
        co_return std::unexpected(ControlAPIError::cancelled());
    // Queued answers are used once each, in order; after that the fixed answer is returned every
    // time.
    if (!statusQueue.isEmpty())
        co_return statusQueue.takeFirst();
    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    co_return ControlResult<StatusResponse>(statusAnswer);
}

QCoro::Task<ControlResult<QList<ActivityEvent>>> FakeControlAPI::activity(std::optional<qint64> limit, std::optional<QString> vm,
                                                                          std::optional<QString> after, CancellationToken)
{
    // Each call's limit, vm and after are recorded, even when the answer comes from the queue.
    activityCalls.append({limit, vm, after});
    if (!activityQueue.isEmpty())
        co_return activityQueue.takeFirst();
    co_return ControlResult<QList<ActivityEvent>>(activityAnswer);
}

QCoro::Task<ControlResult<QList<AgentInfo>>> FakeControlAPI::agents(CancellationToken)
{
    ++agentsCalls;
    co_return ControlResult<QList<AgentInfo>>(agentsAnswer);
}

QCoro::Task<ControlResult<QList<VMSnapshot>>> FakeControlAPI::snapshots(QString vm, CancellationToken)
{
    snapshotsCalls.append(vm);
    co_return ControlResult<QList<VMSnapshot>>(snapshotsAnswer);
}

QCoro::Task<ControlResult<std::optional<Policy>>> FakeControlAPI::updatePolicy(PolicyPatch, CancellationToken)
{
    co_return std::unexpected(unused());
}

QCoro::Task<ControlResult<VmAgent>> FakeControlAPI::updateAgent(QString, VmAgentPatch, CancellationToken)
{
    co_return std::unexpected(unused());
}

QCoro::Task<ControlResult<ActionResult>> FakeControlAPI::power(QString, PowerAction, CancellationToken)
{
    co_return std::unexpected(unused());
}

QCoro::Task<ControlResult<ScreenImage>> FakeControlAPI::screen(QString, qint64, ScreenFormat, CancellationToken)
{
    co_return std::unexpected(unused());
}

QCoro::Task<ControlResult<ActionResult>> FakeControlAPI::createSnapshot(QString, QString, std::optional<QString>, CancellationToken)
{
    co_return std::unexpected(unused());
}

QCoro::Task<ControlResult<ActionResult>> FakeControlAPI::revertSnapshot(QString vm, QString id, CancellationToken)
{
    revertCalls.append(vm + QLatin1Char('/') + id);
    // Without a revert answer, the call is still recorded as "vm/id" and then fails like the
    // unscripted calls.
    if (!revertAnswer)
        co_return std::unexpected(unused());
    co_return ControlResult<ActionResult>(*revertAnswer);
}

QCoro::Task<ControlResult<ActionResult>> FakeControlAPI::deleteSnapshot(QString, QString, CancellationToken)
{
    co_return std::unexpected(unused());
}

QCoro::Task<ControlResult<InsideInfo>> FakeControlAPI::inside(QString, CancellationToken)
{
    co_return std::unexpected(unused());
}

QCoro::Task<ControlResult<InsideInfo>> FakeControlAPI::rotateInsideToken(QString, CancellationToken)
{
    co_return std::unexpected(unused());
}

QCoro::Task<ControlResult<SetupResult>> FakeControlAPI::setUpInside(QString, QString, CancellationToken)
{
    co_return std::unexpected(unused());
}

QCoro::Task<ControlResult<PasswordInfo>> FakeControlAPI::setPassword(QString, QString, QString, CancellationToken)
{
    co_return std::unexpected(unused());
}

QCoro::Task<ControlResult<PasswordInfo>> FakeControlAPI::removePassword(QString, CancellationToken)
{
    co_return std::unexpected(unused());
}

QCoro::Task<ControlResult<ActionResult>> FakeControlAPI::connectAgent(QString, CancellationToken)
{
    co_return std::unexpected(unused());
}

QCoro::Task<ControlResult<ActionResult>> FakeControlAPI::disconnectAgent(QString, CancellationToken)
{
    co_return std::unexpected(unused());
}

QCoro::Task<ControlResult<DoctorReport>> FakeControlAPI::doctor(std::optional<QString>, CancellationToken)
{
    co_return std::unexpected(unused());
}
