/*
 * Tests AppModel without a GUI. Each Harness builds a model in one mode with a ManualClock as its
 * time source, in-memory preferences, a FakeControlAPI handed out as the sample backend, and an
 * announcement hook that records each agent start into posted. Tests reach the model's private
 * steps through internals(...) and observe results through its accessors, QSignalSpy counts and
 * the fake's call records. Timed loops move only when Harness::advance steps the manual clock and
 * runs the event loop, so pauses can be checked to the quarter second. ConnectionLog captures
 * connection-category messages for the logging checks.
 */
#include "mock/MockFixtures.h"
#include "model/AppModel.h"
#include "model/NotificationService.h"
#include "support/AppModelTestAccess.h"
#include "support/FakeControlAPI.h"
#include "support/ManualClock.h"

#include <QtTest>

using namespace std::chrono_literals;

// The model's state, change gate, status application, loops, activity
// refresh, recency and announcements, headless against a fake control client
// and a manual clock.

namespace {
// One recorded announcement: the event's session, the VM name chosen for it, and how many agents
// the model listed at the time.
struct Posted {
    QString session;
    QString vmName;
    int agentCount = 0;
};

// Builds a running VM. paused sets the agent's pause flag, and last becomes the VM's last
// activity, which recency reads as well as the feed.
VmEntry vmEntry(const QString &uuid, const QString &name, bool paused = false, std::optional<ActivityEvent> last = std::nullopt)
{
    VmEntry entry;
    entry.uuid = uuid;
    entry.name = name;
    entry.state = QStringLiteral("running");
    entry.agent.paused = paused;
    entry.lastActivity = std::move(last);
    return entry;
}

// Wraps VMs in a status with a fixed version; a default Policy is used unless one is given.
StatusResponse statusWith(QList<VmEntry> vms, Policy policy = {})
{
    StatusResponse status;
    status.version = QStringLiteral("1.2.3");
    status.policy = policy;
    status.vms = std::move(vms);
    return status;
}

// Makes an event at `at` whose timestamp keeps fractional seconds, so events a millisecond apart
// stay distinct. vm may be absent, and vmName is a name carried by the event itself, which
// announcements prefer over the status's name.
ActivityEvent agentEvent(const QDateTime &at, const QString &source, std::optional<QString> vm, const QString &session = QStringLiteral("s1"),
                    const QString &action = QStringLiteral("vm_click"), std::optional<QString> vmName = std::nullopt)
{
    return ActivityEvent::make(APIDates::formatFractional(at), session, 42, source, QStringLiteral("claude"), std::move(vm),
                               std::move(vmName), action, QStringLiteral("did a thing"), true, std::nullopt, 12);
}

// Lines written to the "connection" logger while it lives.
class ConnectionLog final {
public:
    // Same capture scheme as the logging test, but keeps only categories ending in ".connection".
    // The handler is captureless, hence the static list, and every other message is swallowed
    // while a capture lives.
    ConnectionLog()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
            if (context.category && QByteArrayView(context.category).endsWith(".connection"))
                s_lines.append(message);
        });
    }
    ~ConnectionLog() { qInstallMessageHandler(m_previous); }
    // Returns a copy, so a test's list is not changed by later messages.
    QStringList lines() const { return s_lines; }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

struct Harness {
    // Shared with the model as its time source; only tests move it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Returned by the sample-backend factory whatever flag it gets, so start() in mock mode talks
    // to this fake.
    std::shared_ptr<FakeControlAPI> api = std::make_shared<FakeControlAPI>();
    // Does not own the preferences: the model owns them after construction, and this pointer lets
    // tests read what the model stored.
    MemoryPreferences *preferences = nullptr;
    QList<Posted> posted;
    // The environment's home variable and services.homeDirectory both point at this temporary
    // directory, which is removed with the harness.
    QTemporaryDir state;
    std::unique_ptr<AppModel> model;

    explicit Harness(AppModel::Mode mode, QHash<QString, QVariant> stored = {})
    {
        AppModel::Services services;
        services.timeSource = clock;
        auto prefs = std::make_unique<MemoryPreferences>(std::move(stored));
        preferences = prefs.get();
        services.preferences = std::move(prefs);
        services.makeSampleBackend = [api = api](bool) { return AppModel::SampleBackend{api, MockFixtures::daemonInfo()}; };
        // The hook captures this, so the model must not outlive the harness; the destructor resets
        // the model first for that reason. Each call appends one Posted and finishes at once.
        services.postAgentStarted = [this](const ActivityEvent &e, const QString &vmName, const QList<AgentInfo> &agents) -> QCoro::Task<> {
            posted.append({e.session, vmName, int(agents.size())});
            co_return;
        };
        services.homeDirectory = state.path();
        const ProcessEnvironment environment{{QStringLiteral("QUORVEX_HOME"), state.path()}};
        model = std::make_unique<AppModel>(mode, environment, std::move(services));
    }

    ~Harness()
    {
        // Resetting the model before the other members are destroyed keeps the hook from writing
        // into a list that no longer exists.
        model.reset();
        // Let the woken loops find the model gone and end.
        QCoreApplication::processEvents();
        // A second pass handles events posted during the first.
        QCoreApplication::processEvents();
    }

    // Connects the fake client and lets the first fetch bring `history`;
    // gives whether the feed then holds it.
    bool connectWithHistory(const QList<ActivityEvent> &history = {})
    {
        internals(*model).setControlClient(api);
        internals(*model).setConnection(ConnectionState::connected());
        api->activityQueue.append(history);
        internals(*model).refreshActivity();
        // qWaitFor runs the event loop until the feed reports its history loaded, or its default
        // five-second timeout passes.
        return QTest::qWaitFor([this] { return model->feed().hasLoadedHistory(); });
    }

    // Advances in steps so that every loop gets its turn.
    void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = 250ms)
    {
        // The last step is clipped to what remains. For example, by = 1100 ms with the 250 ms step
        // moves 250 four times, then 100.
        for (auto done = 0ms; done < by; done += step) {
            clock->advance(std::min(step, by - done));
            // The event loop runs twice per step, so work woken by the clock gets to run before
            // the next move.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
    }
};
}

