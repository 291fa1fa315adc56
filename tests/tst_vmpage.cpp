/*
 * Qt Test cases for the VM detail page and its sections: header, power controls, agent permission
 * switches, snapshots, activity and the inside-the-VM section. Each test builds a PageHarness,
 * which pairs an AppModel with a scripted daemon. It then reshapes the VM entry or the daemon's
 * routes, builds a widget and checks both what the widget shows and which requests the daemon
 * recorded. The helpers in the anonymous namespace reduce power controls and the request log to
 * ordered lists, so one QCOMPARE can check a whole state. Confirmation's remembered question is
 * cleared before every test, so checks on it only see the current test's question.
 */
#include "support/Accessibility.h"
#include "support/AppModelTestAccess.h"
#include "tst_vm_fixture.h"

#include "daemon/VmKey.h"
#include "model/ActivityFeed.h"
#include "vm/Confirmation.h"
#include "vm/ScreenPreviewView.h"
#include "vm/SnapshotsSection.h"
#include "vm/VMAgentSections.h"
#include "vm/VMActivitySection.h"
#include "vm/VMDetailView.h"
#include "widgets/CopyableValues.h"
#include "widgets/ElidedLabel.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/FormLayout.h"
#include "widgets/MenuButton.h"
#include "widgets/StateMarks.h"
#include "widgets/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>

using namespace VMTest;
using namespace StandIn;
using namespace std::chrono_literals;

namespace {

// Path prefix of the first VM's daemon routes, used to spell the request paths the tests expect.
const QByteArray vmPath = ModelTest::vm1Path;

// Titles of the enabled power controls in a fixed order: the five buttons in start, stop, suspend,
// resume, restart order, then Pause and Force Stop from the menu. QCOMPARE on QStringList is
// order-sensitive, so this order must match the data rows. For example, "running" yields Shut
// Down, Suspend, Restart, Pause, Force Stop…. The two menu actions contribute fixed labels, not
// their own text.
QStringList enabledPowerTitles(PowerControls *controls)
{
    QStringList titles;
    for (PowerAction a : {PowerAction::start, PowerAction::stop, PowerAction::suspend, PowerAction::resume,
                          PowerAction::restart}) {
        if (controls->button(a)->isEnabled())
            titles.append(controls->button(a)->text());
    }
    if (controls->pauseAction()->isEnabled())
        titles.append("Pause");
    if (controls->forceStopAction()->isEnabled())
        titles.append("Force Stop…");
    return titles;
}

// Request log as "METHOD path" strings. Status polls and screen fetches are dropped, so the
// comparison only counts the loads the page itself starts.
QList<QByteArray> pathsOf(const PageHarness &h)
{
    QList<QByteArray> paths;
    for (const Request &r : h.daemon.requests()) {
        if (r.path != "/api/status" && !r.path.endsWith("/screen"))
            paths.append(r.method + ' ' + r.path);
    }
    return paths;
}

// Sets the agent setting that `key` names in the daemon's spelling.
void setAgentField(VmAgent &agent, const QString &key, bool on)
{
    // Maps each daemon key to a pointer to the matching VmAgent member. A key that is not in the
    // table leaves the agent unchanged.
    const QList<QPair<QString, bool VmAgent::*>> fields = {
        {"agent_control", &VmAgent::agentControl},
        {"admin_exec", &VmAgent::adminExec},
        {"paused", &VmAgent::paused},
        {"auto_checkpoint", &VmAgent::autoCheckpoint},
        {"confirm_destructive", &VmAgent::confirmDestructive},
        {"inside_agent", &VmAgent::insideAgent},
    };
    for (const auto &[name, field] : fields) {
        if (name == key)
            agent.*field = on;
    }
}

} // namespace

