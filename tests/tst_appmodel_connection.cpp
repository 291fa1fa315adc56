/*
 * Drives AppModel's live connection life cycle end to end: adopting a daemon named in daemon.json,
 * refusing records that fail the ownership and liveness checks, launching the tool as a child and
 * waiting for it, throttling relaunches, losing the connection after failed status polls, and
 * deciding what quitting stops. Each test builds a LiveHarness, which owns a temporary directory,
 * a manual clock and in-memory preferences and hands them to the model as services. Tests then
 * call the public API or internals() and move the clock with advance(), so the model's timed waits
 * resume exactly when the test chooses. StandInDaemon servers on loopback record every request,
 * which lets tests check the order of calls and the bearer token sent. Shell scripts from
 * writeTool play the tool, and the harness destructor stops any child, lets pending pauses end and
 * kills recorded strays.
 */
#include "model/AppModel.h"
#include "model/ToolSafety.h"
#include "support/AccountFixture.h"
#include "support/AppModelTestAccess.h"
#include "support/ProcessStandIn.h"
#include "support/StandInDaemon.h"
#include "support/ManualClock.h"
#include "support/NetworkSettling.h"

#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

// The live connection life cycle against real files, real child processes
// (small shell scripts standing in for the command-line tool) and a loopback
// stand-in daemon; the waits run on a manual clock.

namespace {
// The message a connection problem carries once status polls have failed often enough;
// lostConnection expects it with the daemon's own error text as the detail.
const QString lostMessage = QStringLiteral("Lost the connection to the daemon.");

// Signal 0 checks that the process exists and may be signalled, without sending anything. A
// process of another user therefore counts as not alive. Pids of 0 or below are rejected first,
// because kill() treats them as process groups, which would include the test itself.
bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// One model wired to throwaway files and a manual clock; each test builds its own, so no state
// carries over between tests.
struct LiveHarness {
    // Holds state/, home/ and the tool scripts; QTemporaryDir deletes it all when the harness
    // goes.
    QTemporaryDir dir;
    // Shared with the model as its time source, so every pause the model takes waits for
    // clock->advance rather than real time.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Non-owning: the object is moved into the services given to the model, and tests read stored
    // settings through this pointer while the model exists.
    MemoryPreferences *preferences = nullptr;
    std::unique_ptr<AppModel> model;
    QList<qint64> strays; // processes to end when the test ends

    // `stored` seeds the preferences, e.g. {"keepRunningInBackground", true} makes the model start
    // as if that setting had been saved earlier.
    explicit LiveHarness(QHash<QString, QVariant> stored = {})
    {
        // Both directories must exist before the model is built, because its environment and home
        // directory point into them.
        QDir(dir.path()).mkpath(QStringLiteral("state"));
        QDir(dir.path()).mkpath(QStringLiteral("home"));
        AppModel::Services services;
        services.timeSource = clock;
        auto prefs = std::make_unique<MemoryPreferences>(std::move(stored));
        preferences = prefs.get();
        services.preferences = std::move(prefs);
        services.homeDirectory = dir.filePath(QStringLiteral("home"));
        // No bundled tool is ever found, so unless a test calls chooseTool the model has no tool
        // and a launch ends in noCLI.
        services.findBundledCLI = [] { return std::optional<QString>(); };
        services.applicationPath = dir.filePath(QStringLiteral("app"));
        // Reports of started agents are dropped; these tests only look at the connection.
        services.postAgentStarted = [](const ActivityEvent &, const QString &, const QList<AgentInfo> &) -> QCoro::Task<> { co_return; };
        // The model reads and expects daemon.json under state/, the same path writeDaemonJson and
        // the scripts write to.
        const ProcessEnvironment environment{{QStringLiteral("QUORVEX_HOME"), statePath()}};
        model = std::make_unique<AppModel>(AppModel::Mode::live, environment, std::move(services));
    }

    ~LiveHarness()
    {
        // Stops a child still running before the model goes, so no tool process outlives the test.
        if (model && internals(*model).supervisor().isChildRunning())
            internals(*model).supervisor().stopChildBlocking(1.0);
        // The model must be gone before the clock jumps, or the hour-long advance would let its
        // pending waits run on and launch or poll again.
        model.reset();
        // Pauses still pending find the model gone and end.
        clock->advance(std::chrono::hours(1));
        // Strays are killed only after the model is destroyed; pids of 0 or below are skipped
        // because kill() would then signal the test's own process group.
        for (qint64 pid : std::as_const(strays))
            if (pid > 0)
                ::kill(pid_t(pid), SIGKILL);
        settleNetwork();
    }

    QString statePath() const { return dir.filePath(QStringLiteral("state")); }
    // The record the model reads to find a daemon: pid, port, control token and version.
    QString daemonJsonPath() const { return dir.filePath(QStringLiteral("state/daemon.json")); }

    // Writes to a ".new" file and renames it into place, so the model never reads a half-written
    // record. The default token "tok-1" is what adoptsARunningDaemon expects in the Authorization
    // header.
    void writeDaemonJson(qint64 pid, quint16 port, const QString &token = QStringLiteral("tok-1"))
    {
        QFile file(daemonJsonPath() + QStringLiteral(".new"));
        // QVERIFY in a void helper returns only from the helper; the calling test is marked failed
        // but goes on running.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"({"pid": %1, "port": %2, "control_token": "%3", "version": "9.9"})").arg(pid).arg(port).arg(token).toUtf8());
        file.close();
        // QFile::rename will not replace an existing file, so when a record is already there it is
        // removed and the rename is tried once more.
        QVERIFY(QFile::rename(file.fileName(), daemonJsonPath()) || (QFile::remove(daemonJsonPath()) && QFile::rename(file.fileName(), daemonJsonPath())));
    }

