/*
 * Qt Test suite for the shell's widgets and helpers: secret masking and secret fields, copy
 * buttons and the clipboard, power-state badges, notice bars, inline and scoped errors, result
 * marks, elided-text copying, fitted lines, symbol icons, theme recolouring, and an optional
 * gallery render. Each data-driven test pairs a `_data` slot that adds rows with a test slot that
 * reads them through QFETCH. RecordingClipboard swaps in its own clipboard writer for the life of
 * one test, so copy presses are recorded instead of reaching the system clipboard. initTestCase
 * sets the light scheme first, and the tests that switch to dark switch back to light afterwards,
 * because later colour checks assume light.
 */
#include "daemon/Symbols.h"
#include "support/Accessibility.h"
#include "support/ModelHarness.h"
#include "widgets/CopyableValues.h"
#include "widgets/ElidedLabel.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/FormLayout.h"
#include "widgets/IconTiles.h"
#include "widgets/StateMarks.h"
#include "widgets/SymbolIcon.h"
#include "widgets/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace ModelTest;
using namespace std::chrono_literals;

namespace {

// The mask run is twelve bullet characters. Every masked expectation below has exactly this run,
// whatever the secret's length, so the mask does not show how long the secret is.
const QString bullets(12, QChar(0x2022));

// Records what copy buttons write, and can refuse like a clipboard that
// ignores a window without focus.
struct RecordingClipboard {
    // Texts in the order the writer received them; `secrets` is the parallel list of the secret
    // flag passed with each one.
    QStringList texts;
    QList<bool> secrets;
    // When set, the writer still records the text but reports the write as not taken.
    bool refuse = false;
    RecordingClipboard()
    {
        // The lambda captures `this`, so the recorder must outlive every widget that can copy.
        // Each test therefore declares it before those widgets, and they are destroyed first.
        Clipboard::setWriter([this](const QString &text, bool secret) {
            texts.append(text);
            secrets.append(secret);
            // The returned bool is what the copy widgets treat as "the clipboard took it";
            // copyButton checks both outcomes.
            return !refuse;
        });
    }
    // Replaces the writer with an empty function so the lambda holding a dangling `this` is not
    // kept. systemClipboardMarksSecrets runs with no recorder installed and writes through
    // Clipboard::write directly.
    ~RecordingClipboard() { Clipboard::setWriter({}); }
};

} // namespace

// Qt Test runs the private slots in declaration order, feeding each test slot the rows of its
// matching `_data` slot.
class ShellComponentsTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before every other slot. The colour expectations in later tests assume the light
    // scheme is active.
    void initTestCase() { Theme::apply(Theme::Scheme::light); }

    void mask_data();
    void mask();
    void secretField();
    void secretFieldShowsWhatFits_data();
    void secretFieldShowsWhatFits();
    void copyButton_data();
    void copyButton();
    void copyButtonStaysCopiedFromTheFirstPress();
    void systemClipboardMarksSecrets();
    void stateBadge_data();
    void stateBadge();
    void noticeBar_data();
    void noticeBar();
    void inlineErrorWithoutDismiss();
    void scopedError();
    void resultMark();
    void elidedLabelCopiesWhatTheCutHides_data();
    void elidedLabelCopiesWhatTheCutHides();
    void fittedLinesEndWhereTheTextEnds_data();
    void fittedLinesEndWhereTheTextEnds();
    void everySymbolDraws();
    void statesHaveTheirOwnSymbols_data();
    void statesHaveTheirOwnSymbols();
    void schemeChangeRecolours();
    void recolouringALabelWithChildren();
    void renderGallery();
};

