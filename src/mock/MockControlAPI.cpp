#include "mock/MockControlAPI.h"

#include "daemon/AgentNames.h"
#include "daemon/PowerState.h"
#include "daemon/TolerantDecoding.h"
#include "mock/MockFixtures.h"
#include "mock/MockScreenRenderer.h"
#include "daemon/VmKey.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QUuid>


using namespace std::chrono_literals;

namespace {

// Simulated latencies of the operations (only with simulated activity on).
constexpr auto shortWait = 120ms;
constexpr auto agentConnectWait = 600ms;
constexpr auto doctorWait = 800ms;
constexpr auto deleteSnapshotWait = 900ms;
constexpr auto setUpInsideWait = 1200ms;
constexpr auto revertSnapshotWait = 1400ms;
constexpr auto createSnapshotWait = 1600ms;

const QString userSession = QStringLiteral("app00001");
const QString userSource = QStringLiteral("user");

QString quoted(const QString &text) { return QStringLiteral("\u201C") + text + QStringLiteral("\u201D"); }

// The text of a power action's refusal, e.g. "“Ubuntu” is shut down, so it can’t kill."
QString refusal(const VmEntry &entry, PowerState state, PowerAction action)
{
    return quoted(entry.name) + QStringLiteral(" is ") + state.label().toLower() + QStringLiteral(", so it can\u2019t ")
        + powerActionWord(action) + QStringLiteral(".");
}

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
    const Transition kill{QString(), QStringLiteral("stopped"), 0ms};
    const Transition start{QStringLiteral("starting"), QStringLiteral("running"), 2500ms};
    const Transition stop{QStringLiteral("stopping"), QStringLiteral("stopped"), 2000ms};
    const Transition resume{QStringLiteral("resuming"), QStringLiteral("running"), 1500ms};
    switch (kind) {
    case K::running:
        switch (action) {
        case A::stop: return stop;
        case A::suspend: return Transition{QStringLiteral("suspending"), QStringLiteral("suspended"), 1500ms};
        case A::restart: return Transition{QStringLiteral("restarting"), QStringLiteral("running"), 3000ms};
        case A::pause: return Transition{QStringLiteral("pausing"), QStringLiteral("paused"), 800ms};
        case A::kill: return kill;
        default: return std::nullopt;
        }
    case K::stopped:
        return action == A::start ? std::optional(start) : std::nullopt;
    case K::suspended:
        return action == A::resume ? std::optional(resume) : std::nullopt;
    case K::paused:
        if (action == A::stop)
            return stop;
        if (action == A::resume)
            return resume;
        return action == A::kill ? std::optional(kill) : std::nullopt;
    case K::transitioning:
        return action == A::kill ? std::optional(kill) : std::nullopt;
    case K::unknown:
        if (action == A::start)
            return start;
        if (action == A::stop)
            return stop;
        return action == A::kill ? std::optional(kill) : std::nullopt;
    }
    return std::nullopt;
}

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

ActionResult done(const QString &message) { return ActionResult{true, message}; }

}

// The sample daemon's state and the synchronous part of every operation (what
// runs after the simulated latency). Shared by the operations under way, so
// an answer never refers to a destroyed object.
class MockBackend final : public std::enable_shared_from_this<MockBackend> {
public:
    MockBackend(bool simulatesActivity, std::shared_ptr<Clock> clock, std::optional<quint32> seed)
        : clock(clock ? std::move(clock) : std::make_shared<BootClock>())
        , simulatesActivity(simulatesActivity)
        , random(seed ? QRandomGenerator(*seed) : QRandomGenerator(QRandomGenerator::global()->generate()))
    {
        const QDateTime now = this->clock->now();
        records = MockFixtures::vms();
        events = MockFixtures::history(now);
        snapshotStore = MockFixtures::snapshots(now);
        agentList = MockFixtures::agents();
        startedAt = now;
        nextLiveEvent = now.addMSecs(3000);
        nextInsideEvent = now.addMSecs(25000);
        powerGeneration.resize(records.size(), 0);
    }

