#include "settings/DiagnosticsSheet.h"
#include "settings/SettingsView.h"
#include "widgets/CopyableValues.h"

#include "model/AppModel.h"
#include "shell/AppCommands.h"
#include "shell/MainWindow.h"
#include "settings/LegalSheet.h"
#include "mock/MockFixtures.h"
#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace ModelTest;
using namespace std::chrono_literals;

namespace {
// Builds a DoctorCheck from its parts; when `detail` is omitted it stays empty, and the expected
// report lines then have no ": detail" suffix.
DoctorCheck check(const QString &name, const QString &status, std::optional<QString> detail = std::nullopt)
{
    DoctorCheck c;
    c.name = name;
    c.status = status;
    c.detail = std::move(detail);
    return c;
}

// Assembles the reply JSON by plain concatenation, so `host` and `guest` must already be JSON
// arrays; `guest` defaults to an empty array. For example, `doctorBody(true, hostPass)` yields
// `{"all_ok":true,"host_checks":[...],"guest_checks":[]}`.
QByteArray doctorBody(bool allOK, const QByteArray &host, const QByteArray &guest = "[]")
{
    return "{\"all_ok\":" + QByteArray(allOK ? "true" : "false") + ",\"host_checks\":" + host + ",\"guest_checks\":" + guest + "}";
}

// One passing host check whose name and detail reappear verbatim in expected report lines such as
// "[pass] …: Version 20".
const QByteArray hostPass = "[{\"name\":\"Parallels Desktop\",\"status\":\"pass\",\"detail\":\"Version 20\"}]";
// One guest check with status "warn", used wherever a guest section must appear.
const QByteArray guestWarn = "[{\"name\":\"Guest tools\",\"status\":\"warn\",\"detail\":\"Outdated\"}]";

// The labels' texts inside a widget, in layout order.
QStringList texts(QWidget *widget)
{
    // Only labels visible relative to `widget` and with non-empty text are collected, so hidden or
    // blank labels never produce false matches.
    QStringList result;
    for (QLabel *label : widget->findChildren<QLabel *>())
        if (label->isVisibleTo(widget) && !label->text().isEmpty())
            result << label->text();
    return result;
}

QStringList sectionTitles(QWidget *sheetArea)
{
    QStringList titles;
    // Titles come back in `findChildren` order, and tests compare them as ordered lists, so the
    // host section is expected before the guest section.
    for (DoctorChecksSection *section : sheetArea->findChildren<DoctorChecksSection *>())
        titles << section->title();
    return titles;
}

// Harness whose connection is set to connected on construction, so a sheet has a client to query;
// the plain `Harness(live, false)` cases use no connection.
struct Connected : Harness {
    Connected()
    {
        setConnection(ConnectionState::connected());
    }
};
}

class TestSettingsDiagnostics : public QObject {
    Q_OBJECT

private slots:
    // Applied once before any test, so every widget built later starts in the light scheme.
    void initTestCase() { Theme::apply(Theme::Scheme::light); }
    void reportText_data();
    void reportText();
    void statusLooks_data();
    void statusLooks();
    void runShowsReportAndCopiesIt();
    void failureShowsErrorWithoutCopy();
    void withoutClientFailsAtOnce();
    void pickingAVMDuringARunShowsOnlyTheNewestAnswer();
    void runAgainKeepsOldReportDimmedAndCopyDisabled();
    void vmGroupTitles_data();
    void vmGroupTitles();
    void closingDuringARunStoresNothing();
    void requestHandling_data();
    void requestHandling();
    void requestRaisedBeforeThePageExistsIsAnsweredOnce();
    void menuCommandOpensTheSheetOnTheMainWindow();
    void sampleDataRun();
    void renderViews();
};

