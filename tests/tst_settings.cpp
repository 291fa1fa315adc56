#include "settings/FileDesktop.h"
#include "settings/LegalSheet.h"
#include "settings/SettingsView.h"
#include "settings/SizeField.h"
#include "model/ToolSafety.h"

#include "model/AppModel.h"
#include "model/DesktopNotifications.h"
#include "model/NotificationCenter.h"
#include "model/NotificationService.h"
#include "support/AccountFixture.h"
#include "support/Accessibility.h"
#include "support/AppModelTestAccess.h"
#include "support/FileDialogAlert.h"
#include "support/ModelHarness.h"
#include "support/PageRender.h"
#include "support/PrivateBus.h"
#include "support/TempHome.h"
#include "support/ManualClock.h"
#include "widgets/ErrorsAndNotices.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <sys/stat.h>

using namespace ModelTest;
using namespace std::chrono_literals;

namespace {
// Harness whose connection is set to connected in its constructor, before any view is built over
// it; cases switch it to notRunning later to exercise the unreachable path. The mode defaults to
// live.
struct Connected : Harness {
    explicit Connected(AppModel::Mode mode = AppModel::Mode::live)
        : Harness(mode)
    {
        setConnection(ConnectionState::connected());
    }
};

// Keeps only requests whose path is the policy endpoint, whatever their method, in recorded order;
// cases count the result to prove that exactly one write went out, or none.
QList<StandIn::Request> policyRequests(const StandIn::StandInDaemon &daemon)
{
    QList<StandIn::Request> found;
    for (const StandIn::Request &request : daemon.requests())
        if (request.path == "/api/policy")
            found << request;
    return found;
}

// Focus first so the key events reach the edit, and select all so the typed text replaces the
// current value instead of being appended to it. Return then ends the edit; an empty text still
// sends Return.
void typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Answers the file dialog and records reveals, instead of the desktop.
struct FakeDesktop final : FileDesktop {
    // The path the dialog reports. Left empty, chooseExistingFile never calls back, which is how
    // cases model a cancelled dialog.
    std::optional<QString> answer;
    // Paths passed to reveal, in call order; the completion callback is dropped and never run.
    QStringList revealed;
    // One entry per chooser opened, recorded even when no answer is given.
    QStringList startFolders;
    void reveal(const QString &path, std::function<void()>) override { revealed << path; }
    // Records the start folder before answering, so it is kept for a cancelled dialog too. The
    // answer is delivered synchronously, inside the click that opened the chooser, so checks
    // placed right after the click already see its effect.
    void chooseExistingFile(QWidget *, const QString &, const QString &, const QString &startFolder,
                            std::function<void(const QString &)> chosen) override
    {
        startFolders << startFolder;
        if (answer)
            chosen(*answer);
    }
};

// Moves ownership of a new fake into FileDesktop and returns a raw pointer for the case to
// configure and inspect. That pointer depends on FileDesktop keeping the object, and cleanup
// replaces it after every case, so it must not be kept from one case to the next.
FakeDesktop *installFakeDesktop()
{
    auto desktop = std::make_unique<FakeDesktop>();
    FakeDesktop *raw = desktop.get();
    FileDesktop::replace(std::move(desktop));
    return raw;
}

// Notification center whose authorization answer is set by the test. Requesting authorization and
// adding a notification both report failure, and openSettings only counts calls, so a case can
// check that the row's button reached it.
class FixedCenter final : public NotificationCenter {
public:
    // Returned unchanged by every authorizationStatus call; notDetermined unless a case sets it.
    NotificationAuthorization status = NotificationAuthorization::notDetermined;
    // What canOpenSettings reports; the notifications-off row hides its button when this is false.
    bool opensSettings = true;
    // Incremented once per openSettings call; a single click is expected to give 1.
    int settingsOpened = 0;
    void becomeDelegate() override {}
    QCoro::Task<NotificationAuthorization> authorizationStatus() override { co_return status; }
    QCoro::Task<bool> requestAuthorization() override { co_return false; }
    QCoro::Task<bool> add(NotificationRequest) override { co_return false; }
    void openSettings() override { ++settingsOpened; }
    bool canOpenSettings() const override { return opensSettings; }
};

// Sets an environment variable (unset when `value` is null) for as long as it lives.
class EnvironmentOverride {
public:
    // Captures both the old value and whether the variable was set at all, because an empty
    // variable and an unset one differ and the destructor must restore the right one. A null
    // QByteArray unsets the variable; an empty but non-null one sets it to the empty string.
    EnvironmentOverride(const char *name, const QByteArray &value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_wasSet(qEnvironmentVariableIsSet(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Restores exactly the captured state when the case leaves scope, including an early return
    // from a failed QVERIFY or a QSKIP.
    ~EnvironmentOverride()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // Copying is barred so that two destructors never restore the same variable twice.
    EnvironmentOverride(const EnvironmentOverride &) = delete;
    EnvironmentOverride &operator=(const EnvironmentOverride &) = delete;

private:
    // Stored as the pointer given, so the name must outlive the object; cases pass string
    // literals.
    const char *m_name;
    QByteArray m_old;
    bool m_wasSet;
};

// The notifications-off row's button, if it has one.
QPushButton *openSettingsButton(QWidget *row)
{
    // Keeps the last button in findChildren order rather than the first. The result is null when
    // the row holds no button, and callers check for that with QVERIFY.
    QPushButton *found = nullptr;
    for (QPushButton *button : row->findChildren<QPushButton *>())
        found = button;
    return found;
}

// Writes a script that exits 0 and then sets the mode again with chmod. chmod is not affected by
// the umask, so bits such as the group write in 0775 or the world write in 0757 really end up on
// the file. Both steps must succeed for a true result.
bool writeTool(const QString &path, int mode)
{
    return TempHome::writeScript(path, "exit 0\n", mode) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}
}

// Qt Test runs the private slots in declaration order; each name_data slot supplies the rows for
// the slot of the same name without the suffix.
class TestSettings : public QObject {
    Q_OBJECT

private slots:
    // Runs after every case, so a fake desktop installed by one case does not carry over into
    // later cases.
    void cleanup() { FileDesktop::replace(nullptr); }

    void portText_data();
    void portText();
    void controlsFollowReachability_data();
    void controlsFollowReachability();
    void policySwitchSendsOneMember_data();
    void policySwitchSendsOneMember();
    void failedPolicyChangeShowsOnTheForm_data();
    void failedPolicyChangeShowsOnTheForm();
    void backgroundSwitchShowsWorkUnderWay_data();
    void backgroundSwitchShowsWorkUnderWay();
    void backgroundSwitchNeedsToolOnlyInLiveMode_data();
    void backgroundSwitchNeedsToolOnlyInLiveMode();
    void notificationsOffRow_data();
    void notificationsOffRow();
    void systemSettingsButtonFollowsTheDesktop_data();
    void systemSettingsButtonFollowsTheDesktop();
    void sizeFieldsWithoutStatus();
    void sizeEdits_data();
    void sizeEdits();
    void stepperReadsAndSetsTheFieldsValue();
    void sizeOutsideRangeShownUnchanged();
    void sizeFieldLeftWithoutTypingSendsNothing();
    void toolSection_data();
    void toolSection();
    void chooserStartFolder_data();
    void chooserStartFolder();
    void choosingATool_data();
    void choosingATool();
    void chooserGoesWithThePage();
    void secondPressRaisesTheChooser();
    void chooserGivenUpInsideQtsAlert_data();
    void chooserGivenUpInsideQtsAlert();
    void guardedOwnersAndModes_data();
    void guardedOwnersAndModes();
    void aboutVersion_data();
    void aboutVersion();
    void aboutAndLegal();
    void settingsWindowRecordsVisibility();
    void sampleDataForm();
};

// Rows cover where the running port comes from. With no status the daemon info supplies it; with a
// status, its optional daemon entry does. When the policy port differs, the text keeps the running
// port and names the policy port for after a restart, e.g. 8000 against 7865. Numbers are written
// without digit grouping.
void TestSettings::portText_data()
{
    QTest::addColumn<bool>("hasStatus");
    QTest::addColumn<qint64>("policyPort");
    QTest::addColumn<std::optional<qint64>>("running");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no status, no port") << false << qint64(0) << std::optional<qint64>() << "None";
    QTest::newRow("no status, running port") << false << qint64(0) << std::optional<qint64>(7865) << "7865";
    QTest::newRow("same ports") << true << qint64(7865) << std::optional<qint64>(7865) << "7865";
    QTest::newRow("policy differs") << true << qint64(8000) << std::optional<qint64>(7865)
                                    << "7865 (restart the daemon to use 8000)";
    QTest::newRow("status without running port") << true << qint64(8000) << std::optional<qint64>() << "8000";
    QTest::newRow("five digits, no grouping") << true << qint64(12345) << std::optional<qint64>(12345) << "12345";
}

// Checks the static text function and the label of a freshly built view against the same expected
// text, so both must read the model the same way.
void TestSettings::portText()
{
    QFETCH(bool, hasStatus);
    QFETCH(qint64, policyPort);
    QFETCH(std::optional<qint64>, running);
    QFETCH(QString, expected);
    Harness h(AppModel::Mode::live, false);
    if (hasStatus) {
        StatusResponse status;
        status.policy.daemonPort = policyPort;
        // The daemon entry is created only when the row has a running port, so the
        // status-without-running-port row leaves it empty and the policy port 8000 is shown
        // instead.
        if (running)
            status.daemon = DaemonStatus{};
        if (running)
            status.daemon->port = *running;
        internals(*h.model).apply(status);
    } else if (running) {
        DaemonInfo info;
        info.port = *running;
        internals(*h.model).setDaemonInfo(info);
    }
    QCOMPARE(SettingsView::portText(*h.model), expected);
    SettingsView view(*h.model, false);
    // The view is built after the model is filled in, so this checks the text it reads at
    // construction.
    QCOMPARE(view.portLabel()->text(), expected);
}

void TestSettings::controlsFollowReachability_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("keepStatus");
    QTest::newRow("reachable") << true << true;
    QTest::newRow("connection lost, status kept") << false << true;
    QTest::newRow("no status") << false << false;
}

// Rows cover three states: reachable, connection lost with the status kept, and lost with the
// status cleared as well.
void TestSettings::controlsFollowReachability()
{
    QFETCH(bool, reachable);
    QFETCH(bool, keepStatus);
    Connected h;
    StatusResponse status = *h.status();
    // notifyOnAgentStart is turned off in the applied status, so a checked switch can only come
    // from the no-status row.
    status.policy.notifyOnAgentStart = false;
    internals(*h.model).apply(status);
    if (!reachable)
        h.setConnection(ConnectionState::notRunning());
    if (!keepStatus)
        h.clearStatus();

    SettingsView view(*h.model, true);
    QCOMPARE(view.notificationSwitch()->isChecked(), !keepStatus); // no status reads as on
    QCOMPARE(view.notificationSwitch()->isEnabled(), reachable);
    QCOMPARE(view.runDiagnosticsButton()->isEnabled(), reachable);
    QCOMPARE(view.screenshotSection()->isEnabled(), reachable);
    QVERIFY(view.menuBarSwitch()->isEnabled());
    QCOMPARE(view.notificationSwitch()->accessibleName(), QStringLiteral("Notify when an agent starts working on a VM"));
    QCOMPARE(view.runDiagnosticsButton()->text(), QStringLiteral("Run Diagnostics…"));
    QCOMPARE(view.runDiagnosticsButton()->accessibleDescription(),
             QStringLiteral("Runs checks for Parallels Desktop, the daemon, and optionally a VM"));

    // The menu bar switch works whatever the daemon does (a status kept
    // from before a lost connection still decides what it shows).
    const bool before = h.model->showMenuBar();
    view.menuBarSwitch()->click();
    // Traced per row: reachable, the click flips the setting; lost with a status kept, it stays as
    // before; no status, it flips. The expression encodes exactly these three outcomes.
    QCOMPARE(h.model->showMenuBar(), reachable || !keepStatus ? !before : before);
    // Whatever happened, the switch must end up showing the model's value, not merely the state
    // its own click left it in.
    QCOMPARE(view.menuBarSwitch()->isChecked(), h.model->showMenuBar());

    // Coming back enables what depends on the daemon.
    if (!reachable) {
        // Reconnecting after the view exists proves the controls follow connection changes, not
        // only the state at construction.
        h.setConnection(ConnectionState::connected());
        QCOMPARE(view.notificationSwitch()->isEnabled(), true);
        QCOMPARE(view.runDiagnosticsButton()->isEnabled(), true);
    }
}

// One row per operation for each switch, each naming the JSON key that switch must send on its
// own.
void TestSettings::policySwitchSendsOneMember_data()
{
    QTest::addColumn<bool>("notification");
    QTest::addColumn<QString>("key");
    QTest::addColumn<Operation>("operation");
    for (Operation operation : allOperations) {
        QTest::addRow("notifications, %s", operationName(operation)) << true << "notify_on_agent_start" << operation;
        QTest::addRow("menu bar, %s", operationName(operation)) << false << "show_menu_bar" << operation;
    }
}

void TestSettings::policySwitchSendsOneMember()
{
    QFETCH(bool, notification);
    QFETCH(QString, key);
    QFETCH(Operation, operation);
    Connected h;
    Policy answered = h.status()->policy;
    (notification ? answered.notifyOnAgentStart : answered.showMenuBar) = false;
    h.daemon.setRoute("POST", "/api/policy", StandIn::Reply::json(policyBody(answered)));
    SettingsView view(*h.model, true);
    QCheckBox *toggle = notification ? view.notificationSwitch() : view.menuBarSwitch();
    QVERIFY(toggle->isChecked());
    QVERIFY(operate(toggle, operation));
    // Revision taken right after the click; the later check that it grows proves the daemon's
    // reply was applied as a further change.
    const qint64 changed = h.revision();
    QVERIFY(!toggle->isChecked());
    QTRY_COMPARE(policyRequests(h.daemon).size(), 1);
    // The body holds only the changed member, e.g. {"show_menu_bar": false}, never the whole
    // policy.
    QCOMPARE(bodyOf(policyRequests(h.daemon).first()), (QJsonObject{{key, false}}));
    QTRY_VERIFY(h.revision() > changed);

    // Another client turns it on again: the switch follows and sends nothing.
    h.daemon.clearRequests();
    StatusResponse status = *h.status();
    (notification ? status.policy.notifyOnAgentStart : status.policy.showMenuBar) = true;
    // Applying a status from outside must move the switch without it sending anything back to the
    // daemon.
    internals(*h.model).apply(status);
    QVERIFY(toggle->isChecked());
    h.expectNoRequestSent();
}

void TestSettings::failedPolicyChangeShowsOnTheForm_data()
{
    QTest::addColumn<bool>("settingsWindow");
    QTest::addColumn<bool>("size");
    QTest::newRow("notification switch, main window") << false << false;
    QTest::newRow("notification switch, settings window") << true << false;
    QTest::newRow("screenshot size, settings window") << true << true;
}

// The policy error must appear on whichever form made the change, whether the main page or the
// settings window's own form.
void TestSettings::failedPolicyChangeShowsOnTheForm()
{
    QFETCH(bool, settingsWindow);
    QFETCH(bool, size);
    Connected h;
    // Every policy write fails with 409 and an error text containing markup; the check below only
    // asks that the message contain that text unchanged.
    h.daemon.setRoute("POST", "/api/policy", StandIn::Reply::json("{\"error\":\"policy is <i>locked</i>\"}", 409));
    // Gives the model a status to read back after the failed write, which is what returns the
    // controls to the daemon's values.
    h.daemon.setRoute("GET", "/api/status", StandIn::Reply::json(StandIn::statusBody(2)));
    SettingsWindowContent window(*h.model);
    SettingsView page(*h.model, true);
    // Both forms exist at once; the row picks which one is exercised and checked.
    SettingsView &view = settingsWindow ? *window.form() : page;
    QVERIFY(!view.policyError()->isVisibleTo(&view));

    if (size) {
        // One step up from 1280 gives 1344, since the width steps by 64. The write waits for the
        // 0.7 s pause, hence the clock advance.
        view.widthField()->stepper()->stepBy(1);
        QCOMPARE(view.widthField()->textField()->text(), QStringLiteral("1344"));
        h.clock->advance(700ms);
    } else {
        view.notificationSwitch()->click();
    }
    QTRY_VERIFY(view.policyError()->isVisibleTo(&view));
    QVERIFY(view.policyError()->error()->message().contains(QStringLiteral("policy is <i>locked</i>")));
    // The control shows the daemon's value again, next to the reason.
    QTRY_VERIFY(view.notificationSwitch()->isChecked());
    // 1280 is the daemon's width again once the failed write has been undone.
    QTRY_COMPARE(view.widthField()->textField()->text(), QStringLiteral("1280"));
    // Dismissing clears it for good.
    view.policyError()->error()->dismissButton()->click();
    QVERIFY(!view.policyError()->isVisibleTo(&view));
    // Dismissing also removes the stored policy error from the model, so it cannot show up again
    // on another form.
    QVERIFY(!h.errors().contains(ErrorScope::policy()));
}

void TestSettings::backgroundSwitchShowsWorkUnderWay_data()
{
    QTest::addColumn<bool>("startOn");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<Operation>("operation");
    for (Operation operation : allOperations) {
        QTest::addRow("turning on, %s", operationName(operation)) << false << "Installing the login item…" << operation;
        QTest::addRow("turning off, %s", operationName(operation)) << true << "Removing the login item…" << operation;
    }
}

// The switch must show the work under way, then take its new value only after the work has
// finished.
void TestSettings::backgroundSwitchShowsWorkUnderWay()
{
    QFETCH(bool, startOn);
    QFETCH(QString, progress);
    QFETCH(Operation, operation);
    // In mock mode the work completes only once the manual clock advances, which lets the case
    // inspect the state in between.
    Connected h(AppModel::Mode::mock);
    // Set through internals as a plain assignment; the end of the case relies on such a change
    // starting no work.
    internals(*h.model).assignKeepRunningInBackground(startOn);
    SettingsView view(*h.model, true);
    QCheckBox *toggle = view.backgroundSwitch();
    QVERIFY(!view.progressRow()->isVisibleTo(&view));
    QCOMPARE(toggle->isChecked(), startOn);

    QVERIFY(operate(toggle, operation));
    // The switch keeps the old value until the work has succeeded.
    QCOMPARE(toggle->isChecked(), startOn);
    QVERIFY(!toggle->isEnabled());
    QVERIFY(view.progressRow()->isVisibleTo(&view));
    QCOMPARE(view.progressText()->text(), progress);

    // Advancing 700 ms lets the mock work finish; the switch then takes the new value and becomes
    // enabled again.
    h.clock->advance(700ms);
    QTRY_COMPARE(toggle->isChecked(), !startOn);
    QVERIFY(toggle->isEnabled());
    QVERIFY(!view.progressRow()->isVisibleTo(&view));

    // Changed elsewhere, the switch shows it and starts no work of its own.
    internals(*h.model).assignKeepRunningInBackground(startOn);
    QCOMPARE(toggle->isChecked(), startOn);
    // No busy entry under the background key means the outside change started neither an install
    // nor a removal.
    QVERIFY(!h.busy().contains(BusyKey::background()));
    QVERIFY(!view.progressRow()->isVisibleTo(&view));
}

void TestSettings::backgroundSwitchNeedsToolOnlyInLiveMode_data()
{
    QTest::addColumn<AppModel::Mode>("mode");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("live without tool") << AppModel::Mode::live << false;
    QTest::newRow("sample data without tool") << AppModel::Mode::mock << true;
}

// With no tool located, only live mode disables the background switch; sample data leaves it
// enabled.
void TestSettings::backgroundSwitchNeedsToolOnlyInLiveMode()
{
    QFETCH(AppModel::Mode, mode);
    QFETCH(bool, enabled);
    Connected h(mode);
    internals(*h.model).setCLILocation(std::nullopt);
    SettingsView view(*h.model, true);
    QCOMPARE(view.backgroundSwitch()->isEnabled(), enabled);
    if (mode == AppModel::Mode::live) {
        // Locating a tool later enables the switch without rebuilding the view; /usr/bin/true only
        // has to be a path the location can name.
        internals(*h.model).setCLILocation(CLILocation{QStringLiteral("/usr/bin/true"), CLILocation::Source::standardLocation});
        QVERIFY(view.backgroundSwitch()->isEnabled());
    }
}

// Only the denied status shows the row; whether a settings program exists decides just its button.
void TestSettings::notificationsOffRow_data()
{
    QTest::addColumn<NotificationAuthorization>("status");
    QTest::addColumn<bool>("settingsProgram");
    QTest::addColumn<bool>("shown");
    QTest::newRow("not determined") << NotificationAuthorization::notDetermined << true << false;
    QTest::newRow("denied") << NotificationAuthorization::denied << true << true;
    QTest::newRow("denied, no settings program") << NotificationAuthorization::denied << false << true;
    QTest::newRow("authorized") << NotificationAuthorization::authorized << true << false;
    QTest::newRow("provisional") << NotificationAuthorization::provisional << true << false;
}

void TestSettings::notificationsOffRow()
{
    QFETCH(NotificationAuthorization, status);
    QFETCH(bool, settingsProgram);
    QFETCH(bool, shown);
    // The model's home directory and the home environment entry both point into a temporary
    // folder, so nothing is read from or written to the real one.
    QTemporaryDir state;
    // The case keeps this pointer after handing it to the service, to set the answers and later
    // read the counter.
    auto *center = new FixedCenter;
    center->status = status;
    center->opensSettings = settingsProgram;
    AppModel::Services services;
    services.timeSource = std::make_shared<ManualClock>();
    services.preferences = std::make_unique<MemoryPreferences>();
    services.notifications = std::make_shared<NotificationService>(center, false);
    services.homeDirectory = state.path();
    AppModel model(AppModel::Mode::mock, ProcessEnvironment{{QStringLiteral("QUORVEX_HOME"), state.path()}}, std::move(services));

    SettingsView view(model, true);
    // Hidden before show in every row, denied included.
    QVERIFY(!view.notificationsOffRow()->isVisibleTo(&view));
    // Coming on screen asks the desktop again.
    view.show();
    QTRY_COMPARE(view.notificationsOffRow()->isVisibleTo(&view), shown);
    if (shown) {
        QPushButton *open = openSettingsButton(view.notificationsOffRow());
        QVERIFY(open);
        // Says what is missing here and what to do about it.
        QLabel *text = nullptr;
        // Takes the last label that has text, skipping empty labels, in the same way
        // openSettingsButton picks the last button.
        for (QLabel *label : view.notificationsOffRow()->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                text = label;
        QVERIFY(text);
        QVERIFY(text->isVisibleTo(&view));
        QCOMPARE(text->text(), QStringLiteral("No notification service answers on the session bus, so Quorvex can’t show "
                                              "notifications. Start your desktop’s notification service, then come back "
                                              "to this page."));
        QCOMPARE(open->text(), QStringLiteral("Open System Settings…"));
        // No button that does nothing.
        QCOMPARE(open->isVisibleTo(&view), settingsProgram);
        if (settingsProgram) {
            open->click();
            QCOMPARE(center->settingsOpened, 1);
        }
        // Images are rendered only when PageRender asks for them, one per button variant, at a
        // fixed 620 by 640 size.
        if (PageRender::wanted())
            QVERIFY(PageRender::renderBoth(&view, QStringLiteral("settings-notifications-off-")
                                                      + (settingsProgram ? QStringLiteral("button") : QStringLiteral("no-button")),
                                           QSize(620, 640)));
    }
}

// Rows pair a desktop name with a program placed on PATH. The button appears only when the named
// desktop is recognized and its program is found, and it runs that program with a notifications
// argument. The colon-separated value, as in the second row, still counts as GNOME.
void TestSettings::systemSettingsButtonFollowsTheDesktop_data()
{
    QTest::addColumn<QByteArray>("desktop"); // XDG_CURRENT_DESKTOP; null: unset
    QTest::addColumn<QString>("program");    // put on PATH; empty: none
    QTest::addColumn<QString>("opened");     // what the button runs; empty: no button
    QTest::newRow("GNOME with its settings") << QByteArray("GNOME") << "gnome-control-center"
                                             << "gnome-control-center notifications";
    QTest::newRow("Ubuntu's GNOME") << QByteArray("ubuntu:GNOME") << "gnome-control-center"
                                    << "gnome-control-center notifications";
    QTest::newRow("KDE with its settings") << QByteArray("KDE") << "systemsettings" << "systemsettings kcm_notifications";
    QTest::newRow("GNOME without its settings") << QByteArray("GNOME") << "" << "";
    QTest::newRow("XFCE") << QByteArray("XFCE") << "gnome-control-center" << "";
    QTest::newRow("no desktop named") << QByteArray() << "systemsettings" << "";
}

void TestSettings::systemSettingsButtonFollowsTheDesktop()
{
    QFETCH(QByteArray, desktop);
    QFETCH(QString, program);
    QFETCH(QString, opened);
    // A bus without a notification service: notifications are off.
    PrivateBus bus;
    if (!bus.isValid())
        QSKIP("dbus-daemon is not available");
    QTemporaryDir programs;
    const QString mark = programs.filePath(QStringLiteral("ran"));
    // The fake program writes its own base name and arguments into the mark file, e.g.
    // "systemsettings kcm_notifications", which the case compares at the end.
    if (!program.isEmpty())
        QVERIFY(TempHome::writeScript(programs.filePath(program),
                                      "printf '%s %s' \"${0##*/}\" \"$*\" > '" + QFile::encodeName(mark) + "'\n",
                                      0755));
    // PATH holds only the temporary folder, so no real settings program can be found or run; the
    // override restores PATH when the case returns.
    EnvironmentOverride path("PATH", QFile::encodeName(programs.path()));
    // A null value in the desktop column unsets the variable for that row.
    EnvironmentOverride current("XDG_CURRENT_DESKTOP", desktop);

    QTemporaryDir state;
    AppModel::Services services;
    services.timeSource = std::make_shared<ManualClock>();
    services.preferences = std::make_unique<MemoryPreferences>();
    // Notifications go through the private bus, where no service answers, so the row must always
    // show here.
    services.notifications = std::make_shared<NotificationService>(new DesktopNotifications(bus.connect("app")), false);
    services.homeDirectory = state.path();
    AppModel model(AppModel::Mode::mock, ProcessEnvironment{{QStringLiteral("QUORVEX_HOME"), state.path()}}, std::move(services));
    SettingsView view(model, true);
    view.show();
    QTRY_VERIFY(view.notificationsOffRow()->isVisibleTo(&view));
    QPushButton *open = openSettingsButton(view.notificationsOffRow());
    QVERIFY(open);
    QCOMPARE(open->isVisibleTo(&view), !opened.isEmpty());
    // No button is expected, so there is nothing to click and the program must not run.
    if (opened.isEmpty())
        return;
    open->click();
    // The program runs as a separate process, so the case waits for the mark file rather than
    // checking at once.
    QTRY_VERIFY(QFile::exists(mark));
    QFile ran(mark);
    QVERIFY(ran.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(ran.readAll()), opened);
}

// With no status the fields fall back to 1280 and 800 and the whole screenshot section stays
// disabled.
void TestSettings::sizeFieldsWithoutStatus()
{
    Harness h(AppModel::Mode::live, false);
    SettingsView view(*h.model, true);
    QCOMPARE(view.widthField()->textField()->text(), QStringLiteral("1280"));
    QCOMPARE(view.heightField()->textField()->text(), QStringLiteral("800"));
    QVERIFY(!view.screenshotSection()->isEnabled());
    QCOMPARE(view.widthField()->textField()->accessibleName(), QStringLiteral("Maximum width"));
    QCOMPARE(view.widthField()->stepper()->accessibleName(), QStringLiteral("Adjust maximum width"));
    QCOMPARE(view.heightField()->stepper()->accessibleName(), QStringLiteral("Adjust maximum height"));
}

// Typed values outside the range are clamped before sending: width to 320–3840 and height to
// 240–2160, so 5000 becomes 3840 and 100 becomes 240. Width steps by 64 and height by 50, so one
// step up gives 1344 or 850. Each write carries both sizes, the untouched one unchanged.
void TestSettings::sizeEdits_data()
{
    QTest::addColumn<bool>("width");
    QTest::addColumn<QString>("typed"); // empty: step instead
    QTest::addColumn<int>("steps");
    QTest::addColumn<QString>("stepper"); // how it is stepped: "arrows", "keys" or "screen reader"
    QTest::addColumn<qint64>("sentWidth");
    QTest::addColumn<qint64>("sentHeight");

    QTest::newRow("width typed above range") << true << "5000" << 0 << "" << qint64(3840) << qint64(800);
    QTest::newRow("width typed below range") << true << "100" << 0 << "" << qint64(320) << qint64(800);
    QTest::newRow("height typed below range") << false << "100" << 0 << "" << qint64(1280) << qint64(240);
    QTest::newRow("height typed above range") << false << "9999" << 0 << "" << qint64(1280) << qint64(2160);
    for (const char *stepper : {"arrows", "keys", "screen reader"}) {
        QTest::addRow("width stepped up, %s", stepper) << true << "" << 1 << stepper << qint64(1344) << qint64(800);
        QTest::addRow("width stepped down, %s", stepper) << true << "" << -1 << stepper << qint64(1216) << qint64(800);
        QTest::addRow("height stepped up, %s", stepper) << false << "" << 1 << stepper << qint64(1280) << qint64(850);
        QTest::addRow("height stepped down, %s", stepper) << false << "" << -1 << stepper << qint64(1280) << qint64(750);
    }
}

void TestSettings::sizeEdits()
{
    QFETCH(bool, width);
    QFETCH(QString, typed);
    QFETCH(int, steps);
    QFETCH(QString, stepper);
    QFETCH(qint64, sentWidth);
    QFETCH(qint64, sentHeight);
    Connected h;
    // Replies with a default policy; the case only checks what is sent, not what comes back.
    h.daemon.setRoute("POST", "/api/policy", StandIn::Reply::json(policyBody(Policy{})));
    SettingsView view(*h.model, true);
    view.show();
    SizeField *field = width ? view.widthField() : view.heightField();
    // Four ways in: typing, arrow keys on the stepper, the accessible increase or decrease action,
    // or a direct stepBy as the stepper's arrows would do.
    if (!typed.isEmpty())
        typeInto(field->textField(), typed);
    else if (stepper == u"keys")
        QTest::keyClick(field->stepper(), steps > 0 ? Qt::Key_Up : Qt::Key_Down);
    else if (stepper == u"screen reader")
        QVERIFY(doAccessibleAction(field->stepper(), steps > 0 ? QAccessibleActionInterface::increaseAction()
                                                                : QAccessibleActionInterface::decreaseAction()));
    else
        field->stepper()->stepBy(steps);
    // Shown at once, sent once the user has paused for 0.7 s.
    QCOMPARE(field->textField()->text(), QString::number(width ? sentWidth : sentHeight));
    // At 699 ms nothing may be sent yet; processEvents lets any timer that has fired run before
    // the check.
    h.clock->advance(699ms);
    QCoreApplication::processEvents();
    QVERIFY(policyRequests(h.daemon).isEmpty());
    // The last millisecond crosses the 0.7 s pause and must release exactly one request.
    h.clock->advance(1ms);
    QTRY_COMPARE(policyRequests(h.daemon).size(), 1);
    QCOMPARE(bodyOf(policyRequests(h.daemon).first()),
             (QJsonObject{{"screenshot_max_width", sentWidth}, {"screenshot_max_height", sentHeight}}));
}

void TestSettings::stepperReadsAndSetsTheFieldsValue()
{
    Connected h;
    h.daemon.setRoute("POST", "/api/policy", StandIn::Reply::json(policyBody(Policy{})));
    SettingsView view(*h.model, true);
    QAbstractSpinBox *stepper = view.widthField()->stepper();
    // The stepper must expose both a value interface and the spin box role to assistive tools.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(stepper);
    QVERIFY(iface && iface->valueInterface());
    QCOMPARE(iface->role(), QAccessible::SpinBox);
    QCOMPARE(accessibleName(stepper), QStringLiteral("Adjust maximum width"));
    QCOMPARE(accessibleValue(stepper).toLongLong(), qint64(1280));
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("1280"));
    // Range and minimum step reported to assistive tools match the field's clamp range and its
    // 64-pixel step.
    QCOMPARE(iface->valueInterface()->minimumValue().toLongLong(), qint64(320));
    QCOMPARE(iface->valueInterface()->maximumValue().toLongLong(), qint64(3840));
    QCOMPARE(iface->valueInterface()->minimumStepSize().toLongLong(), qint64(64));
    QCOMPARE(accessibleValue(view.heightField()->stepper()).toLongLong(), qint64(800));

    // A value the daemon holds outside the range reads as it is, and
    // showing it sends nothing.
    const qint64 revision = h.revision();
    StatusResponse status = *h.status();
    status.policy.screenshotMaxWidth = 5000;
    // 5000 lies above the 3840 maximum; reading it back unclamped while the revision stays put
    // proves that merely showing a value never writes.
    internals(*h.model).apply(status);
    QCOMPARE(accessibleValue(stepper).toLongLong(), qint64(5000));
    QCOMPARE(h.revision(), revision);

    // A value set by a screen reader is a write like any other: clamped,
    // shown at once and sent after the pause.
    iface->valueInterface()->setCurrentValue(qint64(9000));
    QCOMPARE(view.widthField()->textField()->text(), QStringLiteral("3840"));
    QCOMPARE(accessibleValue(stepper).toLongLong(), qint64(3840));
    h.clock->advance(700ms);
    QTRY_COMPARE(policyRequests(h.daemon).size(), 1);
    QCOMPARE(bodyOf(policyRequests(h.daemon).first()),
             (QJsonObject{{"screenshot_max_width", 3840}, {"screenshot_max_height", 800}}));

    // While the daemon is away the stepper takes no action.
    h.setConnection(ConnectionState::notRunning());
    const qint64 away = h.revision();
    const qint64 shown = accessibleValue(stepper).toLongLong();
    // Both the action list and doAction are checked: hiding the action alone would not prove that
    // calling it does nothing.
    QVERIFY(!iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    iface->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    // A value write while away is ignored too; the revision and shown value must both stay as they
    // were.
    iface->valueInterface()->setCurrentValue(qint64(640));
    QCOMPARE(h.revision(), away);
    QCOMPARE(accessibleValue(stepper).toLongLong(), shown);
}

void TestSettings::sizeOutsideRangeShownUnchanged()
{
    Connected h;
    StatusResponse status = *h.status();
    status.policy.screenshotMaxWidth = 5000;
    internals(*h.model).apply(status);
    SettingsView view(*h.model, true);
    QCOMPARE(view.widthField()->textField()->text(), QStringLiteral("5000"));
    // Even "up" brings a value held outside the range back into it.
    view.widthField()->stepper()->stepBy(1);
    // The step clamps first, so 5000 comes back as 3840 rather than 5064, and the model holds it
    // immediately.
    QCOMPARE(h.status()->policy.screenshotMaxWidth, qint64(3840));
    QCOMPARE(view.widthField()->textField()->text(), QStringLiteral("3840"));
    // Writing the value already shown changes nothing and sends nothing.
    const qint64 revision = h.revision();
    // Typing 3840 over a shown 3840 leaves the revision unchanged.
    typeInto(view.widthField()->textField(), QStringLiteral("3840"));
    QCOMPARE(h.revision(), revision);
}

void TestSettings::sizeFieldLeftWithoutTypingSendsNothing()
{
    Connected h;
    StatusResponse status = *h.status();
    // 4000 lies above the 2160 height maximum, so any focus change that committed the text would
    // clamp it; moving focus in and out must leave it at 4000.
    status.policy.screenshotMaxHeight = 4000;
    internals(*h.model).apply(status);
    SettingsView view(*h.model, true);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.heightField()->textField()->setFocus();
    view.widthField()->textField()->setFocus();
    QCOMPARE(h.status()->policy.screenshotMaxHeight, qint64(4000));
    QCOMPARE(view.heightField()->textField()->text(), QStringLiteral("4000"));
    // Text that is no number puts the shown value back.
    typeInto(view.heightField()->textField(), QStringLiteral("-"));
    QCOMPARE(view.heightField()->textField()->text(), QStringLiteral("4000"));
    QCOMPARE(h.status()->policy.screenshotMaxHeight, qint64(4000));
}

// Each row pairs a tool setup with what the section shows. A stored choice that is missing yields
// a warning without a dismiss button and an extra Use Default button, while the located tool is
// still shown. In sample data the buttons stay visible but are disabled.
void TestSettings::toolSection_data()
{
    QTest::addColumn<AppModel::Mode>("mode");
    QTest::addColumn<QString>("toolInHome"); // relative to home; empty: no tool found
    QTest::addColumn<QString>("storedChoice"); // empty: none
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("warning"); // empty: none
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<bool>("buttonsEnabled");

    QTest::newRow("sample data") << AppModel::Mode::mock << ".local/bin/quorvex" << "" << "Not used with sample data" << ""
                                 << "" << QStringList{"Show in Folder", "Choose…"} << false;
    QTest::newRow("nothing found") << AppModel::Mode::live << "" << "" << "Not found" << "" << ""
                                   << QStringList{"Choose…"} << true;
    QTest::newRow("found in home") << AppModel::Mode::live << ".local/bin/quorvex" << "" << "~/.local/bin/quorvex"
                                   << "Found in a standard location" << "" << QStringList{"Show in Folder", "Choose…"} << true;
    QTest::newRow("chosen tool gone")
        << AppModel::Mode::live << ".local/bin/quorvex" << "~/tools/quorvex" << "~/.local/bin/quorvex"
        << "Found in a standard location"
        << "The tool you chose (~/tools/quorvex) is missing or not executable, so the app is using the default location."
        << QStringList{"Show in Folder", "Use Default", "Choose…"} << true;
}

void TestSettings::toolSection()
{
    QFETCH(AppModel::Mode, mode);
    QFETCH(QString, toolInHome);
    QFETCH(QString, storedChoice);
    QFETCH(QString, location);
    QFETCH(QString, caption);
    QFETCH(QString, warning);
    QFETCH(QStringList, buttons);
    QFETCH(bool, buttonsEnabled);
    // The expected "~/…" texts only match if the view shortens paths against this temporary home.
    TempHome home;
    Connected h(mode);
    if (!toolInHome.isEmpty()) {
        QVERIFY(writeTool(home.filePath(toolInHome), 0755));
        // The tool is written for real and then set directly as found in a standard location.
        internals(*h.model).setCLILocation(CLILocation{home.filePath(toolInHome), CLILocation::Source::standardLocation});
    } else {
        internals(*h.model).setCLILocation(std::nullopt);
    }
    if (!storedChoice.isEmpty())
        internals(*h.model).setCLIPathOverride(storedChoice);
    // A stored tool error, set before the view exists, must show in every row, sample data
    // included.
    h.setError(ErrorScope::cli(), QStringLiteral("Earlier failure"));

    SettingsView view(*h.model, false);
    QCOMPARE(view.locationShown(), location);
    QCOMPARE(view.locationCaption()->isVisibleTo(&view), !caption.isEmpty());
    if (!caption.isEmpty())
        QCOMPARE(view.locationCaption()->text(), caption);
    QCOMPARE(view.missingToolWarning()->isVisibleTo(&view), !warning.isEmpty());
    if (!warning.isEmpty()) {
        QCOMPARE(view.missingToolWarning()->message(), warning);
        QVERIFY(!view.missingToolWarning()->dismissButton());
    }
    QStringList shown;
    // Visible button texts are collected in this fixed order and compared with the row's list.
    for (QPushButton *button : {view.showInFinderButton(), view.useDefaultButton(), view.chooseButton()})
        if (button->isVisibleTo(&view))
            shown << button->text();
    QCOMPARE(shown, buttons);
    QCOMPARE(view.cliButtonRow()->isEnabled(), buttonsEnabled);
    // Stored failures show in every mode.
    bool errorShown = false;
    for (InlineError *error : view.findChildren<InlineError *>())
        errorShown |= error->isVisibleTo(&view) && error->message() == QStringLiteral("Earlier failure");
    QVERIFY(errorShown);

    // Reveal is checked only where the button is both visible and enabled; the fake must receive
    // the full path, not the shortened text.
    if (buttonsEnabled && view.showInFinderButton()->isVisibleTo(&view)) {
        FakeDesktop *desktop = installFakeDesktop();
        view.showInFinderButton()->click();
        QCOMPARE(desktop->revealed, QStringList{home.filePath(toolInHome)});
    }
}

// The chooser opens in the located tool's folder. Without a tool it tries ~/.local/bin, and
// failing that it passes an empty folder so the dialog picks its own.
void TestSettings::chooserStartFolder_data()
{
    QTest::addColumn<bool>("toolFound");
    QTest::addColumn<bool>("localBinExists");
    QTest::addColumn<QString>("expected"); // relative to home, "" for the dialog's default
    QTest::newRow("tool found") << true << true << "tools";
    QTest::newRow("no tool, .local/bin exists") << false << true << ".local/bin";
    QTest::newRow("no tool, no .local/bin") << false << false << "";
}

void TestSettings::chooserStartFolder()
{
    QFETCH(bool, toolFound);
    QFETCH(bool, localBinExists);
    QFETCH(QString, expected);
    TempHome home;
    Connected h;
    if (localBinExists)
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".local/bin")));
    // The tool file is never written here; the start folder comes from the located path alone.
    internals(*h.model).setCLILocation(toolFound ? std::optional(CLILocation{home.filePath("tools/quorvex"), CLILocation::Source::userChoice})
                                      : std::nullopt);
    FakeDesktop *desktop = installFakeDesktop();
    SettingsView view(*h.model, false);
    view.chooseButton()->click();
    QCOMPARE(desktop->startFolders, QStringList{expected.isEmpty() ? QString() : home.filePath(expected)});
    // The fake gives no answer, so opening and cancelling leaves no stored choice behind.
    QVERIFY(!h.model->cliPathOverride());
}