    // A stand-in for the command-line tool: a shell script that ignores its
    // arguments ("daemon" "run") and does what the test says.
    QString writeTool(const QString &body, const QString &interpreter = QStringLiteral("/bin/sh"))
    {
        // Scripts are named tool-1, tool-2, ... per harness; the link test's expected refusal
        // names "tool-3" because its third script is the third one written.
        const QString path = dir.filePath(QStringLiteral("tool-%1").arg(++m_tools));
        QFile file(path);
        // An unwritable file gives an empty path, which chooseTool then passes on as is.
        if (!file.open(QIODevice::WriteOnly))
            return {};
        // The first line names the interpreter; launchFailure gives one that doesn't exist, so
        // starting the script fails at exec.
        file.write(QStringLiteral("#!%1\n%2\n").arg(interpreter, body).toUtf8());
        file.close();
        // Owner-only read, write and execute, so no other account can change the script; the link
        // test widens these rights on purpose to get a refusal.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Sets the override through internals, skipping ToolSafety::choose, which the link test uses
    // to go the way a user does.
    void chooseTool(const QString &path) { internals(*model).setCLIPathOverride(path); }

    // Moves the manual clock in half-second steps, giving the model's tasks
    // their turn after each.
    void advance(std::chrono::milliseconds by)
    {
        // Steps are whole half-seconds, so a request that isn't a multiple rounds up: 1200 ms runs
        // three steps, i.e. 1500 ms.
        for (auto done = 0ms; done < by; done += 500ms) {
            clock->advance(500ms);
            // Two passes: the first resumes tasks whose pause just ended, the second runs the work
            // those tasks queued in turn.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
    }

private:
    int m_tools = 0;
};

// Waits until the daemon.json of our running child is written, then lets the
// launch's wait adopt it.
void adoptOurChild(LiveHarness &h)
{
    // The child starts in real time, so the waits below use real-time timeouts; only the launch's
    // polling is on the manual clock.
    const DaemonSupervisor &supervisor = internals(*h.model).supervisor();
    QTRY_VERIFY_WITH_TIMEOUT(supervisor.isChildRunning(), 20000);
    const qint64 pid = supervisor.childProcessId();
    // Gives 0 while the file is missing, unreadable or without a pid, so the comparison keeps
    // waiting until the child's own pid is recorded.
    const auto recordedPid = [&] {
        QFile file(h.daemonJsonPath());
        if (!file.open(QIODevice::ReadOnly))
            return qint64(0);
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("pid")).toInteger();
    };
    QTRY_COMPARE_WITH_TIMEOUT(recordedPid(), pid, 30000);
    // The launch's wait looks again only after half a second of manual time; without this step the
    // record would sit unread.
    h.advance(500ms);
    QTRY_COMPARE(h.model->connection(), ConnectionState::connected());
    // The adopted record must name our child, not some other daemon.
    QCOMPARE(h.model->daemonInfo()->pid, qint32(pid));
}

// A script that writes daemon.json for `port`, then waits. The stand-in
// daemon that listens there runs in the test process (the script's parent),
// so daemon.json names that process: the one holding the port.
QString answeringTool(LiveHarness &h, quint16 port)
{
    // QString::arg replaces only %1 and %2, so printf's %d reaches the shell untouched and is
    // filled with $PPID. The parent of the script is the test process, which also holds the
    // StandInDaemon's port, so the record passes the pid and port checks. The rename keeps the
    // write atomic, and exec keeps the child's pid for 600 s.
    return h.writeTool(QStringLiteral("echo starting\n"
                                      "printf '{\"pid\": %d, \"port\": %2, \"control_token\": \"tok-child\"}' $PPID > '%1.new'\n"
                                      "mv '%1.new' '%1'\n"
                                      "exec sleep 600")
                           .arg(h.daemonJsonPath())
                           .arg(port));
}
}

class AppModelConnectionTest final : public QObject {
    Q_OBJECT
private slots:
    // The record names this test process, which holds the StandInDaemon's port, so adoption
    // succeeds without any launch.
    void adoptsARunningDaemon()
    {
        StandIn::StandInDaemon daemon;
        daemon.setRoute("GET", "/api/status", StandIn::Reply::json(StandIn::statusBody(2)));
        LiveHarness h;
        h.writeDaemonJson(QCoreApplication::applicationPid(), daemon.port());
        // An old daemon error is planted to show that a successful adoption clears it.
        internals(*h.model).setError(ErrorScope::daemon(), QStringLiteral("old"));
        internals(*h.model).establishConnection(true);
        QTRY_COMPARE(h.model->connection(), ConnectionState::connected());
        QVERIFY(internals(*h.model).api());
        QCOMPARE(h.model->daemonInfo()->port, qint64(daemon.port()));
        QCOMPARE(h.model->status()->vms.size(), qsizetype(2));
        QVERIFY(!h.model->errors().contains(ErrorScope::daemon()));
        // Adoption begins with a status request carrying the record's control token as a bearer
        // token.
        QCOMPARE(daemon.requests().first().path, QByteArray("/api/status"));
        QCOMPARE(daemon.requests().first().header("Authorization"), QByteArray("Bearer tok-1"));
        // Then the activity and the agent list are loaded.
        QTRY_VERIFY(daemon.requestCount() >= 3);
        QCOMPARE(daemon.requests()[1].path, QByteArray("/api/activity"));
        QTRY_COMPARE(daemon.requests()[2].path, QByteArray("/api/agents"));
        // Adopting a running daemon starts no child of our own.
        QVERIFY(!internals(*h.model).supervisor().isChildRunning());
    }

    void onlyOurOwnLiveDaemonIsAdopted_data()
    {
        // Each row writes a record that must be refused; all rows share one expected outcome.
        QTest::addColumn<QString>("kind");
        QTest::newRow("pid 0") << "zero";
        QTest::newRow("negative pid") << "negative";
        QTest::newRow("ended process") << "ended";
        QTest::newRow("symbolic link") << "symlink";
        QTest::newRow("file of another user") << "foreign-file";
        QTest::newRow("process of another user") << "foreign-process";
        QTest::newRow("no control token") << "no-token";
        QTest::newRow("another process of ours holds no such port") << "other-listener";
        QTest::newRow("nothing listens at the port") << "no-listener";
    }

    // Every refused record gives noCLI: adoption is dropped without any message, and the launch
    // that follows finds no tool.
    void onlyOurOwnLiveDaemonIsAdopted()
    {
        QFETCH(QString, kind);
        StandIn::StandInDaemon daemon;
        LiveHarness h;
        const qint64 self = QCoreApplication::applicationPid();
        if (kind == "zero") {
            h.writeDaemonJson(0, daemon.port());
        } else if (kind == "negative") {
            h.writeDaemonJson(-1, daemon.port());
        } else if (kind == "ended") {
            // waitForFinished reaps the child, so its pid no longer names a process.
            QProcess ended; // the pid of a finished, reaped child
            ended.start(QStringLiteral("/bin/true"));
            QVERIFY(ended.waitForStarted(10000));
            const qint64 pid = ended.processId();
            QVERIFY(ended.waitForFinished(10000));
            h.writeDaemonJson(pid, daemon.port());
        } else if (kind == "symlink") {
            h.writeDaemonJson(self, daemon.port());
            // The content stays valid; the only difference is that daemon.json is now a symbolic
            // link to it.
            QVERIFY(QFile::rename(h.daemonJsonPath(), h.daemonJsonPath() + ".real"));
            QVERIFY(QFile::link(h.daemonJsonPath() + ".real", h.daemonJsonPath()));
        } else if (kind == "foreign-file") {
            // Only root can hand the file to another user id.
            if (::getuid() != 0)
                QSKIP("needs root to give the file to another user");
            h.writeDaemonJson(self, daemon.port());
            QCOMPARE(::chown(QFile::encodeName(h.daemonJsonPath()).constData(), 65534, 65534), 0);
        } else if (kind == "foreign-process") {
            // Root may signal pid 1, which would make it look like ours; for other users kill(1,
            // 0) fails with EPERM.
            if (::getuid() == 0)
                QSKIP("root may signal every process");
            h.writeDaemonJson(1, daemon.port()); // init: alive, but not ours
        } else if (kind == "other-listener") {
            // A reused process id: alive and ours, but the port is another's.
            auto *other = new QProcess(&daemon);
            other->start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
            QVERIFY(other->waitForStarted(10000));
            h.strays.append(other->processId());
            h.writeDaemonJson(other->processId(), daemon.port());
        } else if (kind == "no-listener") {
            quint16 closedPort = 0;
            {
                StandIn::StandInDaemon gone;
                closedPort = gone.port();
            }
            h.writeDaemonJson(self, closedPort);
        } else if (kind == "no-token") {
            // Written without the rename; the file closes when the block ends, before
            // establishConnection reads it.
            QFile file(h.daemonJsonPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral(R"({"pid": %1, "port": %2})").arg(self).arg(daemon.port()).toUtf8());
        }
        internals(*h.model).establishConnection(true);
        QTRY_COMPARE(h.model->connection(), ConnectionState::noCLI());
        // Not one request reached the port, so the token was never sent to whatever listens there.
        QCOMPARE(daemon.requestCount(), 0); // the token never left
        QVERIFY(!internals(*h.model).api());
        QVERIFY(h.model->errors().isEmpty());
    }