// Each row pairs a report and an optional VM name with the exact text `reportText` must produce. A
// default-constructed check is expected to print as "[unknown] Check".
void TestSettingsDiagnostics::reportText_data()
{
    QTest::addColumn<DoctorReport>("report");
    QTest::addColumn<std::optional<QString>>("vmName");
    QTest::addColumn<QString>("expected");

    // With no checks at all, only the header line remains; `all_ok` false selects "needs
    // attention".
    QTest::newRow("no checks, not ok") << DoctorReport{false, {}, {}} << std::optional<QString>()
                                       << QStringLiteral("Quorvex diagnostics: needs attention");
    QTest::newRow("unnamed host check") << DoctorReport{false, {DoctorCheck{}}, {}} << std::optional<QString>()
                                        << QStringLiteral("Quorvex diagnostics: needs attention\n\nThis Computer\n[unknown] Check");
    // Without a VM name the guest group is titled "VM"; the check that has no detail prints
    // without a colon.
    QTest::newRow("both groups, guest unnamed")
        << DoctorReport{true, {check("Daemon", "pass", "Running")}, {check("Tools", "skip")}} << std::optional<QString>()
        << QStringLiteral("Quorvex diagnostics: all OK\n\nThis Computer\n[pass] Daemon: Running\n\nVM\n[skip] Tools");
    // A VM name titles the guest group in curly quotes, while the host group keeps "This
    // Computer".
    QTest::newRow("guest group named after the VM")
        << DoctorReport{true, {check("Daemon", "pass")}, {check("Tools", "degraded", "Old")}} << std::optional(QStringLiteral("Dev Box"))
        << QStringLiteral("Quorvex diagnostics: all OK\n\nThis Computer\n[pass] Daemon\n\n“Dev Box”\n[degraded] Tools: Old");
    // Groups are separated by a blank line, and an empty group is left out entirely, header
    // included.
    QTest::newRow("empty guest group left out even with a VM")
        << DoctorReport{true, {check("Daemon", "pass")}, {}} << std::optional(QStringLiteral("Dev Box"))
        << QStringLiteral("Quorvex diagnostics: all OK\n\nThis Computer\n[pass] Daemon");
    QTest::newRow("empty host group left out")
        << DoctorReport{false, {}, {check("Tools", "fail")}} << std::optional<QString>()
        << QStringLiteral("Quorvex diagnostics: needs attention\n\nVM\n[fail] Tools");
}

void TestSettingsDiagnostics::reportText()
{
    QFETCH(DoctorReport, report);
    QFETCH(std::optional<QString>, vmName);
    QFETCH(QString, expected);
    // `reportText` is static and is called here without a sheet or a daemon.
    QCOMPARE(DiagnosticsSheet::reportText(report, vmName), expected);
}

// Each known status word maps to a symbol name and a spoken word, and "degraded" shares the
// warning look. An unrecognised word gets the question-mark look and is the only case whose raw
// status is shown.
void TestSettingsDiagnostics::statusLooks_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("spoken");
    QTest::addColumn<bool>("raw");

    QTest::newRow("pass") << "pass" << "checkmark.circle.fill" << "Passed" << false;
    QTest::newRow("degraded is a warning") << "degraded" << "exclamationmark.triangle.fill" << "Warning" << false;
    QTest::newRow("fail") << "fail" << "xmark.octagon.fill" << "Failed" << false;
    QTest::newRow("skip") << "skip" << "minus.circle.fill" << "Skipped" << false;
    QTest::newRow("unknown word") << "unknown" << "questionmark.circle.fill" << "Unknown status" << true;
}