// One test function per behaviour of the page. Data-driven cases pair a _data function that adds
// rows with a test that QFETCHes them.
class TestVMPage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init before every test function and every data row, so a question asked in one
    // row cannot satisfy a check in the next.
    void init() { Confirmation::clearLastQuestion(); }

    // The page and its loads.
    void findsTheVMWhateverTheSpelling_data();
    void findsTheVMWhateverTheSpelling();
    void loadsSnapshotsAndHistoryThenInside_data();
    void loadsSnapshotsAndHistoryThenInside();
    void statusPollRedrawsWithoutRestartingTheLoad();
    void vanishingVMEmptiesThePageAndCancelsItsLoads();
    void pageOpenedWhileUnreachableLoadsWhenTheDaemonReturns();
    void snapshotModeLoadsNothing();
    void insideSectionFollowsTheSwitch();

    // Header and power.
    void powerControlsPerState_data();
    void powerControlsPerState();
    void unreachableDaemonDisablesEveryPowerControl();
    void forceStopIsSentWhileAnotherPowerRequestRuns();
    void forceStopAsksFirstAndCancelSendsNothing();
    void addressAndAgentWorking();
    void longNameIsCutAtItsEnd();
    void copyingACutNameCopiesTheWholeName_data();
    void copyingACutNameCopiesTheWholeName();
    void identifierInTheSecondaryStyle();
    void menusStayOpenWhileActivityArrives_data();
    void menusStayOpenWhileActivityArrives();
    void stateWordInToolTipsShowsAsItCame();

    void everyControlHasAnAccessibleName();

    // Permissions.
    void eachSwitchSendsItsOneField_data();
    void eachSwitchSendsItsOneField();
    void switchRulesFollowTheModel();
    void refusedChangeFlipsBackWithItsMessage();
};

// Three spellings that must all resolve to the same VM: as reported, upper-cased with braces
// stripped, and wrapped in whitespace.
void TestVMPage::findsTheVMWhateverTheSpelling_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::newRow("as reported") << vm1;
    QTest::newRow("upper case without braces") << QString(vm1).toUpper().remove('{').remove('}');
    QTest::newRow("blanks around") << " \t" + vm1 + "\n";
}

void TestVMPage::findsTheVMWhateverTheSpelling()
{
    QFETCH(QString, uuid);
    PageHarness h;
    VMDetailView page(*h.model, uuid);
    QVERIFY(page.showsVM());
    // The page normalises the spelling it was given, so its identity equals vmKey of the reported
    // uuid in every row.
    QCOMPARE(page.identity(), vmKey(vm1));
    QVERIFY(showsText(page.header(), "Build VM 1"));
}

// Rows: with the inside agent off, no inside request is made. With it on, one is made. With it on
// but details already held in the model, none is made because nothing is missing.
void TestVMPage::loadsSnapshotsAndHistoryThenInside_data()
{
    QTest::addColumn<bool>("insideAgent");
    QTest::addColumn<bool>("insideHeld");
    QTest::addColumn<bool>("insideLoaded");
    QTest::newRow("inside agent off") << false << false << false;
    QTest::newRow("inside agent on") << true << false << true;
    QTest::newRow("inside details already held") << true << true << false;
}

void TestVMPage::loadsSnapshotsAndHistoryThenInside()
{
    QFETCH(bool, insideAgent);
    QFETCH(bool, insideHeld);
    QFETCH(bool, insideLoaded);
    PageHarness h;
    h.model->setMainWindowKey(false);
    h.setVM(0, [&](VmEntry &vm) { vm.agent.insideAgent = insideAgent; });
    if (insideHeld)
        internals(*h.model).setInside(InsideInfo{true, QString("qvxi_held"), {}, {}}, vm1);
    // History answers last, so the inside load must wait for it.
    h.daemon.setRoute("GET", vmPath + "/snapshots", Reply::json(R"([{"id":"s1","name":"First"}])"));
    // Activity answers 200 ms late, so history arrives after snapshots. The expected list below
    // puts the inside request after activity, which only holds if the inside load waits for
    // history.
    h.daemon.setRoute("GET", "/api/activity", Reply::json(R"({"events":[]})").after(200ms));
    h.daemon.setRoute("GET", vmPath + "/inside", Reply::json(R"({"enabled":true,"token":"qvxi_new"})"));
    VMDetailView page(*h.model, vm1);
    page.show();
    QTRY_VERIFY(h.model->snapshotsState(vm1).loaded);
    QTRY_VERIFY(h.model->vmHistory().contains(vmKey(vm1)));
    // Without an expected inside load there is nothing to wait for, so a fixed 100 ms gives any
    // stray request time to be recorded before the exact comparison.
    if (insideLoaded)
        QTRY_VERIFY(h.model->insideInfo(vm1) && h.model->insideInfo(vm1)->token == QString("qvxi_new"));
    else
        QTest::qWait(100);
    QList<QByteArray> expected{"GET " + vmPath + "/snapshots", "GET /api/activity"};
    if (insideLoaded)
        expected.append("GET " + vmPath + "/inside");
    QCOMPARE(pathsOf(h), expected);
    // The section exists whenever the agent setting is on, whether or not its details were loaded.
    QCOMPARE(page.insideSection() != nullptr, insideAgent);
}

