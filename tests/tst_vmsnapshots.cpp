#include "support/AppModelTestAccess.h"
#include "tst_vm_fixture.h"

#include "vm/Confirmation.h"
#include "vm/SnapshotsSection.h"
#include "vm/VMPageRules.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/StateMarks.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

using namespace VMTest;
using namespace StandIn;
using namespace std::chrono_literals;

namespace {

// Route of the first VM's snapshot list. A revert appends "/<id>/revert" and a delete appends
// "/<id>", as the expected request lines below show.
const QByteArray snapshotsPath = ModelTest::vm1Path + "/snapshots";
// The daemon sends the oldest entry first and only the second entry carries "current". The section
// shows them newest first, so rows().at(0) is "s-new" and rows().at(1) is "s-old" ("Clean
// install").
const QByteArray twoSnapshots = R"([{"id":"s-old","name":"Clean install","date":"2026-01-01T10:00:00Z"},)"
                                R"({"id":"s-new","name":"Before upgrade","date":"2026-03-02T09:00:00Z","current":true}])";

// Routes the GET and blocks until the model has finished loading, so the section built afterwards
// sees the list at construction instead of the pending state.
void loadList(PageHarness &h, const QByteArray &body)
{
    h.daemon.setRoute("GET", snapshotsPath, Reply::json(body));
    QCoro::waitFor(h.model->loadSnapshots(vm1));
}

} // namespace

class TestVMSnapshots : public QObject
{
    Q_OBJECT

private slots:
    // Clears the remembered question so that lastQuestion() can only report a question asked by
    // the current test.
    void init() { Confirmation::clearLastQuestion(); }

    void contentFollowsTheList_data();
    void contentFollowsTheList();
    void onlyTheCurrentSnapshotIsMarked();
    void revertAndDeleteAskFirst_data();
    void revertAndDeleteAskFirst();
    void actionsWaitForARunningOperation();
    void rowMenuOpensByMouseAndKeyboard_data();
    void rowMenuOpensByMouseAndKeyboard();
    void rowMenuClosesWhenItsRowGoes_data();
    void rowMenuClosesWhenItsRowGoes();

    void sheetProposesANameAndClearsTheOldFailure();
    void proposedNameHasNoSeconds();
    void sheetSendsTrimmedTextsAndClosesOnSuccess();
    void sheetKeepsTextsAndShowsTheFailure();
    void sheetClosedWhileSavingLeavesTheOutcomeToTheSection();
    void declinedTakeSaysWhy_data();
    void declinedTakeSaysWhy();
};

// In the "failed" row the content text is the same as in the "empty" row. The failure shows only
// through the separate InlineError, which the test checks on its own.
void TestVMSnapshots::contentFollowsTheList_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("not loaded yet") << "pending" << QStringList{"Snapshots", "Loading snapshots…"};
    QTest::newRow("not loaded, daemon away")
        << "unreachable" << QStringList{"Snapshots", "Snapshots load once the daemon is reachable."};
    QTest::newRow("empty") << "empty"
                           << QStringList{"Snapshots",
                                          "No snapshots yet. Take one before letting an agent make big changes."};
    QTest::newRow("first load failed")
        << "failed"
        << QStringList{"Snapshots", "No snapshots yet. Take one before letting an agent make big changes."};
}

// In "pending" and "unreachable" no load is ever started, so the model still holds an unloaded
// list when the section is built.
void TestVMSnapshots::contentFollowsTheList()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, texts);
    PageHarness h;
    if (situation == "unreachable")
        h.setUnreachable();
    if (situation == "empty")
        loadList(h, "[]");
    if (situation == "failed") {
        h.daemon.setRoute("GET", snapshotsPath, Reply::json(R"({"error":"disk busy"})", 500));
        QCoro::waitFor(h.model->loadSnapshots(vm1));
    }
    SnapshotsSection section(*h.model, h.vm());
    // The collected label texts can include the inline error's message. It is removed below so
    // that the comparison covers only the content texts.
    QStringList shown = labelTexts(&section);
    // The failure is its own component below the content.
    auto *error = section.findChild<InlineError *>();
    QCOMPARE(error->isVisibleTo(&section), situation == "failed");
    if (error->isVisibleTo(&section)) {
        QVERIFY(error->message().contains("disk busy"));
        shown.removeAll(error->message());
    }
    QCOMPARE(shown, texts);
    // None of the four situations may produce a row, not even the failed load.
    QCOMPARE(section.rows().size(), 0);
}

