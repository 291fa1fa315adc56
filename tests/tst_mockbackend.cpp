/*
 * Tests MockControlAPI, the simulated control backend, against a ManualClock, so time moves only
 * when a test moves it. The first constructor argument turns simulation on. When it is off,
 * answers are ready at once and no background events appear, though power transitions still finish
 * on the clock. When it is on, each call first waits a fixed latency, and seeded agent sessions
 * append events to the activity log on a schedule. Helpers advance the clock in small steps and
 * pump the event loop between steps, and answer() drives a task to completion. init gives each
 * test a fresh clock; cleanup runs out pending transitions before the clock is dropped.
 */
#include "mock/MockControlAPI.h"

#include "daemon/TolerantDecoding.h"
#include "mock/MockFixtures.h"
#include "daemon/Clock.h"
#include "support/ManualClock.h"

#include <QBuffer>
#include <QImageReader>
#include <QtTest>

#include <ctime>

using namespace std::chrono_literals;

namespace {
// Fixes the spacing of the simulated events, so every run sees the same.
constexpr quint32 sampleSeed = 20260302;

// Uuids of the three fixture VMs. status lists W first and M last.
const QString W = QString::fromLatin1(MockFixtures::windowsUuid);
const QString U = QString::fromLatin1(MockFixtures::ubuntuUuid);
const QString M = QString::fromLatin1(MockFixtures::macUuid);
// Number of events in the fixture history. Events from index 14 on are those a test caused, and
// index 13 is the newest fixture event.
constexpr qsizetype historySize = 14;

// Lets the pauses that the manual clock has ended resume (they resume from
// the event loop).
void settle()
{
    // Several passes rather than one, so a task resumed in one pass can start work that completes
    // in the next.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Advances the clock in small steps, resuming what falls due on the way, so
// nothing sees a jump larger than a step.
void pass(ManualClock &clock, std::chrono::milliseconds span, std::chrono::milliseconds step = 100ms)
{
    // The last step is cut to what is left: a span of 250 ms with 100 ms steps advances 100, 100,
    // then 50.
    for (auto done = 0ms; done < span; done += step) {
        clock.advance(std::min(step, span - done));
        settle();
    }
}

// Set by init so answer() can move time without being passed a clock; cleared in cleanup.
ManualClock *currentClock = nullptr;

// The answer of an operation. One that still waits for its simulated latency
// gets the clock moved on in small steps until it answers.
template<class T>
T answer(QCoro::Task<T> &task)
{
    settle();
    // At most 500 steps of 10 ms, that is 5 s of clock time, before qFatal. The longest latency
    // tested is 1.6 s.
    for (int i = 0; i < 500 && !task.isReady(); ++i) {
        currentClock->advance(10ms);
        settle();
    }
    if (!task.isReady())
        qFatal("operation still waiting");
    return QCoro::waitFor(task);
}

// Overload for a temporary task, so calls such as answer(api.status()) work; the temporary lives
// until the call returns.
template<class T>
T answer(QCoro::Task<T> &&task)
{
    return answer(task);
}

// Finds a VM by exact uuid in a fresh status. Under simulation the status call itself waits its
// latency, so this moves the clock.
VmEntry vmOf(MockControlAPI &api, const QString &uuid)
{
    const auto status = answer(api.status());
    for (const VmEntry &vm : status->vms) {
        if (vm.uuid == uuid)
            return vm;
    }
    qFatal("no such VM");
}

// Every event with no limit, VM or time filter, oldest first, so positions match the fixture
// history.
QList<ActivityEvent> allEvents(MockControlAPI &api) { return *answer(api.activity(std::nullopt, std::nullopt, std::nullopt)); }

// Called with historySize, this gives only the events added since construction, as long as the log
// has not been trimmed.
QList<ActivityEvent> eventsSince(MockControlAPI &api, qsizetype from)
{
    return allEvents(api).mid(from);
}

// Advances like pass() and asks for activity after every step, as the
// model's activity loop does.
void poll(MockControlAPI &api, ManualClock &clock, std::chrono::milliseconds span, std::chrono::milliseconds step)
{
    // Asking after every step matters because some simulated events are stamped at the moment
    // activity is requested, not at a scheduled slot.
    for (auto done = 0ms; done < span; done += step) {
        clock.advance(std::min(step, span - done));
        settle();
        allEvents(api);
    }
}

// The error's message, or an empty string when it has none.
QString errorText(const ControlAPIError &e) { return e.message().value_or(QString()); }

}

class MockBackendTest final : public QObject {
    Q_OBJECT

    std::shared_ptr<ManualClock> clock;

private slots:
    void initTestCase()
    {
        // With the zone set to UTC, local wall-clock strings read the same on every machine; tzset
        // makes the C library reread TZ.
        qputenv("TZ", "UTC");
        tzset();
    }

    void init()
    {
        // Each test gets its own clock, so no schedule leaks from one test into the next.
        clock = std::make_shared<ManualClock>();
        currentClock = clock.get();
    }

    void cleanup()
    {
        // Let every pending transition end so no paused task outlives the test.
        pass(*clock, 10s, 1s);
        currentClock = nullptr;
        clock.reset();
    }

    // --- sample control backend ---

    void withoutSimulationNothingWaits()
    {
        // Even a snapshot and a doctor report answer without waiting, and ten clock minutes add no
        // events.
        MockControlAPI api(false, clock);
        auto status = api.status();
        QVERIFY(status.isReady());
        auto created = api.createSnapshot(W, QStringLiteral("x"), std::nullopt);
        QVERIFY(created.isReady());
        auto doctor = api.doctor(U);
        QVERIFY(doctor.isReady());
        const qsizetype before = allEvents(api).size();
        pass(*clock, 10min, 5s);
        QCOMPARE(answer(api.status())->vms.size(), 3);
        QCOMPARE(allEvents(api).size(), before);
    }

    void vmLookup_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("found");
        QTest::newRow("uuid") << U << true;
        QTest::newRow("uuid upper case") << U.toUpper() << true;
        // Uuids match ignoring case, braces and surrounding spaces, tabs and newlines. Names match
        // ignoring case but are not trimmed.
        QTest::newRow("braces and blanks") << QStringLiteral(" {") + U.toUpper() + QStringLiteral("}\n\t") << true;
        QTest::newRow("name") << QStringLiteral("Ubuntu 24.04") << true;
        QTest::newRow("name any case") << QStringLiteral("UBUNTU 24.04") << true;
        QTest::newRow("name is not trimmed") << QStringLiteral(" Ubuntu 24.04") << false;
        // A trailing carriage return is not stripped, so the lookup fails.
        QTest::newRow("carriage return is not trimmed") << U + QStringLiteral("\r") << false;
        QTest::newRow("unknown") << QStringLiteral("{nope}") << false;
    }

    void vmLookup()
    {
        QFETCH(QString, request);
        QFETCH(bool, found);
        MockControlAPI api(false, clock);
        const auto result = answer(api.snapshots(request));
        if (found) {
            QVERIFY(result.has_value());
            // Every found row resolves to U, which has two fixture snapshots.
            QCOMPARE(result->size(), 2);
        } else {
            QVERIFY(!result.has_value());
            // The not-found message quotes the request exactly as given.
            QCOMPARE(result.error(), ControlAPIError::notFound(QStringLiteral("No VM “") + request + QStringLiteral("”.")));
        }
    }