// Modes are octal. A tool is accepted only when neither it nor any folder above it can be changed
// by anyone other than the user or the system. A link is judged by its own folder as well, and the
// link's path rather than its target is what is stored. The sticky bit does not make a
// world-writable folder acceptable.
void TestSettings::choosingATool_data()
{
    QTest::addColumn<QString>("folder");  // inside the temporary home
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("linkFolderMode"); // 0: the tool itself is picked
    QTest::addColumn<QString>("error");   // empty: accepted; "%home" stands for the temporary home

    QTest::newRow("own file in own folder") << "bin" << 0700 << 0755 << 0 << "";
    QTest::newRow("through a link, stored as picked") << "bin" << 0755 << 0700 << 0700 << "";
    QTest::newRow("through a link in a folder everyone may write")
        << "bin" << 0700 << 0755 << 0777 << "“quorvex-link” is in a folder that other users can change (%home/drop), so the app won’t run it.";
    QTest::newRow("group may write the file") << "bin" << 0700 << 0775 << 0
                                              << "“quorvex” can be changed by other users, so the app won’t run it. "
                                                 "Choose a file that only you or the system can change.";
    QTest::newRow("everyone may write the file") << "bin" << 0700 << 0757 << 0 << "can be changed by other users";
    QTest::newRow("everyone may write the folder") << "bin" << 0777 << 0755 << 0 << "is in a folder that other users can change";
    QTest::newRow("everyone may write the folder, sticky") << "bin" << 01777 << 0755 << 0
                                                           << "is in a folder that other users can change";
    QTest::newRow("group may write a folder above") << "shared/bin" << 0700 << 0755 << 0
                                                    << "is in a folder that other users can change";
    QTest::newRow("not executable") << "bin" << 0700 << 0644 << 0 << "“quorvex” isn’t an executable file.";
}

