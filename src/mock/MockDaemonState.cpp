/*
 * Holds the sample daemon's data in memory and carries out the synchronous part of every control
 * operation on it: VMs, activity events, snapshots keyed by VM uuid, and agents, all seeded from
 * MockFixtures. VMs are found by uuid key or by name ignoring case, and each change the user makes
 * is appended as an activity event, trimmed to eventCapacity. Power actions follow a fixed table:
 * they set an in-between state at once and the final one later through finishLater, with a
 * generation per VM so only the latest action lands. status and activity first run simulate, which
 * adds agent events at random slots while simulated activity is on.
 */
#include "mock/MockDaemonState.h"

#include "daemon/AgentNames.h"
#include "daemon/PowerState.h"
#include "daemon/TolerantDecoding.h"
#include "daemon/VmKey.h"
#include "mock/MockScreenRenderer.h"

#include <QLocale>
#include <QUuid>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// Session and source for events the user's own actions make. record gives this source the same pid
// that status reports for the daemon.
const QString userSession = QStringLiteral("app00001");
const QString userSource = QStringLiteral("user");

// Wraps text in curly double quotes, as every message here does for VM, snapshot and agent names.
QString quoted(const QString &text) { return QStringLiteral("\u201C") + text + QStringLiteral("\u201D"); }

// The text of a power action's refusal, e.g. "“Ubuntu” is shut down, so it can’t kill."
QString refusal(const VmEntry &entry, PowerState state, PowerAction action)
{
    return quoted(entry.name) + QStringLiteral(" is ") + state.label().toLower() + QStringLiteral(", so it can\u2019t ")
        + powerActionWord(action) + QStringLiteral(".");
}

// How a power action goes: during is the state set at once, and final is the state set once delay
// has passed.
struct Transition {
    QString during;     // written at once; empty for a kill
    QString final;
    std::chrono::milliseconds delay;
};

// The power table: which action a VM in a state class allows, and how it goes.
std::optional<Transition> transition(PowerState::Kind kind, PowerAction action)
{
    using K = PowerState::Kind;
    using A = PowerAction;
    // Transitions reused by several start states. A kill has no in-between state and no delay, so
    // power applies it at once.
    const Transition kill{QString(), QStringLiteral("stopped"), 0ms};
    const Transition start{QStringLiteral("starting"), QStringLiteral("running"), 2500ms};
    const Transition stop{QStringLiteral("stopping"), QStringLiteral("stopped"), 2000ms};
    const Transition resume{QStringLiteral("resuming"), QStringLiteral("running"), 1500ms};
    switch (kind) {
    // A running VM takes every action but start and resume.
    case K::running:
        switch (action) {
        case A::stop: return stop;
        case A::suspend: return Transition{QStringLiteral("suspending"), QStringLiteral("suspended"), 1500ms};
        case A::restart: return Transition{QStringLiteral("restarting"), QStringLiteral("running"), 3000ms};
        case A::pause: return Transition{QStringLiteral("pausing"), QStringLiteral("paused"), 800ms};
        case A::kill: return kill;
        default: return std::nullopt;
        }
    // A stopped VM can only be started, and a suspended one only resumed.
    case K::stopped:
        return action == A::start ? std::optional(start) : std::nullopt;
    case K::suspended:
        return action == A::resume ? std::optional(resume) : std::nullopt;
    // A paused VM can be shut down, resumed or killed, but not suspended, restarted or paused
    // again.
    case K::paused:
        if (action == A::stop)
            return stop;
        if (action == A::resume)
            return resume;
        return action == A::kill ? std::optional(kill) : std::nullopt;
    // While between states only a kill is accepted. It bumps the VM's generation, so the pending
    // finish of the earlier action is then dropped.
    case K::transitioning:
        return action == A::kill ? std::optional(kill) : std::nullopt;
    // A state the parser does not place still allows start, stop and kill.
    case K::unknown:
        if (action == A::start)
            return start;
        if (action == A::stop)
            return stop;
        return action == A::kill ? std::optional(kill) : std::nullopt;
    }
    // Reached only for a Kind value outside the listed ones, which refuses the action.
    return std::nullopt;
}