class AppModelTest final : public QObject {
    Q_OBJECT
private slots:
    // A fresh live model exposes its initial values, and construction alone neither logs a
    // connection line nor sends any request.
    void newModelStartsIdle()
    {
        ConnectionLog log;
        Harness h(AppModel::Mode::live);
        AppModel &m = *h.model;
        QCOMPARE(m.connection(), ConnectionState::checking());
        QCOMPARE(m.selection(), std::optional(SidebarItem::overview()));
        QCOMPARE(m.clock(), h.clock->now());
        QVERIFY(!internals(m).api());
        QVERIFY(!m.status());
        QVERIFY(m.feed().events().isEmpty());
        // The feed holds at most 5000 events.
        QCOMPARE(m.feed().capacity(), qsizetype(5000));
        QVERIFY(!m.keepRunningInBackground());
        QVERIFY(!m.cliPathOverride());
        QVERIFY(m.cachedShowMenuBar());
        QVERIFY(m.busy().isEmpty());
        QVERIFY(m.errors().isEmpty());
        QCOMPARE(internals(m).mutationRevision(), qint64(0));
        QVERIFY(!internals(m).isStarted());
        QVERIFY(log.lines().isEmpty());
        // Nothing polls before start().
        h.advance(20s, 5s);
        QCOMPARE(h.api->statusCalls, 0);
    }

    // In the third row the menu-bar flag is stored as the text "false", and the cached value stays
    // at its default of true, so text is not taken as a bool.
    void preferencesAreReadAtConstruction_data()
    {
        QTest::addColumn<QVariant>("keepRunning");
        QTest::addColumn<QVariant>("override");
        QTest::addColumn<QVariant>("showMenuBar");
        QTest::addColumn<bool>("expectKeepRunning");
        QTest::addColumn<std::optional<QString>>("expectOverride");
        QTest::addColumn<bool>("expectShowMenuBar");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << QVariant() << false << std::optional<QString>() << true;
        QTest::newRow("stored values") << QVariant(true) << QVariant(QStringLiteral("/opt/q")) << QVariant(false) << true
                                       << std::optional<QString>(QStringLiteral("/opt/q")) << false;
        QTest::newRow("menu bar as text") << QVariant(false) << QVariant() << QVariant(QStringLiteral("false")) << false
                                          << std::optional<QString>() << true;
    }

    void preferencesAreReadAtConstruction()
    {
        QFETCH(QVariant, keepRunning);
        QFETCH(QVariant, override);
        QFETCH(QVariant, showMenuBar);
        QHash<QString, QVariant> stored;
        // Only valid variants are stored, so an invalid column means the key is absent.
        if (keepRunning.isValid())
            stored.insert(QStringLiteral("keepRunningInBackground"), keepRunning);
        if (override.isValid())
            stored.insert(QStringLiteral("cliPathOverride"), override);
        if (showMenuBar.isValid())
            stored.insert(QStringLiteral("lastKnownShowMenuBar"), showMenuBar);
        Harness h(AppModel::Mode::mock, stored);
        QTEST(h.model->keepRunningInBackground(), "expectKeepRunning");
        QTEST(h.model->cliPathOverride(), "expectOverride");
        QTEST(h.model->cachedShowMenuBar(), "expectShowMenuBar");
    }

    // Setters that replace a whole value compare it with the old one and emit only on a
    // difference. In-place edits such as insertBusy and setScreen emit on every call.
    void wholeValuesNotifyOnlyWhenTheyDiffer()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        QSignalSpy status(&m, &AppModel::statusChanged);
        internals(m).setStatus(statusWith({vmEntry("{A}", "Alpha"), vmEntry("{B}", "Beta")}));
        QCOMPARE(status.size(), 1);
        internals(m).setStatus(statusWith({vmEntry("{A}", "Alpha"), vmEntry("{B}", "Beta")}));
        QCOMPARE(status.size(), 1);
        auto changed = statusWith({vmEntry("{A}", "Alpha"), vmEntry("{B}", "Beta")});
        // One VM's state differing is enough for a change.
        changed.vms[1].state = QStringLiteral("stopped");
        internals(m).setStatus(changed);
        QCOMPARE(status.size(), 2);
        // Dropping the status counts as a change.
        internals(m).setStatus(std::nullopt);
        QCOMPARE(status.size(), 3);

        QSignalSpy busy(&m, &AppModel::busyChanged);
        internals(m).insertBusy(BusyKey::power("{A}"));
        internals(m).insertBusy(BusyKey::power("{A}")); // in place: always notifies
        QCOMPARE(busy.size(), 2);
        internals(m).setBusy({BusyKey::power("{A}")}); // whole value, equal
        QCOMPARE(busy.size(), 2);
        // Busy keys compare exactly, so the lower-case spelling does not match the key stored with
        // upper case.
        QVERIFY(!m.busy().contains(BusyKey::power("{a}")));

        QSignalSpy screens(&m, &AppModel::screensChanged);
        internals(m).setScreen(ScreenFrame{QImage(2, 2, QImage::Format_RGB32), h.clock->now()}, std::nullopt, "{A}");
        internals(m).setScreen(ScreenFrame{QImage(2, 2, QImage::Format_RGB32), h.clock->now()}, std::nullopt, "{A}");
        QCOMPARE(screens.size(), 2);

        QSignalSpy diagnostics(&m, &AppModel::diagnosticsRequestChanged);
        m.setDiagnosticsRequest(m.diagnosticsRequest() + 1);
        m.setDiagnosticsRequest(m.diagnosticsRequest());
        QCOMPARE(diagnostics.size(), 1);

