#include "daemon/HTTPControlClient.h"
#include "daemon/NetworkAccess.h"
#include "model/AppModel.h"
#include "model/ModelRules.h"
#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"
#include "support/StandInDaemon.h"
#include "support/TempHome.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

#include <QCoro/QCoroTask>

using namespace StandIn;
using namespace std::chrono_literals;
using namespace ModelTest;

// Registered so QTest data columns and QFETCH can carry an optional busy key and a scripted Reply;
// addColumn needs a metatype for every column type it is given.
Q_DECLARE_METATYPE(std::optional<BusyKey>)
Q_DECLARE_METATYPE(StandIn::Reply)

namespace {

// Builds a snapshot whose name repeats its id, so ordering checks can compare ids alone; a nullopt
// date is a snapshot sent with no date at all, distinct from an empty string.
VMSnapshot snapshot(const QString &id, std::optional<QString> date)
{
    VMSnapshot s;
    s.id = id;
    s.name = id;
    s.date = std::move(date);
    return s;
}

// Reduces snapshots to their ids in list order, the form every ordering and loading check compares
// against.
QStringList snapshotIds(const QList<VMSnapshot> &snapshots)
{
    QStringList result;
    for (const auto &s : snapshots)
        result.append(s.id);
    return result;
}

} // namespace

// Each private slot is one QtTest case; a slot ending in _data fills a table, and QtTest runs
// every row of it through the slot of the same name without the suffix, which builds its own
// Harness per row.
class TestAppModelActions : public QObject
{
    Q_OBJECT

private slots:
    void snapshotOrder_data();
    void snapshotOrder();
    void screenshotClamps_data();
    void screenshotClamps();
    void describeFailure_data();
    void describeFailure();
    void agentResultMessage_data();
    void agentResultMessage();
    void updatePolicySendsPatchAndTakesAnswer();
    void updatePolicyFailureRevertsOnlyPatchedFields();
    void policyAnswerWithoutThePolicyKeepsTheHeldOne();
    void updatePolicyNoOps_data();
    void updatePolicyNoOps();
    void setShowMenuBarWithoutDaemonWritesCache();
    void setShowMenuBarWhileConnectedSendsPatch();
    void failedMenuBarChangeRestoresCacheAndPreference();
    void answerWithOtherMenuBarValueUpdatesCache();
    void screenshotSizeSendsOneRequestAfterTheLastChange();
    void screenshotSizeClampsAndIgnoresEqualValues();
    void failedScreenshotSizeFetchesStatusAgain();
    void newSizeCancelsCommitInFlight();
    void statusAnswerDuringAnEditKeepsTheEdit_data();
    void statusAnswerDuringAnEditKeepsTheEdit();
    void updateAgentOptimisticThenAnswer();
    void updateAgentFailureRestoresOnlyPatchedFlags();
    void updateAgentNoOps();
    void insideAgentSwitchFollowUps();
    void powerBusyKeyAndFastPoll();
    void forceStopGoesThroughWhileShutDownHangs();
    void powerFailureShowsMessage();
    void refreshScreenOutcomes_data();
    void refreshScreenOutcomes();
    void screenFailureKeepsLastImageAndSuccessClearsProblem();
    void loadSnapshotsStoresNewestFirst();
    void failedLoadKeepsItemsAndMarksLoaded();
    void overlappingLoadsOfOneVMKeepTheNewest_data();
    void overlappingLoadsOfOneVMKeepTheNewest();
    void snapshotOperationsExcludeEachOther();
    void failedDeleteReloadsThenShowsItsMessage();
    void revertLeavesTheCallersStringsUntouched();
    void restartingTheLoopKeepsTheStatusRequest();
    void logTailHidesTokensOfAnEarlierDaemonJson();
    void takeSnapshotSendsNameAndDescription();
    void rotationFailureKeepsOldToken();
    void setUpInsideReturnsOutcome();
    void setPasswordUpdatesVMAndReturnsFailures();
    void removePasswordWaitsForNoSave();
    void overlappingSavesHoldTheKeyToTheLast();
    void passwordOnUnlistedVMOnlyClearsKeys();
    void connectAgentStoresMessageAndReloads_data();
    void connectAgentStoresMessageAndReloads();
    void failedConnectStillReloads();
    void connectDuringRunningLoadLoadsOnceMore();
    void addAndRemoveOverlapARunningLoad_data();
    void addAndRemoveOverlapARunningLoad();
    void loadAgentsOnlyOnceAtATime();
    void runDoctorOutcomes();
    void loadVMHistoryAsksForTwenty();
    void refreshAllOrder_data();
    void refreshAllOrder();
    void refreshAllWithoutDaemonStillEnds();
    void sampleDataBackgroundSwitchFlipsAfterAPause();
    void backgroundWithoutToolShowsWhy();
    void failedLoginItemCommand_data();
    void failedLoginItemCommand();
    void chooseCLIRejectsWhatCannotRun_data();
    void chooseCLIRejectsWhatCannotRun();
    void chooseAndResetCLIWhileConnected();
    void withoutClientNothingHappens_data();
    void withoutClientNothingHappens();
    void cancelledLoadsReportNothing_data();
    void cancelledLoadsReportNothing();
    void showMenuBarWithStaleStatusChangesOnlyTheCache();
    void installedLoginItemDaemonIsAdopted();
    void removedLoginItemHandsOverToOwnDaemon();
};

// Rows pair the list the daemon sends with the id order ModelRules::newestFirst must return.
void TestAppModelActions::snapshotOrder_data()
{
    QTest::addColumn<QList<VMSnapshot>>("sent");
    QTest::addColumn<QStringList>("stored");

    // Both the ISO form with a zone and the space-separated form are read, so the later of the two
    // dated entries comes first; the unreadable date and the missing one follow all dated entries,
    // keeping the order they were sent in.
    QTest::newRow("mixed forms, unreadable and missing dates")
        << QList{snapshot(QStringLiteral("jan"), QStringLiteral("2025-01-02T10:00:00Z")),
                 snapshot(QStringLiteral("garbled"), QStringLiteral("next tuesday")),
                 snapshot(QStringLiteral("none"), std::nullopt),
                 snapshot(QStringLiteral("mar"), QStringLiteral("2025-03-01 09:00"))}
        << QStringList{"mar", "jan", "garbled", "none"};
    // The third entry's time equals the first's with zero milliseconds added, so the two tie; a
    // stable sort keeps them in the order sent, and the older entry goes last.
    QTest::newRow("equal times keep the daemon's order")
        << QList{snapshot(QStringLiteral("first"), QStringLiteral("2025-01-02T10:00:00Z")),
                 snapshot(QStringLiteral("older"), QStringLiteral("2024-01-02T10:00:00Z")),
                 snapshot(QStringLiteral("second"), QStringLiteral("2025-01-02T10:00:00.000Z"))}
        << QStringList{"first", "second", "older"};
    // An empty date string is treated like a missing one, so it sorts after the dated entry.
    QTest::newRow("empty date counts as undated")
        << QList{snapshot(QStringLiteral("empty"), QString()),
                 snapshot(QStringLiteral("dated"), QStringLiteral("2020-05-05T00:00:00Z"))}
        << QStringList{"dated", "empty"};
}

// Only the ids are compared, which works because the snapshot helper gives each entry a distinct
// id.
void TestAppModelActions::snapshotOrder()
{
    QFETCH(QList<VMSnapshot>, sent);
    QFETCH(QStringList, stored);
    QCOMPARE(snapshotIds(ModelRules::newestFirst(sent)), stored);
}

// Rows give raw sizes and the values the two clamps must return.
void TestAppModelActions::screenshotClamps_data()
{
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::addColumn<qint64>("clampedWidth");
    QTest::addColumn<qint64>("clampedHeight");

    // Width is held within 320 to 7680 and height within 240 to 4320, each clamped on its own: 100
    // by 100 becomes 320 by 240.
    QTest::newRow("below") << qint64(100) << qint64(100) << qint64(320) << qint64(240);
    // 10000 wide exceeds 7680 and 9999 high exceeds 4320, so both are cut to their maximum.
    QTest::newRow("above") << qint64(10000) << qint64(9999) << qint64(7680) << qint64(4320);
    // Both bounds are inclusive: 320 wide is the width minimum and 4320 high is the height
    // maximum, and both come back unchanged.
    QTest::newRow("bounds inclusive") << qint64(320) << qint64(4320) << qint64(320) << qint64(4320);
    QTest::newRow("inside") << qint64(1280) << qint64(800) << qint64(1280) << qint64(800);
    // A negative input clamps to the minimum like any other small value, with no special case.
    QTest::newRow("negative") << qint64(-5) << qint64(-5) << qint64(320) << qint64(240);
}

void TestAppModelActions::screenshotClamps()
{
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QFETCH(qint64, clampedWidth);
    QFETCH(qint64, clampedHeight);
    QCOMPARE(ModelRules::clampScreenshotWidth(width), clampedWidth);
    QCOMPARE(ModelRules::clampScreenshotHeight(height), clampedHeight);
}

// The command is quoted with typographic marks after the tool name given as the third argument;
// the rows vary status, time-out and output.
void TestAppModelActions::describeFailure_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("text");

    // With no output the message is a single line naming the command and its exit status.
    QTest::newRow("status, no output") << "daemon uninstall" << 2 << false << QString()
                                       << QStringLiteral("“quorvex daemon uninstall” failed (status 2).");
    // A status of -1 is shown like any other number; the text doesn't single out a process that
    // never started.
    QTest::newRow("did not start") << "daemon install" << -1 << false << QString()
                                   << QStringLiteral("“quorvex daemon install” failed (status -1).");
    // Only the last six lines of output follow the headline: of l1 to l10, lines l5 to l10 remain.
    QTest::newRow("ten lines keep the last six")
        << "daemon install" << 1 << false << QStringLiteral("l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10")
        << QStringLiteral("“quorvex daemon install” failed (status 1).\nl5\nl6\nl7\nl8\nl9\nl10");
    // Blank lines are dropped before the six are counted: the non-blank lines are a to g, seven in
    // all, so only a is cut.
    QTest::newRow("blank lines are not counted")
        << "daemon install" << 1 << false << QStringLiteral("a\n\nb\n\n\nc\nd\n\ne\nf\ng")
        << QStringLiteral("“quorvex daemon install” failed (status 1).\nb\nc\nd\ne\nf\ng");
    // A time-out replaces the status line with a did-not-finish line, and the status 15 appears
    // nowhere in the text.
    QTest::newRow("time-out with output") << "daemon install" << 15 << true << QStringLiteral("waiting")
                                          << QStringLiteral("“quorvex daemon install” didn’t finish in time.\nwaiting");
}

void TestAppModelActions::describeFailure()
{
    QFETCH(QString, command);
    QFETCH(int, status);
    QFETCH(bool, timedOut);
    QFETCH(QString, output);
    QFETCH(QString, text);
    QCOMPARE(ModelRules::describeFailure(command, ProcessResult{status, output, timedOut}, QStringLiteral("quorvex")),
             text);
}

