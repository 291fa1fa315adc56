/*
 * Exercises the model's value types, the two Clock implementations and the settings-backed
 * preferences store under Qt Test. User-scope INI settings are redirected into a temporary
 * directory in initTestCase, so the preferences tests never reach the user's real files; the one
 * slot that needs a directory of its own puts the shared path back with a scope guard. Clock
 * pauses go through sleepThenSet, which flips a flag owned by the caller, and the tests then pump
 * the event loop with processEvents or QTRY_VERIFY until it changes. The last data-driven test
 * writes an INI file by hand and checks both the raw value and what a mock-mode AppModel derives
 * from it.
 */
#include "daemon/Clock.h"
#include "model/AppModel.h"
#include "model/ModelTypes.h"
#include "model/NotificationService.h"
#include "model/Preferences.h"
#include "support/ManualClock.h"

#include <QtTest>

#include <QCoro/QCoroTask>

using namespace std::chrono_literals;

namespace {
// A free function, not a capturing lambda: a coroutine lambda's captures die
// with the closure at its first suspension.
QCoro::Task<> sleepThenSet(Clock &clock, std::chrono::milliseconds duration, CancellationToken token, bool &woke)
{
    // Suspends until the pause elapses or the token is cancelled; the tests below rely on both
    // endings resuming here.
    co_await clock.sleep(duration, token);
    // The flag lives in the calling test's frame; the tests wait for it to turn true before
    // returning, so the reference is still valid when it is written.
    woke = true;
}

}