void TestVMPage::statusPollRedrawsWithoutRestartingTheLoad()
{
    PageHarness h;
    h.model->setMainWindowKey(false);
    // The snapshots reply is held for 200 ms, so the load is still busy when the status update
    // below arrives.
    h.daemon.setRoute("GET", vmPath + "/snapshots", Reply::json("[]").after(200ms));
    VMDetailView page(*h.model, vm1);
    page.show();
    QTRY_VERIFY(h.busy().contains(BusyKey::snapshotsLoad(vm1)));
    h.setVM(0, [](VmEntry &vm) {
        vm.name = "Renamed VM";
        vm.state = "suspended";
    });
    QVERIFY(showsText(page.header(), "Renamed VM"));
    QCOMPARE(page.header()->findChild<StateBadge *>()->text(), QString("Suspended"));
    QVERIFY(page.header()->powerControls()->button(PowerAction::resume)->isEnabled());
    QVERIFY(showsText(page.preview(), "“Renamed VM” is suspended"));
    QTRY_VERIFY(h.model->snapshotsState(vm1).loaded);
    // A single snapshots request shows that the redraw from the status update did not start the
    // load again.
    QCOMPARE(pathsOf(h).count("GET " + vmPath + "/snapshots"), 1);
}

void TestVMPage::vanishingVMEmptiesThePageAndCancelsItsLoads()
{
    PageHarness h;
    // The snapshots reply never comes, so the load stays in flight until the page cancels it.
    h.daemon.setRoute("GET", vmPath + "/snapshots", Reply::never());
    VMDetailView page(*h.model, vm1);
    page.show();
    QTRY_VERIFY(h.busy().contains(BusyKey::snapshotsLoad(vm1)));

    // Copy the current status without its first entry, the VM this page shows, and apply it as if
    // it had been polled.
    StatusResponse without = *h.status();
    without.vms.removeFirst();
    internals(*h.model).apply(without);
    QVERIFY(!page.showsVM());
    // A page whose VM is gone keeps no child widgets at all.
    QVERIFY(page.findChildren<QWidget *>().isEmpty());
    // The cancelled load stores nothing: no failure, still not loaded.
    QTRY_VERIFY(!h.busy().contains(BusyKey::snapshotsLoad(vm1)));
    QVERIFY(!h.model->snapshotsState(vm1).loaded);
    QVERIFY(!h.errors().contains(ErrorScope::snapshots(vm1)));
}

void TestVMPage::pageOpenedWhileUnreachableLoadsWhenTheDaemonReturns()
{
    PageHarness h;
    h.setUnreachable();
    h.setVM(0, [](VmEntry &vm) { vm.agent.insideAgent = true; });
    h.daemon.setRoute("GET", vmPath + "/snapshots", Reply::json("[]"));
    VMDetailView page(*h.model, vm1);
    page.show();
    // Give a premature request 50 ms to show up before checking that none was sent.
    QTest::qWait(50);
    QCOMPARE(pathsOf(h), {});
    // Nothing claims to load while nothing can.
    QVERIFY(!showsText(&page, "Loading snapshots…"));
    QVERIFY(!showsText(&page, "Loading connection details…"));
    QVERIFY(showsText(page.snapshotsSection(), "Snapshots load once the daemon is reachable."));
    QVERIFY(showsText(page.insideSection(), "Connection details load once the daemon is reachable."));

    // Once the connection returns, both the snapshots and the inside details load with no further
    // action from the page's user.
    h.setConnection(ConnectionState::connected());
    QTRY_VERIFY(h.model->snapshotsState(vm1).loaded);
    QTRY_VERIFY(pathsOf(h).contains("GET " + vmPath + "/inside"));
    QVERIFY(showsText(page.snapshotsSection(),
                      "No snapshots yet. Take one before letting an agent make big changes."));
}

// In snapshot mode the page sends no requests at all, yet it still builds the inside section from
// the model's setting.
void TestVMPage::snapshotModeLoadsNothing()
{
    PageHarness h(AppModel::Mode::snapshot);
    h.setVM(0, [](VmEntry &vm) { vm.agent.insideAgent = true; });
    VMDetailView page(*h.model, vm1);
    page.show();
    QTest::qWait(100);
    QCOMPARE(pathsOf(h), {});
    QVERIFY(page.insideSection());
}