    void failedAdoptionShowsItsMessageAndGoesOn()
    {
        StandIn::StandInDaemon daemon;
        // Every status request fails with HTTP 500, so adoption fails at its first request.
        daemon.setRoute("GET", "/api/status", StandIn::Reply::json("{}", 500));
        LiveHarness h;
        h.writeDaemonJson(QCoreApplication::applicationPid(), daemon.port());
        internals(*h.model).establishConnection(true);
        QTRY_COMPARE(h.model->connection(), ConnectionState::noCLI());
        // The failure is shown under the daemon scope, and the model still goes on to the launch,
        // which ends in noCLI.
        QCOMPARE(h.model->errors().value(ErrorScope::daemon()), QStringLiteral("The daemon reported an error (HTTP 500)."));
        QVERIFY(!internals(*h.model).api());
    }

    void settlingWithoutAutomaticStart()
    {
        LiveHarness h;
        // A valid tool is chosen, yet with false the model doesn't run it and settles in
        // notRunning.
        h.chooseTool(h.writeTool(QStringLiteral("exit 0")));
        internals(*h.model).establishConnection(false);
        QTRY_COMPARE(h.model->connection(), ConnectionState::notRunning());
        QCOMPARE(h.model->cliLocation()->source, CLILocation::Source::userChoice);

        // The second half shows that settling again keeps a problem already shown instead of
        // replacing it with a plain notRunning.
        const auto problem = ConnectionState::notRunning(DaemonProblem{QStringLiteral("x"), std::nullopt});
        internals(*h.model).setConnection(problem);
        internals(*h.model).establishConnection(false);
        QCoreApplication::processEvents();
        QCOMPARE(h.model->connection(), problem);
        // One event pass is enough: nothing stays in progress.
        QVERIFY(!internals(*h.model).isEstablishing());
    }

    void launchOutcomes_data()
    {
        // `detail` is the line the script printed before it ended, reported with the failure.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::newRow("exit status 1") << QStringLiteral("echo 'bad config'\nexit 1")
                                       << QStringLiteral("The daemon exited with status 1 right after starting.") << QStringLiteral("bad config");
        QTest::newRow("killed by signal 9") << QStringLiteral("echo dying\nkill -9 $$")
                                            << QStringLiteral("The daemon was stopped by signal 9 right after starting.") << QStringLiteral("dying");
    }

    void launchOutcomes()
    {
        QFETCH(QString, script);
        LiveHarness h;
        h.chooseTool(h.writeTool(script));
        // Kept to hold the busyChanged signal while startDaemon runs.
        QSignalSpy busy(h.model.get(), &AppModel::busyChanged);
        h.model->startDaemon();
        // startDaemon sets starting and the daemonStart busy key before it returns, so plain
        // QCOMPARE works here.
        QCOMPARE(h.model->connection(), ConnectionState::starting());
        QVERIFY(h.model->busy().contains(BusyKey::daemonStart()));
        // The child ends on its own; the launch's next look reports it.
        QTRY_VERIFY_WITH_TIMEOUT(!internals(*h.model).supervisor().isChildRunning(), 20000);
        QCOMPARE(h.model->connection(), ConnectionState::starting()); // the exit report alone changes nothing
        // Half a second of manual time lets the launch's wait look again and find the exit.
        h.advance(500ms);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QTRY_COMPARE(h.model->connection(), ConnectionState::notRunning(DaemonProblem{message, detail}));
        QVERIFY(!h.model->busy().contains(BusyKey::daemonStart()));
    }

    // The script exists but its interpreter doesn't, so the launch fails before the tool runs.
    void launchFailure()
    {
        LiveHarness h;
        const QString tool = h.writeTool(QStringLiteral("exit 0"), QStringLiteral("/nonexistent/interpreter"));
        h.chooseTool(tool);
        h.model->startDaemon();
        QTRY_COMPARE(h.model->connection().kind(), ConnectionState::Kind::notRunning);
        const DaemonProblem problem = *h.model->connection().problem();
        QCOMPARE(problem.message, QStringLiteral("Couldn’t start the daemon."));
        // The detail starts with the tool's path and ": "; the system's error text after it is not
        // compared.
        QVERIFY2(problem.detail && problem.detail->startsWith(tool + QStringLiteral(": ")), qPrintable(problem.detail.value_or("none")));
        QVERIFY(h.model->busy().isEmpty());
    }

    void launchedDaemonIsAdoptedOnceItAnswers()
    {
        StandIn::StandInDaemon daemon;
        LiveHarness h;
        // The script writes a record naming the test process and this daemon's port, then sleeps
        // as our child.
        h.chooseTool(answeringTool(h, daemon.port()));
        internals(*h.model).establishConnection(true);
        QTRY_COMPARE(h.model->connection(), ConnectionState::starting());
        // Real time: the script has to run before the record exists.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(h.daemonJsonPath()), 20000);
        h.advance(500ms);
        QTRY_COMPARE(h.model->connection(), ConnectionState::connected());
        // The token comes from the record the child wrote, not from the harness default.
        QCOMPARE(daemon.requests().first().header("Authorization"), QByteArray("Bearer tok-child"));
        // Adopting the launched daemon leaves our child running and clears the daemonStart busy
        // key.
        QVERIFY(internals(*h.model).supervisor().isChildRunning());
        QVERIFY(!h.model->busy().contains(BusyKey::daemonStart()));
    }

