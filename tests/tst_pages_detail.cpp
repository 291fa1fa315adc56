/*
 * Runs a Qt Test suite over the activity detail pane and the recent-activity section a VM page
 * shows, driving them through the model that a test Harness builds with a controllable clock.
 * Helper functions make events dated relative to that clock, install them as the model's feed, and
 * make long or distinct-word summaries for layout checks. Two small recorders swap in Clipboard
 * writers for the life of a test and collect what is written. Each test makes its own Harness, so
 * state never carries across; the `_data` slots feed rows to their same-named tests, and the
 * render slot only writes images when PageRender asks for them.
 */
#include "model/AppModel.h"
#include "daemon/VmKey.h"
#include "pages/ActivityDetailPane.h"
#include "pages/ActivityReport.h"
#include "support/Accessibility.h"
#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"
#include "support/PageRender.h"
#include "vm/VMActivitySection.h"
#include "widgets/CopyableValues.h"
#include "widgets/FormLayout.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace ModelTest;

namespace {

// An event `secondsAgo` before the harness clock's start.
ActivityEvent eventAt(const Harness &h, int secondsAgo, std::optional<QString> vm, QString source = QStringLiteral("mac"),
                      QString summary = QStringLiteral("Clicked OK"), std::optional<QString> error = std::nullopt,
                      std::optional<qint64> durationMs = std::nullopt, std::optional<QString> client = QStringLiteral("claude-code"))
{
    // The timestamp is the harness clock's current time minus `secondsAgo`, in UTC with
    // milliseconds, so relative-time labels depend only on the clock; for example, 90 seconds ago
    // shows as "1 min. ago".
    const QString ts = h.clock->now().addSecs(-secondsAgo).toUTC().toString(Qt::ISODateWithMs);
    // The session is "s-" plus the offset (for example "s-90"), so events made at different
    // offsets get different sessions; the pid is fixed at 4242, the action is "vm_click", and the
    // success flag is the opposite of whether an error was given.
    return ActivityEvent::make(ts, QStringLiteral("s-") + QString::number(secondsAgo), 4242, source, client, vm,
                               std::nullopt, QStringLiteral("vm_click"), summary, !error, error, durationMs);
}

// Replaces the model's whole feed with `events`, going through the test-only internals rather than
// any daemon, so the section and pane see exactly this list.
void setFeed(AppModel &model, const QList<ActivityEvent> &events)
{
    // A fresh feed per call, so events from an earlier call do not linger; tests rely on this to
    // remove rows.
    ActivityFeed feed;
    feed.ingest(events, true);
    internals(model).setFeed(feed);
}

// A summary of `count` words.
QString words(int count)
{
    // Thirteen words that repeat in order, so words(15) ends with "Ran the" and any count gives
    // plain text that wraps only at blanks.
    const QStringList sentence = QStringLiteral("Ran the build script again with the verbose flag and read its output")
                                     .split(QLatin1Char(' '));
    QStringList words;
    // Each new word is chosen by the current count modulo the sentence length, so the list grows
    // one word per pass until it holds exactly `count`.
    while (words.size() < count)
        words << sentence.at(words.size() % sentence.size());
    return words.join(QLatin1Char(' '));
}

// "word0 word1 …": no run of words comes twice, so a line of it is found
// where it stands.
QString numberedWords(int count)
{
    QStringList words;
    // Each word carries its own index, which lets copyingTheTitleCopiesTheSummary find where a
    // shown line starts in the summary with indexOf.
    for (int i = 0; i < count; ++i)
        words << QStringLiteral("word%1").arg(i);
    return words.join(QLatin1Char(' '));
}

// Records every text put into the desktop's selection while it lives; the test reads the last
// entry as what a mouse selection left there.
struct RecordingSelection {
    QStringList texts;
    RecordingSelection()
    {
        // Captures `this`, so the recorder must outlive any selection made during the test; the
        // destructor removes the writer before the object goes away.
        Clipboard::setSelectionWriter([this](const QString &text) { texts << text; });
    }
    ~RecordingSelection() { Clipboard::setSelectionWriter({}); }
};

// Records every text handed to the clipboard instead of writing to the system clipboard; the
// writer reports success for each write so the copy button can show its copied state.
struct RecordingClipboard {
    QStringList texts;
    RecordingClipboard()
    {
        // The second argument is ignored; only the text is recorded.
        Clipboard::setWriter([this](const QString &text, bool) {
            texts << text;
            return true;
        });
    }
    // Restores the default writer by setting an empty function, so later tests write to the real
    // clipboard again.
    ~RecordingClipboard() { Clipboard::setWriter({}); }
};

} // namespace

// Each slot builds its own Harness and widgets; slots that need key or focus delivery show a
// window and wait for it to be active first.
class TestPagesDetail : public QObject
{
    Q_OBJECT

private slots:
    // A fixed light scheme keeps colours and font metrics the same from run to run, which the
    // measured layout checks and the rendered images rely on.
    void initTestCase() { Theme::apply(Theme::Scheme::light); }
    void paneShowsTheEvent();
    void paneWithoutOptionalFacts();
    void showVM_data();
    void showVM();
    void copyDetailsCopiesTheReport();
    void escapeCloses();
    void titleKeepsToThreeLines_data();
    void copyingTheTitleCopiesTheSummary_data();
    void copyingTheTitleCopiesTheSummary();
    void titleKeepsToThreeLines();
    void recentActivityEmpty();
    void recentActivityRows();
    void recentActivityNavigates();
    void recentRowOpensItsEvent_data();
    void recentRowOpensItsEvent();
    void recentRowsAreTabStopsInTheirOrder();
    void detailLine_data();
    void detailLine();
    void timesAdvance();
    void recentRowsThatStayAreKept();
    void recentRowsKeepToTwoLines_data();
    void recentRowsKeepToTwoLines();
    void render();
};