void TestVMPage::insideSectionFollowsTheSwitch()
{
    PageHarness h;
    h.daemon.setRoute("POST", vmPath + "/agent", Reply::json(R"({"inside_agent":true})"));
    VMDetailView page(*h.model, vm1);
    QVERIFY(!page.insideSection());
    // Clicking the switch changes the model before the daemon answers, so the section appears at
    // once. A later status update with the setting off removes it again.
    page.agentSection()->toggle("Agent inside the VM")->box()->click();
    QVERIFY(page.insideSection()); // the model applies the change at once
    h.setVM(0, [](VmEntry &vm) { vm.agent.insideAgent = false; });
    QVERIFY(!page.insideSection());
}

// Rows: an unrecognised state word enables Start, Shut Down and Force Stop. A transitional word
// such as "stopping" leaves only Force Stop enabled and shows progress.
void TestVMPage::powerControlsPerState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<bool>("progress");
    QTest::newRow("running") << "running"
                             << QStringList{"Shut Down", "Suspend", "Restart", "Pause", "Force Stop…"} << false;
    QTest::newRow("stopped") << "stopped" << QStringList{"Start"} << false;
    QTest::newRow("suspended") << "suspended" << QStringList{"Resume"} << false;
    QTest::newRow("paused") << "paused" << QStringList{"Shut Down", "Resume", "Force Stop…"} << false;
    QTest::newRow("unknown word") << "hibernating" << QStringList{"Start", "Shut Down", "Force Stop…"} << false;
    QTest::newRow("transitioning") << "stopping" << QStringList{"Force Stop…"} << true;
}

void TestVMPage::powerControlsPerState()
{
    QFETCH(QString, state);
    QFETCH(QStringList, enabled);
    QFETCH(bool, progress);
    PageHarness h;
    h.setVM(0, [&](VmEntry &vm) { vm.state = state; });
    VMHeaderSection header(*h.model, h.vm());
    PowerControls *controls = header.powerControls();
    QCOMPARE(enabledPowerTitles(controls), enabled);
    QCOMPARE(controls->showsProgress(), progress);
    // Every push button's accessible name must equal its visible text, and the icon-only More
    // button has its own fixed name.
    QCOMPARE(controls->moreButton()->accessibleName(), QString("More power options"));
    for (QPushButton *b : controls->findChildren<QPushButton *>())
        QCOMPARE(b->accessibleName(), b->text());
}

// The same check runs for both popup menus the page owns: the power More menu and a snapshot row's
// context menu.
void TestVMPage::menusStayOpenWhileActivityArrives_data()
{
    QTest::addColumn<bool>("snapshotMenu");
    QTest::newRow("More power options") << false;
    QTest::newRow("a snapshot's menu") << true;
}

void TestVMPage::menusStayOpenWhileActivityArrives()
{
    QFETCH(bool, snapshotMenu);
    PageHarness h;
    h.daemon.setRoute("GET", vmPath + "/snapshots", Reply::json(R"([{"id":"s1","name":"First"}])"));
    h.daemon.setRoute("GET", "/api/activity", Reply::json(R"({"events":[]})"));
    VMDetailView page(*h.model, vm1);
    // The page is sized and exposed so that the snapshot row has a real on-screen position for the
    // context-menu event.
    page.resize(900, 1000);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_VERIFY(h.model->snapshotsState(vm1).loaded);
    QMenu *menu = nullptr;
    if (snapshotMenu) {
        QTRY_COMPARE(page.findChildren<SnapshotRow *>().size(), 1);
        SnapshotRow *row = page.findChild<SnapshotRow *>();
        // A mouse context-menu event at (5, 5) in the row's coordinates, with the matching global
        // position, opens the row's menu.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(row, &click);
        menu = row->menu();
    } else {
        page.header()->powerControls()->moreButton()->click();
        menu = page.header()->powerControls()->moreMenu();
    }
    // The menu must become the application's active popup before activity starts arriving.
    QTRY_COMPARE(QApplication::activePopupWidget(), menu);

    // An agent at work: one event after another, some of them failures.
    auto *activity = page.findChild<VMActivitySection *>();
    QVERIFY(activity);
    QList<ActivityEvent> events;
    for (int i = 1; i <= 4; ++i) {
        // Timestamps before the clock's now: step 1 is 9 s earlier and step 4 is 6 s earlier,
        // written as UTC ISO with milliseconds.
        const QString ts = h.clock->now().addSecs(i - 10).toUTC().toString(Qt::ISODateWithMs);
        // Odd steps carry an error, so steps 1 and 3 fail and steps 2 and 4 succeed. The success
        // flag passed below is the absence of an error.
        const std::optional<QString> error = i % 2 ? std::optional<QString>("Button not found") : std::nullopt;
        events << ActivityEvent::make(ts, "s-1", 4242, "mac", QString("claude-code"), vm1, std::nullopt, "vm_click",
                                      QString("Step %1").arg(i), !error, error, std::nullopt);
        // A fresh feed ingests the growing list each round, so the activity section should show
        // exactly i rows while the menu stays the open popup.
        ActivityFeed feed;
        feed.ingest(events, true);
        internals(*h.model).setFeed(feed);
        QTRY_COMPARE(activity->rows().size(), i);
        QCOMPARE(QApplication::activePopupWidget(), menu);
        QVERIFY(menu->isVisible());
    }
    menu->close();
}

