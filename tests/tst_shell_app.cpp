/*
 * Tests the shell around the main window: version strings read from an info map, the About panel,
 * the menu bar extra and its tray icon, menu shortcuts, accessible names of controls, and the
 * layout-log switch. The tray tests pair a model Harness with a TrayStandIn passed in through
 * MenuBarHooks. That way the test decides when and how the tray answers, and counts how often it
 * is asked. LogCapture swaps the process's message handler for the life of one object, so tests
 * can count the log lines of the application's own categories. initTestCase applies the light
 * theme once, before every test.
 */
#include "model/AppVersion.h"
#include "shell/AboutPanel.h"
#include "shell/AppCommands.h"
#include "shell/Application.h"
#include "shell/MainWindow.h"
#include "shell/MenuBarMenu.h"
#include "shell/Notices.h"
#include "shell/Sidebar.h"
#include "shell/TrayAvailability.h"
#include "support/Accessibility.h"
#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"
#include "support/TrayHost.h"
#include "support/TrayStandIn.h"
#include "widgets/Theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolBar>

#include <QCoro/QCoroTask>

using namespace ModelTest;

namespace {

// Log lines of the application's categories, captured while the object lives;
// Qt's own warnings apart.
struct LogCapture {
    // Static so that the capture-free lambda installed as the handler can reach them; cleared on
    // each construction, so only one capture should be alive at a time.
    static inline QStringList lines;
    static inline QStringList warnings;
    // The handler that was in place before; the destructor puts it back.
    QtMessageHandler previous;
    LogCapture()
    {
        lines.clear();
        warnings.clear();
        // Lines whose category starts with the application's prefix are kept at any level, while
        // other categories keep only warnings, which menuBarExtraNeedsATray searches for Qt's tray
        // complaint. Nothing is passed on to the previous handler, so captured messages never
        // reach the console.
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (QByteArray(context.category).startsWith("com.quorvex.app"))
                lines << message;
            else if (type == QtWarningMsg)
                warnings << message;
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    // Counts whole messages that match exactly, not substrings.
    qsizetype count(const QString &line) const { return lines.count(line); }
};

} // namespace

class ShellAppTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Theme::apply(Theme::Scheme::light); }

    void versions_data();
    void versions();
    void aboutPanel();
    void menuBarExtraLog();
    void menuBarExtraNeedsATray_data();
    void menuBarExtraNeedsATray();
    void trayIconShownAsTheTrayAnswers();
    void desktopTrayFollowsTheBus();
    void menuShortcutsInEveryWindow_data();
    void menuShortcutsInEveryWindow();
    void everyControlHasAName_data();
    void everyControlHasAName();
    void layoutLogOnlyWhenAsked_data();
    void layoutLogOnlyWhenAsked();
};

void ShellAppTest::versions_data()
{
    QTest::addColumn<QVariantMap>("info");
    QTest::addColumn<QString>("marketing");
    QTest::addColumn<QString>("build");   // empty: none
    QTest::addColumn<QString>("line");

    // Builds a map holding only the keys whose QVariant is valid, so passing {} leaves a key out,
    // which is a different case from a blank string.
    const auto info = [](QVariant version, QVariant build, QVariant commit) {
        QVariantMap map;
        if (version.isValid())
            map.insert(QStringLiteral("CFBundleShortVersionString"), version);
        if (build.isValid())
            map.insert(QStringLiteral("CFBundleVersion"), build);
        if (commit.isValid())
            map.insert(QStringLiteral("QuorvexCommit"), commit);
        return map;
    };
    // The rows show the rules: a missing, blank or non-text version falls back to 1.0.2, and
    // values are trimmed. A build equal to the version counts as none. A trimmed commit is added
    // in parentheses unless it reads as unknown, in any letter case.
    QTest::newRow("nothing") << QVariantMap() << "1.0.2" << "" << "Quorvex 1.0.2";
    QTest::newRow("blank version") << info(QStringLiteral(" \n"), {}, {}) << "1.0.2" << "" << "Quorvex 1.0.2";
    QTest::newRow("version not a text") << info(42, {}, {}) << "1.0.2" << "" << "Quorvex 1.0.2";
    QTest::newRow("trimmed") << info(QStringLiteral(" 2.1.0\n"), QStringLiteral(" 77 "), {}) << "2.1.0" << "77" << "Quorvex 2.1.0";
    QTest::newRow("build equal to version") << info(QStringLiteral("2.1.0"), QStringLiteral("2.1.0"), {}) << "2.1.0" << ""
                                            << "Quorvex 2.1.0";
    QTest::newRow("commit") << info(QStringLiteral("2.1.0"), {}, QStringLiteral(" abc1234 ")) << "2.1.0" << ""
                            << "Quorvex 2.1.0 (abc1234)";
    QTest::newRow("unknown commit") << info(QStringLiteral("2.1.0"), {}, QStringLiteral(" UnKnown ")) << "2.1.0" << ""
                                    << "Quorvex 2.1.0";
}