    void noAnswerKeepsChecking()
    {
        StandIn::StandInDaemon daemon;
        LiveHarness h;
        h.model->setMainWindowVisible(true);
        // This child never writes a record, so the launch can only time out.
        h.chooseTool(h.writeTool(QStringLiteral("exec sleep 600")));
        h.model->start();
        QTRY_COMPARE(h.model->connection(), ConnectionState::starting());
        QTRY_VERIFY(internals(*h.model).supervisor().isChildRunning());
        // A second launch while one waits returns at once.
        h.model->startDaemon();
        // 29.5 s of manual time (59 steps) keep the state at starting; the next half-second step
        // reaches 30 s and ends the wait.
        h.advance(29500ms);
        QCOMPARE(h.model->connection(), ConnectionState::starting());
        h.advance(500ms);
        const QString message = QStringLiteral("The daemon didn’t answer within 30 seconds. The app will keep checking.");
        QTRY_COMPARE(h.model->connection().problem().value_or(DaemonProblem{}).message, message);
        // A timeout doesn't stop the child; it may still answer later.
        QVERIFY(internals(*h.model).supervisor().isChildRunning()); // left running

        // The status loop's next tick finds our child still running...
        h.advance(3000ms);
        QTRY_COMPARE(h.model->connection(), ConnectionState::starting());
        // ...and keeps trying to adopt it, so a late answer is not missed.
        h.writeDaemonJson(QCoreApplication::applicationPid(), daemon.port());
        h.advance(3000ms);
        QTRY_COMPARE(h.model->connection(), ConnectionState::connected());
    }

    void ourChildEndingWhileStartingIsReported()
    {
        LiveHarness h;
        h.model->setMainWindowVisible(true);
        h.chooseTool(h.writeTool(QStringLiteral("exec sleep 600")));
        h.model->start();
        QTRY_VERIFY(internals(*h.model).supervisor().isChildRunning());
        // 30 s without an answer: the launch gives up and shows its problem.
        h.advance(30000ms);
        QTRY_VERIFY(h.model->connection().problem());
        h.advance(3000ms);
        // The loop sees our child alive and shows starting again, this time without the
        // daemonStart busy key.
        QTRY_COMPARE(h.model->connection(), ConnectionState::starting());
        QVERIFY(!h.model->busy().contains(BusyKey::daemonStart()));
        const qint64 pid = internals(*h.model).supervisor().childProcessId();
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(h.model->connection().problem().value_or(DaemonProblem{}).message,
                                  QStringLiteral("The daemon was stopped by signal 9."), 20000);
    }

    // Turning background running on while a launch waits stops the child
    // that the launch waits for: an end the app asked for, never a failed
    // start. The tool's "daemon run" never answers; its "daemon install"
    // exits with `installStatus`.
    void backgroundTurnedOnDuringALaunch_data()
    {
        QTest::addColumn<bool>("standIn"); // the stand-in tool (exits 0 on SIGTERM), else a script SIGTERM kills
        QTest::addColumn<int>("installStatus");
        QTest::newRow("script, install succeeds") << false << 0;
        QTest::newRow("stand-in tool, install succeeds") << true << 0;
        QTest::newRow("script, install fails") << false << 1;
    }

