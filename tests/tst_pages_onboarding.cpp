/*
 * Drives the onboarding page through Qt Test against a model built by Harness, checking its texts,
 * its Check Again progress, the tool chooser and tool dialog, the terminal button and optional
 * renders. Two static hooks on OnboardingPage stand in for the file dialog and the terminal, and
 * cleanup clears them after every test. Several tests build the page first and then change the
 * model through internals() or the harness, expecting the page to follow without being rebuilt.
 * Tests that open real dialogs show the page first and wait for it to be exposed.
 */
#include "model/AppModel.h"
#include "pages/OnboardingPage.h"
#include "pages/OnboardingTexts.h"
#include "support/AccountFixture.h"
#include "support/Accessibility.h"
#include "support/FileDialogAlert.h"
#include "support/TempHome.h"
#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"
#include "support/PageRender.h"
#include "widgets/CopyableValues.h"
#include "widgets/ErrorsAndNotices.h"

#include <QFile>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

using namespace ModelTest;
using namespace std::chrono_literals;

// Each private slot is a test case that QTEST_MAIN runs in declaration order; a slot ending in
// _data feeds rows to the slot of the same stem.
class TestPagesOnboarding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Theme::apply(Theme::Scheme::light); }
    // The lambdas installed as hooks capture references to one test's locals, so leaving them set
    // would let a later test call into a finished stack frame.
    void cleanup()
    {
        OnboardingPage::setToolChooser({});
        OnboardingPage::setTerminalOpener({});
    }
    void withoutCheckout();
    void withCheckoutAndChosenTool();
    void checkAgainShowsProgressForOneSecond();
    void chooseTool_data();
    void chooseTool();
    void longRefusalKeepsAllItsLines();
    void toolDialog();
    void toolDialogGoesWithThePage();
    void secondPressRaisesTheToolDialog();
    void toolDialogGivenUpInsideQtsAlert_data();
    void toolDialogGivenUpInsideQtsAlert();
    void openTerminal();
    void render();
};

void TestPagesOnboarding::withoutCheckout()
{
    Harness h(AppModel::Mode::live, false);
    OnboardingPage page(*h.model);
    // With no checkout known, the page points at the repository in general and shows the bare
    // install command.
    QCOMPARE(page.stepOneTitle()->text(), QStringLiteral("Open Terminal in your copy of the Quorvex repository"));
    QCOMPARE(page.stepOneText()->text(), QStringLiteral("The folder that contains scripts/install.sh."));
    QCOMPARE(page.commandLabel()->text(), QStringLiteral("./scripts/install.sh"));
    QCOMPARE(page.copyCommandButton()->value(), QStringLiteral("./scripts/install.sh"));
    QCOMPARE(page.copyCommandButton()->accessibleName(), QStringLiteral("Copy command"));
    // The searched list is exactly what OnboardingTexts builds from no chosen tool, the model's
    // directory and the home folder, so the page adds nothing of its own.
    QCOMPARE(page.searchedPlaces(),
             OnboardingTexts::searchedLocations(std::nullopt, h.model->paths().directory, QDir::homePath()));
    // With no tool chosen, the installer record leads the list.
    QVERIFY(page.searchedPlaces().first().endsWith(QStringLiteral("install.json  (installer record)")));
    QCOMPARE(page.checkAgainButton()->accessibleName(), QStringLiteral("Check Again"));
    QCOMPARE(page.checkAgainButton()->accessibleDescription(), QStringLiteral("Looks for the quorvex command-line tool"));
    QCOMPARE(page.chooseToolButton()->text(), QStringLiteral("Choose the Tool…"));
    QCOMPARE(page.chooseToolButton()->accessibleDescription(), QStringLiteral("Select the quorvex executable manually"));
}