void TestSettings::choosingATool()
{
    QFETCH(QString, folder);
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(int, linkFolderMode);
    QFETCH(QString, error);
    // The group holds another account, so its write access counts.
    const std::unique_ptr<AccountFixture> accounts = AccountFixture::make(AccountFixture::Setup::listedByAnother);
    TempHome home;
    // Home is made private first, so only the modes the row sets can make the path unsafe.
    QVERIFY(::chmod(QFile::encodeName(home.path()).constData(), 0700) == 0);
    // Canonical form, so the expected message matches the resolved path that appears in the error.
    error.replace("%home", QFileInfo(home.path()).canonicalFilePath());
    Connected h;
    const QString tool = home.filePath(folder + "/quorvex");
    QVERIFY(writeTool(tool, fileMode));
    QVERIFY(::chmod(QFile::encodeName(home.filePath(folder)).constData(), folderMode) == 0);
    // For shared/bin the shared folder gets group write (0770), which is what that row tests,
    // while bin itself keeps the row's mode.
    if (folder.contains('/'))
        QVERIFY(::chmod(QFile::encodeName(home.filePath("shared")).constData(), 0770) == 0);
    QString picked = tool;
    if (linkFolderMode != 0) {
        // The link lies in a folder of its own, and the link is what is kept.
        QVERIFY(QDir(home.path()).mkpath("drop"));
        // Mode 0700 for the link's folder is accepted; 0777 is rejected even though the target
        // itself passes.
        QVERIFY(::chmod(QFile::encodeName(home.filePath("drop")).constData(), mode_t(linkFolderMode)) == 0);
        picked = home.filePath("drop/quorvex-link");
        QVERIFY(QFile::link(tool, picked));
    }
    FakeDesktop *desktop = installFakeDesktop();
    desktop->answer = picked;

    SettingsView view(*h.model, false);
    view.chooseButton()->click();
    // On success the stored choice is exactly the picked path, and the location shows it
    // shortened.
    if (error.isEmpty()) {
        QVERIFY2(!h.errors().contains(ErrorScope::cli()), qPrintable(h.errors().value(ErrorScope::cli())));
        QCOMPARE(h.model->cliPathOverride(), std::optional(picked));
        QVERIFY(!h.errors().contains(ErrorScope::cli()));
        QCOMPARE(view.locationShown(), SettingsView::abbreviatedPath(picked));
    } else {
        QVERIFY(!h.model->cliPathOverride());
        // Errors are matched by containment, so the shorter rows check only the key phrase.
        QVERIFY2(h.errors().value(ErrorScope::cli()).contains(error), qPrintable(h.errors().value(ErrorScope::cli())));
    }
    // Cancelling the dialog changes nothing.
    desktop->answer.reset();
    // Compared against whatever the first click left, whether that was success or a refusal.
    const auto before = h.model->cliPathOverride();
    view.chooseButton()->click();
    QCOMPARE(h.model->cliPathOverride(), before);
}