// Rules the rows pin down: under twelve characters, only bullets; otherwise bullets plus the last
// four characters. A head up to the first underscore is kept only if it has at most eight
// characters before the underscore, the underscore is not the last character, and at least eight
// characters stay hidden between head and tail. Example: "qvx_0123456789abcdef" has 20 characters.
// The head "qvx_" is 4, the tail "cdef" is 4, and 12 stay hidden, so the head is kept.
void ShellComponentsTest::mask_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("masked");

    QTest::newRow("empty") << QString() << bullets;
    QTest::newRow("shorter than four") << QStringLiteral("ab_") << bullets;
    QTest::newRow("eleven characters: only bullets") << QStringLiteral("abcdefghijk") << bullets;
    QTest::newRow("twelve characters: tail") << QStringLiteral("abcdefghijkl") << bullets + QStringLiteral("ijkl");
    QTest::newRow("no underscore") << QStringLiteral("k8JdQ2mZpX4nQz9w") << bullets + QStringLiteral("Qz9w");
    QTest::newRow("short prefix kept") << QStringLiteral("qvx_0123456789abcdef") << QStringLiteral("qvx_") + bullets + QStringLiteral("cdef");
    // Later underscores belong to the hidden middle: the head ends at the first one.
    QTest::newRow("only the first underscore ends the head")
        << QStringLiteral("qvx_abc_def_ghi_jklm") << QStringLiteral("qvx_") + bullets + QStringLiteral("jklm");
    // Here the head would be the whole value, so no head is kept and the normal four-character
    // tail is used.
    QTest::newRow("underscore last: never the whole value")
        << QStringLiteral("k8JdQ2mZpX4nQz_") << bullets + QStringLiteral("nQz_");
    QTest::newRow("prefix longer than eight is hidden")
        << QStringLiteral("abcdefghi_0123456789") << bullets + QStringLiteral("6789");
    QTest::newRow("prefix of eight is kept") << QStringLiteral("abcdefgh_0123456789abc")
                                             << QStringLiteral("abcdefgh_") + bullets + QStringLiteral("9abc");
    // Head 4 plus tail 4 leaves 7 hidden characters out of 15, one short of eight, so the head is
    // dropped. The next row has 8 hidden and keeps it.
    QTest::newRow("prefix kept only when eight stay hidden")
        << QStringLiteral("qvx_1234567wxyz") << bullets + QStringLiteral("wxyz");
    QTest::newRow("prefix with exactly eight hidden")
        << QStringLiteral("qvx_12345678wxyz") << QStringLiteral("qvx_") + bullets + QStringLiteral("wxyz");
    // The tail is four user-visible characters, not four UTF-16 units. "e" plus a combining accent
    // counts as one, so the tail here is five code units long.
    QTest::newRow("tail counts whole characters")
        << QStringLiteral("abcdefghijkle\u0301\u00e9\u00e9\u00e9") << bullets + QStringLiteral("e\u0301\u00e9\u00e9\u00e9");
}

// mask is static, so no widget or clipboard is needed for these rows.
void ShellComponentsTest::mask()
{
    QFETCH(QString, secret);
    QFETCH(QString, masked);
    QCOMPARE(SecretField::mask(secret), masked);
}

// Reveal toggles what the field shows and the reveal button's name, description and tooltip.
// Copying ignores that state.
void ShellComponentsTest::secretField()
{
    // Declared before the field so the writer outlives it.
    RecordingClipboard clipboard;
    const QString secret = QStringLiteral("qvx_0123456789abcdef");
    SecretField field(secret);
    QCOMPARE(field.shownText(), QStringLiteral("qvx_") + bullets + QStringLiteral("cdef"));
    QCOMPARE(accessibleName(field.revealButton()), QStringLiteral("Show token"));
    QCOMPARE(accessibleDescription(field.revealButton()), QStringLiteral("Reveals the token"));
    QCOMPARE(accessibleName(field.copyButton()), QStringLiteral("Copy token"));

    // Masked or not, the copy is the whole secret, marked as a secret.
    field.copyButton()->click();
    // First copy happened while masked; this reveal is what the second copy follows.
    field.revealButton()->click();
    QCOMPARE(field.shownText(), secret);
    QCOMPARE(accessibleName(field.revealButton()), QStringLiteral("Hide token"));
    QCOMPARE(accessibleDescription(field.revealButton()), QStringLiteral("Masks the token"));
    QCOMPARE(field.revealButton()->toolTip(), QStringLiteral("Hide"));
    field.copyButton()->click();
    // Both presses, masked and revealed, wrote the full secret rather than the shown text.
    QCOMPARE(clipboard.texts, QStringList({secret, secret}));
    QCOMPARE(clipboard.secrets, QList<bool>({true, true}));

    // A new field for the same secret starts masked again.
    SecretField again(secret);
    // The revealed state belongs to the widget instance; nothing carries over to a new field for
    // the same value.
    QVERIFY(!again.isRevealed());
}

void ShellComponentsTest::secretFieldShowsWhatFits_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("revealed");

    // The same long token runs both revealed and masked, so both shown forms get narrowed. The
    // eleven-character row masks to bullets only.
    QTest::newRow("revealed token") << QStringLiteral("hwdnh_Le8pQ2mZpX4nQz9wk8JdQ2mZpX4nQz9wRtyKt_2stgRA4") << true;
    QTest::newRow("masked token") << QStringLiteral("hwdnh_Le8pQ2mZpX4nQz9wk8JdQ2mZpX4nQz9wRtyKt_2stgRA4") << false;
    QTest::newRow("masked eleven characters") << QStringLiteral("abcdefghijk") << false;
}