// Past-tense word for an action's summary; for example, kill gives "Forced off “Dev”" in both the
// event and the answer.
QString verb(PowerAction action)
{
    switch (action) {
    case PowerAction::start: return QStringLiteral("Started");
    case PowerAction::stop: return QStringLiteral("Shut down");
    case PowerAction::suspend: return QStringLiteral("Suspended");
    case PowerAction::resume: return QStringLiteral("Resumed");
    case PowerAction::restart: return QStringLiteral("Restarted");
    case PowerAction::pause: return QStringLiteral("Paused");
    case PowerAction::kill: return QStringLiteral("Forced off");
    }
    return {};
}

// Success answers set the first field to true. Failures travel as a ControlAPIError instead.
ActionResult done(const QString &message) { return ActionResult{true, message}; }

}

// The sample daemon's state and the synchronous part of every operation (what
// runs after the simulated latency). Shared by the operations under way, so
// an answer never refers to a destroyed object.

MockDaemonState::MockDaemonState(bool simulatesActivity, std::shared_ptr<Clock> clock, std::optional<quint32> seed)
    : m_clock(clock ? std::move(clock) : std::make_shared<BootClock>())
    , m_simulatesActivity(simulatesActivity)
    , m_random(seed ? QRandomGenerator(*seed) : QRandomGenerator(QRandomGenerator::global()->generate()))
{
    // One reading of the clock dates all fixtures and timers, so they agree with each other.
    const QDateTime now = m_clock->now();
    m_records = MockFixtures::vms();
    m_events = MockFixtures::history(now);
    m_snapshots = MockFixtures::snapshots(now);
    m_agents = MockFixtures::agents();
    m_startedAt = now;
    // The first live agent event is due 3 s after creation and the first inside-VM event 25 s
    // after. Later slots come from advanced.
    m_nextLiveEvent = now.addMSecs(3000);
    m_nextInsideEvent = now.addMSecs(25000);
    // One power generation counter per record, index-parallel to m_records, all starting at 0.
    m_powerGeneration.resize(m_records.size(), 0);
}

QCoro::Task<> MockDaemonState::latency(std::chrono::milliseconds duration, CancellationToken cancel)
{
    // Returns without waiting when activity is not simulated, for zero or negative durations, or
    // when the caller already cancelled. Otherwise it sleeps on the clock, which also gets the
    // token.
    if (!m_simulatesActivity || duration <= 0ms || cancel.isCancelled())
        co_return;
    co_await m_clock->sleep(duration, cancel);
}

std::expected<qsizetype, ControlAPIError> MockDaemonState::recordIndex(const QString &vm) const
{
    // Matches either the uuid key or the name ignoring case. For example, "dev" finds a VM named
    // "Dev". The first record in order that matches either way wins.
    const QString key = vmKey(vm);
    const QString lowered = vm.toLower();
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        const VmEntry &e = m_records[i].entry;
        if (vmKey(e.uuid) == key || e.name.toLower() == lowered)
            return i;
    }
    return std::unexpected(ControlAPIError::notFound(QStringLiteral("No VM ") + quoted(vm) + QStringLiteral(".")));
}

// Looks up by uuid key only, not by name, to fill an event's vmName. Returns null when vm is null
// or matches no record.
std::optional<QString> MockDaemonState::vmName(const std::optional<QString> &vm) const
{
    if (!vm)
        return std::nullopt;
    const QString key = vmKey(*vm);
    for (const auto &r : m_records) {
        if (vmKey(r.entry.uuid) == key)
            return r.entry.name;
    }
    return std::nullopt;
}

void MockDaemonState::append(ActivityEvent event)
{
    m_events.append(std::move(event));
    // Drops the oldest events from the front so at most eventCapacity remain; one event over
    // capacity removes exactly one.
    if (m_events.size() > eventCapacity)
        m_events.remove(0, m_events.size() - eventCapacity);
}

void MockDaemonState::record(const QString &source, std::optional<QString> client, const QString &session,
            std::optional<QString> vm, const QString &action, const QString &summary, bool ok,
            std::optional<QString> error, std::optional<qint64> durationMs, const QDateTime &at)
{
    // User-source events get the pid that status reports; every other source gets one fixed other
    // pid.
    const qint64 pid = source == userSource ? 4242 : 51377;
    std::optional<QString> name = vmName(vm);
    // The date is formatted with fractional seconds, and vmName is looked up from the uuid.
    append(ActivityEvent::make(APIDates::formatFractional(at), session, pid, source, std::move(client),
                               std::move(vm), std::move(name), action, summary, ok, std::move(error),
                               durationMs));
}

