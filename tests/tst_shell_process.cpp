#include "entry/SingleInstance.h"
#include "entry/TerminationSignal.h"
#include "support/ProcessStandIn.h"
#include "support/ScopedVariable.h"
#include "support/TempHome.h"
#include "support/TrayHost.h"
#include "support/VirtualDisplay.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

const QString appPath = QStringLiteral(QUORVEX_APP_PATH);

bool alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Sends `signal` to process `pid` alone: kill() would send it to the whole
// process group, this test and its neighbours included, for a pid of 0 (a
// process that has ended, or a daemon that wrote no pid).
void sendSignal(qint64 pid, int signal)
{
    if (pid > 0)
        ::kill(pid_t(pid), signal);
}

const QString mockSocket = QStringLiteral("quorvex-app-mock.socket");
const QString liveSocket = QStringLiteral("quorvex-app.socket");

// The temporary folder the tests started with, before any home of theirs
// named another one.
const QString startingTemp = QDir::tempPath();

// A private world for one application process: home, state folder,
// runtime folder, no display but the offscreen one, no session bus.
struct World {
    TempHome home;
    // Beside, not inside, the temporary folder of another world living at the
    // same time: a socket's path must stay short.
    QTemporaryDir runtime{startingTemp + QStringLiteral("/quorvex-runtime-XXXXXX")};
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
    // Names a runtime folder inside the first one such that the sample
    // data's socket path is `bytes` long, and gives that path.
    QString useSocketPathOf(qsizetype bytes)
    {
        const QString prefix = runtime.path() + u'/';
        const QString folder = prefix + QString(bytes - prefix.size() - 1 - mockSocket.size(), u'r');
        if (!QDir().mkdir(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
            return {};
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
        return sampleSocket();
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

    // Where the application on sample data makes its socket.
    QString sampleSocket() const
    {
        return environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + u'/' + mockSocket;
    }

    // Starts an application on sample data and waits until it is up: it
    // makes its socket last.
    bool startSampleApp(QProcess &process) const
    {
        start(process, {QStringLiteral("--mock")});
        return process.waitForStarted() && QTest::qWaitFor([&] { return QFile::exists(sampleSocket()); }, 30000);
    }

    // Starts an application on the daemon (the stand-in tool installed)
    // whose daemon ignores SIGTERM: its quit then waits the few seconds it
    // gives a daemon before killing it.
    void startWithStubbornDaemon(QProcess &process) const
    {
        QProcessEnvironment stubborn = environment;
        stubborn.insert(QLatin1String(ProcessStandIn::ignoreTerm), QStringLiteral("1"));
        process.setProcessEnvironment(stubborn);
        process.start(appPath, {});
    }

    qint64 daemonPid() const
    {
        QFile file(daemonJson());
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("pid")).toInteger();
    }
};

// A desktop session with a panel: an X display of its own, and a private
// session bus on which the panel shows tray icons. Qt puts the tray's menu on
// the bus, as a panel reads it, on a display platform only.
struct PanelSession {
    VirtualDisplay display;
    TrayHost tray;

    // Starts the panel, and puts `world`'s applications on this display and bus.
    bool join(World &world)
    {
        if (!display.isValid() || !tray.start())
            return false;
        world.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        world.environment.insert(QStringLiteral("DISPLAY"), display.name());
        world.environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), tray.bus.address());
        return true;
    }
};

void stop(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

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
    sendSignal(app.processId(), SIGTERM);
    return app.waitForFinished(15000) && app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
}

// A running application's log so far, and its answers to later starts.
struct AppLog {
    QProcess &process;
    QByteArray text;
    const QByteArray &read() { return text += process.readAllStandardError(); }
    int reopens() { return int(read().count("Reopen: showing the main window")); }
};

// Connections waiting at the socket of an application whose runtime folder
// is `folder`, taken by the application or not. The kernel lists each one
// under the path that the listener was bound to, which Qt's listen chose in
// the same folder before renaming it into place.
int connectionsWaitingIn(const QString &folder)
{
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    const QByteArray prefix = QFile::encodeName(folder) + '/';
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Num RefCount Protocol Flags Type St Inode Path; the listener's
        // flags say it accepts connections.
        if (fields.size() == 8 && fields.at(7).startsWith(prefix) && fields.at(3) != "00010000")
            ++count;
    }
    return count;
}

