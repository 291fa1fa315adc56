/*
 * Checks the pure rules in ModelRules and the AppModel values built on them. Table-driven cases
 * feed connection states, an optional status, sets of recent VM keys and an active flag into
 * menuHeadline and menuBarSymbol. Other cases cover the order of activeVMNames, how feed and
 * history events merge under a limit, local midnight, and where daemon facts come from when the
 * status and the daemon info disagree. The last tests set state on a ModelTest::Harness through
 * internals(...) and read the model's public getters, which checks that the model passes its own
 * state into the same rules.
 */
#include "model/ModelRules.h"
#include "daemon/VmKey.h"
#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"

#include <QtTest>

namespace {

// Only uuid and name are set and every other VmEntry field keeps its default, so rows that use
// this helper can vary nothing but identity and display name.
VmEntry vmNamed(const QString &uuid, const QString &name)
{
    VmEntry vm;
    vm.uuid = uuid;
    vm.name = name;
    return vm;
}

// The paused flag goes into policy.agentsPaused, the only policy field these tests vary; the VM
// list is moved in rather than copied.
StatusResponse statusWith(QList<VmEntry> vms, bool paused = false)
{
    StatusResponse status;
    status.vms = std::move(vms);
    status.policy.agentsPaused = paused;
    return status;
}

// Every event shares session "s1", pid 42, source and client, so two events made here differ only
// in timestamp, action, VM and success flag; the summary is built from the action, so it changes
// whenever the action does.
ActivityEvent makeEvent(const QString &ts, const QString &action, const QString &vm = QStringLiteral("vm-1"),
                    bool ok = true)
{
    return ActivityEvent::make(ts, QStringLiteral("s1"), 42, QStringLiteral("mac"), QStringLiteral("claude-code"), vm,
                               std::nullopt, action, QStringLiteral("summary of ") + action, ok, std::nullopt,
                               std::nullopt);
}

// Reducing events to their actions keeps comparisons short while still showing both the order and
// any duplicates.
QStringList actions(const QList<ActivityEvent> &events)
{
    QStringList result;
    for (const auto &e : events)
        result.append(e.action);
    return result;
}

} // namespace

class TestAppModelDerived : public QObject
{
    Q_OBJECT

private slots:
    void menuHeadline_data();
    void menuHeadline();
    void menuBarSymbol_data();
    void menuBarSymbol();
    void activeVMNamesFollowStatusOrder();
    void recentEventsMerge_data();
    void recentEventsMerge();
    void startOfDayIsLocalMidnight();
    void daemonFacts_data();
    void daemonFacts();
    void recentEventsOfTheModel();
    void agentActionsTodayFollowTheCoarseClock();
    void menuValuesOfTheModel();
};