// Checks every fact row of the pane for an event that has every optional part: error, duration, VM
// name and a known agent.
void TestPagesDetail::paneShowsTheEvent()
{
    Harness h;
    // Registers the client key "claude-code" with a display name, so the Agent fact shows "Claude
    // Code" instead of "None".
    internals(*h.model).setAgents({AgentInfo{QStringLiteral("claude-code"), QStringLiteral("Claude Code")}});
    // The summary holds markup on purpose: the title must show it literally, not as bold text.
    ActivityEvent event = eventAt(h, 90, vm1, QStringLiteral("mac"), QStringLiteral("<b>Clicked</b> OK"),
                                  QStringLiteral("Button not found"), 1500);
    event.vmName = QStringLiteral("Build VM 1");
    ActivityDetailPane pane(*h.model, {});
    pane.setEvent(event);
    // The pane sets a fixed height of 216 as soon as it gets an event; render() uses the same
    // size.
    QCOMPARE(pane.height(), 216);
    QCOMPARE(pane.titleLabel()->text(), QStringLiteral("<b>Clicked</b> OK"));
    QCOMPARE(pane.titleLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(pane.resultLabel()->text(), QStringLiteral("Failed"));
    QVERIFY(!pane.errorText()->isHidden());
    QCOMPARE(pane.errorText()->toPlainText(), QStringLiteral("Button not found"));
    // Only the ending is compared because the start is an absolute time that depends on the local
    // time zone.
    QVERIFY(pane.fact(QStringLiteral("Time")).endsWith(QStringLiteral("  1 min. ago")));
    // 1500 ms is shown as "1.5 s".
    QCOMPARE(pane.fact(QStringLiteral("Duration")), QStringLiteral("1.5 s"));
    QCOMPARE(pane.fact(QStringLiteral("VM")), QStringLiteral("Build VM 1"));
    QCOMPARE(pane.fact(QStringLiteral("Agent")), QStringLiteral("Claude Code"));
    // Source "mac" is described as an agent on this computer.
    QCOMPARE(pane.fact(QStringLiteral("Source")), QStringLiteral("An agent on this computer"));
    QCOMPARE(pane.fact(QStringLiteral("Action")), QStringLiteral("vm_click"));
    QCOMPARE(pane.fact(QStringLiteral("Session")), QStringLiteral("s-90"));
    QCOMPARE(pane.fact(QStringLiteral("Process")), QStringLiteral("4242"));
    // The copy button's value is exactly the text ActivityReport builds for this event and agent
    // name, so changes to the report format are checked in one place.
    QCOMPARE(pane.copyButton()->value(), ActivityReport::report(event, QStringLiteral("Claude Code")));
    QCOMPARE(pane.copyButton()->accessibleName(), QStringLiteral("Copy Details"));
    QCOMPARE(pane.closeButton()->accessibleName(), QStringLiteral("Close details"));
    QCOMPARE(pane.closeButton()->toolTip(), QStringLiteral("Close details (Esc)"));
}

// Strips an event down to the bare minimum and checks that each missing fact reads "None" and that
// nothing that needs data is shown.
void TestPagesDetail::paneWithoutOptionalFacts()
{
    Harness h;
    // Source "user" with an empty summary; the client keeps its default "claude-code", which the
    // Agent check below relies on.
    ActivityEvent event = eventAt(h, 5, std::nullopt, QStringLiteral("user"), QString());
    // A timestamp that does not parse is shown unchanged rather than hidden.
    event.ts = QStringLiteral("not a time");
    event.session.clear();
    event.pid = 0;
    // Re-derives the computed fields after the edits, so the pane sees the changed timestamp,
    // session and pid rather than the values from eventAt.
    event.computeDerived();
    ActivityDetailPane pane(*h.model, {});
    pane.setEvent(event);
    // With an empty summary the title falls back to the action name.
    QCOMPARE(pane.titleLabel()->text(), QStringLiteral("vm_click"));
    QCOMPARE(pane.resultLabel()->text(), QStringLiteral("Succeeded"));
    QVERIFY(pane.errorText()->isHidden());
    QCOMPARE(pane.fact(QStringLiteral("Time")), QStringLiteral("not a time"));
    QCOMPARE(pane.fact(QStringLiteral("Duration")), QStringLiteral("None"));
    QCOMPARE(pane.fact(QStringLiteral("VM")), QStringLiteral("None"));
    // The person at the machine has no client name, even with a client key.
    QCOMPARE(pane.fact(QStringLiteral("Agent")), QStringLiteral("None"));
    QCOMPARE(pane.fact(QStringLiteral("Source")), QStringLiteral("You"));
    QCOMPARE(pane.fact(QStringLiteral("Session")), QStringLiteral("None"));
    QCOMPARE(pane.fact(QStringLiteral("Process")), QStringLiteral("None"));
    // With no VM on the event there is nothing to open, so the button is hidden.
    QVERIFY(pane.showVMButton()->isHidden());
    const QStringList lines = pane.copyButton()->value().split(QLatin1Char('\n'));
    // The report keeps fixed labelled lines even when facts are missing: here the session line
    // still prints an empty session and pid 0, while the pane shows "None" for both.
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines.first(), QStringLiteral("Time: not a time"));
    QCOMPARE(lines.last(), QStringLiteral("Session: , pid 0"));
}

// Each row gives the event's VM, whether the model has a status listing VMs, and which VM the
// button should open, or none when it should stay hidden.
void TestPagesDetail::showVM_data()
{
    QTest::addColumn<std::optional<QString>>("vm");
    QTest::addColumn<bool>("withStatus");
    QTest::addColumn<std::optional<QString>>("opens");
    // The identifier has surrounding blanks and is in upper case, yet the pane must still match it
    // to vm2 in the status list.
    QTest::newRow("listed, spelt differently")
        << std::optional<QString>(QStringLiteral(" 6F1C2D3E-0000-4000-8000-000000000002 ")) << true << std::optional<QString>(vm2);
    QTest::newRow("no longer listed") << std::optional<QString>(QStringLiteral("gone")) << true << std::optional<QString>();
    // Without a status the pane cannot confirm the VM exists, so even a VM that is normally listed
    // gets no button.
    QTest::newRow("no status") << std::optional<QString>(vm1) << false << std::optional<QString>();
    QTest::newRow("no VM") << std::optional<QString>() << true << std::optional<QString>();
}

void TestPagesDetail::showVM()
{
    QFETCH(std::optional<QString>, vm);
    QFETCH(bool, withStatus);
    QFETCH(std::optional<QString>, opens);
    Harness h;
    if (!withStatus)
        h.clearStatus();
    // A selection in the Activity page is set first to prove that opening the VM leaves it
    // untouched.
    h.model->setActivitySelection(QStringLiteral("kept"));
    ActivityDetailPane pane(*h.model, {});
    pane.setEvent(eventAt(h, 10, vm));
    // Visibility of the button must match whether the row expects a VM to open.
    QCOMPARE(!pane.showVMButton()->isHidden(), opens.has_value());
    if (!opens)
        return;
    pane.showVMButton()->click();
    // Clicking selects the VM in the sidebar, using the listed identifier rather than the spelling
    // carried in the event.
    QCOMPARE(h.model->selection(), std::optional(SidebarItem::vm(*opens)));
    QCOMPARE(h.model->activitySelection(), std::optional<QString>(QStringLiteral("kept")));
}

