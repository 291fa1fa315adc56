/*
 * Checks which change signals AppModel emits when its state moves, driving a FakeModel through
 * internals(...) setters. A static table of named steps lets data rows list a setup ("given") and
 * a change ("when"). Spies then require that each derived value that changed is announced exactly
 * once and that unchanged values stay silent. Other tests check that per-VM signals carry the
 * normalized VM key, that feed changes arrive as counts of dropped and appended rows or as a full
 * replacement, and that an activity refresh, the raising of the main window and the variant
 * handling of view types all behave as expected.
 */
#include "model/NotificationService.h"
#include "daemon/VmKey.h"
#include "support/AppModelTestAccess.h"
#include "support/FakeModel.h"

#include <QtTest>

#include <functional>

namespace {

// Braced uppercase uuids, so every lookup and signal below goes through key normalization.
const QString vmA = QStringLiteral("{AAA-1}");
const QString vmB = QStringLiteral("{BBB-2}");

VmEntry vmEntry(const QString &uuid, const QString &name)
{
    VmEntry vm;
    vm.uuid = uuid;
    vm.name = name;
    // Running by default, so that the "Alpha stops" step is a real change of state.
    vm.state = QStringLiteral("running");
    return vm;
}

StatusResponse twoVMs()
{
    StatusResponse status;
    status.vms = {vmEntry(vmA, QStringLiteral("Alpha")), vmEntry(vmB, QStringLiteral("Beta"))};
    return status;
}

ActivityEvent eventAt(int second, const QString &action = QStringLiteral("vm_click"))
{
    // Seconds within the 09:00 UTC minute; the argument must stay between 0 and 59 for the QTime
    // to be valid, and the action and summary keep each event distinct.
    const QDateTime at(QDate(2026, 3, 2), QTime(9, 0, second), Qt::UTC);
    return ActivityEvent::make(at.toString(Qt::ISODate), QStringLiteral("s1"), 7, QStringLiteral("mac"),
                               QStringLiteral("claude-code"), vmA, std::nullopt, action,
                               QStringLiteral("event %1").arg(second), true, std::nullopt, std::nullopt);
}

// Half-open range: eventsAt(2, 6) gives seconds 2, 3, 4 and 5.
QList<ActivityEvent> eventsAt(int from, int to)
{
    QList<ActivityEvent> events;
    for (int s = from; s < to; ++s)
        events.append(eventAt(s));
    return events;
}

// Named changes of the model, so that data rows can list them.
using Step = std::function<void(AppModel &)>;

const QHash<QString, Step> &steps()
{
    // A function-local static, built once on first use and shared by every data row.
    static const QHash<QString, Step> table{
        {"agent acts on Alpha",
         [](AppModel &m) {
             internals(m).setRecentAgentVMs({vmKey(vmA)});
             internals(m).setAgentsActive(true);
         }},
        {"agent acts on no VM", [](AppModel &m) { internals(m).setAgentsActive(true); }},
        {"agents settle",
         [](AppModel &m) {
             internals(m).setAgentsActive(false);
             internals(m).setRecentAgentVMs({});
         }},
        {"busy work", [](AppModel &m) { internals(m).insertBusy(BusyKey::refreshing()); }},
        {"same status again", [](AppModel &m) { internals(m).apply(twoVMs()); }},
        {"Alpha stops",
         [](AppModel &m) {
             StatusResponse s = twoVMs();
             s.vms[0].state = QStringLiteral("stopped");
             internals(m).apply(s);
         }},
        {"Alpha renamed",
         [](AppModel &m) {
             StatusResponse s = twoVMs();
             s.vms[0].name = QStringLiteral("Alpha 2");
             internals(m).apply(s);
         }},
        {"agents paused by policy",
         [](AppModel &m) {
             StatusResponse s = twoVMs();
             s.policy.agentsPaused = true;
             internals(m).apply(s);
         }},
        {"client dropped", [](AppModel &m) { internals(m).setControlClient(nullptr); }},
        {"daemon lost", [](AppModel &m) { internals(m).setConnection(ConnectionState::notRunning()); }},
        {"status gone", [](AppModel &m) { internals(m).setStatus(std::nullopt); }},
    };
    return table;
}

void run(AppModel &m, const QStringList &names)
{
    for (const QString &name : names) {
        // A misspelt name fails the test and returns from run before any later step is applied.
        QVERIFY2(steps().contains(name), qPrintable(name));
        steps().value(name)(m);
    }
}

} // namespace