void TestVMSnapshots::onlyTheCurrentSnapshotIsMarked()
{
    PageHarness h;
    loadList(h, twoSnapshots);
    SnapshotsSection section(*h.model, h.vm());
    QCOMPARE(section.rows().size(), 2);
    SnapshotRow *newest = section.rows().at(0);
    SnapshotRow *older = section.rows().at(1);
    QCOMPARE(newest->snapshot().id, QString("s-new"));
    QCOMPARE(newest->mark()->symbol(), QString("location.fill"));
    QCOMPARE(newest->mark()->toolTip(), QString("The VM is running from this snapshot"));
    QCOMPARE(newest->findChildren<Tag *>().size(), 1);
    QCOMPARE(newest->findChild<Tag *>()->text(), QString("Current"));
    QCOMPARE(older->mark()->symbol(), QString("clock.arrow.circlepath"));
    QCOMPARE(older->mark()->toolTip(), QString());
    QCOMPARE(older->findChildren<Tag *>().size(), 0);
    // The row must use the shared date rule with the harness clock, not the system clock. The
    // endsWith check then pins the relative part: under the hour rule checked in tst_vocabulary,
    // the harness clock is between one and two hours after this snapshot.
    QCOMPARE(newest->dateText(), VMPageRules::snapshotDateText(QString("2026-03-02T09:00:00Z"), h.clock->now()));
    QVERIFY(newest->dateText().endsWith(" · 1 hr. ago"));
    QCOMPARE(newest->deleteButton()->accessibleName(), QString("Delete snapshot"));
    QCOMPARE(newest->deleteButton()->toolTip(), QString("Delete this snapshot"));
    QVERIFY(!showsText(&section, "Loading snapshots…"));
}

void TestVMSnapshots::revertAndDeleteAskFirst_data()
{
    QTest::addColumn<bool>("revert");
    QTest::addColumn<bool>("fromMenu");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("request");
    // Titles use typographic quotes around the VM's name from the harness and the snapshot's name.
    const QString revertTitle = "Revert “Build VM 1” to “Clean install”?";
    const QString deleteTitle = "Delete the snapshot “Clean install”?";
    QTest::newRow("revert") << true << false << true << revertTitle
                            << "POST " + snapshotsPath + "/s-old/revert";
    QTest::newRow("revert from the menu") << true << true << true << revertTitle
                                          << "POST " + snapshotsPath + "/s-old/revert";
    // An empty request column means no daemon traffic is expected after the answer is declined.
    QTest::newRow("revert cancelled") << true << false << false << revertTitle << QByteArray();
    QTest::newRow("delete") << false << false << true << deleteTitle << "DELETE " + snapshotsPath + "/s-old";
    QTest::newRow("delete cancelled") << false << true << false << deleteTitle << QByteArray();
}

void TestVMSnapshots::revertAndDeleteAskFirst()
{
    QFETCH(bool, revert);
    QFETCH(bool, fromMenu);
    QFETCH(bool, confirm);
    QFETCH(QString, title);
    QFETCH(QByteArray, request);
    PageHarness h;
    loadList(h, twoSnapshots);
    // A handler replaces the single routes so that every snapshot GET returns the same two
    // snapshots again. The status path gets a status body, and any other request, the revert or
    // delete, succeeds.
    h.daemon.setHandler([](const Request &r) {
        if (r.method == "GET" && r.path.endsWith("/snapshots"))
            return Reply::json(twoSnapshots);
        return r.path == "/api/status" ? Reply::json(StandIn::statusBody(2)) : Reply::json(R"({"ok":true})");
    });
    // Dropping the requests from the initial load means actionLines() counts only what the click
    // causes.
    h.daemon.clearRequests();
    SnapshotsSection section(*h.model, h.vm());
    // Row 1 is the older "Clean install" snapshot, which matches the titles and the "s-old" paths
    // in the data rows.
    SnapshotRow *row = section.rows().at(1);
    // The answer must be set before the click, because the click asks the question at once.
    Confirmation::setNextAnswer(confirm);
    if (revert)
        fromMenu ? row->revertAction()->trigger() : row->revertButton()->click();
    else
        fromMenu ? row->deleteAction()->trigger() : row->deleteButton()->click();
    QCOMPARE(Confirmation::lastQuestion()->title, title);
    QCOMPARE(Confirmation::lastQuestion()->message,
             revert ? QString("Everything that changed in the VM since this snapshot is lost, unless you take another "
                              "snapshot first.")
                    : QString("You can’t undo this. The VM itself is not affected."));
    QCOMPARE(Confirmation::lastQuestion()->confirmText, revert ? QString("Revert") : QString("Delete"));
    // A declined question must send nothing. The 50 ms wait gives any request sent by mistake time
    // to be recorded before the empty comparison.
    if (request.isEmpty()) {
        QTest::qWait(50);
        QCOMPARE(h.actionLines(), {});
        return;
    }
    // The operation, then the reload of the list.
    QTRY_COMPARE(h.actionLines().size(), 2);
    QCOMPARE(h.actionLines().at(0), request);
    QCOMPARE(h.actionLines().at(1), "GET " + snapshotsPath);
}