    void statusDescribesSampleDaemon()
    {
        MockControlAPI api(false, clock);
        const StatusResponse status = *answer(api.status());
        QCOMPARE(status.version, QStringLiteral("1.0.2"));
        QCOMPARE(status.daemon->pid, qint64(4242));
        QCOMPARE(status.daemon->port, qint64(7865));
        // The daemon reports having started 10800 s, three hours, before the clock's current time.
        QCOMPARE(status.daemon->startedAt, APIDates::formatFractional(clock->now().addSecs(-10800)));
        QCOMPARE(status.daemon->mcpUrls, MockFixtures::daemonInfo().mcpURLs);
        QCOMPARE(status.parallels, (ParallelsStatus{QStringLiteral("26.1.1 (57300)"), QStringLiteral("Pro"), true, std::nullopt}));
        QCOMPARE(status.policy, Policy{});
        QCOMPARE(status.vms.size(), 3);
        QCOMPARE(status.vms[0].uuid, W);
        QCOMPARE(status.vms[2].uuid, M);
        // Each VM's newest event by position in the log.
        const QList<ActivityEvent> history = allEvents(api);
        QCOMPARE(status.vms[0].lastActivity, history[13]);
        QCOMPARE(status.vms[1].lastActivity, history[5]);
        QCOMPARE(status.vms[2].lastActivity, history[6]);
    }

    void answersAreCopies()
    {
        MockControlAPI api(false, clock);
        // Editing a returned copy must not change the backend: later status and agents calls still
        // show fixture values.
        StatusResponse status = *answer(api.status());
        status.vms[0].name = QStringLiteral("changed");
        QList<AgentInfo> agents = *answer(api.agents());
        agents[0].configured = false;
        QCOMPARE(vmOf(api, W).name, QStringLiteral("Windows 11"));
        QVERIFY(answer(api.agents())->at(0).configured);
    }

    void policyPauseIsRecorded()
    {
        MockControlAPI api(false, clock);
        PolicyPatch port;
        port.daemonPort = 9000;
        port.agentsPaused = false;
        // A port change alone logs nothing, and status then reports the new port.
        QCOMPARE(answer(api.updatePolicy(port))->value().daemonPort, qint64(9000));
        QCOMPARE(allEvents(api).size(), historySize);
        QCOMPARE(answer(api.status())->daemon->port, qint64(9000));

        PolicyPatch pause;
        pause.agentsPaused = true;
        QVERIFY(answer(api.updatePolicy(pause))->value().agentsPaused);
        QVERIFY(answer(api.updatePolicy(pause))->value().agentsPaused);  // unchanged: nothing more
        PolicyPatch resume;
        resume.agentsPaused = false;
        answer(api.updatePolicy(resume));

        // Only real changes of agentsPaused log an event. Pause, a repeated pause and a resume
        // give two events. Each is attributed to the user session with the daemon's pid and has no
        // VM or duration.
        const QList<ActivityEvent> added = eventsSince(api, historySize);
        QCOMPARE(added.size(), 2);
        QCOMPARE(added[0].action, QStringLiteral("agents_pause"));
        QCOMPARE(added[0].summary, QStringLiteral("Paused all agents"));
        QCOMPARE(added[0].source, QStringLiteral("user"));
        QCOMPARE(added[0].session, QStringLiteral("app00001"));
        QCOMPARE(added[0].pid, qint64(4242));
        QCOMPARE(added[0].vm, std::nullopt);
        QCOMPARE(added[0].durationMs, std::nullopt);
        // Stamped with the clock's current time, formatted with fractional seconds.
        QCOMPARE(added[0].ts, APIDates::formatFractional(clock->now()));
        QCOMPARE(added[1].action, QStringLiteral("agents_resume"));
        QCOMPARE(added[1].summary, QStringLiteral("Resumed all agents"));
    }

    void globalPauseOverridesVmPause()
    {
        MockControlAPI api(false, clock);
        VmAgentPatch ownPause;
        ownPause.paused = true;
        // U is paused by its own switch before the global pause.
        QVERIFY(answer(api.updateAgent(U, ownPause))->paused);

        PolicyPatch pause;
        pause.agentsPaused = true;
        answer(api.updatePolicy(pause));
        const auto paused = answer(api.status());
        for (const VmEntry &vm : paused->vms)
            QVERIFY(vm.agent.paused);
        VmAgentPatch unpause;
        unpause.paused = false;
        QVERIFY(answer(api.updateAgent(U, unpause))->paused);
        answer(api.updateAgent(W, ownPause));

        pause.agentsPaused = false;
        answer(api.updatePolicy(pause));
        // Lifting the global pause shows each VM's own switch: W was paused during the global
        // pause, U was unpaused, and M was never touched.
        QVERIFY(vmOf(api, W).agent.paused);
        QVERIFY(!vmOf(api, U).agent.paused);
        QVERIFY(!vmOf(api, M).agent.paused);
    }

    void updateAgentChangesOnlyPatchedFlags()
    {
        MockControlAPI api(false, clock);
        VmAgentPatch patch;
        patch.adminExec = false;
        patch.confirmDestructive = true;
        // Flags not set in the patch keep their fixture values. The returned agent equals what
        // status shows, and no event is logged.
        const VmAgent agent = *answer(api.updateAgent(W, patch));
        QVERIFY(!agent.adminExec);
        QVERIFY(agent.confirmDestructive);
        QVERIFY(agent.autoCheckpoint);
        QCOMPARE(agent.signinUser, QStringLiteral("dana"));
        QVERIFY(agent.hasPassword);
        QCOMPARE(vmOf(api, W).agent, agent);
        QCOMPARE(allEvents(api).size(), historySize);
    }

    void insideAgentGetsToken()
    {
        MockControlAPI api(false, clock);
        QVERIFY(!answer(api.inside(W))->enabled);
        VmAgentPatch on;
        on.insideAgent = true;
        answer(api.updateAgent(W, on));
        const InsideInfo info = *answer(api.inside(W));
        QVERIFY(info.enabled);
        // W had no token, so turning its inside agent on creates one. It is 48 characters: the
        // fixed five-character prefix plus 43 letters, digits, "_" or "-". It also differs from
        // the fixture token.
        QCOMPARE(info.token->size(), 48);
        QVERIFY(info.token->startsWith(QStringLiteral("hwdn_")));
        QVERIFY(*info.token != QLatin1String(MockFixtures::agentToken));
        const QRegularExpression alphabet(QStringLiteral("^hwdn_[A-Za-z0-9_-]{43}$"));
        QVERIFY(alphabet.match(*info.token).hasMatch());

        // Switching off keeps the token; switching on again shows the same one.
        VmAgentPatch off;
        off.insideAgent = false;
        answer(api.updateAgent(W, off));
        // While switched off, inside() answers a default InsideInfo, so the stored token is
        // hidden.
        QCOMPARE(*answer(api.inside(W)), InsideInfo{});
        answer(api.updateAgent(W, on));
        QCOMPARE(answer(api.inside(W))->token, info.token);

        // A VM that has a token keeps it.
        answer(api.updateAgent(U, on));
        QCOMPARE(answer(api.inside(U))->token, QString::fromLatin1(MockFixtures::agentToken));
    }