void TestPagesOnboarding::withCheckoutAndChosenTool()
{
    Harness h(AppModel::Mode::live, false);
    OnboardingPage page(*h.model);
    // The folder name holds a space and an apostrophe, so both the home abbreviation and the shell
    // quoting show in the texts below.
    const QString checkout = QDir::homePath() + QStringLiteral("/src/it's mine");
    internals(*h.model).setRepositoryHint(checkout);
    QCOMPARE(page.stepOneTitle()->text(), QStringLiteral("Open Terminal"));
    QCOMPARE(page.stepOneText()->text(), QStringLiteral("Your checkout is at ~/src/it's mine."));
    // A single quote cannot be escaped inside a single-quoted shell word, so the apostrophe closes
    // the quote, comes as \' and reopens it: it's mine becomes 'it'\''s mine'. The C++ literal
    // doubles the backslash.
    const QString command = QStringLiteral("cd '") + QDir::homePath() + QStringLiteral("/src/it'\\''s mine' && ./scripts/install.sh");
    QCOMPARE(page.commandLabel()->text(), command);
    QCOMPARE(page.copyCommandButton()->value(), command);
    internals(*h.model).setCLIPathOverride(QStringLiteral("/opt/tools/quorvex"));
    // Once a tool path is set, it leads the list and the installer record moves to second place.
    QCOMPARE(page.searchedPlaces().first(), QStringLiteral("/opt/tools/quorvex  (your choice)"));
    QVERIFY(page.searchedPlaces().at(1).endsWith(QStringLiteral("  (installer record)")));
}

void TestPagesOnboarding::checkAgainShowsProgressForOneSecond()
{
    Harness h(AppModel::Mode::live, false);
    h.setConnection(ConnectionState::checking());
    OnboardingPage page(*h.model);
    page.checkAgainButton()->click();
    QVERIFY(page.isChecking());
    QCOMPARE(page.checkAgainButton()->accessibleName(), QStringLiteral("Checking installation"));
    QVERIFY(page.checkAgainButton()->text().isEmpty());
    // The button stays enabled while checking, which is what lets the second press below land.
    QVERIFY(page.checkAgainButton()->isEnabled());
    // The first press's timer ends it, not the second's. The second press
    // comes half a second after the first, and a reference looks 1.25 s after
    // the first: a quarter second after the first press's end is due, a
    // quarter second before the second press's. All on precise timers: on a
    // busy machine they fire late, but those past their time fire in the
    // order they were due.
    constexpr auto shown = 1000ms;
    constexpr auto gap = 500ms;
    std::optional<bool> checkingAtSecondPress;
    std::optional<bool> checkingAtReference;
    QTimer::singleShot(gap, Qt::PreciseTimer, &page, [&] {
        checkingAtSecondPress = page.isChecking();
        page.checkAgainButton()->click();
    });
    QTimer::singleShot(shown + gap / 2, Qt::PreciseTimer, &page,
                       [&] { checkingAtReference = page.isChecking(); });
    // QTRY_VERIFY on the optional tests has_value, so it only waits until the reference timer has
    // fired, up to QTRY's default timeout; the stored value is judged on the next lines.
    QTRY_VERIFY(checkingAtReference);
    // Comparing an optional with true compares the stored value when there is one; an empty
    // optional, from a timer that never fired, also fails.
    QVERIFY2(checkingAtSecondPress == true, "ended before the second press");
    QVERIFY2(checkingAtReference == false, "the second press put the end off");
    QCOMPARE(page.checkAgainButton()->text(), QStringLiteral("Check Again"));
    QCOMPARE(page.checkAgainButton()->accessibleName(), QStringLiteral("Check Again"));
    // The check itself ran: no tool in this home, so the model says so.
    QTRY_COMPARE(h.model->connection(), ConnectionState::noCLI());
}

void TestPagesOnboarding::chooseTool_data()
{
    // The mode is an octal permission set: 0700 lets only the owner read, write and run the file;
    // 0600 drops run; 0770 gives the group the same rights as the owner.
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("error");
    QTest::newRow("executable") << "quorvex" << 0700 << false << QString();
    QTest::newRow("not executable") << "notes.txt" << 0600 << false << QStringLiteral("“notes.txt” isn’t an executable file.");
    // The angle-bracket name must reach the message unchanged, with no escaping.
    QTest::newRow("markup in the name") << "<b>x" << 0600 << false << QStringLiteral("“<b>x” isn’t an executable file.");
    QTest::newRow("group may write it") << "quorvex" << 0770 << false
                                        << QStringLiteral("“quorvex” can be changed by other users, so the app won’t run it. "
                                                          "Choose a file that only you or the system can change. "
                                                          "Other accounts that can change it: alice.");
    // A cancelled chooser still counts as one ask, but it sets no override and no error.
    QTest::newRow("cancelled") << "quorvex" << 0700 << true << QString();
}