    const std::shared_ptr<Clock> clock;
    Policy policy;
    QList<MockFixtures::VMRecord> records;
    QList<ActivityEvent> events;
    QMap<QString, QList<VMSnapshot>> snapshotStore;
    QList<AgentInfo> agentList;
    const bool simulatesActivity;
    QRandomGenerator random;
    QDateTime startedAt;
    qint64 cycleIndex = 0;
    QDateTime nextLiveEvent;
    bool announcedSecondSession = false;
    QDateTime nextInsideEvent;
    // Bumped by every accepted power action of a VM; a finishing step applies
    // only while its transition is still the VM's latest.
    QList<quint64> powerGeneration;

    // The simulated latency; a cancelled caller stops waiting but still gets
    // its answer.
    QCoro::Task<> latency(std::chrono::milliseconds duration, CancellationToken cancel)
    {
        if (!simulatesActivity || duration <= 0ms || cancel.isCancelled())
            co_return;
        co_await clock->sleep(duration, cancel);
    }

    std::expected<qsizetype, ControlAPIError> recordIndex(const QString &vm) const
    {
        const QString key = vmKey(vm);
        const QString lowered = vm.toLower();
        for (qsizetype i = 0; i < records.size(); ++i) {
            const VmEntry &e = records[i].entry;
            if (vmKey(e.uuid) == key || e.name.toLower() == lowered)
                return i;
        }
        return std::unexpected(ControlAPIError::notFound(QStringLiteral("No VM ") + quoted(vm) + QStringLiteral(".")));
    }

    std::optional<QString> vmName(const std::optional<QString> &vm) const
    {
        if (!vm)
            return std::nullopt;
        const QString key = vmKey(*vm);
        for (const auto &r : records) {
            if (vmKey(r.entry.uuid) == key)
                return r.entry.name;
        }
        return std::nullopt;
    }

    void append(ActivityEvent event)
    {
        events.append(std::move(event));
        if (events.size() > MockControlAPI::eventCapacity)
            events.remove(0, events.size() - MockControlAPI::eventCapacity);
    }

    void record(const QString &source, std::optional<QString> client, const QString &session,
                std::optional<QString> vm, const QString &action, const QString &summary, bool ok,
                std::optional<QString> error, std::optional<qint64> durationMs, const QDateTime &at)
    {
        const qint64 pid = source == userSource ? 4242 : 51377;
        std::optional<QString> name = vmName(vm);
        append(ActivityEvent::make(APIDates::formatFractional(at), session, pid, source, std::move(client),
                                   std::move(vm), std::move(name), action, summary, ok, std::move(error),
                                   durationMs));
    }

    // An action of the person at the host.
    void recordUser(std::optional<QString> vm, const QString &action, const QString &summary,
                    std::optional<qint64> durationMs)
    {
        record(userSource, std::nullopt, userSession, std::move(vm), action, summary, true, std::nullopt, durationMs,
               clock->now());
    }

    VmAgent effectiveAgent(const MockFixtures::VMRecord &r) const
    {
        VmAgent agent = r.entry.agent;
        agent.paused = r.rawPaused || policy.agentsPaused;
        return agent;
    }

    // --- simulated agent activity ---

    bool canAct(const QString &key) const
    {
        if (policy.agentsPaused)
            return false;
        for (const auto &r : records) {
            if (vmKey(r.entry.uuid) == key)
                return r.entry.agent.agentControl && !r.rawPaused && r.entry.state == QLatin1String("running");
        }
        return false;
    }

    bool insideAgentOn(const QString &key) const
    {
        for (const auto &r : records) {
            if (vmKey(r.entry.uuid) == key)
                return r.entry.agent.insideAgent;
        }
        return false;
    }