    void powerStartTakesTime()
    {
        MockControlAPI api(false, clock);
        // Start answers at once and puts M in "starting" with no address; the event records a
        // duration of 2500 ms. At 2400 ms M is still starting, and by 2600 ms it is running with
        // an address.
        const auto result = answer(api.power(M, PowerAction::start));
        QCOMPARE(*result, (ActionResult{true, QStringLiteral("Started “macOS Sequoia”.")}));
        QCOMPARE(vmOf(api, M).state, QStringLiteral("starting"));
        QCOMPARE(vmOf(api, M).ip, std::nullopt);
        const ActivityEvent event = allEvents(api).last();
        QCOMPARE(event.action, QStringLiteral("vm_start"));
        QCOMPARE(event.summary, QStringLiteral("Started “macOS Sequoia”"));
        QCOMPARE(event.durationMs, qint64(2500));
        QCOMPARE(event.vm, M);
        QCOMPARE(event.vmName, QStringLiteral("macOS Sequoia"));

        pass(*clock, 2400ms);
        QCOMPARE(vmOf(api, M).state, QStringLiteral("starting"));
        pass(*clock, 200ms);
        QCOMPARE(vmOf(api, M).state, QStringLiteral("running"));
        QCOMPARE(vmOf(api, M).ip, QStringLiteral("10.211.55.9"));
    }

    void powerTransitions_data()
    {
        QTest::addColumn<QString>("vm");
        QTest::addColumn<PowerAction>("action");
        QTest::addColumn<QString>("during");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("message");
        // Each action passes through an in-between state lasting delayMs. Kill has no such state:
        // it goes straight to stopped with a duration of 0. Restart ends running, where it began.
        QTest::newRow("stop") << W << PowerAction::stop << "stopping" << "stopped" << 2000 << "Shut down “Windows 11”.";
        QTest::newRow("suspend") << W << PowerAction::suspend << "suspending" << "suspended" << 1500 << "Suspended “Windows 11”.";
        QTest::newRow("restart") << U << PowerAction::restart << "restarting" << "running" << 3000 << "Restarted “Ubuntu 24.04”.";
        QTest::newRow("pause") << U << PowerAction::pause << "pausing" << "paused" << 800 << "Paused “Ubuntu 24.04”.";
        QTest::newRow("kill") << W << PowerAction::kill << "stopped" << "stopped" << 0 << "Forced off “Windows 11”.";
    }

    void powerTransitions()
    {
        QFETCH(QString, vm);
        QFETCH(PowerAction, action);
        QFETCH(QString, during);
        QFETCH(QString, after);
        QFETCH(int, delayMs);
        QFETCH(QString, message);
        MockControlAPI api(false, clock);
        // W and U both begin running with an address, so dereferencing ip is valid.
        const QString ipBefore = *vmOf(api, vm).ip;
        QCOMPARE(answer(api.power(vm, action))->message, message);
        QCOMPARE(vmOf(api, vm).state, during);
        QCOMPARE(allEvents(api).last().durationMs, qint64(delayMs));
        QCOMPARE(allEvents(api).last().action, QStringLiteral("vm_") + powerActionWord(action));
        // 100 ms past the delay lets the finishing step fire within the stepped advance.
        pass(*clock, std::chrono::milliseconds(delayMs + 100));
        const VmEntry entry = vmOf(api, vm);
        QCOMPARE(entry.state, after);
        // Stopping clears the address; every other state keeps it.
        QCOMPARE(entry.ip, after == QLatin1String("stopped") ? std::nullopt : std::optional(ipBefore));
    }

    void powerRefusals_data()
    {
        QTest::addColumn<QList<PowerAction>>("before");
        QTest::addColumn<QString>("vm");
        QTest::addColumn<PowerAction>("action");
        QTest::addColumn<QString>("message");
        QTest::newRow("start running") << QList<PowerAction>{} << W << PowerAction::start
                                       << "“Windows 11” is running, so it can’t start.";
        QTest::newRow("resume running") << QList<PowerAction>{} << W << PowerAction::resume
                                        << "“Windows 11” is running, so it can’t resume.";
        // Refusals name the current state in words, so "stopped" reads "shut down". Each action in
        // before first drives the VM into that state.
        QTest::newRow("kill stopped") << QList<PowerAction>{} << M << PowerAction::kill
                                      << "“macOS Sequoia” is shut down, so it can’t kill.";
        QTest::newRow("kill suspended") << QList<PowerAction>{PowerAction::suspend} << W << PowerAction::kill
                                        << "“Windows 11” is suspended, so it can’t kill.";
        QTest::newRow("pause paused") << QList<PowerAction>{PowerAction::pause} << U << PowerAction::pause
                                      << "“Ubuntu 24.04” is paused, so it can’t pause.";
    }

    void powerRefusals()
    {
        QFETCH(QList<PowerAction>, before);
        QFETCH(QString, vm);
        QFETCH(PowerAction, action);
        QFETCH(QString, message);
        MockControlAPI api(false, clock);
        for (PowerAction a : before) {
            QVERIFY(answer(api.power(vm, a)).has_value());
            // 4 s covers the longest transition used here: suspend takes 1.5 s and pause 0.8 s.
            pass(*clock, 4s, 500ms);
        }
        const VmEntry entry = vmOf(api, vm);
        const qsizetype events = allEvents(api).size();
        const auto result = answer(api.power(vm, action));
        // A refusal changes neither the VM nor the log.
        QVERIFY(!result);
        QCOMPARE(result.error(), ControlAPIError::conflict(message));
        QCOMPARE(vmOf(api, vm), entry);
        QCOMPARE(allEvents(api).size(), events);
    }

    // While M is starting, every action except kill is refused, and the message carries the
    // transitional state. Kill is then accepted and stops M at once.
    void inTransitionOnlyKillIsAllowed()
    {
        MockControlAPI api(false, clock);
        answer(api.power(M, PowerAction::start));
        for (PowerAction a : allPowerActions) {
            if (a == PowerAction::kill)
                continue;
            const auto result = answer(api.power(M, a));
            QVERIFY(!result);
            QCOMPARE(errorText(result.error()),
                     QStringLiteral("“macOS Sequoia” is starting…, so it can’t ") + powerActionWord(a) + QStringLiteral("."));
        }
        QVERIFY(answer(api.power(M, PowerAction::kill)).has_value());
        QCOMPARE(vmOf(api, M).state, QStringLiteral("stopped"));
    }

    void laterPowerActionWins()
    {
        MockControlAPI api(false, clock);
        answer(api.power(M, PowerAction::start));
        pass(*clock, 1s);
        // The kill lands 1 s into the 2.5 s start.
        answer(api.power(M, PowerAction::kill));
        QCOMPARE(vmOf(api, M).state, QStringLiteral("stopped"));
        // The start's finishing step falls due now but must not revive the VM.
        pass(*clock, 3s);
        QCOMPARE(vmOf(api, M).state, QStringLiteral("stopped"));
        QCOMPARE(vmOf(api, M).ip, std::nullopt);

        // A new start after the kill finishes as usual.
        answer(api.power(M, PowerAction::start));
        pass(*clock, 3s);
        QCOMPARE(vmOf(api, M).state, QStringLiteral("running"));

        // A kill during a restart of a running VM: stays stopped.
        answer(api.power(W, PowerAction::restart));
        // W's restart is killed straight away, so the restart's finishing step, due at 3 s, must
        // not bring W back to running.
        answer(api.power(W, PowerAction::kill));
        pass(*clock, 4s);
        QCOMPARE(vmOf(api, W).state, QStringLiteral("stopped"));
    }

