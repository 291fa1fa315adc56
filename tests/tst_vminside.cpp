/*
 * Exercises the inside-agent section of a VM's detail page, its setup result sheet and its snippet
 * picker against a model whose daemon routes each test sets. Most tests build an InsideHarness,
 * seed inside details for vm1 through internals(), construct an InsideAgentSection from the model
 * and the first VM, then click controls and check labels, enabled states, the requests recorded
 * (via actionLines, which drops status polls) and the model's busy and error sets. Replies delayed
 * with after() let a test see the in-flight state before a QTRY_ macro waits for the end.
 * Confirmation answers and the clipboard writer are set by the tests, so dialogs and copies need
 * no user input.
 */
#include "support/Accessibility.h"
#include "support/AppModelTestAccess.h"
#include "support/PageRender.h"
#include "tst_vm_fixture.h"

#include "vm/Confirmation.h"
#include "vm/VMAgentSections.h"
#include "vm/VMDetailView.h"
#include "widgets/CopyableValues.h"
#include "widgets/FormLayout.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <cmath>

using namespace VMTest;
using namespace StandIn;
using namespace std::chrono_literals;

namespace {

// Route of vm1's inside-agent endpoint; setup and rotate append /setup and /rotate to it, and
// actionLines results are compared against these full targets.
const QByteArray insidePath = ModelTest::vm1Path + "/inside";
// The token info() seeds by default; tests check that no text shown on screen contains it, while
// copy buttons must yield it whole.
const QString insideToken = "qvxi_secret-inside-9f3a";
// The mask shown in place of each recognised token in logs, snippets and error text; expected
// strings are built by putting it where every token stood.
const QString bullets = "••••••••••••";

// Builds InsideInfo with its first field set to true and the given URLs, token and snippets;
// passing std::nullopt as token gives a VM whose token row reads as not issued.
InsideInfo info(QStringList urls, std::optional<QString> token = insideToken, QMap<QString, QString> snippets = {})
{
    return InsideInfo{true, token, urls, snippets};
}

// Page harness whose first VM reports an inside agent; the flag is set through setVM, so it
// reaches the model as an applied status response rather than by editing the entry in place.
struct InsideHarness : PageHarness {
    InsideHarness()
    {
        setVM(0, [](VmEntry &vm) { vm.agent.insideAgent = true; });
    }
};

// What the copy buttons put on the clipboard, while the test runs.
struct ClipboardSpy {
    // Every text handed to the writer, in order; tests read last() or compare the whole list.
    QStringList copies;
    ClipboardSpy()
    {
        // The lambda captures this, so it is only valid while the spy lives; each write is
        // recorded and reported as done by returning true.
        Clipboard::setWriter([this](const QString &text, bool) {
            copies.append(text);
            return true;
        });
    }
    // Clears the writer on destruction so no copy made after the test can reach this object once
    // it is gone.
    ~ClipboardSpy() { Clipboard::setWriter({}); }
};

// WCAG's contrast ratio of two opaque colours: 1 for the same, 21 for
// black on white.
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        // Linearises an sRGB channel in 0..1: a straight segment up to 0.04045, a 2.4 power curve
        // above it.
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Lighter over darker, each offset by 0.05; for example luminances 0.5 and 0.1 give 0.55 /
    // 0.15 ≈ 3.67, just above the 3:1 the picker test asks for.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The segment of `picker` named `name`.
QToolButton *segment(const SnippetPicker &picker, const QString &name)
{
    // Matches on accessible name rather than text, since a name with & is escaped in the button
    // text; returns nullptr when no segment matches.
    for (QToolButton *button : picker.findChildren<QToolButton *>()) {
        if (button->accessibleName() == name)
            return button;
    }
    return nullptr;
}

} // namespace

