#include "daemon/ControlRecords.h"
#include "daemon/DaemonInfo.h"
#include "daemon/DaemonSupervisor.h"
#include "support/ProcessStandIn.h"
#include "support/TempHome.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

// The daemon child: real child processes (small scripts and the stand-in
// tool) with real log files and modes in a temporary home.
class SupervisorTest final : public QObject {
    Q_OBJECT

private:
    // A fresh temporary home per test, also holding the scripts, the override state folder and the
    // log.
    std::unique_ptr<TempHome> m_home;

    // An override state folder in the temporary home, the same one init exports to children.
    StatePaths overridePaths() const { return {m_home->filePath(QStringLiteral("state")), true}; }

    // Writes an executable script with the given body and returns its path. If writing fails it
    // returns an empty path, which then makes launch fail.
    QString script(const QByteArray &body)
    {
        // Static, so script names stay distinct across every test in the run, not just within one
        // home.
        static int counter = 0;
        const QString path = m_home->filePath(QStringLiteral("bin/daemon%1.sh").arg(++counter));
        if (!TempHome::writeScript(path, body))
            return {};
        return path;
    }

    // Returns the whole content of a file, or empty bytes if it cannot be opened, so a missing log
    // compares as empty.
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Sets an environment variable for the children started while it lives.
    struct Knob {
        QByteArray name;
        Knob(const char *n, const QByteArray &value)
            : name(n)
        {
            qputenv(n, value);
        }
        // Unsetting on destruction keeps the setting from leaking into later tests. A child
        // started earlier keeps the value it inherited.
        ~Knob() { qunsetenv(name.constData()); }
    };

private slots:
    void init()
    {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        // The stand-in tool finds the same state directory as the tests.
        qputenv("QUORVEX_HOME", QFile::encodeName(overridePaths().directory));
    }
    void cleanup()
    {
        // Removes the variable so later code in the process does not point at the deleted home.
        qunsetenv("QUORVEX_HOME");
        m_home.reset();
    }