    void transitionOutlivingBackendIsHarmless()
    {
        // The backend is destroyed while its start is pending, so the finishing step, due at 2.5
        // s, falls due after the object is gone. The test passes if nothing crashes.
        auto api = std::make_unique<MockControlAPI>(false, clock);
        answer(api->power(M, PowerAction::start));
        api.reset();
        pass(*clock, 3s);
    }

    void screenOfRunningVm_data()
    {
        QTest::addColumn<ScreenFormat>("format");
        QTest::addColumn<QByteArray>("decodedAs");
        QTest::newRow("jpeg") << ScreenFormat::jpeg << QByteArray("jpeg");
        QTest::newRow("png") << ScreenFormat::png << QByteArray("png");
    }

    void screenOfRunningVm()
    {
        QFETCH(ScreenFormat, format);
        QFETCH(QByteArray, decodedAs);
        // Simulation is on with the fixed seed. The lower-case name finds W by name. The returned
        // bytes are decoded to check the format and the size, 640 wide by 400 high.
        MockControlAPI api(true, clock, sampleSeed);
        auto task = api.screen(QStringLiteral("windows 11"), 640, format);
        QVERIFY(task.isReady());  // no simulated latency for screens
        QByteArray data = answer(task)->data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        QCOMPARE(reader.format(), decodedAs);
        QCOMPARE(reader.read().size(), QSize(640, 400));
    }

    void screenOfStoppedVm()
    {
        MockControlAPI api(false, clock);
        // Screens need a running VM. Stopped M is refused, and so is W right after stop, because
        // it is already in "stopping".
        const auto result = answer(api.screen(M, 960, ScreenFormat::jpeg));
        QCOMPARE(result.error(), ControlAPIError::conflict(QStringLiteral("“macOS Sequoia” isn’t running.")));
        answer(api.power(W, PowerAction::stop));
        QCOMPARE(answer(api.screen(W, 960, ScreenFormat::jpeg)).error(),
                 ControlAPIError::conflict(QStringLiteral("“Windows 11” isn’t running.")));
        QCOMPARE(answer(api.screen(QStringLiteral("x"), 960, ScreenFormat::jpeg)).error(),
                 ControlAPIError::notFound(QStringLiteral("No VM “x”.")));
    }

    void activityFilters_data()
    {
        QTest::addColumn<std::optional<qint64>>("limit");
        QTest::addColumn<std::optional<QString>>("vm");
        QTest::addColumn<std::optional<QString>>("after");
        QTest::addColumn<QList<int>>("expected");  // positions in the history
        // limit keeps the newest N matches, and zero or negative gives none. vm matches by key or
        // by name, as in the other calls. An after value that cannot be parsed is ignored.
        const std::optional<qint64> noLimit;
        const std::optional<QString> none;
        QTest::newRow("everything") << noLimit << none << none << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
        QTest::newRow("limit 0") << std::optional<qint64>(0) << none << none << QList<int>{};
        QTest::newRow("negative limit") << std::optional<qint64>(-3) << none << none << QList<int>{};
        QTest::newRow("newest three") << std::optional<qint64>(3) << none << none << QList<int>{11, 12, 13};
        // M has a single history event, 6, so a limit of 99 returns only that event.
        QTest::newRow("limit above matches") << std::optional<qint64>(99) << std::optional<QString>(M) << none
                                             << QList<int>{6};
        // U's events are 0, 2, 3, 4 and 5; with a limit of 2 the last row keeps the newest two, 4
        // and 5.
        QTest::newRow("vm by key") << noLimit << std::optional<QString>(QStringLiteral("{") + U.toUpper() + QStringLiteral("}"))
                                   << none << QList<int>{0, 2, 3, 4, 5};
        QTest::newRow("vm by name") << noLimit << std::optional<QString>(QStringLiteral("MACOS SEQUOIA")) << none
                                    << QList<int>{6};
        // "soon" cannot be parsed, so only the limit applies, giving the newest two, 12 and 13.
        QTest::newRow("unparsable after") << std::optional<qint64>(2) << none << std::optional<QString>(QStringLiteral("soon"))
                                          << QList<int>{12, 13};
        QTest::newRow("vm and limit") << std::optional<qint64>(2) << std::optional<QString>(U) << none << QList<int>{4, 5};
    }

    void activityFilters()
    {
        QFETCH(std::optional<qint64>, limit);
        QFETCH(std::optional<QString>, vm);
        QFETCH(std::optional<QString>, after);
        QFETCH(QList<int>, expected);
        MockControlAPI api(false, clock);
        // Expected events are picked by position from a full read, so the table holds indices
        // rather than copies of events.
        const QList<ActivityEvent> history = allEvents(api);
        QList<ActivityEvent> wanted;
        for (int i : expected)
            wanted.append(history[i]);
        QCOMPARE(*answer(api.activity(limit, vm, after)), wanted);
    }

    void activityAfterIsStrict()
    {
        MockControlAPI api(false, clock);
        const QList<ActivityEvent> history = allEvents(api);
        // Events 9 to 13 are later than event 8's time stamp; event 8 itself is not.
        QCOMPARE(*answer(api.activity(std::nullopt, std::nullopt, history[8].ts)), history.mid(9));
        // Any of the daemon's forms works, e.g. local wall-clock time (the test runs in UTC).
        const QString local = history[8].date->addSecs(-1).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(answer(api.activity(std::nullopt, std::nullopt, local))->first(), history[8]);
    }

    void eventLogKeepsNewest2000()
    {
        MockControlAPI api(false, clock);
        const ActivityEvent oldest = allEvents(api).first();
        PolicyPatch patch;
        // 1986 toggles, each a real change, fill the log to exactly 2000 with the oldest fixture
        // event still first.
        for (int i = 0; i < 2000 - historySize; ++i) {
            patch.agentsPaused = i % 2 == 0;
            answer(api.updatePolicy(patch));
        }
        QList<ActivityEvent> events = allEvents(api);
        QCOMPARE(events.size(), 2000);
        QCOMPARE(events.first(), oldest);
        const ActivityEvent second = events[1];

        // Event 2001 pushes the oldest out, so the former second event comes first.
        patch.agentsPaused = !*patch.agentsPaused;
        answer(api.updatePolicy(patch));
        events = allEvents(api);
        QCOMPARE(events.size(), 2000);
        QCOMPARE(events.first(), second);
        QCOMPARE(events.last().action, *patch.agentsPaused ? QStringLiteral("agents_pause") : QStringLiteral("agents_resume"));

        // Push out the rest of the history: no VM has a last activity left.
        for (int i = 0; i < historySize; ++i) {
            patch.agentsPaused = !*patch.agentsPaused;
            answer(api.updatePolicy(patch));
        }
        // Once every fixture event has been pushed out, no VM has a last activity, so lastActivity
        // follows what remains in the log.
        const auto status = answer(api.status());
        for (const VmEntry &vm : status->vms)
            QCOMPARE(vm.lastActivity, std::nullopt);
    }

