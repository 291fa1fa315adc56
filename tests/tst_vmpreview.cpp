#include "support/AppModelTestAccess.h"
#include "tst_vm_fixture.h"

#include "vm/ScreenPreviewView.h"

#include <QPushButton>

using namespace VMTest;
using namespace StandIn;
using namespace std::chrono_literals;

namespace {

QByteArray screenPath()
{
    return ModelTest::vm1Path + "/screen";
}

// Counts every recorded request on the screen path, whatever its method, and this count stands for
// the number of fetches the preview made.
int screenFetches(const PageHarness &h)
{
    int count = 0;
    for (const Request &r : h.daemon.requests()) {
        if (r.path == screenPath())
            ++count;
    }
    return count;
}

// Routes GET of the screen to a JPEG reply, so every fetch succeeds and the preview shows an
// image.
void serveScreen(PageHarness &h)
{
    h.daemon.setRoute("GET", screenPath(), Reply::withType("image/jpeg", ModelTest::jpegBytes()));
}

} // namespace

class TestVMPreview : public QObject
{
    Q_OBJECT

private slots:
    void pollsOncePerSecondAfterEachFetch();
    void problemSlowsPollingToThreeSeconds();
    void backgroundWindowPausesAndFrontRestartsAtOnce();
    void sameIdentityKeepsTheRunningTask();
    void nothingIsFetchedWhenPollingCannotRun_data();
    void nothingIsFetchedWhenPollingCannotRun();
    void placeholderPerPowerState_data();
    void placeholderPerPowerState();
    void placeholderButtonSendsPowerAndFollowsBusy();
    void badgeAndCaptionFollowTheProblem_data();
    void badgeAndCaptionFollowTheProblem();
    void storedFrameOfStoppedVMIsNotShown();
    void destroyingThePreviewStopsPolling();
};

// The delay runs from the end of each fetch. After the first fetch a single 1 s sleep is pending.
// Advancing 999 ms still leaves one fetch, the final 1 ms triggers the second, and then a new 1 s
// sleep is queued.
void TestVMPreview::pollsOncePerSecondAfterEachFetch()
{
    PageHarness h;
    serveScreen(h);
    ScreenPreview preview(*h.model, h.vm());
    QTRY_COMPARE(screenFetches(h), 1);
    QTRY_COMPARE(h.clock->pendingSleeps(), QList<std::chrono::milliseconds>{1s});
    QVERIFY(preview.isShowingImage());
    QCOMPARE(preview.accessibleName(), QString("Screen of Build VM 1"));
    QVERIFY(preview.badge()->isLive());
    QCOMPARE(preview.badge()->text(), QString("Live"));

    h.clock->advance(999ms);
    // Lets queued events run, so a fetch that came too early would be counted.
    QTest::qWait(50);
    QCOMPARE(screenFetches(h), 1);
    h.clock->advance(1ms);
    QTRY_COMPARE(screenFetches(h), 2);
    QTRY_COMPARE(h.clock->pendingSleeps(), QList<std::chrono::milliseconds>{1s});
}

// A 500 reply sets a problem, and the next sleep becomes 3 s with a "Can’t show the screen"
// placeholder. At 1 s there is still no refetch. Once the route serves JPEG, 2 more seconds
// complete the 3 s wait, and the second fetch succeeds and brings back the 1 s delay.
void TestVMPreview::problemSlowsPollingToThreeSeconds()
{
    PageHarness h;
    h.daemon.setRoute("GET", screenPath(), Reply::json(R"({"error":"capture failed"})", 500));
    ScreenPreview preview(*h.model, h.vm());
    QTRY_COMPARE(h.clock->pendingSleeps(), QList<std::chrono::milliseconds>{3s});
    QCOMPARE(screenFetches(h), 1);
    QVERIFY(showsText(&preview, "Can’t show the screen"));
    h.clock->advance(1s);
    QTest::qWait(50);
    QCOMPARE(screenFetches(h), 1);

    // The next successful fetch clears the problem and the cadence returns to 1 s.
    serveScreen(h);
    h.clock->advance(2s);
    QTRY_COMPARE(screenFetches(h), 2);
    QTRY_COMPARE(h.clock->pendingSleeps(), QList<std::chrono::milliseconds>{1s});
    QVERIFY(preview.isShowingImage());
}

