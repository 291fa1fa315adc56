#include "tst_vm_fixture.h"

#include "vm/Confirmation.h"
#include "vm/VMAgentSections.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/FormLayout.h"

#include <QLineEdit>
#include <QPushButton>

using namespace VMTest;
using namespace StandIn;
using namespace std::chrono_literals;

// Registers std::optional<QString> so QTest data columns can hold an absent account as well as an
// empty one.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Built from the first VM's path, so it matches the save and removal requests the section sends
// for that VM.
const QByteArray passwordPath = ModelTest::vm1Path + "/password";
}

class TestVMPassword : public QObject
{
    Q_OBJECT

private slots:
    // Qt runs init before every test function, so a question recorded by one test cannot satisfy
    // the confirmation checks of a later one.
    void init() { Confirmation::clearLastQuestion(); }

    void sectionFollowsTheStoredAccount_data();
    void sectionFollowsTheStoredAccount();
    void sheetStartsFromTheStoredAccount();
    void saveNeedsAnAccountAndAPassword_data();
    void saveNeedsAnAccountAndAPassword();
    void saveSendsTheTrimmedAccountAndTheExactPassword();
    void failedSaveStaysInTheSheet();
    void failedSaveAfterCancelShowsInTheSection();
    void removalAsksFirstAndWaitsForASave();
    void unreachableDaemonLeavesAnOpenSheetUsable();
};

// Each row pairs a stored account and password flag with the visible label texts in order and the
// visible button titles. An absent account shows "None", but an empty name shows no account value
// at all. Both of these rows offer only "Set Password…".
void TestVMPassword::sectionFollowsTheStoredAccount_data()
{
    QTest::addColumn<std::optional<QString>>("user");
    QTest::addColumn<bool>("hasPassword");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("buttons");
    const QString footer = "Agents can type this at the VM’s login screen. The daemon keeps it in a private file on "
                           "this computer; agents never see it.";
    QTest::newRow("nothing stored") << std::optional<QString>() << false
                                    << QStringList{"Sign-in Password", "Account", "None", "Password", "Not set", footer}
                                    << QStringList{"Set Password…"};
    QTest::newRow("account and password")
        << std::optional<QString>("dev") << true
        << QStringList{"Sign-in Password", "Account", "dev", "Password", "Saved on this computer", footer}
        << QStringList{"Remove…", "Change…"};
    QTest::newRow("empty account") << std::optional<QString>("") << false
                                   << QStringList{"Sign-in Password", "Account", "Password", "Not set", footer}
                                   << QStringList{"Set Password…"};
}

// Only buttons visible to the section are collected, so a hidden button such as Remove with
// nothing stored is not counted. Each visible button's accessible name must equal its text.
void TestVMPassword::sectionFollowsTheStoredAccount()
{
    QFETCH(std::optional<QString>, user);
    QFETCH(bool, hasPassword);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, buttons);
    PageHarness h;
    // Edits the harness's first VM before the section is built, so the section reads the changed
    // entry when it is created.
    h.setVM(0, [&](VmEntry &vm) {
        vm.agent.signinUser = user;
        vm.agent.hasPassword = hasPassword;
    });
    PasswordSection section(*h.model, h.vm());
    QCOMPARE(labelTexts(&section), texts);
    QStringList shownButtons;
    for (QPushButton *b : section.findChildren<QPushButton *>()) {
        if (b->isVisibleTo(&section)) {
            shownButtons.append(b->text());
            QCOMPARE(b->accessibleName(), b->text());
        }
    }
    QCOMPARE(shownButtons, buttons);
}