    QDateTime advanced(const QDateTime &slot, double lowSeconds, double highSeconds)
    {
        const double seconds = lowSeconds + (highSeconds - lowSeconds) * random.generateDouble();
        return slot.addMSecs(qint64(std::llround(seconds * 1000)));
    }

    void simulate()
    {
        if (!simulatesActivity)
            return;
        const QDateTime now = clock->now();
        const QString windows = QString::fromLatin1(MockFixtures::windowsUuid);
        const QString ubuntu = QString::fromLatin1(MockFixtures::ubuntuUuid);
        const QString source = QStringLiteral("mac");

        // Slots advance from the previous slot, not from now: a late poll
        // emits every slot it missed, each with its own time, and slots
        // without an event still pass, so a pause leaves no backlog.
        while (nextLiveEvent <= now) {
            if (canAct(windows)) {
                const MockFixtures::LiveStep &step = MockFixtures::liveCycle()[size_t(cycleIndex % 8)];
                ++cycleIndex;
                record(source, QStringLiteral("claude-code"), QStringLiteral("a1b2c3d4"), windows, step.action,
                       step.summary, true, std::nullopt, step.durationMs, nextLiveEvent);
            }
            nextLiveEvent = advanced(nextLiveEvent, 2.5, 4.5);
        }
        while (nextInsideEvent <= now) {
            if (canAct(ubuntu) && insideAgentOn(ubuntu)) {
                record(QStringLiteral("inside:") + ubuntu, QStringLiteral("codex"), QStringLiteral("c0dexa11"), ubuntu,
                       QStringLiteral("vm_exec"), QStringLiteral("Ran tail -n 50 /var/log/nginx/error.log (exit 0)"),
                       true, std::nullopt, 210, nextInsideEvent);
            }
            nextInsideEvent = advanced(nextInsideEvent, 18, 30);
        }
        if (!announcedSecondSession && now > startedAt.addSecs(45) && canAct(ubuntu)) {
            announcedSecondSession = true;
            record(source, QStringLiteral("gemini"), QStringLiteral("9e3171c1"), ubuntu, QStringLiteral("vm_screenshot"),
                   QStringLiteral("Took a screenshot (1280\u00D7800)"), true, std::nullopt, 330, now);
        }
    }

    // --- operations, after their wait ---

    StatusResponse status()
    {
        simulate();
        StatusResponse response;
        response.version = QStringLiteral("1.0.2");
        DaemonStatus daemon;
        daemon.pid = 4242;
        daemon.port = policy.daemonPort;
        daemon.startedAt = APIDates::formatFractional(startedAt.addSecs(-10800));
        daemon.mcpUrls = MockFixtures::daemonInfo().mcpURLs;
        response.daemon = daemon;
        response.parallels = ParallelsStatus{QStringLiteral("26.1.1 (57300)"), QStringLiteral("Pro"), true, std::nullopt};
        response.policy = policy;
        for (const auto &r : records) {
            VmEntry entry = r.entry;
            entry.agent.paused = r.rawPaused || policy.agentsPaused;
            const QString key = vmKey(entry.uuid);
            entry.lastActivity.reset();
            for (auto it = events.crbegin(); it != events.crend(); ++it) {
                if (vmKey(it->vm.value_or(QString())) == key) {
                    entry.lastActivity = *it;
                    break;
                }
            }
            response.vms.append(entry);
        }
        return response;
    }

    Policy updatePolicy(const PolicyPatch &patch)
    {
        const bool wasPaused = policy.agentsPaused;
        policy = patch.applied(policy);
        if (policy.agentsPaused != wasPaused) {
            if (policy.agentsPaused)
                recordUser(std::nullopt, QStringLiteral("agents_pause"), QStringLiteral("Paused all agents"), std::nullopt);
            else
                recordUser(std::nullopt, QStringLiteral("agents_resume"), QStringLiteral("Resumed all agents"),
                           std::nullopt);
        }
        return policy;
    }