// The state letter of process `pid` in /proc: "T" stopped, "Z" ended and
// not yet reaped; 0 when there is no such process.
char processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold anything; the state follows it.
    const qsizetype nameEnd = text.lastIndexOf(')');
    return nameEnd >= 0 && nameEnd + 2 < text.size() ? text.at(nameEnd + 2) : 0;
}

// Whether process `pid` has the file at `path` open.
bool holdsOpen(qint64 pid, const QString &path)
{
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QByteArray wanted = QFile::encodeName(path);
    for (const QString &fd : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t size = ::readlink(QFile::encodeName(folder + u'/' + fd).constData(), target, sizeof target);
        if (size > 0 && QByteArray(target, qsizetype(size)) == wanted)
            return true;
    }
    return false;
}

// Holds up an application once its quit has gone through: it has stopped
// listening, and waits for `daemon`, which ignores SIGTERM, to stop. False
// when it has gone further by then, or its quit never stopped it listening.
bool holdUpOnceQuitting(QProcess &app, const QString &socket, qint64 daemon)
{
    if (!QTest::qWaitFor([&] { return !QFile::exists(socket); }, 15000)) {
        qWarning("the application still listens");
        return false;
    }
    sendSignal(app.processId(), SIGSTOP);
    if (!QTest::qWaitFor([&] { return processState(app.processId()) == 'T'; }, 5000)) {
        qWarning("the application has ended");
        return false;
    }
    // Not yet killed: the application stopped listening as its quit went
    // through, not once it had given up on its daemon.
    const char daemonState = processState(daemon);
    if (daemonState == 0 || daemonState == 'Z') {
        qWarning("the application stopped listening only after its daemon had ended");
        return false;
    }
    return true;
}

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
    void quitWinsOverTheAnswer_data();
    void quitWinsOverTheAnswer();
    void startDuringQuitIsTheNextApp();
    void startDuringTheTraysQuitIsTheNextApp();
    void hungTrayHostDelaysNothing();
    void startThatGivesUpSaysWhy();
    void socketAtTheLongestPathHandsOver();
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

    sendSignal(app.processId(), SIGTERM);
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
    sendSignal(app.processId(), SIGTERM);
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
    QVERIFY(world.startSampleApp(first));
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
    QVERIFY(world.startSampleApp(first));
    AppLog log{first};

    sendSignal(first.processId(), SIGSTOP);
    QProcess second;
    world.start(second, {QStringLiteral("--mock")});
    QVERIFY(second.waitForStarted());
    // Still waiting, past the four seconds a start once waited in all.
    QVERIFY(!second.waitForFinished(5000));
    sendSignal(first.processId(), SIGCONT);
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
    QVERIFY(world.startSampleApp(first));

    sendSignal(first.processId(), SIGSTOP);
    QProcess second;
    world.start(second, {QStringLiteral("--mock")});
    const bool left = second.waitForFinished(60000);
    sendSignal(first.processId(), SIGCONT);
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
    sendSignal(world.daemonPid(), SIGTERM);
    QTRY_VERIFY(!QFile::exists(world.daemonJson()));
}