    // In the script, $2 is "install" for the "daemon install" call, which exits with
    // installStatus; "daemon run" sleeps and never writes a record.
    void backgroundTurnedOnDuringALaunch()
    {
        QFETCH(bool, standIn);
        QFETCH(int, installStatus);
        StandIn::StandInDaemon loginItemDaemon;
        LiveHarness h;
        // The guard unsets the variables even when a QVERIFY returns early, so later tests see a
        // clean environment.
        const auto restore = qScopeGuard([] {
            qunsetenv(ProcessStandIn::noDaemonJson);
            qunsetenv(ProcessStandIn::installStatus);
        });
        if (standIn) {
            qputenv(ProcessStandIn::noDaemonJson, "1");
            qputenv(ProcessStandIn::installStatus, QByteArray::number(installStatus));
            h.chooseTool(ProcessStandIn::toolPath());
        } else {
            h.chooseTool(h.writeTool(QStringLiteral("[ \"$2\" = install ] && exit %1\nexec sleep 600").arg(installStatus)));
        }
        h.model->startDaemon();
        QTRY_VERIFY_WITH_TIMEOUT(internals(*h.model).supervisor().isChildRunning(), 20000);
        // The first child's pid, to tell its stop apart from a relaunch under a new pid.
        const qint64 first = internals(*h.model).supervisor().childProcessId();
        QCOMPARE(h.model->connection(), ConnectionState::starting());

        h.model->setKeepRunningInBackground(true);
        // Either the child is stopped, or, when install fails, our own daemon has already been
        // launched again under a new pid.
        QTRY_VERIFY_WITH_TIMEOUT(!internals(*h.model).supervisor().isChildRunning() || internals(*h.model).supervisor().childProcessId() != first,
                                 20000);
        if (installStatus == 0) {
            QTRY_VERIFY_WITH_TIMEOUT(h.model->keepRunningInBackground(), 20000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(h.model->errors().contains(ErrorScope::background()), 20000);
            QVERIFY(!h.model->keepRunningInBackground());
            // Our own daemon is launched again, not refused as if a launch
            // still waited.
            QTRY_VERIFY_WITH_TIMEOUT(internals(*h.model).supervisor().isChildRunning(), 20000);
            // The relaunched child sleeps 600 s and is not adopted, so the harness has to kill it.
            h.strays.append(internals(*h.model).supervisor().childProcessId());
            QVERIFY(h.model->busy().contains(BusyKey::daemonStart()));
        }
        // 20 steps are 10 s of manual time with no failed-start message, which is short of the 30
        // s timeout.
        for (int step = 0; step < 20; ++step) {
            h.advance(500ms);
            QCOMPARE(h.model->connection(), ConnectionState::starting());
        }
        if (installStatus != 0)
            return;

        // The login item's daemon answers.
        h.writeDaemonJson(QCoreApplication::applicationPid(), loginItemDaemon.port());
        h.advance(500ms);
        QTRY_COMPARE(h.model->connection(), ConnectionState::connected());
        QTRY_VERIFY(!h.model->busy().contains(BusyKey::background()));
        // Once the login item's daemon answers, none of our children run.
        QVERIFY(!internals(*h.model).supervisor().isChildRunning());
    }

    void relaunchThrottle_data()
    {
        // The rows pin the throttle: a relaunch needs a run longer than 20 s (21 s relaunches,
        // exactly 20 s does not), and a second relaunch within 60 s of the last one is refused (61
        // s allowed, 30 s and exactly 60 s not).
        QTest::addColumn<double>("firstRanFor");
        QTest::addColumn<int>("gapSeconds");
        QTest::addColumn<double>("secondRanFor");
        QTest::addColumn<bool>("firstRelaunches");
        QTest::addColumn<bool>("secondRelaunches");
        QTest::newRow("ran 21 s, again 61 s later") << 21.0 << 61 << 21.0 << true << true;
        QTest::newRow("ran exactly 20 s") << 20.0 << 61 << 25.0 << false << true;
        QTest::newRow("again 30 s later") << 21.0 << 30 << 21.0 << true << false;
        QTest::newRow("again exactly 60 s later") << 21.0 << 60 << 21.0 << true << false;
    }

    void relaunchThrottle()
    {
        QFETCH(double, firstRanFor);
        QFETCH(int, gapSeconds);
        QFETCH(double, secondRanFor);
        // setConnection resets to notRunning before each report, so each compare sees only what
        // that report did.
        LiveHarness h; // no tool: a relaunch ends in noCLI, which shows it happened
        internals(*h.model).setConnection(ConnectionState::notRunning());
        // Exit{status, signalled, seconds run}: status 1, not signalled, so the message names the
        // status.
        internals(*h.model).daemonChildExitedUnexpectedly(DaemonSupervisor::Exit{1, false, firstRanFor});
        QFETCH(bool, firstRelaunches);
        const auto exited = ConnectionState::notRunning(DaemonProblem{QStringLiteral("The daemon quit unexpectedly (status 1)."), std::nullopt});
        QTRY_COMPARE(h.model->connection(), firstRelaunches ? ConnectionState::noCLI() : exited);

        // Only the manual clock measures the gap between the two exits.
        h.clock->advance(std::chrono::seconds(gapSeconds));
        internals(*h.model).setConnection(ConnectionState::notRunning());
        // Signalled with 15, so the message names the signal instead of a status.
        internals(*h.model).daemonChildExitedUnexpectedly(DaemonSupervisor::Exit{15, true, secondRanFor});
        QFETCH(bool, secondRelaunches);
        const auto signalled = ConnectionState::notRunning(DaemonProblem{QStringLiteral("The daemon was stopped by signal 15."), std::nullopt});
        QTRY_COMPARE(h.model->connection(), secondRelaunches ? ConnectionState::noCLI() : signalled);
    }

    void unexpectedExitAndTheControlClient()
    {
        StandIn::StandInDaemon daemon;
        LiveHarness h;
        h.writeDaemonJson(QCoreApplication::applicationPid(), daemon.port());
        internals(*h.model).establishConnection(false);
        QTRY_COMPARE(h.model->connection(), ConnectionState::connected());

        // Connected to another daemon than our child (the login item's):
        // the child's end changes nothing.
        internals(*h.model).daemonChildExitedUnexpectedly(DaemonSupervisor::Exit{1, false, 1.0, 4242});
        QVERIFY(internals(*h.model).api());
        QCOMPARE(h.model->connection(), ConnectionState::connected());

        // Connected to our child: the client goes.
        internals(*h.model).daemonChildExitedUnexpectedly(DaemonSupervisor::Exit{1, false, 1.0, QCoreApplication::applicationPid()});
        QVERIFY(!internals(*h.model).api());

        // Not connected, information held: a client stays.
        QCoro::waitFor(internals(*h.model).establishConnection(false));
        QCOMPARE(h.model->connection(), ConnectionState::connected());
        internals(*h.model).setConnection(ConnectionState::notRunning());
        // No pid given and the state is notRunning: the client stays.
        internals(*h.model).daemonChildExitedUnexpectedly(DaemonSupervisor::Exit{1, false, 1.0});
        QVERIFY(internals(*h.model).api());

        // While a launch waits, the launch reports; while quitting, nothing.
        h.model->prepareForTermination();
        const auto before = h.model->connection();
        internals(*h.model).daemonChildExitedUnexpectedly(DaemonSupervisor::Exit{2, false, 99.0});
        QCOMPARE(h.model->connection(), before);
    }

    void lostConnection_data()
    {
        QTest::addColumn<int>("httpStatus");
        // HTTP 500 takes two failed polls in a row to lose the connection; 401 and 403 take one.
        QTest::addColumn<int>("failuresToLose");
        QTest::addColumn<QString>("displayMessage");
        QTest::newRow("server error") << 500 << 2 << QStringLiteral("The daemon reported an error (HTTP 500).");
        QTest::newRow("unauthorised") << 401 << 1 << QStringLiteral("The daemon didn’t accept this app’s access token. It may have restarted.");
        QTest::newRow("forbidden") << 403 << 1 << QStringLiteral("The daemon didn’t accept this app’s access token. It may have restarted.");
    }

    void lostConnection()
    {
        QFETCH(int, httpStatus);
        QFETCH(int, failuresToLose);
        QFETCH(QString, displayMessage);
        StandIn::StandInDaemon daemon;
        LiveHarness h;
        h.writeDaemonJson(QCoreApplication::applicationPid(), daemon.port());
        internals(*h.model).establishConnection(false);
        QTRY_COMPARE(h.model->connection(), ConnectionState::connected());

        daemon.setRoute("GET", "/api/status", StandIn::Reply::json("{}", httpStatus));
        // Runs failuresToLose - 1 times: once for 500, never for 401 or 403. Each early failure
        // shows its message but keeps the connection and the client.
        for (int failure = 1; failure < failuresToLose; ++failure) {
            QCoro::waitFor(internals(*h.model).refreshStatus());
            QCOMPARE(h.model->connection(), ConnectionState::connected());
            QCOMPARE(h.model->errors().value(ErrorScope::daemon()), displayMessage);
            QVERIFY(internals(*h.model).api());
        }
        QCoro::waitFor(internals(*h.model).refreshStatus());
        // The lost-connection problem carries the daemon's own error as its detail, and the client
        // is dropped.
        QCOMPARE(h.model->connection(), ConnectionState::notRunning(DaemonProblem{lostMessage, displayMessage}));
        QVERIFY(!internals(*h.model).api());
    }

    void successResetsTheFailureCount()
    {
        StandIn::StandInDaemon daemon;
        LiveHarness h;
        h.writeDaemonJson(QCoreApplication::applicationPid(), daemon.port());
        QCoro::waitFor(internals(*h.model).establishConnection(false));
        const auto failing = StandIn::Reply::json("{}", 500);
        const auto answering = StandIn::Reply::json(StandIn::statusBody(0));
        daemon.setRoute("GET", "/api/status", failing);
        // One HTTP 500 counts one failure; the connection stays.
        QCoro::waitFor(internals(*h.model).refreshStatus());
        QCOMPARE(internals(*h.model).consecutiveFailures(), 1);
        daemon.setRoute("GET", "/api/status", answering);
        // A good answer resets the count to 0 and clears the shown error.
        QCoro::waitFor(internals(*h.model).refreshStatus());
        QCOMPARE(internals(*h.model).consecutiveFailures(), 0);
        QVERIFY(!h.model->errors().contains(ErrorScope::daemon()));
        daemon.setRoute("GET", "/api/status", failing);
        // Counting restarted, so this single 500 is again only the first failure and doesn't lose
        // the connection.
        QCoro::waitFor(internals(*h.model).refreshStatus());
        QCOMPARE(h.model->connection(), ConnectionState::connected());
    }

    void anotherLiveDaemonIsAdoptedInstead()
    {
        StandIn::StandInDaemon first;
        StandIn::StandInDaemon second;
        second.setRoute("GET", "/api/status", StandIn::Reply::json(StandIn::statusBody(1)));
        LiveHarness h;
        h.writeDaemonJson(QCoreApplication::applicationPid(), first.port());
        QCoro::waitFor(internals(*h.model).establishConnection(false));
        QCOMPARE(h.model->connection(), ConnectionState::connected());

        // A 401 alone would lose the connection (see lostConnection), but by then the record names
        // the second daemon with "tok-2".
        first.setRoute("GET", "/api/status", StandIn::Reply::json("{}", 401));
        h.writeDaemonJson(QCoreApplication::applicationPid(), second.port(), QStringLiteral("tok-2"));
        // The failed poll reads the record again and adopts the second daemon instead of losing
        // the connection.
        QCoro::waitFor(internals(*h.model).refreshStatus());
        QCOMPARE(h.model->connection(), ConnectionState::connected());
        QCOMPARE(h.model->daemonInfo()->port, qint64(second.port()));
        QVERIFY(!h.model->errors().contains(ErrorScope::daemon()));
        // Adoption clears both the failure count and the error.
        QCOMPARE(internals(*h.model).consecutiveFailures(), 0);
        QCOMPARE(second.requests().first().header("Authorization"), QByteArray("Bearer tok-2"));

        // The same information as held is not adopted again: one request only.
        second.setRoute("GET", "/api/status", StandIn::Reply::json("{}", 500));
        // Counts only status requests, since adoption also loads activity and agents.
        const auto statusRequests = [&] {
            const auto requests = second.requests();
            return std::count_if(requests.cbegin(), requests.cend(), [](const StandIn::Request &r) { return r.path == "/api/status"; });
        };
        const auto before = statusRequests();
        QCoro::waitFor(internals(*h.model).refreshStatus());
        // The record hasn't changed, so the failed poll makes exactly one status request and no
        // new adoption.
        QCOMPARE(statusRequests(), before + 1);
        QCOMPARE(h.model->errors().value(ErrorScope::daemon()), QStringLiteral("The daemon reported an error (HTTP 500)."));
    }

    void quitStopsOnlyOurOwnChild_data()
    {
        // The child is stopped unless background running was on both at launch and at quit.
        QTest::addColumn<bool>("backgroundAtLaunch");
        QTest::addColumn<bool>("backgroundAtQuit");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("background running off") << false << false << true;
        QTest::newRow("turned on after the launch") << false << true << true;
        QTest::newRow("on at launch") << true << true << false;
        QTest::newRow("on at launch, turned off") << true << false << true;
    }

    void quitStopsOnlyOurOwnChild()
    {
        QFETCH(bool, backgroundAtLaunch);
        QFETCH(bool, backgroundAtQuit);
        QFETCH(bool, stopped);
        StandIn::StandInDaemon daemon;
        // The setting is seeded in preferences, so it is in force before the launch.
        LiveHarness h(QHash<QString, QVariant>{{QStringLiteral("keepRunningInBackground"), backgroundAtLaunch}});
        h.chooseTool(answeringTool(h, daemon.port()));
        internals(*h.model).establishConnection(true);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(h.daemonJsonPath()), 20000);
        h.advance(500ms);
        QTRY_COMPARE(h.model->connection(), ConnectionState::connected());
        const qint64 pid = internals(*h.model).supervisor().childProcessId();
        // When quitting leaves the child alive, the harness kills it.
        h.strays.append(pid);
        // Changes the setting through internals, after the launch, without the install run that
        // setKeepRunningInBackground performs in other tests.
        internals(*h.model).assignKeepRunningInBackground(backgroundAtQuit);

        h.model->prepareForTermination();
        QVERIFY(internals(*h.model).isTerminating());
        // The stop happens inside prepareForTermination, so the check needs no wait.
        QCOMPARE(!processAlive(pid), stopped);
    }