void ShellComponentsTest::secretFieldShowsWhatFits()
{
    QFETCH(QString, secret);
    QFETCH(bool, revealed);
    RecordingClipboard clipboard;
    SecretField field(secret);
    field.setRevealed(revealed);
    // The first QLabel child is taken to be the one showing the text.
    auto *label = field.findChild<QLabel *>();
    QVERIFY(label);
    const QString shown = field.shownText();
    // Measures the label's current text in its own font against its contents width. Callers retry
    // until this holds once any re-cut has happened.
    const auto fitsItsLabel = [label] {
        return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
    };

    // The field asks for room for the whole text and shows it whole there.
    QVERIFY(field.sizeHint().width() > label->fontMetrics().horizontalAdvance(shown));
    // 300 px of slack makes sure the first check sees the uncut text.
    field.resize(field.sizeHint().width() + 300, field.sizeHint().height());
    field.show();
    // Eliding follows resize and layout events, so the window is exposed first and the text checks
    // use QTRY to wait for them.
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    QTRY_COMPARE(label->text(), shown);
    QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Narrowed, it is cut in the middle to the width it has, and a cut text
    // cannot be selected (a copy of it would hold the "…"); the copy button
    // still copies the whole secret.
    field.resize(field.minimumSizeHint().width(), field.height());
    QTRY_VERIFY(label->text().contains(QChar(0x2026)));
    QVERIFY(fitsItsLabel());
    // A middle cut keeps both ends: the first two and last two characters still match the uncut
    // shown text.
    QCOMPARE(label->text().left(2), shown.left(2));
    QCOMPARE(label->text().right(2), shown.right(2));
    // Exactly no interaction, not merely selection removed.
    QCOMPARE(label->textInteractionFlags(), Qt::NoTextInteraction);
    field.copyButton()->click();
    QCOMPARE(clipboard.texts, QStringList{secret});

    // Widened again, whole again.
    field.resize(field.sizeHint().width(), field.height());
    QTRY_COMPARE(label->text(), shown);
    QVERIFY(fitsItsLabel());
    QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
}

void ShellComponentsTest::copyButton_data()
{
    // `refuse` makes the recorder report the write as not taken; `nameAfterPress` is what the
    // text, tooltip and accessible name should read right after the press.
    QTest::addColumn<bool>("showsTitle");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QString>("nameAfterPress");

    QTest::newRow("titled, taken") << true << false << QStringLiteral("Copied");
    QTest::newRow("symbol only, taken") << false << false << QStringLiteral("Copied");
    // A refused write leaves the button on its title and not copied.
    QTest::newRow("titled, refused") << true << true << QStringLiteral("Copy URL");
    QTest::newRow("symbol only, refused") << false << true << QStringLiteral("Copy URL");
}

void ShellComponentsTest::copyButton()
{
    QFETCH(bool, showsTitle);
    QFETCH(bool, refuse);
    QFETCH(QString, nameAfterPress);

    RecordingClipboard clipboard;
    clipboard.refuse = refuse;
    // The third argument picks text-beside-icon when true and icon-only when false, as the style
    // check below shows.
    CopyButton button(QStringLiteral("http://127.0.0.1:7777/mcp"), QStringLiteral("Copy URL"), showsTitle);
    QCOMPARE(accessibleName(&button), QStringLiteral("Copy URL"));
    QCOMPARE(accessibleDescription(&button), QStringLiteral("Copies the value to the clipboard"));
    QCOMPARE(button.toolButtonStyle(), showsTitle ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);

    button.click();
    QCOMPARE(clipboard.texts, QStringList{QStringLiteral("http://127.0.0.1:7777/mcp")});
    // A plain value is written with the secret flag off.
    QCOMPARE(clipboard.secrets, QList<bool>{false});
    QCOMPARE(accessibleName(&button), nameAfterPress);
    QCOMPARE(button.text(), nameAfterPress);
    QCOMPARE(button.toolTip(), nameAfterPress);
    QCOMPARE(button.isCopied(), !refuse);
    // A taken press shows "Copied" until a timer sets the title back. For refused rows the text is
    // already the title, so this passes at once.
    QTRY_COMPARE_WITH_TIMEOUT(button.text(), QStringLiteral("Copy URL"), 5000);
}