void TestSettings::chooserGoesWithThePage()
{
    TempHome home;
    QVERIFY(::chmod(QFile::encodeName(home.path()).constData(), 0700) == 0);
    Connected h;
    const QString tool = home.filePath("bin/quorvex");
    QVERIFY(writeTool(tool, 0755));
    QVERIFY(::chmod(QFile::encodeName(home.filePath("bin")).constData(), 0700) == 0);
    // Heap-allocated so the timer can delete it while its dialog is open; the QPointer tells the
    // case when it is gone.
    auto *view = new SettingsView(*h.model, false);
    QPointer<SettingsView> viewAlive(view);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // Another page chosen (from the tray menu) while the dialog is open.
    QPointer<QFileDialog> dialog;
    bool wasOpen = false;
    // The zero timer runs once the chooser is up, records whether the dialog was visible, then
    // deletes the page as switching pages would.
    QTimer::singleShot(0, view, [&] {
        dialog = view->findChild<QFileDialog *>();
        wasOpen = dialog && dialog->isVisible();
        delete view;
    });
    view->chooseButton()->click();
    QTRY_VERIFY(!viewAlive);
    QVERIFY(wasOpen);
    // The dialog must be destroyed along with the page that opened it.
    QVERIFY(!dialog);

    // The app carries on: the next page's dialog hands its file over.
    SettingsView next(*h.model, false);
    next.show();
    QVERIFY(QTest::qWaitForWindowExposed(&next));
    // No fake desktop is installed in this case, so a real QFileDialog opens and is found as a
    // child of the page.
    next.chooseButton()->click();
    dialog = next.findChild<QFileDialog *>();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Choose the quorvex Command-Line Tool"));
    QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("Choose"));
    dialog->selectFile(tool);
    // QFileDialog's accept is not public, so it is called through the QDialog base.
    static_cast<QDialog *>(dialog.data())->accept();
    // The stored choice must be the canonical path of the selected tool.
    QTRY_COMPARE(h.model->cliPathOverride(), std::optional(QFileInfo(tool).canonicalFilePath()));
    QTRY_VERIFY(!dialog);
}