void TestAppModelDerived::menuHeadline_data()
{
    QTest::addColumn<ConnectionState>("connection");
    QTest::addColumn<bool>("hasStatus");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QStringList>("recentKeys");
    QTest::addColumn<bool>("agentsActive");
    QTest::addColumn<QString>("headline");

    // An empty recent set, reused by every row where no VM has had recent agent activity.
    const QStringList none;
    // agentsActive is true here, yet the expected text is about connecting, so the connection
    // state outranks agent activity.
    QTest::newRow("checking") << ConnectionState::checking() << true << false << none << true << "Connecting…";
    QTest::newRow("starting") << ConnectionState::starting() << true << false << none << false
                              << "Starting the daemon…";
    QTest::newRow("no tool") << ConnectionState::noCLI() << false << false << none << false
                             << "Command-line tool not installed";
    // The status says paused, but the expected text is "Daemon not running", so a daemon that is
    // not running outranks the paused policy.
    QTest::newRow("not running") << ConnectionState::notRunning() << true << true << none << false
                                 << "Daemon not running";
    // A problem attached to the not-running state leaves the headline unchanged.
    QTest::newRow("not running with a problem")
        << ConnectionState::notRunning(DaemonProblem{QStringLiteral("Lost the connection to the daemon."), {}})
        << true << false << none << false << "Daemon not running";
    // Paused outranks activity even when a recent key names a listed VM.
    QTest::newRow("paused beats activity") << ConnectionState::connected() << true << true
                                           << QStringList{QStringLiteral("a")} << true << "Agents paused";
    QTest::newRow("idle") << ConnectionState::connected() << true << false << none << false << "Idle";
    // "unlisted" matches no VM in the status, so the list of names stays empty and the headline
    // falls back to the generic active text.
    QTest::newRow("active, no listed VM") << ConnectionState::connected() << true << false
                                          << QStringList{QStringLiteral("unlisted")} << true << "Agents active";
    // "b" matches Bravo's uuid exactly and names the single VM.
    QTest::newRow("one VM") << ConnectionState::connected() << true << false << QStringList{QStringLiteral("b")}
                            << true << "Agents active on Bravo";
    // Status order decides, not the order of the recent set.
    QTest::newRow("two VMs") << ConnectionState::connected() << true << false
                             << QStringList{QStringLiteral("c"), QStringLiteral("a")} << true
                             << "Agents active on Alpha and Charlie";
    // With three matching VMs the names give way to a count.
    QTest::newRow("three VMs") << ConnectionState::connected() << true << false
                               << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")} << true
                               << "Agents active on 3 VMs";
    // hasStatus is false, so statusWith is never called and the paused column has no effect;
    // activity alone picks the generic text.
    QTest::newRow("connected without status") << ConnectionState::connected() << false << true << none << true
                                              << "Agents active";
}

void TestAppModelDerived::menuHeadline()
{
    QFETCH(ConnectionState, connection);
    QFETCH(bool, hasStatus);
    QFETCH(bool, paused);
    QFETCH(QStringList, recentKeys);
    QFETCH(bool, agentsActive);
    QFETCH(QString, headline);

    std::optional<StatusResponse> status;
    // The uuids "{A}" and "C" are spelt differently from the recent keys "a" and "c", and the "two
    // VMs" row still expects Alpha and Charlie, so the rule compares through a key form that
    // ignores braces and case.
    if (hasStatus)
        status = statusWith({vmNamed(QStringLiteral("{A}"), QStringLiteral("Alpha")),
                             vmNamed(QStringLiteral("b"), QStringLiteral("Bravo")),
                             vmNamed(QStringLiteral("C"), QStringLiteral("Charlie"))},
                            paused);
    // A QSet keeps no order, so the expected order of names can only come from the VM order in the
    // status.
    const QSet<QString> recent(recentKeys.begin(), recentKeys.end());
    QCOMPARE(ModelRules::menuHeadline(connection, status, recent, agentsActive), headline);
}

void TestAppModelDerived::menuBarSymbol_data()
{
    QTest::addColumn<bool>("hasStatus");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("agentsActive");
    QTest::addColumn<QString>("symbol");

    // Paused wins over active agents.
    QTest::newRow("paused") << true << true << true << "pause.circle";
    QTest::newRow("active") << true << false << true << "cpu.fill";
    QTest::newRow("idle") << true << false << false << "cpu";
    // Without a status there is no paused flag to read, so activity alone picks the filled symbol.
    QTest::newRow("no status, active") << false << false << true << "cpu.fill";
}

void TestAppModelDerived::menuBarSymbol()
{
    QFETCH(bool, hasStatus);
    QFETCH(bool, paused);
    QFETCH(bool, agentsActive);
    QFETCH(QString, symbol);
    std::optional<StatusResponse> status;
    if (hasStatus)
        status = statusWith({}, paused);
    QCOMPARE(ModelRules::menuBarSymbol(status, agentsActive), symbol);
}