// Without a daemon message the text depends on direction and includes the agent name passed as the
// third argument; a daemon message is used as it stands.
void TestAppModelActions::agentResultMessage_data()
{
    QTest::addColumn<std::optional<QString>>("daemonMessage");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<QString>("text");

    QTest::newRow("connect") << std::optional<QString>() << true
                             << QStringLiteral("Added. Quit and reopen Claude Code to load it.");
    QTest::newRow("disconnect") << std::optional<QString>() << false << QStringLiteral("Removed from Claude Code.");
    QTest::newRow("daemon's message") << std::optional<QString>(QStringLiteral("Restart it.")) << true
                                      << QStringLiteral("Restart it.");
    // An empty message present in the answer still wins over the default, so the result is empty
    // text.
    QTest::newRow("daemon's empty message") << std::optional<QString>(QString()) << false << QString();
}

void TestAppModelActions::agentResultMessage()
{
    QFETCH(std::optional<QString>, daemonMessage);
    QFETCH(bool, connect);
    QFETCH(QString, text);
    QCOMPARE(ModelRules::agentResultMessage(daemonMessage, connect, QStringLiteral("Claude Code")), text);
}


// ---- Policy, menu bar, screenshot size

void TestAppModelActions::updatePolicySendsPatchAndTakesAnswer()
{
    // Starts from the held policy so that only the changed fields differ between what was sent and
    // what comes back.
    Harness h;
    Policy answered = h.status()->policy;
    answered.agentsPaused = true;
    answered.notifyOnAgentStart = false; // the daemon's answer wins over what was sent
    // The 150 ms delay leaves room to check the optimistic state before the answer lands.
    h.daemon.setRoute("POST", "/api/policy", Reply::json(policyBody(answered)).after(150ms));
    const qint64 before = h.revision();

    PolicyPatch patch;
    patch.agentsPaused = true;
    h.model->updatePolicy(patch);

    // Before the reply the patched field already shows, the untouched field keeps its old value,
    // and the revision has moved once.
    QVERIFY(h.status()->policy.agentsPaused);
    QVERIFY(h.status()->policy.notifyOnAgentStart);
    QCOMPARE(h.revision(), before + 1);
    // The reply raises the revision a second time, replacing the policy with the daemon's answer.
    QTRY_COMPARE(h.revision(), before + 2);
    QCOMPARE(h.requestLines(), QList<QByteArray>{"POST /api/policy"});
    // Only the patched field goes in the body, under the daemon's snake_case key.
    QCOMPARE(bodyOf(h.daemon.lastRequest()), (QJsonObject{{"agents_paused", true}}));
    QCOMPARE(h.status()->policy, answered);
    // A successful answer leaves no error under the policy scope.
    QVERIFY(!h.errors().contains(ErrorScope::policy()));
}

void TestAppModelActions::updatePolicyFailureRevertsOnlyPatchedFields()
{
    Harness h;
    // A 500 with error text, delayed 200 ms so a poll can be applied between the optimistic change
    // and the failure.
    h.daemon.setRoute("POST", "/api/policy", Reply::json(R"({"error":"policy is locked"})", 500).after(200ms));
    const qint64 before = h.revision();

    PolicyPatch patch;
    patch.agentsPaused = true;
    h.model->updatePolicy(patch);
    QVERIFY(h.status()->policy.agentsPaused);

    // A poll meanwhile changed another field; it must survive the undo.
    StatusResponse polled = *h.status();
    polled.policy.manageAllVMs = true;
    internals(*h.model).apply(polled);

    // Two revisions: the optimistic change and the rollback, which reverts only agentsPaused and
    // stores the daemon's error text under the policy scope.
    QTRY_COMPARE(h.revision(), before + 2);
    QVERIFY(!h.status()->policy.agentsPaused);
    QVERIFY(h.status()->policy.manageAllVMs);
    QCOMPARE(h.errors().value(ErrorScope::policy()), QStringLiteral("policy is locked"));
}

void TestAppModelActions::policyAnswerWithoutThePolicyKeepsTheHeldOne()
{
    // Non-default values are set first so keeping the held policy can be told apart from falling
    // back to defaults.
    Harness h;
    StatusResponse status = *h.status();
    status.policy.notifyOnAgentStart = false;
    status.policy.screenshotMaxWidth = 1600;
    internals(*h.model).apply(status);
    // A success answer that carries no policy fields.
    h.daemon.setRoute("POST", "/api/policy", Reply::json(R"({"ok":true})"));
    const qint64 before = h.revision();
    PolicyPatch patch;
    patch.agentsPaused = true;
    h.model->updatePolicy(patch);
    // The model keeps the held policy with the patch applied and stores no error.
    QTRY_COMPARE(h.revision(), before + 2);
    Policy expected = status.policy;
    expected.agentsPaused = true;
    QCOMPARE(h.status()->policy, expected);
    QVERIFY(h.errors().isEmpty());
}

// Three ways updatePolicy must do nothing: no client, no status held, or a patch equal to the
// current value.
void TestAppModelActions::updatePolicyNoOps_data()
{
    QTest::addColumn<bool>("withClient");
    QTest::addColumn<bool>("withStatus");
    QTest::addColumn<bool>("samePolicy");
    QTest::newRow("no client") << false << true << false;
    QTest::newRow("no status") << true << false << false;
    QTest::newRow("patch changes nothing") << true << true << true;
}

void TestAppModelActions::updatePolicyNoOps()
{
    QFETCH(bool, withClient);
    QFETCH(bool, withStatus);
    QFETCH(bool, samePolicy);
    Harness h;
    if (!withClient)
        h.dropClient();
    if (!withStatus)
        h.clearStatus();
    const qint64 before = h.revision();
    PolicyPatch patch;
    // Without samePolicy the patch flips the current value; with it the patch repeats it, so the
    // model sees no change.
    patch.agentsPaused = !samePolicy;
    if (samePolicy)
        patch.agentsPaused = h.status()->policy.agentsPaused;
    h.model->updatePolicy(patch);
    // No revision step and no error in any row.
    QCOMPARE(h.revision(), before);
    QVERIFY(h.errors().isEmpty());
    if (!withClient)
        h.installClient();
    h.expectNoRequestSent();
}

// With no status held, the choice is kept only in the cache and its preference key, and nothing is
// sent.
void TestAppModelActions::setShowMenuBarWithoutDaemonWritesCache()
{
    Harness h;
    h.clearStatus();
    h.model->setShowMenuBar(false);
    QCOMPARE(h.model->cachedShowMenuBar(), false);
    QCOMPARE(h.prefs->value(QStringLiteral("lastKnownShowMenuBar")), QVariant(false));
    h.expectNoRequestSent();
}

// Connected, the choice updates the cache at once and goes out as a one-field policy patch.
void TestAppModelActions::setShowMenuBarWhileConnectedSendsPatch()
{
    Harness h;
    h.setConnection(ConnectionState::connected());
    Policy answered = h.status()->policy;
    answered.showMenuBar = false;
    h.daemon.setRoute("POST", "/api/policy", Reply::json(policyBody(answered)));
    h.model->setShowMenuBar(false);
    QCOMPARE(h.model->cachedShowMenuBar(), false);
    QTRY_COMPARE(h.daemon.requestCount(), 1);
    // The body carries only show_menu_bar, so no other policy field is sent.
    QCOMPARE(bodyOf(h.daemon.lastRequest()), (QJsonObject{{"show_menu_bar", false}}));
}

// Connected, so the choice is sent, and the daemon refuses it.
void TestAppModelActions::failedMenuBarChangeRestoresCacheAndPreference()
{
    Harness h;
    h.setConnection(ConnectionState::connected());
    h.daemon.setRoute("POST", "/api/policy", Reply::json(R"({"error":"nope"})", 500));
    const qint64 before = h.revision();
    h.model->setShowMenuBar(false);
    // The preference is written optimistically, before any answer.
    QCOMPARE(h.prefs->value(QStringLiteral("lastKnownShowMenuBar")), QVariant(false));
    // Two revisions: the optimistic change and the rollback after the refusal.
    QTRY_COMPARE(h.revision(), before + 2);
    // Cache, preference and held policy all return to true, and the daemon's error text is stored.
    QCOMPARE(h.model->cachedShowMenuBar(), true);
    QCOMPARE(h.prefs->value(QStringLiteral("lastKnownShowMenuBar")), QVariant(true));
    QCOMPARE(h.status()->policy.showMenuBar, true);
    QCOMPARE(h.errors().value(ErrorScope::policy()), QStringLiteral("nope"));
}

// The patch is unrelated to the menu bar, but the answer's menu-bar value still updates the cache
// and its preference.
void TestAppModelActions::answerWithOtherMenuBarValueUpdatesCache()
{
    Harness h;
    Policy answered = h.status()->policy;
    answered.agentsPaused = true;
    answered.showMenuBar = false;
    h.daemon.setRoute("POST", "/api/policy", Reply::json(policyBody(answered)));
    PolicyPatch patch;
    patch.agentsPaused = true;
    h.model->updatePolicy(patch);
    QTRY_COMPARE(h.model->cachedShowMenuBar(), false);
    QCOMPARE(h.prefs->value(QStringLiteral("lastKnownShowMenuBar")), QVariant(false));
}

// Rapid size changes are debounced: each change shows at once, and only the last value is sent
// after a quiet pause.
void TestAppModelActions::screenshotSizeSendsOneRequestAfterTheLastChange()
{
    Harness h;
    QSignalSpy requests(&h.daemon, &StandInDaemon::requestReceived);
    Policy answered = h.status()->policy;
    answered.screenshotMaxWidth = 2000;
    h.daemon.setRoute("POST", "/api/policy", Reply::json(policyBody(answered)));
    const qint64 before = h.revision();

    // Five changes 100 ms apart; each shows immediately and raises the revision, but none is sent
    // yet.
    for (qint64 width : {1400, 1500, 1600, 1700, 2000}) {
        h.model->setScreenshotSize(width, std::nullopt);
        QCOMPARE(h.status()->policy.screenshotMaxWidth, width);
        h.clock->advance(100ms);
    }
    QCOMPARE(h.revision(), before + 5);
    // Trace: the changes fall at 0, 100, 200, 300 and 400 ms and the loop leaves the clock at 500;
    // 599 more makes 699 ms since the last change, one short of the 700 ms pause, so nothing has
    // gone out.
    h.clock->advance(599ms);
    QCoreApplication::processEvents();
    QCOMPARE(h.daemon.requestCount(), 0);
    // The last millisecond completes the pause; one request follows, and its answer is the sixth
    // revision.
    h.clock->advance(1ms);
    QTRY_COMPARE(h.revision(), before + 6);
    QCOMPARE(h.requestLines(), QList<QByteArray>{"POST /api/policy"});
    // Both fields go out, though only the width changed.
    QCOMPARE(bodyOf(h.daemon.lastRequest()),
             (QJsonObject{{"screenshot_max_width", 2000}, {"screenshot_max_height", 800}}));
    QCOMPARE(h.status()->policy, answered);
}

// Equal values are ignored; other values are clamped before they are shown.
void TestAppModelActions::screenshotSizeClampsAndIgnoresEqualValues()
{
    Harness h;
    const qint64 before = h.revision();
    h.model->setScreenshotSize(1280, 800); // the current values
    QCOMPARE(h.revision(), before);
    // Each dimension is clamped on its own: 10000 wide becomes 7680 and 100 high becomes 240.
    h.model->setScreenshotSize(10000, 100);
    QCOMPARE(h.status()->policy.screenshotMaxWidth, 7680);
    QCOMPARE(h.status()->policy.screenshotMaxHeight, 240);
    // A nullopt width keeps the held width; only the height changes, 9999 clamping to 4320.
    h.model->setScreenshotSize(std::nullopt, 9999);
    QCOMPARE(h.status()->policy.screenshotMaxWidth, 7680);
    QCOMPARE(h.status()->policy.screenshotMaxHeight, 4320);
}