// The sheet is pre-filled with the stored account, "dev" in the default data, but never with the
// password. After the account is reset and passed in through setVM, a newly opened sheet starts
// empty, so each sheet reads the account at the moment it opens.
void TestVMPassword::sheetStartsFromTheStoredAccount()
{
    PageHarness h;
    PasswordSection section(*h.model, h.vm());
    PasswordSheet *sheet = section.openSheet();
    QCOMPARE(sheet->windowTitle(), QString("Sign-in Password for “Build VM 1”"));
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(sheet->userField()->text(), QString("dev"));
    QCOMPARE(sheet->passwordField()->text(), QString());
    QCOMPARE(sheet->passwordField()->echoMode(), QLineEdit::Password);
    QCOMPARE(sheet->userField()->placeholderText(), QString("Guest user name"));
    QCOMPARE(sheet->passwordField()->placeholderText(), QString("Required"));
    QVERIFY(sheet->saveButton()->isDefault());

    h.setVM(0, [](VmEntry &vm) { vm.agent.signinUser.reset(); });
    section.setVM(h.vm());
    PasswordSheet *second = section.openSheet();
    QCOMPARE(second->userField()->text(), QString());
}

// Spaces and tabs are trimmed from the account before the emptiness check, while the password only
// needs to be non-empty. A lone line break counts as an account, which matches trimmedAccount in
// tst_vmrules keeping newlines.
void TestVMPassword::saveNeedsAnAccountAndAPassword_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("both") << "dev" << "pw" << true;
    QTest::newRow("account of blanks") << " \t " << "pw" << false;
    QTest::newRow("no password") << "dev" << "" << false;
    QTest::newRow("password of blanks") << "dev" << "   " << true;
    QTest::newRow("account of a line break") << "\n" << "pw" << true;
}

void TestVMPassword::saveNeedsAnAccountAndAPassword()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, enabled);
    PageHarness h;
    PasswordSection section(*h.model, h.vm());
    PasswordSheet *sheet = section.openSheet();
    sheet->userField()->setText(user);
    sheet->passwordField()->setText(password);
    QCOMPARE(sheet->saveButton()->isEnabled(), enabled);
    QVERIFY(sheet->cancelButton()->isEnabled());
}

// The 200 ms delay leaves time to check the saving state: Save is disabled, Cancel stays enabled
// and the section shows progress. The sheet is held in a QPointer because it is deleted once the
// save succeeds, and QTRY_VERIFY(!sheet) waits for that. The body carries the account with its
// outer tabs and spaces removed and the password unchanged, spaces included.
void TestVMPassword::saveSendsTheTrimmedAccountAndTheExactPassword()
{
    PageHarness h;
    h.setVM(0, [](VmEntry &vm) {
        vm.agent.signinUser.reset();
        vm.agent.hasPassword = false;
    });
    h.daemon.setRoute("POST", passwordPath,
                      Reply::json(R"({"user":"dev user","has_password":true})").after(200ms));
    PasswordSection section(*h.model, h.vm());
    QPointer<PasswordSheet> sheet = section.openSheet();
    sheet->userField()->setText(" \tdev user\t ");
    sheet->passwordField()->setText("  s3cret ");
    sheet->saveButton()->click();
    QVERIFY(sheet->isSaving());
    QVERIFY(!sheet->saveButton()->isEnabled());
    QVERIFY(sheet->cancelButton()->isEnabled());
    QVERIFY(section.showsProgress());
    QTRY_VERIFY(!sheet);
    const QJsonObject body = ModelTest::bodyOf(h.daemon.requests().last());
    QCOMPARE(body.value("user").toString(), QString("dev user"));
    QCOMPARE(body.value("password").toString(), QString("  s3cret "));
    // Hands the section the model's entry as updated from the reply. That reply has has_password
    // true, which brings up the saved text and the Remove and Change buttons.
    section.setVM(*h.model->vm(vm1));
    QVERIFY(showsText(&section, "Saved on this computer"));
    QVERIFY(button(&section, "Remove…"));
    QVERIFY(button(&section, "Change…"));
}

// A 400 reply keeps the sheet open and shows the daemon's error text inside it. The typed password
// is kept, and no error is filed under the VM's password scope.
void TestVMPassword::failedSaveStaysInTheSheet()
{
    PageHarness h;
    h.daemon.setRoute("POST", passwordPath, Reply::json(R"({"error":"guest account unknown"})", 400));
    PasswordSection section(*h.model, h.vm());
    PasswordSheet *sheet = section.openSheet();
    sheet->passwordField()->setText("typed");
    sheet->saveButton()->click();
    QTRY_VERIFY(!sheet->isSaving());
    QVERIFY(sheet->isVisible());
    QVERIFY(sheet->errorText().contains("guest account unknown"));
    QVERIFY(showsText(sheet, sheet->errorText()));
    QCOMPARE(sheet->passwordField()->text(), QString("typed"));
    QVERIFY(!h.errors().contains(ErrorScope::password(vm1)));
}

