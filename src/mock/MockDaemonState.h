#pragma once

#include "daemon/CancellationToken.h"
#include "daemon/Clock.h"
#include "daemon/ControlAPI.h"
#include "mock/MockFixtures.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QRandomGenerator>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

// The sample daemon in memory: its VMs, snapshots, agents, policy and event
// log, and the rules that change them. Every operation runs to its answer at
// once; the simulated latency is the caller's to wait before it calls. Shared
// by the operations under way, so an answer never refers to a destroyed
// object.
//
// Power transitions take time: an accepted action writes its "during" state
// at once and the final state after its delay, in a task of its own that
// holds the state only weakly. Of several transitions of one VM only the
// latest finishes, so a later action (a kill during a start) is never undone.
// With simulated activity on, scripted agents add events as time passes,
// whenever the status or the activity is read.
class MockDaemonState final : public std::enable_shared_from_this<MockDaemonState> {
public:
    // The most events the state keeps; older ones are dropped.
    static constexpr qsizetype eventCapacity = 2000;

    // Without a clock the state keeps time with a BootClock of its own.
    // `seed` fixes the random spacing of simulated events; without one it
    // differs from run to run.
    MockDaemonState(bool simulatesActivity, std::shared_ptr<Clock> clock, std::optional<quint32> seed);

    // The simulated latency of an operation, only with simulated activity
    // on; a cancelled caller stops waiting but still gets its answer.
    QCoro::Task<> latency(std::chrono::milliseconds duration, CancellationToken cancel);

    StatusResponse status();
    Policy updatePolicy(const PolicyPatch &patch);
    ControlResult<VmAgent> updateAgent(const QString &vm, const VmAgentPatch &patch);
    ControlResult<ActionResult> power(const QString &vm, PowerAction action);
    ControlResult<ScreenImage> screen(const QString &vm, qint64 maxWidth, ScreenFormat format);
    QList<ActivityEvent> activity(std::optional<qint64> limit, const std::optional<QString> &vm,
                                  const std::optional<QString> &after);
    ControlResult<QList<VMSnapshot>> snapshots(const QString &vm);
    ControlResult<ActionResult> createSnapshot(const QString &vm, const QString &name);
    ControlResult<ActionResult> revertSnapshot(const QString &vm, const QString &id);
    ControlResult<ActionResult> deleteSnapshot(const QString &vm, const QString &id);
    ControlResult<InsideInfo> inside(const QString &vm);
    // A new token for the VM's inside agent.
    std::expected<void, ControlAPIError> rotateToken(const QString &vm);
    ControlResult<SetupResult> setUpInside(const QString &vm, const QString &agent);
    ControlResult<PasswordInfo> setPassword(const QString &vm, const QString &user, const QString &password);
    ControlResult<PasswordInfo> removePassword(const QString &vm);
    QList<AgentInfo> agents() const { return m_agents; }
    ControlResult<ActionResult> connectAgent(const QString &id);
    ControlResult<ActionResult> disconnectAgent(const QString &id);
    ControlResult<DoctorReport> doctor(const std::optional<QString> &vm);

private:
    std::expected<qsizetype, ControlAPIError> recordIndex(const QString &vm) const;
    std::optional<QString> vmName(const std::optional<QString> &vm) const;
    // The VM's index and the position of the snapshot `id` in its list.
    std::expected<std::pair<qsizetype, qsizetype>, ControlAPIError> findSnapshot(const QString &vm, const QString &id);
    std::expected<qsizetype, ControlAPIError> agentIndex(const QString &id) const;
    VmAgent effectiveAgent(const MockFixtures::VMRecord &r) const;

    void append(ActivityEvent event);
    void record(const QString &source, std::optional<QString> client, const QString &session,
                std::optional<QString> vm, const QString &action, const QString &summary, bool ok,
                std::optional<QString> error, std::optional<qint64> durationMs, const QDateTime &at);
    // An action of the person at the host.
    void recordUser(std::optional<QString> vm, const QString &action, const QString &summary,
                    std::optional<qint64> durationMs);

    // Simulated agent activity.
    bool canAct(const QString &key) const;
    bool insideAgentOn(const QString &key) const;
    QDateTime advanced(const QDateTime &slot, double lowSeconds, double highSeconds);
    void simulate();

    static QCoro::Task<> finishLater(std::weak_ptr<MockDaemonState> owner, std::shared_ptr<Clock> clock,
                                     QString uuid, QString state, quint64 generation,
                                     std::chrono::milliseconds delay);
    void finishPower(const QString &uuid, const QString &state, quint64 generation);

    static QString newToken();

    const std::shared_ptr<Clock> m_clock;
    const bool m_simulatesActivity;
    QRandomGenerator m_random;
    Policy m_policy;
    QList<MockFixtures::VMRecord> m_records;
    QList<ActivityEvent> m_events;
    QMap<QString, QList<VMSnapshot>> m_snapshots;
    QList<AgentInfo> m_agents;
    QDateTime m_startedAt;
    qint64 m_cycleIndex = 0;
    QDateTime m_nextLiveEvent;
    bool m_announcedSecondSession = false;
    QDateTime m_nextInsideEvent;
    // Bumped by every accepted power action of a VM; a finishing step applies
    // only while its transition is still the VM's latest.
    QList<quint64> m_powerGeneration;
};
