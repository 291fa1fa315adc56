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
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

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

// Sends what the process writes on its standard error into a file while it
// lives, children started meanwhile included.
class StandardErrorCapture {
public:
    explicit StandardErrorCapture(const QString &file)
        : m_saved(::dup(STDERR_FILENO))
    {
        std::fflush(stderr);
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StandardErrorCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;

private:
    int m_saved;
};

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A stand-in xdg-open that leaves a mark of the folder it was asked to open,
// then does `then`.
QByteArray opener(const QString &mark, const QByteArray &then)
{
    return "printf %s \"$1\" > '" + QFile::encodeName(mark) + "'\n" + then;
}

const QByteArray complaint = "xdg-open: no method available for opening";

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
    void openerVerdict_data();
    void openerVerdict();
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
    FreedesktopFiles desktop(appSide, [&opened, folderOpens](const QString &folder, std::function<void(bool)> answer) {
        opened << folder;
        answer(folderOpens);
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
    FreedesktopFiles desktop(appSide, [&opened](const QString &folder, std::function<void(bool)> answer) {
        opened << folder;
        answer(true);
    });
    QVERIFY(bus.pause());
    desktop.reveal(QStringLiteral("/opt/tools/quorvex"), {});
    // Back before any answer: the paused bus has given none, so nothing is
    // open yet, where a call that waited for the answer or its limit would
    // have opened the folder before returning.
    QVERIFY(opened.isEmpty());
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
    QTest::addColumn<QByteArray>("then"); // what the stand-in xdg-open does after leaving its mark
    QTest::addColumn<bool>("told");
    QTest::newRow("no program opens folders") << false << QByteArray() << true;
    QTest::newRow("xdg-open opens the folder") << true << QByteArray("exit 0") << false;
    QTest::newRow("xdg-open finds nothing to open it with")
        << true << QByteArray("echo \"" + complaint + " '$1'\" >&2\nexit 3") << true;
}

void TestSettingsReveal::nothingToShowTheToolWith()
{
    QFETCH(bool, xdgOpen);
    QFETCH(QByteArray, then);
    QFETCH(bool, told);
    PrivateBus bus;
    if (!bus.isValid())
        QSKIP("dbus-daemon is not available");
    TempHome home;
    QTemporaryDir programs;
    const QString mark = programs.filePath(QStringLiteral("opened"));
    if (xdgOpen)
        QVERIFY(TempHome::writeScript(programs.filePath(QStringLiteral("xdg-open")), opener(mark, then), 0755));
    PathOverride path(programs.path());
    // Qt's complaint on standard error is no way to tell the user.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("launcher")));

    Harness h;
    const QString tool = home.filePath(QStringLiteral(".local/bin/quorvex"));
    QVERIFY(TempHome::writeScript(tool, "exit 0\n", 0755));
    internals(*h.model).setCLILocation(CLILocation{tool, CLILocation::Source::standardLocation});
    // A private bus without a file manager: the call fails, the opener is next.
    FileDesktop::replace(
        std::make_unique<FreedesktopFiles>(bus.connect(QStringLiteral("app")), &FreedesktopFiles::openWithDesktop));
    SettingsView view(*h.model, false);
    const QString errors = programs.filePath(QStringLiteral("stderr"));
    {
        StandardErrorCapture capture(errors);
        view.showInFinderButton()->click();
        if (xdgOpen) {
            QTRY_VERIFY(QFile::exists(mark));
            QCOMPARE(QString::fromUtf8(contents(mark)), QFileInfo(tool).absolutePath());
        }
        if (told)
            QTRY_VERIFY(h.errors().contains(ErrorScope::cli()));
    }
    // What xdg-open says is for no one's standard error.
    QVERIFY2(!contents(errors).contains(complaint), contents(errors).constData());
    if (!told) {
        QVERIFY(shownErrors(view).isEmpty());
        QVERIFY(!h.errors().contains(ErrorScope::cli()));
        return;
    }
    const QString message = QStringLiteral("There’s no file manager to show the tool in. It’s in the folder ~/.local/bin.");
    QCOMPARE(h.errors().value(ErrorScope::cli()), message);
    QCOMPARE(shownErrors(view), QStringList{message});
    if (PageRender::wanted() && !xdgOpen) {
        view.scrollArea()->ensureWidgetVisible(view.showInFinderButton());
        QVERIFY(PageRender::renderBoth(&view, QStringLiteral("settings-no-file-manager"), QSize(620, 640)));
    }
}

void TestSettingsReveal::openerVerdict_data()
{
    QTest::addColumn<bool>("xdgOpen");
    QTest::addColumn<QByteArray>("then");
    QTest::addColumn<bool>("opened");
    QTest::newRow("no xdg-open") << false << QByteArray() << false;
    QTest::newRow("it opens the folder") << true << QByteArray("exit 0") << true;
    QTest::newRow("it finds nothing to open it with")
        << true << QByteArray("echo \"" + complaint + " '$1'\" >&2\nexit 3") << false;
    QTest::newRow("it is killed") << true << QByteArray("kill -9 $$") << false;
    QTest::newRow("it fails after a while")
        << true << QByteArray("/bin/sleep 1\necho \"" + complaint + "\" >&2\nexit 4") << false;
    QTest::newRow("it cannot be run") << true << QByteArray() << false;
}

void TestSettingsReveal::openerVerdict()
{
    QFETCH(bool, xdgOpen);
    QFETCH(QByteArray, then);
    QFETCH(bool, opened);
    QTemporaryDir programs;
    const QString mark = programs.filePath(QStringLiteral("opened"));
    const QString program = programs.filePath(QStringLiteral("xdg-open"));
    if (xdgOpen && then.isEmpty())
        // Found on PATH, but its interpreter is missing.
        QVERIFY(TempHome::writeFile(program, "#!/nonexistent/sh\n", 0755));
    else if (xdgOpen)
        QVERIFY(TempHome::writeScript(program, opener(mark, then), 0755));
    PathOverride path(programs.path());
    const QString errors = programs.filePath(QStringLiteral("stderr"));
    QList<bool> answers;
    {
        StandardErrorCapture capture(errors);
        FreedesktopFiles::openWithDesktop(QStringLiteral("/opt/tools"), [&answers](bool answer) { answers << answer; });
        // Whatever the opener does, the window never waits for it: the call
        // returns before the opener's end, which only the event loop
        // reports, can answer; only a missing opener is answered at once.
        if (xdgOpen)
            QVERIFY(answers.isEmpty());
        QTRY_COMPARE(answers, QList<bool>{opened});
    }
    QVERIFY2(!contents(errors).contains(complaint), contents(errors).constData());
    if (xdgOpen && !then.isEmpty())
        QCOMPARE(contents(mark), QByteArray("/opt/tools"));
    // Answered once, also when the process object goes.
    QTest::qWait(50);
    QCOMPARE(answers, QList<bool>{opened});
}

QTEST_MAIN(TestSettingsReveal)
#include "tst_settings_reveal.moc"