void TestPagesOnboarding::chooseTool()
{
    QFETCH(QString, file);
    QFETCH(int, mode);
    QFETCH(bool, cancel);
    QFETCH(QString, error);
    // The group holds another account, so its write access counts.
    const std::unique_ptr<AccountFixture> accounts = AccountFixture::make(AccountFixture::Setup::listedByAnother);
    Harness h(AppModel::Mode::live, false);
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    QFile tool(path);
    QVERIFY(tool.open(QIODevice::WriteOnly));
    // A shebang line is enough content; the mode set below decides each row's outcome.
    tool.write("#!/bin/sh\n");
    tool.close();
    // Set outright: the process's umask must not decide the mode.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
    int asked = 0;
    // This hook stands in for the file dialog: it counts each call and returns the prepared path,
    // or nullopt to act as a cancel.
    OnboardingPage::setToolChooser([&](QWidget *) -> std::optional<QString> {
        ++asked;
        return cancel ? std::nullopt : std::optional(path);
    });
    OnboardingPage page(*h.model);
    page.chooseToolButton()->click();
    QCOMPARE(asked, 1);
    auto *scoped = page.findChild<ScopedError *>();
    QVERIFY(scoped);
    // An empty expected error covers both success and cancel: no cli-scoped error and a hidden
    // ScopedError, with the override set only on success.
    if (error.isEmpty()) {
        QVERIFY(!h.errors().contains(ErrorScope::cli()));
        QVERIFY(scoped->isHidden());
        // canonicalFilePath resolves any symlinks in the temporary folder's path, and the override
        // is compared in that resolved form.
        QCOMPARE(h.model->cliPathOverride(),
                 cancel ? std::nullopt : std::optional(QFileInfo(path).canonicalFilePath()));
    } else {
        QCOMPARE(h.errors().value(ErrorScope::cli()), error);
        QVERIFY(!scoped->isHidden());
        QCOMPARE(scoped->error()->message(), error);
        // A refused file leaves no override behind.
        QVERIFY(!h.model->cliPathOverride());
    }
}

void TestPagesOnboarding::longRefusalKeepsAllItsLines()
{
    Harness h(AppModel::Mode::live, false);
    OnboardingPage page(*h.model);
    // This size leaves the refusal wrapping onto several lines.
    page.resize(920, 1150);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    h.setError(ErrorScope::cli(), QStringLiteral("“quorvex” can be changed by other users, so the app won’t run it. "
                                                 "Choose a file that only you or the system can change."));
    QLabel *message = page.findChild<ScopedError *>()->findChild<QLabel *>();
    QVERIFY(message);
    // On a shown page, and again after each change of scheme, the message
    // gets the height its wrapped lines need.
    for (Theme::Scheme scheme : {Theme::Scheme::light, Theme::Scheme::dark}) {
        Theme::apply(scheme);
        // Events are processed in two rounds, so that events posted while the first round handles
        // the scheme change also run before measuring.
        QApplication::processEvents();
        QApplication::processEvents();
        // This first check makes sure the text really wraps at this width. Without it, the height
        // check below could pass with a single line.
        QVERIFY(message->heightForWidth(message->width()) > QFontMetrics(message->font()).height());
        QVERIFY2(message->height() >= message->heightForWidth(message->width()),
                 qPrintable(QString::number(message->height())));
    }
    // The scheme goes back to light, the one initTestCase set, so later tests do not start in
    // dark.
    Theme::apply(Theme::Scheme::light);
}

void TestPagesOnboarding::toolDialog()
{
    // makeToolDialog hands back a dialog with no parent, so the unique_ptr owns and deletes it.
    std::unique_ptr<QFileDialog> dialog(OnboardingPage::makeToolDialog(nullptr));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Choose the quorvex Command-Line Tool"));
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("Choose"));
    // Hidden in the filter lets dot files be listed and chosen.
    QVERIFY(dialog->filter().testFlag(QDir::Hidden));
    QVERIFY(dialog->filter().testFlag(QDir::Files));
}