void TestSettingsDiagnostics::statusLooks()
{
    QFETCH(QString, status);
    QFETCH(QString, symbol);
    QFETCH(QString, spoken);
    QFETCH(bool, raw);
    // The word is parsed to a status first; the look depends only on that parsed value.
    const DoctorStatusLook look = DoctorStatusLook::of(parseDoctorStatus(status));
    QCOMPARE(look.symbol, symbol);
    QCOMPARE(look.spokenWord, spoken);
    QCOMPARE(look.showsRawStatus, raw);

    // Builds a one-check section and expects the raw status text as a visible label only when
    // `showsRawStatus` is set: "unknown" appears, but "pass" does not.
    DoctorChecksSection section(QStringLiteral("This Computer"), {check(QStringLiteral("Daemon"), status)});
    QCOMPARE(texts(&section).contains(status), raw);
    // The spoken label is "name, word", plus ": detail" when a detail is present; for example,
    // "Check, Passed: why".
    QCOMPARE(DoctorChecksSection::spokenLabel(check("Check", status)), QStringLiteral("Check, ") + spoken);
    QCOMPARE(DoctorChecksSection::spokenLabel(check("Check", status, "why")), QStringLiteral("Check, ") + spoken + ": why");
}

// Showing the sheet starts the run, so the assertions directly after `show()` see the running
// state before the event loop delivers the reply.
void TestSettingsDiagnostics::runShowsReportAndCopiesIt()
{
    Connected h;
    h.daemon.setRoute("GET", "/api/doctor", StandIn::Reply::json(doctorBody(true, hostPass)));
    DiagnosticsSheet sheet(*h.model);
    // Before any run, `summary()` holds the fixed description of what the checks cover.
    QCOMPARE(sheet.summary(), QStringLiteral("Checks Parallels Desktop, the daemon and, optionally, a VM."));
    sheet.show();
    QVERIFY(sheet.isRunning());
    QCOMPARE(sheet.summaryLabel()->text(), QStringLiteral("Running checks…"));
    QVERIFY(!sheet.runAgainButton()->isEnabled());
    // The copy button stays hidden until a report exists.
    QVERIFY(!sheet.copyButton()->isVisibleTo(&sheet));
    QVERIFY(texts(sheet.resultsArea()).contains(QStringLiteral("Running checks…")));

    QTRY_VERIFY(!sheet.isRunning());
    QCOMPARE(h.daemon.lastRequest().target, QByteArray("/api/doctor"));
    QCOMPARE(sheet.summaryLabel()->text(), QStringLiteral("Everything looks good."));
    QVERIFY(sheet.runAgainButton()->isEnabled());
    QVERIFY(sheet.copyButton()->isVisibleTo(&sheet));
    QVERIFY(sheet.copyButton()->isEnabled());
    // The copied value is the report text for this reply with no VM chosen; the empty guest group
    // is left out.
    QCOMPARE(sheet.copyButton()->value(),
             QStringLiteral("Quorvex diagnostics: all OK\n\nThis Computer\n[pass] Parallels Desktop: Version 20"));
    QCOMPARE(sectionTitles(sheet.resultsArea()), QStringList{QStringLiteral("This Computer")});
    QVERIFY(texts(sheet.resultsArea()).contains(QStringLiteral("Version 20")));

    // The picker offers this computer and every VM of the status, in order.
    QComboBox *picker = sheet.picker();
    QCOMPARE(picker->accessibleName(), QStringLiteral("Also check"));
    QCOMPARE(picker->itemText(0), QStringLiteral("This computer only"));
    // The picker has two fixed entries before the VMs, so VM `i` sits at index `i + 2`. That is
    // why index 2 shows `vms[0]`'s name and index 3 carries `vms[1]`'s uuid as its data.
    QCOMPARE(picker->count(), 2 + int(h.status()->vms.size()));
    QCOMPARE(picker->itemText(2), h.status()->vms[0].name);
    QCOMPARE(picker->itemData(3).toString(), h.status()->vms[1].uuid);
}