void TestVMSnapshots::actionsWaitForARunningOperation()
{
    PageHarness h;
    loadList(h, twoSnapshots);
    // The 300 ms delay keeps the delete pending while the disabled state is checked.
    h.daemon.setRoute("DELETE", snapshotsPath + "/s-old", Reply::json(R"({"ok":true})").after(300ms));
    SnapshotsSection section(*h.model, h.vm());
    Confirmation::setNextAnswer(true);
    section.rows().at(1)->deleteButton()->click();
    // While one operation runs, every action is off: the take button, both rows' buttons, and the
    // menu actions of the row that was not clicked.
    QVERIFY(section.showsProgress());
    QVERIFY(!section.takeButton()->isEnabled());
    for (SnapshotRow *row : section.rows()) {
        QVERIFY(!row->revertButton()->isEnabled());
        QVERIFY(!row->deleteButton()->isEnabled());
        QVERIFY(!row->revertAction()->isEnabled());
        QVERIFY(!row->deleteAction()->isEnabled());
    }
    // Once the delayed reply and the reload finish, the progress goes away and the actions come
    // back on.
    QTRY_VERIFY(!section.showsProgress());
    QVERIFY(section.takeButton()->isEnabled());
    QVERIFY(section.rows().at(0)->revertButton()->isEnabled());

    // With the daemon away the list stays and every action is off.
    h.setUnreachable();
    QCOMPARE(section.rows().size(), 2);
    QVERIFY(!section.takeButton()->isEnabled());
    QVERIFY(!section.rows().at(0)->revertButton()->isEnabled());
}

void TestVMSnapshots::proposedNameHasNoSeconds()
{
    // Qt's C locale has seconds in its own short time format.
    const QLocale before;
    // The default locale is restored before the assertion, because a failing QVERIFY2 returns
    // early and would otherwise leave the C locale set for later tests.
    QLocale::setDefault(QLocale::c());
    PageHarness h;
    SnapshotsSection section(*h.model, h.vm());
    const QString name = section.openTakeSheet()->nameField()->text();
    QLocale::setDefault(before);
    // Expects a 1- or 2-digit day, a three-letter month, a four-digit year and an hh:mm time, with
    // nothing after the minutes.
    QVERIFY2(QRegularExpression(QStringLiteral("^Snapshot \\d{1,2} [A-Z][a-z]{2} \\d{4}, \\d{2}:\\d{2}$")).match(name).hasMatch(),
             qPrintable(name));
}

void TestVMSnapshots::rowMenuOpensByMouseAndKeyboard_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("right click") << "mouse";
    QTest::newRow("menu key") << "menu key";
    QTest::newRow("Shift+F10") << "shift f10";
}

void TestVMSnapshots::rowMenuOpensByMouseAndKeyboard()
{
    QFETCH(QString, how);
    PageHarness h;
    loadList(h, twoSnapshots);
    SnapshotsSection section(*h.model, h.vm());
    // The popup menu and the keyboard events need a shown, exposed window.
    section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    SnapshotRow *row = section.rows().at(1);
    if (how == "mouse") {
        // A mouse-reason context event at local point (5, 5), together with that point mapped to
        // global coordinates, as a real right click would send.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(row, &click);
    } else {
        // The keys go to a child button, not the row itself, so the row must react to the Menu key
        // and Shift+F10 coming from inside it.
        row->revertButton()->setFocus();
        if (how == "menu key")
            QTest::keyClick(row->revertButton(), Qt::Key_Menu);
        else
            QTest::keyClick(row->revertButton(), Qt::Key_F10, Qt::ShiftModifier);
    }
    // Shown without a loop of its own: the test goes on while it is open.
    QTRY_COMPARE(QApplication::activePopupWidget(), row->menu());
    // The menu holds the row's own two QAction objects in this order, so triggering a menu entry
    // runs the same path as the row's actions.
    QCOMPARE(row->menu()->actions(), (QList<QAction *>{row->revertAction(), row->deleteAction()}));
    // Answering no lets the question be asked without sending a revert.
    Confirmation::setNextAnswer(false);
    row->menu()->actions().at(0)->trigger();
    QCOMPARE(Confirmation::lastQuestion()->title, QString("Revert “Build VM 1” to “Clean install”?"));
    // Closes the popup so it does not outlive the section at the end of the test.
    row->menu()->close();
}