// Each private slot is a Qt Test function; a _data slot supplies rows that QFETCH reads in its
// partner, which then runs once per row.
class TestVMInside : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every row, so a lastQuestion read in a test can only
    // come from a confirmation asked in that test.
    void init() { Confirmation::clearLastQuestion(); }

    void rowsFollowTheDetails_data();
    void rowsFollowTheDetails();
    void withoutDetailsSaysWhy_data();
    void withoutDetailsSaysWhy();
    void pageShowsLoadingUntilItsLoadEnds();
    void detailsThatGoAwayLeaveOneLine();
    void setupButtonsNeedARunningVM_data();
    void setupButtonsNeedARunningVM();
    void setupRunsOnceAndShowsItsResult_data();
    void setupRunsOnceAndShowsItsResult();
    void resultSheetGoesByPresenceNotContent();
    void setupOutlivesItsSection_data();
    void setupOutlivesItsSection();
    void snippetsAreMaskedButCopiedInFull();
    void snippetPickerStyleAndFallback();
    void manualSetupOpensByItselfOnlyInSampleScenes_data();
    void manualSetupOpensByItselfOnlyInSampleScenes();
    void rotationAsksFirstAndSelfManageSendsItsField();
    void selfManageSwitchSendsItsFieldHoweverOperated_data();
    void selfManageSwitchSendsItsFieldHoweverOperated();
    void snippetSegmentsPickHoweverOperated_data();
    void snippetSegmentsPickHoweverOperated();
    void snippetKeysShowAsTheyCame();
    void chosenSnippetStandsOutInEitherScheme();
    void unreachableDaemonDisablesTheSection();
};

// Rows vary URL count and token presence: no URL shows "Not reported", one URL carries no network
// label, two URLs are labelled by network; without a token the token row reads "Not issued yet".
void TestVMInside::rowsFollowTheDetails_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<bool>("hasToken");
    QTest::addColumn<QStringList>("expectedTexts");
    QTest::addColumn<QStringList>("absentTexts");
    QTest::newRow("no URL") << QStringList{} << true << QStringList{"MCP URL", "Not reported", "Token"}
                            << QStringList{"Not issued yet"};
    QTest::newRow("one URL") << QStringList{"http://10.211.55.2:7865/mcp"} << true << QStringList{"MCP URL"}
                             << QStringList{"Not reported", "Shared network"};
    QTest::newRow("two networks") << QStringList{"http://10.211.55.2:7865/mcp", "http://10.37.129.2:7865/mcp"}
                                  << false
                                  << QStringList{"Shared network", "Host-only network", "Not issued yet"}
                                  << QStringList{"Not reported"};
}

void TestVMInside::rowsFollowTheDetails()
{
    QFETCH(QStringList, urls);
    QFETCH(bool, hasToken);
    QFETCH(QStringList, expectedTexts);
    QFETCH(QStringList, absentTexts);
    InsideHarness h;
    // Details are seeded before the section is built, so it shows them from construction without
    // any load.
    internals(*h.model).setInside(info(urls, hasToken ? std::optional(insideToken) : std::nullopt), vm1);
    InsideAgentSection section(*h.model, h.vm());
    const QStringList texts = labelTexts(&section);
    for (const QString &t : expectedTexts)
        QVERIFY2(texts.contains(t), qPrintable(t));
    for (const QString &t : absentTexts)
        QVERIFY2(!texts.contains(t), qPrintable(t));
    QCOMPARE(section.urlValues(), urls);
    // Without a token the field is hidden rather than removed, hence the comparison by visibility.
    QCOMPARE(section.tokenField()->isVisibleTo(&section), hasToken);
    if (hasToken) {
        // The shown text must mask the token while the copy button holds the full value.
        QVERIFY(!section.tokenField()->shownText().contains("secret-inside"));
        QCOMPARE(section.tokenField()->copyButton()->value(), insideToken);
    }
    QVERIFY(section.rotateButton()->isEnabled());
    QVERIFY(!showsText(&section, "Loading connection details…"));
    QCOMPARE(section.form()->header()->text(), QString("Agent Inside the VM"));
    QCOMPARE(section.form()->footer()->text(),
             QString("The agent in “Build VM 1” connects to this computer over the shared network provided by Parallels "
                     "Desktop. Its token can’t reach any other VM."));
}

// Each row names a state with no details: a load in flight, a failure still shown, a failure
// dismissed, and no daemon. The failed row expects none of the three known lines because the error
// text takes their place; Retry appears only after a failure, shown or dismissed.
void TestVMInside::withoutDetailsSaysWhy_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("retry");
    QTest::newRow("loading") << "loading" << "Loading connection details…" << false;
    QTest::newRow("failed") << "failed" << "" << true;
    QTest::newRow("failure dismissed") << "dismissed" << "Connection details aren’t loaded." << true;
    QTest::newRow("daemon away") << "unreachable" << "Connection details load once the daemon is reachable." << false;
}

