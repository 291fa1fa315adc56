#include "model/AppVersion.h"
#include "shell/AboutPanel.h"
#include "shell/AppCommands.h"
#include "shell/MainWindow.h"
#include "shell/MenuBarMenu.h"
#include "shell/Notices.h"
#include "shell/Sidebar.h"
#include "support/Accessibility.h"
#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"
#include "widgets/Theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

#include <QCoro/QCoroTask>

using namespace ModelTest;

namespace {

// Log lines of the application's categories, captured while the object lives.
struct LogCapture {
    static inline QStringList lines;
    QtMessageHandler previous;
    LogCapture()
    {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
            if (QByteArray(context.category).startsWith("com.quorvex.app"))
                lines << message;
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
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
    QVERIFY(panel.versionText().startsWith(QStringLiteral("Version ") + AppVersion::marketing(AppVersion::applicationInfo())));
}

void ShellAppTest::menuBarExtraLog()
{
    LogCapture log;
    Harness h(AppModel::Mode::live, false);
    internals(*h.model).setCachedShowMenuBar(true);
    MenuBarExtra extra(*h.model, {});
    QCOMPARE(log.count(QStringLiteral("Menu bar extra inserted")), 1);

    // Other changes log nothing; a change of the setting logs once.
    h.setConnection(ConnectionState::notRunning());
    QCOMPARE(log.count(QStringLiteral("Menu bar extra inserted")), 1);
    h.model->setShowMenuBar(false);
    QCOMPARE(log.count(QStringLiteral("Menu bar extra removed")), 1);
    h.setConnection(ConnectionState::checking());
    QCOMPARE(log.count(QStringLiteral("Menu bar extra removed")), 1);
    h.model->setShowMenuBar(true);
    QCOMPARE(log.count(QStringLiteral("Menu bar extra inserted")), 2);

    // The menu is rebuilt from the model.
    QVERIFY(extra.menu()->actions().first()->text() == h.model->menuHeadline());
}

void ShellAppTest::everyControlHasAName_data()
{
    QTest::addColumn<ConnectionState>("connection");
    QTest::newRow("sample data") << ConnectionState::connected();
    QTest::newRow("not running, data held") << ConnectionState::notRunning(DaemonProblem{QStringLiteral("Stopped"), QStringLiteral("tail")});
    QTest::newRow("starting") << ConnectionState::starting();
}

void ShellAppTest::everyControlHasAName()
{
    QFETCH(ConnectionState, connection);
    Harness h(AppModel::Mode::snapshot, false);
    QCoro::waitFor(h.model->prepareForSnapshots());
    h.setConnection(connection);
    MainWindow window(*h.model);
    AppCommands commands(*h.model, window.menuBar(), {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The shell's own controls; the pages answer for theirs.
    QWidget *page = window.detail()->page();
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(&window) || (page && (widget == page || page->isAncestorOf(widget))))
            continue;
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
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("true") << QByteArray("true") << false;
    QTest::newRow("unset") << QByteArray() << false;
}

void ShellAppTest::layoutLogOnlyWhenAsked()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, logs);
    if (value.isNull())
        qunsetenv("QUORVEX_DEBUG_LAYOUT");
    else
        qputenv("QUORVEX_DEBUG_LAYOUT", value);
    QCOMPARE(SidebarTexts::debugLogging(), logs);
    qunsetenv("QUORVEX_DEBUG_LAYOUT");
    QVERIFY(!SidebarTexts::debugLogging());
}

QTEST_MAIN(ShellAppTest)
#include "tst_shell_app.moc"