    void unexpectedExit_data()
    {
        QTest::addColumn<QByteArray>("body"); // empty: the stand-in tool
        QTest::addColumn<QByteArray>("knob");
        QTest::addColumn<QByteArray>("knobValue");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("wasSignal");

        QTest::newRow("exit status") << QByteArray("echo failing; exit 3") << QByteArray() << QByteArray() << 3 << false;
        // The shell kills itself, so the status is the signal number 9 with wasSignal set, not an
        // exit code.
        QTest::newRow("killed by signal 9") << QByteArray("kill -9 $$") << QByteArray() << QByteArray() << 9 << true;
        QTest::newRow("ended by SIGTERM from elsewhere") << QByteArray("kill -TERM $$") << QByteArray() << QByteArray() << 15 << true;
        QTest::newRow("stand-in exits early") << QByteArray() << QByteArray(ProcessStandIn::exitEarly) << QByteArray("4") << 4 << false;
        QTest::newRow("stand-in crashes") << QByteArray() << QByteArray(ProcessStandIn::crashAfter) << QByteArray("0.2") << 6 << true;
    }
    void unexpectedExit()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, knob);
        QFETCH(QByteArray, knobValue);
        QFETCH(int, status);
        QFETCH(bool, wasSignal);

        // Held in an optional so the knob is set only for rows that name one. It stays set until
        // the test ends, well after the child has exited.
        std::optional<Knob> setting;
        if (!knob.isEmpty())
            setting.emplace(knob.constData(), knobValue);

        DaemonSupervisor supervisor(overridePaths());
        QList<DaemonSupervisor::Exit> exits;
        // Exits the supervisor did not ask for arrive through this callback, and the list records
        // each one.
        supervisor.onUnexpectedExit = [&exits](const DaemonSupervisor::Exit &exit) { exits.append(exit); };
        QVERIFY(supervisor.launch(body.isEmpty() ? ProcessStandIn::toolPath() : script(body)).has_value());
        // Waits up to 20 seconds while running the event loop, which is what lets the supervisor
        // notice that the child ended.
        QTRY_COMPARE_WITH_TIMEOUT(exits.size(), 1, 20000);

        QCOMPARE(exits[0].status, status);
        QCOMPARE(exits[0].wasSignal, wasSignal);
        QVERIFY(exits[0].ranFor >= 0 && exits[0].ranFor < 60);
        // After the exit the supervisor keeps the same record, no longer reports a running child
        // and gives 0 as the child's process id.
        QCOMPARE(supervisor.lastExit(), std::optional(exits[0]));
        QVERIFY(!supervisor.isChildRunning());
        QCOMPARE(supervisor.childProcessId(), 0);
    }

    void standInDaemonServesAndStops()
    {
        DaemonSupervisor supervisor(overridePaths());
        int unexpected = 0;
        supervisor.onUnexpectedExit = [&unexpected](const DaemonSupervisor::Exit &) { ++unexpected; };
        QVERIFY(supervisor.launch(ProcessStandIn::toolPath()).has_value());

        const StatePaths paths = overridePaths();
        QTRY_VERIFY_WITH_TIMEOUT(DaemonInfo::load(paths).has_value(), 20000);
        const DaemonInfo info = *DaemonInfo::load(paths);
        QCOMPARE(info.pid, supervisor.childProcessId());

        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(info.port));
        QVERIFY(socket.waitForConnected(10000));
        // Connection: close lets the loop below read until the server closes the socket.
        socket.write("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray reply;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            reply += socket.readAll();
        // Picks up bytes that arrived together with the close, after the loop's last wait.
        reply += socket.readAll();
        QVERIFY2(reply.startsWith("HTTP/1.1 200"), reply.constData());
        // The body starts after the blank line that ends the headers, four bytes for CR LF CR LF,
        // and must decode as a status response.
        QVERIFY(decodeJson<StatusResponse>(reply.mid(reply.indexOf("\r\n\r\n") + 4)).has_value());
        // The child writes the log, so it is polled until the request line appears.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(supervisor.logPath()).contains("request: GET /api/status"), 10000);

        // The tokens the stand-in printed never show in the tail.
        const std::optional<QString> tail = supervisor.logTail(15);
        QVERIFY(tail);
        QVERIFY2(tail->contains(QStringLiteral("control token ••••")), qPrintable(*tail));
        QVERIFY(tail->contains(QStringLiteral("host token ••••")));
        QVERIFY(!tail->contains(info.controlToken));
        QVERIFY(!tail->contains(*info.hostToken));

        QElapsedTimer clock;
        clock.start();
        // A child that ends on SIGTERM ends the stop long before the limit.
        QCoro::waitFor(supervisor.stopChild(20));
        // daemon.json is already gone by the time stopChild returns.
        QVERIFY(!QFileInfo::exists(paths.daemonInfoFile()));
        QTRY_VERIFY_WITH_TIMEOUT(supervisor.lastExit().has_value(), 10000);
        QCOMPARE(supervisor.lastExit()->status, 0);
        QVERIFY(!supervisor.lastExit()->wasSignal);
        // An exit that stopChild asked for does not reach onUnexpectedExit.
        QCOMPARE(unexpected, 0);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }

    // Runs the same scenario through the coroutine stop and through the blocking one.
    void stopChildThatIgnoresSigterm_data()
    {
        QTest::addColumn<bool>("blocking");
        QTest::newRow("suspending") << false;
        QTest::newRow("blocking") << true;
    }
    void stopChildThatIgnoresSigterm()
    {
        QFETCH(bool, blocking);
        Knob ignore(ProcessStandIn::ignoreTerm, "1");

        DaemonSupervisor supervisor(overridePaths());
        int unexpected = 0;
        supervisor.onUnexpectedExit = [&unexpected](const DaemonSupervisor::Exit &) { ++unexpected; };
        QVERIFY(supervisor.launch(ProcessStandIn::toolPath()).has_value());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(overridePaths().daemonInfoFile()), 20000);

        // A short limit stands in for the 3 seconds the application uses.
        QElapsedTimer clock;
        clock.start();
        if (blocking)
            supervisor.stopChildBlocking(0.6);
        else
            QCoro::waitFor(supervisor.stopChild(0.6));
        const qint64 elapsed = clock.elapsed();
        // Nothing forcible before the limit. (How soon after it the stop
        // ends depends on the machine's load, so no upper bound.)
        QVERIFY2(elapsed >= 600, qPrintable(QString::number(elapsed)));
        QVERIFY(!supervisor.isChildRunning());

        QTRY_VERIFY_WITH_TIMEOUT(supervisor.lastExit().has_value(), 10000);
        // Once the limit has passed, the child is killed with signal 9.
        QCOMPARE(supervisor.lastExit()->status, 9);
        QVERIFY(supervisor.lastExit()->wasSignal);
        // The forced kill still counts as an exit that was asked for, so the callback is not
        // called.
        QCOMPARE(unexpected, 0);
        // SIGTERM was ignored, so its daemon.json stays behind.
        QVERIFY(QFileInfo::exists(overridePaths().daemonInfoFile()));
    }

    void blockingStopReturnsAsSoonAsTheChildEnds()
    {
        DaemonSupervisor supervisor(overridePaths());
        // exec makes sleep the child itself, so SIGTERM reaches sleep directly and ends it at
        // once.
        QVERIFY(supervisor.launch(script("exec sleep 30")).has_value());
        QElapsedTimer clock;
        clock.start();
        // Waiting on a child that QProcess has not reaped would take the
        // whole limit.
        supervisor.stopChildBlocking(20);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!supervisor.isChildRunning());
        QTRY_VERIFY_WITH_TIMEOUT(supervisor.lastExit().has_value(), 10000);
        // sleep does not handle SIGTERM, so the exit is reported as signal 15.
        QCOMPARE(supervisor.lastExit()->status, 15);
        QVERIFY(supervisor.lastExit()->wasSignal);
    }

    void stopWithoutChildDoesNothing()
    {
        DaemonSupervisor supervisor(overridePaths());
        // Neither stop has a child to act on, so both return at once and no exit is recorded.
        supervisor.stopChildBlocking(3);
        QCoro::waitFor(supervisor.stopChild(3));
        QCOMPARE(supervisor.lastExit(), std::nullopt);
    }

    void secondLaunchWhileRunning()
    {
        DaemonSupervisor supervisor(overridePaths());
        QVERIFY(supervisor.launch(script("exec sleep 30")).has_value());
        const qint64 pid = supervisor.childProcessId();
        QVERIFY(pid > 0);
        // A second launch while a child runs still reports success but starts nothing, so the
        // process id is unchanged.
        QVERIFY(supervisor.launch(script("exec sleep 30")).has_value());
        QCOMPARE(supervisor.childProcessId(), pid);
        // Stops the one child so the 30-second sleep does not outlive the test.
        supervisor.stopChildBlocking(3);
    }

    void childEnvironmentAndArguments()
    {
        // The marker is set before launch and removed right after, so the marker line shows that
        // the child takes its environment at launch time.
        qputenv("QUORVEX_TEST_MARKER", "inherited");
        DaemonSupervisor supervisor(overridePaths());
        int exits = 0;
        supervisor.onUnexpectedExit = [&exits](const DaemonSupervisor::Exit &) { ++exits; };
        // The script prints seven lines to one log: its arguments, working folder, PATH,
        // PYTHONUNBUFFERED, the marker, cat's exit status after reading stdin, and a line on
        // stderr.
        QVERIFY(supervisor.launch(script("echo \"args $*\"; pwd; echo \"$PATH\"; echo \"unbuffered $PYTHONUNBUFFERED\"; "
                                         "echo \"marker $QUORVEX_TEST_MARKER\"; cat; echo \"stdin $?\"; echo to-stderr >&2"))
                    .has_value());
        qunsetenv("QUORVEX_TEST_MARKER");
        QTRY_COMPARE_WITH_TIMEOUT(exits, 1, 20000);

        const QStringList lines = QString::fromUtf8(readAll(supervisor.logPath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Empty lines are skipped when splitting, so exactly seven lines means nothing else
        // reached the log.
        QCOMPARE(lines.size(), 7);
        // The supervisor passes "daemon run" as the child's arguments.
        QCOMPARE(lines[0], QStringLiteral("args daemon run"));
        // Both sides are made canonical because the home may be reached through a symbolic link.
        QCOMPARE(QDir(lines[1]).canonicalPath(), QDir(m_home->path()).canonicalPath());
        // PATH begins with the home's .local/bin and then a fixed folder, ahead of the remaining
        // entries.
        QVERIFY(lines[2].startsWith(m_home->path() + QStringLiteral("/.local/bin:/opt/homebrew/bin:")));
        QCOMPARE(lines[3], QStringLiteral("unbuffered 1"));
        QCOMPARE(lines[4], QStringLiteral("marker inherited"));
        // cat finished with status 0, so stdin gave end of file at once instead of waiting for
        // input.
        QCOMPARE(lines[5], QStringLiteral("stdin 0"));
        // stderr goes to the same log as stdout, after the lines printed before it.
        QCOMPARE(lines[6], QStringLiteral("to-stderr"));
    }

    // Each row puts something at the log path before launch and says whether launch still
    // succeeds.
    void whatStandsAtTheLogPath_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("launches");

        QTest::newRow("symbolic link to another file") << "link" << true;
        QTest::newRow("dangling symbolic link") << "dangling" << true;
        QTest::newRow("old log of another mode") << "old" << true;
        QTest::newRow("directory") << "directory" << false;
        QTest::newRow("FIFO") << "fifo" << false;
    }
    void whatStandsAtTheLogPath()
    {
        QFETCH(QString, kind);
        QFETCH(bool, launches);

        DaemonSupervisor supervisor(overridePaths());
        const QString log = supervisor.logPath();
        const QString target = m_home->filePath(QStringLiteral("precious.txt"));
        // Only the log's folder is made, so each kind below stands directly at the log path.
        QVERIFY(QDir().mkpath(QFileInfo(log).path()));
        if (kind == QLatin1String("link")) {
            QVERIFY(TempHome::writeFile(target, "keep me", 0644));
            QVERIFY(QFile::link(target, log));
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(target, log));
        } else if (kind == QLatin1String("old")) {
            QVERIFY(TempHome::writeFile(log, "output of an earlier child\n", 0644));
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkpath(log));
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
        }

        int exits = 0;
        supervisor.onUnexpectedExit = [&exits](const DaemonSupervisor::Exit &) { ++exits; };
        const auto launched = supervisor.launch(script("echo fresh output"));
        QCOMPARE(launched.has_value(), launches);
        if (!launches) {
            // A directory or FIFO at the log path fails with a log-file error carrying this
            // description, and no child starts.
            QCOMPARE(launched.error(), (DaemonSupervisor::LaunchError{DaemonSupervisor::LaunchError::Kind::logFile,
                                                                       QStringLiteral("The file couldn’t be saved.")}));
            QVERIFY(!supervisor.isChildRunning());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(exits, 1, 20000);
        // A link, dangling or not, is replaced by a new regular file instead of being written
        // through.
        QVERIFY(!QFileInfo(log).isSymLink());
        QVERIFY(QFileInfo(log).isFile());
        // The new log is private to the user, whatever mode the earlier file had.
        QCOMPARE(TempHome::mode(log), 0600);
        // The earlier content is gone; the log holds only the new child's output.
        QCOMPARE(readAll(log), QByteArray("fresh output\n"));
        if (kind == QLatin1String("link")) {
            // The link's target keeps its content and mode, so nothing was written through the
            // link.
            QCOMPARE(readAll(target), QByteArray("keep me"));
            QCOMPARE(TempHome::mode(target), 0644);
        } else if (kind == QLatin1String("dangling")) {
            // A dangling link's target is not created either.
            QVERIFY(!QFileInfo::exists(target));
        }
    }

    // The rows cover standard and override paths, with the log folder either missing or already
    // there at mode 0755, and give the mode the folder must end with.
    void logFolderModes_data()
    {
        QTest::addColumn<bool>("isOverride");
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<int>("mode");

        QTest::newRow("standard folder made private") << false << false << 0700;
        QTest::newRow("existing standard folder made private") << false << true << 0700;
        QTest::newRow("override folder made private") << true << false << 0700;
        QTest::newRow("existing override folder left alone") << true << true << 0755;
    }
    void logFolderModes()
    {
        QFETCH(bool, isOverride);
        QFETCH(bool, folderExists);
        QFETCH(int, mode);

        // A non-override path puts the log under the home's Library/Logs whatever directory is
        // given, so the directory here is never used.
        const StatePaths paths = isOverride ? overridePaths() : StatePaths{m_home->filePath(QStringLiteral("ignored")), false};
        const QString folder = QFileInfo(paths.appDaemonLog()).path();
        if (!isOverride)
            QCOMPARE(folder, m_home->filePath(QStringLiteral("Library/Logs/Quorvex")));
        if (folderExists) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        }

        DaemonSupervisor supervisor(paths);
        int exits = 0;
        supervisor.onUnexpectedExit = [&exits](const DaemonSupervisor::Exit &) { ++exits; };
        QVERIFY(supervisor.launch(script("echo hello")).has_value());
        QTRY_COMPARE_WITH_TIMEOUT(exits, 1, 20000);
        // Standard log folders are made private even when they already existed, while an existing
        // override folder keeps its mode.
        QCOMPARE(TempHome::mode(folder), mode);
        if (!isOverride && !folderExists) {
            // Folders made on the way are private too.
            QCOMPARE(TempHome::mode(m_home->filePath(QStringLiteral("Library/Logs"))), 0700);
        }
        // The child's single output line is read back as the tail.
        QCOMPARE(supervisor.logTail(15), std::optional(QStringLiteral("hello")));
    }

    void launchFailures()
    {
        DaemonSupervisor supervisor(overridePaths());
        int exits = 0;
        supervisor.onUnexpectedExit = [&exits](const DaemonSupervisor::Exit &) { ++exits; };
        // A first run that exits records a last exit, so the failure below can be seen to clear
        // it.
        QVERIFY(supervisor.launch(script("exit 3")).has_value());
        QTRY_COMPARE_WITH_TIMEOUT(exits, 1, 20000);
        QVERIFY(supervisor.lastExit());

        // A tool path that does not exist fails to start, with the error kind start and a
        // non-empty description.
        const auto missing = supervisor.launch(m_home->filePath(QStringLiteral("bin/no-such-tool")));
        QVERIFY(!missing);
        QCOMPARE(missing.error().kind, DaemonSupervisor::LaunchError::Kind::start);
        QVERIFY(!missing.error().description.isEmpty());
        QVERIFY(!supervisor.isChildRunning());
        // The failed start also clears the last exit recorded for the earlier child.
        QCOMPARE(supervisor.lastExit(), std::nullopt);

        // The log's folder cannot be made: a plain file stands in its way.
        const StatePaths blocked{m_home->filePath(QStringLiteral("plain/state")), true};
        // The file named plain blocks creating plain/state, the override state folder where the
        // log would go.
        QVERIFY(TempHome::writeFile(m_home->filePath(QStringLiteral("plain")), "file"));
        DaemonSupervisor other(blocked);
        const auto folder = other.launch(script("exit 0"));
        QVERIFY(!folder);
        QCOMPARE(folder.error().kind, DaemonSupervisor::LaunchError::Kind::logFolder);
        QVERIFY(!folder.error().description.isEmpty());
    }

    // Each row writes a log, asks for a number of lines and gives the expected tail, or none.
    void logTail_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no log file at all
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<QString>("expected");   // empty: none

        QByteArray forty;
        QStringList lastFifteen;
        for (int i = 1; i <= 40; ++i) {
            forty += "line " + QByteArray::number(i) + "\n";
            if (i > 25)
                lastFifteen << QStringLiteral("line %1").arg(i);
        }
        QTest::newRow("last 15 of 40") << forty << 15 << lastFifteen.join(QLatin1Char('\n'));
        QTest::newRow("fewer lines than asked") << QByteArray("one\ntwo\n") << 15 << QStringLiteral("one\ntwo");
        // Empty lines are dropped and the tail is trimmed only at its two ends. So "one" loses its
        // leading spaces, while the inner " two" keeps its own.
        QTest::newRow("empty lines dropped, ends trimmed") << QByteArray("\n  one\n\n\n two  \n\n") << 15 << QStringLiteral("one\n two");
        // Lines holding only spaces or tabs count as blank, which leaves nothing and so no tail.
        QTest::newRow("blank lines only") << QByteArray("\n   \n\t\n\n") << 15 << QString();
        QTest::newRow("no log") << QByteArray() << 15 << QString();
        // Asking for zero lines gives no tail even though the log has a line.
        QTest::newRow("no lines asked") << QByteArray("one\n") << 0 << QString();
        // The file is 6 + 20000 + 5 = 20011 bytes. Only the last 16384 are read: 16379 x
        // characters, the newline and "last". So FIRST is never seen.
        QTest::newRow("only the last 16 KiB") << (QByteArray("FIRST\n") + QByteArray(20000, 'x') + "\nlast") << 100
                                              << (QString(16379, QLatin1Char('x')) + QStringLiteral("\nlast"));
        // A two-byte UTF-8 character followed by 16383 a's makes 16385 bytes. The 16384-byte
        // window starts on the character's second byte, which decodes as one replacement
        // character.
        QTest::newRow("character cut at the start") << (QByteArray("\xc3\xa9") + QByteArray(16383, 'a')) << 5
                                                    << (QString(QChar(0xFFFD)) + QString(16383, QLatin1Char('a')));
    }
    void logTail()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, maxLines);
        QFETCH(QString, expected);

        DaemonSupervisor supervisor(overridePaths());
        // A row with empty content writes nothing, so the log file does not exist.
        if (!content.isEmpty())
            QVERIFY(TempHome::writeFile(supervisor.logPath(), content));
        QCOMPARE(supervisor.logTail(maxLines), expected.isEmpty() ? std::nullopt : std::optional(expected));
    }

    void logTailHidesTokens()
    {
        const StatePaths paths = overridePaths();
        // The supervisor takes the tokens it must hide from this daemon.json.
        QVERIFY(TempHome::writeFile(paths.daemonInfoFile(), "{\"control_token\":\"hwdnc_SECRET1\",\"host_token\":\"hwdnh_SECRET2\"}"));
        DaemonSupervisor supervisor(paths);

        // The 16 KiB window begins five characters into the control token.
        const QByteArray head = QByteArray(100, '-') + "\n";
        const QByteArray first = "hwdnc_SECRET1 at the start\n";
        const QByteArray rest = "\nbearer hwdnc_SECRET1 and hwdnh_SECRET2 twice hwdnh_SECRET2\nend\n";
        // The filler is sized so the whole file is exactly this many bytes.
        const qsizetype total = head.size() + 5 + 16384;
        const QByteArray filler(total - head.size() - first.size() - rest.size(), 'y');
        QVERIFY(TempHome::writeFile(supervisor.logPath(), head + first + filler + rest));

        const std::optional<QString> tail = supervisor.logTail(15);
        QVERIFY(tail);
        const QStringList lines = tail->split(QLatin1Char('\n'));
        // There are four lines: the cut first line, the filler line, the line with tokens and
        // "end".
        QCOMPARE(lines.size(), 4);
        // Even the part of a token left after the window's cut is masked.
        QCOMPARE(lines[0], QStringLiteral("•••• at the start"));
        // Every occurrence of either token is masked, including the repeated one.
        QCOMPARE(lines[2], QStringLiteral("bearer •••• and •••• twice ••••"));
        QCOMPARE(lines[3], QStringLiteral("end"));
        QVERIFY(!tail->contains(QStringLiteral("SECRET")));
    }

    void logTailHidesEveryTokenOfThisRun()
    {
        const StatePaths paths = overridePaths();
        QVERIFY(TempHome::writeFile(paths.daemonInfoFile(), "{\"control_token\":\"hwdnc_NOW\"}"));
        DaemonSupervisor supervisor(paths);
        // Read from an earlier daemon.json of this run.
        supervisor.rememberSecrets({QStringLiteral("hwdnc_BEFORE"), QStringLiteral("hwdnh_BEFORE")});
        // The log mixes tokens remembered from an earlier daemon.json, the token in the current
        // daemon.json, and a token not known at all after an Authorization Bearer header.
        QVERIFY(TempHome::writeFile(supervisor.logPath(), "old hwdnc_BEFORE and hwdnh_BEFORE\n"
                                                          "new hwdnc_NOW\n"
                                                          "sent Authorization: Bearer qvx-unknown.Token~1\n"));
        // All three kinds are masked: remembered tokens, the current token and whatever follows
        // Bearer.
        QCOMPARE(supervisor.logTail(15), std::optional(QStringLiteral("old •••• and ••••\n"
                                                                       "new ••••\n"
                                                                       "sent Authorization: Bearer ••••")));
    }

    // Each row places something other than a regular file at the log path.
    void logTailReadsOnlyARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO does not block") << "fifo";
        QTest::newRow("symbolic link is not followed") << "symlink";
        QTest::newRow("folder") << "folder";
    }

    void logTailReadsOnlyARegularFile()
    {
        QFETCH(QString, kind);
        DaemonSupervisor supervisor(overridePaths());
        const QByteArray path = QFile::encodeName(supervisor.logPath());
        QVERIFY(QDir().mkpath(QFileInfo(supervisor.logPath()).path()));
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else if (kind == QLatin1String("symlink")) {
            const QString target = supervisor.logPath() + QStringLiteral(".elsewhere");
            QVERIFY(TempHome::writeFile(target, "someone else's file\n"));
            QVERIFY(QFile::link(target, supervisor.logPath()));
        } else {
            QVERIFY(QDir().mkpath(supervisor.logPath()));
        }
        // None of them is read. The tail is empty, without blocking on the FIFO or following the
        // link.
        QCOMPARE(supervisor.logTail(15), std::optional<QString>());
    }

    void releasingLeavesTheChildRunning()
    {
        qint64 pid = 0;
        {
            DaemonSupervisor supervisor(overridePaths());
            QVERIFY(supervisor.launch(script("exec sleep 30")).has_value());
            pid = supervisor.childProcessId();
        }
        // Destroying the supervisor does not stop the child. kill with signal 0 only tests that
        // the process still exists.
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), 0), 0);
        ::kill(pid_t(pid), SIGKILL);
        // The abandoned QProcess reaps it in the event loop and deletes itself.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pid), 0) != 0, 10000);
    }
};

// Runs the tests under a QCoreApplication, whose event loop the QTRY macros keep running while
// they wait.
QTEST_GUILESS_MAIN(SupervisorTest)
#include "tst_supervisor.moc"
