#pragma once

#include "daemon/ControlAPI.h"
#include "daemon/Clock.h"

#include <memory>

#include <optional>

// A control client for model tests: answers from what the test put in,
// records what was asked, and can hold status answers back until the test
// releases them (to let a local edit happen while a request is in flight).
// Operations the model tests do not use fail with HTTP 501.
class FakeControlAPI final : public ControlAPI {
public:
    struct ActivityCall {
        std::optional<qint64> limit;
        std::optional<QString> vm;
        std::optional<QString> after;
    };

    // status(): the queue first, then the standing answer.
    QList<ControlResult<StatusResponse>> statusQueue;
    ControlResult<StatusResponse> statusAnswer = StatusResponse{};
    bool holdStatus = false;
    int statusCalls = 0;

    QList<ControlResult<QList<ActivityEvent>>> activityQueue;
    ControlResult<QList<ActivityEvent>> activityAnswer = QList<ActivityEvent>{};
    QList<ActivityCall> activityCalls;

    ControlResult<QList<AgentInfo>> agentsAnswer = QList<AgentInfo>{};
    int agentsCalls = 0;

    ControlResult<QList<VMSnapshot>> snapshotsAnswer = QList<VMSnapshot>{};
    QStringList snapshotsCalls;

    // Fails with HTTP 501 unless a test sets it.
    std::optional<ControlResult<ActionResult>> revertAnswer;
    QStringList revertCalls;

    // Lets every held status request answer.
    void releaseStatus();
    int heldStatusRequests() const { return m_held; }

    QCoro::Task<ControlResult<StatusResponse>> status(CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<std::optional<Policy>>> updatePolicy(PolicyPatch patch, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<VmAgent>> updateAgent(QString vm, VmAgentPatch patch, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> power(QString vm, PowerAction action, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ScreenImage>> screen(QString vm, qint64 maxWidth, ScreenFormat format, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<QList<VMSnapshot>>> snapshots(QString vm, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> createSnapshot(QString vm, QString name, std::optional<QString> description,
                                                            CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> revertSnapshot(QString vm, QString id, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> deleteSnapshot(QString vm, QString id, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<InsideInfo>> inside(QString vm, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<InsideInfo>> rotateInsideToken(QString vm, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<SetupResult>> setUpInside(QString vm, QString agent, CancellationToken cancel = {}) override;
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
    int m_held = 0;
    // Not a QObject of its own, so the tests' support library needs no moc:
    // a clock sleeper serves as the gate that held requests wait on.
    std::shared_ptr<Completion> m_gate = std::make_shared<Completion>();
};