void ShellAppTest::versions()
{
    QFETCH(QVariantMap, info);
    QFETCH(QString, marketing);
    QFETCH(QString, build);
    QFETCH(QString, line);
    QCOMPARE(AppVersion::marketing(info), marketing);
    // The build is optional; no build is compared as the empty string.
    QCOMPARE(AppVersion::build(info).value_or(QString()), build);
    QCOMPARE(AppVersion::commandVersion(info), line);
}

void ShellAppTest::aboutPanel()
{
    AboutPanel panel;
    QCOMPARE(panel.windowTitle(), QStringLiteral("About Quorvex"));
    QStringList texts;
    for (QLabel *label : panel.findChildren<QLabel *>())
        texts << label->text();
    QVERIFY(texts.contains(QStringLiteral("Quorvex")));
    QVERIFY(texts.contains(panel.versionText()));
    QVERIFY(texts.contains(AboutPanel::credits));
    // The version label must follow the marketing version read from the running application's own
    // info.
    QVERIFY(panel.versionText().startsWith(QStringLiteral("Version ") + AppVersion::marketing(AppVersion::applicationInfo())));
}

void ShellAppTest::menuBarExtraLog()
{
    LogCapture log;
    Harness h(AppModel::Mode::live, false);
    // The setting is on before the extra is built, so its first decision is to insert.
    internals(*h.model).setCachedShowMenuBar(true);
    TrayStandIn tray(true);
    MenuBarHooks hooks;
    hooks.tray = &tray;
    MenuBarExtra extra(*h.model, hooks);
    QCOMPARE(log.count(QStringLiteral("Menu bar extra inserted")), 1);

    // Other changes log nothing; a change of the setting logs once.
    h.setConnection(ConnectionState::notRunning());
    QCOMPARE(log.count(QStringLiteral("Menu bar extra inserted")), 1);
    h.model->setShowMenuBar(false);
    QCOMPARE(log.count(QStringLiteral("Menu bar extra removed")), 1);
    h.setConnection(ConnectionState::checking());
    QCOMPARE(log.count(QStringLiteral("Menu bar extra removed")), 1);
    h.model->setShowMenuBar(true);
    // Turning the setting back on inserts again, giving two inserted lines in all.
    QCOMPARE(log.count(QStringLiteral("Menu bar extra inserted")), 2);

    // The menu is rebuilt from the model.
    QVERIFY(extra.menu()->actions().first()->text() == h.model->menuHeadline());
}

void ShellAppTest::menuBarExtraNeedsATray_data()
{
    QTest::addColumn<bool>("tray");
    QTest::newRow("desktop with a tray") << true;
    QTest::newRow("desktop without a tray") << false;
}

void ShellAppTest::menuBarExtraNeedsATray()
{
    QFETCH(bool, tray);
    LogCapture log;
    Harness h(AppModel::Mode::live, false);
    internals(*h.model).setCachedShowMenuBar(true);
    TrayStandIn desktop(tray);
    MenuBarHooks hooks;
    hooks.tray = &desktop;
    MenuBarExtra extra(*h.model, hooks);
    // The log tells whether an icon is there, not what the setting asks for.
    QCOMPARE(log.count(QStringLiteral("Menu bar extra inserted")), tray ? 1 : 0);
    QCOMPARE(log.count(QStringLiteral("Menu bar extra removed")), tray ? 0 : 1);
    // Without a tray, no icon object exists at all; it is not just hidden.
    QCOMPARE(extra.icon() != nullptr, tray);
    if (tray) {
        QVERIFY(extra.icon()->isVisible());
        QVERIFY(!extra.icon()->icon().isNull());
    }
    // The icon had its image before it was shown.
    QVERIFY2(!log.warnings.contains(QStringLiteral("QSystemTrayIcon::setVisible: No Icon set")),
             qPrintable(log.warnings.join(u'\n')));
}