void TestAppModelDerived::activeVMNamesFollowStatusOrder()
{
    const auto status = statusWith({vmNamed(QStringLiteral("x"), QStringLiteral("X")),
                                    vmNamed(QStringLiteral("{Y}"), QStringLiteral("Y")),
                                    vmNamed(QStringLiteral("z"), QStringLiteral("Z"))});
    // The key "z" matches "z" and "y" matches "{Y}"; the result lists Y before Z, as in the
    // status, even though the keys were given as z then y.
    QCOMPARE(ModelRules::activeVMNames(status, {QStringLiteral("z"), QStringLiteral("y")}),
             (QStringList{QStringLiteral("Y"), QStringLiteral("Z")}));
    // With no status, even a key that would match yields no names.
    QVERIFY(ModelRules::activeVMNames(std::nullopt, {QStringLiteral("z")}).isEmpty());
}

void TestAppModelDerived::recentEventsMerge_data()
{
    QTest::addColumn<QList<ActivityEvent>>("feed");
    QTest::addColumn<QList<ActivityEvent>>("history");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected");

    // a at 10:00, b at 10:05 and c at 09:00, so the expected newest-first order is b, a, c.
    const auto a = makeEvent(QStringLiteral("2025-06-01T10:00:00Z"), QStringLiteral("a"));
    const auto b = makeEvent(QStringLiteral("2025-06-01T10:05:00Z"), QStringLiteral("b"));
    const auto c = makeEvent(QStringLiteral("2025-06-01T09:00:00Z"), QStringLiteral("c"));
    // "yesterday" and "soon" are not ISO timestamps, so these two events count as undated.
    const auto undated1 = makeEvent(QStringLiteral("yesterday"), QStringLiteral("u1"));
    const auto undated2 = makeEvent(QStringLiteral("soon"), QStringLiteral("u2"));
    // Same timestamp and action as b; only the success flag differs.
    const auto bFailed = makeEvent(QStringLiteral("2025-06-01T10:05:00Z"), QStringLiteral("b"), QStringLiteral("vm-1"),
                               false);

    // Feed and history are interleaved by time, not simply concatenated.
    QTest::newRow("newest first across sources") << QList{b, a} << QList{c} << 20 << QStringList{"b", "a", "c"};
    // a appears in both sources but is listed once.
    QTest::newRow("event in both sources once") << QList{b, a} << QList{a, c} << 20 << QStringList{"b", "a", "c"};
    // The two b events differ only in ok and both survive, so the success flag is part of what
    // makes two events the same.
    QTest::newRow("success flag tells events apart") << QList{b} << QList{bFailed} << 20 << QStringList{"b", "b"};
    // Dated events come first, b then a; undated ones follow in feed-then-history order, u1 before
    // u2.
    QTest::newRow("undated last, in joined order") << QList{undated1, a} << QList{undated2, b} << 20
                                                   << QStringList{"b", "a", "u1", "u2"};
    // Sorted, the events are b, a, c, and the limit of 2 keeps b and a; cutting the joined list a,
    // b, c before sorting would have kept a and b.
    QTest::newRow("limit cuts after sorting") << QList{a} << QList{b, c} << 2 << QStringList{"b", "a"};
    // A limit of zero yields an empty list even when both sources hold events.
    QTest::newRow("limit zero") << QList{a} << QList{b} << 0 << QStringList{};
}

void TestAppModelDerived::recentEventsMerge()
{
    QFETCH(QList<ActivityEvent>, feed);
    QFETCH(QList<ActivityEvent>, history);
    QFETCH(int, limit);
    QFETCH(QStringList, expected);
    const auto merged = ModelRules::mergeRecentEvents(feed, history, limit);
    QCOMPARE(actions(merged), expected);
}

void TestAppModelDerived::startOfDayIsLocalMidnight()
{
    // Half a minute before the end of the day tests the latest point that still maps back to the
    // same midnight.
    const QDateTime late(QDate(2026, 3, 2), QTime(23, 59, 30), Qt::LocalTime);
    const QDateTime start = ModelRules::startOfDay(late);
    QCOMPARE(start, QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime));
    // startOfDay is idempotent: local midnight maps to itself.
    QCOMPARE(ModelRules::startOfDay(start), start);
}

