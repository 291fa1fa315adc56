#include "model/ModelRules.h"

#include <QtTest>

namespace {

VMSnapshot snapshot(const QString &id, std::optional<QString> date)
{
    VMSnapshot s;
    s.id = id;
    s.name = id;
    s.date = std::move(date);
    return s;
}

QStringList ids(const QList<VMSnapshot> &snapshots)
{
    QStringList result;
    for (const auto &s : snapshots)
        result.append(s.id);
    return result;
}

} // namespace

class TestAppModelActions : public QObject
{
    Q_OBJECT

private slots:
    void snapshotOrder_data();
    void snapshotOrder();
    void screenshotClamps_data();
    void screenshotClamps();
    void describeFailure_data();
    void describeFailure();
    void agentResultMessage_data();
    void agentResultMessage();
};

void TestAppModelActions::snapshotOrder_data()
{
    QTest::addColumn<QList<VMSnapshot>>("sent");
    QTest::addColumn<QStringList>("stored");

    QTest::newRow("mixed forms, unreadable and missing dates")
        << QList{snapshot(QStringLiteral("jan"), QStringLiteral("2025-01-02T10:00:00Z")),
                 snapshot(QStringLiteral("garbled"), QStringLiteral("next tuesday")),
                 snapshot(QStringLiteral("none"), std::nullopt),
                 snapshot(QStringLiteral("mar"), QStringLiteral("2025-03-01 09:00"))}
        << QStringList{"mar", "jan", "garbled", "none"};
    QTest::newRow("equal times keep the daemon's order")
        << QList{snapshot(QStringLiteral("first"), QStringLiteral("2025-01-02T10:00:00Z")),
                 snapshot(QStringLiteral("older"), QStringLiteral("2024-01-02T10:00:00Z")),
                 snapshot(QStringLiteral("second"), QStringLiteral("2025-01-02T10:00:00.000Z"))}
        << QStringList{"first", "second", "older"};
    QTest::newRow("empty date counts as undated")
        << QList{snapshot(QStringLiteral("empty"), QString()),
                 snapshot(QStringLiteral("dated"), QStringLiteral("2020-05-05T00:00:00Z"))}
        << QStringList{"dated", "empty"};
}

void TestAppModelActions::snapshotOrder()
{
    QFETCH(QList<VMSnapshot>, sent);
    QFETCH(QStringList, stored);
    QCOMPARE(ids(ModelRules::newestFirst(sent)), stored);
}

void TestAppModelActions::screenshotClamps_data()
{
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::addColumn<qint64>("clampedWidth");
    QTest::addColumn<qint64>("clampedHeight");

    QTest::newRow("below") << qint64(100) << qint64(100) << qint64(320) << qint64(240);
    QTest::newRow("above") << qint64(10000) << qint64(9999) << qint64(7680) << qint64(4320);
    QTest::newRow("bounds inclusive") << qint64(320) << qint64(4320) << qint64(320) << qint64(4320);
    QTest::newRow("inside") << qint64(1280) << qint64(800) << qint64(1280) << qint64(800);
    QTest::newRow("negative") << qint64(-5) << qint64(-5) << qint64(320) << qint64(240);
}

void TestAppModelActions::screenshotClamps()
{
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QFETCH(qint64, clampedWidth);
    QFETCH(qint64, clampedHeight);
    QCOMPARE(ModelRules::clampScreenshotWidth(width), clampedWidth);
    QCOMPARE(ModelRules::clampScreenshotHeight(height), clampedHeight);
}

void TestAppModelActions::describeFailure_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("text");

    QTest::newRow("status, no output") << "daemon uninstall" << 2 << false << QString()
                                       << QStringLiteral("“quorvex daemon uninstall” failed (status 2).");
    QTest::newRow("did not start") << "daemon install" << -1 << false << QString()
                                   << QStringLiteral("“quorvex daemon install” failed (status -1).");
    QTest::newRow("ten lines keep the last six")
        << "daemon install" << 1 << false << QStringLiteral("l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10")
        << QStringLiteral("“quorvex daemon install” failed (status 1).\nl5\nl6\nl7\nl8\nl9\nl10");
    QTest::newRow("blank lines are not counted")
        << "daemon install" << 1 << false << QStringLiteral("a\n\nb\n\n\nc\nd\n\ne\nf\ng")
        << QStringLiteral("“quorvex daemon install” failed (status 1).\nb\nc\nd\ne\nf\ng");
    QTest::newRow("time-out with output") << "daemon install" << 15 << true << QStringLiteral("waiting")
                                          << QStringLiteral("“quorvex daemon install” didn’t finish in time.\nwaiting");
}

void TestAppModelActions::describeFailure()
{
    QFETCH(QString, command);
    QFETCH(int, status);
    QFETCH(bool, timedOut);
    QFETCH(QString, output);
    QFETCH(QString, text);
    QCOMPARE(ModelRules::describeFailure(command, ProcessResult{status, output, timedOut}, QStringLiteral("quorvex")),
             text);
}

void TestAppModelActions::agentResultMessage_data()
{
    QTest::addColumn<std::optional<QString>>("daemonMessage");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<QString>("text");

    QTest::newRow("connect") << std::optional<QString>() << true
                             << QStringLiteral("Added. Quit and reopen Claude Code to load it.");
    QTest::newRow("disconnect") << std::optional<QString>() << false << QStringLiteral("Removed from Claude Code.");
    QTest::newRow("daemon's message") << std::optional<QString>(QStringLiteral("Restart it.")) << true
                                      << QStringLiteral("Restart it.");
    QTest::newRow("daemon's empty message") << std::optional<QString>(QString()) << false << QString();
}

void TestAppModelActions::agentResultMessage()
{
    QFETCH(std::optional<QString>, daemonMessage);
    QFETCH(bool, connect);
    QFETCH(QString, text);
    QCOMPARE(ModelRules::agentResultMessage(daemonMessage, connect, QStringLiteral("Claude Code")), text);
}

QTEST_GUILESS_MAIN(TestAppModelActions)
#include "tst_appmodel_actions.moc"
