/*
 * Tests the activity table model over a FakeModel, whose feed, agent list and clock the tests set
 * through internals(). Feed changes are expected to reach views as removals of the oldest rows
 * followed by inserts at the end, with no reset, so sorted proxies keep their selection and
 * persistent indexes. A feed that cannot be reached that way gives one reset. SignalLog records
 * what the table told its views, and QAbstractItemModelTester checks each notification for
 * consistency. Later tests read each cell's roles, the sort values behind a sort proxy, and the
 * redraws caused by clock and agent-list changes.
 */
#include "daemon/RelativeTime.h"
#include "model/ActivityTableModel.h"
#include "support/AppModelTestAccess.h"
#include "support/FakeModel.h"
#include "support/SignalLog.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QtTest>

namespace {

// A fixed UTC instant makes timestamps and the relative clock text predictable.
const QDateTime kBase(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

// Events one second apart; `n` picks the second and makes the event unique.
ActivityEvent eventAt(int n, bool ok = true)
{
    // The ISO text has no fraction, and each event lies n seconds after kBase. All events share
    // session, source, client and VM, so only time and summary ("event n") tell rows apart.
    return ActivityEvent::make(kBase.addSecs(n).toString(Qt::ISODate), QStringLiteral("s1"), 7, QStringLiteral("mac"),
                               QStringLiteral("claude-code"), QStringLiteral("{VM-1}"), QStringLiteral("Build VM"),
                               QStringLiteral("vm_click"), QStringLiteral("event %1").arg(n), ok, std::nullopt,
                               std::nullopt);
}

QList<ActivityEvent> eventsAt(const QList<int> &seconds)
{
    QList<ActivityEvent> events;
    for (int n : seconds)
        events.append(eventAt(n));
    return events;
}

QStringList summaries(const QAbstractItemModel &model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts.append(model.index(row, ActivityTableModel::summaryColumn).data().toString());
    return texts;
}

} // namespace

class ActivityTableTest final : public QObject {
    Q_OBJECT
private slots:
    // Each row feeds the batches, one refresh each, into a feed that holds
    // at most `capacity` events, and lists what the table told its views.
    void refreshesInsertAndRemoveRows_data()
    {
        // "heard" lists SignalLog lines such as "insert 0-2" (rows 0 to 2 inserted); "rows" lists
        // the summaries left afterwards.
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QList<QList<int>>>("batches");
        QTest::addColumn<QStringList>("heard");
        QTest::addColumn<QStringList>("rows");

        QTest::newRow("first load") << 10 << QList<QList<int>>{{1, 2, 3}} << QStringList{"insert 0-2"}
                                    << QStringList{"event 1", "event 2", "event 3"};
        QTest::newRow("new events join the end")
            << 10 << QList<QList<int>>{{1, 2}, {2, 3, 4}} << QStringList{"insert 0-1", "insert 2-3"}
            << QStringList{"event 1", "event 2", "event 3", "event 4"};
        // A repeated batch and an empty one change nothing, so the table emits nothing for them.
        QTest::newRow("nothing new, nothing heard")
            << 10 << QList<QList<int>>{{1, 2}, {1, 2}, {}} << QStringList{"insert 0-1"}
            << QStringList{"event 1", "event 2"};
        // Capacity 3 holding 1,2,3 plus 4,5: rows 0-1 (events 1 and 2) are removed first, then the
        // new events are inserted at rows 1-2 after event 3.
        QTest::newRow("at the bound the oldest leave first")
            << 3 << QList<QList<int>>{{1, 2, 3}, {4, 5}} << QStringList{"insert 0-2", "remove 0-1", "insert 1-2"}
            << QStringList{"event 3", "event 4", "event 5"};
        // Three events in room for two drop both held rows. Event 3 is cut too, so only 4 and 5
        // are inserted at 0-1.
        QTest::newRow("a batch larger than the bound")
            << 2 << QList<QList<int>>{{1, 2}, {3, 4, 5}} << QStringList{"insert 0-1", "remove 0-1", "insert 0-1"}
            << QStringList{"event 4", "event 5"};
    }