// Clicking the copy button writes the whole report once and flips the button into its copied
// state.
void TestPagesDetail::copyDetailsCopiesTheReport()
{
    Harness h;
    RecordingClipboard clipboard;
    // Source "inside:codex" with no client, a failure and a 65000 ms duration.
    ActivityEvent event = eventAt(h, 10, vm1, QStringLiteral("inside:codex"), QStringLiteral("Ran tests"),
                                  QStringLiteral("exit 1"), 65000, std::nullopt);
    ActivityDetailPane pane(*h.model, {});
    pane.setEvent(event);
    pane.copyButton()->click();
    QCOMPARE(clipboard.texts.size(), 1);
    // The expected report spelled out: the VM line shows the identifier twice because the event
    // has no VM name, the agent is "None" without a client, the source is shown raw, and 65000 ms
    // becomes "1 min 5 s".
    QCOMPARE(clipboard.texts.first(),
             QStringLiteral("Time: ") + event.ts + QStringLiteral("\nVM: ") + vm1 + QStringLiteral(" (") + vm1
                 + QStringLiteral(")\nAgent: None\nSource: inside:codex\nAction: vm_click\nSummary: Ran tests\n"
                                  "Result: failed\nError: exit 1\nDuration: 1 min 5 s\nSession: s-10, pid 4242"));
    QVERIFY(pane.copyButton()->isCopied());
}

// Escape must close the pane even when focus is on another widget in the same window, and the
// close button must call the same callback.
void TestPagesDetail::escapeCloses()
{
    Harness h;
    int closed = 0;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *other = new QPushButton(QStringLiteral("Elsewhere"));
    layout->addWidget(other);
    // The pane is given a callback that counts closes, so the test can tell Escape and a click
    // apart by the count.
    auto *pane = new ActivityDetailPane(*h.model, [&closed] { ++closed; });
    pane->setEvent(eventAt(h, 10, vm1));
    layout->addWidget(pane);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Focus is moved away from the pane, so Escape reaches it only as a window shortcut and not as
    // a key press on the pane itself.
    other->setFocus();
    // Through the window, as the platform delivers keys, so shortcuts apply.
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    // A button's shortcut presses it visibly, which ends a moment later.
    QTRY_COMPARE(closed, 1);
    // A second close through the button brings the count to 2, proving the button and Escape share
    // one callback.
    pane->closeButton()->click();
    QCOMPARE(closed, 2);
}

// Rows cover short, long, unbroken, multi-line and carriage-return summaries, with and without an
// error; an empty expected list means the test only checks that the title was cut with an ellipsis
// on its third line.
void TestPagesDetail::titleKeepsToThreeLines_data()
{
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("shownLines"); // empty: cut wherever the width says

    const QString sixty = words(60);
    const QString twoHundred = words(200);
    // A two-line error, so the error box always has more than one line to show.
    const QString error = QStringLiteral("make: *** [Makefile:42: all] Error 2\ncc1: fatal error: build.c: No such file");
    QTest::newRow("short") << QStringLiteral("Clicked OK") << QString() << QStringList{QStringLiteral("Clicked OK")};
    QTest::newRow("60 words") << sixty << QString() << QStringList();
    QTest::newRow("200 words") << twoHundred << QString() << QStringList();
    QTest::newRow("60 words and an error") << sixty << error << QStringList();
    QTest::newRow("200 words and an error") << twoHundred << error << QStringList();
    // No blanks to break at, so the title has to cut inside a word to stay within its width.
    QTest::newRow("a command line without blanks")
        << QStringLiteral("/usr/bin/env") + QStringLiteral("/very/long/path/to/a/tool").repeated(30) << error << QStringList();
    QTest::newRow("a whole log") << words(20000) << error << QStringList();
    // Five explicit lines are cut to three, with the ellipsis on the last one shown.
    QTest::newRow("line breaks") << QStringLiteral("one\ntwo\nthree\nfour\nfive") << QString()
                                 << QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three…")};
    // A line break at the end starts no line of its own and cuts nothing.
    QTest::newRow("a line break at the end") << QStringLiteral("Ran the tests\n") << QString()
                                             << QStringList{QStringLiteral("Ran the tests")};
    QTest::newRow("three lines and a line break at the end")
        << QStringLiteral("one\ntwo\nthree\n") << QString()
        << QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
    // A summary from a Windows guest: its CRs break lines and show nowhere.
    QTest::newRow("CRLF line endings") << QStringLiteral("one\r\ntwo\r\nthree\r\n") << QString()
                                       << QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
    QTest::newRow("CRLF line endings, cut") << QStringLiteral("one\r\ntwo\r\nthree\r\nfour\r\n") << QString()
                                            << QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three…")};
    QTest::newRow("lone CRs") << QStringLiteral("one\rtwo\rthree\r") << QString()
                              << QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
    // A trailing blank after the last line break must not count as a fourth line or as a cut.
    QTest::newRow("a blank after the last line break") << QStringLiteral("Ran the tests\n ") << QString()
                                                       << QStringList{QStringLiteral("Ran the tests")};
    // Two CRLF lines followed by 5000 blanks, longer than the title measures; the blanks must
    // neither add a line nor force an ellipsis.
    QTest::newRow("blanks past where the title measures") << QStringLiteral("Ran the tests\r\n").repeated(2)
            + QString(5000, QLatin1Char(' ')) << QString()
        << QStringList{QStringLiteral("Ran the tests"), QStringLiteral("Ran the tests")};
}