        QSignalSpy selection(&m, &AppModel::selectionChanged);
        m.setSelection(SidebarItem::overview());
        // The overview is already selected, so no signal is sent.
        QCOMPARE(selection.size(), 0);
        m.setSelection(SidebarItem::vm("{A}"));
        m.setSelection(SidebarItem::vm("{a}"));
        // Selection compares exact spellings, so "{A}" then "{a}" are two changes, unlike VM
        // lookup.
        QCOMPARE(selection.size(), 2);
    }

    void connectionChangesAreLoggedOnce_data()
    {
        QTest::addColumn<AppModel::Mode>("mode");
        QTest::addColumn<QStringList>("expected");
        const QStringList lines{QStringLiteral("Connection: starting"), QStringLiteral("Connection: connected"),
                                QStringLiteral("Connection: not running (Lost the connection to the daemon.)")};
        QTest::newRow("live") << AppModel::Mode::live << lines;
        QTest::newRow("mock") << AppModel::Mode::mock << lines;
        // Snapshot mode logs no connection line at all; the other modes log one per real change.
        QTest::newRow("snapshot") << AppModel::Mode::snapshot << QStringList();
    }

    void connectionChangesAreLoggedOnce()
    {
        QFETCH(AppModel::Mode, mode);
        Harness h(mode);
        // Capture starts after construction.
        ConnectionLog log;
        QSignalSpy spy(h.model.get(), &AppModel::connectionChanged);
        internals(*h.model).setConnection(ConnectionState::checking());
        internals(*h.model).setConnection(ConnectionState::starting());
        internals(*h.model).setConnection(ConnectionState::starting());
        internals(*h.model).setConnection(ConnectionState::connected());
        const auto lost = ConnectionState::notRunning(DaemonProblem{QStringLiteral("Lost the connection to the daemon."), QStringLiteral("x")});
        internals(*h.model).setConnection(lost);
        internals(*h.model).setConnection(lost);
        // Of the seven calls, checking equals the initial state and the repeats equal the previous
        // state, leaving three changes: starting, connected and not running. The log shows only
        // the problem's message in parentheses, not its second field.
        QCOMPARE(spy.size(), 3);
        QTEST(log.lines(), "expected");
    }

    // apply stores the status and persists its menu-bar policy. The preference is written and
    // signalled only when the policy differs from the cached value, which starts as true.
    void applyingAStatusStoresItsMenuBarSetting()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        QSignalSpy status(&m, &AppModel::statusChanged);
        QSignalSpy cached(&m, &AppModel::cachedShowMenuBarChanged);
        const auto first = statusWith({vmEntry("{A}", "Alpha")});
        internals(m).apply(first);
        internals(m).apply(first);
        QCOMPARE(status.size(), 1);
        QCOMPARE(cached.size(), 0);
        // The default policy leaves the cache unchanged, so nothing is written.
        QVERIFY(!h.preferences->values().contains(QStringLiteral("lastKnownShowMenuBar")));

        Policy hidden;
        hidden.showMenuBar = false;
        internals(m).apply(statusWith({vmEntry("{A}", "Alpha")}, hidden));
        QCOMPARE(status.size(), 2);
        QCOMPARE(cached.size(), 1);
        QVERIFY(!m.cachedShowMenuBar());
        QCOMPARE(h.preferences->values().value(QStringLiteral("lastKnownShowMenuBar")), QVariant(false));
        // While a status is held, showMenuBar follows its policy.
        QVERIFY(!m.showMenuBar());
        internals(m).setStatus(std::nullopt);
        QVERIFY(!m.showMenuBar()); // the cached value while no status is held
    }

    // Lookup ignores braces, surrounding whitespace and case. So " {abc-1}\n" finds the first of
    // two entries whose keys collide, while "abc" lacks the "-1" part and matches nothing.
    void vmsAreFoundByVMKey()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        QVERIFY(!m.vm("{abc}"));
        internals(m).setStatus(statusWith({vmEntry("{AbC-1}", "Alpha"), vmEntry("{abc-1}", "Shadow")}));
        QCOMPARE(m.vm(" {abc-1}\n")->name, QStringLiteral("Alpha"));
        QVERIFY(!m.vm("abc"));

        QSignalSpy status(&m, &AppModel::statusChanged);
        // An unknown key changes nothing, and an edit that leaves the entry equal sends no signal.
        internals(m).updateVM("missing", [](VmEntry &e) { e.name = "x"; });
        internals(m).updateVM("ABC-1", [](VmEntry &e) { e.agent.paused = false; }); // already false
        QCOMPARE(status.size(), 0);
        internals(m).updateVM("ABC-1", [](VmEntry &e) { e.agent.paused = true; });
        QCOMPARE(status.size(), 1);
        // Only the first matching entry is edited; the colliding second entry stays unpaused.
        QVERIFY(m.status()->vms[0].agent.paused);
        QVERIFY(!m.status()->vms[1].agent.paused);
    }

    // Per-VM tables store entries under the normalized key, so "{ABC}" and "abc" share the entry
    // "abc".
    void perVMTablesAreKeyedByVMKey()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        QSignalSpy snapshots(&m, &AppModel::snapshotsChanged);
        internals(m).setSnapshots(SnapshotsState{{}, true}, "{ABC}");
        internals(m).setSnapshots(SnapshotsState{{}, true}, "abc");
        QCOMPARE(snapshots.size(), 2); // equal state still notifies
        QCOMPARE(m.snapshots().keys(), QStringList{"abc"});

        QSignalSpy problems(&m, &AppModel::screenProblemsChanged);
        QSignalSpy screens(&m, &AppModel::screensChanged);
        // A call without a frame neither replaces the image nor emits screensChanged. The problem
        // signal fires only when the problem differs, so the repeated "no" problem is not counted.
        internals(m).setScreen(ScreenFrame{QImage(1, 1, QImage::Format_RGB32), h.clock->now()}, ScreenProblem::failed("no"), "{ABC}");
        internals(m).setScreen(std::nullopt, ScreenProblem::failed("no"), "abc");
        QCOMPARE(problems.size(), 1);
        QCOMPARE(screens.size(), 1);
        internals(m).setScreen(std::nullopt, std::nullopt, "ABC");
        QCOMPARE(problems.size(), 2);
        QVERIFY(m.screenProblems().isEmpty());
        QVERIFY(m.screens().contains("abc")); // the last image stays

        QSignalSpy inside(&m, &AppModel::insideChanged);
        internals(m).setInside(InsideInfo{}, "{ABC}");
        // Passing no InsideInfo removes the entry rather than storing an empty one.
        internals(m).setInside(std::nullopt, "abc");
        QCOMPARE(inside.size(), 2);
        QVERIFY(m.inside().isEmpty());

        QSignalSpy loaded(&m, &AppModel::agentsLoadedChanged);
        QSignalSpy agents(&m, &AppModel::agentsChanged);
        // An empty agent list equals the initial one, so agentsChanged stays quiet, but this first
        // set still turns agentsLoaded on.
        internals(m).setAgents({});
        QCOMPARE(agents.size(), 0);
        QCOMPARE(loaded.size(), 1);
        QVERIFY(m.agentsLoaded());
    }

    // beginBusy returns a guard that removes its key when it leaves scope. A second claim on a
    // held key gives an empty guard unless the check is turned off with false.
    void busyGuardRemovesItsKeyOnEveryPath()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        {
            auto guard = internals(m).beginBusy(BusyKey::agent("claude"));
            QVERIFY(guard);
            QVERIFY(m.busy().contains(BusyKey::agent("claude")));
            QVERIFY(!internals(m).beginBusy(BusyKey::agent("claude")));
            auto untested = internals(m).beginBusy(BusyKey::agent("claude"), false);
            QVERIFY(untested);
        }
        // Even with two guards for one key, leaving the scope empties the set.
        QVERIFY(m.busy().isEmpty());
        // A cancellation returns false and records nothing. Other errors are stored under their
        // scope as the error's display message, and the call returns true.
        QVERIFY(!internals(m).reportFailure(ErrorScope::agent("claude"), ControlAPIError::cancelled()));
        QVERIFY(m.errors().isEmpty());
        QVERIFY(internals(m).reportFailure(ErrorScope::agent("claude"), ControlAPIError::notFound()));
        QCOMPARE(m.errors().value(ErrorScope::agent("claude")), ControlAPIError::notFound().displayMessage());
    }

    void statusLoopPace_data()
    {
        QTest::addColumn<bool>("mainVisible");
        QTest::addColumn<bool>("settingsVisible");
        QTest::addColumn<bool>("fastPoll");
        QTest::addColumn<int>("pauseSeconds");
        // Pause between status cycles: 15 s with no window shown, 3 s if either window is visible,
        // and 1 s while a fast-poll deadline lies ahead. Fast poll wins even with both windows
        // hidden.
        QTest::newRow("hidden") << false << false << false << 15;
        QTest::newRow("main window") << true << false << false << 3;
        QTest::newRow("settings window") << false << true << false << 3;
        QTest::newRow("fast poll") << false << false << true << 1;
    }

    void statusLoopPace()
    {
        QFETCH(bool, mainVisible);
        QFETCH(bool, settingsVisible);
        QFETCH(bool, fastPoll);
        QFETCH(int, pauseSeconds);
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        m.setMainWindowVisible(mainVisible);
        m.setSettingsWindowVisible(settingsVisible);
        if (fastPoll)
            internals(m).setFastPollUntil(h.clock->monotonicNow() + 60s);
        m.start();
        QTRY_COMPARE(h.api->statusCalls, 1); // the first cycle runs at once
        // Stops a quarter second short of the pause, for example 2.75 s of 3 s, to show no request
        // goes out early; the next step brings the second call.
        h.advance(std::chrono::seconds(pauseSeconds) - 250ms);
        QCOMPARE(h.api->statusCalls, 1);
        h.advance(250ms);
        QTRY_COMPARE(h.api->statusCalls, 2);
        // In mock mode a successful cycle sets the connection to connected.
        QCOMPARE(m.connection(), ConnectionState::connected());
    }

    // Making a window visible after start() restarts the status loop, which sends a request at
    // once. A change that leaves both windows hidden does not restart it.
    void visibleWindowRestartsTheStatusLoop()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        internals(m).restartStatusLoop(); // before start(): nothing
        QCOMPARE(h.api->statusCalls, 0);
        m.start();
        QTRY_COMPARE(h.api->statusCalls, 1);
        m.setMainWindowVisible(true);
        QTRY_COMPARE(h.api->statusCalls, 2);
        m.setMainWindowVisible(true);
        m.setSettingsWindowVisible(true); // main still visible: restarts
        QTRY_COMPARE(h.api->statusCalls, 3);
        m.setSettingsWindowVisible(false); // main still visible: restarts
        QTRY_COMPARE(h.api->statusCalls, 4);
        m.setMainWindowVisible(false); // both hidden: no restart
        QCoreApplication::processEvents();
        QCOMPARE(h.api->statusCalls, 4);
        // The running loop still pauses 3 s (chosen while visible), then 15 s.
        h.advance(3s);
        QTRY_COMPARE(h.api->statusCalls, 5);
        // 14.75 s after the fifth call there is still no new request; the last quarter second of
        // the 15 s pause brings the sixth.
        h.advance(14750ms);
        QCOMPARE(h.api->statusCalls, 5);
        h.advance(250ms);
        QTRY_COMPARE(h.api->statusCalls, 6);
    }

    // Snapshot mode marks itself started but runs no loop. No restart, window change or clock move
    // sends a request, and the connection stays checking.
    void snapshotModeStartsNothing()
    {
        Harness h(AppModel::Mode::snapshot);
        h.model->start();
        QVERIFY(internals(*h.model).isStarted());
        internals(*h.model).restartStatusLoop();
        h.model->setMainWindowVisible(true);
        h.advance(5s, 1s);
        QCOMPARE(h.api->statusCalls, 0);
        QVERIFY(h.api->activityCalls.isEmpty());
        QCOMPARE(h.model->connection(), ConnectionState::checking());
    }

    // In mock mode, start() connects at once from the sample backend, even while the first status
    // request is held, and agents are loaded once.
    void mockStartIsConnectedAtOnce()
    {
        Harness h(AppModel::Mode::mock);
        h.api->holdStatus = true;
        h.model->start();
        QCOMPARE(h.model->connection(), ConnectionState::connected());
        QVERIFY(internals(*h.model).api());
        QVERIFY(h.model->daemonInfo());
        QTRY_VERIFY(h.model->agentsLoaded());
        h.model->start(); // a second start does nothing
        QCOMPARE(h.api->agentsCalls, 1);
        // The held request is released before the harness ends, so no request is left waiting.
        h.api->holdStatus = false;
        h.api->releaseStatus();
    }

    // A status answer that arrives after raiseMutationRevision is discarded, so no status is held.
    // It still counts as a success: the model connects, the earlier daemon error is cleared, and
    // the failure count returns to zero.
    void staleStatusAnswersAreNotApplied()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        internals(m).setControlClient(h.api);
        internals(m).setError(ErrorScope::daemon(), QStringLiteral("earlier failure"));
        h.api->statusAnswer = statusWith({vmEntry("{A}", "Alpha")});
        h.api->holdStatus = true;
        internals(m).refreshStatus();
        QCOMPARE(h.api->heldStatusRequests(), 1);
        internals(m).raiseMutationRevision(); // a local edit while the request is out
        h.api->releaseStatus();
        QTRY_COMPARE(m.connection(), ConnectionState::connected());
        QVERIFY(!m.status());
        QVERIFY(!m.errors().contains(ErrorScope::daemon()));
        QCOMPARE(internals(m).consecutiveFailures(), 0);

        // A request sent after the edit carries the current revision, so its answer is applied.
        h.api->holdStatus = false;
        internals(m).refreshStatus();
        QTRY_VERIFY(m.status());
        QCOMPARE(m.status()->vms.size(), 1);
    }

    // A revert restarts the status loop to show the VM's new state at once;
    // a request sent before the revert cannot carry it.
    void statusFollowsARevertWhileARequestIsHeld()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        StatusResponse before = statusWith({vmEntry("{A}", "Alpha")});
        StatusResponse after = before;
        after.vms[0].state = QStringLiteral("stopped");
        // Answers come from the queue in order: the held first request gets `before`, and the next
        // request gets `after`.
        h.api->statusQueue = {before, after};
        h.api->holdStatus = true;
        m.start();
        QTRY_COMPARE(h.api->heldStatusRequests(), 1);

        h.api->revertAnswer = ActionResult{};
        // The revert finishes while the first status request is still held.
        m.revertSnapshot(QStringLiteral("{A}"), QStringLiteral("s1"));
        QTRY_VERIFY(!m.busy().contains(BusyKey::snapshotOperation(QStringLiteral("{A}"))));
        QCOMPARE(h.api->revertCalls, QStringList{"{A}/s1"});
        QCOMPARE(h.api->statusCalls, 1); // the held request is neither aborted nor doubled

        h.api->holdStatus = false;
        h.api->releaseStatus();
        // No pause passes: the answer after the revert is asked for as soon as
        // the held one is in.
        QTRY_COMPARE(h.api->statusCalls, 2);
        // The stopped state comes from the second answer.
        QTRY_VERIFY(m.status() && m.status()->vms.value(0).state == QStringLiteral("stopped"));
        QCoreApplication::processEvents();
        // No further request follows the catch-up one.
        QCOMPARE(h.api->statusCalls, 2);
    }

    // Restarts that replace one another while a request is held ask once
    // more in all, not once each.
    void restartsDuringAHeldRequestAskOnceMore()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        h.api->holdStatus = true;
        m.start();
        QTRY_COMPARE(h.api->heldStatusRequests(), 1);
        // Three restarts in a row while the first request is held: two window changes and one
        // direct call.
        m.setMainWindowVisible(true);
        m.setSettingsWindowVisible(true);
        internals(m).restartStatusLoop();
        QCoreApplication::processEvents();
        // None of them sends a request while one is already out.
        QCOMPARE(h.api->statusCalls, 1);
        h.api->holdStatus = false;
        h.api->releaseStatus();
        QTRY_COMPARE(h.api->statusCalls, 2);
        // With a window visible the next pause is 3 s, so 2.75 s brings no call and the last
        // quarter second brings the third.
        h.advance(2750ms);
        QCOMPARE(h.api->statusCalls, 2);
        h.advance(250ms);
        QTRY_COMPARE(h.api->statusCalls, 3);
    }

    // Outside live mode a failed status keeps the connection and the client, and only shows the
    // error's message under the daemon scope. A cancelled answer records nothing.
    void failedStatusOutsideLiveOnlyShowsItsMessage()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        internals(m).setControlClient(h.api);
        internals(m).setConnection(ConnectionState::connected());
        h.api->statusAnswer = std::unexpected(ControlAPIError::unauthorized());
        internals(m).refreshStatus();
        // Two failures in a row still do not disconnect.
        internals(m).refreshStatus();
        QTRY_COMPARE(m.errors().value(ErrorScope::daemon()), ControlAPIError::unauthorized().displayMessage());
        QCOMPARE(m.connection(), ConnectionState::connected());
        QVERIFY(internals(m).api());

        h.api->statusAnswer = std::unexpected(ControlAPIError::cancelled());
        // The earlier error is removed by hand, so an empty list afterwards shows that a cancelled
        // answer adds no error.
        internals(m).removeError(ErrorScope::daemon());
        internals(m).refreshStatus();
        QCoreApplication::processEvents();
        QVERIFY(m.errors().isEmpty());
    }

    // The first fetch asks for up to 500 events with no cursor and no VM filter, and marks history
    // loaded. Later fetches pass the newest known timestamp as `after`.
    void activityRefreshLoadsHistoryThenFollowsTheCursor()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        const QDateTime now = h.clock->now();
        internals(m).setControlClient(h.api);
        // Not connected: nothing is asked.
        internals(m).refreshActivity();
        QVERIFY(h.api->activityCalls.isEmpty());

        internals(m).setConnection(ConnectionState::connected());
        internals(m).setStatus(statusWith({vmEntry("{A}", "Alpha")}));
        internals(m).setSnapshots(SnapshotsState{{}, true}, "{A}");
        const auto history = QList{agentEvent(now.addSecs(-30), "mac", "{A}", "old", "snapshot_create"),
                                   agentEvent(now.addSecs(-20), "mac", "{A}", "old", "vm_restart")};
        h.api->activityQueue.append(history);
        internals(m).refreshActivity();
        QTRY_COMPARE(m.feed().events().size(), 2);
        QCOMPARE(h.api->activityCalls[0].limit, std::optional<qint64>(500));
        QVERIFY(!h.api->activityCalls[0].after);
        QVERIFY(!h.api->activityCalls[0].vm);
        QVERIFY(m.feed().hasLoadedHistory());
        QVERIFY(h.posted.isEmpty());              // history announces nothing
        QVERIFY(h.api->snapshotsCalls.isEmpty()); // and reloads nothing

        h.api->activityQueue.append(std::unexpected(ControlAPIError::unreachable("refused")));
        internals(m).refreshActivity();
        QTRY_COMPARE(m.errors().value(ErrorScope::activity()), ControlAPIError::unreachable("refused").displayMessage());
        // The failed second fetch already asked for events after the last history event.
        QCOMPARE(h.api->activityCalls[1].after, std::optional<QString>(history.last().ts));

        QSignalSpy feed(&m, &AppModel::feedChanged);
        internals(m).refreshActivity(); // empty answer
        // An empty answer clears the activity error without touching the feed.
        QTRY_VERIFY(!m.errors().contains(ErrorScope::activity()));
        QCOMPARE(feed.size(), 0);

        h.api->activityQueue.append(history); // known events only
        internals(m).refreshActivity();
        // Re-sent known events are dropped as duplicates: the fourth call is made, but the feed
        // does not change.
        QTRY_COMPARE(h.api->activityCalls.size(), 4);
        QCOMPARE(feed.size(), 0);

        h.api->activityQueue.append(std::unexpected(ControlAPIError::cancelled()));
        internals(m).refreshActivity();
        // A cancelled fetch adds no error.
        QTRY_COMPARE(h.api->activityCalls.size(), 5);
        QVERIFY(m.errors().isEmpty());
    }

    // Once history is loaded, a session not seen before is announced on its first agent event.
    // "known" was in the history, and "{a}" brings its own name. " {A} " normalizes to the
    // status's VM and takes "Alpha", "{zzz}" matches no VM and falls back to "a VM", and the
    // user's event is not an agent's.
    void newSessionsAreAnnounced()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        const QDateTime now = h.clock->now();
        internals(m).setStatus(statusWith({vmEntry("{A}", "Alpha")}));
        internals(m).setAgents({AgentInfo{"claude", "Claude Code"}});
        QVERIFY(h.connectWithHistory(QList{agentEvent(now.addSecs(-5), "mac", "{A}", "known")}));

        h.api->activityQueue.append(QList{
            agentEvent(now, "mac", "{A}", "known"),                                   // seen in the history
            agentEvent(now, "mac", "{a}", "new-a", "vm_click", QStringLiteral("Named")), // name from the event
            agentEvent(now.addMSecs(1), "mac", " {A} ", "new-b"),                      // name from the status
            agentEvent(now.addMSecs(2), "inside:x", "{zzz}", "new-c"),                 // unknown VM
            agentEvent(now.addMSecs(3), "user", "{A}", "by-user"),                    // not an agent
        });
        internals(m).refreshActivity();
        QTRY_COMPARE(h.posted.size(), 3);
        QCOMPARE(h.posted[0].session, "new-a");
        QCOMPARE(h.posted[0].vmName, "Named");
        QCOMPARE(h.posted[1].vmName, "Alpha");
        QCOMPARE(h.posted[2].vmName, "a VM");
        // agentCount is the size of the agent list set above: one.
        QCOMPARE(h.posted[2].agentCount, 1);
    }

    // Announcing needs a held status whose policy allows it. A session first seen while the policy
    // forbids it stays unannounced even after the policy allows announcements.
    void announcementsNeedAStatusThatAllowsThem()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        const QDateTime now = h.clock->now();
        QVERIFY(h.connectWithHistory());

        Policy quiet;
        quiet.notifyOnAgentStart = false;
        internals(m).setStatus(statusWith({vmEntry("{A}", "Alpha")}, quiet));
        h.api->activityQueue.append(QList{agentEvent(now, "mac", "{A}", "s1")});
        internals(m).refreshActivity();
        QTRY_COMPARE(m.feed().events().size(), 1);

        // Turned on later: the session stays unannounced.
        internals(m).setStatus(statusWith({vmEntry("{A}", "Alpha")}));
        h.api->activityQueue.append(QList{agentEvent(now.addSecs(1), "mac", "{A}", "s1")});
        internals(m).refreshActivity();
        QTRY_COMPARE(m.feed().events().size(), 2);
        QVERIFY(h.posted.isEmpty());
    }

    // With no status held, a new session is not announced yet; its next event after a status
    // arrives is. Of the two inside events with an empty session, only one is announced, for two
    // announcements in all.
    void sessionsThatArriveBeforeAStatusAreAnnouncedLater()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        const QDateTime now = h.clock->now();
        QVERIFY(h.connectWithHistory());

        h.api->activityQueue.append(QList{agentEvent(now, "mac", "{A}", "s1")});
        internals(m).refreshActivity();
        QTRY_COMPARE(m.feed().events().size(), 1);

        internals(m).setStatus(statusWith({vmEntry("{A}", "Alpha")}));
        h.api->activityQueue.append(QList{agentEvent(now.addSecs(1), "mac", "{A}", "s1"),
                                          agentEvent(now.addSecs(2), "inside:x", "{A}", ""), // the VM is busy
                                          agentEvent(now.addSecs(30), "inside:x", "{A}", "")}); // quiet, then work again
        internals(m).refreshActivity();
        QTRY_COMPARE(h.posted.size(), 2);
        QCOMPARE(h.posted[0].session, "s1");
        QCOMPARE(h.posted[1].session, "");
        QCoreApplication::processEvents();
        // No late third announcement follows.
        QCOMPARE(h.posted.size(), 2);
    }

    // A later fetch that returns the full 500-event limit may have left events out, so today's
    // count of 500 is flagged as possibly incomplete. Yesterday's event is not counted.
    void aFullLaterFetchMakesTodaysCountIncomplete()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        const QDateTime now = h.clock->now();
        internals(m).setStatus(statusWith({vmEntry("{A}", "Alpha")}));
        const ActivityEvent yesterday = agentEvent(now.addDays(-1), "mac", "{A}", "old");
        QVERIFY(h.connectWithHistory(QList{yesterday}));
        QVERIFY(!m.agentActionsTodayMayBeIncomplete());

        QList<ActivityEvent> burst;
        // Each event is a millisecond apart and has its own action, so none is dropped as a
        // duplicate.
        for (int i = 0; i < 500; ++i)
            burst << agentEvent(now.addMSecs(i), "mac", "{A}", "burst", QStringLiteral("vm_click_%1").arg(i));
        h.api->activityQueue.append(burst);
        internals(m).refreshActivity();
        QTRY_COMPARE(m.feed().events().size(), 501);
        QCOMPARE(h.api->activityCalls[1].limit, std::optional<qint64>(500));
        QCOMPARE(h.api->activityCalls[1].after, std::optional<QString>(yesterday.ts));
        QCOMPARE(m.agentActionsToday(), 500);
        QVERIFY(m.agentActionsTodayMayBeIncomplete());
    }

    void recencyWindowEdges_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("recent");
        // An agent event is recent when it is at most 10 s old: 10,000 ms is in and 10,001 ms is
        // out. Events from "user" and "cli" never count.
        QTest::newRow("exactly 10 s") << qint64(10'000) << QStringLiteral("mac") << true;
        QTest::newRow("10.001 s") << qint64(10'001) << QStringLiteral("mac") << false;
        QTest::newRow("just now") << qint64(0) << QStringLiteral("inside:a") << true;
        QTest::newRow("user") << qint64(1000) << QStringLiteral("user") << false;
        QTest::newRow("cli") << qint64(1000) << QStringLiteral("cli") << false;
    }

    void recencyWindowEdges()
    {
        QFETCH(qint64, ageMs);
        QFETCH(QString, source);
        QFETCH(bool, recent);
        // A fixed time is passed straight to recomputeRecency, so the manual clock plays no part.
        const QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);
        // Through the feed, and through the status's last activity.
        for (const bool viaStatus : {false, true}) {
            Harness h(AppModel::Mode::mock);
            AppModel &m = *h.model;
            const auto e = agentEvent(now.addMSecs(-ageMs), source, "{A}");
            if (viaStatus) {
                // vmEntry's last argument makes the event the VM's last activity, without going
                // through the feed.
                internals(m).setStatus(statusWith({vmEntry("{A}", "Alpha", false, e)}));
            } else {
                ActivityFeed feed;
                feed.ingest({e}, true);
                internals(m).setFeed(feed);
            }
            internals(m).recomputeRecency(now);
            // Recent VMs are reported by normalized key, so "{A}" becomes "a".
            QCOMPARE(m.recentAgentVMs(), recent ? QSet<QString>{"a"} : QSet<QString>{});
            QCOMPARE(m.agentsActive(), recent);
        }
    }

    // A VM whose agent is paused leaves the recent set. A policy-wide pause keeps both VMs in the
    // set but makes agentsActive false.
    void pausesSilenceRecency()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        const QDateTime now = h.clock->now();
        ActivityFeed feed;
        feed.ingest({agentEvent(now, "mac", "{A}"), agentEvent(now, "mac", "{B}", "s2")}, true);
        internals(m).setFeed(feed);

        internals(m).setStatus(statusWith({vmEntry("{A}", "Alpha", true), vmEntry("{B}", "Beta")}));
        internals(m).recomputeRecency(now);
        QCOMPARE(m.recentAgentVMs(), QSet<QString>{"b"});
        QVERIFY(m.agentsActive());

        internals(m).setStatus(statusWith({vmEntry("{A}", "Alpha", true), vmEntry("{B}", "Beta", true)}));
        internals(m).recomputeRecency(now);
        QVERIFY(m.recentAgentVMs().isEmpty());
        QVERIFY(!m.agentsActive());

        Policy paused;
        paused.agentsPaused = true;
        internals(m).setStatus(statusWith({vmEntry("{A}", "Alpha"), vmEntry("{B}", "Beta")}, paused));
        internals(m).recomputeRecency(now);
        QCOMPARE(m.recentAgentVMs(), (QSet<QString>{"a", "b"}));
        QVERIFY(!m.agentsActive());

        // An action that names no VM makes agents active without a VM.
        Harness other(AppModel::Mode::mock);
        ActivityFeed noVM;
        noVM.ingest({agentEvent(now, "mac", std::nullopt)}, true);
        internals(*other.model).setFeed(noVM);
        QSignalSpy spy(other.model.get(), &AppModel::recentAgentVMsChanged);
        internals(*other.model).recomputeRecency(now);
        QVERIFY(other.model->agentsActive());
        QVERIFY(other.model->recentAgentVMs().isEmpty());
        // An event with no VM adds nothing to the set, which stays empty as it began, so no signal
        // is sent.
        QCOMPARE(spy.size(), 0);
    }

    // A new event can make other data stale and trigger a reload. Snapshot actions reload that
    // VM's snapshots and power actions restart the status loop, once per batch and only when the
    // event names a VM. Screenshots and clicks reload nothing.
    void newActivityReloadsWhatItMakesStale()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        const QDateTime now = h.clock->now();
        h.api->statusAnswer = statusWith({vmEntry("{AAA}", "Alpha"), vmEntry("{BBB}", "Beta")});
        m.start(); // the loops' first cycles: status, then the (empty) history
        QTRY_VERIFY(m.feed().hasLoadedHistory());
        QTRY_VERIFY(m.status());
        QCOMPARE(h.api->statusCalls, 1);
        // Only the first VM has loaded snapshots.
        internals(m).setSnapshots(SnapshotsState{{}, true}, "aaa");

        h.api->activityQueue.append(QList{agentEvent(now, "user", "{aaa}", "s", "Snapshot_Revert"),
                                          agentEvent(now.addMSecs(1), "mac", "aaa", "s", "snapshot_revert"),
                                          agentEvent(now.addMSecs(2), "mac", "{BBB}", "s", "checkpoint"),
                                          agentEvent(now.addMSecs(3), "mac", std::nullopt, "s", "vm_restart")});
        internals(m).refreshActivity();
        QTRY_COMPARE(h.api->snapshotsCalls, QStringList{"{AAA}"}); // once, with the status's uuid
        QCOMPARE(h.api->statusCalls, 1);                           // the power word named no VM

        h.api->activityQueue.append(QList{agentEvent(now.addSecs(1), "mac", "{BBB}", "s", "vm_restart"),
                                          agentEvent(now.addSecs(1).addMSecs(1), "cli", "{AAA}", "s", "power_off")});
        internals(m).refreshActivity();
        QTRY_COMPARE(h.api->statusCalls, 2); // one restart for the batch
        QCoreApplication::processEvents();
        // The batch's second power action brings no second restart.
        QCOMPARE(h.api->statusCalls, 2);

        h.api->activityQueue.append(QList{agentEvent(now.addSecs(2), "mac", "{BBB}", "s", "vm_screenshot"),
                                          agentEvent(now.addSecs(2), "mac", "{BBB}", "s", "vm_click")});
        internals(m).refreshActivity();
        // The fourth fetch happened, yet no reload followed.
        QTRY_COMPARE(h.api->activityCalls.size(), 4);
        QCoreApplication::processEvents();
        QCOMPARE(h.api->statusCalls, 2);
        QCOMPARE(h.api->snapshotsCalls.size(), 1);
    }

    // Each cycle of the clock loop recomputes recency, but the published clock moves only once a
    // minute has passed, and after a long sleep it jumps straight to the present.
    void clockLoopAdvancesTheClockOnceAMinute()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        const QDateTime constructed = m.clock();
        ActivityFeed feed;
        feed.ingest({agentEvent(h.clock->now().addSecs(-2), "mac", "{A}")}, true);
        internals(m).setFeed(feed);
        m.start();
        // The first cycle recomputes recency but leaves the clock.
        QTRY_COMPARE(m.recentAgentVMs(), QSet<QString>{"a"});
        QCOMPARE(m.clock(), constructed);
        h.advance(9s, 1s);
        // Nine seconds later the event, 2 s old at start, is 11 s old and leaves the 10 s window.
        QTRY_VERIFY(m.recentAgentVMs().isEmpty());
        QSignalSpy clock(&m, &AppModel::clockChanged);
        h.advance(51s, 1s);
        QTRY_COMPARE(clock.size(), 1);
        // After 9 + 51 = 60 s the clock has moved by exactly one minute.
        QCOMPARE(m.clock(), constructed.addSecs(60));
        // A long sleep: one jump to the present.
        h.clock->advance(3600s);
        QTRY_COMPARE(clock.size(), 2);
        QCOMPARE(m.clock(), h.clock->now());
    }

    // Activity fetches go out every 2 s even while the status request is held; the first fetch has
    // no cursor.
    void activityLoopPausesTwoSeconds()
    {
        Harness h(AppModel::Mode::mock);
        h.api->holdStatus = true;
        h.model->start();
        QTRY_COMPARE(h.api->activityCalls.size(), 1);
        QVERIFY(!h.api->activityCalls[0].after);
        h.advance(1750ms);
        QCOMPARE(h.api->activityCalls.size(), 1);
        h.advance(250ms);
        QTRY_COMPARE(h.api->activityCalls.size(), 2);
        h.api->holdStatus = false;
        h.api->releaseStatus();
    }

    // The notification's open-VM hook selects the VM whose key matches, using the status's
    // spelling, and raises the main window. An unknown or absent VM still raises the window but
    // keeps the selection.
    void notificationClickOpensTheVM()
    {
        Harness h(AppModel::Mode::mock);
        AppModel &m = *h.model;
        QSignalSpy raised(&m, &AppModel::raiseMainWindowRequested);
        internals(m).setStatus(statusWith({vmEntry("{AbC-1}", "Alpha")}));
        m.setSelection(SidebarItem::activity());
        QVERIFY(m.notifications().onOpenVM);
        m.notifications().onOpenVM(QStringLiteral(" {ABC-1}\n"));
        QCOMPARE(m.selection(), std::optional(SidebarItem::vm("{AbC-1}"))); // the status's spelling
        QCOMPARE(raised.size(), 1);
        m.notifications().onOpenVM(QStringLiteral("{other}"));
        m.notifications().onOpenVM(std::nullopt);
        QCOMPARE(m.selection(), std::optional(SidebarItem::vm("{AbC-1}")));
        QCOMPARE(raised.size(), 3);
        m.showMainWindow(SidebarItem::settings());
        QCOMPARE(m.selection(), std::optional(SidebarItem::settings()));
        QCOMPARE(raised.size(), 4);
    }

    // Uses the sample backend the model builds for itself rather than the fake: three VMs, a
    // non-empty history, agents, and more events as the clock moves.
    void mockModeRunsOnTheSampleBackend()
    {
        // The real sample backend, on the model's manual clock.
        AppModel::Services services;
        auto clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
        services.timeSource = clock;
        services.preferences = std::make_unique<MemoryPreferences>();
        services.notifications = std::make_shared<NotificationService>(nullptr, true);
        QTemporaryDir state;
        AppModel model(AppModel::Mode::mock, ProcessEnvironment{{QStringLiteral("QUORVEX_HOME"), state.path()}}, std::move(services));
        model.start();
        QCOMPARE(model.connection(), ConnectionState::connected());
        QCOMPARE(model.daemonInfo(), std::optional(MockFixtures::daemonInfo()));
        // Each tick moves the clock 250 ms and runs one event pass. QTRY re-evaluates the comma
        // expression, so every poll also ticks.
        const auto tick = [&] {
            clock->advance(250ms);
            QCoreApplication::processEvents();
        };
        QTRY_VERIFY((tick(), model.status() && model.feed().hasLoadedHistory() && model.agentsLoaded()));
        QCOMPARE(model.status()->vms.size(), qsizetype(3));
        QVERIFY(!model.feed().events().isEmpty());
        QVERIFY(!model.agents().isEmpty());
        // The loops go on: simulated agents add events as time passes.
        const qsizetype before = model.feed().events().size();
        // Four ticks per poll, for up to 20 s of wall time.
        QTRY_VERIFY_WITH_TIMEOUT((tick(), tick(), tick(), tick(), model.feed().events().size() > before), 20000);
        QCOMPARE(model.connection(), ConnectionState::connected());
        QVERIFY(model.errors().isEmpty());
    }

    // Destroying the model ends both loops: no sleep stays pending on the clock, and 30 s of clock
    // moves bring no request.
    void loopsEndWithTheModel()
    {
        // The harness is on the heap so its model can be reset while the clock and the fake stay
        // alive.
        auto h = std::make_unique<Harness>(AppModel::Mode::mock);
        h->model->start();
        QTRY_COMPARE(h->api->statusCalls, 1);
        QTRY_COMPARE(h->api->activityCalls.size(), 1);
        h->model.reset();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(h->clock->pendingSleeps().isEmpty());
        h->advance(30s, 1s);
        QCOMPARE(h->api->statusCalls, 1);
        QCOMPARE(h->api->activityCalls.size(), 1);
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication before running the tests.
QTEST_GUILESS_MAIN(AppModelTest)
#include "tst_appmodel.moc"