    // --- snapshots, inside agent, passwords, agents and diagnostics ---

    void snapshotsCreate()
    {
        MockControlAPI api(false, clock);
        // The third argument is accepted but does not appear in the result. A VM's first snapshot
        // is current, has no parent and gets a lower-case UUID as its id.
        QCOMPARE(*answer(api.createSnapshot(M, QStringLiteral("First"), QStringLiteral("ignored"))),
                 (ActionResult{true, QStringLiteral("Took snapshot “First”.")}));
        QList<VMSnapshot> list = *answer(api.snapshots(M));
        QCOMPARE(list.size(), 1);
        QVERIFY(list[0].current);
        QCOMPARE(list[0].parentID, std::nullopt);
        QCOMPARE(list[0].date, QStringLiteral("2026-03-02 10:00:00"));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(list[0].id)
                    .hasMatch());

        // The second snapshot, found by name and given an empty name, becomes current and the
        // child of the first; the first stops being current.
        answer(api.createSnapshot(QStringLiteral("macos sequoia"), QString(), std::nullopt));
        list = *answer(api.snapshots(M));
        QCOMPARE(list.size(), 2);
        QVERIFY(!list[0].current);
        QVERIFY(list[1].current);
        QCOMPARE(list[1].name, QString());
        QCOMPARE(list[1].parentID, list[0].id);