    void fallbackForAMissingLoginItemDaemonIsStoppedAtQuit()
    {
        StandIn::StandInDaemon daemon;
        LiveHarness h;
        // "daemon install" succeeds but no login item's daemon ever comes;
        // "daemon run" answers like answeringTool.
        const QString tool = h.writeTool(
            QStringLiteral("[ \"$2\" = install ] && exit 0\n"
                           "printf '{\"pid\": %d, \"port\": %2, \"control_token\": \"tok-child\"}' $PPID > '%1.new'\n"
                           "mv '%1.new' '%1'\n"
                           "exec sleep 600")
                .arg(h.daemonJsonPath())
                .arg(daemon.port()));
        h.chooseTool(tool);
        h.model->setKeepRunningInBackground(true);
        QTRY_VERIFY_WITH_TIMEOUT(h.model->keepRunningInBackground(), 20000);
        // The wait for the login item's daemon is sleeping on the manual clock.
        QTRY_VERIFY(!h.clock->pendingSleeps().isEmpty());

        // The wall clock jumps an hour ahead: the wait goes on.
        h.clock->setWallTime(h.clock->now().addSecs(3600));
        h.advance(2000ms);
        QVERIFY(!internals(*h.model).supervisor().isChildRunning());

        // 32 s of manual time in all, past the 30 s wait, so the app launches its own fallback.
        h.advance(30000ms);
        QTRY_VERIFY_WITH_TIMEOUT(internals(*h.model).supervisor().isChildRunning(), 20000);
        const qint64 pid = internals(*h.model).supervisor().childProcessId();
        h.strays.append(pid);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(h.daemonJsonPath()), 20000);
        h.advance(500ms);
        QTRY_COMPARE(h.model->connection(), ConnectionState::connected());
        QTRY_VERIFY(!h.model->busy().contains(BusyKey::background()));

        // A fallback launched because the login item's daemon never came is stopped at quit.
        QVERIFY(internals(*h.model).needsToStopDaemonOnQuit());
        h.model->prepareForTermination();
        QVERIFY(!processAlive(pid));
    }

    // What a user does in settings, against the stand-in tool: whichever
    // way our child came to run while background running was on, once it is
    // off again that child is the app's own and quitting stops it.
    void quitStopsOurChildOnceBackgroundRunningIsOff_data()
    {
        QTest::addColumn<bool>("onAtStart");
        QTest::newRow("launched at start while on") << true;
        QTest::newRow("fallback for the login item crashed and relaunched while on") << false;
    }