// The copied state is timed from the first press only. A second press while copied neither
// restarts the timer nor emits another change.
void ShellComponentsTest::copyButtonStaysCopiedFromTheFirstPress()
{
    RecordingClipboard clipboard;
    CopyButton button(QStringLiteral("value"), QStringLiteral("Copy"), true);
    QSignalSpy changes(&button, &CopyButton::copiedChanged);
    button.click();
    // Reset by the first press's timer, not pushed back by the second press.
    // The second press comes 600 ms after the first, and a reference looks
    // 300 ms after the first press's reset is due, 300 ms before the second
    // press's. All on precise timers: on a busy machine they fire late, but
    // those past their time fire in the order they were due.
    constexpr auto copied = std::chrono::milliseconds(CopyButton::copiedMilliseconds);
    // Chosen so the second press lands inside the copied window, and the reference check falls
    // between the two possible reset times.
    constexpr auto gap = 600ms;
    // Empty until its timer has run. QTRY_VERIFY on the optional waits for it to have a value,
    // even if that value is false.
    std::optional<bool> copiedAtSecondPress;
    std::optional<bool> copiedAtReference;
    // The button is the timer context, so neither callback can run after the button is gone.
    QTimer::singleShot(gap, Qt::PreciseTimer, &button, [&] {
        copiedAtSecondPress = button.isCopied();
        button.click();
    });
    // Example, if the copied time were 2000 ms: second press at 600, first reset due at 2000,
    // reference at 2300, and a restarted reset would fall at 2600.
    QTimer::singleShot(copied + gap / 2, Qt::PreciseTimer, &button, [&] { copiedAtReference = button.isCopied(); });
    QTRY_VERIFY(copiedAtReference);
    QVERIFY2(copiedAtSecondPress == true, "reset before the second press");
    QVERIFY2(copiedAtReference == false, "the second press put the reset off");
    // Exactly two changes: on at the first press, off at its reset.
    QCOMPARE(changes.size(), 2);
    // Both presses wrote, even though the second did not change the copied state.
    QCOMPARE(clipboard.texts.size(), 2);
}

// Uses the real application clipboard, since no recorder is installed here.
void ShellComponentsTest::systemClipboardMarksSecrets()
{
    QVERIFY(Clipboard::write(QStringLiteral("qvx_secret"), true));
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->text(), QStringLiteral("qvx_secret"));
    // A secret write adds a password-manager hint format with the value "secret" beside the text.
    QCOMPARE(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));

    QVERIFY(Clipboard::write(QStringLiteral("plain"), false));
    // A plain write replaces the whole MIME data, so the hint from the secret write does not carry
    // over.
    QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));
}

void ShellComponentsTest::stateBadge_data()
{
    QTest::addColumn<QString>("stateText");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("spinner");
    // The colour is stored as an int and cast back with Theme::Color(color) in the test.
    QTest::addColumn<int>("color");

    QTest::newRow("running") << "running" << "Power state: Running" << false << int(Theme::Color::green);
    QTest::newRow("suspended") << "suspended" << "Power state: Suspended" << false << int(Theme::Color::orange);
    QTest::newRow("paused") << "paused" << "Power state: Paused" << false << int(Theme::Color::orange);
    // Only transitioning states show a spinner, and their label ends with an ellipsis.
    QTest::newRow("transitioning") << "starting" << "Power state: Starting…" << true << int(Theme::Color::blue);
    QTest::newRow("stopped") << "stopped" << "Power state: Shut down" << false << int(Theme::Color::tertiaryLabel);
    // An unparsed state keeps its own text with the first letter capitalised, and takes the same
    // colour as stopped.
    QTest::newRow("unknown") << "melting" << "Power state: Melting" << false << int(Theme::Color::tertiaryLabel);
}

void ShellComponentsTest::stateBadge()
{
    QFETCH(QString, stateText);
    QFETCH(QString, name);
    QFETCH(bool, spinner);
    QFETCH(int, color);

    const PowerState state = PowerState::parse(stateText);
    StateBadge badge(state);
    QCOMPARE(accessibleName(&badge), name);
    QCOMPARE(badge.showsSpinner(), spinner);
    QCOMPARE(Theme::powerStateColor(state), Theme::color(Theme::Color(color)));
    // The dot's accessible name is the state label alone, without the "Power state:" prefix the
    // badge adds.
    StateDot dot(state, 8);
    QCOMPARE(accessibleName(&dot), state.label());
}

void ShellComponentsTest::noticeBar_data()
{
    // The optional tells an absent message apart from an empty one: absent hides the second line,
    // while an empty string still shows it.
    QTest::addColumn<std::optional<QString>>("message");
    QTest::addColumn<QString>("spoken");
    QTest::addColumn<bool>("secondLine");

    QTest::newRow("no message") << std::optional<QString>() << QStringLiteral("Agents are paused") << false;
    QTest::newRow("empty message") << std::optional<QString>(QString()) << QStringLiteral("Agents are paused") << true;
    // The title and message are joined with ". " for speech. The angle brackets stay literal text
    // because neither label interprets markup.
    QTest::newRow("message") << std::optional<QString>(QStringLiteral("<b>VM</b> is busy"))
                             << QStringLiteral("Agents are paused. <b>VM</b> is busy") << true;
}