// Lays the pane out at a real size and checks, with the title font's own metrics, that the title
// never passes three lines or the width, and that the widgets below it never overlap.
void TestPagesDetail::titleKeepsToThreeLines()
{
    QFETCH(QString, summary);
    QFETCH(QString, error);
    QFETCH(QStringList, shownLines);
    Harness h;
    // Builds a shown pane for a given summary with this row's error, so the same code serves both
    // the row's summary and the three-line reference below.
    const auto paneFor = [&](const QString &text) {
        auto pane = std::make_unique<ActivityDetailPane>(*h.model, std::function<void()>{});
        pane->setEvent(eventAt(h, 30, vm1, QStringLiteral("mac"), text,
                               error.isEmpty() ? std::nullopt : std::optional(error)));
        // 900 pixels wide at the pane's fixed height, which is the size the title is measured for.
        pane->resize(900, ActivityDetailPane::paneHeight);
        pane->show();
        return pane;
    };
    const auto pane = paneFor(summary);
    QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
    QLabel *title = pane->titleLabel();

    const QFontMetrics metrics(title->font());
    // Lines are read from the text the label shows, where the pane has already put in its own line
    // breaks and ellipsis.
    const QStringList lines = title->text().split(QLatin1Char('\n'));
    QVERIFY2(lines.size() <= 3, qPrintable(title->text()));
    for (const QString &line : lines)
        QVERIFY2(metrics.horizontalAdvance(line) <= title->contentsRect().width(), qPrintable(line));
    // Three line spacings plus a two-pixel allowance bounds the label, so a title with more
    // wrapped lines than its text shows would still fail.
    QVERIFY2(title->height() <= 3 * metrics.lineSpacing() + 2, qPrintable(QString::number(title->height())));
    if (!shownLines.isEmpty()) {
        QCOMPARE(lines, shownLines);
    } else {
        // For rows cut by width there is no exact text to compare, only that all three lines are
        // used and the last ends with an ellipsis.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.last().endsWith(QStringLiteral("…")), qPrintable(lines.last()));
    }
    // The whole summary is what a screen reader reads, and the tip of a cut one.
    QCOMPARE(accessibleName(title), summary);
    // A tooltip exists exactly when the title was cut, so short titles get no redundant tip.
    const bool cut = shownLines.isEmpty() || shownLines.last().endsWith(QStringLiteral("…"));
    QCOMPARE(title->toolTip().isEmpty(), !cut);

    // Top to bottom, nothing over anything else, all inside the pane.
    const auto inPane = [&](QWidget *w) { return QRect(w->mapTo(pane.get(), QPoint(0, 0)), w->size()); };
    // The widgets in the order they stack down the pane; the error box joins only when the row has
    // an error.
    QList<QWidget *> column{title, pane->resultLabel()};
    if (!error.isEmpty())
        column << pane->errorText();
    column << pane->copyButton();
    // Each widget must lie inside the pane and start below the bottom of the one above it.
    for (qsizetype i = 0; i < column.size(); ++i) {
        QVERIFY(pane->rect().contains(inPane(column.at(i))));
        if (i > 0)
            QVERIFY2(inPane(column.at(i - 1)).bottom() < inPane(column.at(i)).top(),
                     qPrintable(QStringLiteral("%1 runs into %2").arg(i - 1).arg(i)));
    }
    if (error.isEmpty())
        return;
    // The error box keeps the room it has beside a three-line title: at
    // least three lines of the error show, however long the summary.
    const auto reference = paneFor(words(60));
    QVERIFY(QTest::qWaitForWindowExposed(reference.get()));
    QCOMPARE(reference->titleLabel()->text().count(QLatin1Char('\n')), 2);
    // The error box is as tall as it is beside that three-line reference, so a longer summary
    // never takes room from it.
    QCOMPARE(pane->errorText()->height(), reference->errorText()->height());
    // Three of the error font's line spacings plus 16 pixels is the smallest height accepted.
    QVERIFY2(pane->errorText()->height() >= 3 * QFontMetrics(pane->errorText()->font()).lineSpacing() + 16,
             qPrintable(QString::number(pane->errorText()->height())));
}

// Each row picks a summary and two places, as line and character of the shown title; -1 means the
// end of the line and -2 the character before it, which on a cut line is the ellipsis.
void TestPagesDetail::copyingTheTitleCopiesTheSummary_data()
{
    QTest::addColumn<QString>("summary");
    // Where the mouse selects from and to: a line shown and a character of
    // it; character -1 is the end of the line, past its "…" on a cut one.
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    // 100 numbered words are long enough to be cut; anything over 200 characters is treated as cut
    // by the test below.
    const QString cut = numberedWords(100);
    const QString brokenAndCut = QStringLiteral("Ran the tests\n") + numberedWords(100);
    // 16 numbered words come to about 100 characters: long enough to wrap onto two lines at 900
    // pixels but not to be cut.
    const QString wrapped = numberedWords(16);
    QTest::newRow("all of a cut one") << cut << QPoint(0, 0) << QPoint(2, -1);
    QTest::newRow("the first line") << cut << QPoint(0, 0) << QPoint(0, -1);
    QTest::newRow("across a wrap") << cut << QPoint(0, 2) << QPoint(1, 4);
    QTest::newRow("the last line with its cut") << cut << QPoint(2, 0) << QPoint(2, -1);
    QTest::newRow("from the second line through the cut") << cut << QPoint(1, 3) << QPoint(2, -1);
    QTest::newRow("the last line up to its cut") << cut << QPoint(2, 0) << QPoint(2, -2);
    // From just before the ellipsis to just after it: on a cut line that selects the ellipsis,
    // which stands for the rest of the summary.
    QTest::newRow("the cut alone") << cut << QPoint(2, -2) << QPoint(2, -1);
    QTest::newRow("across a line break of the summary") << brokenAndCut << QPoint(0, 4) << QPoint(1, 5);
    // Longer than the title ever lays out.
    QTest::newRow("all of a whole log") << numberedWords(1000) << QPoint(0, 0) << QPoint(2, -1);
    QTest::newRow("the cut alone of a whole log") << numberedWords(1000) << QPoint(2, -2) << QPoint(2, -1);
    QTest::newRow("all of one wrapped but not cut") << wrapped << QPoint(0, 0) << QPoint(1, -1);
    QTest::newRow("across the wrap of one not cut") << wrapped << QPoint(0, 3) << QPoint(1, 3);
    // The CRs are copied where the selection takes in a line break of the
    // summary, and the line break at its end is not shown, so not copied.
    const QString crlf = QStringLiteral("one\r\ntwo\r\nthree\r\n");
    const QString crlfAndCut = crlf + numberedWords(100);
    QTest::newRow("all of CRLF lines") << crlf << QPoint(0, 0) << QPoint(2, -1);
    QTest::newRow("across a CRLF line break") << crlf << QPoint(0, 1) << QPoint(1, 2);
    QTest::newRow("all of CRLF lines cut") << crlfAndCut << QPoint(0, 0) << QPoint(2, -1);
    QTest::newRow("the cut alone after a CRLF line break") << crlfAndCut << QPoint(2, -2) << QPoint(2, -1);
}