// Qt's icon asks the tray's host and waits for it when it is made and
// shown: that happens only as the tray answers, and the tray is asked only
// when the icon is to be shown, never because the model changed.
void ShellAppTest::trayIconShownAsTheTrayAnswers()
{
    Harness h(AppModel::Mode::live, false);
    internals(*h.model).setCachedShowMenuBar(true);
    TrayStandIn tray;
    MenuBarHooks hooks;
    hooks.tray = &tray;
    MenuBarExtra extra(*h.model, hooks);
    // Building the extra with the setting on asks the tray once, and no icon is made until the
    // answer comes.
    QCOMPARE(tray.questions, 1);
    QVERIFY(!extra.icon());
    tray.answer(true);
    QVERIFY(extra.icon());
    QVERIFY(extra.icon()->isVisible());

    // Connection changes do not ask the tray again, so the count stays at one.
    h.setConnection(ConnectionState::notRunning());
    h.setConnection(ConnectionState::checking());
    QCOMPARE(tray.questions, 1);

    // Shown again only once the tray answers anew, and asked once for that.
    h.model->setShowMenuBar(false);
    // Turning the setting off hides the icon without asking the tray.
    QVERIFY(!extra.icon()->isVisible());
    QCOMPARE(tray.questions, 1);
    h.model->setShowMenuBar(true);
    // After the setting is turned on again, the icon stays hidden until a fresh answer, even
    // across a model change; the second question comes from turning it on.
    h.setConnection(ConnectionState::notRunning());
    QVERIFY(!extra.icon()->isVisible());
    QCOMPARE(tray.questions, 2);
    tray.answer(true);
    QVERIFY(extra.icon()->isVisible());

    // The tray goes, and comes back.
    tray.answer(false);
    // Later answers hide or show the icon as they come, without a new question, so the count stays
    // at two.
    QVERIFY(!extra.icon()->isVisible());
    tray.answer(true);
    QVERIFY(extra.icon()->isVisible());
    QCOMPARE(tray.questions, 2);
}

// The desktop's tray as a panel's watcher on the session bus tells it: asked
// once, then learned from what the bus says.
void ShellAppTest::desktopTrayFollowsTheBus()
{
    TrayHost panel;
    QVERIFY(panel.bus.isValid());
    // Connected to the TrayHost's private bus as the app, so the test controls the panel it
    // watches.
    DesktopTrayAvailability tray(panel.bus.connect(QStringLiteral("app")));
    QSignalSpy answers(&tray, &TrayAvailability::answered);
    // Waits up to ten seconds for any answer, then compares only the latest and drops the rest, so
    // repeated signals for one change do not leak into the next check.
    const auto answered = [&answers](bool available) {
        if (!QTest::qWaitFor([&] { return !answers.isEmpty(); }, 10000))
            return false;
        const bool last = answers.takeLast().at(0).toBool();
        answers.clear();
        return last == available;
    };

    // No watcher: no tray (the offscreen platform has none of the older kind).
    tray.ask();
    QVERIFY(answered(false));
    // The panel starts.
    QVERIFY(panel.start());
    QVERIFY(answered(true));
    // Its host goes and comes back.
    QVERIFY(panel.setHostRegistered(false));
    QVERIFY(answered(false));
    QVERIFY(panel.setHostRegistered(true));
    QVERIFY(answered(true));
    // The panel hangs: asking waits for nothing, and the answer comes once it
    // goes on.
    panel.hang();
    tray.ask();
    // ask has returned while the panel is hung, and no answer has arrived yet.
    QVERIFY(answers.isEmpty());
    panel.resume();
    QVERIFY(answered(true));
    // The panel goes.
    QVERIFY(panel.stop());
    QVERIFY(answered(false));
}

void ShellAppTest::menuShortcutsInEveryWindow_data()
{
    QTest::addColumn<bool>("fromSettings");
    QTest::addColumn<bool>("mainShown");
    QTest::newRow("main window") << false << true;
    QTest::newRow("settings window, main window behind") << true << true;
    QTest::newRow("settings window, main window closed") << true << false;
}