void MockDaemonState::recordUser(std::optional<QString> vm, const QString &action, const QString &summary,
                std::optional<qint64> durationMs)
{
    // User actions are always recorded as succeeded, with no client and dated now.
    record(userSource, std::nullopt, userSession, std::move(vm), action, summary, true, std::nullopt, durationMs,
           m_clock->now());
}

VmAgent MockDaemonState::effectiveAgent(const MockFixtures::VMRecord &r) const
{
    VmAgent agent = r.entry.agent;
    // Callers see paused when either this VM's own pause or the global agent pause is set. The
    // stored flag itself is left as it is.
    agent.paused = r.rawPaused || m_policy.agentsPaused;
    return agent;
}

bool MockDaemonState::canAct(const QString &key) const
{
    // The global pause stops all simulated agent activity.
    if (m_policy.agentsPaused)
        return false;
    for (const auto &r : m_records) {
        if (vmKey(r.entry.uuid) == key)
            return r.entry.agent.agentControl && !r.rawPaused && r.entry.state == QLatin1String("running");
    }
    return false;
}

bool MockDaemonState::insideAgentOn(const QString &key) const
{
    for (const auto &r : m_records) {
        if (vmKey(r.entry.uuid) == key)
            return r.entry.agent.insideAgent;
    }
    return false;
}

QDateTime MockDaemonState::advanced(const QDateTime &slot, double lowSeconds, double highSeconds)
{
    // Draws uniformly between the bounds from the seeded generator, rounded to whole milliseconds.
    // For example, bounds 2.5 and 4.5 with a draw of 0.5 give 3.5 s, so the slot moves on by 3500
    // ms.
    const double seconds = lowSeconds + (highSeconds - lowSeconds) * m_random.generateDouble();
    return slot.addMSecs(qint64(std::llround(seconds * 1000)));
}

void MockDaemonState::simulate()
{
    if (!m_simulatesActivity)
        return;
    const QDateTime now = m_clock->now();
    // The two sample VMs the simulated agents act on. While one of them cannot act, its slots pass
    // with no event.
    const QString windows = QString::fromLatin1(MockFixtures::windowsUuid);
    const QString ubuntu = QString::fromLatin1(MockFixtures::ubuntuUuid);
    const QString source = QStringLiteral("mac");

    // Slots advance from the previous slot, not from now: a late poll
    // emits every slot it missed, each with its own time, and slots
    // without an event still pass, so a pause leaves no backlog.
    while (m_nextLiveEvent <= now) {
        if (canAct(windows)) {
            // Cycles through eight scripted steps. The index moves only when an event is written,
            // so after a pause the cycle resumes where it stopped.
            const MockFixtures::LiveStep &step = MockFixtures::liveCycle()[size_t(m_cycleIndex % 8)];
            ++m_cycleIndex;
            // Dated at the slot, not now, so catching up after a late poll keeps the spacing
            // between events.
            record(source, QStringLiteral("claude-code"), QStringLiteral("a1b2c3d4"), windows, step.action,
                   step.summary, true, std::nullopt, step.durationMs, m_nextLiveEvent);
        }
        m_nextLiveEvent = advanced(m_nextLiveEvent, 2.5, 4.5);
    }
    while (m_nextInsideEvent <= now) {
        // Inside events also need the VM's inside agent to be on.
        if (canAct(ubuntu) && insideAgentOn(ubuntu)) {
            record(QStringLiteral("inside:") + ubuntu, QStringLiteral("codex"), QStringLiteral("c0dexa11"), ubuntu,
                   QStringLiteral("vm_exec"), QStringLiteral("Ran tail -n 50 /var/log/nginx/error.log (exit 0)"),
                   true, std::nullopt, 210, m_nextInsideEvent);
        }
        m_nextInsideEvent = advanced(m_nextInsideEvent, 18, 30);
    }
    // A one-time event 45 s after creation. If the VM cannot act then, it is tried again at each
    // later poll and dated at that poll.
    if (!m_announcedSecondSession && now > m_startedAt.addSecs(45) && canAct(ubuntu)) {
        m_announcedSecondSession = true;
        record(source, QStringLiteral("gemini"), QStringLiteral("9e3171c1"), ubuntu, QStringLiteral("vm_screenshot"),
               QStringLiteral("Took a screenshot (1280\u00D7800)"), true, std::nullopt, 330, now);
    }
}