// Only the height changes, so the commit carries the held width with the new height.
void TestAppModelActions::failedScreenshotSizeFetchesStatusAgain()
{
    Harness h;
    // A 503 with an empty body, so the error text is the generic HTTP one.
    h.daemon.setRoute("POST", "/api/policy", Reply::json("{}", 503));
    const qint64 before = h.revision();
    h.model->setScreenshotSize(std::nullopt, 1000);
    // 700 ms ends the pause, so the commit is sent.
    h.clock->advance(700ms);
    QTRY_COMPARE(h.revision(), before + 2);
    // After the refusal the model asks for status again, which brings back the daemon's height.
    QCOMPARE(h.requestLines(), (QList<QByteArray>{"POST /api/policy", "GET /api/status"}));
    QCOMPARE(h.errors().value(ErrorScope::policy()), QStringLiteral("The daemon reported an error (HTTP 503)."));
    QCOMPARE(h.status()->policy.screenshotMaxHeight, 800); // the daemon's value is back
}

void TestAppModelActions::newSizeCancelsCommitInFlight()
{
    Harness h;
    // The first queued reply never comes, so the first commit hangs.
    h.daemon.enqueue(Reply::never());
    Policy answered = h.status()->policy;
    answered.screenshotMaxWidth = 3000;
    h.daemon.setRoute("POST", "/api/policy", Reply::json(policyBody(answered)));
    const qint64 before = h.revision();
    h.model->setScreenshotSize(2000, std::nullopt);
    h.clock->advance(700ms);
    QTRY_COMPARE(h.daemon.requestCount(), 1);
    // A new size while the first commit hangs starts a new pause whose commit replaces the hung
    // one.
    h.model->setScreenshotSize(3000, std::nullopt);
    h.clock->advance(700ms);
    QTRY_COMPARE(h.daemon.requestCount(), 2);
    // Three revisions: two edits and one answer; the hung commit adds no error and doesn't roll
    // the width back.
    QTRY_COMPARE(h.revision(), before + 3);
    QCOMPARE(bodyOf(h.daemon.lastRequest()).value("screenshot_max_width").toInteger(), 3000);
    QVERIFY(!h.errors().contains(ErrorScope::policy()));
    QCOMPARE(h.status()->policy.screenshotMaxWidth, 3000);
}

// ---- One VM

void TestAppModelActions::statusAnswerDuringAnEditKeepsTheEdit_data()
{
    // Makes the edit and tells whether the model shows it.
    using Edit = std::function<void(AppModel &)>;
    using Shown = std::function<bool(const AppModel &)>;
    // Each row pairs an edit with a check of whether the model still shows it, covering an edit
    // held in its debounce pause and two edits with a request in flight.
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<Shown>("shown");
    // No request goes out until the clock passes the pause, so only the poll can disturb this
    // edit.
    QTest::newRow("screenshot size, in its pause")
        << Edit([](AppModel &m) { m.setScreenshotSize(1600, 900); })
        << Shown([](const AppModel &m) { return m.status()->policy.screenshotMaxWidth == 1600; });
    // The policy reply below is delayed, so the patch is still in flight when the poll answers.
    QTest::newRow("policy change, being sent") << Edit([](AppModel &m) {
        PolicyPatch patch;
        patch.agentsPaused = true;
        m.updatePolicy(patch);
    }) << Shown([](const AppModel &m) { return m.status()->policy.agentsPaused; });
    // Goes through the agent route of the handler, which also answers late.
    QTest::newRow("VM agent change, being sent") << Edit([](AppModel &m) {
        VmAgentPatch patch;
        patch.paused = true;
        m.updateAgent(vm1, patch);
    }) << Shown([](const AppModel &m) { return m.vm(vm1)->agent.paused; });
}

// Checks that a status poll answered during an edit doesn't bring back the value from before it.
void TestAppModelActions::statusAnswerDuringAnEditKeepsTheEdit()
{
    using Edit = std::function<void(AppModel &)>;
    using Shown = std::function<bool(const AppModel &)>;
    QFETCH(Edit, edit);
    QFETCH(Shown, shown);
    Harness h;
    // The daemon answers the change late and the poll at once, with the
    // values from before the change.
    h.daemon.setHandler([](const Request &request) {
        // Status is answered at once with the held values, so its answer lands while the edit is
        // pending.
        if (request.path == "/api/status")
            return Reply::json(statusBody(2));
        if (request.path == "/api/policy")
            return Reply::json(R"({"agents_paused":true,"screenshot_max_width":1600,"screenshot_max_height":900})")
                .after(300ms);
        // Any other path is the agent route, answered late with paused set.
        return Reply::json(R"({"agent_control":true,"paused":true,"admin_exec":true})").after(300ms);
    });
    const qint64 before = h.revision();
    edit(*h.model);
    QVERIFY(shown(*h.model));
    // Every value the model shows from here on.
    QList<bool> seen;
    // Records what every statusChanged shows, so a moment where the old value came back is caught
    // even if a later change corrects it.
    QObject::connect(h.model.get(), &AppModel::statusChanged, h.model.get(), [&] { seen << shown(*h.model); });
    // Runs the poll to its end while the edit is pending; its answer carries the old values and
    // must not replace the edit.
    QCoro::waitFor(internals(*h.model).refreshStatus());
    QVERIFY(shown(*h.model));
    h.clock->advance(1s); // ends the pause of the screenshot size
    // Raised as the edit began and as its answer came.
    QTRY_COMPARE(h.revision(), before + 2);
    QVERIFY(shown(*h.model));
    // Any false recorded means the old value was shown at some point, even if it didn't last.
    QVERIFY2(!seen.contains(false), "the old value came back");
}

void TestAppModelActions::updateAgentOptimisticThenAnswer()
{
    Harness h;
    // The daemon refused adminExec silently: its answer wins.
    h.daemon.setRoute("POST", "/api/vms/%20%7B6F1C2D3E-0000-4000-8000-000000000001%7D/agent",
                      Reply::json(R"({"agent_control":true,"paused":true,"admin_exec":true,"inside_agent":false,)"
                                  R"("signin_user":"admin","has_password":false})")
                          .after(150ms));
    const qint64 before = h.revision();
    VmAgentPatch patch;
    patch.paused = true;
    patch.adminExec = false;
    // Upper case and a blank: the VM is found by its key, the request carries the text as passed.
    const QString spelled = QStringLiteral(" ") + vm1.toUpper();
    h.model->updateAgent(spelled, patch);
    // Before the reply both patched flags show optimistically, found under the normalised key vm1.
    QCOMPARE(h.revision(), before + 1);
    QVERIFY(h.model->vm(vm1)->agent.paused);
    QVERIFY(!h.model->vm(vm1)->agent.adminExec);
    // After the reply the daemon's values replace them, including signinUser, which no patch set.
    QTRY_COMPARE(h.revision(), before + 2);
    const VmAgent agent = h.model->vm(vm1)->agent;
    QVERIFY(agent.paused);
    QVERIFY(agent.adminExec);
    QCOMPARE(agent.signinUser, std::optional<QString>(QStringLiteral("admin")));
    // The body holds only the two patched flags.
    QCOMPARE(bodyOf(h.daemon.lastRequest()), (QJsonObject{{"paused", true}, {"admin_exec", false}}));
}

void TestAppModelActions::updateAgentFailureRestoresOnlyPatchedFlags()
{
    Harness h;
    // A 409 with error text, delayed 200 ms so a poll can be applied first.
    h.daemon.setRoute("POST", "/api/vms/%7B6f1c2d3e-0000-4000-8000-000000000001%7D/agent",
                      Reply::json(R"({"error":"VM is locked"})", 409).after(200ms));
    VmAgentPatch patch;
    patch.paused = true;
    h.model->updateAgent(vm1, patch);
    // A poll brings a new adminExec meanwhile.
    StatusResponse polled = *h.status();
    // The poll sets paused as well, yet the rollback turns paused off because it is the patched
    // flag; adminExec, not patched, keeps the poll's false.
    polled.vms[0].agent.adminExec = false;
    polled.vms[0].agent.paused = true;
    internals(*h.model).apply(polled);
    // The error is stored under the VM-agent scope of vm1.
    QTRY_VERIFY(h.errors().contains(ErrorScope::vmAgent(vm1)));
    QCOMPARE(h.errors().value(ErrorScope::vmAgent(vm1)), QStringLiteral("VM is locked"));
    QVERIFY(!h.model->vm(vm1)->agent.paused);
    QVERIFY(!h.model->vm(vm1)->agent.adminExec);
}

// A patch equal to the current flags and a patch for an unknown VM both leave the revision alone
// and send nothing.
void TestAppModelActions::updateAgentNoOps()
{
    Harness h;
    const qint64 before = h.revision();
    VmAgentPatch same;
    same.agentControl = true; // already on
    h.model->updateAgent(vm1, same);
    VmAgentPatch unknownVM;
    unknownVM.paused = true;
    h.model->updateAgent(QStringLiteral("no-such-vm"), unknownVM);
    QCOMPARE(h.revision(), before);
    h.expectNoRequestSent();
}