void TestVMSnapshots::rowMenuClosesWhenItsRowGoes_data()
{
    QTest::addColumn<bool>("sectionGoes");
    QTest::newRow("list reloaded") << false;
    QTest::newRow("section deleted") << true;
}

void TestVMSnapshots::rowMenuClosesWhenItsRowGoes()
{
    QFETCH(bool, sectionGoes);
    PageHarness h;
    loadList(h, twoSnapshots);
    // The section is created on the heap so the timer can delete it. The QPointer guard then shows
    // whether the deletion happened.
    auto *section = new SnapshotsSection(*h.model, h.vm());
    QPointer<SnapshotsSection> guard(section);
    section->show();
    QVERIFY(QTest::qWaitForWindowExposed(section));
    QPointer<SnapshotRow> row = section->rows().at(1);
    // What an automatic snapshot or another client does while the menu is
    // open: the list changes, or the VM's page goes away.
    QTimer::singleShot(0, section, [&h, section, sectionGoes] {
        if (sectionGoes) {
            delete section;
            return;
        }
        // A copy of the current state gets one extra entry and is pushed back through the model,
        // as a reload would do. This replaces the rows, including the one whose menu is open.
        SnapshotsState state = h.model->snapshotsState(vm1);
        state.items.prepend(VMSnapshot{.id = "s-auto", .name = "Automatic"});
        internals(*h.model).setSnapshots(state, vm1);
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(row, &click);
    // The row guard clearing shows that the row was destroyed. No popup may stay active after
    // that.
    QTRY_VERIFY(!row);
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    if (sectionGoes) {
        QVERIFY(!guard);
        return;
    }
    // The prepended automatic snapshot makes three rows. The heap section is deleted by hand
    // because nothing owns it.
    QCOMPARE(section->rows().size(), 3);
    delete section;
}

void TestVMSnapshots::sheetProposesANameAndClearsTheOldFailure()
{
    PageHarness h;
    // An error stored under the snapshots scope before the sheet opens must be cleared by opening
    // it, as the checks below assert.
    h.setError(ErrorScope::snapshots(vm1), "Old failure");
    SnapshotsSection section(*h.model, h.vm());
    TakeSnapshotSheet *sheet = section.openTakeSheet();
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->windowTitle(), QString("Take a Snapshot of “Build VM 1”"));
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    // The proposed name is "Snapshot " followed by the shared date-time text of the harness clock.
    QCOMPARE(sheet->nameField()->text(), "Snapshot " + VMPageRules::dateTimeText(h.clock->now()));
    QVERIFY(!h.errors().contains(ErrorScope::snapshots(vm1)));
    QCOMPARE(sheet->errorText(), QString());
    QCOMPARE(sheet->descriptionField()->placeholderText(), QString("Optional"));

    // An empty name and a whitespace-only name both disable the take button.
    for (const QString &blank : {QString(), QString("   \t")}) {
        sheet->nameField()->setText(blank);
        QVERIFY(!sheet->takeButton()->isEnabled());
    }
    sheet->nameField()->setText("x");
    QVERIFY(sheet->takeButton()->isEnabled());
    QVERIFY(sheet->takeButton()->isDefault());
}

void TestVMSnapshots::sheetSendsTrimmedTextsAndClosesOnSuccess()
{
    PageHarness h;
    // The 200 ms delay keeps the sheet in its saving state for the checks that follow.
    h.daemon.setRoute("POST", snapshotsPath, Reply::json(R"({"ok":true})").after(200ms));
    h.daemon.setRoute("GET", snapshotsPath, Reply::json(twoSnapshots));
    SnapshotsSection section(*h.model, h.vm());
    QPointer<TakeSnapshotSheet> sheet = section.openTakeSheet();
    // Both texts carry surrounding whitespace. The request body must hold them trimmed.
    sheet->nameField()->setText("  Before upgrade\t");
    sheet->descriptionField()->setPlainText("\n  kernel 6.8 \n");
    sheet->takeButton()->click();
    QVERIFY(sheet->isSaving());
    QVERIFY(!sheet->takeButton()->isEnabled());
    // While saving, only taking is blocked; the sheet can still be closed.
    QVERIFY(sheet->cancelButton()->isEnabled());
    QVERIFY(showsText(sheet, "Taking snapshot…"));
    // On success the sheet is either deleted, which clears the QPointer, or hidden.
    QTRY_VERIFY(!sheet || !sheet->isVisible());
    // Nothing was loaded before the sheet, so the first recorded request is the POST.
    const Request take = h.daemon.requests().at(0);
    QCOMPARE(take.method + ' ' + take.path, "POST " + snapshotsPath);
    QCOMPARE(ModelTest::bodyOf(take).value("name").toString(), QString("Before upgrade"));
    QCOMPARE(ModelTest::bodyOf(take).value("description").toString(), QString("kernel 6.8"));
    // After success the list is reloaded, and the reload route returns two snapshots.
    QCOMPARE(section.rows().size(), 2);
}

void TestVMSnapshots::sheetKeepsTextsAndShowsTheFailure()
{
    PageHarness h;
    h.daemon.setRoute("POST", snapshotsPath, Reply::json(R"({"error":"not enough disk space"})", 500));
    h.daemon.setRoute("GET", snapshotsPath, Reply::json("[]"));
    SnapshotsSection section(*h.model, h.vm());
    TakeSnapshotSheet *sheet = section.openTakeSheet();
    sheet->nameField()->setText("Mine");
    // A whitespace-only description must be left out of the body entirely, as checked at the end.
    sheet->descriptionField()->setPlainText("   ");
    sheet->takeButton()->click();
    // The failing reply ends the saving state. The sheet stays open with the typed name kept and
    // the take button usable again.
    QTRY_VERIFY(!sheet->isSaving());
    QVERIFY(sheet->isVisible());
    QVERIFY(sheet->errorText().contains("not enough disk space"));
    QCOMPARE(sheet->nameField()->text(), QString("Mine"));
    QVERIFY(sheet->takeButton()->isEnabled());
    QVERIFY(!ModelTest::bodyOf(h.daemon.requests().at(0)).contains("description"));
}

void TestVMSnapshots::sheetClosedWhileSavingLeavesTheOutcomeToTheSection()
{
    PageHarness h;
    // The failure arrives 200 ms later, after the sheet has already been closed.
    h.daemon.setRoute("POST", snapshotsPath, Reply::json(R"({"error":"hypervisor busy"})", 500).after(200ms));
    h.daemon.setRoute("GET", snapshotsPath, Reply::json("[]"));
    SnapshotsSection section(*h.model, h.vm());
    QPointer<TakeSnapshotSheet> sheet = section.openTakeSheet();
    sheet->nameField()->setText("Mine");
    sheet->takeButton()->click();
    QVERIFY(sheet->isSaving());
    // Cancelling during a save closes the sheet. The outcome then goes to the model's error under
    // the snapshots scope and shows in the section's inline error.
    sheet->cancelButton()->click();
    QTRY_VERIFY(!sheet);
    QTRY_VERIFY(h.errors().contains(ErrorScope::snapshots(vm1)));
    auto *error = section.findChild<InlineError *>();
    QTRY_VERIFY(error->isVisibleTo(&section));
    QVERIFY(error->message().contains("hypervisor busy"));
}

void TestVMSnapshots::declinedTakeSaysWhy_data()
{
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<QString>("message");
    QTest::newRow("not connected") << true << "Not connected to the daemon.";
    QTest::newRow("another operation")
        << false << "Another snapshot operation of this VM is still running. Try again when it has finished.";
}

void TestVMSnapshots::declinedTakeSaysWhy()
{
    QFETCH(bool, unreachable);
    QFETCH(QString, message);
    PageHarness h;
    SnapshotsSection section(*h.model, h.vm());
    TakeSnapshotSheet *sheet = section.openTakeSheet();
    if (unreachable)
        h.setUnreachable();
    else
        internals(*h.model).insertBusy(BusyKey::snapshotOperation(vm1));
    // The refusal is synchronous: errorText is compared right after the click, and the sheet
    // neither closes nor enters its saving state.
    sheet->takeButton()->click();
    QCOMPARE(sheet->errorText(), message);
    QVERIFY(sheet->isVisible());
    QVERIFY(!sheet->isSaving());
    // Gives a request sent by mistake time to be recorded before checking that there was none.
    QTest::qWait(50);
    QCOMPARE(h.actionLines(), {});
}

QTEST_MAIN(TestVMSnapshots)
#include "tst_vmsnapshots.moc"