StatusResponse MockDaemonState::status()
{
    simulate();
    StatusResponse response;
    // The version and pid are fixed. The port follows the policy, so a policy change shows up
    // here.
    response.version = QStringLiteral("1.0.2");
    DaemonStatus daemon;
    daemon.pid = 4242;
    daemon.port = m_policy.daemonPort;
    // The daemon is reported as started three hours (10800 s) before this sample state was made.
    daemon.startedAt = APIDates::formatFractional(m_startedAt.addSecs(-10800));
    daemon.mcpUrls = MockFixtures::daemonInfo().mcpURLs;
    response.daemon = daemon;
    response.parallels = ParallelsStatus{QStringLiteral("26.1.1 (57300)"), QStringLiteral("Pro"), true, std::nullopt};
    response.policy = m_policy;
    for (const auto &r : m_records) {
        VmEntry entry = r.entry;
        // Applies the same effective pause as effectiveAgent, but on a copy, so the records keep
        // their own flags.
        entry.agent.paused = r.rawPaused || m_policy.agentsPaused;
        const QString key = vmKey(entry.uuid);
        // lastActivity is rebuilt from the events: cleared, then set to the newest event for this
        // uuid by scanning from the back.
        entry.lastActivity.reset();
        for (auto it = m_events.crbegin(); it != m_events.crend(); ++it) {
            if (vmKey(it->vm.value_or(QString())) == key) {
                entry.lastActivity = *it;
                break;
            }
        }
        response.vms.append(entry);
    }
    return response;
}

Policy MockDaemonState::updatePolicy(const PolicyPatch &patch)
{
    const bool wasPaused = m_policy.agentsPaused;
    // Only a change of the global agent pause is logged; other policy fields change without an
    // event.
    m_policy = patch.applied(m_policy);
    if (m_policy.agentsPaused != wasPaused) {
        if (m_policy.agentsPaused)
            recordUser(std::nullopt, QStringLiteral("agents_pause"), QStringLiteral("Paused all agents"), std::nullopt);
        else
            recordUser(std::nullopt, QStringLiteral("agents_resume"), QStringLiteral("Resumed all agents"),
                       std::nullopt);
    }
    return m_policy;
}

ControlResult<VmAgent> MockDaemonState::updateAgent(const QString &vm, const VmAgentPatch &patch)
{
    const auto index = recordIndex(vm);
    if (!index)
        return std::unexpected(index.error());
    auto &r = m_records[*index];
    // A pause in the patch sets the VM's own pause; without one, the pause stays as it was.
    if (patch.paused)
        r.rawPaused = *patch.paused;
    // The stored `paused` stays as it was: what callers see is the effective pause.
    const bool storedPaused = r.entry.agent.paused;
    r.entry.agent = patch.applied(r.entry.agent);
    r.entry.agent.paused = storedPaused;
    // A VM gets a token the first time its inside agent is on. Turning the agent off later keeps
    // the token.
    if (r.entry.agent.insideAgent && !r.token)
        r.token = newToken();
    return effectiveAgent(r);
}