// Drags a mouse selection across the title, then checks that both the desktop selection and Ctrl+C
// give the matching part of the full summary, not the shown text with its ellipsis.
void TestPagesDetail::copyingTheTitleCopiesTheSummary()
{
    QFETCH(QString, summary);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    Harness h;
    RecordingSelection selection;
    ActivityDetailPane pane(*h.model, {});
    pane.setEvent(eventAt(h, 30, vm1, QStringLiteral("mac"), summary));
    pane.resize(900, ActivityDetailPane::paneHeight);
    pane.show();
    QApplication::setActiveWindow(&pane);
    QVERIFY(QTest::qWaitForWindowActive(&pane));
    QLabel *title = pane.titleLabel();
    const QStringList lines = title->text().split(QLatin1Char('\n'));
    QVERIFY2(lines.size() >= 2, qPrintable(title->text()));
    const bool cut = lines.last().endsWith(QStringLiteral("…"));
    // The test treats a summary as cut exactly when it is longer than 200 characters; this check
    // guards that assumption for every row.
    QCOMPARE(cut, summary.size() > 200);

    // A place in the lines shown, as a character of the text shown and of
    // the summary it stands for: a line is found in the summary as it is
    // shown, and the end of a cut line is the end of the summary.
    struct Place {
        // Offset in the label's shown text, counting one character for each line break between
        // shown lines.
        qsizetype shown;
        // Offset in the full summary that the same place stands for.
        qsizetype inSummary;
        QPoint point;
    };
    const QRectF box = title->contentsRect();
    const QFontMetricsF metrics(title->font());
    // For example, with three shown lines and the last being "word20 word21…", place(QPoint(2,
    // -1)) gives column 14, adds the first two lines' sizes plus one each for shown, chops the
    // ellipsis to find the line, and since 14 is past the 13 chopped characters maps to the end of
    // the summary.
    const auto place = [&](QPoint at) {
        const qsizetype line = at.x();
        QString text = lines.at(line);
        // A negative character counts back from the line's end: -1 gives the line's size and -2
        // one less.
        const qsizetype column = at.y() < 0 ? text.size() + at.y() + 1 : at.y();
        qsizetype shown = column;
        for (qsizetype i = 0; i < line; ++i)
            shown += lines.at(i).size() + 1;
        const bool cutLine = cut && line == lines.size() - 1;
        if (cutLine)
            text.chop(1);
        // Relies on the shown line appearing once in the summary, which numbered words and short
        // distinct lines ensure.
        const qsizetype lineStart = summary.indexOf(text);
        const qsizetype inSummary = cutLine && column > text.size() ? summary.size() : lineStart + column;
        // The lines sit in the middle of the label, one line spacing apart.
        const qreal y = box.center().y() + (line - (lines.size() - 1) / 2.0) * metrics.lineSpacing();
        // The x position is the width of the text before the column, so the press lands just
        // before the chosen character.
        const qreal x = box.left() + metrics.horizontalAdvance(lines.at(line).left(column));
        return Place{shown, inSummary, QPointF(x, y).toPoint()};
    };
    const Place start = place(from);
    const Place end = place(to);
    // What any copy should produce: the full summary from the start place to the end place, so a
    // selection through the ellipsis copies everything that was cut.
    const QString expected = summary.mid(start.inSummary, end.inSummary - start.inSummary);

    // Selected with the mouse, which leaves it in the desktop's selection.
    QTest::mousePress(title, Qt::LeftButton, {}, start.point);
    // A move halfway between the two places before the end, so the drag crosses the text the way a
    // real mouse does.
    QTest::mouseMove(title, (start.point + end.point) / 2);
    QTest::mouseMove(title, end.point);
    QTest::mouseRelease(title, Qt::LeftButton, {}, end.point);
    // The label's own selection is in shown characters, not in summary offsets.
    QCOMPARE(title->selectionStart(), int(start.shown));
    QCOMPARE(title->selectedText().size(), end.shown - start.shown);
    // value() on the last index returns an empty string if nothing was recorded, so a missing
    // selection write fails the comparison instead of crashing.
    QCOMPARE(selection.texts.value(selection.texts.size() - 1), expected);

    // Ctrl+C through the window, as the platform delivers it.
    QGuiApplication::clipboard()->clear();
    QVERIFY(title->hasFocus());
    QTest::keyClick(pane.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

// A section for a VM with no events shows the empty label and a disabled Show All button; the
// button enables and the label hides once an event for this VM arrives.
void TestPagesDetail::recentActivityEmpty()
{
    Harness h;
    VMActivitySection section(*h.model, vm1);
    QVERIFY(!section.showAllButton()->isEnabled());
    QVERIFY(!section.emptyLabel()->isHidden());
    QCOMPARE(section.emptyLabel()->text(), QStringLiteral("No activity on this VM yet."));
    QVERIFY(section.rows().isEmpty());
    // An event on another VM alone does not count as activity for this one.
    setFeed(*h.model, {eventAt(h, 10, vm2)});
    QVERIFY(!section.showAllButton()->isEnabled());
    setFeed(*h.model, {eventAt(h, 10, vm2), eventAt(h, 5, vm1)});
    QVERIFY(section.showAllButton()->isEnabled());
    QVERIFY(section.emptyLabel()->isHidden());
    QCOMPARE(section.rows().size(), 1);
}

// Thirty events 10 s apart, oldest "step 30" first and newest "step 1" last; the section shows
// only the 20 newest, newest first, so its last row is "step 20".
void TestPagesDetail::recentActivityRows()
{
    Harness h;
    QList<ActivityEvent> events;
    for (int i = 30; i >= 1; --i)
        events << eventAt(h, i * 10, vm1, QStringLiteral("mac"), QStringLiteral("step %1").arg(i));
    // The newest event loses its summary and gains an error, so the first row checks both the
    // fallback to the action and the separate error line.
    events[29].summary.clear(); // the newest
    events[29].error = QStringLiteral("Timed out");
    events[29].ok = false;
    events[29].computeDerived();
    setFeed(*h.model, events);
    VMActivitySection section(*h.model, vm1);
    const QList<CompactActivityRow *> rows = section.rows();
    QCOMPARE(rows.size(), 20);
    QCOMPARE(rows.first()->shownEvent().id, events.last().id);
    QCOMPARE(rows.last()->summaryText(), QStringLiteral("step 20"));
    // An empty summary shows the action; an error gets its own line.
    QCOMPARE(rows.first()->summaryText(), QStringLiteral("vm_click"));
    QCOMPARE(rows.first()->errorText(), QStringLiteral("Timed out"));
    QVERIFY(rows.at(1)->errorText().isEmpty());
    QCOMPARE(rows.first()->toolTip(), QStringLiteral("Double-click to open in Activity"));
    // History the VM page loaded joins the feed's events.
    ActivityEvent older = eventAt(h, 5000, vm1, QStringLiteral("cli"), QStringLiteral("from history"));
    internals(*h.model).setVMHistory({older}, vm1);
    // The older history event does not show while 20 newer ones fill the list.
    QCOMPARE(section.rows().size(), 20);
    // The feed shrinks to the five newest events; with the history event the section shows six,
    // and the history event comes last because it is the oldest.
    setFeed(*h.model, events.mid(25));
    QCOMPARE(section.rows().size(), 6);
    QCOMPARE(section.rows().last()->summaryText(), QStringLiteral("from history"));
}

// Show All and a double-clicked row both switch the sidebar to Activity with a VM filter; the
// filter is the lower-case identifier without braces.
void TestPagesDetail::recentActivityNavigates()
{
    Harness h;
    const QString braced = QStringLiteral("{6F1C2D3E-0000-4000-8000-000000000001}");
    StatusResponse status = *h.status();
    // The status lists the VM under a braced, upper-case identifier, so the section must normalise
    // it for the filter.
    status.vms[0].uuid = braced;
    internals(*h.model).apply(status);
    ActivityEvent onVM = eventAt(h, 20, braced);
    ActivityEvent anywhere = eventAt(h, 10, std::nullopt);
    internals(*h.model).setVMHistory({onVM}, braced);
    h.model->setActivitySelection(QStringLiteral("earlier"));
    VMActivitySection section(*h.model, braced);
    section.showAllButton()->click();
    // From "{6F1C2D3E-…-000000000001}" the braces are dropped and the letters lower-cased.
    QCOMPARE(h.model->activityVMFilter(), std::optional<QString>(QStringLiteral("6f1c2d3e-0000-4000-8000-000000000001")));
    QCOMPARE(h.model->selection(), std::optional(SidebarItem::activity()));
    // Show All keeps whatever Activity selection was already there.
    QCOMPARE(h.model->activitySelection(), std::optional<QString>(QStringLiteral("earlier")));

    // Puts the sidebar back on the VM and clears the filter, so the double-click below has to set
    // both again.
    h.model->setSelection(SidebarItem::vm(braced));
    h.model->setActivityVMFilter(std::nullopt);
    CompactActivityRow *row = section.rows().first();
    QTest::mouseDClick(row, Qt::LeftButton);
    QCOMPARE(h.model->activityVMFilter(), std::optional<QString>(QStringLiteral("6f1c2d3e-0000-4000-8000-000000000001")));
    // Unlike Show All, opening a row selects that row's event in Activity.
    QCOMPARE(h.model->activitySelection(), std::optional(onVM.id));
    QCOMPARE(h.model->selection(), std::optional(SidebarItem::activity()));

    // An event that names no VM clears the filter.
    CompactActivityRow loose(*h.model, anywhere, h.clock->now());
    QTest::mouseDClick(&loose, Qt::LeftButton);
    QCOMPARE(h.model->activityVMFilter(), std::optional<QString>());
    QCOMPARE(h.model->activitySelection(), std::optional(anywhere.id));
}

void TestPagesDetail::recentRowOpensItsEvent_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("double-click") << QStringLiteral("double-click");
    QTest::newRow("Return") << QStringLiteral("Return");
    QTest::newRow("Enter on the keypad") << QStringLiteral("Enter");
    QTest::newRow("pressed by a screen reader") << QStringLiteral("press");
}

// A row opens its event in Activity by mouse, by Return, by keypad Enter or through the
// accessibility press action, with the same effect each way.
void TestPagesDetail::recentRowOpensItsEvent()
{
    QFETCH(QString, how);
    Harness h;
    const QString braced = QStringLiteral("{6F1C2D3E-0000-4000-8000-000000000001}");
    ActivityEvent failed = eventAt(h, 20, braced, QStringLiteral("mac"), QStringLiteral("Ran the tests"),
                                   QStringLiteral("2 of 48 failed"));
    // Two history events; the newer one fails, so it is the first row and its accessible
    // description must carry the failure.
    internals(*h.model).setVMHistory({failed, eventAt(h, 40, braced)}, braced);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *section = new VMActivitySection(*h.model, braced);
    layout->addWidget(section);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The sidebar starts on the VM, so switching to Activity proves the row opened its event.
    h.model->setSelection(SidebarItem::vm(braced));
    CompactActivityRow *row = section->rows().first();
    QCOMPARE(row->shownEvent().id, failed.id);

    // A stop for Tab, and a screen reader hears what the row says and that
    // it can be focused and pressed.
    QVERIFY(row->focusPolicy() & Qt::TabFocus);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(row);
    QVERIFY(iface);
    QVERIFY(iface->state().focusable);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Ran the tests"));
    const QString description = iface->text(QAccessible::Description);
    // The description must hold the result word, the error text, the row's detail line and its
    // time, so a screen reader hears all of what the row shows.
    for (const QString &part : {QStringLiteral("Failed"), QStringLiteral("2 of 48 failed"), row->detailText(), row->timeText()})
        QVERIFY2(description.contains(part), qPrintable(description));
    QVERIFY(iface->actionInterface());
    QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    if (how == QLatin1String("double-click")) {
        QTest::mouseDClick(row, Qt::LeftButton);
    } else if (how == QLatin1String("press")) {
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    } else {
        // The row must take keyboard focus before a key can open it.
        row->setFocus(Qt::TabFocusReason);
        QVERIFY(iface->state().focused);
        // Through the window, as the platform delivers keys.
        QTest::keyClick(window.windowHandle(), how == QLatin1String("Return") ? Qt::Key_Return : Qt::Key_Enter,
                        how == QLatin1String("Return") ? Qt::NoModifier : Qt::KeypadModifier);
    }
    QCOMPARE(h.model->activityVMFilter(), std::optional<QString>(QStringLiteral("6f1c2d3e-0000-4000-8000-000000000001")));
    QCOMPARE(h.model->activitySelection(), std::optional(failed.id));
    QCOMPARE(h.model->selection(), std::optional(SidebarItem::activity()));
}

// Tab moves from Show All through each row in the order shown and then on to the widget below; a
// new row inserted at the top must take its place first in that order.
void TestPagesDetail::recentRowsAreTabStopsInTheirOrder()
{
    Harness h;
    const ActivityEvent first = eventAt(h, 30, vm1, QStringLiteral("mac"), QStringLiteral("first"));
    const ActivityEvent second = eventAt(h, 20, vm1, QStringLiteral("mac"), QStringLiteral("second"));
    setFeed(*h.model, {first, second});
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *below = new QPushButton(QStringLiteral("Below the section"));
    auto *section = new VMActivitySection(*h.model, vm1);
    layout->addWidget(section);
    layout->addWidget(below);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Starts on Show All each time and records where focus lands after each Tab.
    auto tabStops = [&window, section](int steps) {
        section->showAllButton()->setFocus(Qt::TabFocusReason);
        QList<QWidget *> stops;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
            stops << window.focusWidget();
        }
        return stops;
    };
    // The rows as the section lists them, followed by the button below the section.
    auto expected = [section, below] {
        QList<QWidget *> stops;
        for (CompactActivityRow *row : section->rows())
            stops << row;
        return stops << below;
    };
    QCOMPARE(tabStops(3), expected());
    // A new event comes first, and so does its row for Tab.
    setFeed(*h.model, {first, second, eventAt(h, 10, vm1, QStringLiteral("mac"), QStringLiteral("third"))});
    // The new row is laid out and shown asynchronously, so the test waits for it before tabbing.
    QTRY_VERIFY(section->rows().first()->isVisible());
    QCOMPARE(section->rows().first()->summaryText(), QStringLiteral("third"));
    QCOMPARE(tabStops(4), expected());
}