    void refreshesInsertAndRemoveRows()
    {
        QFETCH(int, capacity);
        QFETCH(QList<QList<int>>, batches);
        QFETCH(QStringList, heard);
        QFETCH(QStringList, rows);

        FakeModel f;
        ActivityTableModel table(f.model.get());
        // Checks every row change the table signals against its row counts as it happens and fails
        // the test on any mismatch.
        QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
        SignalLog log(&table);

        ActivityFeed feed(capacity);
        bool history = true;
        for (const QList<int> &batch : batches) {
            // std::exchange yields true once, so only the first batch is ingested as history and
            // the later ones are live.
            feed.ingest(eventsAt(batch), std::exchange(history, false));
            internals(*f).setFeed(feed);
        }
        QCOMPARE(log.lines, heard);
        QCOMPARE(summaries(table), rows);
    }

    void aRefreshThroughTheModelKeepsTheSelection()
    {
        FakeModel f;
        f.api->activityQueue.append(eventsAt({1, 2, 3, 4, 5}));
        // Goes through the fake API queue and the model's own refresh, the path the application
        // uses; QTRY_COMPARE spins the event loop until the feed holds all five.
        internals(*f).refreshActivity();
        QTRY_COMPARE(f->feed().events().size(), 5);

        ActivityTableModel table(f.model.get());
        QSortFilterProxyModel sorted;
        sorted.setSourceModel(&table);
        sorted.setSortRole(ActivityTableModel::SortRole);
        sorted.sort(ActivityTableModel::timeColumn, Qt::DescendingOrder); // newest first
        QItemSelectionModel selection(&sorted);
        QCOMPARE(summaries(sorted), (QStringList{"event 5", "event 4", "event 3", "event 2", "event 1"}));

        // Newest first, row 2 of the proxy is event 3.
        const QModelIndex chosen = sorted.index(2, ActivityTableModel::summaryColumn);
        selection.setCurrentIndex(chosen, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // A view's scroll position is the persistent index of its top row.
        const QPersistentModelIndex top = sorted.index(1, 0);
        SignalLog log(&table);

        // Event 5 is held already, so only 6 and 7 are new; they land at source rows 5-6.
        f.api->activityQueue.append(eventsAt({5, 6, 7}));
        internals(*f).refreshActivity();
        QTRY_COMPARE(table.rowCount(), 7);

        // Only an insert and no reset, so the selection and the persistent top index survive and
        // still point at events 3 and 4.
        QCOMPARE(log.lines, QStringList{"insert 5-6"}); // no reset
        QCOMPARE(summaries(sorted).first(), "event 7");
        QVERIFY(selection.hasSelection());
        QCOMPARE(selection.selectedRows(ActivityTableModel::summaryColumn).size(), 1);
        QCOMPARE(selection.selectedRows(ActivityTableModel::summaryColumn).first().data().toString(), "event 3");
        QCOMPARE(selection.currentIndex().data(ActivityTableModel::IdRole).toString(), eventAt(3).id);
        QVERIFY(top.isValid());
        QCOMPARE(top.data(ActivityTableModel::IdRole).toString(), eventAt(4).id);
    }

    void eventsCutAtTheBoundLeaveTheSelection()
    {
        FakeModel f;
        ActivityFeed feed(4);
        feed.ingest(eventsAt({1, 2, 3, 4}), true);
        internals(*f).setFeed(feed);
        ActivityTableModel table(f.model.get());
        QSortFilterProxyModel sorted;
        sorted.setSourceModel(&table);
        sorted.setSortRole(ActivityTableModel::SortRole);
        sorted.sort(ActivityTableModel::timeColumn, Qt::DescendingOrder);
        QItemSelectionModel selection(&sorted);
        QSignalSpy selectionChanged(&selection, &QItemSelectionModel::selectionChanged);

        // Sorted newest first over 4, 3, 2, 1, proxy row 2 is event 2.
        selection.select(sorted.index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows); // event 2
        QCOMPARE(selection.selectedRows().first().data(ActivityTableModel::IdRole).toString(), eventAt(2).id);
        feed.ingest(eventsAt({5}), false); // cuts event 1 only
        internals(*f).setFeed(feed);
        // Cutting event 1 removes another row, so the selection on event 2 is kept.
        QCOMPARE(selection.selectedRows().size(), 1);
        QCOMPARE(selection.selectedRows().first().data(ActivityTableModel::IdRole).toString(), eventAt(2).id);

        feed.ingest(eventsAt({6}), false); // cuts event 2
        internals(*f).setFeed(feed);
        // Removing event 2's row also removes its selection.
        QVERIFY(!selection.hasSelection());
        QCOMPARE(table.rowOfEvent(eventAt(2).id), -1);
        // rowOfEvent gives -1 for an event not held. Source rows now hold 3, 4, 5, 6, so event 6
        // is at row 3.
        QCOMPARE(table.rowOfEvent(eventAt(6).id), 3);
    }

    void aReplacedFeedResetsTheTable()
    {
        FakeModel f;
        ActivityFeed feed;
        feed.ingest(eventsAt({1, 2, 3}), true);
        internals(*f).setFeed(feed);
        ActivityTableModel table(f.model.get());
        QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy reset(&table, &QAbstractItemModel::modelReset);
        ActivityFeed other;
        other.ingest(eventsAt({1, 3}), true);
        // Going from 1,2,3 to 1,3 drops a middle row, which front removals and appends cannot
        // express, so the table resets once.
        internals(*f).setFeed(other);
        QCOMPARE(reset.size(), 1);
        QCOMPARE(summaries(table), (QStringList{"event 1", "event 3"}));
    }

    void sortValues_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::addColumn<QStringList>("rows");

        // Undated events sort after every dated one when newest come first. A failure sorts before
        // successes. Rows whose values tie keep their order in the source.
        QTest::newRow("time, newest first, undated last")
            << int(ActivityTableModel::timeColumn) << Qt::DescendingOrder
            << QStringList{"ok later", "failed", "ok early", "undated"};
        QTest::newRow("result ascending, failures first")
            << int(ActivityTableModel::resultColumn) << Qt::AscendingOrder
            << QStringList{"failed", "ok early", "ok later", "undated"};
        // The agent column sorts by the client key as given, not by any display name; the event
        // with no client comes first.
        QTest::newRow("agent by raw client key, none first")
            << int(ActivityTableModel::agentColumn) << Qt::AscendingOrder
            << QStringList{"undated", "ok later", "failed", "ok early"};
    }