void ShellComponentsTest::noticeBar()
{
    QFETCH(std::optional<QString>, message);
    QFETCH(QString, spoken);
    QFETCH(bool, secondLine);

    NoticeBar bar(NoticeBar::Style::warning, QStringLiteral("pause.circle.fill"), QStringLiteral("Agents are paused"), message);
    bar.resize(600, 80);
    // Shown so that isVisible on the child labels reflects their own state.
    bar.show();
    QCOMPARE(bar.spokenLabel(), spoken);
    const QList<QLabel *> labels = bar.findChildren<QLabel *>();
    // Exactly two labels: title first, message second.
    QCOMPARE(labels.size(), 2);
    QCOMPARE(labels.at(1)->isVisible(), secondLine);
    // Outside text is never markup.
    for (QLabel *label : labels)
        QCOMPARE(label->textFormat(), Qt::PlainText);
}

void ShellComponentsTest::inlineErrorWithoutDismiss()
{
    // Passing a dismiss callback is what creates the dismiss button.
    InlineError withDismiss(QStringLiteral("Couldn’t reach the daemon."), [] {});
    QVERIFY(withDismiss.dismissButton());
    QCOMPARE(accessibleName(withDismiss.dismissButton()), QStringLiteral("Dismiss error"));
    QCOMPARE(withDismiss.dismissButton()->toolTip(), QStringLiteral("Dismiss"));

    // Without a callback there is no dismiss button at all, and the message wraps instead of being
    // cut.
    InlineError plain(QStringLiteral("A long message that wraps rather than being cut off at the end of the row."));
    QVERIFY(!plain.dismissButton());
    QVERIFY(plain.findChildren<QToolButton *>().isEmpty());
    QLabel *text = plain.findChild<QLabel *>();
    QVERIFY(text->wordWrap());
    QCOMPARE(text->textFormat(), Qt::PlainText);
}

void ShellComponentsTest::scopedError()
{
    // Mock-mode model harness; vm1 and vm2 are two different VMs from the harness namespace.
    Harness h(AppModel::Mode::mock, false);
    ScopedError shown(*h.model, ErrorScope::power(vm1));
    ScopedError other(*h.model, ErrorScope::power(vm2));
    // Hidden while its scope holds no error.
    QVERIFY(shown.isHidden());

    h.setError(ErrorScope::power(vm1), QStringLiteral("The VM didn’t start."));
    QVERIFY(!shown.isHidden());
    // An error in one VM's power scope leaves another VM's view hidden.
    QVERIFY(other.isHidden());
    QCOMPARE(shown.error()->message(), QStringLiteral("The VM didn’t start."));

    // A second view of the same scope goes away with it.
    ScopedError twin(*h.model, ErrorScope::power(vm1));
    QVERIFY(!twin.isHidden());
    // Dismissing from one view clears the error in the model, and every view of that scope hides.
    shown.error()->dismissButton()->click();
    QVERIFY(!h.errors().contains(ErrorScope::power(vm1)));
    QVERIFY(shown.isHidden());
    QVERIFY(twin.isHidden());
}

void ShellComponentsTest::resultMark()
{
    ResultMark ok(true);
    QCOMPARE(accessibleName(&ok), QStringLiteral("Succeeded"));
    QCOMPARE(ok.toolTip(), QStringLiteral("Succeeded"));
    QCOMPARE(ok.symbol(), QStringLiteral("checkmark.circle.fill"));
    // setOk switches the accessible name and the symbol together.
    ok.setOk(false);
    QCOMPARE(accessibleName(&ok), QStringLiteral("Failed"));
    QCOMPARE(ok.symbol(), QStringLiteral("xmark.octagon.fill"));
}

// wholePart maps a selection made in the shown, cut text back onto the full text. Any part of the
// selection that covers the cut mark expands to everything the cut hides.
void ShellComponentsTest::elidedLabelCopiesWhatTheCutHides_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("full");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("copied");
    const QString full = QStringLiteral("alpha beta gamma delta");
    QTest::newRow("cut at the end, all") << QStringLiteral("alpha be…") << full << 0 << 9 << full;
    QTest::newRow("cut at the end, the head") << QStringLiteral("alpha be…") << full << 0 << 5 << QStringLiteral("alpha");
    // Selecting only the "…" at index 8 yields just the hidden part: everything after "alpha be".
    QTest::newRow("cut at the end, the mark") << QStringLiteral("alpha be…") << full << 8 << 1 << QStringLiteral("ta gamma delta");
    QTest::newRow("cut in the middle, all") << QStringLiteral("alpha…delta") << full << 0 << 11 << full;
    // Characters 3 to 7 of "alpha…delta" are "ha…de". The mark expands to " beta gamma ", giving
    // "ha beta gamma de".
    QTest::newRow("cut in the middle, through the mark") << QStringLiteral("alpha…delta") << full << 3 << 5
                                                         << QStringLiteral("ha beta gamma de");
    QTest::newRow("cut in the middle, the tail") << QStringLiteral("alpha…delta") << full << 6 << 5 << QStringLiteral("delta");
    QTest::newRow("cut at the start") << QStringLiteral("…delta") << full << 0 << 3 << QStringLiteral("alpha beta gamma de");
    // Shown equals full, so the "…" is the text's own and maps to itself.
    QTest::newRow("a whole text with its own mark") << QStringLiteral("wait…") << QStringLiteral("wait…") << 0 << 5
                                                    << QStringLiteral("wait…");
    // Only the final "…" is the cut; the one after "a" is text and is kept as is.
    QTest::newRow("a cut text with a mark of its own") << QStringLiteral("a…b c…") << QStringLiteral("a…b c d e") << 0 << 7
                                                       << QStringLiteral("a…b c d e");
    // An empty shown text gives an empty copy whatever range is asked for.
    QTest::newRow("nothing shown") << QString() << full << 0 << 3 << QString();
}

