#include "model/ModelRules.h"
#include "model/VmKey.h"

#include <QtTest>

namespace {

VmEntry vmNamed(const QString &uuid, const QString &name)
{
    VmEntry vm;
    vm.uuid = uuid;
    vm.name = name;
    return vm;
}

StatusResponse statusWith(QList<VmEntry> vms, bool paused = false)
{
    StatusResponse status;
    status.vms = std::move(vms);
    status.policy.agentsPaused = paused;
    return status;
}

ActivityEvent makeEvent(const QString &ts, const QString &action, const QString &vm = QStringLiteral("vm-1"),
                    bool ok = true)
{
    return ActivityEvent::make(ts, QStringLiteral("s1"), 42, QStringLiteral("mac"), QStringLiteral("claude-code"), vm,
                               std::nullopt, action, QStringLiteral("summary of ") + action, ok, std::nullopt,
                               std::nullopt);
}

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
};

void TestAppModelDerived::menuHeadline_data()
{
    QTest::addColumn<ConnectionState>("connection");
    QTest::addColumn<bool>("hasStatus");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QStringList>("recentKeys");
    QTest::addColumn<bool>("agentsActive");
    QTest::addColumn<QString>("headline");

    const QStringList none;
    QTest::newRow("checking") << ConnectionState::checking() << true << false << none << true << "Connecting…";
    QTest::newRow("starting") << ConnectionState::starting() << true << false << none << false
                              << "Starting the daemon…";
    QTest::newRow("no tool") << ConnectionState::noCLI() << false << false << none << false
                             << "Command-line tool not installed";
    QTest::newRow("not running") << ConnectionState::notRunning() << true << true << none << false
                                 << "Daemon not running";
    QTest::newRow("not running with a problem")
        << ConnectionState::notRunning(DaemonProblem{QStringLiteral("Lost the connection to the daemon."), {}})
        << true << false << none << false << "Daemon not running";
    QTest::newRow("paused beats activity") << ConnectionState::connected() << true << true
                                           << QStringList{QStringLiteral("a")} << true << "Agents paused";
    QTest::newRow("idle") << ConnectionState::connected() << true << false << none << false << "Idle";
    QTest::newRow("active, no listed VM") << ConnectionState::connected() << true << false
                                          << QStringList{QStringLiteral("unlisted")} << true << "Agents active";
    QTest::newRow("one VM") << ConnectionState::connected() << true << false << QStringList{QStringLiteral("b")}
                            << true << "Agents active on Bravo";
    // Status order decides, not the order of the recent set.
    QTest::newRow("two VMs") << ConnectionState::connected() << true << false
                             << QStringList{QStringLiteral("c"), QStringLiteral("a")} << true
                             << "Agents active on Alpha and Charlie";
    QTest::newRow("three VMs") << ConnectionState::connected() << true << false
                               << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")} << true
                               << "Agents active on 3 VMs";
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
    if (hasStatus)
        status = statusWith({vmNamed(QStringLiteral("{A}"), QStringLiteral("Alpha")),
                             vmNamed(QStringLiteral("b"), QStringLiteral("Bravo")),
                             vmNamed(QStringLiteral("C"), QStringLiteral("Charlie"))},
                            paused);
    const QSet<QString> recent(recentKeys.begin(), recentKeys.end());
    QCOMPARE(ModelRules::menuHeadline(connection, status, recent, agentsActive), headline);
}

void TestAppModelDerived::menuBarSymbol_data()
{
    QTest::addColumn<bool>("hasStatus");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("agentsActive");
    QTest::addColumn<QString>("symbol");

    QTest::newRow("paused") << true << true << true << "pause.circle";
    QTest::newRow("active") << true << false << true << "cpu.fill";
    QTest::newRow("idle") << true << false << false << "cpu";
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
    QCOMPARE(ModelRules::activeVMNames(status, {QStringLiteral("z"), QStringLiteral("y")}),
             (QStringList{QStringLiteral("Y"), QStringLiteral("Z")}));
    QVERIFY(ModelRules::activeVMNames(std::nullopt, {QStringLiteral("z")}).isEmpty());
}

void TestAppModelDerived::recentEventsMerge_data()
{
    QTest::addColumn<QList<ActivityEvent>>("feed");
    QTest::addColumn<QList<ActivityEvent>>("history");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected");

    const auto a = makeEvent(QStringLiteral("2025-06-01T10:00:00Z"), QStringLiteral("a"));
    const auto b = makeEvent(QStringLiteral("2025-06-01T10:05:00Z"), QStringLiteral("b"));
    const auto c = makeEvent(QStringLiteral("2025-06-01T09:00:00Z"), QStringLiteral("c"));
    const auto undated1 = makeEvent(QStringLiteral("yesterday"), QStringLiteral("u1"));
    const auto undated2 = makeEvent(QStringLiteral("soon"), QStringLiteral("u2"));
    const auto bFailed = makeEvent(QStringLiteral("2025-06-01T10:05:00Z"), QStringLiteral("b"), QStringLiteral("vm-1"),
                               false);

    QTest::newRow("newest first across sources") << QList{b, a} << QList{c} << 20 << QStringList{"b", "a", "c"};
    QTest::newRow("event in both sources once") << QList{b, a} << QList{a, c} << 20 << QStringList{"b", "a", "c"};
    QTest::newRow("success flag tells events apart") << QList{b} << QList{bFailed} << 20 << QStringList{"b", "b"};
    QTest::newRow("undated last, in joined order") << QList{undated1, a} << QList{undated2, b} << 20
                                                   << QStringList{"b", "a", "u1", "u2"};
    QTest::newRow("limit cuts after sorting") << QList{a} << QList{b, c} << 2 << QStringList{"b", "a"};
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
    const QDateTime late(QDate(2026, 3, 2), QTime(23, 59, 30), Qt::LocalTime);
    const QDateTime start = ModelRules::startOfDay(late);
    QCOMPARE(start, QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime));
    QCOMPARE(ModelRules::startOfDay(start), start);
}

QTEST_GUILESS_MAIN(TestAppModelDerived)
#include "tst_appmodel_derived.moc"