// A second "Choose…" while the chooser is open raises it.
void TestSettings::secondPressRaisesTheChooser()
{
    TempHome home;
    Connected h;
    SettingsView view(*h.model, false);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The shared helper presses the button again while the first dialog is still up and checks the
    // outcome.
    pressWhileTheDialogIsOpen(&view, view.chooseButton());
}

void TestSettings::chooserGivenUpInsideQtsAlert_data()
{
    QTest::addColumn<bool>("deletePage"); // else the dialog is cancelled
    QTest::newRow("cancelled by a screen reader") << false;
    QTest::newRow("page deleted") << true;
}

void TestSettings::chooserGivenUpInsideQtsAlert()
{
    QFETCH(bool, deletePage);
    TempHome home;
    QVERIFY(::chmod(QFile::encodeName(home.path()).constData(), 0700) == 0);
    Connected h;
    const QString tool = home.filePath("bin/quorvex");
    QVERIFY(writeTool(tool, 0755));
    QVERIFY(::chmod(QFile::encodeName(home.filePath("bin")).constData(), 0700) == 0);
    // Owned by a unique_ptr so the alert callback can destroy the page simply by resetting it.
    auto owned = std::make_unique<SettingsView>(*h.model, false);
    SettingsView *view = owned.get();
    QPointer<SettingsView> viewAlive(view);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    view->chooseButton()->click();
    QPointer<QFileDialog> dialog = view->findChild<QFileDialog *>();
    QVERIFY(dialog && dialog->isVisible());

    // A screen reader reaches the dialog's buttons while Qt's modal alert
    // blocks it; the tool search may replace the page meanwhile.
    QPointer<QMessageBox> alert;
    bool alertWasOpen = false;
    // The first lambda runs while the not-found alert is open over the dialog; the second reports
    // when the dialog has closed or been destroyed.
    QVERIFY(insideNotFoundAlert(dialog, [&](QMessageBox *open) {
        alert = open;
        alertWasOpen = open && open->isVisible();
        if (deletePage) {
            // Deleting the page from inside the alert must also take down the dialog and the
            // alert.
            owned.reset();
            return;
        }
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        // Cancel is pressed through the accessibility press action rather than a mouse click.
        QVERIFY(doAccessibleAction(buttons->button(QDialogButtonBox::Cancel), QAccessibleActionInterface::pressAction()));
    }, [&dialog] { return !dialog || !dialog->isVisible(); }));
    QVERIFY(alertWasOpen);
    QCOMPARE(bool(viewAlive), !deletePage);
    QTRY_VERIFY(!dialog);
    QVERIFY(!alert);
    // Neither path leaves a stored choice.
    QVERIFY(!h.model->cliPathOverride());
    if (deletePage)
        return;

    // The page carries on: its next dialog hands the file over.
    view->chooseButton()->click();
    dialog = view->findChild<QFileDialog *>();
    QVERIFY(dialog && dialog->isVisible());
    // The canonical path is passed in so the stored value can be compared with it directly.
    const QString canonical = QFileInfo(tool).canonicalFilePath();
    dialog->selectFile(canonical);
    static_cast<QDialog *>(dialog.data())->accept();
    QTRY_COMPARE(h.model->cliPathOverride(), std::optional(canonical));
    QTRY_VERIFY(!dialog);
}

