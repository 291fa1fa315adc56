/*
 * Tests the three list models built on the app model: VMListModel, AgentListModel and
 * SnapshotListModel. Each test creates a FakeModel, pushes state into it through internals(), and
 * records the list's row signals with SignalLog. SignalLog writes each signal as a line such as
 * "insert 2-2", "change 1-1" or "reset". QAbstractItemModelTester checks that those signals obey
 * Qt's model rules. The helpers build status responses from lists of uuids and read one role down
 * a column, so expectations are plain string lists.
 */
#include "model/AgentListModel.h"
#include "model/SnapshotListModel.h"
#include "model/VMListModel.h"
#include "daemon/VmKey.h"
#include "support/AppModelTestAccess.h"
#include "support/FakeModel.h"
#include "support/SignalLog.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QtTest>

namespace {

// Minimal VM: its name is "VM " followed by the uuid, and its state defaults to "running", which
// vmRowShows expects to read as "Running".
VmEntry vmEntry(const QString &uuid, const QString &state = QStringLiteral("running"))
{
    VmEntry vm;
    vm.uuid = uuid;
    vm.name = QStringLiteral("VM ") + uuid;
    vm.state = state;
    return vm;
}

// One running VM per uuid, in list order. An empty list gives a status with no VMs, which the
// placeholder tests use.
StatusResponse statusOf(const QStringList &uuids)
{
    StatusResponse status;
    for (const QString &uuid : uuids)
        status.vms.append(vmEntry(uuid));
    return status;
}

// Reads one role down column 0 as strings, so a whole row order can be checked in one QCOMPARE.
QStringList column(const QAbstractItemModel &model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.index(row, 0).data(role).toString());
    return values;
}

// The agent's display text is its id in upper case; detected and configured drive the sort order
// in agentRows, and the remaining fields stay empty.
AgentInfo agent(const QString &id, bool detected, bool configured)
{
    return AgentInfo{id, id.toUpper(), detected, configured, false, std::nullopt, std::nullopt};
}

} // namespace

class ListModelsTest final : public QObject {
    Q_OBJECT
private slots:
    // The sidebar's VM list follows each status by the smallest change; the
    // row a view has selected stays selected while its VM stays.
    void vmRowsFollowTheStatus_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("heard");