void TestVMInside::withoutDetailsSaysWhy()
{
    QFETCH(QString, situation);
    QFETCH(QString, text);
    QFETCH(bool, retry);
    InsideHarness h;
    // The busy key alone makes the section read as loading; no request is sent.
    if (situation == "loading")
        internals(*h.model).insertBusy(BusyKey::insideLoad(vm1));
    if (situation == "failed" || situation == "dismissed")
        h.setError(ErrorScope::inside(vm1), "The guest agent isn’t answering.");
    // Setting then removing the error gives the dismissed state: no error text, yet a Retry
    // button.
    if (situation == "dismissed")
        internals(*h.model).removeError(ErrorScope::inside(vm1));
    if (situation == "unreachable")
        h.setUnreachable();
    InsideAgentSection section(*h.model, h.vm());
    const QStringList known = {"Loading connection details…", "Connection details aren’t loaded.",
                               "Connection details load once the daemon is reachable."};
    for (const QString &t : known)
        QCOMPARE(showsText(&section, t), t == text);
    QCOMPARE(showsText(&section, "The guest agent isn’t answering."), situation == "failed");
    QAbstractButton *retryButton = button(&section, "Retry");
    QCOMPARE(retryButton != nullptr, retry);
    if (retryButton) {
        // A reply carrying only a token is enough for the model to hold details, after which the
        // token field appears; QTRY_VERIFY spins the event loop until the retried request
        // completes.
        h.daemon.setRoute("GET", insidePath, Reply::json(R"({"token":"qvxi_x"})"));
        retryButton->click();
        QTRY_VERIFY(h.model->insideInfo(vm1));
        QVERIFY(section.tokenField()->isVisibleTo(&section));
    }
}

void TestVMInside::pageShowsLoadingUntilItsLoadEnds()
{
    InsideHarness h;
    h.model->setMainWindowKey(false);
    // Activity answers after 200 ms while the inside route fails at once with 500, so the inside
    // error arrives while another request of the page is still pending.
    h.daemon.setRoute("GET", "/api/activity", Reply::json(R"({"events":[]})").after(200ms));
    h.daemon.setRoute("GET", insidePath, Reply::json(R"({"error":"no guest agent"})", 500));
    VMDetailView page(*h.model, vm1);
    page.show();
    // Before its own request starts, the page's load already counts.
    QVERIFY(showsText(page.insideSection(), "Loading connection details…"));
    // Once the 500 is recorded as an inside error for vm1, the loading line gives way to Retry
    // even though the activity reply hasn't come yet.
    QTRY_VERIFY(h.errors().contains(ErrorScope::inside(vm1)));
    QVERIFY(!showsText(page.insideSection(), "Loading connection details…"));
    QVERIFY(button(page.insideSection(), "Retry"));
}

// Details vanish while a load is busy: the section must show only the loading line, then only the
// not-loaded line once busy clears, never both and never the stale Token row.
void TestVMInside::detailsThatGoAwayLeaveOneLine()
{
    InsideHarness h;
    internals(*h.model).setInside(info({}), vm1);
    InsideAgentSection section(*h.model, h.vm());
    // Busy is inserted before the details go, so when they disappear the section already counts as
    // loading.
    internals(*h.model).insertBusy(BusyKey::insideLoad(vm1));
    internals(*h.model).setInside(std::nullopt, vm1);
    QVERIFY(showsText(&section, "Loading connection details…"));
    QVERIFY(!showsText(&section, "Connection details aren’t loaded."));
    QVERIFY(!showsText(&section, "Token"));
    internals(*h.model).removeBusy(BusyKey::insideLoad(vm1));
    QVERIFY(!showsText(&section, "Loading connection details…"));
    QVERIFY(showsText(&section, "Connection details aren’t loaded."));
}

void TestVMInside::setupButtonsNeedARunningVM_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("caption");
    // Only "running" enables the setup buttons; every other state disables all three and swaps the
    // caption for a hint to start the VM.
    QTest::newRow("running") << "running" << true << "Writes the agent’s MCP config inside the guest.";
    QTest::newRow("stopped") << "stopped" << false << "Start the VM to set up an agent inside it.";
    QTest::newRow("suspended") << "suspended" << false << "Start the VM to set up an agent inside it.";
    QTest::newRow("paused") << "paused" << false << "Start the VM to set up an agent inside it.";
}

void TestVMInside::setupButtonsNeedARunningVM()
{
    QFETCH(QString, state);
    QFETCH(bool, enabled);
    QFETCH(QString, caption);
    InsideHarness h;
    // The state is changed through setVM before the section exists, so the section is built with
    // it.
    h.setVM(0, [&](VmEntry &vm) { vm.state = state; });
    internals(*h.model).setInside(info({}), vm1);
    InsideAgentSection section(*h.model, h.vm());
    for (const QString &id : {"claude-code", "codex", "gemini"})
        QCOMPARE(section.setupButton(id)->isEnabled(), enabled);
    // One button's label differs from its id, so it is checked to catch a label taken straight
    // from the id.
    QCOMPARE(section.setupButton("gemini")->text(), QString("Gemini CLI"));
    QVERIFY(showsText(&section, caption));
}