// A 500 reply whose error message contains markup: the sheet must show a failure summary, hide the
// copy button and let the user run again.
void TestSettingsDiagnostics::failureShowsErrorWithoutCopy()
{
    Connected h;
    h.daemon.setRoute("GET", "/api/doctor", StandIn::Reply::json("{\"error\":\"<b>prlctl</b> missing\"}", 500));
    DiagnosticsSheet sheet(*h.model);
    sheet.show();
    QTRY_VERIFY(!sheet.isRunning());
    QCOMPARE(sheet.summary(), QStringLiteral("Couldn’t run the checks."));
    QVERIFY(!sheet.copyButton()->isVisibleTo(&sheet));
    QVERIFY(sheet.runAgainButton()->isEnabled());
    const QStringList shown = texts(sheet.resultsArea());
    QVERIFY2(shown.contains(QStringLiteral("Couldn’t run diagnostics")), qPrintable(shown.join('|')));
    // `plain` ends true only if the last label containing the message uses plain text; if no label
    // contains it, `plain` stays false and the test fails.
    bool plain = false;
    for (QLabel *label : sheet.resultsArea()->findChildren<QLabel *>())
        if (label->text().contains(QStringLiteral("<b>prlctl</b> missing")))
            plain = label->textFormat() == Qt::PlainText;
    QVERIFY2(plain, "the daemon's message is shown as plain text");
}

void TestSettingsDiagnostics::withoutClientFailsAtOnce()
{
    // No connection is set, so the run is expected to end without any request and to show the
    // not-connected message.
    Harness h(AppModel::Mode::live, false);
    DiagnosticsSheet sheet(*h.model);
    sheet.show();
    QTRY_VERIFY(!sheet.isRunning());
    QVERIFY(texts(sheet.resultsArea()).contains(QStringLiteral("Couldn’t reach the Quorvex daemon. The app isn’t connected.")));
}

// The first run (host only, sent without a query) is answered 400 ms late, while the run started
// by picking a VM (sent with a query) is answered at once. The late reply must be discarded.
void TestSettingsDiagnostics::pickingAVMDuringARunShowsOnlyTheNewestAnswer()
{
    Connected h;
    // The run for this computer answers late; the run for the VM answers at once.
    h.daemon.setHandler([](const StandIn::Request &request) {
        if (request.hasQuery)
            return StandIn::Reply::json(doctorBody(false, hostPass, guestWarn));
        return StandIn::Reply::json(doctorBody(true, "[{\"name\":\"Stale\",\"status\":\"pass\"}]")).after(std::chrono::milliseconds(400));
    });
    DiagnosticsSheet sheet(*h.model);
    sheet.show();
    // Waits until the first request is in flight, so both runs overlap.
    QTRY_COMPARE(h.daemon.requestCount(), 1);
    // `setCurrentIndex` does not emit `activated`, so the user's pick is simulated by emitting it
    // explicitly; index 2 is the first VM.
    sheet.picker()->setCurrentIndex(2);
    emit sheet.picker()->activated(2);
    // The choice updates synchronously and a new run starts at once.
    QCOMPARE(sheet.vmChoice(), std::optional(h.status()->vms[0].uuid));
    QVERIFY(sheet.isRunning());
    QTRY_VERIFY(!sheet.isRunning());
    // This summary comes from the VM run's reply, where `all_ok` is false.
    QCOMPARE(sheet.summary(), QStringLiteral("Some checks need your attention."));
    // Wait past the first answer: it must never show.
    QTRY_COMPARE_WITH_TIMEOUT(h.daemon.requestCount(), 2, 2000);
    QTest::qWait(600); // the stale answer arrives meanwhile; nothing observable to wait for
    QCOMPARE(sheet.summary(), QStringLiteral("Some checks need your attention."));
    // Only the delayed host-only reply contains a check named "Stale".
    QVERIFY(!sheet.copyButton()->value().contains(QStringLiteral("Stale")));
    const QString vmName = h.status()->vms[0].name;
    // Because a VM is chosen, the guest section is titled with its name in curly quotes rather
    // than "VM".
    QCOMPARE(sectionTitles(sheet.resultsArea()), (QStringList{QStringLiteral("This Computer"), QStringLiteral("“") + vmName + QStringLiteral("”")}));
    QVERIFY(sheet.copyButton()->value().contains(QStringLiteral("\n\n“") + vmName + QStringLiteral("”\n[warn] Guest tools: Outdated")));
}