// While the window is in the background nothing is fetched and the pause text replaces the
// connecting text. Becoming key fetches at once, without any clock advance. The 200 ms reply delay
// lets the connecting text be seen before the image arrives.
void TestVMPreview::backgroundWindowPausesAndFrontRestartsAtOnce()
{
    PageHarness h;
    h.model->setMainWindowKey(false);
    h.daemon.setRoute("GET", screenPath(), Reply::withType("image/jpeg", ModelTest::jpegBytes()).after(200ms));
    ScreenPreview preview(*h.model, h.vm());
    QTest::qWait(50);
    QCOMPARE(screenFetches(h), 0);
    QVERIFY(showsText(&preview, "Live view pauses while this window is in the background"));
    QVERIFY(!showsText(&preview, "Connecting to the screen…"));

    h.model->setMainWindowKey(true);
    QTRY_COMPARE(screenFetches(h), 1);
    QVERIFY(showsText(&preview, "Connecting to the screen…"));
    QTRY_VERIFY(preview.isShowingImage());

    // Going to the background again stops the loop: the pause ends without a fetch.
    h.model->setMainWindowKey(false);
    QCOMPARE(preview.badge()->text(), QString("Paused"));
    h.clock->advance(5s);
    QTest::qWait(50);
    QCOMPARE(screenFetches(h), 1);
}

// The identity joins the VM key, the state text and two flags, for example
// "<key>|running|true|true". A rename keeps it the same, so no fetch follows.
void TestVMPreview::sameIdentityKeepsTheRunningTask()
{
    PageHarness h;
    serveScreen(h);
    ScreenPreview preview(*h.model, h.vm());
    QTRY_COMPARE(h.clock->pendingSleeps().size(), 1);
    const QString identity = preview.pollIdentity();
    QCOMPARE(identity, vmKey(vm1) + "|running|true|true");

    // A status poll that changes only the name redraws but does not refetch.
    h.setVM(0, [](VmEntry &vm) { vm.name = "Renamed"; });
    preview.setVM(h.vm());
    QTest::qWait(50);
    QCOMPARE(preview.pollIdentity(), identity);
    QCOMPARE(screenFetches(h), 1);

    // A new state text restarts at once.
    h.setVM(0, [](VmEntry &vm) { vm.state = "stopping"; });
    preview.setVM(h.vm());
    h.setVM(0, [](VmEntry &vm) { vm.state = "running"; });
    preview.setVM(h.vm());
    QTRY_COMPARE(screenFetches(h), 2);
}

void TestVMPreview::nothingIsFetchedWhenPollingCannotRun_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("placeholderText");
    QTest::newRow("snapshot mode") << "snapshot" << "Connecting to the screen…";
    QTest::newRow("daemon unreachable") << "unreachable" << "The screen shows again once the daemon is reachable.";
    QTest::newRow("VM stopped") << "stopped" << "Start it to see its screen here.";
}

// The first row builds the harness in snapshot mode and sends the window to the background, yet it
// expects the connecting text rather than the pause text. QVERIFY2 prints every label on failure,
// so a wrong placeholder is visible in the log.
void TestVMPreview::nothingIsFetchedWhenPollingCannotRun()
{
    QFETCH(QString, situation);
    QFETCH(QString, placeholderText);
    PageHarness h(situation == "snapshot" ? AppModel::Mode::snapshot : AppModel::Mode::live);
    serveScreen(h);
    if (situation == "snapshot")
        h.model->setMainWindowKey(false);
    if (situation == "unreachable")
        h.setUnreachable();
    if (situation == "stopped")
        h.setVM(0, [](VmEntry &vm) { vm.state = "stopped"; });
    ScreenPreview preview(*h.model, h.vm());
    QTest::qWait(50);
    QCOMPARE(screenFetches(h), 0);
    QVERIFY2(showsText(&preview, placeholderText), qPrintable(labelTexts(&preview).join(" / ")));
    if (situation == "unreachable")
        QVERIFY(!showsText(&preview, "Connecting to the screen…"));
}

// An unknown state word such as "hibernating" is shown as it is and offers Start, just like
// stopped, which is shown as "shut down". A transitioning state shows only "Starting…" and no
// button.
void TestVMPreview::placeholderPerPowerState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("buttonTitle");
    QTest::newRow("stopped") << "stopped"
                             << QStringList{"“Build VM 1” is shut down", "Start it to see its screen here."} << "Start";
    QTest::newRow("unknown") << "hibernating"
                             << QStringList{"“Build VM 1” is hibernating", "Start it to see its screen here."}
                             << "Start";
    QTest::newRow("suspended") << "suspended"
                               << QStringList{"“Build VM 1” is suspended", "Resume it to see its screen here."}
                               << "Resume";
    QTest::newRow("paused") << "paused" << QStringList{"“Build VM 1” is paused", "Resume it to see its screen here."}
                            << "Resume";
    QTest::newRow("transitioning") << "starting" << QStringList{"Starting…"} << "";
}