void TestVMPage::unreachableDaemonDisablesEveryPowerControl()
{
    PageHarness h;
    h.setUnreachable();
    VMHeaderSection header(*h.model, h.vm());
    // With the daemon unreachable nothing is enabled, yet the tool tips still describe each action
    // or why it is unavailable in the current state.
    QCOMPARE(enabledPowerTitles(header.powerControls()), QStringList{});
    QCOMPARE(header.powerControls()->button(PowerAction::stop)->toolTip(), QString("Shut the VM down gracefully"));
    QCOMPARE(header.powerControls()->button(PowerAction::start)->toolTip(),
             QString("Not available while the VM is running"));
}

void TestVMPage::forceStopIsSentWhileAnotherPowerRequestRuns()
{
    PageHarness h;
    // A stop request never gets an answer, while every other request succeeds, so the shut-down
    // stays in flight.
    h.daemon.setHandler([](const Request &r) {
        if (r.path.endsWith("/power") && ModelTest::bodyOf(r).value("action") == "stop")
            return Reply::never(); // a shut-down that hangs
        return Reply::json(R"({"ok":true})");
    });
    VMHeaderSection header(*h.model, h.vm());
    PowerControls *controls = header.powerControls();
    controls->button(PowerAction::stop)->click();
    // One action line means the stop was sent. While it hangs, Force Stop is the only enabled
    // control and progress shows.
    QTRY_COMPARE(h.actionLines().size(), 1);
    QCOMPARE(enabledPowerTitles(controls), QStringList{"Force Stop…"});
    QVERIFY(controls->showsProgress());

    // Pre-answer the confirmation as accepted, so triggering Force Stop goes through and a second
    // request, with action "kill", follows the hanging stop.
    Confirmation::setNextAnswer(true);
    controls->forceStopAction()->trigger();
    QTRY_COMPARE(h.actionLines().size(), 2);
    QCOMPARE(ModelTest::bodyOf(h.daemon.requests().last()).value("action").toString(), QString("kill"));
}

void TestVMPage::forceStopAsksFirstAndCancelSendsNothing()
{
    PageHarness h;
    VMHeaderSection header(*h.model, h.vm());
    // Pre-answer the confirmation as cancelled. The question is still recorded and can be checked
    // word for word, and after 50 ms no action has been sent.
    Confirmation::setNextAnswer(false);
    header.powerControls()->forceStopAction()->trigger();
    QCOMPARE(Confirmation::lastQuestion()->title, QString("Force “Build VM 1” to stop?"));
    QCOMPARE(Confirmation::lastQuestion()->message,
             QString("This is like pulling the plug: unsaved work inside the VM is lost. Use Shut Down when you can."));
    QCOMPARE(Confirmation::lastQuestion()->confirmText, QString("Force Stop"));
    QTest::qWait(50);
    QCOMPARE(h.actionLines(), {});
}