    ControlResult<VmAgent> updateAgent(const QString &vm, const VmAgentPatch &patch)
    {
        const auto index = recordIndex(vm);
        if (!index)
            return std::unexpected(index.error());
        auto &r = records[*index];
        if (patch.paused)
            r.rawPaused = *patch.paused;
        // The stored `paused` stays as it was: what callers see is the effective pause.
        const bool storedPaused = r.entry.agent.paused;
        r.entry.agent = patch.applied(r.entry.agent);
        r.entry.agent.paused = storedPaused;
        if (r.entry.agent.insideAgent && !r.token)
            r.token = newToken();
        return effectiveAgent(r);
    }

    ControlResult<ActionResult> power(const QString &vm, PowerAction action)
    {
        const auto index = recordIndex(vm);
        if (!index)
            return std::unexpected(index.error());
        auto &entry = records[*index].entry;
        const PowerState state = PowerState::parse(entry.state);
        const auto step = transition(state.kind(), action);
        if (!step)
            return std::unexpected(ControlAPIError::conflict(refusal(entry, state, action)));

        if (!step->during.isEmpty())
            entry.state = step->during;
        const quint64 generation = ++powerGeneration[*index];
        const QString uuid = entry.uuid;
        const QString summary = verb(action) + QStringLiteral(" ") + quoted(entry.name);
        if (step->delay > 0ms)
            finishLater(weak_from_this(), clock, uuid, step->final, generation, step->delay);
        recordUser(uuid, QStringLiteral("vm_") + powerActionWord(action), summary, step->delay.count());
        // A kill takes no time: it applies as soon as this call has answered,
        // and nothing can run in between on this thread.
        if (step->delay <= 0ms)
            finishPower(uuid, step->final, generation);
        return done(summary + QStringLiteral("."));
    }

    static QCoro::Task<> finishLater(std::weak_ptr<MockBackend> backend, std::shared_ptr<Clock> clock, QString uuid,
                                     QString state, quint64 generation, std::chrono::milliseconds delay)
    {
        co_await clock->sleep(delay);
        if (auto self = backend.lock())
            self->finishPower(uuid, state, generation);
    }

    void finishPower(const QString &uuid, const QString &state, quint64 generation)
    {
        const QString key = vmKey(uuid);
        for (qsizetype i = 0; i < records.size(); ++i) {
            auto &entry = records[i].entry;
            if (vmKey(entry.uuid) != key)
                continue;
            if (powerGeneration[i] != generation)
                return;  // a later power action of this VM decides its state
            entry.state = state;
            if (state == QLatin1String("running") && !entry.ip)
                entry.ip = QStringLiteral("10.211.55.") + QString::number(i + 7);
            if (state == QLatin1String("stopped"))
                entry.ip.reset();
            return;
        }
    }

    ControlResult<ScreenImage> screen(const QString &vm, qint64 maxWidth, ScreenFormat format)
    {
        const auto index = recordIndex(vm);
        if (!index)
            return std::unexpected(index.error());
        const VmEntry &entry = records[*index].entry;
        if (entry.state != QLatin1String("running"))
            return std::unexpected(ControlAPIError::conflict(quoted(entry.name) + QStringLiteral(" isn\u2019t running.")));
        const QDateTime now = clock->now();
        const auto image = format == ScreenFormat::png
            ? MockScreenRenderer::png(entry.osFamily, entry.name, maxWidth, now)
            : MockScreenRenderer::jpeg(entry.osFamily, entry.name, maxWidth, now);
        if (!image)
            return std::unexpected(ControlAPIError::server(500, QStringLiteral("Couldn\u2019t capture the screen.")));
        return ScreenImage{*image};
    }