// isGuarded is called with 1000 as its third argument, the owner used in the "mine" rows. Owner
// 1000 or 0 without group or world write counts as guarded; any other owner never does.
void TestSettings::guardedOwnersAndModes_data()
{
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<bool>("guarded");
    QTest::newRow("mine, 0755") << 1000u << 0755u << true;
    QTest::newRow("root, 0755") << 0u << 0755u << true;
    QTest::newRow("another user, 0755") << 1001u << 0755u << false;
    QTest::newRow("mine, group-writable") << 1000u << 0775u << false;
    QTest::newRow("root, world-writable") << 0u << 0757u << false;
}

void TestSettings::guardedOwnersAndModes()
{
    QFETCH(uint, owner);
    QFETCH(uint, mode);
    QFETCH(bool, guarded);
    QCOMPARE(ToolSafety::isGuarded(owner, mode, 1000u), guarded);
}

// Version text is the first value alone, or followed by the second in parentheses. A second value
// equal to the first after trimming is dropped, and an empty map gives the function's own fallback
// text.
void TestSettings::aboutVersion_data()
{
    QTest::addColumn<QVariantMap>("info");
    QTest::addColumn<QString>("expected");
    const QString marketing = QStringLiteral("CFBundleShortVersionString");
    const QString build = QStringLiteral("CFBundleVersion");
    QTest::newRow("marketing and build") << QVariantMap{{marketing, "1.4.0"}, {build, "212"}} << "1.4.0 (212)";
    QTest::newRow("no build") << QVariantMap{{marketing, "1.4.0"}} << "1.4.0";
    QTest::newRow("build equal to marketing") << QVariantMap{{marketing, "1.4.0"}, {build, " 1.4.0 "}} << "1.4.0";
    QTest::newRow("nothing known") << QVariantMap{} << "1.0.2";
}