// What a tool tip shows: Qt reads a tip that looks like markup as markup.
static QString shownToolTip(const QString &tip)
{
    // Plain text is shown as written. Text that Qt takes for rich text is rendered through a
    // QTextDocument, so "<b>odd</b>" read as markup would show as "odd". The checks below only
    // pass if the tip escaped it.
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

void TestVMPage::stateWordInToolTipsShowsAsItCame()
{
    PageHarness h;
    // A state word that contains markup must appear in tool tips literally, not as formatting.
    h.setVM(0, [](VmEntry &vm) { vm.state = QStringLiteral("<b>odd</b>"); });
    VMHeaderSection header(*h.model, h.vm());
    QCOMPARE(shownToolTip(header.powerControls()->button(PowerAction::restart)->toolTip()),
             QString("Not available while the VM is <b>odd</b>"));
    QWidget *tools = nullptr;
    for (QWidget *w : header.findChildren<QWidget *>()) {
        // The tools widget is found by its accessible-name prefix. If several widgets match, the
        // last one wins.
        if (w->accessibleName().startsWith(QStringLiteral("Parallels Tools, ")))
            tools = w;
    }
    QVERIFY(tools);
    QVERIFY2(shownToolTip(tools->toolTip()).endsWith(QStringLiteral("while the VM is <b>odd</b>.")),
             qPrintable(tools->toolTip()));
}

void TestVMPage::addressAndAgentWorking()
{
    PageHarness h;
    // Without an address the header says "Not reported". Once stopped it says "None". The agent
    // tag stays hidden until the VM is in the recent-agent list.
    h.setVM(0, [](VmEntry &vm) { vm.ip.reset(); });
    VMHeaderSection header(*h.model, h.vm());
    QVERIFY(showsText(&header, "Not reported"));
    QVERIFY(!header.findChild<Tag *>()->isVisibleTo(&header));

    h.setVM(0, [](VmEntry &vm) { vm.state = "stopped"; });
    header.setVM(h.vm());
    QVERIFY(showsText(&header, "None"));

    // Marking the VM as recently used by an agent shows the tag without rebuilding the header.
    internals(*h.model).setRecentAgentVMs({vmKey(vm1)});
    QVERIFY(header.findChild<Tag *>()->isVisibleTo(&header));
    QCOMPARE(header.findChild<Tag *>()->text(), QString("Agent working"));
    QCOMPARE(header.findChild<StateBadge *>()->accessibleName(), QString("Power state: Shut down"));
}

void TestVMPage::longNameIsCutAtItsEnd()
{
    PageHarness h;
    const QString name = QStringLiteral("Windows 11 build agent for the nightly release pipeline with a very long name");
    h.setVM(0, [&name](VmEntry &vm) { vm.name = name; });
    internals(*h.model).setRecentAgentVMs({vmKey(vm1)});
    VMHeaderSection header(*h.model, h.vm());
    // At 560 pixels wide the long name cannot fit beside the agent tag, which forces the label to
    // cut it.
    header.resize(560, header.sizeHint().height());
    header.show();
    QVERIFY(QTest::qWaitForWindowExposed(&header));

    // One line cut at its end, the tag beside it at its full size; the whole
    // name is the tool tip and what a screen reader says.
    ElidedLabel *label = header.nameLabel();
    // U+2026 is the horizontal ellipsis. The shown text without it must be a prefix of the full
    // name and must fit within the label's contents width.
    QTRY_VERIFY(label->text().endsWith(QChar(0x2026)));
    QVERIFY(name.startsWith(label->text().chopped(1)));
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
    QVERIFY(!label->wordWrap());
    QCOMPARE(label->toolTip(), name);
    QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), name);
    QVERIFY(header.agentWorkingTag()->isVisible());
    // The tag keeps its size-hint width and starts to the right of the label, so only the name
    // gives up room.
    QCOMPARE(header.agentWorkingTag()->width(), header.agentWorkingTag()->sizeHint().width());
    QVERIFY(label->geometry().right() < header.agentWorkingTag()->geometry().left());

    // Room enough: the whole name.
    header.resize(1400, header.height());
    QTRY_COMPARE(label->text(), name);
}

void TestVMPage::copyingACutNameCopiesTheWholeName_data()
{
    QTest::addColumn<int>("from");   // where the selection starts in the text shown
    QTest::addColumn<int>("length"); // -1: to the end of the text shown
    QTest::addColumn<QString>("copied"); // empty: the whole name from where the selection starts
    // A selection start of -1 is the "…".
    QTest::newRow("all of it") << 0 << -1 << QString();
    QTest::newRow("from a word through the cut") << 8 << -1 << QString();
    QTest::newRow("the cut alone") << -1 << 1 << QString();
    // A selection that ends before the cut copies exactly what is selected: 0 with length 7 gives
    // "Windows".
    QTest::newRow("a word before the cut") << 0 << 7 << QStringLiteral("Windows");
}

