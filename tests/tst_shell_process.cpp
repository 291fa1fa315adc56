#include "support/ProcessStandIn.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <csignal>
#include <sys/stat.h>

namespace {

const QString appPath = QStringLiteral(QUORVEX_APP_PATH);

bool alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// A private world for one application process: home, state folder,
// runtime folder, no display but the offscreen one, no session bus.
struct World {
    TempHome home;
    QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    World()
    {
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("QUORVEX_HOME"), stateDirectory());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false;com.quorvex.app.*.info=true"));
        // Tasks still waiting on the network when the process ends are
        // reported as leaks by a sanitizer build; the exit status here is
        // about the quit itself.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    QString stateDirectory() const { return home.filePath(QStringLiteral("state")); }
    QString daemonJson() const { return stateDirectory() + QStringLiteral("/daemon.json"); }

    // The stand-in tool where the application looks for the real one.
    bool installTool() const
    {
        const QString bin = home.filePath(QStringLiteral(".local/bin"));
        return QDir().mkpath(bin) && QFile::link(ProcessStandIn::toolPath(), bin + QStringLiteral("/quorvex"));
    }

    void start(QProcess &process, const QStringList &arguments) const
    {
        process.setProcessEnvironment(environment);
        process.start(appPath, arguments);
    }

    qint64 daemonPid() const
    {
        QFile file(daemonJson());
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("pid")).toInteger();
    }
};

void stop(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

const QString mockSocket = QStringLiteral("quorvex-app-mock.socket");

// A start that hands over leaves with 0, having built nothing: no model, so
// no connection line.
bool handedOver(QProcess &start)
{
    // Longer than a start waits for an answer.
    if (start.state() != QProcess::NotRunning && !start.waitForFinished(60000)) {
        qWarning("the start did not leave");
        stop(start);
        return false;
    }
    const QByteArray log = start.readAllStandardError();
    if (start.exitStatus() != QProcess::NormalExit || start.exitCode() != 0 || log.contains("Connection:")) {
        qWarning("exit status %d, log: %s", start.exitCode(), log.constData());
        return false;
    }
    return true;
}

bool handsOver(const World &world, const QStringList &arguments)
{
    QProcess start;
    world.start(start, arguments);
    return handedOver(start);
}

// SIGTERM quits a running application as the Quit command does.
bool quitsCleanly(QProcess &app)
{
    ::kill(pid_t(app.processId()), SIGTERM);
    return app.waitForFinished(15000) && app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
}

// A running application's log so far, and its answers to later starts.
struct AppLog {
    QProcess &process;
    QByteArray text;
    const QByteArray &read() { return text += process.readAllStandardError(); }
    int reopens() { return int(read().count("Reopen: showing the main window")); }
};

} // namespace

class ShellProcessTest : public QObject {
    Q_OBJECT
private slots:
    void versionWithoutDisplay_data();
    void versionWithoutDisplay();
    void optionErrors();
    void sigtermStopsOwnDaemon();
    void sigtermLeavesAdoptedDaemon();
    void secondStartHandsOver();
    void heldUpAppStillAnswers();
    void unansweredStartBuildsNothing();
    void startsAtOnceLeaveOneApp();
    void killedAppsPlaceIsTaken();
    void sampleDataRunsBesideTheDaemon_data();
    void sampleDataRunsBesideTheDaemon();
    void logLeavesOutQtNoise();
};

void ShellProcessTest::versionWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("alone") << QStringList{"--version"};
    QTest::newRow("after a malformed option") << QStringList{"--snapshot-source", "x", "--version"};
    QTest::newRow("before --mock") << QStringList{"--version", "--mock"};
}

void ShellProcessTest::versionWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    World world;
    // A display platform that cannot connect would abort: the version line
    // must come before any display is needed.
    world.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess app;
    world.start(app, arguments);
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^Quorvex \\d+\\.\\d+\\.\\d+( \\([^)]+\\))?\\n$"))
                 .match(QString::fromUtf8(app.readAllStandardOutput())).hasMatch(),
             "one version line");
    QCOMPARE(app.readAllStandardError(), QByteArray());
}

void ShellProcessTest::optionErrors()
{
    World world;
    world.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess app;
    world.start(app, {QStringLiteral("--snapshot-source"), QStringLiteral("x"), QStringLiteral("--snapshot-engine"),
                      QStringLiteral("y")});
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 64);
    QCOMPARE(QString::fromUtf8(app.readAllStandardError()),
             QStringLiteral("quorvex: --snapshot-source takes mock or live\n"
                            "quorvex: --snapshot-engine takes appkit or imagerenderer\n"));
    QCOMPARE(app.readAllStandardOutput(), QByteArray());
}