// Cancel is clicked while the 500 reply is still pending. The sheet closes at once, and the
// failure that arrives later is filed under the password scope and shown by the section's
// ScopedError widget.
void TestVMPassword::failedSaveAfterCancelShowsInTheSection()
{
    PageHarness h;
    h.daemon.setRoute("POST", passwordPath, Reply::json(R"({"error":"vault locked"})", 500).after(200ms));
    PasswordSection section(*h.model, h.vm());
    QPointer<PasswordSheet> sheet = section.openSheet();
    sheet->passwordField()->setText("typed");
    sheet->saveButton()->click();
    sheet->cancelButton()->click();
    QTRY_VERIFY(!sheet);
    QTRY_VERIFY(h.errors().contains(ErrorScope::password(vm1)));
    QVERIFY(h.errors().value(ErrorScope::password(vm1)).contains("vault locked"));
    auto *error = section.findChild<ScopedError *>()->error();
    QTRY_VERIFY(error->isVisibleTo(&section));
}

// While the delayed POST runs, Remove is disabled but Set stays enabled, and Remove is enabled
// again once the save finishes. A declined confirmation sends nothing, so only the POST is
// recorded. An accepted one sends DELETE, and the reply clears hasPassword in the model.
void TestVMPassword::removalAsksFirstAndWaitsForASave()
{
    PageHarness h;
    h.daemon.setRoute("POST", passwordPath, Reply::json(R"({"user":"dev","has_password":true})").after(200ms));
    h.daemon.setRoute("DELETE", passwordPath, Reply::json(R"({"user":"dev","has_password":false})"));
    PasswordSection section(*h.model, h.vm());
    QPointer<PasswordSheet> sheet = section.openSheet();
    sheet->passwordField()->setText("pw");
    sheet->saveButton()->click();
    QVERIFY(!section.removeButton()->isEnabled()); // a removal now would be dropped
    QVERIFY(section.setButton()->isEnabled());
    QTRY_VERIFY(section.removeButton()->isEnabled());

    Confirmation::setNextAnswer(false);
    section.removeButton()->click();
    QCOMPARE(Confirmation::lastQuestion()->title, QString("Remove the sign-in password for “Build VM 1”?"));
    QCOMPARE(Confirmation::lastQuestion()->message,
             QString("Agents won’t be able to sign in to this VM until you set it again."));
    QCOMPARE(Confirmation::lastQuestion()->confirmText, QString("Remove"));
    // Lets the event loop run, so any request the declined click queued would be recorded before
    // the count is checked.
    QTest::qWait(50);
    QCOMPARE(h.actionLines().size(), 1);

    Confirmation::setNextAnswer(true);
    section.removeButton()->click();
    QTRY_COMPARE(h.actionLines().size(), 2);
    QCOMPARE(h.actionLines().last(), "DELETE " + passwordPath);
    QTRY_VERIFY(!h.model->vm(vm1)->agent.hasPassword);
}

// After the daemon becomes unreachable, the section's form and Set button turn disabled. A sheet
// opened earlier stays enabled, and its Save button still follows the typed fields.
void TestVMPassword::unreachableDaemonLeavesAnOpenSheetUsable()
{
    PageHarness h;
    PasswordSection section(*h.model, h.vm());
    PasswordSheet *sheet = section.openSheet();
    h.setUnreachable();
    QVERIFY(!section.form()->isEnabled());
    QVERIFY(!section.setButton()->isEnabledTo(&section));
    sheet->passwordField()->setText("pw");
    QVERIFY(sheet->isEnabled());
    QVERIFY(sheet->saveButton()->isEnabled());
}

// QTEST_MAIN creates the QApplication the widgets need. The moc include supplies the meta-object
// for a QObject class declared in this .cpp file.
QTEST_MAIN(TestVMPassword)
#include "tst_vmpassword.moc"