void TestVMPage::copyingACutNameCopiesTheWholeName()
{
    QFETCH(int, from);
    QFETCH(int, length);
    QFETCH(QString, copied);
    PageHarness h;
    const QString name = QStringLiteral("Windows 11 build agent for the nightly release pipeline with a very long name");
    h.setVM(0, [&name](VmEntry &vm) { vm.name = name; });
    VMHeaderSection header(*h.model, h.vm());
    header.resize(560, header.sizeHint().height());
    header.show();
    QApplication::setActiveWindow(&header);
    QVERIFY(QTest::qWaitForWindowActive(&header));
    ElidedLabel *label = header.nameLabel();
    QTRY_VERIFY(label->text().endsWith(QChar(0x2026)));
    // Clearing the clipboard first means the comparison below can only pass through the copy this
    // test makes.
    QGuiApplication::clipboard()->clear();

    // As the mouse selects it (the label takes the focus on the click), then
    // Ctrl+C through the window.
    label->setFocus(Qt::MouseFocusReason);
    // A start of -1 means the position of the ellipsis, the last character shown.
    if (from < 0)
        from = int(label->text().size()) - 1;
    // A length of -1 selects from the start to the end of the shown text.
    label->setSelection(from, length < 0 ? int(label->text().size()) - from : length);
    // The key goes to the window rather than the label, so the copy has to reach the focused label
    // through normal shortcut handling.
    QTest::keyClick(header.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied.isEmpty() ? name.mid(from) : copied);
}

void TestVMPage::identifierInTheSecondaryStyle()
{
    PageHarness h;
    VMHeaderSection header(*h.model, h.vm());
    // Finds the QLabel inside the CopyableValue whose value matches, or null if there is none.
    const auto valueText = [&](const QString &value) -> QLabel * {
        for (CopyableValue *copyable : header.findChildren<CopyableValue *>())
            if (copyable->value() == value)
                return copyable->findChild<QLabel *>();
        return nullptr;
    };
    QLabel *uuid = valueText(h.vm().uuid);
    // value_or gives an empty string when there is no address, and then no CopyableValue matches.
    QLabel *address = valueText(h.vm().ip.value_or(QString()));
    QVERIFY(uuid && address);
    const QColor secondary = Theme::color(Theme::Color::secondaryLabel);
    QCOMPARE(uuid->palette().color(QPalette::WindowText), secondary);
    // The uuid uses the theme's secondary label colour, while the address keeps a different
    // colour.
    QVERIFY(address->palette().color(QPalette::WindowText) != secondary);
}

void TestVMPage::everyControlHasAnAccessibleName()
{
    PageHarness h;
    h.setVM(0, [](VmEntry &vm) { vm.agent.insideAgent = true; });
    // The inside section gets details and a snapshot and power error are set, so those sections
    // build every control they can have.
    internals(*h.model).setInside(InsideInfo{true, QString("qvxi_token-1234"), {"http://10.211.55.2:7865/mcp"},
                                  {{"codex", "codex mcp add"}, {"json", "{}"}}},
                       vm1);
    internals(*h.model).setSnapshots(SnapshotsState{{VMSnapshot{"s1", "First", std::nullopt, true, std::nullopt}}, true}, vm1);
    h.setError(ErrorScope::power(vm1), "Power failed.");
    VMDetailView page(*h.model, vm1);
    // Opening manual setup makes its controls visible, so they are checked as well.
    page.insideSection()->manualSetupToggle()->click();
    int checked = 0;
    for (QWidget *w : page.findChildren<QWidget *>()) {
        // Hidden widgets are skipped, so only controls a user can reach are counted.
        if (!w->isVisibleTo(&page))
            continue;
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w)) {
            QVERIFY2(!w->accessibleName().isEmpty(),
                     qPrintable(QString("%1 \"%2\"").arg(w->metaObject()->className(),
                                                         qobject_cast<QAbstractButton *>(w)
                                                             ? qobject_cast<QAbstractButton *>(w)->text()
                                                             : QString())));
            ++checked;
        }
        // Outside text is never read as markup.
        if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty() && label->pixmap().isNull())
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
    }
    // More than 20 controls must have been checked, so the loop cannot pass with nothing found.
    QVERIFY(checked > 20);
}

// One row per switch and per operation. "sent" is the value the body must carry after one flip
// from the switch's starting state.
void TestVMPage::eachSwitchSendsItsOneField_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<Operation>("operation");
    for (Operation operation : allOperations) {
        const char *how = operationName(operation);
        QTest::addRow("agent control, %s", how) << "Allow agent control of this VM" << "agent_control" << false << operation;
        QTest::addRow("admin, %s", how) << "Allow administrator commands" << "admin_exec" << false << operation;
        QTest::addRow("take back control, %s", how) << "Take back control" << "paused" << true << operation;
        QTest::addRow("checkpoint, %s", how) << "Snapshot before agent changes" << "auto_checkpoint" << false << operation;
        QTest::addRow("confirm, %s", how) << "Ask before destructive actions" << "confirm_destructive" << true << operation;
        QTest::addRow("inside, %s", how) << "Agent inside the VM" << "inside_agent" << true << operation;
    }
}