void ShellComponentsTest::elidedLabelCopiesWhatTheCutHides()
{
    QFETCH(QString, shown);
    QFETCH(QString, full);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(QString, copied);
    QCOMPARE(ElidedLabel::wholePart(shown, full, start, length), copied);
}

// fittedLines splits text into at most maxLines lines. When text remains beyond the last allowed
// line, that line gets a "…" and the cut flag is set. Trailing line breaks and trailing blanks are
// not remaining text.
void ShellComponentsTest::fittedLinesEndWhereTheTextEnds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("cut");
    // Wide enough for every line: only line breaks end a line here.
    QTest::newRow("a line break at the end, one line")
        << QStringLiteral("Ran the tests\n") << 1 << QStringList{QStringLiteral("Ran the tests")} << false;
    QTest::newRow("a line break at the end of the third line")
        << QStringLiteral("a\nb\nc\n") << 3 << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}
        << false;
    QTest::newRow("a line break at the end, three lines")
        << QStringLiteral("Ran the tests\n") << 3 << QStringList{QStringLiteral("Ran the tests")} << false;
    // Two trailing breaks are still only line ends, so one line and no cut.
    QTest::newRow("two line breaks at the end")
        << QStringLiteral("Ran the tests\n\n") << 3 << QStringList{QStringLiteral("Ran the tests")} << false;
    QTest::newRow("more text after the line break")
        << QStringLiteral("Ran the tests\nagain") << 1 << QStringList{QStringLiteral("Ran the tests…")} << true;
    QTest::newRow("a fourth line") << QStringLiteral("a\nb\nc\nd") << 3
                                   << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c…")} << true;
    // CRLF and a lone CR break a line as LF does, and no line keeps the CR.
    QTest::newRow("CRLF line endings") << QStringLiteral("one\r\ntwo\r\nthree\r\n") << 3
                                       << QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}
                                       << false;
    QTest::newRow("CRLF, a fourth line") << QStringLiteral("one\r\ntwo\r\nthree\r\nfour") << 3
                                         << QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three…")}
                                         << true;
    QTest::newRow("CRLF, more text after the first line")
        << QStringLiteral("Ran the tests\r\nagain") << 1 << QStringList{QStringLiteral("Ran the tests…")} << true;
    QTest::newRow("a lone CR") << QStringLiteral("one\rtwo\rthree") << 2
                               << QStringList{QStringLiteral("one"), QStringLiteral("two…")} << true;
    // Line endings converted twice: the CRs before an LF end one line.
    QTest::newRow("a run of CRs before an LF") << QStringLiteral("one\r\r\ntwo\r\r\nthree\r\r\n") << 3
                                               << QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}
                                               << false;
    QTest::newRow("a run of CRs before an LF, cut") << QStringLiteral("one\r\r\ntwo\r\r\nthree\r\r\n") << 2
                                                    << QStringList{QStringLiteral("one"), QStringLiteral("two…")} << true;
    // Blanks after the last line break are no more text either.
    QTest::newRow("a blank after the line break, one line")
        << QStringLiteral("Ran the tests\n ") << 1 << QStringList{QStringLiteral("Ran the tests")} << false;
    QTest::newRow("a blank after the line break, three lines")
        << QStringLiteral("Ran the tests\n ") << 3 << QStringList{QStringLiteral("Ran the tests")} << false;
    // Blanks before the break of a cut line are dropped before the "…" is added.
    QTest::newRow("blanks before the line break of a cut line")
        << QStringLiteral("Ran the tests \t\nagain") << 1 << QStringList{QStringLiteral("Ran the tests…")} << true;
    // A blank line inside the text is text.
    QTest::newRow("a blank line inside") << QStringLiteral("one\r\n\r\ntwo") << 3
                                         << QStringList{QStringLiteral("one"), QString(), QStringLiteral("two")} << false;
}