    void quitStopsOurChildOnceBackgroundRunningIsOff()
    {
        QFETCH(bool, onAtStart);
        LiveHarness h(QHash<QString, QVariant>{{QStringLiteral("keepRunningInBackground"), onAtStart}});
        // The tool's children find the state directory as the application does.
        qputenv("QUORVEX_HOME", h.statePath().toLocal8Bit());
        const auto restore = qScopeGuard([] {
            qunsetenv("QUORVEX_HOME");
            qunsetenv(ProcessStandIn::crashAfter);
        });
        h.chooseTool(ProcessStandIn::toolPath());
        h.model->setMainWindowVisible(true);
        h.model->start();
        adoptOurChild(h);
        // adoptOurChild's checks return only from that helper, so the test stops here itself on
        // failure.
        if (QTest::currentTestFailed())
            return;

        if (!onAtStart) {
            // On: "daemon install" succeeds, but no login item's daemon
            // answers, so after 30 s the app launches its own fallback.
            h.model->setKeepRunningInBackground(true);
            QTRY_VERIFY_WITH_TIMEOUT(h.model->keepRunningInBackground(), 20000);
            QCOMPARE(h.model->connection(), ConnectionState::starting());
            // The fallback crashes after 20.5 s, more than the 20 s a run needs before the
            // relaunch throttle allows another launch.
            qputenv(ProcessStandIn::crashAfter, "20.5");
            // 31 s of manual time passes the 30 s wait.
            h.advance(31000ms);
            QTRY_VERIFY_WITH_TIMEOUT(internals(*h.model).supervisor().isChildRunning(), 20000);
            qunsetenv(ProcessStandIn::crashAfter); // the relaunched child runs on
            const qint64 fallback = internals(*h.model).supervisor().childProcessId();
            h.strays.append(fallback);
            adoptOurChild(h);
            if (QTest::currentTestFailed())
                return;

            // It crashes after more than 20 s and is relaunched, background
            // running still on.
            QTRY_VERIFY_WITH_TIMEOUT(!processAlive(fallback), 60000);
            // A new child, under a new pid, means the crash led to a relaunch.
            QTRY_VERIFY_WITH_TIMEOUT(internals(*h.model).supervisor().childProcessId() > 0
                                         && internals(*h.model).supervisor().childProcessId() != fallback,
                                     20000);
            adoptOurChild(h);
            if (QTest::currentTestFailed())
                return;
        }
        const qint64 pid = internals(*h.model).supervisor().childProcessId();
        h.strays.append(pid);
        // Launched while on, it stands in for the login item's daemon; the
        // fallback's relaunch is still the fallback, which is never left behind.
        QCOMPARE(internals(*h.model).needsToStopDaemonOnQuit(), !onAtStart);

        // Off: "daemon uninstall" succeeds; the child already runs, so the
        // app only connects to it again.
        h.model->setKeepRunningInBackground(false);
        QTRY_VERIFY_WITH_TIMEOUT(!h.model->keepRunningInBackground(), 20000);
        // Turning it off is saved to preferences.
        QCOMPARE(h.preferences->value(QStringLiteral("keepRunningInBackground")), QVariant(false));
        h.advance(1000ms);
        QTRY_COMPARE(h.model->connection(), ConnectionState::connected());
        QTRY_VERIFY(!h.model->busy().contains(BusyKey::background()));
        // The same pid: turning the setting off reconnects to the running child instead of
        // launching another.
        QCOMPARE(internals(*h.model).supervisor().childProcessId(), pid);

        h.model->prepareForTermination();
        QVERIFY(!processAlive(pid));
        QVERIFY(!QFile::exists(h.daemonJsonPath())); // ended by SIGTERM, as the stand-in tells
    }

    // A tool picked through a symbolic link, as package managers keep
    // versioned folders behind one: the link is kept, follows a new version,
    // and what it leads to is judged again whenever the tool is to run.
    void pickedLinkIsKeptAndJudgedWhenTheToolRuns_data()
    {
        QTest::addColumn<QString>("unsafe");  // how the last target, or the link, can be changed by others
        QTest::addColumn<QString>("refusal"); // "%dir" stands for the test's folder
        // Each row gives one way another account can change what the link leads to, and the exact
        // refusal expected.
        QTest::newRow("everyone may write the target")
            << "everyone"
            << "“tool-3” can be changed by other users, so the app won’t run it. Choose a file that only you or the system can change. "
               "Every account on this computer can change it.";
        QTest::newRow("a group with another member may write the target")
            << "group"
            << "“tool-3” can be changed by other users, so the app won’t run it. Choose a file that only you or the system can change. "
               "Other accounts that can change it: alice.";
        QTest::newRow("everyone may write the target's folder")
            << "folder"
            << "“tool-3” is in a folder that other users can change (%dir/shared), so the app won’t run it. "
               "Choose a file in a folder that only you or the system can change. Every account on this computer can change that folder.";
        QTest::newRow("everyone may write the link's folder")
            << "link folder"
            << "“quorvex” is in a folder that other users can change (%dir/bin), so the app won’t run it. "
               "Choose a file in a folder that only you or the system can change. Every account on this computer can change that folder.";
    }

    void pickedLinkIsKeptAndJudgedWhenTheToolRuns()
    {
        QFETCH(QString, unsafe);
        QFETCH(QString, refusal);
        // The group case relies on this fixture putting another account into the group of the
        // tool's file.
        const std::unique_ptr<AccountFixture> accounts = AccountFixture::make(AccountFixture::Setup::listedByAnother);
        StandIn::StandInDaemon daemon;
        LiveHarness h;
        // Canonical, because the refusal names folders by their resolved path.
        const QString folder = QFileInfo(h.dir.path()).canonicalFilePath();
        QVERIFY(QDir(folder).mkpath(QStringLiteral("bin")));
        const QString link = folder + QStringLiteral("/bin/quorvex");
        const QString ran = folder + QStringLiteral("/ran");
        // QFile::link won't replace an existing link, so the old one is removed first.
        const auto repoint = [&](const QString &target) {
            QFile::remove(link);
            return QFile::link(target, link);
        };

        // The first version ends at once; choosing it starts it.
        const QString first = h.writeTool(QStringLiteral("exit 3"));
        QVERIFY(repoint(first));
        // Choosing through ToolSafety checks and runs the tool the way picking it in settings
        // does.
        ToolSafety::choose(*h.model, link);
        QVERIFY2(!h.model->errors().contains(ErrorScope::cli()), qPrintable(h.model->errors().value(ErrorScope::cli())));
        // The link itself is stored, not the file it leads to, so a new version behind it is found
        // later.
        QCOMPARE(h.model->cliPathOverride(), std::optional(link));
        QCOMPARE(h.preferences->value(QStringLiteral("cliPathOverride")), QVariant(link));
        QCOMPARE(h.model->cliLocation(), std::optional(CLILocation{link, CLILocation::Source::userChoice}));
        // Real time: the script has to end before the launch can report it.
        QTRY_VERIFY_WITH_TIMEOUT(internals(*h.model).supervisor().lastExit(), 20000);
        h.advance(500ms);
        QTRY_COMPARE(h.model->connection().problem().value_or(DaemonProblem{}).message,
                     QStringLiteral("The daemon exited with status 3 right after starting."));

        // A new version behind the link, the old one gone: still found, and
        // it runs.
        QVERIFY(repoint(answeringTool(h, daemon.port())));
        QVERIFY(QFile::remove(first));
        // Recheck keeps the link as the location and runs what it now leads to.
        h.model->recheckInstallation();
        QCOMPARE(h.model->cliLocation(), std::optional(CLILocation{link, CLILocation::Source::userChoice}));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(h.daemonJsonPath()), 20000);
        h.advance(500ms);
        QTRY_COMPARE(h.model->connection(), ConnectionState::connected());
        QCOMPARE(daemon.requests().first().header("Authorization"), QByteArray("Bearer tok-child"));
        // Stops the child and removes its record so the next run can't be mistaken for this one.
        internals(*h.model).supervisor().stopChildBlocking(3.0);
        QVERIFY(QFile::remove(h.daemonJsonPath()));