    void sortValues()
    {
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        QFETCH(QStringList, rows);

        // Only ts, summary, ok and client vary; no event has a VM.
        auto make = [](QString ts, QString summary, bool ok, std::optional<QString> client) {
            return ActivityEvent::make(std::move(ts), QStringLiteral("s"), 1, QStringLiteral("mac"), std::move(client),
                                       std::nullopt, std::nullopt, QStringLiteral("a"), std::move(summary), ok,
                                       std::nullopt, std::nullopt);
        };
        FakeModel f;
        ActivityFeed feed;
        feed.ingest({make(QStringLiteral("2026-03-02T09:00:00Z"), QStringLiteral("ok early"), true, QStringLiteral("zed")),
                     make(QStringLiteral("2026-03-02T09:00:05Z"), QStringLiteral("failed"), false, QStringLiteral("codex")),
                     make(QStringLiteral("2026-03-02T09:00:09Z"), QStringLiteral("ok later"), true, QStringLiteral("Claude")),
                     make(QStringLiteral("not a time"), QStringLiteral("undated"), true, std::nullopt)},
                    true);
        internals(*f).setFeed(feed);
        ActivityTableModel table(f.model.get());
        QSortFilterProxyModel sorted;
        sorted.setSourceModel(&table);
        sorted.setSortRole(ActivityTableModel::SortRole);
        sorted.setSortLocaleAware(true);
        sorted.sort(column, order);
        QCOMPARE(summaries(sorted), rows);
    }