void ShellComponentsTest::fittedLinesEndWhereTheTextEnds()
{
    QFETCH(QString, text);
    QFETCH(int, maxLines);
    QFETCH(QStringList, lines);
    QFETCH(bool, cut);
    // Starts at the opposite of the expected flag, so the row fails if fittedLines never writes
    // it.
    bool shownCut = !cut;
    // A 1000 px width means only line breaks, never width, end a line in these rows.
    QCOMPARE(fittedLines(text, QApplication::font(), 1000, maxLines, &shownCut), lines);
    QCOMPARE(shownCut, cut);
}

void ShellComponentsTest::everySymbolDraws()
{
    // Every catalogued name has its icon in the resources and draws
    // something in the requested colour; a name outside draws nothing.
    for (const QString &name : Symbols::catalogue()) {
        // Every catalogued symbol must exist as ":/symbols/<name>.svg" in the resources.
        QVERIFY2(QFile::exists(QStringLiteral(":/symbols/%1.svg").arg(name)), qPrintable(name));
        const QImage image = SymbolIcon::pixmap(name, 22, QColor(Qt::red)).toImage();
        bool painted = false;
        // The scan stops at the first strongly opaque, clearly red pixel: alpha over 128, red over
        // 200, green under 50.
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 128 && qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 50;
        QVERIFY2(painted, qPrintable(name));
    }
    // An unknown name gives a null pixmap and a null icon rather than a placeholder.
    QVERIFY(SymbolIcon::pixmap(QStringLiteral("no.such.symbol"), 22).isNull());
    QVERIFY(SymbolIcon::icon(QStringLiteral("no.such.symbol")).isNull());
}

void ShellComponentsTest::statesHaveTheirOwnSymbols_data()
{
    QTest::addColumn<QString>("one");
    QTest::addColumn<QString>("other");

    QTest::newRow("tray: idle, agents working") << QStringLiteral("cpu") << QStringLiteral("cpu.fill");
    QTest::newRow("tray: idle, agents paused") << QStringLiteral("cpu") << QStringLiteral("pause.circle");
    QTest::newRow("tray: agents working, agents paused") << QStringLiteral("cpu.fill") << QStringLiteral("pause.circle");
    QTest::newRow("close button, failed mark") << QStringLiteral("xmark.circle.fill") << QStringLiteral("xmark.octagon.fill");
    QTest::newRow("succeeded, failed") << QStringLiteral("checkmark.circle.fill") << QStringLiteral("xmark.octagon.fill");
    QTest::newRow("outline pause, filled pause") << QStringLiteral("pause.circle") << QStringLiteral("pause.circle.fill");
    QTest::newRow("toolbar: pause, resume") << QStringLiteral("pause.circle") << QStringLiteral("play.circle");
}

void ShellComponentsTest::statesHaveTheirOwnSymbols()
{
    // Drawn in one colour, two states can only be told apart by their shapes.
    QFETCH(QString, one);
    QFETCH(QString, other);
    // Checked at both icon sizes used, since shapes that differ at one size can merge at another.
    for (int size : {16, 22}) {
        const QImage a = SymbolIcon::pixmap(one, size, QColor(Qt::black)).toImage();
        const QImage b = SymbolIcon::pixmap(other, size, QColor(Qt::black)).toImage();
        QVERIFY(!a.isNull() && !b.isNull());
        // QImage comparison is pixel by pixel, so two identical renders fail here.
        QVERIFY2(a != b, qPrintable(QStringLiteral("%1 and %2 look the same at %3 px").arg(one, other).arg(size)));
    }
}

void ShellComponentsTest::schemeChangeRecolours()
{
    QLabel label;
    // setForeground registers the label, so a later Theme::apply recolours it for the new scheme.
    Theme::setForeground(&label, Theme::Color::secondaryLabel);
    QCOMPARE(label.palette().color(QPalette::WindowText), Theme::color(Theme::Color::secondaryLabel, Theme::Scheme::light));
    Theme::apply(Theme::Scheme::dark);
    QCOMPARE(label.palette().color(QPalette::WindowText), Theme::color(Theme::Color::secondaryLabel, Theme::Scheme::dark));
    // Applying a scheme also replaces the application palette.
    QCOMPARE(QApplication::palette().color(QPalette::Window), Theme::palette(Theme::Scheme::dark).color(QPalette::Window));
    // Switched back to light so later tests still see the light scheme.
    Theme::apply(Theme::Scheme::light);
    QCOMPARE(label.palette().color(QPalette::WindowText), Theme::color(Theme::Color::secondaryLabel, Theme::Scheme::light));
}