        // Re-pointed to a version that others can change: refused whenever
        // it is about to run, in the words used when a tool is picked.
        QString third = h.writeTool(QStringLiteral("touch '%1'\nexec sleep 600").arg(ran));
        if (unsafe == QLatin1String("folder")) {
            QVERIFY(QDir(folder).mkpath(QStringLiteral("shared")));
            const QString moved = folder + QStringLiteral("/shared/tool-3");
            QVERIFY(QFile::rename(third, moved));
            third = moved;
            QCOMPARE(::chmod(QFile::encodeName(folder + QStringLiteral("/shared")).constData(), 0777), 0);
        } else if (unsafe == QLatin1String("link folder")) {
            QCOMPARE(::chmod(QFile::encodeName(folder + QStringLiteral("/bin")).constData(), 0777), 0);
        } else {
            // 0775 lets the file's group write; 0757 lets every account write.
            QCOMPARE(::chmod(QFile::encodeName(third).constData(), unsafe == QLatin1String("group") ? 0775 : 0757), 0);
        }
        // Only now is the link pointed at the unsafe version, so no check made when choosing can
        // have caught it.
        QVERIFY(repoint(third));
        refusal.replace(QStringLiteral("%dir"), folder);

        h.model->startDaemon();
        QTRY_COMPARE(h.model->connection(),
                     ConnectionState::notRunning(DaemonProblem{QStringLiteral("Couldn’t start the daemon."), link + QStringLiteral(": ") + refusal}));
        QVERIFY(!h.model->busy().contains(BusyKey::daemonStart()));

        // Turning background running on runs the tool too, and is refused with the same words
        // under the background scope.
        h.model->setKeepRunningInBackground(true);
        QCOMPARE(h.model->errors().value(ErrorScope::background()), refusal);
        QVERIFY(!h.model->busy().contains(BusyKey::background()));
        h.model->setKeepRunningInBackground(false);
        // Turning it off again keeps that refusal shown.
        QCOMPARE(h.model->errors().value(ErrorScope::background()), refusal);

        QVERIFY(!internals(*h.model).supervisor().isChildRunning());
        // No refusal let the script run: `ran` was never created.
        QVERIFY(!QFile::exists(ran));
        // A refusal doesn't drop the chosen link.
        QCOMPARE(h.model->cliPathOverride(), std::optional(link));
    }

    void quitLeavesAnAdoptedDaemonAlone()
    {
        LiveHarness h;
        // Another daemon of the user's, not started by the app: the stand-in
        // tool, which writes its own daemon.json.
        QProcess other;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVEX_HOME"), h.statePath());
        other.setProcessEnvironment(environment);
        other.start(ProcessStandIn::toolPath(), {QStringLiteral("daemon"), QStringLiteral("run")});
        QVERIFY(other.waitForStarted());
        h.strays.append(other.processId());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(h.daemonJsonPath()), 20000);
        QCoro::waitFor(internals(*h.model).establishConnection(false));
        QCOMPARE(h.model->connection(), ConnectionState::connected());
        QCOMPARE(h.model->daemonInfo()->pid, qint32(other.processId()));
        // A daemon the app only adopted is never stopped at quit.
        QVERIFY(!internals(*h.model).needsToStopDaemonOnQuit());
        h.model->prepareForTermination();
        QVERIFY(processAlive(other.processId()));
        // Ended here by hand, since the model leaves it running.
        other.kill();
        other.waitForFinished();
    }

    void standInToolReachesConnected()
    {
        LiveHarness h;
        // The tool's child finds the state directory as the application does.
        qputenv("QUORVEX_HOME", h.statePath().toLocal8Bit());
        const auto restore = qScopeGuard([] { qunsetenv("QUORVEX_HOME"); });
        h.model->setMainWindowVisible(true);
        h.chooseTool(ProcessStandIn::toolPath());
        h.model->start();
        QTRY_COMPARE(h.model->connection(), ConnectionState::starting());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(h.daemonJsonPath()), 30000);
        h.advance(500ms);
        QTRY_COMPARE(h.model->connection(), ConnectionState::connected());
        QVERIFY(h.model->status());
        QCOMPARE(h.model->daemonInfo()->pid, qint32(internals(*h.model).supervisor().childProcessId()));
        // The status loop keeps polling the daemon it launched.
        h.advance(9000ms);
        QCOMPARE(h.model->connection(), ConnectionState::connected());
        QVERIFY(internals(*h.model).api());

        // Quitting stops it: the stand-in removes its daemon.json on SIGTERM.
        const qint64 pid = internals(*h.model).supervisor().childProcessId();
        h.model->prepareForTermination();
        QVERIFY(!processAlive(pid));
        QVERIFY(!QFile::exists(h.daemonJsonPath()));
    }

    void quittingEndsTheLaunchWait()
    {
        // Background running on at start, so quitting doesn't stop the child and the launch's wait
        // has to end another way.
        LiveHarness h(QHash<QString, QVariant>{{QStringLiteral("keepRunningInBackground"), true}});
        h.chooseTool(h.writeTool(QStringLiteral("exec sleep 600")));
        h.model->startDaemon();
        QTRY_VERIFY(internals(*h.model).supervisor().isChildRunning());
        h.model->prepareForTermination();
        // Half a second lets the waiting launch see that termination has begun and clear its busy
        // key.
        h.advance(500ms);
        QTRY_VERIFY(!h.model->busy().contains(BusyKey::daemonStart()));
        QCOMPARE(h.model->connection(), ConnectionState::starting());
        // Past the 30 s timeout, no failed-start problem appears once the wait has ended.
        h.advance(30000ms);
        QCOMPARE(h.model->connection(), ConnectionState::starting());
        internals(*h.model).establishConnection(true); // nothing once quitting
        QVERIFY(!internals(*h.model).isEstablishing());
    }
};

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(AppModelConnectionTest)
#include "tst_appmodel_connection.moc"