        // Expected signals follow the smallest edit. For example, replacing B and C with E and F
        // in place gives one removal of rows 1-2, then one insertion at 1-2.
        QTest::newRow("a VM added at the end") << QStringList{"A", "B"} << QStringList{"A", "B", "C"}
                                               << QStringList{"insert 2-2"};
        QTest::newRow("a VM added at the start") << QStringList{"A", "B"} << QStringList{"C", "A", "B"}
                                                 << QStringList{"insert 0-0"};
        QTest::newRow("a VM removed in the middle") << QStringList{"A", "B", "C"} << QStringList{"A", "C"}
                                                    << QStringList{"remove 1-1"};
        QTest::newRow("two removed, two added in their place")
            << QStringList{"A", "B", "C", "D"} << QStringList{"A", "E", "F", "D"}
            << QStringList{"remove 1-2", "insert 1-2"};
        // Worked trace from A,B,C,D to E,B,D,F. Removals go from the highest row down: C at 2
        // leaves A,B,D, and A at 0 leaves B,D. Insertions go upward: E at 0 gives E,B,D, and F at
        // 3 gives E,B,D,F. Each index is valid for the list as it stands at that step.
        QTest::newRow("removed apart, added apart") << QStringList{"A", "B", "C", "D"} << QStringList{"E", "B", "D", "F"}
                                                    << QStringList{"remove 2-2", "remove 0-0", "insert 0-0", "insert 3-3"};
        // A change of order, or a repeated uuid that cannot key rows uniquely, falls back to a
        // full reset.
        QTest::newRow("the daemon reorders") << QStringList{"A", "B"} << QStringList{"B", "A"} << QStringList{"reset"};
        QTest::newRow("all gone") << QStringList{"A", "B"} << QStringList{} << QStringList{"remove 0-1"};
        QTest::newRow("a repeated uuid") << QStringList{"A"} << QStringList{"A", "B", "B"} << QStringList{"reset"};
    }

    void vmRowsFollowTheStatus()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, heard);

        FakeModel f;
        internals(*f).apply(statusOf(before));
        VMListModel list(f.model.get());
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QItemSelectionModel selection(&list);
        // B is selected before the update. SignalLog is attached after this, so it records only
        // the update's signals.
        if (const int b = list.rowOfVM("B"); b >= 0)
            selection.select(list.index(b), QItemSelectionModel::ClearAndSelect);
        SignalLog log(&list);

        internals(*f).apply(statusOf(after));
        QCOMPARE(log.lines, heard);
        QCOMPARE(column(list, VMListModel::UuidRole), after);
        // A reset drops the selection, so the selection is checked only when B survives and the
        // rows were edited in place.
        if (before.contains("B") && after.contains("B") && !heard.contains("reset")) {
            QCOMPARE(selection.selectedIndexes().size(), 1);
            QCOMPARE(selection.selectedIndexes().first().data(VMListModel::UuidRole).toString(), "B");
        }
    }

    void aChangedVMChangesOnlyItsRow()
    {
        FakeModel f;
        internals(*f).apply(statusOf({"A", "B", "C"}));
        VMListModel list(f.model.get());
        SignalLog log(&list);
        StatusResponse status = statusOf({"A", "B", "C"});
        status.vms[1].state = QStringLiteral("stopped");
        internals(*f).apply(status);
        // A change of state refreshes only that VM's row; "stopped" reads "Shut down".
        QCOMPARE(log.lines, QStringList{"change 1-1"});
        QCOMPARE(list.index(1).data(VMListModel::StatusLineRole).toString(), "Shut down");

        // Marking C as having recent agent activity, keyed through vmKey, refreshes only C's row.
        internals(*f).setRecentAgentVMs({vmKey(QStringLiteral("C"))});
        QCOMPARE(log.lines, (QStringList{"change 1-1", "change 2-2"}));
    }

    void vmRowShows_data()
    {
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QStringList>("recentKeys");
        QTest::addColumn<bool>("agentControl");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("pausedForAll");
        QTest::addColumn<QString>("statusLine");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("pausedMark");

        const QStringList none;
        // Rows trace the status line: recent activity overrides everything, then agents off, then
        // paused. The paused mark equals paused unless all agents are paused globally; agent
        // control being off alone does not set it.
        QTest::newRow("running, agents allowed") << "{V-1}" << none << true << false << false << "Running" << false
                                                 << false;
        QTest::newRow("paused on this VM") << "{V-1}" << none << true << true << false << "Running · agents paused"
                                           << false << true;
        QTest::newRow("paused for all VMs hides the mark")
            << "{V-1}" << none << true << true << true << "Running · agents paused" << false << false;
        QTest::newRow("agents off, whatever paused says")
            << "{V-1}" << none << false << true << false << "Running · agents off" << false << true;
        QTest::newRow("recent agent activity wins")
            << "{V-1}" << QStringList{"v-1"} << false << false << false << "Agent working" << true << false;
        // The uuid has braces, a leading space and a newline, yet recent key "v-1" still matches.
        // So the row looks activity up by vmKey of the uuid, while SelectionRole keeps the raw
        // text.
        QTest::newRow("activity found through the VM key")
            << " {V-1}\n" << QStringList{"v-1"} << true << true << false << "Agent working" << true << true;
    }

    void vmRowShows()
    {
        QFETCH(QString, uuid);
        QFETCH(QStringList, recentKeys);
        QFETCH(bool, agentControl);
        QFETCH(bool, paused);
        QFETCH(bool, pausedForAll);
        QFETCH(QString, statusLine);
        QFETCH(bool, active);
        QFETCH(bool, pausedMark);

        FakeModel f;
        StatusResponse status = statusOf({uuid});
        status.vms[0].agent.agentControl = agentControl;
        status.vms[0].agent.paused = paused;
        status.policy.agentsPaused = pausedForAll;
        internals(*f).apply(status);
        // The recent VMs are given as a set of keys, so duplicates in a row's list collapse.
        internals(*f).setRecentAgentVMs(QSet<QString>(recentKeys.cbegin(), recentKeys.cend()));
        VMListModel list(f.model.get());
        const QModelIndex row = list.index(0);
        QCOMPARE(row.data().toString(), "VM " + uuid);
        QCOMPARE(row.data(VMListModel::StatusLineRole).toString(), statusLine);
        QCOMPARE(row.data(VMListModel::AgentActiveRole).toBool(), active);
        QCOMPARE(row.data(VMListModel::PausedMarkRole).toBool(), pausedMark);
        QCOMPARE(row.data(VMListModel::StateLabelRole).toString(), "Running");
        // Choosing the row selects the VM by its uuid exactly as received.
        QCOMPARE(row.data(VMListModel::SelectionRole).value<SidebarItem>(), SidebarItem::vm(uuid));
        QCOMPARE(row.data(VMListModel::VMRole).value<VmEntry>(), status.vms[0]);
        // The spoken text starts with the name and the status line. It mentions the VM's own pause
        // only when the paused mark shows.
        const QString spoken = row.data(Qt::AccessibleTextRole).toString();
        QVERIFY(spoken.startsWith("VM " + uuid + ", " + statusLine));
        QCOMPARE(spoken.contains("Agents paused on this VM"), pausedMark);
    }

    void placeholder_data()
    {
        QTest::addColumn<ConnectionState>("connection");
        QTest::addColumn<bool>("hasStatus");
        QTest::addColumn<QString>("text");

        // With no VMs, the text depends only on the connection: connected reads "No virtual
        // machines" whether or not a status has arrived. A missing command-line tool reads "Not
        // set up yet", and every other state reads "Waiting for the daemon".
        QTest::newRow("connected, no status yet") << ConnectionState::connected() << false << "No virtual machines";
        QTest::newRow("connected, no VMs") << ConnectionState::connected() << true << "No virtual machines";
        QTest::newRow("no command-line tool") << ConnectionState::noCLI() << false << "Not set up yet";
        QTest::newRow("checking") << ConnectionState::checking() << false << "Waiting for the daemon";
        QTest::newRow("starting") << ConnectionState::starting() << true << "Waiting for the daemon";
        QTest::newRow("not running") << ConnectionState::notRunning() << false << "Waiting for the daemon";
    }

    void placeholder()
    {
        QFETCH(ConnectionState, connection);
        QFETCH(bool, hasStatus);
        QFETCH(QString, text);

        FakeModel f;
        VMListModel list(f.model.get());
        QSignalSpy changed(&list, &VMListModel::placeholderChanged);
        internals(*f).setConnection(connection);
        if (hasStatus)
            internals(*f).apply(statusOf({}));
        // No placeholderChanged fires when the text stays at its connected start value; every
        // other row fires exactly once.
        QCOMPARE(list.placeholder(), text);
        QCOMPARE(changed.size(), text == "No virtual machines" ? 0 : 1); // it starts out connected

        // Once a VM exists the placeholder is empty, whatever the connection state.
        internals(*f).apply(statusOf({"A"}));
        QCOMPARE(list.placeholder(), QString());
        QCOMPARE(list.rowCount(), 1);
    }

    void agentRows()
    {
        FakeModel f;
        // Configured first, then detected, then the rest.
        internals(*f).setAgents({agent("a", false, false), agent("b", true, true), agent("c", true, false)});
        AgentListModel list(f.model.get());
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Sorted: b is configured, c is only detected, a is neither.
        QCOMPARE(column(list, AgentListModel::IdRole), (QStringList{"b", "c", "a"}));
        QCOMPARE(list.index(0).data().toString(), "B");
        QCOMPARE(list.index(0).data(AgentListModel::AgentRole).value<AgentInfo>(), agent("b", true, true));
        QVERIFY(!list.index(0).data(AgentListModel::SymbolRole).toString().isEmpty());

        SignalLog log(&list);
        // Each change reaches only the row keyed to it. c's agent busy key changes row 1, a's
        // message changes row 2 and b's error changes row 0. A power busy key and the error for
        // the whole list change no row.
        internals(*f).insertBusy(BusyKey::agent("c"));
        internals(*f).insertBusy(BusyKey::power("c")); // not an agent's key
        internals(*f).setAgentMessage("a", "Added to A");
        internals(*f).setError(ErrorScope::agent("b"), "refused");
        internals(*f).setError(ErrorScope::agents(), "list failed"); // the list's scope, no row's
        QCOMPARE(log.lines, (QStringList{"change 1-1", "change 2-2", "change 0-0"}));
        QCOMPARE(list.index(1).data(AgentListModel::BusyRole).toBool(), true);
        QCOMPARE(list.index(2).data(AgentListModel::MessageRole).toString(), "Added to A");
        QCOMPARE(list.index(0).data(AgentListModel::ErrorRole).toString(), "refused");
        // Roles with no value return an invalid QVariant rather than an empty string.
        QVERIFY(!list.index(1).data(AgentListModel::MessageRole).isValid());
        QVERIFY(!list.index(1).data(AgentListModel::ErrorRole).isValid());

        // Adding "c" moves it into the configured group: the order changes.
        log.lines.clear();
        internals(*f).setAgents({agent("a", false, false), agent("b", true, true), agent("c", true, true)});
        // c joins the configured group, but the order b, c, a is unchanged, so only its row
        // changes. Making a configured as well reorders the list to a, b, c, which arrives as a
        // reset rather than as moves.
        QCOMPARE(log.lines, QStringList{"change 1-1"});
        internals(*f).setAgents({agent("a", true, true), agent("b", true, true), agent("c", true, true)});
        QCOMPARE(log.lines, (QStringList{"change 1-1", "reset"}));
        QCOMPARE(column(list, AgentListModel::IdRole), (QStringList{"a", "b", "c"}));
    }

    void snapshotRowsOfOneVM()
    {
        FakeModel f;
        const QString vm = QStringLiteral("{VM-1}");
        // The list is bound to one VM at construction and stays unloaded until snapshots for that
        // VM arrive.
        SnapshotListModel list(f.model.get(), vm);
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy loaded(&list, &SnapshotListModel::loadedChanged);
        QVERIFY(!list.isLoaded());

        const VMSnapshot newest{QStringLiteral("s3"), QStringLiteral("Third"), QStringLiteral("2026-03-02T09:00:00Z"), true};
        const VMSnapshot middle{QStringLiteral("s2"), QStringLiteral("Second"), std::nullopt, false};
        const VMSnapshot oldest{QStringLiteral("s1"), QStringLiteral("First"), QStringLiteral("2026-03-01T09:00:00Z"), false};
        // Snapshots reported under " {vm-1}" still reach the list built for "{VM-1}", so the VM is
        // matched by key, not by exact text. Rows keep the order given.
        internals(*f).setSnapshots(SnapshotsState{{newest, middle, oldest}, true}, QStringLiteral(" {vm-1}"));
        QVERIFY(list.isLoaded());
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(column(list, Qt::DisplayRole), (QStringList{"Third", "Second", "First"}));
        QCOMPARE(list.index(0).data(SnapshotListModel::CurrentRole).toBool(), true);
        QCOMPARE(list.index(0).data(SnapshotListModel::DateRole).toString(), "2026-03-02T09:00:00Z");
        // A snapshot without a date returns an invalid QVariant for DateRole.
        QVERIFY(!list.index(1).data(SnapshotListModel::DateRole).isValid());
        QCOMPARE(list.index(2).data(SnapshotListModel::SnapshotRole).value<VMSnapshot>(), oldest);

        QItemSelectionModel selection(&list);
        selection.select(list.index(2), QItemSelectionModel::ClearAndSelect);
        SignalLog log(&list);
        // Snapshots of another VM are ignored. Deleting the middle one removes only row 1, so the
        // selection on s1 follows it to row 1 and loadedChanged does not fire again.
        internals(*f).setSnapshots(SnapshotsState{{newest}, true}, QStringLiteral("{other}")); // another VM
        QCOMPARE(log.lines, QStringList{});
        internals(*f).setSnapshots(SnapshotsState{{newest, oldest}, true}, vm); // "Second" deleted
        QCOMPARE(log.lines, QStringList{"remove 1-1"});
        QCOMPARE(selection.selectedIndexes().first().data(SnapshotListModel::IdRole).toString(), "s1");
        QCOMPARE(list.rowOfSnapshot("s1"), 1);
        QCOMPARE(loaded.size(), 1);
    }
};

QTEST_GUILESS_MAIN(ListModelsTest)
#include "tst_listmodels.moc"