void ShellAppTest::menuShortcutsInEveryWindow()
{
    QFETCH(bool, fromSettings);
    QFETCH(bool, mainShown);
    Harness h;
    h.setConnection(ConnectionState::connected());
    ApplicationShell shell(std::move(h.model));
    AppModel &model = shell.model();
    if (mainShown) {
        shell.mainWindow()->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.mainWindow()));
    }
    // Keys go to the settings window or to the main window, depending on the row; in the row where
    // the main window starts closed, the page shortcuts must show it.
    QWidget *window = fromSettings ? shell.settingsWindow() : shell.mainWindow();
    // Each command may bring the main window forward, so the window is made
    // the active one again before every key.
    const auto press = [&](QKeyCombination keys) {
        if (fromSettings)
            shell.openSettings();
        else
            shell.openMain();
        if (!QTest::qWaitForWindowActive(window))
            return false;
        QTest::keyClick(window, keys.key(), keys.keyboardModifiers());
        return true;
    };

    // Ctrl+3 expects the VM page for whatever vmToShow picks, or an empty id when it picks none.
    const struct {
        Qt::Key key;
        SidebarItem page;
    } pages[] = {{Qt::Key_1, SidebarItem::overview()},
                 {Qt::Key_2, SidebarItem::activity()},
                 {Qt::Key_3, SidebarItem::vm(AppCommands::vmToShow(model).value_or(QString()))},
                 {Qt::Key_4, SidebarItem::agents()},
                 {Qt::Key_5, SidebarItem::settings()}};
    for (const auto &page : pages) {
        // The selection is first moved to a different page, so a shortcut that does nothing would
        // fail the comparison.
        model.setSelection(page.key == Qt::Key_1 ? SidebarItem::agents() : SidebarItem::overview());
        QVERIFY(press(Qt::CTRL | page.key));
        QCOMPARE(model.selection(), std::optional(page.page));
        QVERIFY(shell.mainWindow()->isVisible());
    }

    // A refresh counts once the harness has recorded more status requests than before the press;
    // QTRY lets the request arrive after the key returns.
    const auto statusRequests = [&] { return h.requestLines().count("GET /api/status"); };
    const qsizetype before = statusRequests();
    QVERIFY(press(Qt::CTRL | Qt::Key_R));
    QTRY_VERIFY(statusRequests() > before);

    // One press, one patch, also while both windows are open.
    QVERIFY(press(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    // The pause flag flips in the model right after the key, and the count must reach exactly one,
    // so the shortcut must not act once per open window.
    QVERIFY(model.status()->policy.agentsPaused);
    QTRY_COMPARE(h.requestLines().count("POST /api/policy"), 1);

    // In the main-window row only the shortcut can show the settings window again; in the settings
    // rows, press reopens it before the key anyway.
    shell.settingsWindow()->hide();
    QVERIFY(press(Qt::CTRL | Qt::Key_Comma));
    QVERIFY(shell.settingsWindow()->isVisible());
}

void ShellAppTest::everyControlHasAName_data()
{
    QTest::addColumn<ConnectionState>("connection");
    // States with and without data, so the check covers the controls each state shows.
    QTest::newRow("sample data") << ConnectionState::connected();
    QTest::newRow("not running, data held") << ConnectionState::notRunning(DaemonProblem{QStringLiteral("Stopped"), QStringLiteral("tail")});
    QTest::newRow("starting") << ConnectionState::starting();
}

void ShellAppTest::everyControlHasAName()
{
    QFETCH(ConnectionState, connection);
    Harness h(AppModel::Mode::snapshot, false);
    // Waits for the snapshot preparation to finish before the connection is set.
    QCoro::waitFor(h.model->prepareForSnapshots());
    h.setConnection(connection);
    MainWindow window(*h.model);
    // Attaches the commands to the window's menu bar, which gives the menu loop below items to
    // check.
    AppCommands commands(*h.model, window.menuBar(), {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The shell's own controls; the pages answer for theirs.
    QWidget *page = window.detail()->page();
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        // Skips hidden widgets and the current detail page with everything inside it; page may be
        // null, which skips nothing.
        if (!widget->isVisibleTo(&window) || (page && (widget == page || page->isAncestorOf(widget))))
            continue;
        // Only buttons and line edits must carry a name here.
        if (!qobject_cast<QAbstractButton *>(widget) && !qobject_cast<QLineEdit *>(widget))
            continue;
        QVERIFY2(!accessibleName(widget).isEmpty(), widget->metaObject()->className());
    }
    // Menu items are read by their texts.
    for (QAction *menu : window.menuBar()->actions())
        for (QAction *item : menu->menu()->actions())
            QVERIFY(item->isSeparator() || !item->text().isEmpty());
}

void ShellAppTest::layoutLogOnlyWhenAsked_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("logs");
    // Only the exact value 1 turns logging on; another non-empty value such as true does not, and
    // neither does an unset variable.
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("true") << QByteArray("true") << false;
    QTest::newRow("unset") << QByteArray() << false;
}

void ShellAppTest::layoutLogOnlyWhenAsked()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, logs);
    // The null value of the unset row removes the variable instead of setting it to an empty
    // value.
    if (value.isNull())
        qunsetenv("QUORVEX_DEBUG_LAYOUT");
    else
        qputenv("QUORVEX_DEBUG_LAYOUT", value);
    QCOMPARE(SidebarTexts::debugLogging(), logs);
    // Unset again, so later rows and tests start without it, and logging is checked to be off by
    // default.
    qunsetenv("QUORVEX_DEBUG_LAYOUT");
    QVERIFY(!SidebarTexts::debugLogging());
}

QTEST_MAIN(ShellAppTest)
#include "tst_shell_app.moc"