void TestAppModelActions::insideAgentSwitchFollowUps()
{
    Harness h;
    const QByteArray insideOn = R"({"agent_control":true,"paused":false,"admin_exec":true,"inside_agent":true})";
    const QByteArray insideOff = R"({"agent_control":true,"paused":false,"admin_exec":true,"inside_agent":false})";
    // Answers every load of vm1's inside-agent details.
    h.daemon.setRoute("GET", "/api/vms/%7B6f1c2d3e-0000-4000-8000-000000000001%7D/inside",
                      Reply::json(R"({"enabled":true,"token":"tok","urls":["http://10.211.55.2:7865/mcp"]})"));

    // Turning the inside agent on makes the model load its details right after the agent answer.
    h.daemon.enqueue(Reply::json(insideOn));
    VmAgentPatch on;
    on.insideAgent = true;
    h.model->updateAgent(vm1, on);
    QTRY_VERIFY(h.model->insideInfo(vm1));
    QCOMPARE(h.requestLines().last(), QByteArray("GET /api/vms/%7B6f1c2d3e-0000-4000-8000-000000000001%7D/inside"));

    // Turning it off drops the held details.
    h.daemon.enqueue(Reply::json(insideOff));
    VmAgentPatch off;
    off.insideAgent = false;
    h.model->updateAgent(vm1, off);
    QTRY_VERIFY(!h.model->insideInfo(vm1));

    // Another flag, with the daemon reporting the inside agent on and nothing held: load it.
    h.daemon.clearRequests();
    h.daemon.enqueue(Reply::json(R"({"agent_control":true,"paused":true,"admin_exec":true,"inside_agent":true})"));
    VmAgentPatch pause;
    pause.paused = true;
    h.model->updateAgent(vm1, pause);
    QTRY_VERIFY(h.model->insideInfo(vm1));
    // Two requests: the agent patch and the follow-up load of the details.
    QCOMPARE(h.daemon.requestCount(), 2);
}

void TestAppModelActions::powerBusyKeyAndFastPoll()
{
    Harness h;
    h.daemon.setRoute("POST", "/api/vms/%7B6f1c2d3e-0000-4000-8000-000000000001%7D/power",
                      Reply::json(R"({"ok":true})").after(200ms));
    // A stale power error is cleared as the new action starts.
    h.setError(ErrorScope::power(vm1), QStringLiteral("old failure"));
    h.model->power(PowerAction::stop, vm1);
    QVERIFY(h.busy().contains(BusyKey::power(vm1)));
    QVERIFY(!h.errors().contains(ErrorScope::power(vm1)));
    // While the action runs the fast-poll window is 20 s.
    QCOMPARE(h.fastPollRemaining(), 20s);
    h.model->power(PowerAction::start, vm1); // ignored while the first runs
    h.model->power(PowerAction::start, vm2); // another VM runs side by side
    QTRY_VERIFY(h.busy().isEmpty());
    // Two requests: vm1's stop and vm2's start; the second vm1 call sent nothing.
    QCOMPARE(h.daemon.requestCount(), 2);
    const auto requests = h.daemon.requests();
    // The two VMs' requests run side by side, so vm1's is looked up by path rather than taken by
    // position.
    const auto vm1Request = std::find_if(requests.cbegin(), requests.cend(),
                                         [](const Request &r) { return r.path == vm1Path + "/power"; });
    QVERIFY(vm1Request != requests.cend());
    QCOMPARE(bodyOf(*vm1Request), (QJsonObject{{"action", "stop"}}));
    // After the answers the remaining fast-poll window reads 15 s.
    QCOMPARE(h.fastPollRemaining(), 15s);
    // With the first action ended, vm1 takes a new power action again.
    h.model->power(PowerAction::start, vm1);
    QVERIFY(h.busy().contains(BusyKey::power(vm1)));
    QTRY_VERIFY(h.busy().isEmpty());
}

void TestAppModelActions::forceStopGoesThroughWhileShutDownHangs()
{
    Harness h;
    // The stop's reply never comes.
    h.daemon.enqueue(Reply::never());
    h.daemon.setRoute("POST", "/api/vms/%7B6f1c2d3e-0000-4000-8000-000000000001%7D/power", Reply::json(R"({"ok":true})"));
    h.model->power(PowerAction::stop, vm1);
    QTRY_COMPARE(h.daemon.requestCount(), 1);
    // A kill is sent even though the hung stop still holds the busy key.
    h.model->power(PowerAction::kill, vm1);
    QTRY_COMPARE(h.daemon.requestCount(), 2);
    QCOMPARE(bodyOf(h.daemon.lastRequest()), (QJsonObject{{"action", "kill"}}));
    // Once the force stop is answered the hung request still runs, and the
    // key stays until it ends too.
    QTRY_COMPARE(h.fastPollRemaining(), 15s);
    QVERIFY(h.busy().contains(BusyKey::power(vm1)));
    // Closing the connection ends the hung stop, and only then is the key released.
    h.daemon.closeConnections();
    QTRY_VERIFY(!h.busy().contains(BusyKey::power(vm1)));
}

void TestAppModelActions::powerFailureShowsMessage()
{
    Harness h;
    // An answer reporting failure with no error text.
    h.daemon.setRoute("POST", "/api/vms/%7B6f1c2d3e-0000-4000-8000-000000000001%7D/power",
                      Reply::json(R"({"ok":false})"));
    h.model->power(PowerAction::start, vm1);
    QTRY_VERIFY(!h.busy().contains(BusyKey::power(vm1)));
    // The generic could-not-complete message is stored under the VM's power scope.
    QCOMPARE(h.errors().value(ErrorScope::power(vm1)), QStringLiteral("The daemon couldn’t complete that action."));
    // Fast polling is still set as after a success.
    QCOMPARE(h.fastPollRemaining(), 15s);
}

void TestAppModelActions::refreshScreenOutcomes_data()
{
    // Rows vary the VM's state and the reply's status, body and content type, and give whether a
    // frame is stored and which problem is shown.
    QTest::addColumn<QByteArray>("vmState");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("frameStored");
    QTest::addColumn<std::optional<ScreenProblem>>("problem");

    const auto none = std::optional<ScreenProblem>();
    QTest::newRow("image") << QByteArray("running") << 200 << jpegBytes() << QByteArray("image/jpeg") << true << none;
    // The content type claims JPEG but the bytes don't decode: no frame is stored and a read
    // failure is shown.
    QTest::newRow("not an image") << QByteArray("running") << 200 << QByteArray("hello") << QByteArray("image/jpeg")
                                  << false
                                  << std::optional(ScreenProblem::failed(
                                         QStringLiteral("The daemon sent an image this app couldn’t read.")));
    // A 409 for a stopped VM shows as not running, whatever its error text.
    QTest::newRow("conflict, stopped VM") << QByteArray("stopped") << 409 << QByteArray(R"({"error":"off"})")
                                          << QByteArray("application/json") << false
                                          << std::optional(ScreenProblem::notRunning());
    // The same 409 for a running VM shows the daemon's error text instead.
    QTest::newRow("conflict, running VM") << QByteArray("running") << 409 << QByteArray(R"({"error":"busy"})")
                                          << QByteArray("application/json") << false
                                          << std::optional(ScreenProblem::failed(QStringLiteral("busy")));
    // With no error text in a 409 the generic capture message is used.
    QTest::newRow("conflict without message") << QByteArray("running") << 409 << QByteArray("{}")
                                              << QByteArray("application/json") << false
                                              << std::optional(ScreenProblem::failed(
                                                     QStringLiteral("Couldn’t capture the screen.")));
    // Other statuses show the generic HTTP message with the status number.
    QTest::newRow("server error") << QByteArray("running") << 500 << QByteArray("{}")
                                  << QByteArray("application/json") << false
                                  << std::optional(ScreenProblem::failed(
                                         QStringLiteral("The daemon reported an error (HTTP 500).")));
}

void TestAppModelActions::refreshScreenOutcomes()
{
    QFETCH(QByteArray, vmState);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, frameStored);
    QFETCH(std::optional<ScreenProblem>, problem);

    Harness h;
    // Sets the state of the first VM in the held status, which decides how a 409 is read.
    h.setVMState(0, QString::fromLatin1(vmState));
    h.daemon.setRoute("GET", "/api/vms/%7B6f1c2d3e-0000-4000-8000-000000000001%7D/screen",
                      Reply::withType(contentType, body, status));
    QCoro::waitFor(h.model->refreshScreen(vm1));
    // Every capture asks for at most 960 pixels wide, as JPEG.
    QCOMPARE(h.daemon.lastRequest().target,
             QByteArray("/api/vms/%7B6f1c2d3e-0000-4000-8000-000000000001%7D/screen?max_width=960&format=jpeg"));
    QCOMPARE(h.model->screenFrame(vm1).has_value(), frameStored);
    QCOMPARE(h.model->screenProblem(vm1), problem);
}

void TestAppModelActions::screenFailureKeepsLastImageAndSuccessClearsProblem()
{
    Harness h;
    const QString path = QStringLiteral("/api/vms/%7B6f1c2d3e-0000-4000-8000-000000000001%7D/screen");
    h.daemon.enqueue(Reply::withType("image/jpeg", jpegBytes()));
    QCoro::waitFor(h.model->refreshScreen(vm1));
    QVERIFY(h.model->screenFrame(vm1));
    // A failure after a success keeps the earlier frame and adds a problem.
    h.daemon.enqueue(Reply::json("{}", 500));
    QCoro::waitFor(h.model->refreshScreen(vm1));
    QVERIFY(h.model->screenFrame(vm1.toUpper())); // still the old image, under the VM key
    QVERIFY(h.model->screenProblem(vm1));
    h.daemon.enqueue(Reply::withType("image/jpeg", jpegBytes()));
    QCoro::waitFor(h.model->refreshScreen(vm1));
    // The next success clears the problem.
    QVERIFY(!h.model->screenProblem(vm1));
}

// ---- Snapshots

void TestAppModelActions::loadSnapshotsStoresNewestFirst()
{
    Harness h;
    // B has no date, so it sorts after both dated entries; the 100 ms delay lets the busy state be
    // checked mid-load.
    h.daemon.setRoute("GET", snapshotsPath(),
                      Reply::json(R"([{"id":"a","name":"A","date":"2025-01-02T10:00:00Z"},{"id":"b","name":"B"},)"
                                  R"({"id":"c","name":"C","date":"2025-03-01 09:00"}])")
                          .after(100ms));
    h.setError(ErrorScope::snapshots(vm1), QStringLiteral("earlier"));
    auto task = h.model->loadSnapshots(vm1);
    // The load holds the per-VM snapshots-load key while it runs.
    QVERIFY(h.busy().contains(BusyKey::snapshotsLoad(vm1)));
    QVERIFY(h.errors().contains(ErrorScope::snapshots(vm1))); // kept until success
    QCoro::waitFor(std::move(task));
    QVERIFY(h.busy().isEmpty());
    QVERIFY(!h.errors().contains(ErrorScope::snapshots(vm1)));
    // Looked up in upper case: state is kept under the VM's normalised key.
    const SnapshotsState state = h.model->snapshotsState(vm1.toUpper());
    QVERIFY(state.loaded);
    QCOMPARE(snapshotIds(state.items), (QStringList{"c", "a", "b"}));
}

void TestAppModelActions::failedLoadKeepsItemsAndMarksLoaded()
{
    Harness h;
    // A first successful load of three items.
    h.daemon.enqueue(Reply::json(R"([{"id":"a"},{"id":"b"},{"id":"c"}])"));
    QCoro::waitFor(h.model->loadSnapshots(vm1));
    h.daemon.enqueue(Reply::json(R"({"error":"hypervisor busy"})", 500));
    // A failed reload keeps those items and stores the daemon's error text.
    QCoro::waitFor(h.model->loadSnapshots(vm1));
    QCOMPARE(snapshotIds(h.model->snapshotsState(vm1).items), (QStringList{"a", "b", "c"}));
    QCOMPARE(h.errors().value(ErrorScope::snapshots(vm1)), QStringLiteral("hypervisor busy"));

    // A first load that fails stores an empty, loaded list.
    h.daemon.enqueue(Reply::json("{}", 500));
    QCoro::waitFor(h.model->loadSnapshots(vm2));
    // An empty list marked loaded: a first load that fails still ends the loading state.
    QCOMPARE(h.model->snapshotsState(vm2), (SnapshotsState{{}, true}));
}

// Each row names a per-VM load, its older and newer replies, a reader that tells which reply is
// shown, and the busy key the load holds, if any.
void TestAppModelActions::overlappingLoadsOfOneVMKeepTheNewest_data()
{
    using Load = std::function<QCoro::Task<>(AppModel &)>;
    // What the model shows of the VM: the older answer's text or the newer one's.
    using Shown = std::function<QString(const AppModel &)>;
    QTest::addColumn<Load>("load");
    QTest::addColumn<Reply>("older");
    QTest::addColumn<Reply>("newer");
    QTest::addColumn<Shown>("shown");
    QTest::addColumn<std::optional<BusyKey>>("busy");

    QTest::newRow("snapshots") << Load([](AppModel &m) { return m.loadSnapshots(vm1); })
                               << Reply::json(R"([{"id":"older"}])") << Reply::json(R"([{"id":"newer"}])")
                               << Shown([](const AppModel &m) { return m.snapshotsState(vm1).items.value(0).id; })
                               << std::optional(BusyKey::snapshotsLoad(vm1));
    QTest::newRow("inside agent") << Load([](AppModel &m) { return m.loadInside(vm1); })
                                  << Reply::json(R"({"enabled":true,"token":"older"})")
                                  << Reply::json(R"({"enabled":true,"token":"newer"})")
                                  << Shown([](const AppModel &m) { return m.insideInfo(vm1)->token.value_or(QString()); })
                                  << std::optional(BusyKey::insideLoad(vm1));
    QTest::newRow("history") << Load([](AppModel &m) { return m.loadVMHistory(vm1); })
                             << Reply::json(R"({"events":[{"ts":"2025-06-01T10:00:00Z","action":"older"}]})")
                             << Reply::json(R"({"events":[{"ts":"2025-06-01T10:00:01Z","action":"newer"}]})")
                             << Shown([](const AppModel &m) { return m.vmHistory().value(vmKey(vm1)).value(0).action; })
                             << std::optional<BusyKey>();
    // For the screen, an image then a failure; the shown side is told by whether a problem is set.
    QTest::newRow("screen") << Load([](AppModel &m) { return m.refreshScreen(vm1); })
                            << Reply::withType("image/jpeg", jpegBytes()) << Reply::json(R"({"error":"newer"})", 500)
                            << Shown([](const AppModel &m) {
                                   return m.screenProblem(vm1) ? QStringLiteral("newer") : QStringLiteral("older");
                               })
                            << std::optional<BusyKey>();
}

void TestAppModelActions::overlappingLoadsOfOneVMKeepTheNewest()
{
    using Load = std::function<QCoro::Task<>(AppModel &)>;
    using Shown = std::function<QString(const AppModel &)>;
    QFETCH(Load, load);
    QFETCH(Reply, older);
    QFETCH(Reply, newer);
    QFETCH(Shown, shown);
    QFETCH(std::optional<BusyKey>, busy);
    Harness h;
    h.setVMState(0, QStringLiteral("running"));
    // The older load's answer comes last.
    h.daemon.enqueue(older.after(400ms));
    h.daemon.enqueue(newer);
    // The first load is left running while the second is awaited.
    auto first = load(*h.model);
    // Waits for the first request so the two queued replies go to the loads in the order they
    // started.
    QTRY_COMPARE(h.daemon.requestCount(), 1);
    QCoro::waitFor(load(*h.model));
    // The newer answer shows as soon as the second load ends.
    QCOMPARE(shown(*h.model), QStringLiteral("newer"));
    if (busy)
        QVERIFY2(h.busy().contains(*busy), "the key went with the first load to end");
    // The older answer arriving last must not replace it, and the key is released only now.
    QCoro::waitFor(std::move(first));
    QCOMPARE(shown(*h.model), QStringLiteral("newer"));
    QVERIFY(h.busy().isEmpty());
}

void TestAppModelActions::snapshotOperationsExcludeEachOther()
{
    Harness h;
    // The revert answers after 200 ms, so the take below arrives while it runs.
    h.daemon.setRoute("POST", snapshotsPath() + "/s1/revert", Reply::json(R"({"ok":true})").after(200ms));
    h.daemon.setRoute("GET", snapshotsPath(), Reply::json("[]"));
    h.setError(ErrorScope::snapshots(vm1), QStringLiteral("earlier"));
    h.model->revertSnapshot(vm1, QStringLiteral("s1"));
    QVERIFY(h.busy().contains(BusyKey::snapshotOperation(vm1)));
    // Starting an operation clears an earlier snapshots error.
    QVERIFY(!h.errors().contains(ErrorScope::snapshots(vm1)));
    h.setError(ErrorScope::snapshots(vm1), QStringLiteral("meanwhile"));
    // A take during the revert returns false at once and leaves the error set meanwhile untouched.
    QCOMPARE(QCoro::waitFor(h.model->takeSnapshot(vm1, QStringLiteral("n"), QString())), false);
    QCOMPARE(h.errors().value(ErrorScope::snapshots(vm1)), QStringLiteral("meanwhile"));
    QTRY_VERIFY(h.busy().isEmpty());
    // Only the revert and its follow-up reload reach the daemon.
    QCOMPARE(h.requestLines(), (QList<QByteArray>{"POST " + snapshotsPath() + "/s1/revert", "GET " + snapshotsPath()}));
}

void TestAppModelActions::failedDeleteReloadsThenShowsItsMessage()
{
    Harness h;
    // A 409 with error text for the delete, while the list reload succeeds.
    h.daemon.setRoute("DELETE", snapshotsPath() + "/s1", Reply::json(R"({"error":"snapshot in use"})", 409));
    h.daemon.setRoute("GET", snapshotsPath(), Reply::json(R"([{"id":"s1"}])"));
    h.model->deleteSnapshot(vm1, QStringLiteral("s1"));
    QTRY_VERIFY(h.busy().isEmpty());
    // A failed delete still reloads the list.
    QCOMPARE(h.requestLines(), (QList<QByteArray>{"DELETE " + snapshotsPath() + "/s1", "GET " + snapshotsPath()}));
    // The delete's error is still shown after the reload has succeeded, and the list shows s1 as
    // still present.
    QCOMPARE(h.errors().value(ErrorScope::snapshots(vm1)), QStringLiteral("snapshot in use"));
    QCOMPARE(snapshotIds(h.model->snapshotsState(vm1).items), QStringList{"s1"});
}

void TestAppModelActions::revertLeavesTheCallersStringsUntouched()
{
    Harness h;
    h.daemon.setRoute("POST", snapshotsPath() + "/s1/revert", Reply::json(R"({"ok":true})"));
    h.daemon.setRoute("GET", snapshotsPath(), Reply::json("[]"));
    // Strings of their own (not shared literals), so that every reference
    // the reverts take and drop shows in their counts.
    const QString vm = QString(vm1).toUpper().toLower();
    const QString id = QString::fromLatin1("s") + QString::number(1);
    for (int round = 0; round < 3; ++round) {
        h.model->revertSnapshot(vm, id);
        QTRY_VERIFY(h.busy().isEmpty());
    }
    // Three rounds of a revert and its reload make six requests.
    QCOMPARE(h.daemon.requestCount(), 6);
    QCOMPARE(vm, vm1);
    QCOMPARE(id, QStringLiteral("s1"));
    // Unshared data shows the model holds no reference to either string once each revert has
    // ended.
    QVERIFY(!vm.data_ptr()->isShared());
    QVERIFY(!id.data_ptr()->isShared());
}

void TestAppModelActions::restartingTheLoopKeepsTheStatusRequest()
{
    Harness h;
    // Status answers after 300 ms, so the cancel below lands mid-request.
    h.daemon.setRoute("GET", "/api/status", Reply::json(statusBody(1)).after(300ms));
    CancellationToken loop;
    auto first = internals(*h.model).refreshStatus(loop);
    QTRY_COMPARE(h.daemon.requestCount(), 1);
    // The loop restarts while the slow daemon is still answering.
    loop.cancel();
    // A refresh with a fresh token, awaited before the first.
    auto second = internals(*h.model).refreshStatus(CancellationToken());
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(first));
    // Only one status request was sent; the cancel of the first loop's token didn't drop it, and
    // its answer was applied.
    QCOMPARE(h.daemon.requestCount(), 1);
    QCOMPARE(h.status()->vms.size(), qsizetype(1)); // the answer counted
}