    void cellsShowTheEvent_data()
    {
        QTest::addColumn<ActivityEvent>("event");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<bool>("secondary");
        QTest::addColumn<QString>("symbol");

        // Each event varies only in source, client, VM, VM name, result, error and timestamp.
        auto make = [](QString source, std::optional<QString> client, std::optional<QString> vm,
                       std::optional<QString> vmName, bool ok, std::optional<QString> error, QString ts) {
            return ActivityEvent::make(std::move(ts), QStringLiteral("s"), 1, std::move(source), std::move(client),
                                       std::move(vm), std::move(vmName), QStringLiteral("vm_exec"),
                                       QStringLiteral("Ran a command"), ok, std::move(error), std::nullopt);
        };
        const QString ts = QStringLiteral("2026-03-02T09:00:00Z");
        const auto agent = make("mac", "zed-x", "{VM-1}", "Build VM", true, std::nullopt, ts);
        const auto failed = make("inside:claude", "claude-code", "{VM-1}", std::nullopt, false, "exit status 2", ts);
        // No client, no VM and a timestamp that does not parse, for the rows about "None" texts
        // and a raw tool tip.
        const auto user = make("user", std::nullopt, std::nullopt, std::nullopt, true, std::nullopt, "yesterday-ish");
        // An empty client string with the "cli" source.
        const auto cli = make("cli", "", "{VM-1}", "Build VM", true, std::nullopt, ts);

        const int result = ActivityTableModel::resultColumn;
        // The result column shows no text, only a symbol, with the result in words as its tool
        // tip.
        QTest::newRow("result, succeeded") << agent << result << "" << "Succeeded" << false << "checkmark.circle.fill";
        QTest::newRow("result, failed") << failed << result << "" << "Failed" << false << "xmark.octagon.fill";
        QTest::newRow("time of an unreadable timestamp")
            << user << int(ActivityTableModel::timeColumn) << "None" << "yesterday-ish" << false << "";
        QTest::newRow("VM name") << agent << int(ActivityTableModel::vmColumn) << "Build VM" << "" << false << "";
        // Without a VM name, the VM column shows the identifier as given, braces and case
        // included.
        QTest::newRow("VM identifier without a name")
            << failed << int(ActivityTableModel::vmColumn) << "{VM-1}" << "" << false << "";
        QTest::newRow("no VM") << user << int(ActivityTableModel::vmColumn) << "None" << "" << false << "";
        // The agent column shows the name from the agent list, and nothing for the user, marked
        // secondary.
        QTest::newRow("agent named by the agent list")
            << agent << int(ActivityTableModel::agentColumn) << "Zed Experimental" << "" << false << "";
        QTest::newRow("the user has no agent")
            << user << int(ActivityTableModel::agentColumn) << "None" << "" << true << "";
        // Each source kind has its own text and symbol. The user and the command line are marked
        // secondary; agents, on the computer or inside a VM, are not.
        QTest::newRow("source of an agent on the computer")
            << agent << int(ActivityTableModel::sourceColumn) << "Computer" << "" << false << "laptopcomputer";
        QTest::newRow("source inside a VM")
            << failed << int(ActivityTableModel::sourceColumn) << "Inside VM" << "" << false << "shippingbox";
        QTest::newRow("source: the user") << user << int(ActivityTableModel::sourceColumn) << "You" << "" << true
                                          << "person.fill";
        QTest::newRow("source: the command line")
            << cli << int(ActivityTableModel::sourceColumn) << "CLI" << "" << true << "terminal";
        QTest::newRow("action") << agent << int(ActivityTableModel::actionColumn) << "vm_exec" << "" << false << "";
        // The summary's tool tip is the error when there is one, and otherwise the summary.
        QTest::newRow("summary, tool tip the summary")
            << agent << int(ActivityTableModel::summaryColumn) << "Ran a command" << "Ran a command" << false << "";
        QTest::newRow("summary, tool tip the error")
            << failed << int(ActivityTableModel::summaryColumn) << "Ran a command" << "exit status 2" << false << "";
    }