namespace {

// How a quit reaches an application that has a request to show waiting.
enum class QuitWay {
    none,
    // The main thread reads the quit and the request in one turn, in either
    // order; the loop reads the sockets that are ready in the order it began
    // watching them.
    sameTurnQuitFirst,
    sameTurnRequestFirst,
    // Another thread hands the quit over through two queued calls, as Qt's
    // D-Bus thread does the tray's click, once the request has been read.
    queuedFromAnotherThread,
    // The same, `quitDelay` after the request was read, while the main
    // thread is free: only the settle time keeps the answer back.
    queuedWithinTheSettleTime,
    // SIGTERM's handler runs on another thread once the request has been
    // read, and the main thread has not read the signal yet when the answer
    // is due.
    sigtermUnread,
    // SIGTERM's handler has run before the request is read, and the main
    // thread has not read the signal yet.
    sigtermBeforeTheRequest,
};

// When the quit of `QuitWay::queuedWithinTheSettleTime` is handed over after
// the request was read, and how much later it may be on a busy machine for
// the try to count.
constexpr std::chrono::milliseconds quitDelay{150};
constexpr std::chrono::milliseconds quitLateness{50};

// What became of a request to show that raced a quit.
struct Race {
    QByteArray answer;
    // The window was asked for in the turn that read the request.
    bool shownAtOnce = false;
    qsizetype shown = 0;
    // Whether the request was still unread when a quit in the same turn was handled.
    std::optional<bool> requestUnreadAtQuit;
    // A quit handed over from another thread came when the row meant it to.
    bool quitOnTime = true;
    bool socketLeft = false;
};

// One request to show against an application in this process, quit as
// `way` says.
void race(QuitWay way, Race &result)
{
    QTemporaryDir runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    const ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    SingleInstance instance(SingleInstance::Data::sample);
    QCOMPARE(instance.claimOrHandOver(), SingleInstance::Start::first);
    QCOMPARE(instance.listen(), std::nullopt);
    QSignalSpy shown(&instance, &SingleInstance::showRequested);

    // SIGTERM as the application takes it, except that the main thread
    // reads it only when the row says so.
    const bool sigterm = way == QuitWay::sigtermUnread || way == QuitWay::sigtermBeforeTheRequest;
    std::optional<TerminationSignal> termination;
    QSocketNotifier *terminationRead = nullptr;
    if (sigterm) {
        termination.emplace();
        terminationRead = termination->findChild<QSocketNotifier *>();
        QVERIFY(terminationRead);
        terminationRead->setEnabled(false);
    }

    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const auto closePair = qScopeGuard([&] {
        ::close(pair[0]);
        ::close(pair[1]);
    });
    std::unique_ptr<QSocketNotifier> quit;
    QLocalSocket *taken = nullptr;
    const auto watchQuit = [&] {
        quit = std::make_unique<QSocketNotifier>(pair[1], QSocketNotifier::Read);
        QObject::connect(quit.get(), &QSocketNotifier::activated, &instance, [&] {
            char byte;
            QCOMPARE(::read(pair[1], &byte, 1), 1);
            result.requestUnreadAtQuit =
                ::recv(int(taken->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
            instance.stopAnswering();
        });
    };
    if (way == QuitWay::sameTurnQuitFirst)
        watchQuit();

    QLocalSocket start;
    start.connectToServer(instance.path());
    QVERIFY(start.waitForConnected(10000));
    auto *server = instance.findChild<QLocalServer *>();
    QVERIFY(server);
    QTRY_COMPARE(server->findChildren<QLocalSocket *>().size(), 1);
    taken = server->findChildren<QLocalSocket *>().constFirst();
    if (way == QuitWay::sameTurnRequestFirst)
        watchQuit();

    // Hands the quit over as Qt's D-Bus thread hands over the tray's click.
    QObject hop;
    const auto quitThroughTwoHops = [&] {
        QMetaObject::invokeMethod(
            &hop, [&] { QMetaObject::invokeMethod(&hop, [&] { instance.stopAnswering(); }, Qt::QueuedConnection); },
            Qt::QueuedConnection);
    };
    std::thread later;
    const auto joinLater = qScopeGuard([&] {
        if (later.joinable())
            later.join();
    });
    std::chrono::steady_clock::time_point requestRead;
    std::chrono::steady_clock::time_point quitHandedOver;

    // Runs on the main thread right after the application has read the
    // request, in the same turn.
    QObject afterRead;
    bool read = false;
    QObject::connect(taken, &QLocalSocket::readyRead, &afterRead, [&] {
        if (read || taken->bytesAvailable() > 0)
            return;
        read = true;
        result.shownAtOnce = !shown.isEmpty();
        requestRead = std::chrono::steady_clock::now();
        switch (way) {
        case QuitWay::queuedFromAnotherThread:
        case QuitWay::sigtermUnread: {
            std::thread other([&] {
                if (way == QuitWay::sigtermUnread)
                    ::raise(SIGTERM);
                else
                    quitThroughTwoHops();
            });
            other.join();
            // Holds the thread past the settle time: when the loop goes on,
            // the answer is due while the quit is still queued, or unread.
            QThread::msleep(std::chrono::milliseconds(SingleInstance::settleTime).count() + 200);
            break;
        }
        case QuitWay::queuedWithinTheSettleTime:
            result.quitOnTime = false;
            later = std::thread([&] {
                std::this_thread::sleep_until(requestRead + quitDelay);
                quitHandedOver = std::chrono::steady_clock::now();
                quitThroughTwoHops();
            });
            break;
        default:
            break;
        }
    });

    if (way == QuitWay::sigtermBeforeTheRequest)
        ::raise(SIGTERM);
    // Both ready before the loop looks again.
    QCOMPARE(start.write("show\n"), qint64(5));
    QVERIFY(start.flush() || start.bytesToWrite() == 0);
    if (way == QuitWay::sameTurnQuitFirst || way == QuitWay::sameTurnRequestFirst)
        QCOMPARE(::write(pair[0], "q", 1), ssize_t(1));
    QTRY_VERIFY_WITH_TIMEOUT((result.answer += start.readAll(), start.state() == QLocalSocket::UnconnectedState), 10000);
    result.answer += start.readAll();
    if (later.joinable()) {
        later.join();
        result.quitOnTime = quitHandedOver - requestRead <= quitDelay + quitLateness;
    }
    result.shown = shown.count();
    result.socketLeft = QFile::exists(instance.path());

    if (sigterm) {
        // Read at last, it is the quit the application goes on to.
        QVERIFY(TerminationSignal::pending());
        QSignalSpy received(&*termination, &TerminationSignal::received);
        terminationRead->setEnabled(true);
        QTRY_COMPARE(received.count(), 1);
        QVERIFY(!TerminationSignal::pending());
    }
}

} // namespace

void ShellProcessTest::quitWinsOverTheAnswer_data()
{
    QTest::addColumn<QuitWay>("way");
    // Whether the window comes as the request is read.
    QTest::addColumn<bool>("shownAtOnce");
    QTest::newRow("no quit") << QuitWay::none << true;
    QTest::newRow("quit read first in one turn") << QuitWay::sameTurnQuitFirst << false;
    QTest::newRow("request read first in one turn") << QuitWay::sameTurnRequestFirst << true;
    QTest::newRow("queued from another thread") << QuitWay::queuedFromAnotherThread << true;
    QTest::newRow("queued from another thread within the settle time") << QuitWay::queuedWithinTheSettleTime << true;
    QTest::newRow("SIGTERM not yet read") << QuitWay::sigtermUnread << true;
    QTest::newRow("SIGTERM before the request") << QuitWay::sigtermBeforeTheRequest << false;
}

void ShellProcessTest::quitWinsOverTheAnswer()
{
    QFETCH(QuitWay, way);
    QFETCH(bool, shownAtOnce);
    Race result;
    // A quit that a busy machine let the other thread hand over later than
    // the row means tells nothing about the settle time: tried again.
    for (int tries = 0; tries < 10; ++tries) {
        result = {};
        race(way, result);
        if (QTest::currentTestFailed() || result.quitOnTime)
            break;
    }
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(result.quitOnTime, "the quit was never handed over in time");

    QCOMPARE(result.shownAtOnce, shownAtOnce);
    QCOMPARE(result.shown, qsizetype(shownAtOnce ? 1 : 0));
    if (way == QuitWay::none) {
        QCOMPARE(result.answer, QByteArray("ok\n"));
        return;
    }
    QCOMPARE(result.answer, QByteArray());
    if (way == QuitWay::sameTurnQuitFirst || way == QuitWay::sameTurnRequestFirst)
        QCOMPARE(result.requestUnreadAtQuit, std::optional<bool>(way == QuitWay::sameTurnQuitFirst));
    // Nothing listens any more once the quit went through: a later start
    // waits for the lock. (SIGTERM is only read here, not acted on.)
    if (way != QuitWay::sigtermUnread && way != QuitWay::sigtermBeforeTheRequest)
        QVERIFY(!result.socketLeft);
}

// The application is sent SIGTERM while it is held up, and a start comes
// before it goes on: the start waits while the application ends, then is the
// next one.
void ShellProcessTest::startDuringQuitIsTheNextApp()
{
    World world;
    QProcess first;
    QVERIFY(world.startSampleApp(first));
    AppLog firstLog{first};

    sendSignal(first.processId(), SIGSTOP);
    sendSignal(first.processId(), SIGTERM);
    QProcess second;
    world.start(second, {QStringLiteral("--mock")});
    QVERIFY(second.waitForStarted());
    // Its request waits at the held-up application's socket.
    QTRY_COMPARE_WITH_TIMEOUT(connectionsWaitingIn(world.runtime.path()), 1, 30000);
    sendSignal(first.processId(), SIGCONT);

    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(firstLog.reopens(), 0);
    AppLog secondLog{second};
    QTRY_VERIFY_WITH_TIMEOUT(secondLog.read().contains("Connection: connected"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(world.runtime.filePath(mockSocket)), 30000);
    QCOMPARE(second.state(), QProcess::Running);
    QVERIFY(handsOver(world, {QStringLiteral("--mock")}));
    QTRY_COMPARE_WITH_TIMEOUT(secondLog.reopens(), 1, 10000);

    QVERIFY(quitsCleanly(second));
}

// The tray's "Quit Quorvex", clicked as a panel does, goes through while the
// application waits for its daemon to stop, and a start comes then: the
// start waits while the application ends, then is the next one, with a tray
// icon of its own.
void ShellProcessTest::startDuringTheTraysQuitIsTheNextApp()
{
    World world;
    QVERIFY(world.installTool());
    PanelSession session;
    QVERIFY(session.join(world));
    TrayHost &tray = session.tray;
    const QString socket = world.runtime.filePath(liveSocket);

    QProcess first;
    world.startWithStubbornDaemon(first);
    const auto goOn = qScopeGuard([&] { sendSignal(first.processId(), SIGCONT); });
    AppLog firstLog{first};
    QTRY_VERIFY_WITH_TIMEOUT(firstLog.read().contains("Connection: connected") && QFile::exists(socket), 30000);
    const qint64 daemon = world.daemonPid();
    QVERIFY(alive(daemon));
    int quitEntry = -1;
    QTRY_VERIFY_WITH_TIMEOUT((quitEntry = tray.entryId(QStringLiteral("Quit Quorvex"))) >= 0, 30000);
    QVERIFY(tray.click(quitEntry));
    QVERIFY(holdUpOnceQuitting(first, socket, daemon));

    QProcess second;
    world.start(second, {});
    QVERIFY(second.waitForStarted());
    // Trying for the place the quitting application still holds.
    QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(second.processId(), world.runtime.filePath(QStringLiteral("quorvex-app.lock"))),
                             30000);
    sendSignal(first.processId(), SIGCONT);

    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    QVERIFY2(firstLog.read().contains("Quitting: stopping the daemon"), firstLog.text.constData());
    QCOMPARE(firstLog.reopens(), 0);
    AppLog secondLog{second};
    QTRY_VERIFY_WITH_TIMEOUT(secondLog.read().contains("Connection: connected"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 30000);
    QCOMPARE(second.state(), QProcess::Running);
    // The panel shows the new application's icon, whose menu answers.
    QTRY_COMPARE_WITH_TIMEOUT(tray.registeredItems().size(), 2, 30000);
    QVERIFY(tray.entryId(QStringLiteral("Quit Quorvex")) >= 0);
    QVERIFY(handsOver(world, {}));
    QTRY_COMPARE_WITH_TIMEOUT(secondLog.reopens(), 1, 10000);

    QVERIFY(quitsCleanly(second));
}

// The panel hangs while the application shows its tray icon: the
// application asks it nothing whatever changes (its daemon crashes, and the
// model with it), and a later start hands over while the panel still hangs.
void ShellProcessTest::hungTrayHostDelaysNothing()
{
    World world;
    QVERIFY(world.installTool());
    PanelSession session;
    QVERIFY(session.join(world));
    TrayHost &tray = session.tray;
    const QString socket = world.runtime.filePath(liveSocket);

    QProcess app;
    world.start(app, {});
    QVERIFY(app.waitForStarted());
    const auto end = qScopeGuard([&] { stop(app); });
    AppLog log{app};
    QTRY_VERIFY_WITH_TIMEOUT(log.read().contains("Connection: connected") && QFile::exists(socket), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(tray.registeredItems().size(), 1, 30000);
    const qint64 daemon = world.daemonPid();
    QVERIFY(alive(daemon));

    const int callsBefore = tray.callsSoFar();
    QVERIFY(callsBefore > 0);
    tray.hang();
    const qsizetype changesBefore = log.read().count("Connection: ");
    sendSignal(daemon, SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(log.read().count("Connection: ") > changesBefore, 30000);
    QVERIFY(handsOver(world, {}));
    QTRY_COMPARE_WITH_TIMEOUT(log.reopens(), 1, 10000);

    tray.resume();
    QCOMPARE(tray.callsSoFar(), callsBefore);
    QCOMPARE(tray.registeredItems().size(), 1);
    QVERIFY(quitsCleanly(app));
}

// A start that gives up after its 20 seconds says why, as the application
// holding the place tells it: still starting, quitting, unable to listen
// (and why), or listening where nothing is. The starts wait side by side.
void ShellProcessTest::startThatGivesUpSaysWhy()
{
    // Holds the place and has not begun to listen.
    World starting;
    std::optional<SingleInstance> startingApp;
    {
        const ScopedVariable runtime("XDG_RUNTIME_DIR", QFile::encodeName(starting.runtime.path()));
        QCOMPARE(startingApp.emplace(SingleInstance::Data::sample).claimOrHandOver(), SingleInstance::Start::first);
    }
    // Listens, but its socket was removed.
    World removed;
    std::optional<SingleInstance> removedApp;
    {
        const ScopedVariable runtime("XDG_RUNTIME_DIR", QFile::encodeName(removed.runtime.path()));
        QCOMPARE(removedApp.emplace(SingleInstance::Data::sample).claimOrHandOver(), SingleInstance::Start::first);
        QCOMPARE(removedApp->listen(), std::nullopt);
        QVERIFY(QFile::remove(removedApp->path()));
    }
    // Applications that cannot listen: something that is not a socket is in
    // the way, or the socket's path is one or two bytes longer than a start
    // can connect to. Each says so once, and runs on.
    struct CannotListen {
        World world;
        QString socket;
        int error = 0;
        QProcess app;
        QByteArray log;
        QString reason() const { return QString::fromLocal8Bit(std::strerror(error)); }
    };
    std::array<CannotListen, 3> cannotListen;
    cannotListen[0].socket = cannotListen[0].world.runtime.filePath(mockSocket);
    QVERIFY(QDir().mkdir(cannotListen[0].socket));
    cannotListen[0].error = EISDIR;
    for (const qsizetype bytes : {107, 108}) {
        CannotListen &tooLong = cannotListen[size_t(bytes - 106)];
        tooLong.socket = tooLong.world.useSocketPathOf(bytes);
        QCOMPARE(QFile::encodeName(tooLong.socket).size(), bytes);
        tooLong.error = ENAMETOOLONG;
    }
    for (CannotListen &blocked : cannotListen) {
        blocked.world.start(blocked.app, {QStringLiteral("--mock")});
        QVERIFY(blocked.app.waitForStarted());
    }
    for (CannotListen &blocked : cannotListen) {
        const QByteArray line = QStringLiteral("quorvex: Later starts of Quorvex cannot reach this one: cannot "
                                               "listen at %1 (%2).\n")
                                    .arg(blocked.socket, blocked.reason())
                                    .toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT((blocked.log += blocked.app.readAllStandardError()).contains(line), 30000);
        // Nothing half made is left beside the lock and what is in the way.
        QStringList expected{QStringLiteral("quorvex-app-mock.lock")};
        if (blocked.error == EISDIR)
            expected << mockSocket;
        QCOMPARE(QDir(QFileInfo(blocked.socket).path())
                     .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                 expected);
    }
    // Its quit has gone through, and it waits for its daemon to stop.
    World quitting;
    QVERIFY(quitting.installTool());
    QProcess quittingApp;
    quitting.startWithStubbornDaemon(quittingApp);
    const auto goOn = qScopeGuard([&] { sendSignal(quittingApp.processId(), SIGCONT); });
    AppLog quittingLog{quittingApp};
    const QString quittingSocket = quitting.runtime.filePath(liveSocket);
    QTRY_VERIFY_WITH_TIMEOUT(quittingLog.read().contains("Connection: connected") && QFile::exists(quittingSocket),
                             30000);
    const qint64 quittingDaemon = quitting.daemonPid();
    QVERIFY(alive(quittingDaemon));
    sendSignal(quittingApp.processId(), SIGTERM);
    QVERIFY(holdUpOnceQuitting(quittingApp, quittingSocket, quittingDaemon));

    struct Case {
        const World *world;
        QStringList arguments;
        QString line;
    };
    std::vector<Case> cases{
        {&starting, {QStringLiteral("--mock")},
         QStringLiteral("quorvex: Quorvex is already running but still starting after 20 seconds.\n")},
        {&removed, {QStringLiteral("--mock")},
         QStringLiteral("quorvex: Quorvex is already running but cannot be reached at %1.\n").arg(removedApp->path())},
        {&quitting, {}, QStringLiteral("quorvex: Quorvex is quitting but has not ended after 20 seconds.\n")},
    };
    for (const CannotListen &blocked : cannotListen)
        cases.push_back({&blocked.world, {QStringLiteral("--mock")},
                         QStringLiteral("quorvex: Quorvex is already running but cannot listen at %1 (%2).\n")
                             .arg(blocked.socket, blocked.reason())});
    std::vector<std::unique_ptr<QProcess>> starts;
    for (const Case &start : cases) {
        starts.push_back(std::make_unique<QProcess>());
        start.world->start(*starts.back(), start.arguments);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        QVERIFY2(starts[i]->waitForFinished(60000), qPrintable(QStringLiteral("still waiting to say: ") + cases[i].line));
        QCOMPARE(starts[i]->exitStatus(), QProcess::NormalExit);
        QCOMPARE(starts[i]->exitCode(), 69);
        QCOMPARE(QString::fromUtf8(starts[i]->readAllStandardError()), cases[i].line);
        QCOMPARE(starts[i]->readAllStandardOutput(), QByteArray());
    }

    sendSignal(quittingApp.processId(), SIGCONT);
    QVERIFY(quittingApp.waitForFinished(30000));
    QCOMPARE(quittingApp.exitCode(), 0);
    QCOMPARE(quittingLog.reopens(), 0);
    for (CannotListen &blocked : cannotListen) {
        QCOMPARE(blocked.app.state(), QProcess::Running);
        blocked.log += blocked.app.readAllStandardError();
        QCOMPARE(blocked.log.count("Reopen: showing the main window"), qsizetype(0));
        QCOMPARE(blocked.log.count("cannot listen"), qsizetype(1));
        QVERIFY(quitsCleanly(blocked.app));
    }
}

// A socket whose path is as long as a start can connect to (106 bytes) is
// listened at, and a later start hands over through it.
void ShellProcessTest::socketAtTheLongestPathHandsOver()
{
    World world;
    QCOMPARE(QFile::encodeName(world.useSocketPathOf(106)).size(), 106);
    QProcess first;
    QVERIFY(world.startSampleApp(first));

    QVERIFY(handsOver(world, {QStringLiteral("--mock")}));
    AppLog log{first};
    QTRY_COMPARE_WITH_TIMEOUT(log.reopens(), 1, 10000);
    QVERIFY2(!log.read().contains("cannot listen"), log.text.constData());
    QVERIFY(quitsCleanly(first));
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
    sendSignal(app.processId(), SIGTERM);
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitCode(), 0);
    log += app.readAllStandardError();
    // The application's own lines stay.
    QVERIFY(log.contains("Quitting"));
    QVERIFY2(!log.contains("QStandardPaths"), log.constData());
}

QTEST_GUILESS_MAIN(ShellProcessTest)
#include "tst_shell_process.moc"