// Each row gives a source, client and duration, and the exact detail line; a part is left out when
// its fact is missing.
void TestPagesDetail::detailLine_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<std::optional<QString>>("client");
    QTest::addColumn<std::optional<qint64>>("duration");
    QTest::addColumn<QString>("line");
    using C = std::optional<QString>;
    using D = std::optional<qint64>;
    // Source "user" shows as "You" and drops the agent name even though a client key is set.
    QTest::newRow("user") << "user" << C(QStringLiteral("claude-code")) << D() << "You · vm_click";
    QTest::newRow("command line") << "cli" << C() << D(850) << "Command line · vm_click · 850 ms";
    QTest::newRow("agent on this computer") << "mac" << C(QStringLiteral("claude-code")) << D(1500)
                                       << "Claude Code · Computer · vm_click · 1.5 s";
    // An inside source without a client names a generic agent and adds "Inside VM".
    QTest::newRow("agent inside") << "inside:codex" << C() << D() << "Agent inside the VM · Inside VM · vm_click";
}

// detailLine is a static function, so it is checked on a bare event and agent list without any
// widget.
void TestPagesDetail::detailLine()
{
    QFETCH(QString, source);
    QFETCH(std::optional<QString>, client);
    QFETCH(std::optional<qint64>, duration);
    QFETCH(QString, line);
    Harness h;
    const QList<AgentInfo> agents{AgentInfo{QStringLiteral("claude-code"), QStringLiteral("Claude Code")}};
    const ActivityEvent event = eventAt(h, 1, vm1, source, QStringLiteral("x"), std::nullopt, duration, client);
    QCOMPARE(CompactActivityRow::detailLine(event, agents), line);
}