void TestSettingsDiagnostics::runAgainKeepsOldReportDimmedAndCopyDisabled()
{
    Connected h;
    // Queued replies answer requests in order: the first finishes the initial run, and the second
    // never answers, so the re-run stays running for the rest of the test.
    h.daemon.enqueue(StandIn::Reply::json(doctorBody(true, hostPass)));
    h.daemon.enqueue(StandIn::Reply::never());
    DiagnosticsSheet sheet(*h.model);
    sheet.show();
    QTRY_VERIFY(!sheet.isRunning());
    const QString firstReport = sheet.copyButton()->value();

    sheet.runAgainButton()->click();
    // One click is expected to make `runCount()` 1, so the run started by `show()` is not counted
    // there.
    QCOMPARE(sheet.runCount(), 1);
    QVERIFY(sheet.isRunning());
    QTRY_COMPARE(h.daemon.requestCount(), 2);
    QCOMPARE(sheet.summary(), QStringLiteral("Running checks…"));
    QVERIFY(!sheet.runAgainButton()->isEnabled());
    // The old report stays on screen, but cannot be copied for the new run.
    QVERIFY(sheet.copyButton()->isVisibleTo(&sheet));
    QVERIFY(!sheet.copyButton()->isEnabled());
    QCOMPARE(sheet.copyButton()->value(), firstReport);
    QCOMPARE(sectionTitles(sheet.resultsArea()), QStringList{QStringLiteral("This Computer")});
    // Done works during a run.
    sheet.doneButton()->click();
    // Done hides the sheet even while a reply is still pending.
    QVERIFY(!sheet.isVisible());
    // Drops the connection held open by the never-answering reply before the harness is destroyed.
    h.daemon.closeConnections();
}

void TestSettingsDiagnostics::vmGroupTitles_data()
{
    // Choice codes pick what `setVMChoice` receives before the run.
    QTest::addColumn<int>("choice"); // -1: this computer only; 99: a VM that left the status
    QTest::addColumn<QByteArray>("guest");
    QTest::addColumn<QStringList>("titles");

    // Expected titles may hold "%1", which is filled with the first VM's name at run time because
    // fixture names come from the status. A chosen VM keeps its section even with no guest checks,
    // unlike the report text, which leaves out empty groups.
    QTest::newRow("VM chosen, no guest checks") << 0 << QByteArray("[]") << QStringList{"This Computer", "“%1”"};
    QTest::newRow("this computer only, guest checks anyway") << -1 << guestWarn << QStringList{"This Computer", "VM"};
    QTest::newRow("this computer only, no guest checks") << -1 << QByteArray("[]") << QStringList{"This Computer"};
    // A uuid missing from the status falls back to the generic "VM" title.
    QTest::newRow("VM gone from the status") << 99 << guestWarn << QStringList{"This Computer", "VM"};
}

void TestSettingsDiagnostics::vmGroupTitles()
{
    QFETCH(int, choice);
    QFETCH(QByteArray, guest);
    QFETCH(QStringList, titles);
    Connected h;
    // Host checks are always empty here, so the host section is shown with its placeholder text in
    // every row.
    h.daemon.setRoute("GET", "/api/doctor", StandIn::Reply::json(doctorBody(true, "[]", guest)));
    DiagnosticsSheet sheet(*h.model);
    // The choice is set before `show()`, so the first run already includes the VM.
    if (choice == 0)
        sheet.setVMChoice(h.status()->vms[0].uuid);
    else if (choice == 99)
        sheet.setVMChoice(QStringLiteral("{00000000-dead-4000-8000-000000000000}"));
    sheet.show();
    QTRY_VERIFY(!sheet.isRunning());
    // Only the first row's "“%1”" receives the name; the other titles carry no placeholder.
    for (QString &title : titles)
        title = title.arg(h.status()->vms[0].name);
    QCOMPARE(sectionTitles(sheet.resultsArea()), titles);
    // An empty section shows "No checks reported." instead of rows.
    if (guest == "[]")
        QVERIFY(texts(sheet.resultsArea()).contains(QStringLiteral("No checks reported.")));
}