void TestPagesOnboarding::toolDialogGoesWithThePage()
{
    Harness h(AppModel::Mode::live, false);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quorvex"));
    QVERIFY(TempHome::writeScript(path, "exit 0\n", 0700));
    // The page is heap-allocated so the timer below can delete it; the QPointer turns null when
    // that happens.
    auto *page = new OnboardingPage(*h.model);
    QPointer<OnboardingPage> pageAlive(page);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    // What the periodic tool search does when it finds the tool while the
    // dialog is open: the page gives way to another.
    QPointer<QFileDialog> dialog;
    bool wasOpen = false;
    // The zero timer is queued before the click and runs only when an event loop turns, which
    // happens while the click keeps the dialog open. Passing page as context drops the timer if
    // the page is already gone.
    QTimer::singleShot(0, page, [&] {
        dialog = page->findChild<QFileDialog *>();
        wasOpen = dialog && dialog->isVisible();
        delete page;
    });
    page->chooseToolButton()->click();
    QTRY_VERIFY(!pageAlive);
    QVERIFY(wasOpen);
    // The dialog was found as a child of the page, so deleting the page took it too.
    QVERIFY(!dialog);

    // The app carries on: the next page's dialog hands its file over.
    OnboardingPage next(*h.model);
    next.show();
    QVERIFY(QTest::qWaitForWindowExposed(&next));
    next.chooseToolButton()->click();
    dialog = next.findChild<QFileDialog *>();
    QVERIFY(dialog && dialog->isVisible());
    dialog->selectFile(path);
    // QFileDialog declares accept() protected. Through a QDialog pointer the public slot is
    // reachable and still dispatches virtually to the file dialog's override, which takes the
    // selected file.
    static_cast<QDialog *>(dialog.data())->accept();
    // QTRY allows the chosen path to reach the model after accept returns.
    QTRY_COMPARE(h.model->cliPathOverride(), std::optional(QFileInfo(path).canonicalFilePath()));
    // Once done, the dialog is deleted, not merely hidden.
    QTRY_VERIFY(!dialog);
}

// A second "Choose the Tool…" while the dialog is open raises it.
void TestPagesOnboarding::secondPressRaisesTheToolDialog()
{
    Harness h(AppModel::Mode::live, false);
    OnboardingPage page(*h.model);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    pressWhileTheDialogIsOpen(&page, page.chooseToolButton());
}

void TestPagesOnboarding::toolDialogGivenUpInsideQtsAlert_data()
{
    QTest::addColumn<bool>("deletePage"); // else the dialog is cancelled
    QTest::newRow("cancelled by a screen reader") << false;
    QTest::newRow("page deleted") << true;
}