ControlResult<ActionResult> MockDaemonState::power(const QString &vm, PowerAction action)
{
    const auto index = recordIndex(vm);
    if (!index)
        return std::unexpected(index.error());
    auto &entry = m_records[*index].entry;
    const PowerState state = PowerState::parse(entry.state);
    // A refused action changes nothing and returns a conflict with the refusal text.
    const auto step = transition(state.kind(), action);
    if (!step)
        return std::unexpected(ControlAPIError::conflict(refusal(entry, state, action)));

    // A kill has no in-between state, so the VM keeps its current one until finishPower below.
    if (!step->during.isEmpty())
        entry.state = step->during;
    // Each action bumps the VM's generation. For example, start at gen 1 (2500 ms), then kill
    // after 1 s at gen 2: the kill stops the VM, and when the start's finish wakes it sees gen 2
    // and leaves the VM stopped.
    const quint64 generation = ++m_powerGeneration[*index];
    const QString uuid = entry.uuid;
    const QString summary = verb(action) + QStringLiteral(" ") + quoted(entry.name);
    // The finish holds only a weak reference to the state, so a pending transition does not keep
    // the state alive.
    if (step->delay > 0ms)
        finishLater(weak_from_this(), m_clock, uuid, step->final, generation, step->delay);
    // The event's duration is the transition's delay, which is 0 for a kill.
    recordUser(uuid, QStringLiteral("vm_") + powerActionWord(action), summary, step->delay.count());
    // A kill takes no time: it applies as soon as this call has answered,
    // and nothing can run in between on this thread.
    if (step->delay <= 0ms)
        finishPower(uuid, step->final, generation);
    return done(summary + QStringLiteral("."));
}

// Every argument is taken by value, so it lives in the coroutine frame. The sleep gets no cancel
// token and always runs its full delay.
QCoro::Task<> MockDaemonState::finishLater(std::weak_ptr<MockDaemonState> owner, std::shared_ptr<Clock> clock,
                                           QString uuid, QString state, quint64 generation,
                                           std::chrono::milliseconds delay)
{
    co_await clock->sleep(delay);
    // Does nothing when the state was destroyed meanwhile.
    if (auto self = owner.lock())
        self->finishPower(uuid, state, generation);
}

void MockDaemonState::finishPower(const QString &uuid, const QString &state, quint64 generation)
{
    // Finds the VM by uuid key; a uuid that no record has leaves everything unchanged.
    const QString key = vmKey(uuid);
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        auto &entry = m_records[i].entry;
        if (vmKey(entry.uuid) != key)
            continue;
        if (m_powerGeneration[i] != generation)
            return;  // a later power action of this VM decides its state
        entry.state = state;
        // A VM coming up without an address gets one whose last part is its index plus 7 (index 2
        // gives 9). Stopping clears the address, while suspend and pause keep it.
        if (state == QLatin1String("running") && !entry.ip)
            entry.ip = QStringLiteral("10.211.55.") + QString::number(i + 7);
        if (state == QLatin1String("stopped"))
            entry.ip.reset();
        return;
    }
}

ControlResult<ScreenImage> MockDaemonState::screen(const QString &vm, qint64 maxWidth, ScreenFormat format)
{
    const auto index = recordIndex(vm);
    if (!index)
        return std::unexpected(index.error());
    const VmEntry &entry = m_records[*index].entry;
    // Compares the exact state string, so a VM between states is refused as well.
    if (entry.state != QLatin1String("running"))
        return std::unexpected(ControlAPIError::conflict(quoted(entry.name) + QStringLiteral(" isn\u2019t running.")));
    const QDateTime now = m_clock->now();
    // The renderer draws from OS family, name and the current time, scaled to maxWidth, in the
    // requested format.
    const auto image = format == ScreenFormat::png
        ? MockScreenRenderer::png(entry.osFamily, entry.name, maxWidth, now)
        : MockScreenRenderer::jpeg(entry.osFamily, entry.name, maxWidth, now);
    // A failed render is reported as server error 500.
    if (!image)
        return std::unexpected(ControlAPIError::server(500, QStringLiteral("Couldn\u2019t capture the screen.")));
    return ScreenImage{*image};
}

QList<ActivityEvent> MockDaemonState::activity(std::optional<qint64> limit, const std::optional<QString> &vm,
                              const std::optional<QString> &after)
{
    // Runs the simulation first, so events due by now are included.
    simulate();
    QList<ActivityEvent> result;
    const QString key = vm ? vmKey(*vm) : QString();
    const QString lowered = vm ? vm->toLower() : QString();
    const std::optional<QDateTime> cutoff = APIDates::parse(after);
    for (const ActivityEvent &e : m_events) {
        // Filters by uuid key or by the event's stored VM name ignoring case, the same two ways
        // recordIndex matches.
        if (vm) {
            const bool byKey = vmKey(e.vm.value_or(QString())) == key;
            const bool byName = e.vmName && e.vmName->toLower() == lowered;
            if (!byKey && !byName)
                continue;
        }
        // An event without a date counts as the distant past.
        if (cutoff && (!e.date || *e.date <= *cutoff))
            continue;
        result.append(e);
    }
    if (limit) {
        // A limit keeps the last entries in event order, and a negative limit counts as 0 and
        // empties the list. For example, 10 matches with limit 3 drop the first 7.
        const qsizetype keep = qsizetype(std::max<qint64>(*limit, 0));
        if (keep < result.size())
            result.remove(0, result.size() - keep);
    }
    return result;
}