void TestAppModelActions::logTailHidesTokensOfAnEarlierDaemonJson()
{
    Harness h;
    h.dropClient();
    QVERIFY(h.writeDaemonJson());
    QVERIFY(QCoro::waitFor(internals(*h.model).adoptRunningDaemon()));
    // That daemon is gone and its file with it; its log lines stay.
    QVERIFY(QFile::remove(QDir(h.state.path()).filePath(QStringLiteral("daemon.json"))));
    // A log line carrying that token, written after the file is gone.
    QVERIFY(TempHome::writeFile(internals(*h.model).supervisor().logPath(), "token " + controlToken.toUtf8() + "\n"));
    // The tail of up to 15 lines shows the token replaced by dots.
    QCOMPARE(internals(*h.model).supervisor().logTail(15), std::optional(QStringLiteral("token ••••")));
}

void TestAppModelActions::takeSnapshotSendsNameAndDescription()
{
    Harness h;
    // The take succeeds and the reload returns one new snapshot.
    h.daemon.setRoute("POST", snapshotsPath(), Reply::json(R"({"ok":true})"));
    h.daemon.setRoute("GET", snapshotsPath(), Reply::json(R"([{"id":"new"}])"));
    QVERIFY(QCoro::waitFor(h.model->takeSnapshot(vm1, QStringLiteral("Before upgrade"), QString())));
    // An empty description is left out of the body; only the name is sent.
    QCOMPARE(bodyOf(h.daemon.requests().first()), (QJsonObject{{"name", "Before upgrade"}}));
    // The reload after the take replaces the list.
    QCOMPARE(snapshotIds(h.model->snapshotsState(vm1).items), QStringList{"new"});
    h.dropClient();
    // Without a client the take returns false.
    QVERIFY(!QCoro::waitFor(h.model->takeSnapshot(vm1, QStringLiteral("x"), std::nullopt)));
}

// ---- Inside agent and sign-in password

void TestAppModelActions::rotationFailureKeepsOldToken()
{
    Harness h;
    // Loads an initial token to check it survives a failed rotation.
    h.daemon.setRoute("GET", insidePath(), Reply::json(R"({"enabled":true,"token":"old"})"));
    QCoro::waitFor(h.model->loadInside(vm1));
    // The rotation fails after 150 ms, giving time for a second call while it runs.
    h.daemon.setRoute("POST", insidePath() + "/rotate", Reply::json(R"({"error":"no"})", 500).after(150ms));
    h.model->rotateInsideToken(vm1);
    QVERIFY(h.busy().contains(BusyKey::insideRotate(vm1)));
    h.model->rotateInsideToken(vm1); // ignored while the first runs
    QTRY_VERIFY(h.busy().isEmpty());
    // The failed rotation keeps the old token and stores the error under the inside scope.
    QCOMPARE(h.model->insideInfo(vm1)->token, std::optional<QString>(QStringLiteral("old")));
    QCOMPARE(h.errors().value(ErrorScope::inside(vm1)), QStringLiteral("no"));
    // Only one rotate request was sent.
    QCOMPARE(h.requestLines().count("POST " + insidePath() + "/rotate"), 1);

    // A successful rotation replaces the token and clears the error.
    h.daemon.setRoute("POST", insidePath() + "/rotate", Reply::json(R"({"enabled":true,"token":"new"})"));
    h.model->rotateInsideToken(vm1);
    QTRY_COMPARE(h.model->insideInfo(vm1)->token, std::optional<QString>(QStringLiteral("new")));
    QVERIFY(!h.errors().contains(ErrorScope::inside(vm1)));
}