void TestSettingsDiagnostics::closingDuringARunStoresNothing()
{
    Connected h;
    // The reply is delayed 200 ms so that it arrives after the sheet has been closed.
    h.daemon.setRoute("GET", "/api/doctor", StandIn::Reply::json(doctorBody(true, hostPass)).after(std::chrono::milliseconds(200)));
    auto *sheet = new DiagnosticsSheet(*h.model);
    // Closing deletes the sheet, and the QPointer reports when that has happened.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DiagnosticsSheet> guard(sheet);
    sheet->show();
    QTRY_COMPARE(h.daemon.requestCount(), 1);
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTRY_VERIFY(guard.isNull());
    // The answer arrives for a sheet that is gone; nothing may touch it.
    QTest::qWait(300);
}

void TestSettingsDiagnostics::requestHandling_data()
{
    // `answers` is the second SettingsView argument, which separates the main-window page from the
    // settings-window form in the row names; `opens` is whether a sheet should appear.
    QTest::addColumn<bool>("answers");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("opens");

    QTest::newRow("main window page, reachable") << true << true << true;
    QTest::newRow("main window page, unreachable") << true << false << false;
    QTest::newRow("settings window form") << false << true << false;
}

void TestSettingsDiagnostics::requestHandling()
{
    QFETCH(bool, answers);
    QFETCH(bool, reachable);
    QFETCH(bool, opens);
    Connected h;
    h.daemon.setRoute("GET", "/api/doctor", StandIn::Reply::json(doctorBody(true, hostPass)));
    if (!reachable)
        h.setConnection(ConnectionState::notRunning());
    SettingsView view(*h.model, answers);
    view.show();
    QCoreApplication::processEvents();
    // No sheet exists at construction because the counter has not changed yet.
    QVERIFY(!view.diagnosticsSheet());

    // Raising the counter by one is the request itself.
    h.model->setDiagnosticsRequest(h.model->diagnosticsRequest() + 1);
    QCoreApplication::processEvents();
    // A sheet opens only when the view answers requests and the daemon is reachable.
    QCOMPARE(view.diagnosticsSheet() != nullptr, opens);
    if (!reachable) {
        // A dropped request stays dropped when the daemon comes back.
        h.setConnection(ConnectionState::connected());
        QCoreApplication::processEvents();
        QVERIFY(!view.diagnosticsSheet());
        // A fresh answering view built after the dropped request does not open a sheet either, so
        // the current counter value counts as handled, not pending.
        SettingsView again(*h.model, true);
        QCoreApplication::processEvents();
        QVERIFY(!again.diagnosticsSheet());
    }
    if (view.diagnosticsSheet())
        QTRY_VERIFY(!view.diagnosticsSheet()->isRunning());
}

void TestSettingsDiagnostics::requestRaisedBeforeThePageExistsIsAnsweredOnce()
{
    // The selection and the counter are raised before the SettingsView exists; the new page must
    // answer that pending request exactly once, with one daemon request.
    Connected h;
    h.daemon.setRoute("GET", "/api/doctor", StandIn::Reply::json(doctorBody(true, hostPass)));
    // The menu command: select the page, raise the counter; the page is built afterwards.
    h.model->setSelection(SidebarItem::settings());
    h.model->setDiagnosticsRequest(h.model->diagnosticsRequest() + 1);
    auto page = std::make_unique<SettingsView>(*h.model, true);
    page->show();
    QTRY_VERIFY(page->diagnosticsSheet());
    QTRY_VERIFY(!page->diagnosticsSheet()->isRunning());
    QCOMPARE(h.daemon.requestCount(), 1);

    // Leaving the page and coming back does not answer the same request again.
    page.reset();
    SettingsView again(*h.model, true);
    again.show();
    // Two event-loop passes give any queued work a chance to open a sheet; none may appear.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!again.diagnosticsSheet());
}