// The model's small value types, its clocks and its preferences store.
class AppModelTypesTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // QTemporaryDir creates its directory in its constructor, so a failure shows up here,
        // before any preferences test writes into the path.
        QVERIFY(m_settingsDir.isValid());
        // Every SettingsPreferences created later resolves its INI file under this directory; the
        // mock-suite test checks that prefix.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    }

    void keysCompareTheirPayloadExactly_data()
    {
        QTest::addColumn<BusyKey>("a");
        QTest::addColumn<BusyKey>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same VM text") << BusyKey::power("{ABC}") << BusyKey::power("{ABC}") << true;
        // Payloads are compared as exact text with no case folding, so {ABC} and {abc} are two
        // different keys.
        QTest::newRow("case differs") << BusyKey::power("{ABC}") << BusyKey::power("{abc}") << false;
        // Braces are not stripped either.
        QTest::newRow("braces differ") << BusyKey::power("{abc}") << BusyKey::power("abc") << false;
        // The same payload under a different kind is a different key, as is the agent/password
        // pair below.
        QTest::newRow("same VM, other work") << BusyKey::power("abc") << BusyKey::snapshotsLoad("abc") << false;
        QTest::newRow("agent vs VM kind") << BusyKey::agent("claude") << BusyKey::password("claude") << false;
        // Payload-less keys are equal when their kinds match.
        QTest::newRow("payload-less") << BusyKey::daemonStart() << BusyKey::daemonStart() << true;
        QTest::newRow("payload-less kinds") << BusyKey::daemonStart() << BusyKey::refreshing() << false;
    }

    void keysCompareTheirPayloadExactly()
    {
        QFETCH(BusyKey, a);
        QFETCH(BusyKey, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // Also checks that hashing agrees with operator==: a set holding a must find b exactly
        // when the two compare equal.
        const QSet<BusyKey> busy{a};
        QCOMPARE(busy.contains(b), equal);
    }

    void errorScopesKeepOneMessageEach()
    {
        QHash<ErrorScope, QString> errors;
        errors.insert(ErrorScope::power("{ABC}"), QStringLiteral("one"));
        errors.insert(ErrorScope::power("{abc}"), QStringLiteral("two"));
        errors.insert(ErrorScope::snapshots("{ABC}"), QStringLiteral("three"));
        errors.insert(ErrorScope::daemon(), QStringLiteral("four"));
        // Re-inserting a scope replaces its message, so five inserts leave four entries: the power
        // scopes differ by case, snapshots differs by kind, and the second daemon insert
        // overwrites "four" with "five".
        errors.insert(ErrorScope::daemon(), QStringLiteral("five"));
        QCOMPARE(errors.size(), 4);
        QCOMPARE(errors.value(ErrorScope::power("{ABC}")), QStringLiteral("one"));
        QCOMPARE(errors.value(ErrorScope::daemon()), QStringLiteral("five"));
        // The cli scope, payload-less like daemon, is still a separate key.
        QVERIFY(!errors.contains(ErrorScope::cli()));
    }

    void sidebarAndScreenProblemEquality()
    {
        // Sidebar payloads are case-sensitive too.
        QVERIFY(SidebarItem::vm("{A}") != SidebarItem::vm("{a}"));
        QVERIFY(SidebarItem::overview() == SidebarItem::overview());
        QVERIFY(SidebarItem::activity() != SidebarItem::agents());
        QVERIFY(ScreenProblem::failed("x") == ScreenProblem::failed("x"));
        QVERIFY(ScreenProblem::failed("x") != ScreenProblem::failed("y"));
        // An empty failure text is still unequal to notRunning, so the kind takes part in
        // equality.
        QVERIFY(ScreenProblem::failed("") != ScreenProblem::notRunning());
    }

    void manualClockResumesOnlyWhenThePauseHasPassed()
    {
        ManualClock clock;
        bool woke = false;
        // The coroutine starts at once and suspends inside sleep, so the clock already lists one
        // pending 3 s pause when this call returns.
        sleepThenSet(clock, 3s, {}, woke);
        QCOMPARE(clock.pendingSleeps(), QList<std::chrono::milliseconds>{3s});
        // After 2999 ms the pause is still 1 ms short, so even with the event loop run, the
        // sleeper stays suspended.
        clock.advance(2999ms);
        QCoreApplication::processEvents();
        QVERIFY(!woke);
        // Reaching exactly 3000 ms ends the pause.
        clock.advance(1ms);
        // Never from inside advance(): the sleeper resumes from the event loop.
        QVERIFY(!woke);
        // QTRY_VERIFY spins the event loop until the flag flips; after that the finished pause is
        // gone from the pending list.
        QTRY_VERIFY(woke);
        QVERIFY(clock.pendingSleeps().isEmpty());
    }

    void manualClockMovesWallTimeWithMonotonicTime()
    {
        // The start sits 30 s before midnight UTC, so the 45 s advance crosses into the next day
        // and now() must still equal start plus 45 s.
        const QDateTime start(QDate(2026, 1, 5), QTime(23, 59, 30), Qt::UTC);
        ManualClock clock(start);
        const auto before = clock.monotonicNow();
        clock.advance(45s);
        QCOMPARE(clock.now(), start.addSecs(45));
        // Monotonic time moves by the same 45 s, compared as nanoseconds.
        QCOMPARE(clock.monotonicNow() - before, std::chrono::nanoseconds(45s));
        // distantPast() must sort before a fresh ManualClock's first reading.
        QVERIFY(Clock::distantPast() < before);
    }

    void cancellationEndsAPauseEarly_data()
    {
        QTest::addColumn<bool>("realClock");
        QTest::newRow("manual clock") << false;
        QTest::newRow("boot clock") << true;
    }

    void cancellationEndsAPauseEarly()
    {
        QFETCH(bool, realClock);
        // The same scenario runs on BootClock, whose 600 s pause would outlast the test, so only
        // cancellation can end it within QTRY_VERIFY's time-out.
        std::unique_ptr<Clock> clock = realClock ? std::unique_ptr<Clock>(new BootClock) : std::unique_ptr<Clock>(new ManualClock);
        const CancellationToken token;
        bool woke = false;
        sleepThenSet(*clock, 600s, token, woke);
        // Lets the pause register first, so what is tested is cancelling a pause already in
        // progress.
        QCoreApplication::processEvents();
        QVERIFY(!woke);
        // cancel() works on a const token and reaches the copy passed by value to sleepThenSet, so
        // the state is shared between copies.
        token.cancel();
        QVERIFY(token.isCancelled());
        QTRY_VERIFY(woke);
        // On the manual clock a cancelled pause is also dropped from the pending list.
        if (auto *manual = dynamic_cast<ManualClock *>(clock.get()))
            QVERIFY(manual->pendingSleeps().isEmpty());

        // An already cancelled token does not pause at all.
        bool second = false;
        // With the token already cancelled, sleep does not suspend, so the flag is set before
        // sleepThenSet returns.
        sleepThenSet(*clock, 600s, token, second);
        QVERIFY(second);
    }

    void bootClockPausesRunOnTheirTimer()
    {
        BootClock clock;
        const auto before = clock.monotonicNow();
        bool woke = false;
        // A real 30 ms pause: the flag must still be false right after the call, which shows the
        // sleeper does not finish synchronously.
        sleepThenSet(clock, 30ms, {}, woke);
        QVERIFY(!woke);
        // The 10 s limit leaves room for slow machines.
        QTRY_VERIFY_WITH_TIMEOUT(woke, 10000);
        // At least the full 30 ms of monotonic time has passed, and now() stays within 5 s of the
        // system's UTC time.
        QVERIFY(clock.monotonicNow() - before >= std::chrono::nanoseconds(30ms));
        QVERIFY(qAbs(clock.now().msecsTo(QDateTime::currentDateTimeUtc())) < 5000);
    }

    void mockSuiteIsSeparateFromTheUsersPreferences()
    {
        SettingsPreferences standard(SettingsPreferences::Suite::standard);
        SettingsPreferences mock(SettingsPreferences::Suite::mock);
        // The two suites map to different INI files, the mock one named with the mock application
        // identifier and placed under the temporary path.
        QVERIFY(standard.fileName() != mock.fileName());
        QVERIFY(mock.fileName().contains(QStringLiteral("com.quorvex.app.mock")));
        QVERIFY(mock.fileName().startsWith(m_settingsDir.path()));

        standard.setValue(QStringLiteral("cliPathOverride"), QStringLiteral("/opt/tool"));
        standard.setValue(QStringLiteral("lastKnownShowMenuBar"), false);
        // A value written through the standard suite is invisible through the mock suite.
        QVERIFY(!mock.value(QStringLiteral("cliPathOverride")).isValid());

        // A fresh store reads the Boolean back as a Boolean, which the
        // menu bar rule depends on.
        SettingsPreferences reopened(SettingsPreferences::Suite::standard);
        const QVariant stored = reopened.value(QStringLiteral("lastKnownShowMenuBar"));
        QCOMPARE(stored.typeId(), QMetaType::Bool);
        QCOMPARE(stored.toBool(), false);
        // The removal made through one instance is seen by a freshly constructed one.
        reopened.remove(QStringLiteral("cliPathOverride"));
        QVERIFY(!SettingsPreferences(SettingsPreferences::Suite::standard).value(QStringLiteral("cliPathOverride")).isValid());
    }

    // A file written by an earlier process: QSettings' in-process cache knows
    // nothing of it, so every value arrives as the INI file's text.
    void preferencesWrittenByAnotherProcess_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<bool>("expectKeepRunning");
        QTest::addColumn<bool>("expectShowMenuBar");
        // The last two columns are what AppModel reports for keepRunningInBackground and
        // cachedShowMenuBar; a row that sets one key shows the other's default.
        QTest::newRow("keep running on") << "keepRunningInBackground=true" << "keepRunningInBackground"
                                         << QVariant(true) << true << true;
        QTest::newRow("keep running off") << "keepRunningInBackground=false" << "keepRunningInBackground"
                                          << QVariant(false) << false << true;
        QTest::newRow("menu bar hidden") << "lastKnownShowMenuBar=false" << "lastKnownShowMenuBar" << QVariant(false)
                                         << false << false;
        QTest::newRow("menu bar shown") << "lastKnownShowMenuBar=true" << "lastKnownShowMenuBar" << QVariant(true)
                                        << false << true;
        // Only lowercase true and false become Booleans; "no" and "True" stay strings, and the
        // model then falls back to keep running off and menu bar shown.
        QTest::newRow("other text stays text") << "lastKnownShowMenuBar=no" << "lastKnownShowMenuBar"
                                               << QVariant(QStringLiteral("no")) << false << true;
        QTest::newRow("only the exact words") << "keepRunningInBackground=True" << "keepRunningInBackground"
                                              << QVariant(QStringLiteral("True")) << false << true;
        QTest::newRow("a path") << "cliPathOverride=/opt/tool" << "cliPathOverride"
                                << QVariant(QStringLiteral("/opt/tool")) << false << true;
    }

    void preferencesWrittenByAnotherProcess()
    {
        QFETCH(QString, line);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A fresh directory makes the hand-written file the only source; the guard restores the
        // shared path on every exit, including an early return from a failed QVERIFY.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        const auto restore = qScopeGuard(
            [this] { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path()); });
        // Builds the path the mock suite is expected to resolve to; the fileName comparison below
        // confirms it.
        const QString fileName = dir.filePath(QStringLiteral("com.quorvex.app/com.quorvex.app.mock.ini"));
        QVERIFY(QDir().mkpath(QFileInfo(fileName).path()));
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // QSettings keeps INI keys outside any group under [General].
        file.write("[General]\n" + line.toUtf8() + "\n");
        file.close();

        const SettingsPreferences store(SettingsPreferences::Suite::mock);
        QCOMPARE(store.fileName(), fileName);
        const QVariant stored = store.value(key);
        // The type is checked on its own, since text versus Boolean is what these rows
        // distinguish.
        QCOMPARE(stored.typeId(), expected.typeId());
        QCOMPARE(stored, expected);

        // The model gets a manual clock, a NotificationService built with nullptr and true, and a
        // home variable pointing at an empty temporary directory.
        AppModel::Services services;
        services.timeSource = std::make_shared<ManualClock>();
        services.notifications = std::make_shared<NotificationService>(nullptr, true);
        QTemporaryDir state;
        const AppModel model(AppModel::Mode::mock, ProcessEnvironment{{QStringLiteral("QUORVEX_HOME"), state.path()}},
                             std::move(services));
        // QTEST compares against the named column of the current row.
        QTEST(model.keepRunningInBackground(), "expectKeepRunning");
        QTEST(model.cachedShowMenuBar(), "expectShowMenuBar");
    }

private:
    // Owned by the test object, so the directory outlives every test slot.
    QTemporaryDir m_settingsDir;
};

// Runs with a QCoreApplication, whose event loop the clock tests spin.
QTEST_GUILESS_MAIN(AppModelTypesTest)
#include "tst_appmodel_types.moc"