void TestVMPreview::placeholderPerPowerState()
{
    QFETCH(QString, state);
    QFETCH(QStringList, texts);
    QFETCH(QString, buttonTitle);
    PageHarness h;
    h.setVM(0, [&](VmEntry &vm) { vm.state = state; });
    ScreenPreview preview(*h.model, h.vm());
    QCOMPARE(labelTexts(&preview), texts);
    // Each title must be present exactly when it equals the expected one; an empty buttonTitle
    // means neither button exists.
    for (const QString &title : {QString("Start"), QString("Resume")})
        QCOMPARE(button(&preview, title) != nullptr, title == buttonTitle);
}

// Resume sends POST /power with action "resume". The 300 ms delay keeps the button disabled while
// that request runs, and it is re-enabled afterwards. An unreachable daemon disables it again.
void TestVMPreview::placeholderButtonSendsPowerAndFollowsBusy()
{
    PageHarness h;
    h.setVM(0, [](VmEntry &vm) { vm.state = "suspended"; });
    h.daemon.setRoute("POST", ModelTest::vm1Path + "/power", Reply::json(R"({"ok":true})").after(300ms));
    ScreenPreview preview(*h.model, h.vm());
    QAbstractButton *resume = button(&preview, "Resume");
    QVERIFY(resume && resume->isEnabled());
    resume->click();
    QVERIFY(!resume->isEnabled()); // the VM's power request is running
    QTRY_COMPARE(h.actionLines().size(), 1);
    QCOMPARE(h.actionLines().first(), "POST " + ModelTest::vm1Path + "/power");
    QCOMPARE(ModelTest::bodyOf(h.daemon.requests().last()).value("action").toString(), QString("resume"));
    QTRY_VERIFY(resume->isEnabled());

    h.setUnreachable();
    QVERIFY(!resume->isEnabled());
}

void TestVMPreview::badgeAndCaptionFollowTheProblem_data()
{
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("captionShown");
    QTest::newRow("not running") << false << false;
    QTest::newRow("failed") << true << true;
}

void TestVMPreview::badgeAndCaptionFollowTheProblem()
{
    QFETCH(bool, failed);
    QFETCH(bool, captionShown);
    PageHarness h;
    // The background window keeps the preview from fetching on its own. The frame is stored first,
    // and after the window becomes key a screen with no frame and a problem is set. The earlier
    // image stays shown, with a "Paused" badge and tooltip. The caption appears only for a failed
    // problem, and the ratio comes from the image, 1600/900.
    h.daemon.setRoute("GET", screenPath(), Reply::never()); // the test sets the model's screen itself
    h.model->setMainWindowKey(false);
    ScreenPreview preview(*h.model, h.vm());
    QImage image(1600, 900, QImage::Format_RGB32);
    image.fill(Qt::blue);
    internals(*h.model).setScreen(ScreenFrame{image, h.clock->now()}, std::nullopt, vm1);
    h.model->setMainWindowKey(true);
    internals(*h.model).setScreen(std::nullopt,
                       failed ? ScreenProblem::failed("The capture timed out.") : ScreenProblem::notRunning(), vm1);
    QVERIFY(preview.isShowingImage());
    QCOMPARE(preview.badge()->text(), QString("Paused"));
    QCOMPARE(preview.badge()->toolTip(), QString("Updates resume when this window is active"));
    QCOMPARE(showsText(&preview, "The capture timed out."), captionShown);
    QCOMPARE(preview.aspectRatio(), 1600.0 / 900.0);
}

// A stopped VM hides a stored frame, hides the badge and has no accessible name. The ratio falls
// back to 1.6, the same value previewAspect gives when there is no image.
void TestVMPreview::storedFrameOfStoppedVMIsNotShown()
{
    PageHarness h;
    h.model->setMainWindowKey(false);
    h.setVM(0, [](VmEntry &vm) { vm.state = "stopped"; });
    QImage image(1600, 900, QImage::Format_RGB32);
    internals(*h.model).setScreen(ScreenFrame{image, h.clock->now()}, std::nullopt, vm1);
    ScreenPreview preview(*h.model, h.vm());
    QVERIFY(!preview.isShowingImage());
    QVERIFY(!preview.badge()->isVisibleTo(&preview));
    QCOMPARE(preview.aspectRatio(), 1.6);
    QCOMPARE(preview.accessibleName(), QString());
}

// Deleting the preview removes its pending sleep, so advancing 10 s afterwards produces no further
// fetch.
void TestVMPreview::destroyingThePreviewStopsPolling()
{
    PageHarness h;
    serveScreen(h);
    auto preview = std::make_unique<ScreenPreview>(*h.model, h.vm());
    QTRY_COMPARE(h.clock->pendingSleeps().size(), 1);
    preview.reset();
    QTRY_COMPARE(h.clock->pendingSleeps().size(), 0);
    h.clock->advance(10s);
    QTest::qWait(50);
    QCOMPARE(screenFetches(h), 1);
}

QTEST_MAIN(TestVMPreview)
#include "tst_vmpreview.moc"