void TestSettingsDiagnostics::menuCommandOpensTheSheetOnTheMainWindow()
{
    Connected h;
    h.daemon.setRoute("GET", "/api/doctor", StandIn::Reply::json(doctorBody(true, hostPass)));
    MainWindow window(*h.model);
    // AppCommands receives the window's menu bar and four callbacks; only the first one is given
    // here, and it shows the window.
    AppCommands commands(*h.model, window.menuBar(), {[&window] { window.show(); }, {}, {}, {}});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.findChildren<DiagnosticsSheet *>().isEmpty());

    // Enabled because the harness is connected.
    QVERIFY(commands.runDiagnostics()->isEnabled());
    commands.runDiagnostics()->trigger();
    // The sheet is created as a child of the main window, which is why `findChildren` finds it.
    QTRY_COMPARE(window.findChildren<DiagnosticsSheet *>().size(), 1);
    DiagnosticsSheet *sheet = window.findChildren<DiagnosticsSheet *>().first();
    QTRY_VERIFY(!sheet->isRunning());
    QCOMPARE(h.daemon.requestCount(), 1);
    QPointer<DiagnosticsSheet> guard(sheet);
    // Done deletes the sheet, so the QPointer becomes null.
    sheet->doneButton()->click();
    QTRY_VERIFY(guard.isNull());

    // Going elsewhere and back to Settings does not answer the request again.
    h.model->setSelection(SidebarItem::overview());
    QCoreApplication::processEvents();
    h.model->setSelection(SidebarItem::settings());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(window.findChildren<DiagnosticsSheet *>().isEmpty());
    QCOMPARE(h.daemon.requestCount(), 1);
}

void TestSettingsDiagnostics::sampleDataRun()
{
    // Snapshot mode with no daemon routes: the results come from the sample backend, after
    // `prepareForSnapshots()` has been awaited synchronously.
    Harness h(AppModel::Mode::snapshot, false);
    QCoro::waitFor(h.model->prepareForSnapshots());
    const QString windows = QString::fromLatin1(MockFixtures::windowsUuid);
    const std::optional<VmEntry> vm = h.model->vm(windows);
    QVERIFY(vm);
    DiagnosticsSheet sheet(*h.model);
    sheet.setVMChoice(windows);
    sheet.show();
    // The sample backend may take its time on the model's clock.
    QTRY_VERIFY((h.clock->advance(100ms), !sheet.isRunning()));
    QCOMPARE(sheet.summary(), QStringLiteral("Some checks need your attention."));
    QCOMPARE(sectionTitles(sheet.resultsArea()),
             (QStringList{QStringLiteral("This Computer"), QStringLiteral("“") + vm->name + QStringLiteral("”")}));
    const QString report = sheet.copyButton()->value();
    // The sample report has both groups, and each line puts the check's status word in brackets.
    QVERIFY2(report.startsWith(QStringLiteral("Quorvex diagnostics: needs attention\n\nThis Computer\n[ok] Parallels Desktop: ")),
             qPrintable(report));
    QVERIFY(report.contains(QStringLiteral("\n\n“") + vm->name + QStringLiteral("”\n[ok] Parallels Tools: ")));
    // The picker built from the snapshot status keeps the same layout: two fixed entries, then one
    // per VM.
    QCOMPARE(sheet.picker()->count(), 2 + int(h.status()->vms.size()));
}