void TestAppModelDerived::daemonFacts_data()
{
    // An empty array stands for "no status held"; any other value must decode as a StatusResponse.
    QTest::addColumn<QByteArray>("status"); // empty: no status held
    QTest::addColumn<bool>("withInfo");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<std::optional<QString>>("version");
    QTest::addColumn<std::optional<qint64>>("port");

    // These URLs must match the ones daemonFacts puts into DaemonInfo, because rows that fall back
    // to the daemon info expect exactly this list.
    const QStringList infoURLs{QStringLiteral("http://127.0.0.1:7000/mcp"), QStringLiteral("http://10.0.0.2:7000/mcp")};
    // With neither source present, every fact is empty.
    QTest::newRow("nothing held") << QByteArray() << false << QStringList() << std::optional<QString>()
                                  << std::optional<qint64>();
    QTest::newRow("state file only") << QByteArray() << true << infoURLs << std::optional<QString>("0.9")
                                     << std::optional<qint64>(7000);
    // Every field present in the status overrides the daemon info's version 0.9 and port 7000.
    QTest::newRow("status wins") << QByteArray(R"({"version":"2.0","daemon":{"port":8000,"mcp_urls":["http://a/mcp"]}})")
                                 << true << QStringList{QStringLiteral("http://a/mcp")}
                                 << std::optional<QString>("2.0") << std::optional<qint64>(8000);
    // An empty URL list and missing version and port each fall back to the daemon info field by
    // field.
    QTest::newRow("empty lists and gaps fall back")
        << QByteArray(R"({"daemon":{"mcp_urls":[]}})") << true << infoURLs << std::optional<QString>("0.9")
        << std::optional<qint64>(7000);
    // With no daemon object, the version comes from the status while the port and URLs come from
    // the daemon info.
    QTest::newRow("status without daemon part") << QByteArray(R"({"version":"2.0"})") << true << infoURLs
                                                << std::optional<QString>("2.0") << std::optional<qint64>(7000);
    // Without daemon info there is nothing to fall back to, so the empty list and the missing
    // fields stay empty.
    QTest::newRow("status alone") << QByteArray(R"({"daemon":{"mcp_urls":[]}})") << false << QStringList()
                                  << std::optional<QString>() << std::optional<qint64>();
}

void TestAppModelDerived::daemonFacts()
{
    QFETCH(QByteArray, status);
    QFETCH(bool, withInfo);
    QFETCH(QStringList, urls);
    QFETCH(std::optional<QString>, version);
    QFETCH(std::optional<qint64>, port);

    ModelTest::Harness h(AppModel::Mode::live, false);
    // decodeJson's result is dereferenced unchecked, so every non-empty row must hold JSON that
    // decodes.
    if (!status.isEmpty())
        internals(*h.model).apply(*decodeJson<StatusResponse>(status));
    if (withInfo) {
        DaemonInfo info;
        info.port = 7000;
        info.version = QStringLiteral("0.9");
        info.controlToken = QStringLiteral("t");
        info.mcpURLs = {QStringLiteral("http://127.0.0.1:7000/mcp"), QStringLiteral("http://10.0.0.2:7000/mcp")};
        internals(*h.model).setDaemonInfo(info);
    }
    // hasData follows the status alone; daemon info by itself does not count as data.
    QCOMPARE(h.model->hasData(), !status.isEmpty());
    QCOMPARE(h.model->mcpURLs(), urls);
    QCOMPARE(h.model->daemonVersion(), version);
    QCOMPARE(h.model->daemonPort(), port);
}

void TestAppModelDerived::recentEventsOfTheModel()
{
    ModelTest::Harness h(AppModel::Mode::live, false);
    // The plain lowercase key; the first query below spells the same VM differently.
    const QString vm = QStringLiteral("abc-1");
    const auto live = makeEvent(QStringLiteral("2025-06-01T10:05:00Z"), QStringLiteral("live"), vm);
    const auto both = makeEvent(QStringLiteral("2025-06-01T10:00:00Z"), QStringLiteral("both"), vm);
    const auto old = makeEvent(QStringLiteral("2025-06-01T09:00:00Z"), QStringLiteral("old"), vm);
    // other is the newest event but belongs to VM "x"; its absence from every result shows that
    // feed events are filtered by VM.
    const auto other = makeEvent(QStringLiteral("2025-06-01T10:06:00Z"), QStringLiteral("other"), QStringLiteral("x"));
    ActivityFeed feed;
    // The feed holds both, live and other, and the VM history holds both and old, so "both" is the
    // event that appears in each source.
    feed.ingest({both, live, other}, true);
    internals(*h.model).setFeed(feed);
    internals(*h.model).setVMHistory({both, old}, vm);

    // Spaces, braces and capitals in the argument still find the abc-1 events, and "both" appears
    // once.
    QCOMPARE(actions(h.model->recentEvents(QStringLiteral(" {ABC-1} "), 20)), (QStringList{"live", "both", "old"}));
    // A limit of 2 keeps the two newest, live and both.
    QCOMPARE(actions(h.model->recentEvents(vm, 2)), (QStringList{"live", "both"}));
    QVERIFY(h.model->recentEvents(vm, 0).isEmpty());
}

void TestAppModelDerived::agentActionsTodayFollowTheCoarseClock()
{
    ModelTest::Harness h(AppModel::Mode::live, false);
    const QDate day(2026, 3, 2);
    // Times are built in local time and stored as UTC ISO strings, so the day boundary being
    // tested is local midnight while the event data stays in UTC.
    auto at = [&](QDate date, QTime time) {
        return QDateTime(date, time, Qt::LocalTime).toUTC().toString(Qt::ISODate);
    };
    ActivityFeed feed;
    feed.ingest({makeEvent(at(day.addDays(-1), QTime(23, 50)), QStringLiteral("yesterday")),
                 makeEvent(at(day, QTime(0, 0, 30)), QStringLiteral("just after midnight")),
                 makeEvent(at(day, QTime(9, 0)), QStringLiteral("morning"))},
                true);
    internals(*h.model).setFeed(feed);

    // At 10:00 on the day, only the events at 00:00:30 and 09:00 fall after local midnight, which
    // gives 2.
    internals(*h.model).setClock(QDateTime(day, QTime(10, 0), Qt::LocalTime));
    QCOMPARE(h.model->agentActionsToday(), 2);
    QVERIFY(!h.model->agentActionsTodayMayBeIncomplete());
    // Until the coarse clock moves past midnight, yesterday still counts.
    internals(*h.model).setClock(QDateTime(day.addDays(-1), QTime(23, 59, 30), Qt::LocalTime));
    QCOMPARE(h.model->agentActionsToday(), 3);
}

void TestAppModelDerived::menuValuesOfTheModel()
{
    // The default harness supplies the VM ModelTest::vm2, which the assertions below expect to be
    // named "Build VM 2".
    ModelTest::Harness h;
    h.setConnection(ConnectionState::connected());
    // The recent set holds VM keys, so vm2's uuid goes through vmKey first.
    internals(*h.model).setRecentAgentVMs({vmKey(ModelTest::vm2)});
    internals(*h.model).setAgentsActive(true);
    QCOMPARE(h.model->activeVMNames(), QStringList{QStringLiteral("Build VM 2")});
    QCOMPARE(h.model->menuHeadline(), QStringLiteral("Agents active on Build VM 2"));
    QCOMPARE(h.model->menuBarSymbol(), QStringLiteral("cpu.fill"));
    // The symbol follows a stale status after the connection is lost.
    h.setConnection(ConnectionState::notRunning());
    // The headline reads the connection state first, so it changes right away.
    QCOMPARE(h.model->menuHeadline(), QStringLiteral("Daemon not running"));
    QCOMPARE(h.model->menuBarSymbol(), QStringLiteral("cpu.fill"));
}

QTEST_GUILESS_MAIN(TestAppModelDerived)
#include "tst_appmodel_derived.moc"
