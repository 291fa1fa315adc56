#include "settings/FileDesktop.h"
#include "settings/SettingsView.h"
#include "widgets/ErrorsAndNotices.h"
#include "support/ModelHarness.h"
#include "support/PageRender.h"
#include "support/PrivateBus.h"
#include "support/TempHome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace ModelTest;

// The file manager's side: records what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QString startupId = QStringLiteral("unset");

public slots:
    void ShowItems(const QStringList &uris, const QString &startup)
    {
        shown << uris;
        startupId = startup;
    }
};

namespace {

// Sets PATH for as long as it lives.
class PathOverride {
public:
    explicit PathOverride(const QString &path)
        : m_old(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(path));
    }
    ~PathOverride() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

// The messages the view shows under the tool section.
QStringList shownErrors(const QWidget &view)
{
    QStringList messages;
    for (InlineError *error : view.findChildren<InlineError *>())
        if (error->isVisibleTo(&view))
            messages << error->message();
    return messages;
}

}

class TestSettingsReveal : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { FileDesktop::replace(nullptr); }

    void reveal_data();
    void reveal();
    void stoppedBusHoldsNothingUp();
    void nothingToShowTheToolWith_data();
    void nothingToShowTheToolWith();
};

void TestSettingsReveal::reveal_data()
{
    QTest::addColumn<bool>("serviceOnBus");
    QTest::addColumn<bool>("objectAnswers");
    QTest::addColumn<bool>("folderOpens");
    QTest::newRow("file manager answers") << true << true << true;
    QTest::newRow("no file manager: folder opens") << false << false << true;
    QTest::newRow("file manager fails: folder opens") << true << false << true;
    QTest::newRow("no file manager, nothing opens folders") << false << false << false;
}

void TestSettingsReveal::reveal()
{
    QFETCH(bool, serviceOnBus);
    QFETCH(bool, objectAnswers);
    QFETCH(bool, folderOpens);
    PrivateBus bus;
    if (!bus.isValid())
        QSKIP("dbus-daemon is not available");
    QDBusConnection fileManagerSide = bus.connect(QStringLiteral("file-manager"));
    QDBusConnection appSide = bus.connect(QStringLiteral("app"));
    QVERIFY(fileManagerSide.isConnected() && appSide.isConnected());
    FakeFileManager manager;
    if (objectAnswers)
        QVERIFY(fileManagerSide.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                               QDBusConnection::ExportAllSlots));
    if (serviceOnBus)
        QVERIFY(fileManagerSide.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    QStringList opened;
    int unable = 0;
    FreedesktopFiles desktop(appSide, [&opened, folderOpens](const QString &folder) {
        opened << folder;
        return folderOpens;
    });
    const QString tool = QStringLiteral("/home/someone/.local/bin/quorvex tool");
    desktop.reveal(tool, [&unable] { ++unable; });
    if (serviceOnBus && objectAnswers) {
        QTRY_COMPARE(manager.shown, QStringList{QStringLiteral("file:///home/someone/.local/bin/quorvex%20tool")});
        QCOMPARE(manager.startupId, QString());
        QVERIFY(opened.isEmpty());
    } else {
        QTRY_COMPARE(opened, QStringList{QStringLiteral("/home/someone/.local/bin")});
        QVERIFY(manager.shown.isEmpty());
    }
    QTRY_COMPARE(unable, folderOpens ? 0 : 1);
    QTest::qWait(20);
    QCOMPARE(unable, folderOpens ? 0 : 1);
}

void TestSettingsReveal::stoppedBusHoldsNothingUp()
{
    PrivateBus bus;
    if (!bus.isValid())
        QSKIP("dbus-daemon is not available");
    QDBusConnection appSide = bus.connect(QStringLiteral("app"));
    QVERIFY(appSide.isConnected());
    QStringList opened;
    FreedesktopFiles desktop(appSide, [&opened](const QString &folder) {
        opened << folder;
        return true;
    });
    QVERIFY(bus.pause());
    QElapsedTimer clock;
    clock.start();
    desktop.reveal(QStringLiteral("/opt/tools/quorvex"), {});
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    // The window keeps answering while the bus says nothing.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(10);
    QTRY_VERIFY(ticks >= 10);
    QVERIFY(opened.isEmpty());
    // Once the bus answers (here: no file manager), the folder opens.
    bus.resume();
    QTRY_COMPARE(opened, QStringList{QStringLiteral("/opt/tools")});
}

void TestSettingsReveal::nothingToShowTheToolWith_data()
{
    QTest::addColumn<bool>("xdgOpen");
    QTest::newRow("no program opens folders") << false;
    QTest::newRow("xdg-open opens the folder") << true;
}

void TestSettingsReveal::nothingToShowTheToolWith()
{
    QFETCH(bool, xdgOpen);
    PrivateBus bus;
    if (!bus.isValid())
        QSKIP("dbus-daemon is not available");
    TempHome home;
    QTemporaryDir programs;
    // The stand-in xdg-open leaves a mark of the folder it was asked to open.
    const QString mark = programs.filePath(QStringLiteral("opened"));
    if (xdgOpen)
        QVERIFY(TempHome::writeScript(programs.filePath(QStringLiteral("xdg-open")),
                                      "printf %s \"$1\" > '" + QFile::encodeName(mark) + "'\n", 0755));
    PathOverride path(programs.path());
    // Qt's complaint on standard error is no way to tell the user.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("launcher")));

    Harness h;
    const QString tool = home.filePath(QStringLiteral(".local/bin/quorvex"));
    QVERIFY(TempHome::writeScript(tool, "exit 0\n", 0755));
    internals(*h.model).setCLILocation(CLILocation{tool, CLILocation::Source::standardLocation});
    FileDesktop::replace(
        std::make_unique<FreedesktopFiles>(bus.connect(QStringLiteral("app")), &FreedesktopFiles::openWithDesktop));
    SettingsView view(*h.model, false);
    view.showInFinderButton()->click();
    if (xdgOpen) {
        QTRY_VERIFY(QFile::exists(mark));
        QFile opened(mark);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(opened.readAll()), QFileInfo(tool).absolutePath());
        QVERIFY(shownErrors(view).isEmpty());
        QVERIFY(!h.errors().contains(ErrorScope::cli()));
        return;
    }
    const QString message = QStringLiteral("There’s no file manager to show the tool in. It’s in the folder ~/.local/bin.");
    QTRY_COMPARE(h.errors().value(ErrorScope::cli()), message);
    QCOMPARE(shownErrors(view), QStringList{message});
    if (PageRender::wanted()) {
        view.scrollArea()->ensureWidgetVisible(view.showInFinderButton());
        QVERIFY(PageRender::renderBoth(&view, QStringLiteral("settings-no-file-manager"), QSize(620, 640)));
    }
}

QTEST_MAIN(TestSettingsReveal)
#include "tst_settings_reveal.moc"