void TestVMInside::setupRunsOnceAndShowsItsResult_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("shownLog");
    // Rows: success with a log whose tokens show as bullets, success with a message that replaces
    // the restart hint, and a 500 refusal whose error becomes the detail; an empty shownLog means
    // the sheet has no log block.
    QTest::newRow("ok, log with tokens")
        << Reply::json(R"({"ok":true,"log":"Authorization: Bearer qvx_host-token\nwrote ~/.codex/config.toml for qvxi_secret-inside-9f3a"})")
        << "Codex is set up in “Build VM 1”" << "Restart Codex inside the VM so it loads the new server."
        << "Authorization: Bearer " + bullets + "\nwrote ~/.codex/config.toml for " + bullets;
    QTest::newRow("ok with a message") << Reply::json(R"({"ok":true,"message":"Config written."})")
                                       << "Codex is set up in “Build VM 1”" << "Config written." << "";
    QTest::newRow("daemon refused") << Reply::json(R"({"error":"guest tools missing"})", 500)
                                    << "Couldn’t set up Codex" << "guest tools missing" << "";
}

void TestVMInside::setupRunsOnceAndShowsItsResult()
{
    QFETCH(Reply, reply);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    QFETCH(QString, shownLog);
    InsideHarness h;
    internals(*h.model).setInside(info({}), vm1);
    // The 200 ms delay keeps the request in flight so the busy state can be checked right after
    // the click.
    h.daemon.setRoute("POST", insidePath + "/setup", reply.after(200ms));
    ClipboardSpy clipboard;
    InsideAgentSection section(*h.model, h.vm());
    section.setupButton("codex")->click();
    // settingUp names the running setup's id and all three buttons disable until it ends, so only
    // one setup runs at a time.
    QCOMPARE(section.settingUp(), QString("codex"));
    for (const QString &id : {"claude-code", "codex", "gemini"})
        QVERIFY(!section.setupButton(id)->isEnabled());
    SetupResultSheet *sheet = nullptr;
    // The assignment inside QTRY_VERIFY keeps the found sheet for the checks below; the sheet is
    // looked up as a child of the section.
    QTRY_VERIFY((sheet = section.findChild<SetupResultSheet *>()));
    QVERIFY(sheet->isVisible());
    QCOMPARE(section.settingUp(), QString());
    QVERIFY(section.setupButton("codex")->isEnabled());
    // The last request recorded is the setup POST, whose JSON body names the chosen id.
    QCOMPARE(ModelTest::bodyOf(h.daemon.requests().last()).value("agent").toString(), QString("codex"));
    QCOMPARE(sheet->title(), title);
    QCOMPARE(sheet->windowTitle(), title);
    QVERIFY2(sheet->detail().contains(detail), qPrintable(sheet->detail()));
    // A message from the daemon replaces the restart hint rather than being added to it.
    if (!detail.isEmpty() && !detail.startsWith("Restart"))
        QVERIFY(!sheet->detail().contains("Restart"));
    QCOMPARE(sheet->hasLog(), !shownLog.isEmpty());
    if (sheet->hasLog()) {
        QCOMPARE(sheet->shownLog(), shownLog);
        sheet->copyLogButton()->click();
        // Copy Log puts the raw log on the clipboard with tokens unmasked, unlike shownLog.
        QVERIFY(clipboard.copies.last().contains("Bearer qvx_host-token"));
        // The log view's height stays within 90 to 220 px.
        QVERIFY(sheet->logView()->height() >= 90 && sheet->logView()->height() <= 220);
    }
    // Done is the default button, so Return closes the sheet; QTRY waits until the sheet is no
    // longer a child of the section.
    QVERIFY(sheet->doneButton()->isDefault());
    sheet->doneButton()->click();
    QTRY_VERIFY(!section.findChild<SetupResultSheet *>());
}