// Row times are recomputed only on tick(), from the model's clock: 0 s reads "now", 20 s "20 s
// ago" and 120 s "2 min. ago".
void TestPagesDetail::timesAdvance()
{
    Harness h;
    setFeed(*h.model, {eventAt(h, 0, vm1)});
    VMActivitySection section(*h.model, vm1);
    QCOMPARE(section.rows().first()->timeText(), QStringLiteral("now"));
    h.clock->advance(std::chrono::seconds(20));
    section.tick();
    QCOMPARE(section.rows().first()->timeText(), QStringLiteral("20 s ago"));
    h.clock->advance(std::chrono::seconds(100));
    section.tick();
    QCOMPARE(section.rows().first()->timeText(), QStringLiteral("2 min. ago"));
    // The section refreshes its times every 15 seconds.
    QCOMPARE(VMActivitySection::refreshMilliseconds, 15000);
}

// Feed updates change only the rows that have to change: existing rows keep their widget objects
// and are reordered, updated in place when agent names arrive, and deleted only when their event
// leaves.
void TestPagesDetail::recentRowsThatStayAreKept()
{
    Harness h;
    const ActivityEvent first = eventAt(h, 30, vm1, QStringLiteral("mac"), QStringLiteral("first"));
    const ActivityEvent second = eventAt(h, 20, vm1, QStringLiteral("mac"), QStringLiteral("second"));
    setFeed(*h.model, {first, second});
    VMActivitySection section(*h.model, vm1);
    // Newest first: "second", then "first".
    const QList<QPointer<CompactActivityRow>> before{section.rows().at(0), section.rows().at(1)};
    // A new event comes first; the rows already there stay as they are, and
    // a change of agent names reaches them in place.
    setFeed(*h.model, {first, second, eventAt(h, 10, vm1, QStringLiteral("mac"), QStringLiteral("third"))});
    QCOMPARE(section.rows().size(), 3);
    QCOMPARE(section.rows().at(0)->summaryText(), QStringLiteral("third"));
    QCOMPARE(section.rows().at(1), before.at(0).data());
    QCOMPARE(section.rows().at(2), before.at(1).data());
    // The form draws a hairline above each of its rows but the first it
    // meets: it meets them top to bottom.
    section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    // The form's box holds one frame per row as a direct child.
    const QWidget *box = section.findChild<FormSection *>()->box();
    // Checks that the box's direct children are in strictly increasing y order, which is the order
    // in which the form decides which frame gets no hairline.
    const auto topToBottom = [box] {
        int above = -1;
        for (const QWidget *frame : box->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (frame->y() <= above)
                return false;
            above = frame->y();
        }
        return true;
    };
    // Waits until the box has grown past three line spacings, so all three rows are laid out
    // before their positions are compared.
    QTRY_VERIFY(box->height() > 3 * QFontMetrics(section.font()).lineSpacing());
    QVERIFY(topToBottom());
    // Adding agent names must reach the kept row without replacing it: same pointer, new detail
    // line.
    internals(*h.model).setAgents({AgentInfo{QStringLiteral("claude-code"), QStringLiteral("Claude Code")}});
    QCOMPARE(section.rows().at(1), before.at(0).data());
    QVERIFY(section.rows().at(1)->detailText().startsWith(QStringLiteral("Claude Code · ")));
    // The oldest leaves the list: only its row goes.
    setFeed(*h.model, {second});
    QCOMPARE(section.rows(), QList<CompactActivityRow *>{before.at(0).data()});
    // The row for the event that left has been deleted, not just hidden.
    QVERIFY(!before.at(1));
}