void TestSettings::aboutVersion()
{
    QFETCH(QVariantMap, info);
    QFETCH(QString, expected);
    QCOMPARE(SettingsView::applicationVersionText(info), expected);
}

void TestSettings::aboutAndLegal()
{
    Connected h;
    SettingsView view(*h.model, true);
    QCOMPARE(view.legalButton()->text(), QStringLiteral("Acknowledgements and Legal…"));
    QCOMPARE(view.legalButton()->accessibleName(), QStringLiteral("Acknowledgements and Legal"));
    QCOMPARE(view.legalButton()->toolTip(), QStringLiteral("License, third-party notices, and privacy"));
    view.show();
    // The sheet always opens on the license, even after the previous sheet was left on privacy.
    view.legalButton()->click();
    QVERIFY(view.legalSheet());
    QCOMPARE(view.legalSheet()->document(), LegalDocument::license);
    view.legalSheet()->setDocument(LegalDocument::privacy);
    QPointer<LegalSheet> first = view.legalSheet();
    // Rejecting closes and deletes the sheet, which QTRY waits for; the next click builds a fresh
    // one.
    first->reject();
    QTRY_VERIFY(first.isNull());
    view.legalButton()->click();
    QCOMPARE(view.legalSheet()->document(), LegalDocument::license);
    view.legalSheet()->reject();

    // Daemon version row only while a version is known.
    QVERIFY(view.daemonVersionRow()->isVisibleTo(&view) == h.model->daemonVersion().has_value());
    StatusResponse status = *h.status();
    status.version = QStringLiteral("2.3.4");
    internals(*h.model).apply(status);
    QVERIFY(view.daemonVersionRow()->isVisibleTo(&view));
    QCOMPARE(view.daemonVersionLabel()->text(), QStringLiteral("2.3.4"));
    // Clearing the status hides the version row again.
    h.clearStatus();
    QVERIFY(!view.daemonVersionRow()->isVisibleTo(&view));
}