void ShellProcessTest::sigtermStopsOwnDaemon()
{
    World world;
    QVERIFY(world.installTool());
    QProcess app;
    world.start(app, {});
    QVERIFY(app.waitForStarted());
    // The app finds the tool, starts the daemon, which writes daemon.json.
    QTRY_VERIFY_WITH_TIMEOUT(world.daemonPid() > 0, 20000);
    const qint64 daemon = world.daemonPid();
    QVERIFY(alive(daemon));

    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(15000));
    const QByteArray log = app.readAllStandardError();
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 0, log.constData());
    QVERIFY2(log.contains("Quitting"), log.constData());
    // The child heard SIGTERM instead of ignoring it until the kill after
    // the stop timeout: its handler removes daemon.json and ends it at once,
    // where a kill would have left the file.
    QTRY_VERIFY(!alive(daemon));
    QVERIFY2(!QFile::exists(world.daemonJson()), log.constData());
    stop(app);
}

void ShellProcessTest::sigtermLeavesAdoptedDaemon()
{
    World world;
    QVERIFY(world.installTool());
    QProcess daemon;
    daemon.setProcessEnvironment(world.environment);
    daemon.start(ProcessStandIn::toolPath(), {QStringLiteral("daemon"), QStringLiteral("run")});
    QVERIFY(daemon.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(world.daemonPid() == daemon.processId(), 10000);

    QProcess app;
    world.start(app, {});
    QVERIFY(app.waitForStarted());
    // Adopted: the app asks the daemon for its status.
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += app.readAllStandardError()).contains("Connection: connected"), 20000);
    QVERIFY2(!log.contains("Starting "), log.constData());
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitCode(), 0);
    // Left alone.
    QTest::qWait(300);
    QVERIFY(alive(daemon.processId()));
    QVERIFY(QFile::exists(world.daemonJson()));
    daemon.terminate();
    QVERIFY(daemon.waitForFinished(5000));
}

void ShellProcessTest::secondStartHandsOver()
{
    World world;
    QProcess first;
    world.start(first, {QStringLiteral("--mock")});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(world.runtime.filePath(mockSocket)), 30000);
    // Only the user may connect, or take the lock.
    for (const QString &name : {mockSocket, QStringLiteral("quorvex-app-mock.lock")}) {
        const QFileInfo file(world.runtime.filePath(name));
        QVERIFY2(file.exists(), qPrintable(name));
        QVERIFY2(!(file.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup
                                         | QFileDevice::WriteGroup)),
                 qPrintable(name));
    }

    QVERIFY(handsOver(world, {QStringLiteral("--mock")}));
    AppLog log{first};
    QTRY_COMPARE_WITH_TIMEOUT(log.reopens(), 1, 10000);
    QCOMPARE(first.state(), QProcess::Running);

    QVERIFY(quitsCleanly(first));
}

// A running application that is held up (a busy machine, a debugger) gets
// the request once it goes on, and keeps its place for every later start.
void ShellProcessTest::heldUpAppStillAnswers()
{
    World world;
    QProcess first;
    world.start(first, {QStringLiteral("--mock")});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(world.runtime.filePath(mockSocket)), 30000);
    AppLog log{first};

    ::kill(pid_t(first.processId()), SIGSTOP);
    QProcess second;
    world.start(second, {QStringLiteral("--mock")});
    QVERIFY(second.waitForStarted());
    // Still waiting, past the four seconds a start once waited in all.
    QVERIFY(!second.waitForFinished(5000));
    ::kill(pid_t(first.processId()), SIGCONT);
    QVERIFY(handedOver(second));
    QTRY_COMPARE_WITH_TIMEOUT(log.reopens(), 1, 10000);

    // A later start still reaches it.
    QVERIFY(handsOver(world, {QStringLiteral("--mock")}));
    QTRY_COMPARE_WITH_TIMEOUT(log.reopens(), 2, 10000);

    QVERIFY(quitsCleanly(first));
}

// A running application that never answers: the start says so and leaves,
// having built nothing, and the running one keeps its place.
void ShellProcessTest::unansweredStartBuildsNothing()
{
    World world;
    QProcess first;
    world.start(first, {QStringLiteral("--mock")});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(world.runtime.filePath(mockSocket)), 30000);

    ::kill(pid_t(first.processId()), SIGSTOP);
    QProcess second;
    world.start(second, {QStringLiteral("--mock")});
    const bool left = second.waitForFinished(60000);
    ::kill(pid_t(first.processId()), SIGCONT);
    QVERIFY(left);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 69);
    QCOMPARE(QString::fromUtf8(second.readAllStandardError()),
             QStringLiteral("quorvex: Quorvex is already running but did not answer within 20 seconds.\n"));
    QCOMPARE(second.readAllStandardOutput(), QByteArray());

    QVERIFY(handsOver(world, {QStringLiteral("--mock")}));
    QVERIFY(quitsCleanly(first));
}