// Rows cover long summaries and errors, unbroken text, line breaks and carriage returns; an empty
// expected list means the summary only has to end in an ellipsis.
void TestPagesDetail::recentRowsKeepToTwoLines_data()
{
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("shownSummary"); // empty: cut wherever the width says
    const QString words = QStringLiteral("word ").repeated(200);
    QTest::newRow("long summary") << words << QString() << QStringList();
    QTest::newRow("long summary without blanks") << QString(1000, QLatin1Char('x')) << QString() << QStringList();
    // A short summary with a long error: only the error is cut.
    QTest::newRow("long error") << QStringLiteral("Short") << words << QStringList{QStringLiteral("Short")};
    // Both summary and error are longer than two lines, so both are cut to two lines with an
    // ellipsis.
    QTest::newRow("line breaks") << QStringLiteral("one\ntwo\nthree\nfour") << QStringLiteral("a\nb\nc")
                                 << QStringList{QStringLiteral("one"), QStringLiteral("two…")};
    QTest::newRow("a line break at the end") << QStringLiteral("Ran the tests\n") << QString()
                                             << QStringList{QStringLiteral("Ran the tests")};
    QTest::newRow("two lines and a line break at the end")
        << QStringLiteral("one\ntwo\n") << QString() << QStringList{QStringLiteral("one"), QStringLiteral("two")};
    QTest::newRow("CRLF line endings") << QStringLiteral("one\r\ntwo\r\n") << QString()
                                       << QStringList{QStringLiteral("one"), QStringLiteral("two")};
    QTest::newRow("CRLF line endings, cut") << QStringLiteral("one\r\ntwo\r\nthree\r\n") << QString()
                                            << QStringList{QStringLiteral("one"), QStringLiteral("two…")};
    QTest::newRow("a blank after the last line break") << QStringLiteral("Ran the tests\n ") << QString()
                                                       << QStringList{QStringLiteral("Ran the tests")};
}

// Shows the section in a page as the VM page stacks it and checks that summary and error each keep
// to two lines and the width, and that the whole row stays within a height derived from line
// spacings.
void TestPagesDetail::recentRowsKeepToTwoLines()
{
    QFETCH(QString, summary);
    QFETCH(QString, error);
    QFETCH(QStringList, shownSummary);
    Harness h;
    setFeed(*h.model, {eventAt(h, 10, vm1, QStringLiteral("mac"), summary,
                               error.isEmpty() ? std::nullopt : std::optional(error))});
    // On a page, as the VM page stacks it: as high as it asks to be.
    QWidget page;
    auto *column = new QVBoxLayout(&page);
    auto *section = new VMActivitySection(*h.model, vm1);
    column->addWidget(section);
    // The stretch below lets the section take its preferred height instead of being stretched to
    // fill the page.
    column->addStretch(1);
    page.resize(600, 800);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    CompactActivityRow *row = section->rows().first();
    // The error label is limited only when the event has an error.
    QList<QLabel *> limited{row->summaryLabel()};
    if (!error.isEmpty())
        limited << row->errorLabel();
    for (QLabel *label : limited) {
        const QFontMetrics metrics(label->font());
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        QVERIFY2(lines.size() <= 2, qPrintable(label->text()));
        for (const QString &line : lines)
            QVERIFY2(metrics.horizontalAdvance(line) <= label->width(), qPrintable(line));
        // Two line spacings plus one pixel bounds each label.
        QVERIFY2(label->height() <= 2 * metrics.lineSpacing() + 1, qPrintable(QString::number(label->height())));
    }
    if (!shownSummary.isEmpty())
        QCOMPARE(row->summaryText().split(QLatin1Char('\n')), shownSummary);
    else
        QVERIFY(row->summaryText().endsWith(QStringLiteral("…")));
    if (!error.isEmpty())
        QVERIFY(row->errorText().endsWith(QStringLiteral("…")));
    // The whole row: two lines of summary and of error, one detail line.
    const int body = QFontMetrics(row->summaryLabel()->font()).lineSpacing();
    const int caption = QFontMetrics(row->errorLabel()->font()).lineSpacing();
    // Two body lines, two caption lines for an error if there is one, one caption line for the
    // detail, plus small fixed pixel allowances; for example, with no error this is 2 × body +
    // caption + 6.
    const int bound = 2 * body + (error.isEmpty() ? 0 : 2 * caption + 2) + caption + 2 + 2 + 2;
    QVERIFY2(row->height() <= bound, qPrintable(QStringLiteral("%1 > %2").arg(row->height()).arg(bound)));
}

// Writes the pane and section as images, through PageRender, for a set of sample events.
void TestPagesDetail::render()
{
    if (!PageRender::wanted())
        QSKIP("set QUORVEX_RENDER_DIR to write the pages");
    Harness h;
    internals(*h.model).setAgents({AgentInfo{QStringLiteral("claude-code"), QStringLiteral("Claude Code")}});
    // A failing event with a multi-line error and a 12.5 s duration fills every part of the pane.
    ActivityEvent failed = eventAt(h, 75, vm1, QStringLiteral("mac"), QStringLiteral("Installed the build tools"),
                                   QStringLiteral("apt-get exited with status 100:\nE: Unable to locate package "
                                                  "build-essentials\nE: Couldn’t find any package by glob"),
                                   12500);
    failed.vmName = QStringLiteral("Build VM 1");
    QList<ActivityEvent> events{eventAt(h, 600, vm1, QStringLiteral("user"), QStringLiteral("Started the VM")),
                                eventAt(h, 300, vm1, QStringLiteral("cli"), QStringLiteral("Took a snapshot")),
                                eventAt(h, 200, vm1, QStringLiteral("mac"),
                                        QStringLiteral("Read the build log and summarised it: ").repeated(12)),
                                failed,
                                eventAt(h, 3, vm1, QStringLiteral("inside:codex"), QStringLiteral("Ran the tests"), std::nullopt, 850)};
    setFeed(*h.model, events);
    ActivityDetailPane pane(*h.model, {});
    pane.setEvent(failed);
    QVERIFY(PageRender::renderBoth(&pane, QStringLiteral("detail-pane"), QSize(900, 216)));
    // The same event with a 200-word summary shows how the title is cut in the image.
    ActivityEvent wordy = failed;
    wordy.summary = words(200);
    pane.setEvent(wordy);
    QVERIFY(PageRender::renderBoth(&pane, QStringLiteral("detail-pane-long-summary"), QSize(900, 216)));
    VMActivitySection section(*h.model, vm1);
    // Uses the height for a 700-pixel width when the section reports one, and otherwise the height
    // of its size hint.
    const QSize sectionSize(700, section.heightForWidth(700) > 0 ? section.heightForWidth(700) : section.sizeHint().height());
    QVERIFY(PageRender::renderBoth(&section, QStringLiteral("vm-recent-activity"), sectionSize));
    // With the keyboard focus on the failed event's row.
    section.show();
    QApplication::setActiveWindow(&section);
    QVERIFY(QTest::qWaitForWindowActive(&section));
    // Rows are newest first, so row 1 is the failed event, after the three-second-old one.
    section.rows().at(1)->setFocus(Qt::TabFocusReason);
    QVERIFY(PageRender::renderBoth(&section, QStringLiteral("vm-recent-activity-focused"), sectionSize));
}

QTEST_MAIN(TestPagesDetail)
#include "tst_pages_detail.moc"