    QList<ActivityEvent> activity(std::optional<qint64> limit, const std::optional<QString> &vm,
                                  const std::optional<QString> &after)
    {
        simulate();
        QList<ActivityEvent> result;
        const QString key = vm ? vmKey(*vm) : QString();
        const QString lowered = vm ? vm->toLower() : QString();
        const std::optional<QDateTime> cutoff = APIDates::parse(after);
        for (const ActivityEvent &e : events) {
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
            const qsizetype keep = qsizetype(std::max<qint64>(*limit, 0));
            if (keep < result.size())
                result.remove(0, result.size() - keep);
        }
        return result;
    }

    ControlResult<QList<VMSnapshot>> snapshots(const QString &vm)
    {
        const auto index = recordIndex(vm);
        if (!index)
            return std::unexpected(index.error());
        return snapshotStore.value(records[*index].entry.uuid);
    }

    ControlResult<ActionResult> createSnapshot(const QString &vm, const QString &name)
    {
        const auto index = recordIndex(vm);
        if (!index)
            return std::unexpected(index.error());
        const QString uuid = records[*index].entry.uuid;
        QList<VMSnapshot> list = snapshotStore.value(uuid);
        std::optional<QString> parent;
        for (const VMSnapshot &s : list) {
            if (s.current) {
                parent = s.id;
                break;
            }
        }
        for (VMSnapshot &s : list)
            s.current = false;
        VMSnapshot snapshot;
        snapshot.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        snapshot.name = name;
        snapshot.date = QLocale::c().toString(clock->now().toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        snapshot.current = true;
        snapshot.parentID = parent;
        list.append(snapshot);
        snapshotStore.insert(uuid, list);
        const QString summary = QStringLiteral("Took snapshot ") + quoted(name);
        recordUser(uuid, QStringLiteral("snapshot_create"), summary, 1600);
        return done(summary + QStringLiteral("."));
    }

    // The VM's index and the position of the snapshot `id` in its list.
    std::expected<std::pair<qsizetype, qsizetype>, ControlAPIError> findSnapshot(const QString &vm, const QString &id)
    {
        const auto index = recordIndex(vm);
        if (!index)
            return std::unexpected(index.error());
        const auto it = snapshotStore.constFind(records[*index].entry.uuid);
        if (it != snapshotStore.cend()) {
            for (qsizetype i = 0; i < it->size(); ++i) {
                if (it->at(i).id == id)
                    return std::pair{*index, i};
            }
        }
        return std::unexpected(ControlAPIError::notFound(QStringLiteral("That snapshot no longer exists.")));
    }

    ControlResult<ActionResult> revertSnapshot(const QString &vm, const QString &id)
    {
        const auto found = findSnapshot(vm, id);
        if (!found)
            return std::unexpected(found.error());
        const VmEntry &entry = records[found->first].entry;
        QList<VMSnapshot> &list = snapshotStore[entry.uuid];
        const QString name = list[found->second].name;
        for (VMSnapshot &s : list)
            s.current = s.id == id;
        recordUser(entry.uuid, QStringLiteral("snapshot_revert"), QStringLiteral("Reverted to ") + quoted(name), 1400);
        return done(QStringLiteral("Reverted ") + quoted(entry.name) + QStringLiteral(" to ") + quoted(name)
                    + QStringLiteral("."));
    }

    ControlResult<ActionResult> deleteSnapshot(const QString &vm, const QString &id)
    {
        const auto found = findSnapshot(vm, id);
        if (!found)
            return std::unexpected(found.error());
        const VmEntry &entry = records[found->first].entry;
        QList<VMSnapshot> &list = snapshotStore[entry.uuid];
        const VMSnapshot target = list[found->second];
        list.removeIf([&](const VMSnapshot &s) { return s.id == id; });
        for (VMSnapshot &s : list) {
            if (s.parentID == id)
                s.parentID = target.parentID;
        }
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

    ControlResult<InsideInfo> inside(const QString &vm)
    {
        const auto index = recordIndex(vm);
        if (!index)
            return std::unexpected(index.error());
        const auto &r = records[*index];
        if (r.entry.agent.insideAgent && r.token)
            return MockFixtures::insideInfo(*r.token);
        return InsideInfo{};
    }

    std::expected<void, ControlAPIError> rotateToken(const QString &vm)
    {
        const auto index = recordIndex(vm);
        if (!index)
            return std::unexpected(index.error());
        records[*index].token = newToken();
        return {};
    }

    ControlResult<SetupResult> setUpInside(const QString &vm, const QString &agent)
    {
        const auto index = recordIndex(vm);
        if (!index)
            return std::unexpected(index.error());
        const VmEntry &entry = records[*index].entry;
        if (entry.state != QLatin1String("running"))
            return std::unexpected(ControlAPIError::conflict(QStringLiteral("Start ") + quoted(entry.name)
                                                              + QStringLiteral(" first. Setup runs inside the VM.")));
        if (!entry.agent.insideAgent)
            return std::unexpected(
                ControlAPIError::conflict(QStringLiteral("Turn on ") + quoted(QStringLiteral("Agent inside the VM"))
                                          + QStringLiteral(" first.")));
        const QString displayName = AgentNames::displayName(agent, agentList);
        const bool windows = entry.osFamily == QLatin1String("windows");
        const QString home = windows ? QStringLiteral("C:\\Users\\dana") : QStringLiteral("/home/dana");
        const QString sep = windows ? QStringLiteral("\\") : QStringLiteral("/");
        QString suffix;
        QString step;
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
        const QString log = QStringList{
            QStringLiteral("$ ") + step,
            QStringLiteral("Checked that ") + displayName + QStringLiteral(" is installed in the guest: yes"),
            QStringLiteral("Wrote ") + path,
            QStringLiteral("Verified: ") + path + QStringLiteral(" contains server ") + quoted(QStringLiteral("quorvex")),
        }.join(QLatin1Char('\n'));
        const QString message = displayName + QStringLiteral(" is set up inside ") + quoted(entry.name)
            + QStringLiteral(". Restart ") + displayName + QStringLiteral(" there to load it.");
        return SetupResult{true, message, log};
    }

    ControlResult<PasswordInfo> setPassword(const QString &vm, const QString &user, const QString &password)
    {
        const auto index = recordIndex(vm);
        if (!index)
            return std::unexpected(index.error());
        if (user.isEmpty() || password.isEmpty())
            return std::unexpected(
                ControlAPIError::server(400, QStringLiteral("Both a user name and a password are needed.")));
        auto &r = records[*index];
        r.entry.agent.signinUser = user;
        r.entry.agent.hasPassword = true;
        // Only a mask is kept; the password itself is dropped here.
        r.password = QStringLiteral("\u2022\u2022\u2022\u2022");
        return PasswordInfo{user, true};
    }

    ControlResult<PasswordInfo> removePassword(const QString &vm)
    {
        const auto index = recordIndex(vm);
        if (!index)
            return std::unexpected(index.error());
        auto &r = records[*index];
        r.entry.agent.signinUser.reset();
        r.entry.agent.hasPassword = false;
        r.password.reset();
        return PasswordInfo{std::nullopt, false};
    }

    std::expected<qsizetype, ControlAPIError> agentIndex(const QString &id) const
    {
        for (qsizetype i = 0; i < agentList.size(); ++i) {
            if (agentList[i].id == id)
                return i;
        }
        return std::unexpected(
            ControlAPIError::notFound(QStringLiteral("Unknown agent ") + quoted(id) + QStringLiteral(".")));
    }

    ControlResult<ActionResult> connectAgent(const QString &id)
    {
        const auto index = agentIndex(id);
        if (!index)
            return std::unexpected(index.error());
        AgentInfo &agent = agentList[*index];
        if (!agent.detected)
            return std::unexpected(
                ControlAPIError::server(400, agent.name + QStringLiteral(" isn\u2019t installed on this Mac.")));
        agent.configured = true;
        return done(QStringLiteral("Added to ") + agent.name + QStringLiteral(". Quit and reopen it to load the server."));
    }

    ControlResult<ActionResult> disconnectAgent(const QString &id)
    {
        const auto index = agentIndex(id);
        if (!index)
            return std::unexpected(index.error());
        AgentInfo &agent = agentList[*index];
        agent.configured = false;
        return done(QStringLiteral("Removed from ") + agent.name + QStringLiteral("."));
    }

    ControlResult<DoctorReport> doctor(const std::optional<QString> &vm)
    {
        if (!vm)
            return MockFixtures::doctor(std::nullopt);
        const auto index = recordIndex(*vm);
        if (!index)
            return std::unexpected(index.error());
        return MockFixtures::doctor(records[*index].entry.name);
    }

    static QString newToken()
    {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        QString token = QStringLiteral("hwdn_");
        for (int i = 0; i < 43; ++i)
            token.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(64)]));
        return token;
    }
};