void TestAppModelActions::setUpInsideReturnsOutcome()
{
    Harness h;
    h.daemon.setRoute("POST", insidePath() + "/setup", Reply::json(R"({"ok":true,"message":"Restart Claude"})"));
    auto task = h.model->setUpInside(vm1, QStringLiteral("claude-code"));
    // Setup holds its per-VM key while running.
    QVERIFY(h.busy().contains(BusyKey::insideSetup(vm1)));
    const SetupResult done = QCoro::waitFor(std::move(task));
    // The outcome carries the daemon's message; the key is released and no error is stored.
    QCOMPARE(done, (SetupResult{true, QStringLiteral("Restart Claude"), std::nullopt}));
    QCOMPARE(bodyOf(h.daemon.lastRequest()), (QJsonObject{{"agent", "claude-code"}}));
    QVERIFY(h.busy().isEmpty());
    QVERIFY(h.errors().isEmpty());

    h.dropClient();
    // Without a client the outcome is a failure with the not-connected text, and no key is left.
    QCOMPARE(QCoro::waitFor(h.model->setUpInside(vm1, QStringLiteral("claude-code"))),
             (SetupResult{false, QStringLiteral("Not connected to the daemon."), std::nullopt}));
    QVERIFY(h.busy().isEmpty());
}

void TestAppModelActions::setPasswordUpdatesVMAndReturnsFailures()
{
    Harness h;
    h.setError(ErrorScope::password(vm1), QStringLiteral("earlier removal failed"));
    // The failure text is returned to the caller, not stored: the earlier error is left as it was.
    h.daemon.enqueue(Reply::json(R"({"error":"wrong account"})", 500));
    QCOMPARE(QCoro::waitFor(h.model->setPassword(vm1, QStringLiteral("ann"), QStringLiteral("s3cret"))),
             std::optional<QString>(QStringLiteral("wrong account")));
    QCOMPARE(h.errors().value(ErrorScope::password(vm1)), QStringLiteral("earlier removal failed"));
    // The stored error never contains the password.
    QVERIFY(!h.errors().value(ErrorScope::password(vm1)).contains(QStringLiteral("s3cret")));

    h.daemon.enqueue(Reply::json(R"({"has_password":true})")); // no user in the answer
    QCOMPARE(QCoro::waitFor(h.model->setPassword(vm1, QStringLiteral("ann"), QStringLiteral("s3cret"))),
             std::nullopt);
    // The body sends the user and the password.
    QCOMPARE(bodyOf(h.daemon.lastRequest()), (QJsonObject{{"user", "ann"}, {"password", "s3cret"}}));
    // With no user in the answer, the user sent becomes the VM's sign-in user.
    QCOMPARE(h.model->vm(vm1)->agent.signinUser, std::optional<QString>(QStringLiteral("ann")));
    QVERIFY(h.model->vm(vm1)->agent.hasPassword);
    // Success clears the earlier password error and the key.
    QVERIFY(!h.errors().contains(ErrorScope::password(vm1)));
    QVERIFY(h.busy().isEmpty());
}

void TestAppModelActions::removePasswordWaitsForNoSave()
{
    Harness h;
    // The save answers after 200 ms, so the removal below arrives while it runs.
    h.daemon.setRoute("POST", passwordPath(), Reply::json(R"({"user":"ann","has_password":true})").after(200ms));
    auto save = h.model->setPassword(vm1, QStringLiteral("ann"), QStringLiteral("pw"));
    h.model->removePassword(vm1); // ignored during the save
    QCoro::waitFor(std::move(save));
    // Only the save reached the daemon.
    QCOMPARE(h.requestLines(), QList<QByteArray>{"POST " + passwordPath()});

    h.daemon.setRoute("DELETE", passwordPath(), Reply::json(R"({"has_password":false})"));
    h.model->removePassword(vm1);
    // With the save ended, removal runs and holds the password key.
    QVERIFY(h.busy().contains(BusyKey::password(vm1)));
    QTRY_VERIFY(h.busy().isEmpty());
    // Removal clears both the sign-in user and the has-password flag.
    QCOMPARE(h.model->vm(vm1)->agent.signinUser, std::nullopt);
    QVERIFY(!h.model->vm(vm1)->agent.hasPassword);
}

void TestAppModelActions::overlappingSavesHoldTheKeyToTheLast()
{
    Harness h;
    // A sheet closed while saving lets the user save again: the first save
    // to end must not release the key while the other still runs.
    h.daemon.setHandler([](const Request &request) {
        if (request.path == "/api/status")
            return Reply::json(statusBody(2));
        const bool first = bodyOf(request).value("user").toString() == QStringLiteral("ann");
        // The save for ann answers after 50 ms and the one for bob after 400 ms, so the first
        // started ends first.
        return Reply::json(R"({"has_password":true})").after(first ? 50ms : 400ms);
    });
    auto first = h.model->setPassword(vm1, QStringLiteral("ann"), QStringLiteral("pw1"));
    auto second = h.model->setPassword(vm1, QStringLiteral("bob"), QStringLiteral("pw2"));
    QCOMPARE(QCoro::waitFor(std::move(first)), std::nullopt);
    // The key is still held while the second save runs.
    QVERIFY(h.busy().contains(BusyKey::password(vm1)));
    h.model->removePassword(vm1); // still refused
    QCOMPARE(QCoro::waitFor(std::move(second)), std::nullopt);
    QVERIFY(h.busy().isEmpty());
    // Both saves were sent; the refused removal sent nothing.
    QCOMPARE(h.requestLines(), (QList<QByteArray>{"POST " + passwordPath(), "POST " + passwordPath()}));
}

void TestAppModelActions::passwordOnUnlistedVMOnlyClearsKeys()
{
    Harness h;
    // The answer is a success for a VM the status doesn't list.
    h.daemon.enqueue(Reply::json(R"({"user":"x","has_password":true})"));
    const StatusResponse before = *h.status();
    QCOMPARE(QCoro::waitFor(h.model->setPassword(QStringLiteral("gone"), QStringLiteral("x"), QStringLiteral("p"))),
             std::nullopt);
    // The call succeeds and clears its key but leaves the held status unchanged.
    QCOMPARE(*h.status(), before);
    QVERIFY(h.busy().isEmpty());
}

// ---- Agents, diagnostics, history

void TestAppModelActions::connectAgentStoresMessageAndReloads_data()
{
    QTest::addColumn<bool>("connect");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("agentId");
    QTest::addColumn<QString>("message");

    QTest::newRow("connect, listed") << true << QByteArray(R"({"ok":true})") << "claude-code"
                                     << "Added. Quit and reopen Claude Code (listed) to load it.";
    QTest::newRow("disconnect, listed") << false << QByteArray(R"({"ok":true})") << "claude-code"
                                        << "Removed from Claude Code (listed).";
    QTest::newRow("connect, unlisted known key") << true << QByteArray("{}") << "gemini-cli"
                                                 << "Added. Quit and reopen Gemini CLI to load it.";
    QTest::newRow("daemon message") << true << QByteArray(R"({"ok":true,"message":"Reload the window."})")
                                    << "claude-code" << "Reload the window.";
}

void TestAppModelActions::connectAgentStoresMessageAndReloads()
{
    QFETCH(bool, connect);
    QFETCH(QByteArray, answer);
    QFETCH(QString, agentId);
    QFETCH(QString, message);

    Harness h;
    // The loaded list renames one agent, so the message shows which name source was used.
    h.daemon.setRoute("GET", "/api/agents", Reply::json(R"json([{"id":"claude-code","name":"Claude Code (listed)"}])json"));
    QCoro::waitFor(h.model->loadAgents());
    // Clears the load request so only the action and its reload are compared.
    h.daemon.clearRequests();
    const QByteArray verb = connect ? "connect" : "disconnect";
    h.daemon.setRoute("POST", "/api/agents/" + agentId.toUtf8() + "/" + verb, Reply::json(answer).after(100ms));
    h.setError(ErrorScope::agent(agentId), QStringLiteral("earlier"));
    h.model->connectAgent(agentId, connect);
    // The action holds the agent's key and clears its earlier error at the start.
    QVERIFY(h.busy().contains(BusyKey::agent(agentId)));
    QVERIFY(!h.errors().contains(ErrorScope::agent(agentId)));
    h.model->connectAgent(agentId, connect); // ignored while the first runs
    QTRY_VERIFY(h.busy().isEmpty());
    // The message is kept per agent id.
    QCOMPARE(h.model->agentMessages().value(agentId), message);
    // The action reloads the agent list after its answer.
    QCOMPARE(h.requestLines(), (QList<QByteArray>{"POST /api/agents/" + agentId.toUtf8() + "/" + verb, "GET /api/agents"}));
}

void TestAppModelActions::failedConnectStillReloads()
{
    Harness h;
    // The daemon refuses the connect.
    h.daemon.setRoute("POST", "/api/agents/cursor/connect", Reply::json(R"({"error":"config is read-only"})", 500));
    h.daemon.setRoute("GET", "/api/agents", Reply::json("[]"));
    h.model->connectAgent(QStringLiteral("cursor"), true);
    QTRY_VERIFY(h.busy().isEmpty());
    // The error is stored, no message is stored, and the list is still reloaded.
    QCOMPARE(h.errors().value(ErrorScope::agent(QStringLiteral("cursor"))), QStringLiteral("config is read-only"));
    QVERIFY(!h.model->agentMessages().contains(QStringLiteral("cursor")));
    QCOMPARE(h.requestLines().last(), QByteArray("GET /api/agents"));
}

void TestAppModelActions::connectDuringRunningLoadLoadsOnceMore()
{
    Harness h;
    // The first list load is slow and read the list before the daemon
    // changed it; later loads see the change.
    int agentLoads = 0;
    h.daemon.setHandler([&](const Request &request) {
        if (request.path == "/api/agents/cursor/connect")
            return Reply::json(R"({"ok":true})");
        // Only the first list load is slow, and it still shows cursor unconfigured.
        if (request.path == "/api/agents" && ++agentLoads == 1)
            return Reply::json(R"([{"id":"cursor","configured":false}])").after(300ms);
        if (request.path == "/api/agents")
            return Reply::json(R"([{"id":"cursor","configured":true}])");
        return Reply::json("{}", 404);
    });
    auto load = h.model->loadAgents();
    QVERIFY(h.busy().contains(BusyKey::agentsLoad()));
    h.model->connectAgent(QStringLiteral("cursor"), true);
    QTRY_VERIFY(h.busy().isEmpty());
    QCoro::waitFor(std::move(load));
    // A further load after the connect shows cursor configured, so the slow stale answer doesn't
    // stay shown.
    QVERIFY(h.model->agents().value(0).configured);
    // Two loads: the slow one and the one run after the connect.
    QCOMPARE(agentLoads, 2);
}

void TestAppModelActions::addAndRemoveOverlapARunningLoad_data()
{
    // Three ways an agent list load can already be running when the actions start.
    QTest::addColumn<QString>("startedBy");
    QTest::newRow("refresh-all") << QStringLiteral("refresh-all");
    QTest::newRow("adoption") << QStringLiteral("adoption");
    QTest::newRow("agents page") << QStringLiteral("agents page");
}