void TestVMInside::resultSheetGoesByPresenceNotContent()
{
    // An empty message still stands in for the hint; an empty log still gets its block.
    SetupResultSheet ok(SetupReport{QUuid::createUuid(), "Codex", "Ubuntu", SetupResult{true, QString(""), QString("")}},
                        {});
    // An empty message still gives an empty detail: the restart hint is used only when no message
    // is present at all.
    QCOMPARE(ok.detail(), QString());
    QVERIFY(ok.hasLog());
    QVERIFY(ok.copyLogButton());
    QCOMPARE(ok.copyLogButton()->text(), QString("Copy Log"));
    SetupResultSheet failed(
        SetupReport{QUuid::createUuid(), "Claude Code", "Ubuntu", SetupResult{false, std::nullopt, std::nullopt}}, {});
    QCOMPARE(failed.title(), QString("Couldn’t set up Claude Code"));
    QCOMPARE(failed.detail(), QString());
    QVERIFY(!failed.hasLog());
    QVERIFY(!failed.copyLogButton());
}

void TestVMInside::setupOutlivesItsSection_data()
{
    QTest::addColumn<Reply>("reply");
    // The text kept in the model's errors under the inside scope: tokens in the daemon's message
    // are masked and "Couldn’t set up <name>:" goes before it; without a message only the prefix
    // remains.
    QTest::addColumn<QString>("error"); // empty: nothing kept
    QTest::newRow("set up") << Reply::json(R"({"ok":true})") << QString();
    QTest::newRow("refused, token masked")
        << Reply::json(R"({"ok":false,"message":"token qvxi_secret-inside-9f3a rejected"})", 500)
        << "Couldn’t set up Claude Code: token " + bullets + " rejected";
    QTest::newRow("refused without a message") << Reply::json(R"({"ok":false})") << "Couldn’t set up Claude Code";
}

void TestVMInside::setupOutlivesItsSection()
{
    QFETCH(Reply, reply);
    QFETCH(QString, error);
    InsideHarness h;
    internals(*h.model).setInside(info({}), vm1);
    h.daemon.setRoute("POST", insidePath + "/setup", reply.after(300ms));
    // Held in a unique_ptr so the section can be destroyed while its request is still pending.
    auto section = std::make_unique<InsideAgentSection>(*h.model, h.vm());
    section->setupButton("claude-code")->click();
    // The busy key lives in the model, not the section, which is what lets a section built later
    // see the setup still running.
    QVERIFY(h.busy().contains(BusyKey::insideSetup(vm1)));
    section.reset();

    // The page built again meanwhile offers no second setup of the same VM.
    InsideAgentSection again(*h.model, h.vm());
    for (const QString &id : {"claude-code", "codex", "gemini"})
        QVERIFY(!again.setupButton(id)->isEnabled());
    // A click on a disabled button does nothing, so the request list below must hold a single
    // POST.
    again.setupButton("codex")->click();

    // The request still completes in the model; nothing touches the gone view.
    QTRY_VERIFY(!h.busy().contains(BusyKey::insideSetup(vm1)));
    // Exactly one action request: the second section's click sent nothing.
    QCOMPARE(h.actionLines(), QList<QByteArray>{"POST " + insidePath + "/setup"});
    for (const QString &id : {"claude-code", "codex", "gemini"})
        QVERIFY(again.setupButton(id)->isEnabled());
    // The new section shows no sheet for a setup it didn't start.
    QVERIFY(!again.findChild<SetupResultSheet *>());
    // A failure nobody saw stays with the VM's inside agent.
    if (error.isEmpty())
        QVERIFY(!h.errors().contains(ErrorScope::inside(vm1)));
    else
        QCOMPARE(h.errors().value(ErrorScope::inside(vm1)), error);
}

void TestVMInside::snippetsAreMaskedButCopiedInFull()
{
    InsideHarness h;
    DaemonInfo daemon;
    // The daemon's control and host tokens are registered with the model so the mask recognises
    // them in snippets too.
    daemon.controlToken = "qvx_control-77";
    daemon.hostToken = QString("qvxh_host-88");
    internals(*h.model).setDaemonInfo(daemon);
    // The snippet holds the inside token, a bearer token the model doesn't know and the host
    // token; all three show as bullets below.
    const QString snippet = "claude mcp add quorvex --header \"X-Token: " + insideToken
        + "\" --header \"Authorization: Bearer unknown-token\" # qvxh_host-88";
    internals(*h.model).setInside(info({}, insideToken, {{"claude-code", snippet}, {"json", "{}"}}), vm1);
    ClipboardSpy clipboard;
    InsideAgentSection section(*h.model, h.vm());
    // Manual setup starts collapsed in live mode, so the picker is hidden until the toggle is
    // clicked.
    QVERIFY(!section.snippetPicker()->isVisibleTo(&section)); // collapsed by default
    section.manualSetupToggle()->click();
    QVERIFY(section.snippetPicker()->isVisibleTo(&section));
    QCOMPARE(section.snippetPicker()->shownText(),
             "claude mcp add quorvex --header \"X-Token: " + bullets + "\" --header \"Authorization: Bearer " + bullets
                 + "\" # " + bullets);
    section.snippetPicker()->copyButton()->click();
    // Copy yields the snippet unmasked, exactly once, and the copy button's accessible name then
    // reads "Copied".
    QCOMPARE(clipboard.copies, QStringList{snippet});
    QCOMPARE(section.snippetPicker()->copyButton()->accessibleName(), QString("Copied"));

    // pick switches the shown snippet by key.
    section.snippetPicker()->pick("json");
    QCOMPARE(section.snippetPicker()->shownKey(), QString("json"));
    QCOMPARE(section.snippetPicker()->shownText(), QString("{}"));
}