// Starts at the same moment leave one application: the others hand over to
// it once it is up.
void ShellProcessTest::startsAtOnceLeaveOneApp()
{
    World world;
    std::array<QProcess, 3> starts;
    for (QProcess &start : starts)
        world.start(start, {QStringLiteral("--mock")});
    const auto running = [&] {
        return std::count_if(starts.begin(), starts.end(),
                             [](const QProcess &start) { return start.state() != QProcess::NotRunning; });
    };
    QTRY_COMPARE_WITH_TIMEOUT(running(), 1, 90000);
    QProcess *app = nullptr;
    for (QProcess &start : starts) {
        if (start.state() != QProcess::NotRunning)
            app = &start;
        else
            QVERIFY(handedOver(start));
    }
    QVERIFY(app);
    AppLog log{*app};
    QTRY_COMPARE_WITH_TIMEOUT(log.reopens(), 2, 10000);

    QVERIFY(quitsCleanly(*app));
}

// What a killed application leaves (its socket, its lock, the daemon it
// started) does not keep the next start from being the application.
void ShellProcessTest::killedAppsPlaceIsTaken()
{
    World world;
    QVERIFY(world.installTool());
    const QString socket = world.runtime.filePath(QStringLiteral("quorvex-app.socket"));
    QProcess first;
    world.start(first, {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(world.daemonPid() > 0 && QFile::exists(socket), 30000);
    first.kill();
    QVERIFY(first.waitForFinished(15000));
    QVERIFY(QFile::exists(socket));
    QVERIFY(alive(world.daemonPid()));

    QProcess second;
    world.start(second, {});
    AppLog log{second};
    QTRY_VERIFY_WITH_TIMEOUT(log.read().contains("Connection: connected"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 30000);
    QVERIFY(handsOver(world, {}));
    QTRY_COMPARE_WITH_TIMEOUT(log.reopens(), 1, 10000);

    QVERIFY(quitsCleanly(second));
    // The daemon was adopted, so left running.
    ::kill(pid_t(world.daemonPid()), SIGTERM);
    QTRY_VERIFY(!QFile::exists(world.daemonJson()));
}

void ShellProcessTest::sampleDataRunsBesideTheDaemon_data()
{
    QTest::addColumn<QStringList>("firstArguments");
    QTest::addColumn<QStringList>("secondArguments");
    QTest::addColumn<QString>("firstSocket");
    QTest::addColumn<QString>("secondSocket");
    const QStringList mock{QStringLiteral("--mock")};
    QTest::newRow("sample data first") << mock << QStringList() << "quorvex-app-mock.socket" << "quorvex-app.socket";
    QTest::newRow("daemon first") << QStringList() << mock << "quorvex-app.socket" << "quorvex-app-mock.socket";
}

void ShellProcessTest::sampleDataRunsBesideTheDaemon()
{
    QFETCH(QStringList, firstArguments);
    QFETCH(QStringList, secondArguments);
    QFETCH(QString, firstSocket);
    QFETCH(QString, secondSocket);
    World world;
    QProcess first;
    world.start(first, firstArguments);
    QVERIFY(first.waitForStarted());
    // Up, with a model of its own, and so answering SIGTERM by quitting.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(world.runtime.filePath(firstSocket)), 30000);
    AppLog firstLog{first};
    QTRY_VERIFY_WITH_TIMEOUT(firstLog.read().contains("Connection:"), 20000);

    // The second one is an application of its own: it answers later starts
    // of its kind and keeps running; the first is not asked to show itself.
    QProcess second;
    world.start(second, secondArguments);
    QVERIFY(second.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(world.runtime.filePath(secondSocket)), 30000);
    AppLog secondLog{second};
    QTRY_VERIFY_WITH_TIMEOUT(secondLog.read().contains("Connection:"), 20000);
    QCOMPARE(second.state(), QProcess::Running);
    QCOMPARE(first.state(), QProcess::Running);

    QVERIFY(quitsCleanly(second));
    QVERIFY(quitsCleanly(first));
    QCOMPARE(firstLog.reopens(), 0);
}

void ShellProcessTest::logLeavesOutQtNoise()
{
    // Started outside a login session: no runtime folder is named, so Qt
    // picks one in the temporary folder and would say so.
    World world;
    world.environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    world.environment.insert(QStringLiteral("TMPDIR"), world.runtime.path());
    QProcess app;
    world.start(app, {QStringLiteral("--mock")});
    QVERIFY(app.waitForStarted());
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += app.readAllStandardError()).contains("Connection: connected"), 20000);
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitCode(), 0);
    log += app.readAllStandardError();
    // The application's own lines stay.
    QVERIFY(log.contains("Quitting"));
    QVERIFY2(!log.contains("QStandardPaths"), log.constData());
}

QTEST_GUILESS_MAIN(ShellProcessTest)
#include "tst_shell_process.moc"