        const ActivityEvent event = allEvents(api).last();
        QCOMPARE(event.action, QStringLiteral("snapshot_create"));
        // An empty name still logs, with empty quotes, and 1600 ms, the create latency, is
        // recorded as the duration.
        QCOMPARE(event.summary, QStringLiteral("Took snapshot “”"));
        QCOMPARE(event.durationMs, qint64(1600));
        QCOMPARE(event.vm, M);
    }

    void snapshotsRevert()
    {
        MockControlAPI api(false, clock);
        const QList<VMSnapshot> before = *answer(api.snapshots(W));
        // Reverting W to its first snapshot moves current from index 2 to index 0, and W stays
        // running.
        const auto result = answer(api.revertSnapshot(W, before[0].id));
        QCOMPARE(*result, (ActionResult{true, QStringLiteral("Reverted “Windows 11” to “Clean install”.")}));
        QList<VMSnapshot> expected = before;
        expected[0].current = true;
        expected[2].current = false;
        QCOMPARE(*answer(api.snapshots(W)), expected);
        QCOMPARE(vmOf(api, W).state, QStringLiteral("running"));
        QCOMPARE(allEvents(api).last().summary, QStringLiteral("Reverted to “Clean install”"));
        QCOMPARE(allEvents(api).last().durationMs, qint64(1400));
    }

    void snapshotsDelete()
    {
        MockControlAPI api(false, clock);
        const QList<VMSnapshot> w = *answer(api.snapshots(W));
        // The middle one: its child moves up to its parent; nothing else changes.
        QCOMPARE(answer(api.deleteSnapshot(W, w[1].id))->message, QStringLiteral("Deleted “Visual Studio 2022 installed”."));
        QList<VMSnapshot> list = *answer(api.snapshots(W));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[1].parentID, w[0].id);
        QVERIFY(list[1].current);
        QCOMPARE(allEvents(api).last().summary, QStringLiteral("Deleted snapshot “Visual Studio 2022 installed”"));
        QCOMPARE(allEvents(api).last().durationMs, qint64(900));

        // The current one: its parent becomes current.
        answer(api.deleteSnapshot(W, w[2].id));
        list = *answer(api.snapshots(W));
        QCOMPARE(list.size(), 1);
        QVERIFY(list[0].current);

        // A current root: nothing is current afterwards.
        const QList<VMSnapshot> u = *answer(api.snapshots(U));
        // U is reverted to its root so the root is current, then the root is deleted. Its child
        // stays, now without a parent and not current.
        answer(api.revertSnapshot(U, u[0].id));
        answer(api.deleteSnapshot(U, u[0].id));
        list = *answer(api.snapshots(U));
        QCOMPARE(list.size(), 1);
        QVERIFY(!list[0].current);
        QCOMPARE(list[0].parentID, std::nullopt);
    }

    void snapshotMissing_data()
    {
        QTest::addColumn<QString>("vm");
        QTest::addColumn<QString>("id");
        // Ids match exactly and only within one VM: W's own id in upper case misses, and so does
        // an id not among W's. No event is logged.
        QTest::newRow("other VM's id") << W << "7c2a3b4c-0000-4000-8000-00000000000a";
        QTest::newRow("id in another case") << W << "6B1F2E3D-0000-4000-8000-00000000000A";
        QTest::newRow("VM without snapshots") << M << "6b1f2e3d-0000-4000-8000-00000000000a";
    }

    void snapshotMissing()
    {
        QFETCH(QString, vm);
        QFETCH(QString, id);
        MockControlAPI api(false, clock);
        const auto expected = ControlAPIError::notFound(QStringLiteral("That snapshot no longer exists."));
        QCOMPARE(answer(api.revertSnapshot(vm, id)).error(), expected);
        QCOMPARE(answer(api.deleteSnapshot(vm, id)).error(), expected);
        QCOMPARE(allEvents(api).size(), historySize);
    }

    void rotateInsideToken()
    {
        MockControlAPI api(false, clock);
        // U has the inside agent on, so rotation returns a new token, which the setup snippets
        // embed.
        const InsideInfo rotated = *answer(api.rotateInsideToken(U));
        QVERIFY(rotated.enabled);
        QVERIFY(*rotated.token != QLatin1String(MockFixtures::agentToken));
        QVERIFY(rotated.snippets.value(QStringLiteral("codex")).contains(*rotated.token));

        // Inside agent off: disabled answer, but the new token shows once it is on.
        QCOMPARE(*answer(api.rotateInsideToken(W)), InsideInfo{});
        VmAgentPatch on;
        on.insideAgent = true;
        answer(api.updateAgent(W, on));
        QCOMPARE(answer(api.inside(W))->token->size(), 48);
        QCOMPARE(answer(api.rotateInsideToken(QStringLiteral("zzz"))).error(),
                 ControlAPIError::notFound(QStringLiteral("No VM “zzz”.")));
    }

    void setUpInside_data()
    {
        QTest::addColumn<QString>("vm");
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("log");
        // The value after the header's Bearer keyword is shown as these four bullets.
        const QString bullets = QStringLiteral("••••");
        QTest::newRow("cursor on windows")
            << W << "cursor" << "Cursor is set up inside “Windows 11”. Restart Cursor there to load it."
            << "$ write MCP config for cursor\nChecked that Cursor is installed in the guest: yes\n"
               "Wrote C:\\Users\\dana\\.config\\cursor.json\n"
               "Verified: C:\\Users\\dana\\.config\\cursor.json contains server “quorvex”";
        QTest::newRow("claude code on ubuntu")
            << U << "claude-code" << "Claude Code is set up inside “Ubuntu 24.04”. Restart Claude Code there to load it."
            << "$ claude mcp add --transport http quorvex http://10.211.55.2:7865/mcp --header \"Authorization: Bearer "
                   + bullets + "\"\nChecked that Claude Code is installed in the guest: yes\nWrote /home/dana/.claude.json\n"
                   "Verified: /home/dana/.claude.json contains server “quorvex”";
        QTest::newRow("codex on windows")
            << W << "codex" << "Codex is set up inside “Windows 11”. Restart Codex there to load it."
            << "$ write [mcp_servers.quorvex] to config.toml\nChecked that Codex is installed in the guest: yes\n"
               "Wrote C:\\Users\\dana\\.codex\\config.toml\nVerified: C:\\Users\\dana\\.codex\\config.toml contains "
               "server “quorvex”";
        QTest::newRow("gemini on ubuntu")
            << U << "gemini" << "Gemini CLI is set up inside “Ubuntu 24.04”. Restart Gemini CLI there to load it."
            << "$ merge mcpServers.quorvex into settings.json\nChecked that Gemini CLI is installed in the guest: yes\n"
               "Wrote /home/dana/.gemini/settings.json\nVerified: /home/dana/.gemini/settings.json contains server "
               "“quorvex”";
        // An agent id the backend does not list gets a generic line. Its display name is the id
        // with the first letter capitalised, and the path is built from the id as given, slash
        // included.
        QTest::newRow("agent text with a slash on windows")
            << W << "a/b" << "A/b is set up inside “Windows 11”. Restart A/b there to load it."
            << "$ write MCP config for a/b\nChecked that A/b is installed in the guest: yes\n"
               "Wrote C:\\Users\\dana\\.config\\a/b.json\nVerified: C:\\Users\\dana\\.config\\a/b.json contains server "
               "“quorvex”";
    }

    void setUpInside()
    {
        QFETCH(QString, vm);
        QFETCH(QString, agent);
        QFETCH(QString, message);
        QFETCH(QString, log);
        MockControlAPI api(false, clock);
        VmAgentPatch on;
        on.insideAgent = true;
        // Setup needs the inside agent on, so it is switched on first. A successful setup logs no
        // event.
        answer(api.updateAgent(vm, on));
        const SetupResult result = *answer(api.setUpInside(vm, agent));
        QVERIFY(result.ok);
        QCOMPARE(result.message, message);
        QCOMPARE(result.log, log);
        QCOMPARE(allEvents(api).size(), historySize);
    }

    void setUpInsideRefusals()
    {
        MockControlAPI api(false, clock);
        // Stopped and inside agent off: the start message comes first.
        QCOMPARE(answer(api.setUpInside(M, QStringLiteral("codex"))).error(),
                 ControlAPIError::conflict(QStringLiteral("Start “macOS Sequoia” first. Setup runs inside the VM.")));
        // W is running but its inside agent is off, so it gets the second refusal.
        QCOMPARE(answer(api.setUpInside(W, QStringLiteral("codex"))).error(),
                 ControlAPIError::conflict(QStringLiteral("Turn on “Agent inside the VM” first.")));
    }

    void passwords()
    {
        MockControlAPI api(false, clock);
        const VmAgent before = vmOf(api, W).agent;
        // User and password must both be non-empty, checked as given. Either one empty is a 400
        // error and leaves the agent unchanged, while a user of two spaces is accepted.
        QCOMPARE(answer(api.setPassword(W, QStringLiteral("root"), QString())).error(),
                 ControlAPIError::server(400, QStringLiteral("Both a user name and a password are needed.")));
        QCOMPARE(answer(api.setPassword(W, QString(), QStringLiteral("pw"))).error().status(), qint64(400));
        QCOMPARE(vmOf(api, W).agent, before);

        QCOMPARE(*answer(api.setPassword(M, QStringLiteral("  "), QStringLiteral("secret"))),
                 (PasswordInfo{QStringLiteral("  "), true}));
        QCOMPARE(vmOf(api, M).agent.signinUser, QStringLiteral("  "));
        QVERIFY(vmOf(api, M).agent.hasPassword);

        // Removal answers the same cleared info for U and W and clears W's stored user. None of
        // these calls logs an event.
        QCOMPARE(*answer(api.removePassword(U)), (PasswordInfo{std::nullopt, false}));
        QCOMPARE(*answer(api.removePassword(W)), (PasswordInfo{std::nullopt, false}));
        QCOMPARE(vmOf(api, W).agent.signinUser, std::nullopt);
        QVERIFY(!vmOf(api, W).agent.hasPassword);
        QCOMPARE(allEvents(api).size(), historySize);
    }

    void agentConnections()
    {
        MockControlAPI api(false, clock);
        const auto added = ActionResult{true, QStringLiteral("Added to Claude Code. Quit and reopen it to load the server.")};
        // Connecting again gives the same answer. Agent ids are exact-case, so a capitalised id is
        // unknown, while a known agent that is not installed is refused with a 400 error.
        QCOMPARE(*answer(api.connectAgent(QStringLiteral("claude-code"))), added);
        QCOMPARE(*answer(api.connectAgent(QStringLiteral("claude-code"))), added);
        QCOMPARE(answer(api.connectAgent(QStringLiteral("vscode"))).error(),
                 ControlAPIError::server(400, QStringLiteral("VS Code isn’t installed on this computer.")));
        QCOMPARE(answer(api.connectAgent(QStringLiteral("Cursor"))).error(),
                 ControlAPIError::notFound(QStringLiteral("Unknown agent “Cursor”.")));
        QCOMPARE(answer(api.disconnectAgent(QStringLiteral("nope"))).error(),
                 ControlAPIError::notFound(QStringLiteral("Unknown agent “nope”.")));
        QCOMPARE(*answer(api.connectAgent(QStringLiteral("gemini"))),
                 (ActionResult{true, QStringLiteral("Added to Gemini CLI. Quit and reopen it to load the server.")}));
        QCOMPARE(*answer(api.disconnectAgent(QStringLiteral("windsurf"))),
                 (ActionResult{true, QStringLiteral("Removed from Windsurf.")}));
        QCOMPARE(*answer(api.disconnectAgent(QStringLiteral("codex"))),
                 (ActionResult{true, QStringLiteral("Removed from Codex.")}));

        // Only two entries of the fixture list change: index 3 becomes configured and index 2
        // stops being configured.
        QList<AgentInfo> expected = MockFixtures::agents();
        expected[3].configured = true;   // gemini
        expected[2].configured = false;  // codex
        QCOMPARE(*answer(api.agents()), expected);
    }

    void doctor()
    {
        MockControlAPI api(false, clock);
        QCOMPARE(*answer(api.doctor(std::nullopt)), MockFixtures::doctor(std::nullopt));
        // A VM found by name gets the report for its proper name; an unknown name is not found.
        QCOMPARE(*answer(api.doctor(QStringLiteral("ubuntu 24.04"))), MockFixtures::doctor(QStringLiteral("Ubuntu 24.04")));
        QCOMPARE(answer(api.doctor(QStringLiteral("Fedora"))).error(),
                 ControlAPIError::notFound(QStringLiteral("No VM “Fedora”.")));
    }

    // --- simulated latency ---

    void latencies_data()
    {
        // which picks the call in the coroutine below by number, because a data row cannot hold a
        // callable.
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("status") << 0 << 120;
        QTest::newRow("connectAgent") << 1 << 600;
        QTest::newRow("doctor") << 2 << 800;
        QTest::newRow("deleteSnapshot") << 3 << 900;
        QTest::newRow("setUpInside") << 4 << 1200;
        QTest::newRow("revertSnapshot") << 5 << 1400;
        QTest::newRow("createSnapshot") << 6 << 1600;
        QTest::newRow("rotateInsideToken") << 7 << 240;
    }

    void latencies()
    {
        QFETCH(int, which);
        QFETCH(int, waitMs);
        MockControlAPI api(true, clock, sampleSeed);
        const QString snapshot = QStringLiteral("6b1f2e3d-0000-4000-8000-00000000000b");
        // The coroutine starts the chosen call at once and turns its result into a bool task.
        auto start = [&]() -> QCoro::Task<bool> {
            switch (which) {
            case 0: co_return (co_await api.status()).has_value();
            case 1: co_return (co_await api.connectAgent(QStringLiteral("codex"))).has_value();
            case 2: co_return (co_await api.doctor(std::nullopt)).has_value();
            case 3: co_return (co_await api.deleteSnapshot(W, snapshot)).has_value();
            case 4: co_return (co_await api.setUpInside(U, QStringLiteral("codex"))).has_value();
            case 5: co_return (co_await api.revertSnapshot(W, snapshot)).has_value();
            case 6: co_return (co_await api.createSnapshot(W, QStringLiteral("n"), std::nullopt)).has_value();
            default: co_return (co_await api.rotateInsideToken(U)).has_value();
            }
        };
        auto task = start();
        // 20 ms short of the latency the task must still wait, and 20 ms more lets it answer. For
        // status, it is pending at 100 ms and done at 120 ms.
        pass(*clock, std::chrono::milliseconds(waitMs - 20), 10ms);
        QVERIFY(!task.isReady());
        pass(*clock, 20ms, 10ms);
        QVERIFY(answer(task));
    }

    void cancelledWaitStillAnswers()
    {
        MockControlAPI api(true, clock, sampleSeed);
        CancellationToken cancel;
        auto task = api.doctor(U, cancel);
        settle();
        QVERIFY(!task.isReady());
        // Cancelling during the wait does not abort the call: the full report still arrives.
        cancel.cancel();
        const auto report = answer(task);
        QCOMPARE(*report, MockFixtures::doctor(QStringLiteral("Ubuntu 24.04")));
    }

    void stateIsReadAfterTheWait()
    {
        MockControlAPI api(true, clock, sampleSeed);
        // The snapshot waits 1600 ms, while the start answers after 120 ms. The snapshot reads M's
        // state only after its wait, so its event follows the start's.
        auto create = api.createSnapshot(M, QStringLiteral("late"), std::nullopt);
        // A power action that lands during the snapshot's wait is seen by it.
        auto start = api.power(M, PowerAction::start);
        pass(*clock, 200ms, 10ms);
        QVERIFY(answer(start).has_value());
        pass(*clock, 1500ms);
        QVERIFY(answer(create).has_value());
        const QList<ActivityEvent> events = allEvents(api);
        QCOMPARE(events[events.size() - 2].action, QStringLiteral("vm_start"));
        QCOMPARE(events.last().action, QStringLiteral("snapshot_create"));
    }

    // --- simulated agent activity ---

    void liveCycleAfterTenSeconds()
    {
        // Time is read before construction, so expected stamps are offsets from it. After 10 s and
        // a 120 ms status wait, the live session has added two or three events on W, the first at
        // 3 s lasting 300 ms.
        const QDateTime created = clock->now();
        MockControlAPI api(true, clock, sampleSeed);
        pass(*clock, 10s, 1s);
        auto statusTask = api.status();
        pass(*clock, 120ms, 10ms);
        QVERIFY(statusTask.isReady());
        const auto status = answer(statusTask);
        QVERIFY(status.has_value());
        const QList<ActivityEvent> added = eventsSince(api, historySize);
        QVERIFY2(added.size() >= 2 && added.size() <= 3, qPrintable(QString::number(added.size())));
        QCOMPARE(added[0].ts, APIDates::formatFractional(created.addSecs(3)));
        QCOMPARE(added[0].action, QStringLiteral("vm_screenshot"));
        QCOMPARE(added[0].summary, QStringLiteral("Took a screenshot (1280×800)"));
        QCOMPARE(added[0].durationMs, qint64(300));
        QCOMPARE(added[1].action, QStringLiteral("vm_click"));
        for (const ActivityEvent &e : added) {
            QCOMPARE(e.session, QStringLiteral("a1b2c3d4"));
            QCOMPARE(e.source, QStringLiteral("mac"));
            QCOMPARE(e.client, QStringLiteral("claude-code"));
            QCOMPARE(e.pid, qint64(51377));
            QCOMPARE(e.vm, W);
            QCOMPARE(e.vmName, QStringLiteral("Windows 11"));
            QVERIFY(e.ok);
            // No stamp is later than the last clock time, 10.12 s after construction.
            QVERIFY(*e.date <= created.addMSecs(10'120));
        }
        // The status answer already carries the newest event as W's last activity.
        QCOMPARE(status->vms[0].lastActivity, added.last());
    }

    void backlogKeepsSpacing()
    {
        const QDateTime created = clock->now();
        MockControlAPI api(true, clock, sampleSeed);
        // Ten-second jumps still give each event its own scheduled stamp rather than the time of
        // the step.
        pass(*clock, 5min, 10s);
        const QList<ActivityEvent> added = eventsSince(api, historySize);
        QList<QDateTime> live, inside;
        int second = 0;
        for (const ActivityEvent &e : added) {
            if (e.session == QLatin1String("a1b2c3d4"))
                live << *e.date;
            else if (e.session == QLatin1String("c0dexa11"))
                inside << *e.date;
            else if (e.session == QLatin1String("9e3171c1")) {
                ++second;
                QCOMPARE(e.client, QStringLiteral("gemini"));
                QCOMPARE(e.vm, U);
                QCOMPARE(e.durationMs, qint64(330));
                QCOMPARE(*e.date, created.addSecs(300));  // stamped with the call, not a slot
            }
        }
        QCOMPARE(second, 1);
        // Gaps of at most 4.5 s over 300 s give at least 300/4.5 − 1, about 65.7, live events.
        // Each gap lies between 2.5 and 4.5 s.
        QVERIFY(live.size() >= 300 / 4.5 - 1);
        QCOMPARE(live.first(), created.addSecs(3));
        for (qsizetype i = 1; i < live.size(); ++i) {
            const qint64 gap = live[i - 1].msecsTo(live[i]);
            QVERIFY2(gap >= 2500 && gap <= 4500, qPrintable(QString::number(gap)));
        }
        // Inside events start at 25 s and come 18 to 30 s apart, so 300 s holds at least nine.
        QCOMPARE(inside.first(), created.addSecs(25));
        QVERIFY(inside.size() >= 9);
        for (qsizetype i = 1; i < inside.size(); ++i) {
            const qint64 gap = inside[i - 1].msecsTo(inside[i]);
            QVERIFY2(gap >= 18000 && gap <= 30000, qPrintable(QString::number(gap)));
        }
        const ActivityEvent &firstInside = *std::find_if(added.cbegin(), added.cend(),
                                                          [](const ActivityEvent &e) { return e.session == QLatin1String("c0dexa11"); });
        QCOMPARE(firstInside.source, QStringLiteral("inside:") + U);
        QCOMPARE(firstInside.summary, QStringLiteral("Ran tail -n 50 /var/log/nginx/error.log (exit 0)"));
        QCOMPARE(firstInside.durationMs, qint64(210));
        // Live cycle rows follow one another.
        QList<ActivityEvent> liveEvents;
        for (const ActivityEvent &e : added)
            if (e.session == QLatin1String("a1b2c3d4"))
                liveEvents << e;
        // The live events repeat the eight-row cycle from its first row.
        for (qsizetype i = 0; i < liveEvents.size(); ++i)
            QCOMPARE(liveEvents[i].action, MockFixtures::liveCycle()[size_t(i % 8)].action);
    }

    void liveCycleHoldsWhileAgentsMayNotAct_data()
    {
        QTest::addColumn<int>("blocker");
        QTest::newRow("all agents paused") << 0;
        QTest::newRow("W shut down") << 1;
        QTest::newRow("W agent control off") << 2;
        QTest::newRow("W paused by its own switch") << 3;
    }

    void liveCycleHoldsWhileAgentsMayNotAct()
    {
        QFETCH(int, blocker);
        MockControlAPI api(true, clock, sampleSeed);
        pass(*clock, 10s, 1s);
        const qsizetype before = eventsSince(api, historySize).size();
        QVERIFY(before >= 2);

        // block(true) applies the blocker and block(false) lifts it; for blocker 1 that means a
        // kill, then a start.
        auto block = [&](bool on) -> QCoro::Task<> {
            switch (blocker) {
            case 0: {
                PolicyPatch p;
                p.agentsPaused = on;
                co_await api.updatePolicy(p);
                break;
            }
            case 1:
                co_await api.power(W, on ? PowerAction::kill : PowerAction::start);
                break;
            case 2: {
                VmAgentPatch p;
                p.agentControl = !on;
                co_await api.updateAgent(W, p);
                break;
            }
            default: {
                VmAgentPatch p;
                p.paused = on;
                co_await api.updateAgent(W, p);
                break;
            }
            }
        };
        auto blocked = block(true);
        // 200 ms covers the blocking call's simulated latency.
        pass(*clock, 200ms, 10ms);
        QVERIFY(blocked.isReady());
        const auto liveCount = [&] {
            qsizetype n = 0;
            for (const ActivityEvent &e : allEvents(api))
                n += e.session == QLatin1String("a1b2c3d4") && e.source == QLatin1String("mac") ? 1 : 0;
            return n;
        };
        const qsizetype heldAt = liveCount();
        // Polls go on for a minute.
        poll(api, *clock, 60s, 2s);
        // A minute of polling while blocked adds no live events.
        QCOMPARE(liveCount(), heldAt);

        auto unblocked = block(false);
        poll(api, *clock, 3s, 100ms);  // a start takes 2.5 s
        QVERIFY(unblocked.isReady());
        poll(api, *clock, 5s, 1s);
        const qsizetype afterResume = liveCount() - heldAt;
        // No backlog of the blocked minute; the cycle resumes at the row where it stopped.
        QVERIFY2(afterResume >= 1 && afterResume <= 4, qPrintable(QString::number(afterResume)));
        QList<ActivityEvent> live;
        for (const ActivityEvent &e : allEvents(api))
            if (e.session == QLatin1String("a1b2c3d4") && e.source == QLatin1String("mac"))
                live << e;
        const qsizetype historyLive = 7;  // events 8 to 14 of the history
        // live[heldAt] is the first event after resuming. It follows the seven history events and
        // the heldAt − 7 added before the hold, so its cycle row is (heldAt − 7) mod 8. For
        // example, heldAt 10 gives row 3.
        QCOMPARE(live[heldAt].action, MockFixtures::liveCycle()[size_t((heldAt - historyLive) % 8)].action);
    }

    void insideAgentSwitchStopsInsideEvents()
    {
        MockControlAPI api(true, clock, sampleSeed);
        const auto insideCount = [&] {
            qsizetype n = 0;
            for (const ActivityEvent &e : eventsSince(api, historySize))
                n += e.session == QLatin1String("c0dexa11") ? 1 : 0;
            return n;
        };
        // By 26 s exactly one inside event exists, the one due at 25 s.
        pass(*clock, 26s, 2s);
        QCOMPARE(insideCount(), 1);
        VmAgentPatch off;
        off.insideAgent = false;
        answer(api.updateAgent(U, off));  // no latency needed: wait for it below
        // Two minutes with the inside agent off add no inside event.
        pass(*clock, 2min, 2s);
        QCOMPARE(insideCount(), 1);
        VmAgentPatch on;
        on.insideAgent = true;
        auto turnedOn = api.updateAgent(U, on);
        pass(*clock, 200ms, 10ms);
        QVERIFY(turnedOn.isReady());
        // Resumes at the next inside slot, at most 30 s away.
        for (int i = 0; i < 31 && insideCount() < 2; ++i)
            pass(*clock, 1s);
        QCOMPARE(insideCount(), 2);
    }

    void secondSessionWaitsForRunningVm()
    {
        const QDateTime created = clock->now();
        MockControlAPI api(true, clock, sampleSeed);
        const auto secondSession = [&]() -> std::optional<ActivityEvent> {
            for (const ActivityEvent &e : eventsSince(api, historySize))
                if (e.session == QLatin1String("9e3171c1"))
                    return e;
            return std::nullopt;
        };
        // U is killed at once and stays stopped for 60 s, during which the second session's event
        // must not appear.
        auto stop = api.power(U, PowerAction::kill);
        pass(*clock, 40s, 2s);
        QVERIFY(stop.isReady());
        QCOMPARE(vmOf(api, U).state, QStringLiteral("stopped"));
        pass(*clock, 20s, 2s);
        QCOMPARE(secondSession(), std::nullopt);

        auto start = api.power(U, PowerAction::start);
        pass(*clock, 2620ms, 10ms);  // 0.12 s latency + 2.5 s start
        QVERIFY(start.isReady());
        const QDateTime pollAt = clock->now();
        const auto event = secondSession();
        QVERIFY(event.has_value());
        // The event is stamped with the time of the poll that first finds U running, not with a
        // missed slot, and it appears only once in the next 30 s.
        QCOMPARE(*event->date, pollAt);
        QVERIFY(*event->date > created.addSecs(45));
        QCOMPARE(vmOf(api, U).state, QStringLiteral("running"));
        pass(*clock, 30s, 2s);
        qsizetype count = 0;
        for (const ActivityEvent &e : allEvents(api))
            count += e.session == QLatin1String("9e3171c1") ? 1 : 0;
        QCOMPARE(count, 1);
    }
};

QTEST_MAIN(MockBackendTest)
#include "tst_mockbackend.moc"