void TestVMInside::snippetPickerStyleAndFallback()
{
    SnippetPicker picker;
    const QMap<QString, QString> six{{"claude-code", "a"}, {"codex", "b"}, {"gemini", "c"},
                                     {"json", "d"},        {"zed", "e"},   {"cursor", "f"}};
    // Six snippets fit as segments.
    picker.setSnippets(six, "claude-code", {});
    QVERIFY(!picker.isMenuStyle());
    // Display names follow an order of their own, not the map's key order (cursor would come
    // before gemini there).
    QCOMPARE(picker.itemNames(), (QStringList{"Claude Code", "Codex", "Gemini CLI", "JSON", "Cursor", "Zed"}));
    QMap<QString, QString> seven = six;
    seven.insert("windsurf", "g");
    picker.setSnippets(seven, "claude-code", {});
    // A seventh snippet switches the picker to a menu, whose accessible name is "Agent".
    QVERIFY(picker.isMenuStyle());
    QVERIFY(picker.menu()->isVisibleTo(&picker));
    QCOMPARE(picker.menu()->accessibleName(), QString("Agent"));

    // A selection that names no snippet shows the first and stays as it is.
    QSignalSpy picked(&picker, &SnippetPicker::selectionChanged);
    picker.setSnippets({{"gemini", "g"}, {"codex", "c"}}, "claude-code", {});
    QCOMPARE(picker.itemNames(), (QStringList{"Codex", "Gemini CLI"}));
    QCOMPARE(picker.shownKey(), QString("codex"));
    QCOMPARE(picker.shownText(), QString("c"));
    QCOMPARE(picked.count(), 0);
}

void TestVMInside::manualSetupOpensByItselfOnlyInSampleScenes_data()
{
    QTest::addColumn<AppModel::Mode>("mode");
    QTest::addColumn<bool>("open");
    // Only snapshot mode opens manual setup by itself; live and mock keep it collapsed.
    QTest::newRow("live") << AppModel::Mode::live << false;
    QTest::newRow("sample data") << AppModel::Mode::mock << false;
    QTest::newRow("rendered sample scene") << AppModel::Mode::snapshot << true;
}

void TestVMInside::manualSetupOpensByItselfOnlyInSampleScenes()
{
    QFETCH(AppModel::Mode, mode);
    QFETCH(bool, open);
    // A plain PageHarness is enough: this test sets no inside-agent flag on the VM.
    PageHarness h(mode);
    internals(*h.model).setInside(info({}, insideToken, {{"codex", "x"}}), vm1);
    InsideAgentSection section(*h.model, h.vm());
    QCOMPARE(section.snippetPicker()->isVisibleTo(&section), open);
}

void TestVMInside::rotationAsksFirstAndSelfManageSendsItsField()
{
    InsideHarness h;
    internals(*h.model).setInside(info({}), vm1);
    h.daemon.setRoute("POST", insidePath + "/rotate", Reply::json(R"({"token":"qvxi_rotated-0001"})").after(200ms));
    h.daemon.setRoute("POST", ModelTest::vm1Path + "/agent", Reply::json(R"({"inside_self_manage":true})"));
    InsideAgentSection section(*h.model, h.vm());

    // A declined confirmation must send nothing; qWait gives any stray request time to show up
    // before the check.
    Confirmation::setNextAnswer(false);
    section.rotateButton()->click();
    QCOMPARE(Confirmation::lastQuestion()->title, QString("Rotate the token for “Build VM 1”?"));
    QCOMPARE(Confirmation::lastQuestion()->message,
             QString("Agents inside the VM that use the current token lose access until you set them up again."));
    QCOMPARE(Confirmation::lastQuestion()->confirmText, QString("Rotate Token"));
    QTest::qWait(50);
    QCOMPARE(h.actionLines(), {});

    Confirmation::setNextAnswer(true);
    section.rotateButton()->click();
    // Rotate disables while its request is in flight and re-enables when it ends, and the copy
    // button then holds the new token.
    QVERIFY(!section.rotateButton()->isEnabled());
    QTRY_VERIFY(section.rotateButton()->isEnabled());
    QCOMPARE(section.tokenField()->copyButton()->value(), QString("qvxi_rotated-0001"));

    section.selfManageToggle()->box()->click();
    // Two action lines: the rotate POST, then the agent POST, whose body holds only the
    // self-manage field.
    QTRY_COMPARE(h.actionLines().size(), 2);
    QCOMPARE(ModelTest::bodyOf(h.daemon.requests().last()).keys(), QStringList{"inside_self_manage"});
    QVERIFY(section.selfManageToggle()->isChecked());
}