void TestSettings::settingsWindowRecordsVisibility()
{
    Connected h;
    SettingsWindowContent content(*h.model);
    // Fixed size of 580 by 640; the window's form does not answer diagnostics requests.
    QCOMPARE(content.size(), QSize(580, 640));
    QVERIFY(!content.form()->answersDiagnosticsRequests());
    // Exactly one change signal is expected per show and per hide.
    QSignalSpy changes(h.model.get(), &AppModel::settingsWindowVisibleChanged);
    content.show();
    QVERIFY(QTest::qWaitForWindowExposed(&content));
    QTRY_VERIFY(h.model->settingsWindowVisible());
    QCOMPARE(changes.size(), 1);
    content.hide();
    QTRY_VERIFY(!h.model->settingsWindowVisible());
    QCOMPARE(changes.size(), 2);
}

void TestSettings::sampleDataForm()
{
    // Snapshot mode, with prepareForSnapshots awaited to completion before any view is built.
    Harness h(AppModel::Mode::snapshot, false);
    QCoro::waitFor(h.model->prepareForSnapshots());
    // With no tool located, sample data disables only the tool buttons; the switches and the
    // diagnostics button stay enabled.
    internals(*h.model).setCLILocation(std::nullopt);
    SettingsView view(*h.model, false);
    QCOMPARE(view.locationShown(), QStringLiteral("Not used with sample data"));
    QVERIFY(!view.cliButtonRow()->isEnabled());
    QVERIFY(view.backgroundSwitch()->isEnabled());
    QVERIFY(view.notificationSwitch()->isEnabled());
    QVERIFY(view.runDiagnosticsButton()->isEnabled());
    QCOMPARE(view.portLabel()->text(), SettingsView::portText(*h.model));
    // Sample data provides a port, so the text is never "None".
    QVERIFY(view.portLabel()->text() != QStringLiteral("None"));
    QCOMPARE(view.widthField()->textField()->text(), QString::number(h.status()->policy.screenshotMaxWidth));
    QCOMPARE(view.daemonVersionRow()->isVisibleTo(&view), h.model->daemonVersion().has_value());
}

// Creates the application object the widgets need and runs every slot; the moc include that
// follows is needed because the test class is declared in this .cpp file.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
