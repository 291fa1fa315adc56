/*
 * Exercises ProcessRunner by running small shell scripts as real child processes and comparing
 * each returned ProcessResult (status, trimmed output, timed-out flag) with what the test expects.
 * init() gives every test a fresh TempHome. script() writes numbered scripts into its bin folder,
 * and run() blocks on the runner's coroutine. leftovers() lists the home's temporary folder, so a
 * test can assert that the runner removed its output file once the command ended. The tests cover
 * normal exits, the time limit and grace period, start and output-file failures, the child's
 * working directory, environment and signal state, and the childEnvironment() helper on its own.
 */
#include "daemon/ProcessRunner.h"
#include "support/ProcessStandIn.h"
#include "support/TempHome.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <signal.h>

using namespace std::chrono_literals;

// Short tool commands run as real child processes: small shell scripts in a
// temporary home whose temporary folder is private to the test, so leftover
// output files can be seen.
class ProcessRunnerTest final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempHome> m_home;

    QString script(const QByteArray &body)
    {
        // Static, so it keeps counting across every test in the process and each script path gets
        // a new number, even though each test uses a new home.
        static int counter = 0;
        const QString path = m_home->filePath(QStringLiteral("bin/cmd%1.sh").arg(++counter));
        // On a failed write the empty path is returned, and callers pass it to run() without
        // checking it.
        if (!TempHome::writeScript(path, body))
            return {};
        return path;
    }

    // Hidden is included so a dot-file left behind still shows up, while NoDotAndDotDot drops "."
    // and "..". An empty list means no output file survived the run.
    QStringList leftovers() const { return QDir(m_home->tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

    // Passes no arguments and the default Grace, so only timeLimit chooses its own grace values.
    // waitFor runs an event loop until the task is done, which is what lets the ticker in
    // doesNotBlockTheCallingThread keep firing.
    static ProcessResult run(const QString &executable, double timeout, ProcessRunner::Grace grace = {})
    {
        return QCoro::waitFor(ProcessRunner::run(executable, {}, timeout, grace));
    }

private slots:
    void init()
    {
        // A new home per test keeps the leftover, PATH and working-directory checks free of
        // anything an earlier test created.
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
    }
    void cleanup() { m_home.reset(); }

    void commandEndsWithinLimit_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");

        // The expected text interleaves the two streams exactly as written, so standard output and
        // standard error must reach the result as one stream in write order.
        QTest::newRow("both streams in the order written")
            << QByteArray("echo one; echo two >&2; echo three; echo four >&2") << 0 << QStringLiteral("one\ntwo\nthree\nfour");
        QTest::newRow("standard error only, with a status") << QByteArray("echo 'it broke' >&2; exit 3") << 3 << QStringLiteral("it broke");
        QTest::newRow("nothing printed") << QByteArray("exit 0") << 0 << QString();
        // Output made only of whitespace lines trims down to an empty string.
        QTest::newRow("blank lines only") << QByteArray("printf '\\n  \\n\\t\\n\\n'") << 0 << QString();
        // Trimming affects only the two ends: the inner spaces in "a  b " and the empty line
        // before " c" stay.
        QTest::newRow("trimmed at both ends, inner blanks kept")
            << QByteArray("printf '\\n  a  b \\n\\n c\\n\\n'") << 0 << QStringLiteral("a  b \n\n c");
        // The bytes after "ok " are not valid UTF-8, so the whole output is dropped, but exit
        // status 4 is still reported rather than replaced by an error value.
        QTest::newRow("not UTF-8 gives no output but the real status") << QByteArray("printf 'ok \\377\\376'; exit 4") << 4 << QString();
        QTest::newRow("UTF-8 text") << QByteArray("printf 'Gr\\303\\274\\303\\237e \\342\\200\\246'") << 0 << QStringLiteral("Grüße …");
        // A process killed by signal 9 reports 9 itself, not the 128 + 9 a shell would print, and
        // the text it wrote before dying is kept.
        QTest::newRow("ended by a signal reports the signal number") << QByteArray("echo bye; kill -9 $$") << 9 << QStringLiteral("bye");
        // cat reads standard input until end of file. It returns at once with status 0, which
        // shows the child's input is empty rather than left open, where cat would hang until the
        // limit.
        QTest::newRow("standard input is empty") << QByteArray("cat; echo \"read $?\"") << 0 << QStringLiteral("read 0");
    }
    void commandEndsWithinLimit()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, output);

        // 60 s is far beyond these scripts' run time, so timedOut must be false in every row.
        const ProcessResult result = run(script(body), 60);
        QCOMPARE(result, (ProcessResult{status, output, false}));
        QCOMPARE(leftovers(), QStringList());
    }

    void timeLimit_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");

        // A 0.3 s limit stands in for the tool's 90 s.
        QTest::newRow("ends on SIGTERM") << QByteArray("echo started; exec sleep 30") << 15 << QStringLiteral("started");
        // The trap swallows SIGTERM and the loop keeps going, so only SIGKILL ends it (status 9).
        // "ignored" in the output shows that text written after SIGTERM is still collected.
        QTest::newRow("ignores SIGTERM and is killed")
            << QByteArray("trap 'echo ignored' TERM; echo started; while :; do sleep 0.05; done") << 9
            << QStringLiteral("started\nignored");
    }
    void timeLimit()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, output);

        QElapsedTimer clock;
        clock.start();
        // With a 0.3 s limit and 700 ms as the first grace value, the SIGKILL row cannot end
        // before 300 + 700 = 1000 ms, which is the bound checked below.
        const ProcessResult result = run(script(body), 0.3, {700ms, 2000ms});
        QCOMPARE(result, (ProcessResult{status, output, true}));
        // Nothing is sent before the limit; SIGKILL only after the grace.
        QVERIFY(clock.elapsed() >= 300);
        // Only the killed row must have waited out the grace. A child that obeys SIGTERM may end
        // well before 1000 ms.
        if (status == 9)
            QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(leftovers(), QStringList());
    }

    void standInToolCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("statusKnob");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<ProcessResult>("expected");

        // The status knob sets the tool's exit status and ProcessStandIn::output sets its printed
        // text. Without the output knob the tool prints its own default text.
        QTest::newRow("install succeeds") << "install" << QByteArray(ProcessStandIn::installStatus) << QByteArray("0") << QByteArray()
                                          << ProcessResult{0, QStringLiteral("installed the login item"), false};
        QTest::newRow("install fails") << "install" << QByteArray(ProcessStandIn::installStatus) << QByteArray("5")
                                       << QByteArray("launchctl said no") << ProcessResult{5, QStringLiteral("launchctl said no"), false};
        // Even with a failing status, the tool's default text comes back unchanged, so a nonzero
        // status does not replace the output.
        QTest::newRow("uninstall fails") << "uninstall" << QByteArray(ProcessStandIn::uninstallStatus) << QByteArray("1") << QByteArray()
                                         << ProcessResult{1, QStringLiteral("removed the login item"), false};
    }
    void standInToolCommands()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, statusKnob);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, output);
        QFETCH(ProcessResult, expected);

        // Set before the run so the child inherits it. Both variables are unset right after
        // waitFor and before any comparison, so a failing row cannot leave them set for later rows
        // or tests.
        qputenv(statusKnob.constData(), status);
        if (!output.isEmpty())
            qputenv(ProcessStandIn::output, output);
        const ProcessResult result =
            QCoro::waitFor(ProcessRunner::run(ProcessStandIn::toolPath(), {QStringLiteral("daemon"), command}, 90));
        qunsetenv(statusKnob.constData());
        qunsetenv(ProcessStandIn::output);
        QCOMPARE(result, expected);
        QCOMPARE(leftovers(), QStringList());
    }

    void missingExecutable()
    {
        // A path that cannot start gives status -1, a non-empty message and no timeout, and still
        // leaves no output file behind.
        const ProcessResult result = run(m_home->filePath(QStringLiteral("bin/no-such-tool")), 60);
        QCOMPARE(result.status, -1);
        QVERIFY(!result.output.isEmpty());
        QVERIFY(!result.timedOut);
        QCOMPARE(leftovers(), QStringList());
    }

    void outputFileCannotBeCreated()
    {
        // The output file is created under TMPDIR. Pointing it at a folder that does not exist
        // makes creation fail before the script runs, so "echo never" prints nothing and the fixed
        // message with status -1 is returned.
        qputenv("TMPDIR", QFile::encodeName(m_home->filePath(QStringLiteral("no/such/folder"))));
        const ProcessResult result = run(script("echo never"), 60);
        QCOMPARE(result, (ProcessResult{-1, QStringLiteral("Couldn’t create a temporary file for the command’s output."), false}));
    }

    void outputFileIsPrivateAndNamed()
    {
        // The script lists its own TMPDIR while it is running, so it sees the runner's output
        // file. Two output lines mean exactly one file: its name, then its octal mode from stat.
        const ProcessResult result = run(script("cd \"$TMPDIR\" && for f in *; do echo \"$f\"; stat -c %a \"$f\"; done"), 60);
        QCOMPARE(result.status, 0);
        const QStringList lines = result.output.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        // The name must be a fixed prefix, an upper-case hyphenated UUID and ".log". The mode 600
        // checked next means only the owner can read or write the file.
        QVERIFY2(QRegularExpression(QStringLiteral("^quorvex-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.log$"))
                     .match(lines[0])
                     .hasMatch(),
                 qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("600"));
        QCOMPARE(leftovers(), QStringList());
    }

    void childEnvironmentOfACommand()
    {
        // The test process sets PYTHONUNBUFFERED to "0" to show the child gets "1" regardless,
        // while the marker checks that other variables pass through unchanged.
        qputenv("QUORVEX_TEST_MARKER", "kept as it is");
        qputenv("PYTHONUNBUFFERED", "0");
        const ProcessResult result = run(script("pwd; echo \"$PATH\"; echo \"$PYTHONUNBUFFERED\"; echo \"$QUORVEX_TEST_MARKER\""), 60);
        qunsetenv("QUORVEX_TEST_MARKER");
        qunsetenv("PYTHONUNBUFFERED");

        QCOMPARE(result.status, 0);
        const QStringList lines = result.output.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4);
        // canonicalPath on both sides resolves symlinks in the temporary path, so the child's
        // working directory is compared by identity, not by spelling.
        QCOMPARE(QDir(lines[0]).canonicalPath(), QDir(m_home->path()).canonicalPath());
        // Only the start is checked, because the rest of PATH comes from the test process's own
        // PATH after de-duplication.
        QVERIFY2(lines[1].startsWith(m_home->path() + QStringLiteral("/.local/bin:/opt/homebrew/bin:/usr/local/bin:")), qPrintable(lines[1]));
        QCOMPARE(lines[2], QStringLiteral("1"));
        QCOMPARE(lines[3], QStringLiteral("kept as it is"));
    }

    void childStartsWithSigtermAtItsDefault()
    {
        // The application ignores and blocks SIGTERM; its children must not.
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        // Ignoring and blocking SIGTERM here copies the application's state. Both would normally
        // carry over into a child, so the test shows the runner resets them.
        QCOMPARE(::sigaction(SIGTERM, &ignore, &previous), 0);
        sigset_t term, mask;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        QCOMPARE(::sigprocmask(SIG_BLOCK, &term, &mask), 0);
        // The mask and handler are restored right after the run and before any assertion, so a
        // failed check cannot leave this test process deaf to SIGTERM.
        const ProcessResult result = run(script("grep -E '^Sig(Blk|Ign):' /proc/self/status"), 60);
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        ::sigaction(SIGTERM, &previous, nullptr);

        QCOMPARE(result.status, 0);
        const QStringList lines = result.output.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        for (const QString &line : lines) {
            bool ok = false;
            // Each /proc line is "Name:\tHEX". Bit SIGTERM - 1 is bit 14 on Linux, where SIGTERM
            // is 15, so a value of 0x4000 would mean SIGTERM is set.
            const quint64 bits = line.section(QLatin1Char('\t'), 1).toULongLong(&ok, 16);
            QVERIFY2(ok, qPrintable(line));
            QVERIFY2(!(bits & (quint64(1) << (SIGTERM - 1))), qPrintable(line));
        }
        // SigBlk comes before SigIgn in /proc/self/status, so the first line is the blocked mask,
        // and it must be zero for every signal, not just SIGTERM.
        QCOMPARE(lines.at(0).section(QLatin1Char('\t'), 1).toULongLong(nullptr, 16), quint64(0)); // nothing blocked
    }

    void doesNotBlockTheCallingThread()
    {
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        // At one tick every 20 ms, a 0.5 s script allows about 25 ticks. Requiring 3 leaves wide
        // room for a slow machine while still proving the event loop ran during the wait.
        ticker.start(20);
        const ProcessResult result = run(script("sleep 0.5; echo done"), 60);
        QCOMPARE(result, (ProcessResult{0, QStringLiteral("done"), false}));
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    }

    void childEnvironment_data()
    {
        QTest::addColumn<ProcessEnvironment>("base");
        QTest::addColumn<QString>("path");

        // "~" stands for the home directory of the test, made only in init().
        const QString fixed = QStringLiteral("~/.local/bin:/opt/homebrew/bin:/usr/local/bin:/Applications/Parallels Desktop.app/Contents/MacOS:"
                             "/usr/bin:/bin:/usr/sbin:/sbin");
        // With no PATH, or an empty PATH, the result is only the fixed list, with nothing and no
        // trailing colon added.
        QTest::newRow("no PATH") << ProcessEnvironment{{QStringLiteral("LANG"), QStringLiteral("C")}} << fixed;
        QTest::newRow("empty PATH") << ProcessEnvironment{{QStringLiteral("PATH"), QString()}} << fixed;
        // Parent entries come after the fixed list. "/usr/bin" is already in it, the empty entry
        // is dropped, and the repeat is dropped, so only ":/home/me/tools" is appended.
        QTest::newRow("duplicates and empty entries dropped")
            << ProcessEnvironment{{QStringLiteral("PATH"), QStringLiteral("/usr/bin::/home/me/tools:/usr/bin")}}
            << fixed + QStringLiteral(":/home/me/tools");
        // "/sbin" is already in the fixed part, the second "/zzz" is a repeat, and the trailing
        // empty entry goes, which leaves ":/zzz:/aaa" in first-seen order.
        QTest::newRow("first occurrence keeps its place")
            << ProcessEnvironment{{QStringLiteral("PATH"), QStringLiteral("/zzz:/sbin:/aaa:/zzz:")}} << fixed + QStringLiteral(":/zzz:/aaa");
    }
    void childEnvironment()
    {
        QFETCH(ProcessEnvironment, base);
        QFETCH(QString, path);

        ProcessEnvironment withOthers = base;
        // PYTHONUNBUFFERED must come out as "1" whatever the input says. OTHER's leading and
        // trailing spaces must survive untouched.
        withOthers.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("no"));
        withOthers.insert(QStringLiteral("OTHER"), QStringLiteral(" spaced value "));

        const ProcessEnvironment result = ProcessRunner::childEnvironment(withOthers);
        // replace works on the fetched copy, turning "~" into this test's home path before the
        // comparison.
        QCOMPARE(result.value(QStringLiteral("PATH")), path.replace(QLatin1Char('~'), m_home->path()));
        QCOMPARE(result.value(QStringLiteral("PYTHONUNBUFFERED")), QStringLiteral("1"));
        ProcessEnvironment others = result;
        others.remove(QStringLiteral("PATH"));
        others.remove(QStringLiteral("PYTHONUNBUFFERED"));
        ProcessEnvironment expectedOthers = withOthers;
        expectedOthers.remove(QStringLiteral("PATH"));
        expectedOthers.remove(QStringLiteral("PYTHONUNBUFFERED"));
        // Once the two keys the runner sets are removed from both sides, the rest must match
        // exactly, so childEnvironment adds, drops and changes nothing else (LANG in the first row
        // included).
        QCOMPARE(others, expectedOthers);
    }
};

QTEST_GUILESS_MAIN(ProcessRunnerTest)
#include "tst_processrunner.moc"