class AppModelSignalsTest final : public QObject {
    Q_OBJECT
private slots:
    void derivedValuesAnnounceTheirChanges_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("when");
        QTest::addColumn<QStringList>("announced");

        const QStringList nothing;
        // The three values that follow agent activity on a listed VM.
        const QStringList activity{"menuHeadline", "menuBarSymbol", "activeVMNames"};
        QTest::newRow("an agent acts on a VM") << nothing << QStringList{"agent acts on Alpha"} << activity;
        // Activity without a VM changes headline and symbol but leaves the list of names as it
        // was.
        QTest::newRow("an agent acts outside any VM")
            << nothing << QStringList{"agent acts on no VM"} << QStringList{"menuHeadline", "menuBarSymbol"};
        QTest::newRow("agents settle") << QStringList{"agent acts on Alpha"} << QStringList{"agents settle"} << activity;
        // Busy work changes none of the five watched values.
        QTest::newRow("busy work shows nothing new") << nothing << QStringList{"busy work"} << nothing;
        // Re-applying an equal status must not announce anything.
        QTest::newRow("the same status again") << nothing << QStringList{"same status again"} << nothing;
        // Stopping Alpha leaves its name in the list and the headline text unchanged, so nothing
        // is announced.
        QTest::newRow("a power change alone") << QStringList{"agent acts on Alpha"} << QStringList{"Alpha stops"}
                                               << nothing;
        // A rename changes the headline text and the list of names; the symbol stays the same.
        QTest::newRow("an active VM renamed") << QStringList{"agent acts on Alpha"} << QStringList{"Alpha renamed"}
                                              << QStringList{"menuHeadline", "activeVMNames"};
        QTest::newRow("agents paused by policy")
            << nothing << QStringList{"agents paused by policy"} << QStringList{"menuHeadline", "menuBarSymbol"};
        // The connection stays connected, so only reachability changes.
        QTest::newRow("client dropped while connected")
            << nothing << QStringList{"client dropped"} << QStringList{"daemonReachable"};
        QTest::newRow("daemon lost") << nothing << QStringList{"daemon lost"}
                                     << QStringList{"menuHeadline", "daemonReachable"};
        // The headline switches to the daemon text while the symbol and the names keep following
        // the stale status and recent set.
        QTest::newRow("daemon lost while agents act")
            << QStringList{"agent acts on Alpha"} << QStringList{"daemon lost"}
            << QStringList{"menuHeadline", "daemonReachable"};
        QTest::newRow("status gone") << nothing << QStringList{"status gone"} << QStringList{"hasData"};
        // Without a status, Alpha can no longer be named, so names and headline change while the
        // symbol, driven by activity, does not.
        QTest::newRow("status gone while agents act")
            << QStringList{"agent acts on Alpha"} << QStringList{"status gone"}
            << QStringList{"menuHeadline", "activeVMNames", "hasData"};
    }

    void derivedValuesAnnounceTheirChanges()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, when);
        QFETCH(QStringList, announced);

        FakeModel f;
        AppModel &m = *f;
        // Every row starts from the same two running VMs before its given steps run.
        internals(m).apply(twoVMs());
        run(m, given);

        // Spies are created after the given steps, so only the changes made by the when steps are
        // counted.
        QSignalSpy headline(&m, &AppModel::menuHeadlineChanged);
        QSignalSpy symbol(&m, &AppModel::menuBarSymbolChanged);
        QSignalSpy names(&m, &AppModel::activeVMNamesChanged);
        QSignalSpy reachable(&m, &AppModel::daemonReachableChanged);
        QSignalSpy hasData(&m, &AppModel::hasDataChanged);
        const QString headlineBefore = m.menuHeadline();
        run(m, when);

        // The order of this list is the order in which names go into heard, so the expected
        // announced lists must follow it.
        const QList<std::pair<QString, QSignalSpy *>> spies{{"menuHeadline", &headline},
                                                            {"menuBarSymbol", &symbol},
                                                            {"activeVMNames", &names},
                                                            {"daemonReachable", &reachable},
                                                            {"hasData", &hasData}};
        QStringList heard;
        for (const auto &[name, spy] : spies) {
            if (spy->isEmpty())
                continue;
            heard.append(name);
            QCOMPARE(spy->size(), 1); // once per change, not once per source signal
        }
        QCOMPARE(heard, announced);
        // The headline signal fires exactly when the text really differs, not merely when one of
        // its sources was touched.
        QCOMPARE(headlineBefore != m.menuHeadline(), announced.contains("menuHeadline"));
    }

    void reachabilityFollowsAClientInstalledAfterConnecting()
    {
        FakeModel f;
        AppModel &m = *f;
        // Starting unreachable while connected means the next setter is the only thing that can
        // change reachability.
        internals(m).setControlClient(nullptr);
        QVERIFY(!m.isDaemonReachable());
        QSignalSpy reachable(&m, &AppModel::daemonReachableChanged);
        // Installing a client later announces reachability once.
        internals(m).setControlClient(f.api);
        QCOMPARE(reachable.size(), 1);
        QVERIFY(m.isDaemonReachable());
    }

    void agentActivityReachesTheMenuHeadline()
    {
        FakeModel f;
        AppModel &m = *f;
        internals(m).apply(twoVMs());
        QSignalSpy headline(&m, &AppModel::menuHeadlineChanged);
        QSignalSpy names(&m, &AppModel::activeVMNamesChanged);
        const QDateTime now = f.clock->now();
        // One event at the clock's current time, on Alpha, waits in the api's queue for the next
        // refresh.
        f.api->activityQueue.append(QList<ActivityEvent>{ActivityEvent::make(
            now.toString(Qt::ISODate), QStringLiteral("s1"), 7, QStringLiteral("mac"), QStringLiteral("claude-code"),
            vmA, std::nullopt, QStringLiteral("vm_click"), QString(), true, std::nullopt, std::nullopt)});
        // The refresh is asynchronous, so QTRY_COMPARE spins the event loop until the signal
        // arrives.
        internals(m).refreshActivity();
        QTRY_COMPARE(headline.size(), 1);
        QCOMPARE(m.menuHeadline(), QStringLiteral("Agents active on Alpha"));
        QCOMPARE(names.size(), 1);

        // After eleven seconds, recomputing recency drops Alpha from the recent set, so the
        // headline changes a second time, to "Idle".
        f.clock->advance(std::chrono::seconds(11));
        internals(m).recomputeRecency(f.clock->now());
        QCOMPARE(headline.size(), 2);
        QCOMPARE(m.menuHeadline(), QStringLiteral("Idle"));
    }

    void perVMChangesNameTheVM_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("announced");

        QTest::newRow("snapshot list") << "snapshots" << QStringList{"snapshots"};
        QTest::newRow("inside information stored") << "inside" << QStringList{"inside"};
        QTest::newRow("inside information removed") << "no inside" << QStringList{"inside"};
        QTest::newRow("history") << "history" << QStringList{"history"};
        QTest::newRow("a frame, no problem before or after") << "frame" << QStringList{"screen"};
        QTest::newRow("a problem without a frame") << "failure" << QStringList{"screenProblem"};
        QTest::newRow("a frame that clears a problem") << "failure, then frame" << QStringList{"screen", "screenProblem"};
        QTest::newRow("the same problem again") << "failure, then failure" << QStringList{};
    }

    void perVMChangesNameTheVM()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, announced);

        FakeModel f;
        AppModel &m = *f;
        // The tables are keyed by VM key, whatever spelling the caller used.
        const QString spelling = QStringLiteral(" {AaA-1}\n");
        // A 4×3 frame is enough, since only whether a frame is present matters here.
        const ScreenFrame frame{QImage(4, 3, QImage::Format_RGB32), f.clock->now()};
        const auto failed = ScreenProblem::failed(QStringLiteral("no image"));
        // The "then" rows store a failure before the spies exist, so only the second change is
        // observed.
        if (change.startsWith("failure, then"))
            internals(m).setScreen(std::nullopt, failed, spelling);

        QSignalSpy snapshots(&m, &AppModel::snapshotsChangedForVM);
        QSignalSpy inside(&m, &AppModel::insideChangedForVM);
        QSignalSpy history(&m, &AppModel::historyChangedForVM);
        QSignalSpy screen(&m, &AppModel::screenChangedForVM);
        QSignalSpy problem(&m, &AppModel::screenProblemChangedForVM);
        QSignalSpy coarseSnapshots(&m, &AppModel::snapshotsChanged);

        if (change == "snapshots")
            internals(m).setSnapshots(SnapshotsState{{VMSnapshot{}}, true}, spelling);
        else if (change == "inside")
            internals(m).setInside(InsideInfo{true, std::nullopt, {}, {}}, spelling);
        else if (change == "no inside")
            internals(m).setInside(std::nullopt, spelling);
        else if (change == "history")
            internals(m).setVMHistory({eventAt(1)}, spelling);
        else if (change == "frame" || change == "failure, then frame")
            internals(m).setScreen(frame, std::nullopt, spelling);
        else if (change == "failure" || change == "failure, then failure")
            internals(m).setScreen(std::nullopt, failed, spelling);
        else
            QFAIL("unknown change");

        const QList<std::pair<QString, QSignalSpy *>> spies{
            {"snapshots", &snapshots}, {"inside", &inside}, {"history", &history}, {"screen", &screen}, {"screenProblem", &problem}};
        QStringList heard;
        for (const auto &[name, spy] : spies) {
            if (spy->isEmpty())
                continue;
            heard.append(name);
            QCOMPARE(spy->size(), 1);
            // Every per-VM signal carries the normalized key "aaa-1", not the spelling that was
            // passed in.
            QCOMPARE(spy->first().first().toString(), QStringLiteral("aaa-1"));
        }
        QCOMPARE(heard, announced);
        // The coarse signal still comes with the per-VM one.
        QCOMPARE(coarseSnapshots.size(), snapshots.size());
    }

    void aSnapshotLoadNamesItsVM()
    {
        FakeModel f;
        // The next snapshot load through the api returns this single snapshot.
        f.api->snapshotsAnswer = QList<VMSnapshot>{VMSnapshot{QStringLiteral("s1")}};
        QSignalSpy changed(f.model.get(), &AppModel::snapshotsChangedForVM);
        // The load is asynchronous; QTRY_COMPARE waits for its signal.
        f->loadSnapshots(vmB);
        QTRY_COMPARE(changed.size(), 1);
        // The signal carries vmKey of the braced uppercase uuid.
        QCOMPARE(changed.first().first().toString(), vmKey(vmB));
        QCOMPARE(f->snapshotsState(vmB).items.size(), 1);
    }

    void feedChangesArriveAsDropsAndAppends()
    {
        FakeModel f;
        AppModel &m = *f;
        QSignalSpy changed(&m, &AppModel::feedEventsChanged);
        QSignalSpy replaced(&m, &AppModel::feedEventsReplaced);
        QSignalSpy coarse(&m, &AppModel::feedChanged);
        // The incremental change is known before coarse observers look.
        QList<qsizetype> rowsWhenCoarse;
        // Records the feed's row count each time the coarse signal fires, to show the incremental
        // signal has already been applied by then.
        connect(&m, &AppModel::feedChanged, this, [&] { rowsWhenCoarse.append(m.feed().events().size()); });

        // A feed bounded to four events, so a later ingest has to drop the oldest ones.
        ActivityFeed feed(4);
        feed.ingest(eventsAt(0, 3), true, 500);
        internals(m).setFeed(feed);
        QCOMPARE(changed.size(), 1);
        // The arguments are dropped rows then appended rows: 0 dropped, 3 appended.
        QCOMPARE(changed.takeFirst(), (QVariantList{qsizetype(0), qsizetype(3)}));

        feed.ingest(eventsAt(2, 6), false); // one known event, three new ones; the bound cuts two
        internals(m).setFeed(feed);
        QCOMPARE(changed.size(), 1);
        // Events 0 to 2 plus the new 3, 4 and 5 make six, and the bound of four drops two, which
        // gives (2, 3).
        QCOMPARE(changed.takeFirst(), (QVariantList{qsizetype(2), qsizetype(3)}));

        internals(m).setFeed(feed); // nothing new
        QCOMPARE(changed.size(), 0);

        // A list that lost an event in the middle is no ingest of this one.
        ActivityFeed other(4);
        // Event 3 is missing between 2 and 4, so the lists cannot be joined by drops and appends
        // and the model announces a replacement.
        other.ingest({eventAt(2), eventAt(4), eventAt(5)}, true);
        internals(m).setFeed(other);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(replaced.size(), 1);
        QCOMPARE(coarse.size(), 3);
        // Three coarse signals, one for each change; the counts 3, 4 and 3 show that the feed was
        // already updated each time the coarse signal fired.
        QCOMPARE(rowsWhenCoarse, (QList<qsizetype>{3, 4, 3}));
    }

    void activityRefreshReportsTheNewEvents()
    {
        FakeModel f;
        AppModel &m = *f;
        QSignalSpy changed(&m, &AppModel::feedEventsChanged);
        QSignalSpy replaced(&m, &AppModel::feedEventsReplaced);
        // Five events, seconds 0 to 4, for the first refresh.
        f.api->activityQueue.append(eventsAt(0, 5));
        internals(m).refreshActivity();
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.takeFirst(), (QVariantList{qsizetype(0), qsizetype(5)}));
        // Seconds 4 to 6 overlap the known event at 4, so only 5 and 6 are new; nothing is
        // dropped, which gives (0, 2).
        f.api->activityQueue.append(eventsAt(4, 7));
        internals(m).refreshActivity();
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.takeFirst(), (QVariantList{qsizetype(0), qsizetype(2)}));
        QCOMPARE(replaced.size(), 0);
    }

    void showingTheMainWindowAsksTheShell()
    {
        FakeModel f;
        AppModel &m = *f;
        internals(m).apply(twoVMs());
        QSignalSpy raise(&m, &AppModel::raiseMainWindowRequested);
        QList<std::optional<SidebarItem>> selectionWhenRaised;
        connect(&m, &AppModel::raiseMainWindowRequested, this, [&] { selectionWhenRaised.append(m.selection()); });

        // A call without an item keeps the current selection, so the second raise still sees the
        // agents page.
        m.showMainWindow(SidebarItem::agents());
        m.showMainWindow();
        QVERIFY(m.notifications().onOpenVM);
        // The notification path accepts a lowercase braced spelling and selects Beta's sidebar
        // item.
        m.notifications().onOpenVM(QStringLiteral("{bbb-2}"));
        QCOMPARE(raise.size(), 3);
        // The page is chosen before the window comes forward.
        QCOMPARE(selectionWhenRaised, (QList<std::optional<SidebarItem>>{SidebarItem::agents(), SidebarItem::agents(),
                                                                          SidebarItem::vm(vmB)}));
    }

    void viewTypesTravelInVariants()
    {
        // Each round trip needs the type registered with Qt's meta-type system; the QMetaEnum
        // checks need the enums declared to it as well.
        const QVariant item = QVariant::fromValue(SidebarItem::vm(vmA));
        QCOMPARE(item.value<SidebarItem>(), SidebarItem::vm(vmA));
        const QVariant event = QVariant::fromValue(eventAt(3));
        QCOMPARE(event.value<ActivityEvent>(), eventAt(3));
        QCOMPARE(QMetaEnum::fromType<AppModel::Mode>().valueToKey(int(AppModel::Mode::mock)), "mock");
        QCOMPARE(QMetaEnum::fromType<SidebarItem::Kind>().valueToKey(int(SidebarItem::Kind::agents)), "agents");
        QCOMPARE(QMetaEnum::fromType<BusyKey::Kind>().valueToKey(int(BusyKey::Kind::snapshotOperation)),
                 "snapshotOperation");
    }
};

QTEST_GUILESS_MAIN(AppModelSignalsTest)
#include "tst_appmodel_signals.moc"