namespace {

// Waits the operation's latency, then runs its synchronous part. `work` is
// taken by value so its captured arguments live in the coroutine frame.
template<class Work>
auto afterLatency(std::shared_ptr<MockBackend> backend, std::chrono::milliseconds wait, CancellationToken cancel,
                  Work work) -> QCoro::Task<decltype(work(*backend))>
{
    co_await backend->latency(wait, cancel);
    co_return work(*backend);
}

template<class T>
ControlResult<T> ok(T value)
{
    return ControlResult<T>(std::move(value));
}

}

MockControlAPI::MockControlAPI(bool simulatesActivity, std::shared_ptr<Clock> clock, std::optional<quint32> seed)
    : m_backend(std::make_shared<MockBackend>(simulatesActivity, std::move(clock), seed))
{
}

MockControlAPI::~MockControlAPI() = default;

QCoro::Task<ControlResult<StatusResponse>> MockControlAPI::status(CancellationToken cancel)
{
    return afterLatency(m_backend, shortWait, std::move(cancel), [](MockBackend &b) { return ok(b.status()); });
}

QCoro::Task<ControlResult<std::optional<Policy>>> MockControlAPI::updatePolicy(PolicyPatch patch, CancellationToken cancel)
{
    return afterLatency(m_backend, shortWait, std::move(cancel),
                        [patch](MockBackend &b) { return ok(std::optional(b.updatePolicy(patch))); });
}