void TestVMInside::selfManageSwitchSendsItsFieldHoweverOperated_data()
{
    QTest::addColumn<Operation>("operation");
    // One row per way of operating a control, taken from allOperations.
    for (Operation operation : allOperations)
        QTest::newRow(operationName(operation)) << operation;
}

void TestVMInside::selfManageSwitchSendsItsFieldHoweverOperated()
{
    QFETCH(Operation, operation);
    InsideHarness h;
    internals(*h.model).setInside(info({}), vm1);
    h.daemon.setRoute("POST", ModelTest::vm1Path + "/agent", Reply::json(R"({"inside_self_manage":true})"));
    InsideAgentSection section(*h.model, h.vm());
    QCheckBox *box = section.selfManageToggle()->box();
    QCOMPARE(accessibleName(box), QString("Inside agent may snapshot, revert and restart this VM"));
    QVERIFY(!box->isChecked());
    QVERIFY(operate(box, operation));
    // The revision is read right after the toggle so the wait below sees the model apply the
    // daemon's reply.
    const qint64 changed = h.revision();
    QVERIFY(box->isChecked());
    QTRY_COMPARE(h.actionLines(), QList<QByteArray>{"POST " + ModelTest::vm1Path + "/agent"});
    QCOMPARE(ModelTest::bodyOf(h.daemon.requests().last()), (QJsonObject{{"inside_self_manage", true}}));
    // Waits for the revision to move past that point and for no busy key to remain.
    QTRY_VERIFY(h.revision() > changed && h.busy().isEmpty());

    // Another client turns it off: the switch follows and sends nothing.
    h.daemon.clearRequests();
    // A change that arrives through a status response updates the checkbox without sending a POST
    // back.
    h.setVM(0, [](VmEntry &vm) { vm.agent.insideSelfManage = false; });
    QVERIFY(!box->isChecked());
    h.expectNoRequestSent();
}

void TestVMInside::snippetSegmentsPickHoweverOperated_data()
{
    QTest::addColumn<Operation>("operation");
    for (Operation operation : allOperations)
        QTest::newRow(operationName(operation)) << operation;
}

void TestVMInside::snippetSegmentsPickHoweverOperated()
{
    QFETCH(Operation, operation);
    const QMap<QString, QString> snippets{{"claude-code", "claude mcp add"}, {"json", "{}"}};
    SnippetPicker picker;
    picker.setSnippets(snippets, "claude-code", {});
    // The spy starts after setSnippets, so the initial selection isn't counted.
    QSignalSpy picked(&picker, &SnippetPicker::selectionChanged);
    QToolButton *json = segment(picker, "JSON");
    QVERIFY(json);
    // Operating the JSON segment emits one selectionChanged carrying the key "json", not the
    // display name.
    QVERIFY(operate(json, operation));
    QCOMPARE(picked.count(), 1);
    QCOMPARE(picked.first().first().toString(), QString("json"));
    // The section answers with the new selection.
    picker.setSnippets(snippets, "json", {});
    QCOMPARE(picker.shownText(), QString("{}"));

    // A selection the caller shows on its own is no choice of the user's.
    picker.setSnippets(snippets, "claude-code", {});
    QVERIFY(segment(picker, "Claude Code")->isChecked());
    QVERIFY(!json->isChecked());
    QCOMPARE(picked.count(), 1);
}