void TestPagesOnboarding::toolDialogGivenUpInsideQtsAlert()
{
    QFETCH(bool, deletePage);
    Harness h(AppModel::Mode::live, false);
    QTemporaryDir dir;
    // The path is built from the canonical temporary folder, so the override, stored canonically,
    // compares equal to it directly at the end.
    const QString path = QDir(QFileInfo(dir.path()).canonicalFilePath()).filePath(QStringLiteral("quorvex"));
    QVERIFY(TempHome::writeScript(path, "exit 0\n", 0700));
    // A unique_ptr owns the page so the alert callback can delete it with reset(); otherwise the
    // page is deleted when the test returns.
    auto owned = std::make_unique<OnboardingPage>(*h.model);
    OnboardingPage *page = owned.get();
    QPointer<OnboardingPage> pageAlive(page);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    page->chooseToolButton()->click();
    QPointer<QFileDialog> dialog = page->findChild<QFileDialog *>();
    QVERIFY(dialog && dialog->isVisible());

    // The tool search may find the tool and replace the page while Qt's
    // alert is open; a screen reader reaches the dialog's buttons meanwhile.
    QPointer<QMessageBox> alert;
    bool alertWasOpen = false;
    // insideNotFoundAlert runs the first lambda while the alert is open over the dialog, and is
    // given the second lambda to tell when the dialog is finished: gone or hidden.
    QVERIFY(insideNotFoundAlert(dialog, [&](QMessageBox *open) {
        alert = open;
        alertWasOpen = open && open->isVisible();
        if (deletePage) {
            owned.reset();
            return;
        }
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        // Cancel is pressed through the accessibility interface, as a screen reader would, not by
        // a mouse click.
        QVERIFY(doAccessibleAction(buttons->button(QDialogButtonBox::Cancel), QAccessibleActionInterface::pressAction()));
    }, [&dialog] { return !dialog || !dialog->isVisible(); }));
    QVERIFY(alertWasOpen);
    // The page survives only in the cancel row.
    QCOMPARE(bool(pageAlive), !deletePage);
    QTRY_VERIFY(!dialog);
    // Either way the alert goes with the dialog, and no override is set.
    QVERIFY(!alert);
    QVERIFY(!h.model->cliPathOverride());
    if (deletePage)
        return;

    // The page carries on: its next dialog hands the file over.
    page->chooseToolButton()->click();
    dialog = page->findChild<QFileDialog *>();
    QVERIFY(dialog && dialog->isVisible());
    dialog->selectFile(path);
    static_cast<QDialog *>(dialog.data())->accept();
    // No canonicalFilePath is needed here, because path was built from the canonical folder.
    QTRY_COMPARE(h.model->cliPathOverride(), std::optional(path));
    QTRY_VERIFY(!dialog);
}

void TestPagesOnboarding::openTerminal()
{
    Harness h(AppModel::Mode::live, false);
    QStringList opened;
    bool answer = true;
    // The opener records each folder it is given and returns answer. answer is captured by
    // reference, so setting it to false later changes what the next click gets.
    OnboardingPage::setTerminalOpener([&](const QString &folder) {
        opened << folder;
        return answer;
    });
    // The checkout holds a space and a semicolon; the opener must receive it exactly as the model
    // holds it, with no shell quoting added.
    const QString checkout = QStringLiteral("/tmp/a b;c");
    internals(*h.model).setRepositoryHint(checkout);
    OnboardingPage page(*h.model);
    // With a checkout known, the button shows and the hint stays hidden.
    QVERIFY(!page.openTerminalButton()->isHidden());
    QVERIFY(page.terminalHint()->isHidden());
    page.openTerminalButton()->click();
    QCOMPARE(opened, QStringList{checkout});
    QVERIFY(page.terminalHint()->isHidden());
    answer = false;
    page.openTerminalButton()->click();
    // A failed open reveals the terminal hint.
    QVERIFY(!page.terminalHint()->isHidden());
}

void TestPagesOnboarding::render()
{
    // Images are written only when PageRender::wanted() agrees; otherwise the test is skipped with
    // a message naming the variable to set.
    if (!PageRender::wanted())
        QSKIP("set QUORVEX_RENDER_DIR to write the pages");
    Harness h(AppModel::Mode::live, false);
    // The model is given a checkout, a chosen tool and a cli error, so the render carries the
    // checkout command, the tool's entry and the error together.
    internals(*h.model).setRepositoryHint(QDir::homePath() + QStringLiteral("/src/quorvex"));
    internals(*h.model).setCLIPathOverride(QDir::homePath() + QStringLiteral("/bin/quorvex-old"));
    h.setError(ErrorScope::cli(), QStringLiteral("“notes.txt” isn’t an executable file."));
    OnboardingPage page(*h.model);
    QVERIFY(PageRender::renderBoth(&page, QStringLiteral("onboarding"), QSize(920, 1150)));
    // The longest refusal, for a tool that others could change.
    h.setError(ErrorScope::cli(), QStringLiteral("“quorvex” can be changed by other users, so the app won’t run it. "
                                                 "Choose a file that only you or the system can change."));
    // The same page is rendered again after only the error changed, with no rebuild.
    QVERIFY(PageRender::renderBoth(&page, QStringLiteral("onboarding-unsafe-tool"), QSize(920, 1150)));
}

QTEST_MAIN(TestPagesOnboarding)
#include "tst_pages_onboarding.moc"
