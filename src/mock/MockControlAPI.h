#pragma once

#include "daemon/ControlAPI.h"
#include "daemon/Clock.h"

#include <memory>

class MockDaemonState;

// The sample-data backend: answers every control-API operation from the
// sample daemon in memory (MockDaemonState), so the application runs without
// a daemon (`--mock`) and still scenes can be drawn from stable data.
//
// Lives on the UI thread like its caller. An operation waits only for its
// simulated latency (with simulated activity on) and then runs to its answer
// without interruption, so every check and change sees one consistent state.
//
// An operation that is under way keeps the state alive until it answers, even
// when this object is destroyed meanwhile; pending power transitions do not.
class MockControlAPI final : public ControlAPI {
public:
    // Without a clock the backend keeps time with a BootClock of its own.
    // `seed` fixes the random spacing of simulated events (tests); without
    // one it differs from run to run.
    explicit MockControlAPI(bool simulatesActivity, std::shared_ptr<Clock> clock = nullptr,
                            std::optional<quint32> seed = std::nullopt);
    ~MockControlAPI() override;

    QCoro::Task<ControlResult<StatusResponse>> status(CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<std::optional<Policy>>> updatePolicy(PolicyPatch patch, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<VmAgent>> updateAgent(QString vm, VmAgentPatch patch,
                                                    CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> power(QString vm, PowerAction action,
                                                   CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ScreenImage>> screen(QString vm, qint64 maxWidth, ScreenFormat format,
                                                  CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<QList<VMSnapshot>>> snapshots(QString vm, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> createSnapshot(QString vm, QString name,
                                                            std::optional<QString> description,
                                                            CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> revertSnapshot(QString vm, QString id,
                                                            CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> deleteSnapshot(QString vm, QString id,
                                                            CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<InsideInfo>> inside(QString vm, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<InsideInfo>> rotateInsideToken(QString vm, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<SetupResult>> setUpInside(QString vm, QString agent,
                                                        CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<PasswordInfo>> setPassword(QString vm, QString user, QString password,
                                                         CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<PasswordInfo>> removePassword(QString vm, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<QList<ActivityEvent>>> activity(std::optional<qint64> limit, std::optional<QString> vm,
                                                              std::optional<QString> after,
                                                              CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<QList<AgentInfo>>> agents(CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> connectAgent(QString id, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> disconnectAgent(QString id, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<DoctorReport>> doctor(std::optional<QString> vm, CancellationToken cancel = {}) override;

private:
    std::shared_ptr<MockDaemonState> m_state;
};