void ShellComponentsTest::recolouringALabelWithChildren()
{
    // A selectable label owns a text control: the second colour must land
    // on the label, not on that child.
    QLabel label(QStringLiteral("text"));
    label.setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(&label, Theme::Color::secondaryLabel);
    // The second call replaces the first colour, and the check follows it through a scheme change.
    Theme::setForeground(&label, Theme::Color::red);
    QCOMPARE(label.palette().color(QPalette::WindowText), Theme::color(Theme::Color::red, Theme::Scheme::light));
    Theme::apply(Theme::Scheme::dark);
    QCOMPARE(label.palette().color(QPalette::WindowText), Theme::color(Theme::Color::red, Theme::Scheme::dark));
    // Restores the light scheme for the slots that run after this one.
    Theme::apply(Theme::Scheme::light);
}

void ShellComponentsTest::renderGallery()
{
    // For looking at the components: QUORVEX_RENDER_DIR=/some/dir writes PNGs.
    const QString dir = qEnvironmentVariable("QUORVEX_RENDER_DIR");
    // Skipped unless the render-directory variable names a directory, so normal runs write no
    // files.
    if (dir.isEmpty())
        QSKIP("set QUORVEX_RENDER_DIR to write the gallery");
    Harness h(AppModel::Mode::mock, false);
    // Set before the ScopedError below is built, so the gallery shows the error.
    h.setError(ErrorScope::policy(), QStringLiteral("Couldn’t change the policy: the daemon answered 500."));
    // Every child added through layouts or addRow ends up parented under `gallery` and is
    // destroyed with it.
    QWidget gallery;
    gallery.resize(640, 760);
    auto *layout = new QVBoxLayout(&gallery);
    auto *notice = new NoticeBar(NoticeBar::Style::warning, QStringLiteral("exclamationmark.triangle.fill"),
                                 QStringLiteral("Reconnecting to the daemon…"), QStringLiteral("The last answer is 12 s old."));
    notice->addControl(new QPushButton(QStringLiteral("Details")));
    notice->addControl(new QPushButton(QStringLiteral("Start Daemon")));
    layout->addWidget(notice);
    layout->addWidget(new NoticeBar(NoticeBar::Style::info, QStringLiteral("pause.circle.fill"), QStringLiteral("Agents are paused"), std::nullopt));
    auto *form = new FormPage;
    auto *section = new FormSection(QStringLiteral("Components"));
    auto *badges = new QWidget;
    auto *badgeRow = new QHBoxLayout(badges);
    for (const char *s : {"running", "suspended", "starting", "stopped"})
        badgeRow->addWidget(new StateBadge(PowerState::parse(QString::fromLatin1(s))));
    section->addRow(badges);
    auto *tags = new QWidget;
    auto *tagRow = new QHBoxLayout(tags);
    tagRow->addWidget(new Tag(QStringLiteral("Agent working"), Theme::Color::green, QStringLiteral("sparkles")));
    tagRow->addWidget(new Tag(QStringLiteral("Paused"), Theme::Color::orange));
    tagRow->addWidget(new ResultMark(true));
    tagRow->addWidget(new ResultMark(false));
    VmEntry vm;
    vm.os = QStringLiteral("ubuntu");
    tagRow->addWidget(new OSTile(vm, 32));
    tagRow->addWidget(new AppIconImage(48));
    tagRow->addWidget(new StateDot(PowerState::running(), 10));
    tagRow->addStretch();
    section->addRow(tags);
    section->addRow(QStringLiteral("Token"), new SecretField(QStringLiteral("qvx_0123456789abcdef")));
    section->addRow(QStringLiteral("MCP URL"), new CopyableValue(QStringLiteral("http://127.0.0.1:7777/mcp"), QStringLiteral("Copy URL")));
    section->addRow(QStringLiteral("Copy"), new CopyButton(QStringLiteral("x"), QStringLiteral("Copy Report"), true));
    section->addRow(new ScopedError(*h.model, ErrorScope::policy()));
    section->setFooter(QStringLiteral("A footnote explains the section in a sentence or two and wraps when it is long enough to need it."));
    form->addSection(section);
    form->addStretch();
    layout->addWidget(form, 1);
    // Creates the directory and any missing parents; the two renders then write light and dark
    // PNGs into it.
    QDir().mkpath(dir);
    QVERIFY(Theme::render(&gallery, Theme::Scheme::light).save(dir + QStringLiteral("/components-light.png")));
    QVERIFY(Theme::render(&gallery, Theme::Scheme::dark).save(dir + QStringLiteral("/components-dark.png")));
}

// Builds the application object the widget tests need. The moc include is required because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(ShellComponentsTest)
#include "tst_shell_components.moc"