QCoro::Task<ControlResult<VmAgent>> MockControlAPI::updateAgent(QString vm, VmAgentPatch patch, CancellationToken cancel)
{
    return afterLatency(m_backend, shortWait, std::move(cancel),
                        [vm, patch](MockBackend &b) { return b.updateAgent(vm, patch); });
}

QCoro::Task<ControlResult<ActionResult>> MockControlAPI::power(QString vm, PowerAction action, CancellationToken cancel)
{
    return afterLatency(m_backend, shortWait, std::move(cancel),
                        [vm, action](MockBackend &b) { return b.power(vm, action); });
}

QCoro::Task<ControlResult<ScreenImage>> MockControlAPI::screen(QString vm, qint64 maxWidth, ScreenFormat format,
                                                              CancellationToken cancel)
{
    return afterLatency(m_backend, 0ms, std::move(cancel),
                        [vm, maxWidth, format](MockBackend &b) { return b.screen(vm, maxWidth, format); });
}

QCoro::Task<ControlResult<QList<VMSnapshot>>> MockControlAPI::snapshots(QString vm, CancellationToken cancel)
{
    return afterLatency(m_backend, shortWait, std::move(cancel), [vm](MockBackend &b) { return b.snapshots(vm); });
}

QCoro::Task<ControlResult<ActionResult>> MockControlAPI::createSnapshot(QString vm, QString name,
                                                                        std::optional<QString> description,
                                                                        CancellationToken cancel)
{
    Q_UNUSED(description)
    return afterLatency(m_backend, createSnapshotWait, std::move(cancel),
                        [vm, name](MockBackend &b) { return b.createSnapshot(vm, name); });
}