// Skipped unless the environment variable names a directory. It builds views with varied content
// (mixed statuses including the unrecognised "pending", long details, a policy error and CLI
// paths) and saves each one in the light and dark schemes, requiring every save to succeed.
void TestSettingsDiagnostics::renderViews()
{
    // For looking at the views: QUORVEX_RENDER_DIR=/some/dir writes PNGs.
    const QString dir = qEnvironmentVariable("QUORVEX_RENDER_DIR");
    if (dir.isEmpty())
        QSKIP("set QUORVEX_RENDER_DIR to write the pictures");
    Connected h;
    h.daemon.setRoute("GET", "/api/doctor",
                      StandIn::Reply::json(doctorBody(false,
                                                      "[{\"name\":\"Parallels Desktop\",\"status\":\"pass\",\"detail\":\"Version 20.1.0 is installed and its service is running.\"},"
                                                      "{\"name\":\"Daemon\",\"status\":\"pass\"},"
                                                      "{\"name\":\"Shared network\",\"status\":\"warn\",\"detail\":\"The shared network is off, so agents inside VMs cannot reach the daemon.\"},"
                                                      "{\"name\":\"Login item\",\"status\":\"skip\"}]",
                                                      "[{\"name\":\"Guest tools\",\"status\":\"fail\",\"detail\":\"Not installed\"},"
                                                      "{\"name\":\"Agent\",\"status\":\"pending\"}]")));
    // Gives the settings form an error to display in the picture.
    h.setError(ErrorScope::policy(), QStringLiteral("Couldn’t change the policy: the daemon answered 409."));
    // Sets the CLI location and a path override through test access so the form shows both.
    internals(*h.model).setCLILocation(CLILocation{QDir::homePath() + QStringLiteral("/.local/bin/quorvex"), CLILocation::Source::standardLocation});
    internals(*h.model).setCLIPathOverride(QStringLiteral("~/tools/quorvex"));
    SettingsView form(*h.model, true);
    form.resize(640, 1700);
    SettingsWindowContent window(*h.model);
    DiagnosticsSheet sheet(*h.model);
    sheet.setVMChoice(h.status()->vms[0].uuid);
    sheet.show();
    QTRY_VERIFY(!sheet.isRunning());
    LegalSheet legal;
    // A separate unconnected harness, so `failed` shows the not-connected failure.
    Harness offline(AppModel::Mode::live, false);
    DiagnosticsSheet failed(*offline.model);
    failed.show();
    QTRY_VERIFY(!failed.isRunning());
    MainWindow mainWindow(*h.model);
    // Selects Settings so the main window renders its settings page.
    h.model->setSelection(SidebarItem::settings());
    mainWindow.resize(1200, 800);
    // Each pair supplies the scheme and the word used in the file names.
    for (const auto &[scheme, name] : {std::pair{Theme::Scheme::light, "light"}, std::pair{Theme::Scheme::dark, "dark"}}) {
        QVERIFY(Theme::render(&form, scheme).save(dir + QStringLiteral("/settings-form-%1.png").arg(name)));
        QVERIFY(Theme::render(&window, scheme).save(dir + QStringLiteral("/settings-window-%1.png").arg(name)));
        QVERIFY(Theme::render(&sheet, scheme).save(dir + QStringLiteral("/diagnostics-%1.png").arg(name)));
        QVERIFY(Theme::render(&legal, scheme).save(dir + QStringLiteral("/legal-%1.png").arg(name)));
        QVERIFY(Theme::render(&failed, scheme).save(dir + QStringLiteral("/diagnostics-failed-%1.png").arg(name)));
        QVERIFY(Theme::render(&mainWindow, scheme).save(dir + QStringLiteral("/main-settings-%1.png").arg(name)));
    }
}

// Creates the application object and runs the private slots in their declaration order.
QTEST_MAIN(TestSettingsDiagnostics)
#include "tst_settings_diagnostics.moc"