void TestVMPage::eachSwitchSendsItsOneField()
{
    QFETCH(QString, title);
    QFETCH(QString, key);
    QFETCH(bool, sent);
    QFETCH(Operation, operation);
    PageHarness h;
    h.daemon.setRoute("POST", vmPath + "/agent", Reply::json("{}"));
    VMAgentSection section(*h.model, h.vm());
    ToggleRow *toggle = section.toggle(title);
    QVERIFY(toggle);
    QCOMPARE(toggle->box()->accessibleName(), title);
    QCOMPARE(accessibleName(toggle->box()), title);
    // Remember the starting state, flip it with the row's operation, then note the model revision
    // so the reply's effect can be detected.
    const bool before = toggle->isChecked();
    QVERIFY(operate(toggle->box(), operation));
    const qint64 changed = h.revision();
    QCOMPARE(toggle->isChecked(), !before);
    QTRY_VERIFY(h.actionLines().contains("POST " + vmPath + "/agent"));
    // Exactly one POST, whose body holds only the switched key with the flipped value.
    QCOMPARE(h.actionLines().count("POST " + vmPath + "/agent"), 1);
    QJsonObject body;
    for (const Request &r : h.daemon.requests()) {
        if (r.path.endsWith("/agent"))
            body = ModelTest::bodyOf(r);
    }
    QCOMPARE(body.keys(), QStringList{key});
    QCOMPARE(body.value(key).toBool(), sent);
    // The answer has come back, and what it loads has loaded.
    QTRY_VERIFY(h.revision() > changed && h.busy().isEmpty());

    // Another client sets it back: the switch follows and sends nothing.
    h.daemon.clearRequests();
    // Setting the field back through the model, as another client would, moves the switch back
    // without a new request.
    h.setVM(0, [&](VmEntry &vm) { setAgentField(vm.agent, key, before); });
    QCOMPARE(toggle->isChecked(), before);
    h.expectNoRequestSent();
}

void TestVMPage::switchRulesFollowTheModel()
{
    PageHarness h;
    h.daemon.setRoute("POST", vmPath + "/agent", Reply::json("{}"));
    VMDetailView page(*h.model, vm1);
    VMAgentSection *section = page.agentSection();
    ToggleRow *admin = section->toggle("Allow administrator commands");
    QVERIFY(admin->isEnabled());
    // Turning agent control off disables the administrator switch but leaves its checked value as
    // it was.
    section->toggle("Allow agent control of this VM")->box()->click();
    QVERIFY(!admin->isEnabled());
    QVERIFY(admin->isChecked()); // its value stays

    // A global pause applied through the model disables Take back control and changes its
    // description. Lifting the pause restores both.
    StatusResponse paused = *h.status();
    paused.policy.agentsPaused = true;
    internals(*h.model).apply(paused);
    ToggleRow *takeBack = section->toggle("Take back control");
    QVERIFY(!takeBack->isEnabled());
    QCOMPARE(takeBack->description(), QString("All agents are paused from Overview, so this VM is paused too."));
    paused.policy.agentsPaused = false;
    internals(*h.model).apply(paused);
    QVERIFY(takeBack->isEnabled());
    QCOMPARE(takeBack->description(),
             QString("Pauses agents on this VM until you turn this off. Nothing else changes."));

    // An unreachable daemon disables the whole form.
    h.setUnreachable();
    QVERIFY(!section->form()->isEnabled());
}

void TestVMPage::refusedChangeFlipsBackWithItsMessage()
{
    PageHarness h;
    // A 403 refusal with a JSON error message.
    h.daemon.setRoute("POST", vmPath + "/agent", Reply::json(R"({"error":"policy forbids this"})", 403));
    VMAgentSection section(*h.model, h.vm());
    ToggleRow *confirm = section.toggle("Ask before destructive actions");
    // The switch flips at once on click, then flips back when the refusal arrives, and an inline
    // error shows the daemon's message.
    confirm->box()->click();
    QVERIFY(confirm->isChecked());
    QTRY_VERIFY(!confirm->isChecked());
    QTRY_VERIFY(section.findChild<InlineError *>() && section.findChild<InlineError *>()->isVisibleTo(&section));
    QVERIFY(section.findChild<InlineError *>()->message().contains("policy forbids this"));
}

// QTEST_MAIN supplies main for this test object. The moc include is needed because a Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(TestVMPage)
#include "tst_vmpage.moc"