QCoro::Task<ControlResult<ActionResult>> MockControlAPI::revertSnapshot(QString vm, QString id, CancellationToken cancel)
{
    return afterLatency(m_backend, revertSnapshotWait, std::move(cancel),
                        [vm, id](MockBackend &b) { return b.revertSnapshot(vm, id); });
}

QCoro::Task<ControlResult<ActionResult>> MockControlAPI::deleteSnapshot(QString vm, QString id, CancellationToken cancel)
{
    return afterLatency(m_backend, deleteSnapshotWait, std::move(cancel),
                        [vm, id](MockBackend &b) { return b.deleteSnapshot(vm, id); });
}

QCoro::Task<ControlResult<InsideInfo>> MockControlAPI::inside(QString vm, CancellationToken cancel)
{
    return afterLatency(m_backend, shortWait, std::move(cancel), [vm](MockBackend &b) { return b.inside(vm); });
}

QCoro::Task<ControlResult<InsideInfo>> MockControlAPI::rotateInsideToken(QString vm, CancellationToken cancel)
{
    // The new token is stored before the second wait, so other calls may see
    // it before this one answers.
    const std::shared_ptr<MockBackend> backend = m_backend;
    co_await backend->latency(shortWait, cancel);
    if (const auto rotated = backend->rotateToken(vm); !rotated)
        co_return std::unexpected(rotated.error());
    co_await backend->latency(shortWait, cancel);
    co_return backend->inside(vm);
}

QCoro::Task<ControlResult<SetupResult>> MockControlAPI::setUpInside(QString vm, QString agent, CancellationToken cancel)
{
    return afterLatency(m_backend, setUpInsideWait, std::move(cancel),
                        [vm, agent](MockBackend &b) { return b.setUpInside(vm, agent); });
}

QCoro::Task<ControlResult<PasswordInfo>> MockControlAPI::setPassword(QString vm, QString user, QString password,
                                                                     CancellationToken cancel)
{
    return afterLatency(m_backend, shortWait, std::move(cancel),
                        [vm, user, password](MockBackend &b) { return b.setPassword(vm, user, password); });
}

QCoro::Task<ControlResult<PasswordInfo>> MockControlAPI::removePassword(QString vm, CancellationToken cancel)
{
    return afterLatency(m_backend, shortWait, std::move(cancel), [vm](MockBackend &b) { return b.removePassword(vm); });
}

QCoro::Task<ControlResult<QList<ActivityEvent>>> MockControlAPI::activity(std::optional<qint64> limit,
                                                                          std::optional<QString> vm,
                                                                          std::optional<QString> after,
                                                                          CancellationToken cancel)
{
    return afterLatency(m_backend, 0ms, std::move(cancel),
                        [limit, vm, after](MockBackend &b) { return ok(b.activity(limit, vm, after)); });
}

QCoro::Task<ControlResult<QList<AgentInfo>>> MockControlAPI::agents(CancellationToken cancel)
{
    return afterLatency(m_backend, shortWait, std::move(cancel), [](MockBackend &b) { return ok(b.agentList); });
}

QCoro::Task<ControlResult<ActionResult>> MockControlAPI::connectAgent(QString id, CancellationToken cancel)
{
    return afterLatency(m_backend, agentConnectWait, std::move(cancel),
                        [id](MockBackend &b) { return b.connectAgent(id); });
}

QCoro::Task<ControlResult<ActionResult>> MockControlAPI::disconnectAgent(QString id, CancellationToken cancel)
{
    return afterLatency(m_backend, agentConnectWait, std::move(cancel),
                        [id](MockBackend &b) { return b.disconnectAgent(id); });
}

QCoro::Task<ControlResult<DoctorReport>> MockControlAPI::doctor(std::optional<QString> vm, CancellationToken cancel)
{
    return afterLatency(m_backend, doctorWait, std::move(cancel), [vm](MockBackend &b) { return b.doctor(vm); });
}