    void cellsShowTheEvent()
    {
        QFETCH(ActivityEvent, event);
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        QFETCH(bool, secondary);
        QFETCH(QString, symbol);

        FakeModel f;
        // Gives the model an agent list that names "zed-x", for the agent-column row.
        internals(*f).setAgents({AgentInfo{QStringLiteral("zed-x"), QStringLiteral("Zed Experimental")}});
        ActivityFeed feed;
        feed.ingest({event}, true);
        internals(*f).setFeed(feed);
        ActivityTableModel table(f.model.get());
        const QModelIndex cell = table.index(0, column);
        QCOMPARE(cell.data().toString(), text);
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(), toolTip);
        QCOMPARE(cell.data(ActivityTableModel::SecondaryRole).toBool(), secondary);
        QCOMPARE(cell.data(ActivityTableModel::SymbolRole).toString(), symbol);
        // EventRole hands out the held event, id included, equal to what the feed holds.
        QCOMPARE(cell.data(ActivityTableModel::EventRole).value<ActivityEvent>(), feed.events().first());
    }

    void timesReadTheModelsClock()
    {
        FakeModel f;
        ActivityFeed feed;
        feed.ingest({eventAt(0)}, true);
        internals(*f).setFeed(feed);
        ActivityTableModel table(f.model.get());
        const QModelIndex time = table.index(0, ActivityTableModel::timeColumn);
        // The time text is RelativeTime::clock of the event's time against the model's clock, not
        // the system's.
        QCOMPARE(time.data().toString(), RelativeTime::clock(kBase, f.clock->now()));
        QVERIFY(!time.data(Qt::ToolTipRole).toString().isEmpty());

        // A new day on the coarse clock redraws the column.
        QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
        f.clock->setWallTime(kBase.addDays(1));
        // Setting a new day on the model's clock emits one dataChanged whose first index is in the
        // time column, and the text follows the new time.
        internals(*f).setClock(f.clock->now());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>().column(), int(ActivityTableModel::timeColumn));
        QCOMPARE(time.data().toString(), RelativeTime::clock(kBase, kBase.addDays(1)));
    }

    void agentNamesFollowTheAgentList()
    {
        FakeModel f;
        ActivityFeed feed;
        feed.ingest({ActivityEvent::make(QStringLiteral("2026-03-02T09:00:00Z"), QStringLiteral("s"), 1,
                                         QStringLiteral("mac"), QStringLiteral("zed-x"), std::nullopt, std::nullopt,
                                         QStringLiteral("a"), QStringLiteral("b"), true, std::nullopt, std::nullopt)},
                    true);
        internals(*f).setFeed(feed);
        ActivityTableModel table(f.model.get());
        const QModelIndex agent = table.index(0, ActivityTableModel::agentColumn);
        const QString before = agent.data().toString();
        QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
        // Changing the agent list emits one dataChanged and renames the existing row without
        // rebuilding it.
        internals(*f).setAgents({AgentInfo{QStringLiteral("zed-x"), QStringLiteral("Zed Experimental")}});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(agent.data().toString(), "Zed Experimental");
        QVERIFY(before != "Zed Experimental");
    }

    void header()
    {
        FakeModel f;
        ActivityTableModel table(f.model.get());
        QStringList titles;
        for (int c = 0; c < table.columnCount(); ++c)
            titles.append(table.headerData(c, Qt::Horizontal).toString());
        // Titles come in column order, and the first column has no title.
        QCOMPARE(titles, (QStringList{"", "Time", "VM", "Agent", "Source", "Action", "Summary"}));
    }
};

QTEST_GUILESS_MAIN(ActivityTableTest)
#include "tst_activitytable.moc"