ControlResult<QList<VMSnapshot>> MockDaemonState::snapshots(const QString &vm)
{
    const auto index = recordIndex(vm);
    if (!index)
        return std::unexpected(index.error());
    // A VM with no snapshot list gets an empty list, not an error.
    return m_snapshots.value(m_records[*index].entry.uuid);
}

ControlResult<ActionResult> MockDaemonState::createSnapshot(const QString &vm, const QString &name)
{
    const auto index = recordIndex(vm);
    if (!index)
        return std::unexpected(index.error());
    const QString uuid = m_records[*index].entry.uuid;
    // Works on a copy of the list and stores it back whole with insert.
    QList<VMSnapshot> list = m_snapshots.value(uuid);
    std::optional<QString> parent;
    // The new snapshot's parent is the current one; with none current, it has no parent.
    for (const VMSnapshot &s : list) {
        if (s.current) {
            parent = s.id;
            break;
        }
    }
    for (VMSnapshot &s : list)
        s.current = false;
    VMSnapshot snapshot;
    // The id is the uuid text in lowercase without braces. The date is local time in a fixed
    // C-locale format.
    snapshot.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    snapshot.name = name;
    snapshot.date = QLocale::c().toString(m_clock->now().toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    snapshot.current = true;
    snapshot.parentID = parent;
    list.append(snapshot);
    m_snapshots.insert(uuid, list);
    const QString summary = QStringLiteral("Took snapshot ") + quoted(name);
    // The recorded 1600 ms matches createSnapshotWait in MockControlAPI.
    recordUser(uuid, QStringLiteral("snapshot_create"), summary, 1600);
    return done(summary + QStringLiteral("."));
}

// Gives the record index and the snapshot's index in that VM's list. An unknown VM keeps its own
// notFound error; an unknown id gets a different one.
std::expected<std::pair<qsizetype, qsizetype>, ControlAPIError> MockDaemonState::findSnapshot(const QString &vm, const QString &id)
{
    const auto index = recordIndex(vm);
    if (!index)
        return std::unexpected(index.error());
    const auto it = m_snapshots.constFind(m_records[*index].entry.uuid);
    if (it != m_snapshots.cend()) {
        for (qsizetype i = 0; i < it->size(); ++i) {
            if (it->at(i).id == id)
                return std::pair{*index, i};
        }
    }
    return std::unexpected(ControlAPIError::notFound(QStringLiteral("That snapshot no longer exists.")));
}

ControlResult<ActionResult> MockDaemonState::revertSnapshot(const QString &vm, const QString &id)
{
    const auto found = findSnapshot(vm, id);
    if (!found)
        return std::unexpected(found.error());
    const VmEntry &entry = m_records[found->first].entry;
    // operator[] never creates a list here, because findSnapshot succeeds only when the VM has
    // one.
    QList<VMSnapshot> &list = m_snapshots[entry.uuid];
    const QString name = list[found->second].name;
    // Exactly the reverted snapshot becomes current; every other one is cleared.
    for (VMSnapshot &s : list)
        s.current = s.id == id;
    recordUser(entry.uuid, QStringLiteral("snapshot_revert"), QStringLiteral("Reverted to ") + quoted(name), 1400);
    return done(QStringLiteral("Reverted ") + quoted(entry.name) + QStringLiteral(" to ") + quoted(name)
                + QStringLiteral("."));
}

ControlResult<ActionResult> MockDaemonState::deleteSnapshot(const QString &vm, const QString &id)
{
    const auto found = findSnapshot(vm, id);
    if (!found)
        return std::unexpected(found.error());
    const VmEntry &entry = m_records[found->first].entry;
    QList<VMSnapshot> &list = m_snapshots[entry.uuid];
    // Copied before removal, since its parent and current flag are needed afterwards.
    const VMSnapshot target = list[found->second];
    list.removeIf([&](const VMSnapshot &s) { return s.id == id; });
    // Children of the deleted snapshot move up to its parent: with A then B then C, deleting B
    // leaves C under A. Deleting a root leaves its children without a parent.
    for (VMSnapshot &s : list) {
        if (s.parentID == id)
            s.parentID = target.parentID;
    }
    // If the deleted snapshot was current, its parent becomes current. A deleted current root
    // leaves no snapshot current.
    if (target.current && target.parentID) {
        for (VMSnapshot &s : list) {
            if (s.id == *target.parentID) {
                s.current = true;
                break;
            }
        }
    }
    recordUser(entry.uuid, QStringLiteral("snapshot_delete"), QStringLiteral("Deleted snapshot ") + quoted(target.name),
               900);
    return done(QStringLiteral("Deleted ") + quoted(target.name) + QStringLiteral("."));
}

ControlResult<InsideInfo> MockDaemonState::inside(const QString &vm)
{
    const auto index = recordIndex(vm);
    if (!index)
        return std::unexpected(index.error());
    const auto &r = m_records[*index];
    // Returns connection info only when the inside agent is on and a token exists; otherwise an
    // empty InsideInfo, not an error.
    if (r.entry.agent.insideAgent && r.token)
        return MockFixtures::insideInfo(*r.token);
    return InsideInfo{};
}

std::expected<void, ControlAPIError> MockDaemonState::rotateToken(const QString &vm)
{
    const auto index = recordIndex(vm);
    if (!index)
        return std::unexpected(index.error());
    // Replaces the token even when the inside agent is off.
    m_records[*index].token = newToken();
    return {};
}

ControlResult<SetupResult> MockDaemonState::setUpInside(const QString &vm, const QString &agent)
{
    const auto index = recordIndex(vm);
    if (!index)
        return std::unexpected(index.error());
    const VmEntry &entry = m_records[*index].entry;
    // Requires a running VM first, then the inside agent on; the first check that fails is
    // reported.
    if (entry.state != QLatin1String("running"))
        return std::unexpected(ControlAPIError::conflict(QStringLiteral("Start ") + quoted(entry.name)
                                                          + QStringLiteral(" first. Setup runs inside the VM.")));
    if (!entry.agent.insideAgent)
        return std::unexpected(
            ControlAPIError::conflict(QStringLiteral("Turn on ") + quoted(QStringLiteral("Agent inside the VM"))
                                      + QStringLiteral(" first.")));
    // The display name comes from the list of known agents, by id.
    const QString displayName = AgentNames::displayName(agent, m_agents);
    const bool windows = entry.osFamily == QLatin1String("windows");
    const QString home = windows ? QStringLiteral("C:\\Users\\dana") : QStringLiteral("/home/dana");
    const QString sep = windows ? QStringLiteral("\\") : QStringLiteral("/");
    QString suffix;
    QString step;
    // Three agent ids get their own config path and step. Any other id gets a generic file under
    // .config named after it. The separator follows the guest: a backslash for windows.
    if (agent == QLatin1String("claude-code")) {
        suffix = sep + QStringLiteral(".claude.json");
        step = QStringLiteral("claude mcp add --transport http quorvex http://")
            + QLatin1String(MockFixtures::sharedNetworkAddress)
            + QStringLiteral(":7865/mcp --header \"Authorization: Bearer \u2022\u2022\u2022\u2022\"");
    } else if (agent == QLatin1String("codex")) {
        suffix = sep + QStringLiteral(".codex") + sep + QStringLiteral("config.toml");
        step = QStringLiteral("write [mcp_servers.quorvex] to config.toml");
    } else if (agent == QLatin1String("gemini")) {
        suffix = sep + QStringLiteral(".gemini") + sep + QStringLiteral("settings.json");
        step = QStringLiteral("merge mcpServers.quorvex into settings.json");
    } else {
        suffix = sep + QStringLiteral(".config") + sep + agent + QStringLiteral(".json");
        step = QStringLiteral("write MCP config for ") + agent;
    }
    const QString path = home + suffix;
    // The log has four lines: the step, an install check, the written path and a verification.
    const QString log = QStringList{
        QStringLiteral("$ ") + step,
        QStringLiteral("Checked that ") + displayName + QStringLiteral(" is installed in the guest: yes"),
        QStringLiteral("Wrote ") + path,
        QStringLiteral("Verified: ") + path + QStringLiteral(" contains server ") + quoted(QStringLiteral("quorvex")),
    }.join(QLatin1Char('\n'));
    const QString message = displayName + QStringLiteral(" is set up inside ") + quoted(entry.name)
        + QStringLiteral(". Restart ") + displayName + QStringLiteral(" there to load it.");
    // Setup changes no state, and the answer is always a success with message and log.
    return SetupResult{true, message, log};
}

ControlResult<PasswordInfo> MockDaemonState::setPassword(const QString &vm, const QString &user, const QString &password)
{
    const auto index = recordIndex(vm);
    if (!index)
        return std::unexpected(index.error());
    // Both fields must be non-empty. This is checked after the VM lookup, so an unknown VM reports
    // notFound first.
    if (user.isEmpty() || password.isEmpty())
        return std::unexpected(
            ControlAPIError::server(400, QStringLiteral("Both a user name and a password are needed.")));
    auto &r = m_records[*index];
    r.entry.agent.signinUser = user;
    r.entry.agent.hasPassword = true;
    // Only a mask is kept; the password itself is dropped here.
    r.password = QStringLiteral("\u2022\u2022\u2022\u2022");
    return PasswordInfo{user, true};
}

ControlResult<PasswordInfo> MockDaemonState::removePassword(const QString &vm)
{
    const auto index = recordIndex(vm);
    if (!index)
        return std::unexpected(index.error());
    auto &r = m_records[*index];
    // Clears the user, the flag and the kept mask together.
    r.entry.agent.signinUser.reset();
    r.entry.agent.hasPassword = false;
    r.password.reset();
    return PasswordInfo{std::nullopt, false};
}

std::expected<qsizetype, ControlAPIError> MockDaemonState::agentIndex(const QString &id) const
{
    for (qsizetype i = 0; i < m_agents.size(); ++i) {
        // Matches the id exactly, case included, unlike VM lookup.
        if (m_agents[i].id == id)
            return i;
    }
    return std::unexpected(
        ControlAPIError::notFound(QStringLiteral("Unknown agent ") + quoted(id) + QStringLiteral(".")));
}

ControlResult<ActionResult> MockDaemonState::connectAgent(const QString &id)
{
    const auto index = agentIndex(id);
    if (!index)
        return std::unexpected(index.error());
    AgentInfo &agent = m_agents[*index];
    // Only an agent detected on this computer can be connected.
    if (!agent.detected)
        return std::unexpected(
            ControlAPIError::server(400, agent.name + QStringLiteral(" isn\u2019t installed on this computer.")));
    agent.configured = true;
    return done(QStringLiteral("Added to ") + agent.name + QStringLiteral(". Quit and reopen it to load the server."));
}

ControlResult<ActionResult> MockDaemonState::disconnectAgent(const QString &id)
{
    const auto index = agentIndex(id);
    if (!index)
        return std::unexpected(index.error());
    AgentInfo &agent = m_agents[*index];
    // Needs no detection, and succeeds even when the agent was not configured.
    agent.configured = false;
    return done(QStringLiteral("Removed from ") + agent.name + QStringLiteral("."));
}

ControlResult<DoctorReport> MockDaemonState::doctor(const std::optional<QString> &vm)
{
    // Without a VM the general report is returned. With one, the VM must exist, and the report is
    // made for its name.
    if (!vm)
        return MockFixtures::doctor(std::nullopt);
    const auto index = recordIndex(*vm);
    if (!index)
        return std::unexpected(index.error());
    return MockFixtures::doctor(m_records[*index].entry.name);
}

QString MockDaemonState::newToken()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QString token = QStringLiteral("hwdn_");
    // Makes 43 draws from the 64-character alphabet, each uniform through bounded(64), after a
    // fixed prefix. The system generator is used, so a seed never fixes tokens.
    for (int i = 0; i < 43; ++i)
        token.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(64)]));
    return token;
}