void TestAppModelActions::addAndRemoveOverlapARunningLoad()
{
    QFETCH(QString, startedBy);
    Harness h;
    // The daemon's own list: adding and removing change it at once. The
    // first list load reads it before both changes and answers late.
    QHash<QByteArray, bool> configured{{"cursor", false}, {"claude", true}};
    // Builds the daemon's current list from the map, so each load reflects the changes made so
    // far.
    auto list = [&] {
        return QByteArray(R"([{"id":"cursor","configured":)") + (configured["cursor"] ? "true" : "false")
            + R"(},{"id":"claude","configured":)" + (configured["claude"] ? "true" : "false") + "}]";
    };
    int agentLoads = 0;
    h.daemon.setHandler([&](const Request &request) {
        if (request.path == "/api/agents/cursor/connect") {
            configured["cursor"] = true;
            return Reply::json(R"({"ok":true})");
        }
        if (request.path == "/api/agents/claude/disconnect") {
            configured["claude"] = false;
            return Reply::json(R"({"ok":true})");
        }
        if (request.path == "/api/agents")
            return ++agentLoads == 1 ? Reply::json(list()).after(400ms) : Reply::json(list());
        if (request.path == "/api/status")
            return Reply::json(statusBody(2));
        if (request.path == "/api/activity")
            return Reply::json(R"({"events":[]})");
        return Reply::json("[]");
    });
    h.setConnection(ConnectionState::connected());
    if (startedBy == QLatin1String("refresh-all")) {
        h.model->refreshAll();
    } else if (startedBy == QLatin1String("adoption")) {
        QVERIFY(h.writeDaemonJson());
        h.dropClient();
        QVERIFY(QCoro::waitFor(internals(*h.model).adoptRunningDaemon()));
    } else {
        h.model->loadAgents();
    }
    // Waits until the slow load is running before adding and removing.
    QTRY_VERIFY(h.busy().contains(BusyKey::agentsLoad()));
    QTRY_COMPARE(agentLoads, 1);

    h.model->connectAgent(QStringLiteral("cursor"), true);
    h.model->connectAgent(QStringLiteral("claude"), false);
    QTRY_VERIFY(h.busy().isEmpty());
    // Both changes show in the final list, each action left a message, and no error is stored.
    QCOMPARE(h.model->agents().size(), 2);
    QVERIFY(h.model->agents().at(0).configured);
    QVERIFY(!h.model->agents().at(1).configured);
    QCOMPARE(h.model->agentMessages().size(), 2);
    QVERIFY(h.errors().isEmpty());
}

void TestAppModelActions::loadAgentsOnlyOnceAtATime()
{
    Harness h;
    // Every load fails after 100 ms.
    h.daemon.setRoute("GET", "/api/agents", Reply::json(R"({"error":"boom"})", 500).after(100ms));
    auto first = h.model->loadAgents();
    // A second call while one runs returns at once without a request.
    QCoro::waitFor(h.model->loadAgents()); // returns at once
    QCoro::waitFor(std::move(first));
    QCOMPARE(h.daemon.requestCount(), 1);
    // After the failure the list isn't marked loaded and the error is stored.
    QVERIFY(!h.model->agentsLoaded());
    QCOMPARE(h.errors().value(ErrorScope::agents()), QStringLiteral("boom"));
}

void TestAppModelActions::runDoctorOutcomes()
{
    Harness h;
    h.daemon.setRoute("GET", "/api/doctor", Reply::json(R"({"host":[{"name":"Daemon","status":"pass"}]})"));
    auto report = QCoro::waitFor(h.model->runDoctor(std::nullopt));
    QVERIFY(report);
    // A nullopt VM runs the host-wide check with no query string.
    QCOMPARE(h.daemon.lastRequest().target, QByteArray("/api/doctor"));
    QVERIFY(h.busy().isEmpty() && h.errors().isEmpty());

    h.daemon.enqueue(Reply::never());
    CancellationToken cancel;
    // The VM check is cancelled while its reply never comes; the result is an unreachable error.
    auto running = h.model->runDoctor(vm1, cancel);
    QTRY_COMPARE(h.daemon.requestCount(), 2);
    cancel.cancel();
    const auto cancelled = QCoro::waitFor(std::move(running));
    QVERIFY(!cancelled);
    QCOMPARE(cancelled.error().kind(), ControlAPIError::Case::unreachable);

    h.dropClient();
    const auto notConnected = QCoro::waitFor(h.model->runDoctor(std::nullopt));
    // Without a client the error's text says the app isn't connected.
    QCOMPARE(notConnected.error().displayMessage(),
             QStringLiteral("Couldn’t reach the Quorvex daemon. The app isn’t connected."));
}

void TestAppModelActions::loadVMHistoryAsksForTwenty()
{
    Harness h;
    h.daemon.enqueue(Reply::json(R"({"events":[{"ts":"2025-06-01T10:00:00Z","action":"click","vm":"x"}]})"));
    QCoro::waitFor(h.model->loadVMHistory(vm1));
    // The history request asks for 20 events and names the VM.
    QCOMPARE(h.daemon.lastRequest().target,
             QByteArray("/api/activity?limit=20&vm=%7B6f1c2d3e-0000-4000-8000-000000000001%7D"));
    QCOMPARE(h.model->vmHistory().value(vmKey(vm1)).size(), 1);
    // A failed reload keeps the events held and stores no error.
    h.daemon.enqueue(Reply::json("{}", 500));
    QCoro::waitFor(h.model->loadVMHistory(vm1));
    QCOMPARE(h.model->vmHistory().value(vmKey(vm1)).size(), 1);
    QVERIFY(h.errors().isEmpty());
}

// ---- Refresh-all

void TestAppModelActions::refreshAllOrder_data()
{
    QTest::addColumn<bool>("selectVM");
    QTest::addColumn<bool>("insideOn");
    QTest::addColumn<QList<QByteArray>>("requests");

    // The common requests in order: status, the activity list of 500, then agents; a selected VM
    // adds its snapshots, and the inside agent being on adds its details.
    const QList<QByteArray> common{"GET /api/status", "GET /api/activity?limit=500", "GET /api/agents"};
    QTest::newRow("overview") << false << false << common;
    QTest::newRow("VM, inside agent off") << true << false << (common + QList<QByteArray>{"GET " + snapshotsPath()});
    QTest::newRow("VM, inside agent on")
        << true << true << (common + QList<QByteArray>{"GET " + snapshotsPath(), "GET " + insidePath()});
}

void TestAppModelActions::refreshAllOrder()
{
    QFETCH(bool, selectVM);
    QFETCH(bool, insideOn);
    QFETCH(QList<QByteArray>, requests);

    Harness h;
    QByteArray status = statusBody(2);
    if (insideOn)
        status.replace(status.indexOf(R"("inside_agent":false)"), 20, R"("inside_agent":true )");
    h.daemon.setRoute("GET", "/api/status", Reply::json(status));
    h.daemon.setRoute("GET", "/api/activity", Reply::json(R"({"events":[]})"));
    h.daemon.setRoute("GET", "/api/agents", Reply::json("[]"));
    h.daemon.setRoute("GET", snapshotsPath(), Reply::json("[]"));
    h.daemon.setRoute("GET", insidePath(), Reply::json(R"({"enabled":true})"));
    h.setConnection(ConnectionState::connected());
    if (selectVM)
        h.model->setSelection(SidebarItem::vm(vm1));

    h.model->refreshAll();
    // Refresh holds the refreshing key while it runs.
    QVERIFY(h.busy().contains(BusyKey::refreshing()));
    h.model->refreshAll(); // ignored while the first runs
    QTRY_VERIFY(!h.busy().contains(BusyKey::refreshing()));
    // The order is compared exactly, so the steps run one after another.
    QCOMPARE(h.requestLines(), requests);
}

void TestAppModelActions::refreshAllWithoutDaemonStillEnds()
{
    Harness h;
    // No client to refresh with, so refresh looks for a daemon instead.
    h.dropClient();
    h.model->refreshAll();
    QTRY_VERIFY(h.busy().isEmpty());
    // Nothing to adopt and no tool to launch one with: it only looked.
    QCOMPARE(h.model->connection(), ConnectionState::noCLI());
    QCOMPARE(h.daemon.requestCount(), 0);
}

// ---- Background running and the tool

void TestAppModelActions::sampleDataBackgroundSwitchFlipsAfterAPause()
{
    // Mock mode works on sample data with no daemon or tool.
    Harness h(AppModel::Mode::mock);
    h.setError(ErrorScope::background(), QStringLiteral("old"));
    h.model->setKeepRunningInBackground(true);
    // The switch holds its key and clears the earlier error at once.
    QVERIFY(h.busy().contains(BusyKey::background()));
    QVERIFY(!h.errors().contains(ErrorScope::background()));
    // Not yet on during the pause.
    QVERIFY(!h.model->keepRunningInBackground());
    h.model->setKeepRunningInBackground(false); // ignored while the first runs
    // 700 ms ends the pause; the switch flips, the preference is written and nothing is sent.
    h.clock->advance(700ms);
    QTRY_VERIFY(h.busy().isEmpty());
    QVERIFY(h.model->keepRunningInBackground());
    QCOMPARE(h.prefs->value(QStringLiteral("keepRunningInBackground")), QVariant(true));
    QCOMPARE(h.daemon.requestCount(), 0);
}

void TestAppModelActions::backgroundWithoutToolShowsWhy()
{
    Harness h;
    // The harness has no tool to run.
    h.model->setKeepRunningInBackground(true);
    // With no tool found the switch doesn't start and explains why.
    QVERIFY(h.busy().isEmpty());
    QCOMPARE(h.errors().value(ErrorScope::background()),
             QStringLiteral("The command-line tool isn’t installed, so the daemon can’t be set up to start at login."));
}

void TestAppModelActions::failedLoginItemCommand_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("message");

    // Exit 2 with no output gives the one-line message.
    QTest::newRow("uninstall, status 2, no output")
        << false << QByteArray("exit 2") << QStringLiteral("“quorvex daemon uninstall” failed (status 2).");
    // The script echoes its arguments, an empty line and a line on stderr: the blank line is
    // dropped and stderr is part of the output shown.
    QTest::newRow("install, last lines of output")
        << true << QByteArray("echo \"args: $*\"; echo; echo 'launchctl: nope' >&2; exit 1")
        << QStringLiteral("“quorvex daemon install” failed (status 1).\nargs: daemon install\nlaunchctl: nope");
}

void TestAppModelActions::failedLoginItemCommand()
{
    QFETCH(bool, keep);
    QFETCH(QByteArray, script);
    QFETCH(QString, message);

    Harness h;
    const QString tool = h.state.filePath(QStringLiteral("bin/quorvex"));
    QVERIFY(TempHome::writeScript(tool, script));
    // Makes the model run the scripted tool.
    internals(*h.model).setCLIPathOverride(tool);
    h.setConnection(ConnectionState::connected());
    h.model->setKeepRunningInBackground(keep);
    QVERIFY(h.busy().contains(BusyKey::background()));
    // Up to 20 s, since a real process runs.
    QTRY_VERIFY_WITH_TIMEOUT(h.busy().isEmpty(), 20000);
    QCOMPARE(h.errors().value(ErrorScope::background()), message);
    // A failure leaves the switch off and no preference written.
    QVERIFY(!h.model->keepRunningInBackground());
    QVERIFY(!h.prefs->value(QStringLiteral("keepRunningInBackground")).isValid());
    if (!keep) {
        // A failed removal leaves the connection alone.
        QVERIFY(internals(*h.model).api());
        QCOMPARE(h.model->connection(), ConnectionState::connected());
    }
}

void TestAppModelActions::chooseCLIRejectsWhatCannotRun_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("message");

    // Each path that can't run is refused with the same text naming its last part; the trailing
    // slash of the folder is not shown.
    QTest::newRow("folder") << "tools/" << true << QStringLiteral("“tools” isn’t an executable file.");
    QTest::newRow("not executable") << "quorvex.txt" << false << QStringLiteral("“quorvex.txt” isn’t an executable file.");
    QTest::newRow("missing") << "gone" << false << QStringLiteral("“gone” isn’t an executable file.");
}