void TestVMInside::snippetKeysShowAsTheyCame()
{
    SnippetPicker picker;
    // A key with & is shown as it came: the segment's visible text matches the name and its text
    // yields no mnemonic, so the & isn't taken as a shortcut marker.
    picker.setSnippets({{"r&d", "x"}, {"codex", "y"}}, "codex", {});
    const QStringList names = picker.itemNames();
    // Found by the & rather than a fixed name, since the display name for a key outside the known
    // ones isn't pinned here.
    const auto named = std::find_if(names.cbegin(), names.cend(), [](const QString &n) { return n.contains('&'); });
    QVERIFY(named != names.cend());
    QToolButton *button = segment(picker, *named);
    QVERIFY(button);
    QCOMPARE(shownButtonText(button), *named);
    QVERIFY(QKeySequence::mnemonic(button->text()).isEmpty());
}

void TestVMInside::chosenSnippetStandsOutInEitherScheme()
{
    SnippetPicker picker;
    picker.setSnippets({{"claude-code", "claude mcp add"}, {"codex", "codex mcp add"}, {"json", "{}"}}, "codex", {});
    // A fixed width of 600 gives the three segments room; the height comes from sizeHint.
    picker.resize(600, picker.sizeHint().height());
    QToolButton *chosen = segment(picker, "Codex");
    QToolButton *other = segment(picker, "Claude Code");
    QVERIFY(chosen && other && chosen->isChecked() && !other->isChecked());
    // The fill of a segment, beside its text.
    const auto fill = [&picker](const QImage &image, QToolButton *button) {
        // Samples 4 px in from the segment's left edge at mid-height, scaled by the image's device
        // pixel ratio so it lands on the same spot in high-DPI renders.
        const QPoint at = button->mapTo(&picker, QPoint(4, button->height() / 2)) * image.devicePixelRatio();
        return image.pixelColor(at);
    };
    QMap<QString, double> ratios;
    for (const auto &[scheme, name] : {std::pair{Theme::Scheme::light, "light"}, std::pair{Theme::Scheme::dark, "dark"}}) {
        // Each scheme is rendered on its own, so both ratios are measured whatever scheme the
        // system uses.
        const QImage image = Theme::render(&picker, scheme);
        ratios[name] = contrast(fill(image, chosen), fill(image, other));
        // What sets a state of a control apart takes 3:1 at least.
        QVERIFY2(ratios[name] >= 3.0, qPrintable(QStringLiteral("%1: %2 against %3, %4:1")
                                                    .arg(name, fill(image, chosen).name(), fill(image, other).name())
                                                    .arg(ratios[name])));
    }
    // Dark may fall at most 10% below light: a light ratio of 4.0:1 needs at least 3.6:1 in dark.
    QVERIFY2(ratios["dark"] >= ratios["light"] * 0.9, qPrintable(QStringLiteral("dark %1:1, light %2:1").arg(ratios["dark"]).arg(ratios["light"])));

    // Renders to files only when asked; the focus and disabled states are rendered for viewing,
    // not checked.
    if (PageRender::wanted()) {
        // With the keyboard on a segment that is not chosen, then on the chosen one.
        picker.show();
        // The test waits for activation so the focus set below takes effect on an active window.
        QApplication::setActiveWindow(&picker);
        QVERIFY(QTest::qWaitForWindowActive(&picker));
        other->setFocus(Qt::TabFocusReason);
        QVERIFY(PageRender::renderBoth(&picker, "snippet-picker-focus-other", picker.size()));
        chosen->setFocus(Qt::TabFocusReason);
        QVERIFY(PageRender::renderBoth(&picker, "snippet-picker-focus-chosen", picker.size()));
        picker.setEnabled(false);
        QVERIFY(PageRender::renderBoth(&picker, "snippet-picker-disabled", picker.size()));
    }
}

void TestVMInside::unreachableDaemonDisablesTheSection()
{
    InsideHarness h;
    internals(*h.model).setInside(info({"http://10.211.55.2:7865/mcp"}), vm1);
    InsideAgentSection section(*h.model, h.vm());
    QVERIFY(section.form()->isEnabled());
    h.setUnreachable();
    QVERIFY(!section.form()->isEnabled());
    // isEnabledTo looks at every widget up to the section, so a disabled ancestor between them
    // counts as well as the control's own state.
    QVERIFY(!section.rotateButton()->isEnabledTo(&section));
    QVERIFY(!section.selfManageToggle()->box()->isEnabledTo(&section));
}

// QTEST_MAIN creates the QApplication the widgets need and runs every slot; the moc include
// supplies the meta code for a Q_OBJECT class defined in this .cpp.
QTEST_MAIN(TestVMInside)
#include "tst_vminside.moc"