void TestAppModelActions::chooseCLIRejectsWhatCannotRun()
{
    QFETCH(QString, relative);
    QFETCH(bool, folder);
    QFETCH(QString, message);

    Harness h;
    const QString path = h.state.filePath(relative);
    if (folder)
        QVERIFY(QDir().mkpath(path));
    else if (relative != QLatin1String("gone"))
        QVERIFY(TempHome::writeFile(path, "text", 0644));
    // An earlier choice, which a refused choice must leave in place.
    internals(*h.model).setCLIPathOverride(QStringLiteral("/earlier/choice"));
    h.model->chooseCLI(path);
    QCOMPARE(h.errors().value(ErrorScope::cli()), message);
    QCOMPARE(h.model->cliPathOverride(), std::optional<QString>(QStringLiteral("/earlier/choice")));
    // Nor is a preference written.
    QVERIFY(!h.prefs->value(QStringLiteral("cliPathOverride")).isValid());
}

void TestAppModelActions::chooseAndResetCLIWhileConnected()
{
    Harness h;
    const QString tool = h.state.filePath(QStringLiteral("bin/quorvex"));
    // A runnable script the choice accepts.
    QVERIFY(TempHome::writeScript(tool, "exit 0"));
    h.setConnection(ConnectionState::connected());
    h.setError(ErrorScope::cli(), QStringLiteral("old"));
    h.model->chooseCLI(tool);
    // A good choice clears the earlier CLI error.
    QVERIFY(h.errors().isEmpty());
    QCOMPARE(h.model->cliPathOverride(), std::optional(tool));
    QCOMPARE(h.prefs->value(QStringLiteral("cliPathOverride")), QVariant(tool));
    // The chosen path becomes the CLI location.
    QCOMPARE(h.model->cliLocation()->path, tool);
    // The daemon in use stays in use.
    QCOMPARE(h.model->connection(), ConnectionState::connected());
    QVERIFY(internals(*h.model).api());

    // Reset clears the override, its preference and the location, again without touching the
    // connection.
    h.model->resetCLIChoice();
    QCOMPARE(h.model->cliPathOverride(), std::nullopt);
    QVERIFY(!h.prefs->value(QStringLiteral("cliPathOverride")).isValid());
    QVERIFY(!h.model->cliLocation());
    QCOMPARE(h.model->connection(), ConnectionState::connected());
}

// ---- The shared shape of actions

using Action = std::function<void(AppModel &)>;

// Every action with no client: nothing sent, no busy key, no error, no revision step and no state
// change.
void TestAppModelActions::withoutClientNothingHappens_data()
{
    QTest::addColumn<Action>("action");
    // Runs a returned task to its end, for actions that return one.
    auto wait = [](auto task) { QCoro::waitFor(std::move(task)); };
    QTest::newRow("updatePolicy") << Action([](AppModel &m) {
        PolicyPatch p;
        p.agentsPaused = true;
        m.updatePolicy(p);
    });
    QTest::newRow("updateAgent") << Action([](AppModel &m) {
        VmAgentPatch p;
        p.paused = true;
        m.updateAgent(vm1, p);
    });
    QTest::newRow("power") << Action([](AppModel &m) { m.power(PowerAction::kill, vm1); });
    QTest::newRow("refreshScreen") << Action([wait](AppModel &m) { wait(m.refreshScreen(vm1)); });
    QTest::newRow("loadSnapshots") << Action([wait](AppModel &m) { wait(m.loadSnapshots(vm1)); });
    QTest::newRow("deleteSnapshot") << Action([](AppModel &m) { m.deleteSnapshot(vm1, QStringLiteral("s")); });
    QTest::newRow("revertSnapshot") << Action([](AppModel &m) { m.revertSnapshot(vm1, QStringLiteral("s")); });
    QTest::newRow("loadInside") << Action([wait](AppModel &m) { wait(m.loadInside(vm1)); });
    QTest::newRow("rotateInsideToken") << Action([](AppModel &m) { m.rotateInsideToken(vm1); });
    // setPassword returns the not-connected text to its caller, yet still stores no error.
    QTest::newRow("setPassword") << Action([](AppModel &m) {
        QCOMPARE(QCoro::waitFor(m.setPassword(vm1, QStringLiteral("u"), QStringLiteral("p"))),
                 std::optional<QString>(QStringLiteral("Not connected to the daemon.")));
    });
    QTest::newRow("removePassword") << Action([](AppModel &m) { m.removePassword(vm1); });
    QTest::newRow("loadAgents") << Action([wait](AppModel &m) { wait(m.loadAgents()); });
    QTest::newRow("connectAgent") << Action([](AppModel &m) { m.connectAgent(QStringLiteral("cursor"), true); });
    QTest::newRow("loadVMHistory") << Action([wait](AppModel &m) { wait(m.loadVMHistory(vm1)); });
}

void TestAppModelActions::withoutClientNothingHappens()
{
    QFETCH(Action, action);
    Harness h;
    // Every row starts with no client.
    h.dropClient();
    const StatusResponse before = *h.status();
    const qint64 revision = h.revision();
    action(*h.model);
    // Long enough for a wrongly sent request to arrive.
    h.expectNoRequestSent();
    QVERIFY(h.busy().isEmpty());
    QVERIFY(h.errors().isEmpty());
    QCOMPARE(h.revision(), revision);
    QCOMPARE(*h.status(), before);
    // Snapshot and message stores stay empty as well.
    QVERIFY(h.model->snapshots().isEmpty());
    QVERIFY(h.model->agentMessages().isEmpty());
}

// Each load is given a token that is cancelled while its reply never comes.
void TestAppModelActions::cancelledLoadsReportNothing_data()
{
    using Load = std::function<QCoro::Task<>(AppModel &, CancellationToken)>;
    QTest::addColumn<Load>("load");
    QTest::newRow("snapshots") << Load([](AppModel &m, CancellationToken c) { return m.loadSnapshots(vm1, c); });
    QTest::newRow("inside") << Load([](AppModel &m, CancellationToken c) { return m.loadInside(vm1, c); });
    QTest::newRow("agents") << Load([](AppModel &m, CancellationToken c) { return m.loadAgents(c); });
    QTest::newRow("history") << Load([](AppModel &m, CancellationToken c) { return m.loadVMHistory(vm1, c); });
    QTest::newRow("screen") << Load([](AppModel &m, CancellationToken c) { return m.refreshScreen(vm1, c); });
}

void TestAppModelActions::cancelledLoadsReportNothing()
{
    using Load = std::function<QCoro::Task<>(AppModel &, CancellationToken)>;
    QFETCH(Load, load);
    Harness h;
    h.daemon.enqueue(Reply::never());
    CancellationToken cancel;
    QCoro::Task<> task = load(*h.model, cancel);
    // Waits for the request so the cancel lands during it.
    QTRY_COMPARE(h.daemon.requestCount(), 1);
    cancel.cancel();
    QCoro::waitFor(std::move(task));
    QVERIFY(h.busy().isEmpty());
    QVERIFY(h.errors().isEmpty());
    // All stores are checked in every row, so a cancelled load of one kind can't have written any
    // of them.
    QCOMPARE(h.model->snapshotsState(vm1), SnapshotsState{});
    QVERIFY(h.model->inside().isEmpty());
    QVERIFY(!h.model->agentsLoaded());
    QVERIFY(h.model->vmHistory().isEmpty());
    QVERIFY(!h.model->screenFrame(vm1));
    QVERIFY(!h.model->screenProblem(vm1));
}

void TestAppModelActions::showMenuBarWithStaleStatusChangesOnlyTheCache()
{
    Harness h;
    // notRunning makes the held status stale, so the change goes only to the cache.
    h.setConnection(ConnectionState::notRunning());
    h.model->setShowMenuBar(false);
    // Cache and preference both take the new value, and nothing is sent.
    QCOMPARE(h.model->cachedShowMenuBar(), false);
    QCOMPARE(h.prefs->value(QStringLiteral("lastKnownShowMenuBar")), QVariant(false));
    // The held status still decides what shows.
    QVERIFY(h.model->showMenuBar());
    h.expectNoRequestSent();
}

void TestAppModelActions::installedLoginItemDaemonIsAdopted()
{
    Harness h;
    h.dropClient();
    h.setConnection(ConnectionState::notRunning());
    // A script in the temporary state folder used as the tool.
    const QString tool = h.state.filePath(QStringLiteral("bin/quorvex"));
    // The login item's daemon comes up as the install ends.
    QVERIFY(TempHome::writeScript(tool, "[ \"$*\" = 'daemon install' ] || exit 9"));
    QVERIFY(h.writeDaemonJson());
    internals(*h.model).setCLIPathOverride(tool);
    h.model->setKeepRunningInBackground(true);
    // Up to 20 s, since a real process runs.
    QTRY_VERIFY_WITH_TIMEOUT(h.busy().isEmpty(), 20000);
    QVERIFY(!h.errors().contains(ErrorScope::background()));
    QVERIFY(h.model->keepRunningInBackground());
    QCOMPARE(h.prefs->value(QStringLiteral("keepRunningInBackground")), QVariant(true));
    QCOMPARE(h.model->connection(), ConnectionState::connected());
    QVERIFY(internals(*h.model).api());
    QCOMPARE(h.model->daemonInfo()->port, qint64(h.daemon.port()));
}

void TestAppModelActions::removedLoginItemHandsOverToOwnDaemon()
{
    Harness h;
    h.setConnection(ConnectionState::connected());
    // Starts with the switch already on, as if installed earlier.
    internals(*h.model).assignKeepRunningInBackground(true);
    const QString tool = h.state.filePath(QStringLiteral("bin/quorvex"));
    // Exits 9 unless given exactly the uninstall arguments.
    QVERIFY(TempHome::writeScript(tool, "[ \"$*\" = 'daemon uninstall' ] || exit 9"));
    QVERIFY(h.writeDaemonJson());
    internals(*h.model).setCLIPathOverride(tool);
    // Kept to check that the client stays until the relaunch and is replaced after it.
    const std::shared_ptr<ControlAPI> before = internals(*h.model).api();

    h.model->setKeepRunningInBackground(false);
    // The command has run once the half-second pause before the relaunch begins.
    QTRY_VERIFY_WITH_TIMEOUT(h.clock->pendingSleeps().contains(500ms), 20000);
    // The switch and its preference are off before the relaunch.
    QVERIFY(!h.model->keepRunningInBackground());
    QCOMPARE(h.prefs->value(QStringLiteral("keepRunningInBackground")), QVariant(false));
    // During the pause the old client is still in use.
    QCOMPARE(internals(*h.model).api(), before);
    // Ends the pause, letting the relaunch proceed.
    h.clock->advance(500ms);
    QTRY_VERIFY(h.busy().isEmpty());
    // The old client was dropped; the launch found the running daemon and took it.
    QVERIFY(internals(*h.model).api());
    QVERIFY(internals(*h.model).api() != before);
    QCOMPARE(h.model->connection(), ConnectionState::connected());
    QVERIFY(!h.errors().contains(ErrorScope::background()));
}

// Runs the cases without a GUI application; the moc include supplies the meta-object for the slots
// declared above.
QTEST_GUILESS_MAIN(TestAppModelActions)
#include "tst_appmodel_actions.moc"
