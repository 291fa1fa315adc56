// The pieces of a rendered picture against their models: the drawn window's
// title bar and sidebar, the menu-bar scene, the catalogue's scene steps and
// names, and the capture engines' sizes.

#include "mock/MockControlAPI.h"
#include "mock/MockFixtures.h"
#include "model/AppModel.h"
#include "daemon/VmKey.h"
#include "screenshots/MenuBarSnapshot.h"
#include "screenshots/SnapshotRenderer.h"
#include "screenshots/SnapshotScenes.h"
#include "screenshots/SnapshotWindowFrame.h"
#include "shell/Sidebar.h"
#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"
#include "support/TempHome.h"
#include "widgets/CopyableValues.h"
#include "widgets/Theme.h"

#include <QtTest>

#include <QScrollArea>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

using namespace ModelTest;

// Checks what the screenshot pieces derive from a model in snapshot mode: title-bar text and pause
// symbol, window-frame geometry, sidebar entries and row marks, menu-bar rows, the scene catalogue
// with its prepare and cleanUp steps, capture sizes, secret masking, and how output files and
// folders are written. Most tests build a fresh SampleModel, change it through internals(...)
// setters, build the snapshot widget and compare its text or geometry. Several tests reach scenes
// by their index in SnapshotScenes::all(), so the order pinned in catalogueNames is one they all
// depend on. The metatype declaration lets a QTest data column carry std::optional<QString>.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The three sample VM identifiers as QStrings, used both as selections and inside expected sidebar
// entries such as "vm: " plus the identifier.
const QString windowsVM = QString::fromLatin1(MockFixtures::windowsUuid);
const QString ubuntuVM = QString::fromLatin1(MockFixtures::ubuntuUuid);
const QString macVM = QString::fromLatin1(MockFixtures::macUuid);

// A model in rendering mode, seeded from the sample backend.
struct SampleModel {
    // Members initialise in declaration order, so h must stay above model: the reference binds to
    // *h.model, which only exists once the harness is built.
    Harness h{AppModel::Mode::snapshot, false};
    AppModel &model = *h.model;
    // Blocks on the preparation coroutine so every test starts with sample data loaded; tests then
    // dereference model.status() directly, which relies on this having filled it.
    SampleModel() { QCoro::waitFor(model.prepareForSnapshots()); }
};

// The timestamp's seconds come from `second`, zero-padded to two digits, and the id is "s" plus
// the number, so second 3 gives an id of "s3" and a time ending ":03Z". A failure carries the
// error text "failed"; a success carries none.
ActivityEvent activityEvent(const QString &source, bool ok, int second)
{
    return ActivityEvent::make(QStringLiteral("2026-03-02T09:00:%1Z").arg(second, 2, 10, QLatin1Char('0')),
                               QStringLiteral("s%1").arg(second), 1, source, QStringLiteral("claude-code"), windowsVM,
                               QStringLiteral("Windows 11"), QStringLiteral("vm_click"), QStringLiteral("Clicked"), ok,
                               ok ? std::nullopt : std::optional<QString>(QStringLiteral("failed")), 10);
}

// Wraps ingest so a test can swap in a feed holding exactly the given events through
// internals(...).setFeed.
ActivityFeed feedOf(const QList<ActivityEvent> &events)
{
    ActivityFeed feed;
    feed.ingest(events, true);
    return feed;
}

// "---" for a separator; otherwise flags, the title and trailing parts.
QString describe(const MenuBarSnapshot::Row &row)
{
    if (row.separator)
        return QStringLiteral("---");
    // Parts are appended in a fixed order (check mark, bracketed symbol, title, braced shortcut, "
    // >", " (disabled)", " (highlighted)"), so a highlighted row with a symbol and a submenu reads
    // "[pc] Windows 11 > (highlighted)".
    QString text = row.checked ? QStringLiteral("✓ ") : QString();
    if (row.symbol)
        text += QLatin1Char('[') + *row.symbol + QStringLiteral("] ");
    text += row.title;
    if (row.shortcut)
        text += QStringLiteral(" {") + *row.shortcut + QLatin1Char('}');
    if (row.submenu)
        text += QStringLiteral(" >");
    if (row.disabled)
        text += QStringLiteral(" (disabled)");
    if (row.highlighted)
        text += QStringLiteral(" (highlighted)");
    return text;
}

// Keeps the rows' order, so comparing the lists also checks where each row sits.
QStringList describe(const QList<MenuBarSnapshot::Row> &rows)
{
    QStringList lines;
    for (const auto &row : rows)
        lines << describe(row);
    return lines;
}

// Names come out in catalogue order, which catalogueNames compares as a whole.
QStringList names(const QList<SnapshotScene> &scenes)
{
    QStringList list;
    for (const SnapshotScene &scene : scenes)
        list << scene.name;
    return list;
}

// Lays a widget out at a size without showing it on screen.
void layOut(QWidget *widget, QSize size)
{
    // With WA_DontShowOnScreen, show() still runs polish and layout without a visible window;
    // delivering the posted LayoutRequest events and then the rest of the queue settles geometry
    // before a test reads positions or sizes.
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->resize(size);
    widget->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
}

// A view whose scroll area needs `contentHeight` pixels (no frame, so the
// viewport is the whole view).
QWidget *scrollingView(const QList<int> &contentHeights, bool hideSecond = false)
{
    // Margins and spacing are zero so the areas share the view's height exactly; two areas in a
    // 400-pixel view get 200 each, which the overflow rows count on.
    auto *view = new QWidget;
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    int index = 0;
    for (int height : contentHeights) {
        auto *area = new QScrollArea;
        // No frame and no horizontal bar keep the viewport equal to the area, so a content's
        // overflow is its minimum height minus the area's height.
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *content = new QWidget;
        // The minimum height is what the resizable scroll area cannot shrink the content below, so
        // it sets how far the content reaches past the viewport.
        content->setMinimumHeight(height);
        area->setWidget(content);
        layout->addWidget(area);
        // Hiding the second area gives its share to the first one, which then has the whole view's
        // height.
        if (hideSecond && index == 1)
            area->hide();
        ++index;
    }
    return view;
}

} // namespace

class TestScreenshotsScenes : public QObject
{
    Q_OBJECT

private slots:
    // The light scheme is set once before any slot runs, so every drawn widget uses the same
    // theme.
    void initTestCase() { Theme::apply(Theme::Scheme::light); }

    void titleBar_data();
    void titleBar();
    void titleBarOfLiveData();
    void toolbarSymbolFollowsThePause();
    void frameLeavesTheRestToTheContent_data();
    void frameLeavesTheRestToTheContent();

    void sidebarEntries_data();
    void sidebarEntries();
    void sidebarRowsCarryAgentMarks();
    void sidebarFooterReachesPastTheRows();

    void menuBarRows_data();
    void menuBarRows();

    void catalogueNames();
    void filterKeepsCatalogueOrder_data();
    void filterKeepsCatalogueOrder();
    void liveSceneNames_data();
    void liveSceneNames();
    void failedAgentEventIsSelected_data();
    void failedAgentEventIsSelected();
    void sceneStepsGiveTheModelBack();
    void wholeCatalogueBuildsOnOneModel();
    void sheetsFindAVMWithoutTheSampleOne();

    void overflowTakesTheLargest_data();
    void overflowTakesTheLargest();
    void windowCaptureGrowsOnce_data();
    void windowCaptureGrowsOnce();
    void imageCaptureIsTwiceTheSize();
    void secretsShowBulletsOnly();

    void outputFiles_data();
    void outputFiles();
    void directoriesMadeHereArePrivate();
};

// ---- title bar

void TestScreenshotsScenes::titleBar_data()
{
    QTest::addColumn<SidebarItem>("selection");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");

    // With sample data, each fixed section shows its own name over "Sample data".
    QTest::newRow("overview") << SidebarItem::overview() << true << "Overview" << "Sample data";
    QTest::newRow("agents") << SidebarItem::agents() << true << "Agents" << "Sample data";
    QTest::newRow("settings") << SidebarItem::settings() << true << "Settings" << "Sample data";
    // Losing the daemon empties the subtitle while the title stays.
    QTest::newRow("settings, daemon lost") << SidebarItem::settings() << false << "Settings" << "";
    QTest::newRow("vm") << SidebarItem::vm(windowsVM) << true << "Windows 11" << "Windows 11 · Running";
    // Braces and capitals still find the Windows VM, so the title bar looks VMs up by key rather
    // than by the string as written.
    QTest::newRow("vm by its key in another spelling")
        << SidebarItem::vm(QStringLiteral("{") + windowsVM.toUpper() + QStringLiteral("}")) << true << "Windows 11"
        << "Windows 11 · Running";
    QTest::newRow("stopped vm") << SidebarItem::vm(macVM) << true << "macOS Sequoia" << "macOS · Shut down";
    // An identifier no VM has falls back to the title "Virtual Machine" and the general subtitle.
    QTest::newRow("unknown vm") << SidebarItem::vm(QStringLiteral("nope")) << true << "Virtual Machine" << "Sample data";
}

void TestScreenshotsScenes::titleBar()
{
    QFETCH(SidebarItem, selection);
    QFETCH(bool, connected);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);

    // Each data row gets a fresh model, so a connection change in one row cannot reach the next.
    SampleModel sample;
    if (!connected)
        internals(sample.model).setConnection(ConnectionState::notRunning());
    SnapshotTitleBar bar(sample.model, selection);
    QCOMPARE(bar.title(), title);
    QCOMPARE(bar.subtitle(), subtitle);

    // The activity subtitle counts the feed, without a plural rule.
    SnapshotTitleBar activity(sample.model, SidebarItem::activity());
    // Expects the count followed by " events" for the sample feed.
    QCOMPARE(activity.subtitle(), QString::number(sample.model.feed().events().size()) + QStringLiteral(" events"));
    // The activity bar was built before this feed swap, so the "1 events" that follows shows its
    // subtitle is read from the model when asked, not when the bar is made.
    internals(sample.model).setFeed(feedOf({activityEvent(QStringLiteral("mcp"), true, 1)}));
    QCOMPARE(activity.subtitle(), QStringLiteral("1 events"));
}

void TestScreenshotsScenes::titleBarOfLiveData()
{
    // A snapshot-mode harness as in SampleModel, but prepared for live data instead of the sample
    // backend.
    Harness h(AppModel::Mode::snapshot, false);
    // No daemon to adopt: the model is nevertheless marked live.
    QVERIFY(!QCoro::waitFor(h.model->prepareForLiveSnapshots()));
    // A mock client plus a connected state make the model report the daemon reachable without a
    // daemon process.
    internals(*h.model).setControlClient(std::make_shared<MockControlAPI>(false));
    internals(*h.model).setConnection(ConnectionState::connected());
    QVERIFY(h.model->isDaemonReachable());
    SnapshotTitleBar bar(*h.model, SidebarItem::overview());
    // With live data there is no "Sample data" subtitle; both a section and an unknown VM get an
    // empty one.
    QCOMPARE(bar.subtitle(), QString());
    SnapshotTitleBar unknown(*h.model, SidebarItem::vm(QStringLiteral("nope")));
    QCOMPARE(unknown.title(), QStringLiteral("Virtual Machine"));
    QCOMPARE(unknown.subtitle(), QString());
}

void TestScreenshotsScenes::toolbarSymbolFollowsThePause()
{
    SampleModel sample;
    SnapshotTitleBar bar(sample.model, SidebarItem::overview());
    // With the sample status and no pause set, the toolbar offers to pause.
    QCOMPARE(bar.pauseSymbol(), QStringLiteral("pause.circle"));

    const QList<SnapshotScene> scenes = SnapshotScenes::all();
    // Scene 10 is picked by position; the name check fails first if the catalogue is reordered.
    const SnapshotScene &paused = scenes.at(9);
    QCOMPARE(paused.name, QStringLiteral("10-overview-agents-paused"));
    // Preparing the paused scene turns the symbol to "play.circle" on the bar built earlier, so
    // the bar follows the model's current status.
    paused.prepare(sample.model);
    QCOMPARE(bar.pauseSymbol(), QStringLiteral("play.circle"));
    paused.cleanUp(sample.model);
    QCOMPARE(bar.pauseSymbol(), QStringLiteral("pause.circle"));

    // Without any status the symbol falls back to "pause.circle".
    internals(sample.model).setStatus(std::nullopt);
    QCOMPARE(bar.pauseSymbol(), QStringLiteral("pause.circle"));
}

void TestScreenshotsScenes::frameLeavesTheRestToTheContent_data()
{
    QTest::addColumn<bool>("detailChrome");
    QTest::addColumn<bool>("daemonLost");
    QTest::addColumn<bool>("noticeShown");

    // Notices exist only with detail chrome, and show only when there is something to say, such as
    // a lost daemon.
    QTest::newRow("chrome, nothing to say") << true << false << false;
    QTest::newRow("chrome, daemon lost") << true << true << true;
    QTest::newRow("no chrome, daemon lost") << false << true << false;
}

void TestScreenshotsScenes::frameLeavesTheRestToTheContent()
{
    QFETCH(bool, detailChrome);
    QFETCH(bool, daemonLost);
    QFETCH(bool, noticeShown);

    SampleModel sample;
    if (daemonLost)
        internals(sample.model).setConnection(ConnectionState::notRunning(DaemonProblem{QStringLiteral("Gone."), std::nullopt}));
    auto *content = new QWidget;
    SnapshotWindowFrame frame(sample.model, SidebarItem::overview(), detailChrome, content);
    // The frame is laid out at 1200 by 800 so the fixed offsets below can be subtracted from known
    // totals.
    layOut(&frame, QSize(1200, 800));

    QCOMPARE(frame.notices() != nullptr, detailChrome);
    const bool noticesVisible = frame.notices() && frame.notices()->isVisible() && frame.notices()->height() > 0;
    QCOMPARE(noticesVisible, noticeShown);
    // The title bar and its rule take 53 pixels, the sidebar and its rule 241.
    QCOMPARE(frame.titleBar()->height(), 52);
    QCOMPARE(frame.sidebar()->width(), 240);
    const QPoint origin = content->mapTo(&frame, QPoint(0, 0));
    // The content starts right of the 240-pixel sidebar and its rule and takes the remaining 1200
    // - 241 = 959 pixels of width.
    QCOMPARE(origin.x(), 241);
    QCOMPARE(content->width(), 1200 - 241);
    if (noticeShown) {
        // A shown notice strip sits between the title bar and the content, pushing the content
        // below 53.
        QVERIFY(origin.y() > 53);
    } else {
        QCOMPARE(origin.y(), 53);
        // Without a notice the content fills the rest of the height, 800 - 53 = 747 pixels.
        QCOMPARE(content->height(), 800 - 53);
    }
}

// ---- sidebar

void TestScreenshotsScenes::sidebarEntries_data()
{
    QTest::addColumn<QString>("status");      // "none", "empty" or "sample"
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<SidebarItem>("selection");
    QTest::addColumn<QStringList>("middle");  // between the two headers
    QTest::addColumn<QString>("selected");    // empty: nothing selected

    const QStringList sampleRows{QStringLiteral("vm: ") + windowsVM, QStringLiteral("vm: ") + ubuntuVM,
                                 QStringLiteral("vm: ") + macVM};
    // With no status the middle holds one placeholder, and which one depends on whether the daemon
    // is reachable.
    QTest::newRow("no status, daemon away")
        << "none" << false << SidebarItem::overview() << QStringList{QStringLiteral("Waiting for the daemon")}
        << "Overview";
    QTest::newRow("no status, daemon reachable")
        << "none" << true << SidebarItem::activity() << QStringList{QStringLiteral("No virtual machines")} << "Activity";
    // An empty VM list reads the same as having no status while the daemon is reachable.
    QTest::newRow("no VMs, daemon reachable")
        << "empty" << true << SidebarItem::settings() << QStringList{QStringLiteral("No virtual machines")} << "Settings";
    // VM rows still show from the kept status while the daemon is away.
    QTest::newRow("VMs, daemon away") << "sample" << false << SidebarItem::agents() << sampleRows << "Agents";
    QTest::newRow("second VM selected")
        << "sample" << true << SidebarItem::vm(ubuntuVM) << sampleRows << QStringLiteral("vm: ") + ubuntuVM;
    // Rows are matched by the identifier as written, not by VM key.
    QTest::newRow("VM selected in capitals")
        << "sample" << true << SidebarItem::vm(ubuntuVM.toUpper()) << sampleRows << "";
    QTest::newRow("VM selected with braces")
        << "sample" << true << SidebarItem::vm(QStringLiteral("{") + ubuntuVM + QStringLiteral("}")) << sampleRows << "";
}

void TestScreenshotsScenes::sidebarEntries()
{
    QFETCH(QString, status);
    QFETCH(bool, reachable);
    QFETCH(SidebarItem, selection);
    QFETCH(QStringList, middle);
    QFETCH(QString, selected);

    SampleModel sample;
    AppModel &model = sample.model;
    // "none" clears the status, "empty" keeps it with the VM list emptied, and "sample" leaves the
    // sample status as is.
    if (status == QLatin1String("none")) {
        internals(model).setStatus(std::nullopt);
    } else if (status == QLatin1String("empty")) {
        StatusResponse emptied = *model.status();
        emptied.vms.clear();
        internals(model).setStatus(emptied);
    }
    if (!reachable)
        internals(model).setConnection(ConnectionState::notRunning());

    SnapshotSidebar sidebar(model, selection);
    // Every case shares the fixed entries around the middle: two sections, the VM header, the
    // setup header with its two entries, and the footer.
    const QStringList expected = QStringList{QStringLiteral("Overview"), QStringLiteral("Activity"),
                                             QStringLiteral("header: Virtual Machines")}
        + middle
        + QStringList{QStringLiteral("header: Setup"), QStringLiteral("Agents"), QStringLiteral("Settings"),
                      QStringLiteral("footer")};
    QCOMPARE(sidebar.entries(), expected);
    // No selection is turned into an empty string, which is how the data rows write it.
    QCOMPARE(sidebar.selectedEntry().value_or(QString()), selected);
}

void TestScreenshotsScenes::sidebarFooterReachesPastTheRows()
{
    SampleModel sample;
    SnapshotSidebar sidebar(sample.model, SidebarItem::overview());
    // Laying out at exactly the column width makes both margins measurable against the sidebar's
    // own width.
    layOut(&sidebar, QSize(SnapshotSidebar::columnWidth, 700));
    const auto span = [&](const QWidget *widget) {
        const QPoint left = widget->mapTo(&sidebar, QPoint(0, 0));
        // The pair holds the distance from the sidebar's left edge and the distance from its right
        // edge.
        return std::pair(left.x(), sidebar.width() - (left.x() + widget->width()));
    };
    // The rows keep 10 pixels from either side; the footer 6 fewer.
    QLabel *header = nullptr;
    // The header is found by its visible text; if several labels matched, the last one found would
    // be used, and none fails the check below.
    for (QLabel *label : sidebar.findChildren<QLabel *>())
        if (label->text() == QStringLiteral("Virtual Machines"))
            header = label;
    QVERIFY(header);
    QCOMPARE(span(header), std::pair(10, 10));
    const auto *footer = sidebar.findChild<SidebarFooter *>();
    QVERIFY(footer);
    // 4 pixels a side is the rows' 10 minus the footer's 6.
    QCOMPARE(span(footer), std::pair(4, 4));
}

void TestScreenshotsScenes::sidebarRowsCarryAgentMarks()
{
    SampleModel sample;
    AppModel &model = sample.model;
    StatusResponse status = *model.status();
    // Pausing every VM's agent lets the test see each row's own pause mark before the global pause
    // is set.
    for (VmEntry &vm : status.vms)
        vm.agent.paused = true;
    internals(model).setStatus(status);
    // Marking only the Ubuntu VM as recently used by an agent should give only that row the
    // sparkle and the "Agent working" line.
    internals(model).setRecentAgentVMs({vmKey(ubuntuVM)});

    auto rowsOf = [](SnapshotSidebar &sidebar) {
        // Rows are keyed by their displayed name; the size check against 3 would catch two rows
        // sharing a name.
        QHash<QString, VMSidebarRow *> rows;
        for (VMSidebarRow *row : sidebar.findChildren<VMSidebarRow *>())
            rows.insert(row->name(), row);
        return rows;
    };
    {
        SnapshotSidebar sidebar(model, SidebarItem::overview());
        const auto rows = rowsOf(sidebar);
        QCOMPARE(rows.size(), 3);
        QVERIFY(rows.value(QStringLiteral("Ubuntu 24.04"))->showsSparkle());
        QCOMPARE(rows.value(QStringLiteral("Ubuntu 24.04"))->statusLine(), QStringLiteral("Agent working"));
        QVERIFY(!rows.value(QStringLiteral("Windows 11"))->showsSparkle());
        // Each VM's own pause shows while the global pause is off.
        QVERIFY(rows.value(QStringLiteral("Windows 11"))->showsPause());
    }
    // With the global pause set, no row shows its own pause, though every VM is still paused.
    status.policy.agentsPaused = true;
    internals(model).setStatus(status);
    SnapshotSidebar sidebar(model, SidebarItem::overview());
    for (VMSidebarRow *row : rowsOf(sidebar))
        QVERIFY2(!row->showsPause(), qPrintable(row->name()));
}

// ---- menu-bar scene

void TestScreenshotsScenes::menuBarRows_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("vmRows");     // main panel, between the first two separators
    QTest::addColumn<QString>("pauseRow");
    QTest::addColumn<QStringList>("submenu");

    // The submenu belongs to the highlighted first row, the Windows VM, and lists its state, the
    // agent toggles and its actions.
    QTest::newRow("sample")
        << "sample"
        << QStringList{QStringLiteral("[pc] Windows 11 > (highlighted)"), QStringLiteral("[terminal] Ubuntu 24.04 >"),
                       QStringLiteral("[apple.logo] macOS Sequoia >")}
        << "Pause All Agents"
        << QStringList{QStringLiteral("Running · 10.211.55.3 (disabled)"), QStringLiteral("---"),
                       QStringLiteral("✓ Allow Agent Control"), QStringLiteral("Take Back Control"), QStringLiteral("---"),
                       QStringLiteral("Shut Down"), QStringLiteral("Show in Quorvex…")};
    // Without VMs there are no VM rows and no submenu, while the pause row stays.
    QTest::newRow("no VMs") << "no VMs" << QStringList{} << "Pause All Agents" << QStringList{};
    QTest::newRow("agent working on the second VM")
        << "working"
        << QStringList{QStringLiteral("[pc] Windows 11 > (highlighted)"),
                       QStringLiteral("[terminal] Ubuntu 24.04, agent working >"),
                       QStringLiteral("[apple.logo] macOS Sequoia >")}
        << "Pause All Agents"
        << QStringList{QStringLiteral("Running · 10.211.55.3 (disabled)"), QStringLiteral("---"),
                       QStringLiteral("✓ Allow Agent Control"), QStringLiteral("Take Back Control"), QStringLiteral("---"),
                       QStringLiteral("Shut Down"), QStringLiteral("Show in Quorvex…")};
    // The global pause checks the pause row and disables "Take Back Control" for the VM.
    QTest::newRow("global pause")
        << "global pause"
        << QStringList{QStringLiteral("[pc] Windows 11 > (highlighted)"), QStringLiteral("[terminal] Ubuntu 24.04 >"),
                       QStringLiteral("[apple.logo] macOS Sequoia >")}
        << "✓ Pause All Agents"
        << QStringList{QStringLiteral("Running · 10.211.55.3 (disabled)"), QStringLiteral("---"),
                       QStringLiteral("✓ Allow Agent Control"), QStringLiteral("Take Back Control (disabled)"),
                       QStringLiteral("---"), QStringLiteral("Shut Down"), QStringLiteral("Show in Quorvex…")};
    // A stopping first VM with its agent paused shows "Stopping…" as its state, a checked "Take
    // Back Control" and no "Shut Down" row.
    QTest::newRow("first VM taken back, mid-transition")
        << "transition"
        << QStringList{QStringLiteral("[pc] Windows 11 > (highlighted)"), QStringLiteral("[terminal] Ubuntu 24.04 >"),
                       QStringLiteral("[apple.logo] macOS Sequoia >")}
        << "Pause All Agents"
        << QStringList{QStringLiteral("Stopping… (disabled)"), QStringLiteral("---"), QStringLiteral("✓ Allow Agent Control"),
                       QStringLiteral("✓ Take Back Control"), QStringLiteral("---"), QStringLiteral("Show in Quorvex…")};
}

void TestScreenshotsScenes::menuBarRows()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, vmRows);
    QFETCH(QString, pauseRow);
    QFETCH(QStringList, submenu);

    SampleModel sample;
    AppModel &model = sample.model;
    // The status is copied, changed for the chosen setup, then written back in one setStatus call.
    StatusResponse status = *model.status();
    if (setup == QLatin1String("no VMs"))
        status.vms.clear();
    if (setup == QLatin1String("global pause"))
        status.policy.agentsPaused = true;
    if (setup == QLatin1String("transition")) {
        status.vms[0].state = QStringLiteral("stopping");
        status.vms[0].agent.paused = true;
    }
    internals(model).setStatus(status);
    // Only the "working" setup marks a VM as recently used by an agent; every other row clears the
    // set so the sample's marks do not carry over.
    internals(model).setRecentAgentVMs(setup == QLatin1String("working") ? QSet<QString>{vmKey(ubuntuVM)} : QSet<QString>{});

    MenuBarSnapshot scene(model);
    // The shortcut text is built with QKeySequence's native text, so the expected rows match
    // whatever modifier names the platform shows.
    const QStringList expected = QStringList{model.menuHeadline() + QStringLiteral(" (disabled)"), QStringLiteral("---")}
        + vmRows
        + QStringList{QStringLiteral("---"), pauseRow, QStringLiteral("---"), QStringLiteral("Open Quorvex…"),
                      QStringLiteral("Settings… {")
                          + QKeySequence(Qt::CTRL | Qt::Key_Comma).toString(QKeySequence::NativeText) + QLatin1Char('}'),
                      QStringLiteral("---"),
                      QStringLiteral("Quit Quorvex {")
                          + QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText) + QLatin1Char('}')};
    QCOMPARE(describe(scene.mainRows()), expected);
    QCOMPARE(describe(scene.submenuRows()), submenu);
}

// ---- catalogue

void TestScreenshotsScenes::catalogueNames()
{
    // This fixed order is what the index-based lookups in the other tests rely on.
    const QList<SnapshotScene> scenes = SnapshotScenes::all();
    QCOMPARE(names(scenes),
             (QStringList{"01-overview", "02-vm-windows-running", "03-vm-ubuntu-inside-agent", "04-vm-macos-stopped",
                          "05-activity", "06-agents", "07-settings", "08-settings-window", "09-menu-bar",
                          "10-overview-agents-paused", "11-daemon-lost-stale-data", "12-daemon-not-running",
                          "13-onboarding-no-cli", "14-starting-daemon", "15-no-vms", "16-sheet-take-snapshot",
                          "17-sheet-password", "18-sheet-diagnostics", "19-sheet-setup-result"}));
    // The two-digit prefixes of the scenes that grow to fit their content, in catalogue order.
    QStringList growing;
    for (const SnapshotScene &scene : scenes)
        if (scene.growToFit)
            growing << scene.name.left(2);
    QCOMPARE(growing, (QStringList{"01", "02", "03", "04", "06", "07", "08", "10", "11", "15"}));
    // Indices 7, 8 and 17 are the settings window, the menu bar and the diagnostics sheet, which
    // set their own capture sizes.
    QCOMPARE(scenes.at(7).size, QSize(580, 640));
    QCOMPARE(scenes.at(8).size, QSize(700, 470));
    QCOMPARE(scenes.at(17).size, QSize(600, 540));
}

void TestScreenshotsScenes::filterKeepsCatalogueOrder_data()
{
    QTest::addColumn<std::optional<QString>>("filter");
    QTest::addColumn<QStringList>("kept"); // name prefixes

    // As the rows show, a scene is kept when the filter text occurs in its name: "vm" also catches
    // "15-no-vms".
    QTest::newRow("sheet") << std::optional<QString>(QStringLiteral("sheet")) << QStringList{"16", "17", "18", "19"};
    QTest::newRow("vm") << std::optional<QString>(QStringLiteral("vm")) << QStringList{"02", "03", "04", "15"};
    // Matching is case-sensitive, so "Overview" finds nothing among the lower-case names.
    QTest::newRow("case matters") << std::optional<QString>(QStringLiteral("Overview")) << QStringList{};
    // An empty filter text keeps nothing, while no filter at all keeps every scene in order.
    QTest::newRow("empty text") << std::optional<QString>(QString()) << QStringList{};
    QTest::newRow("no filter") << std::optional<QString>() << QStringList{"01", "02", "03", "04", "05", "06", "07",
                                                                         "08", "09", "10", "11", "12", "13", "14",
                                                                         "15", "16", "17", "18", "19"};
}

void TestScreenshotsScenes::filterKeepsCatalogueOrder()
{
    QFETCH(std::optional<QString>, filter);
    QFETCH(QStringList, kept);
    QStringList found;
    for (const SnapshotScene &scene : SnapshotScenes::all())
        if (SnapshotRenderer::matchesFilter(scene.name, filter))
            found << scene.name.left(2);
    QCOMPARE(found, kept);
}

void TestScreenshotsScenes::liveSceneNames_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("vmName");
    QTest::addColumn<QString>("scene");

    // The name is lowercased and each blank or dot becomes one dash, so "Ubuntu 24.04" at position
    // 2 gives "live-02-vm-2-ubuntu-24-04".
    QTest::newRow("plain") << 1 << "Windows 11" << "live-02-vm-1-windows-11";
    QTest::newRow("dot") << 2 << "Ubuntu 24.04" << "live-02-vm-2-ubuntu-24-04";
    // Blanks are not merged or trimmed: two blanks make two dashes and a trailing blank a trailing
    // dash.
    QTest::newRow("two blanks") << 3 << "Dev  Box" << "live-02-vm-3-dev--box";
    QTest::newRow("trailing blank") << 1 << "Box " << "live-02-vm-1-box-";
    // Letters outside ASCII are kept, lowercased, rather than replaced.
    QTest::newRow("letters outside ASCII") << 1 << QStringLiteral("Ünïcode Straße") << QStringLiteral("live-02-vm-1-ünïcode-straße");
    // An empty name still yields the prefix and position, ending in a dash.
    QTest::newRow("empty name") << 4 << "" << "live-02-vm-4-";
    // One character outside the basic plane is one dash, not two.
    QTest::newRow("emoji") << 1 << QStringLiteral("VM \U0001F600") << "live-02-vm-1-vm--";
}

void TestScreenshotsScenes::liveSceneNames()
{
    QFETCH(int, position);
    QFETCH(QString, vmName);
    QFETCH(QString, scene);
    QCOMPARE(SnapshotScenes::liveVMSceneName(position, vmName), scene);
}

void TestScreenshotsScenes::failedAgentEventIsSelected_data()
{
    QTest::addColumn<QList<ActivityEvent>>("events");
    // The index is looked up in the model's feed after ingestion, so the expected event is named
    // by its id in the feed's own order.
    QTest::addColumn<int>("selected"); // index into events, -1 for none

    QTest::newRow("newest failure is the user's")
        << QList<ActivityEvent>{activityEvent("mcp", true, 1), activityEvent("mcp", false, 2), activityEvent("user", false, 3)} << 1;
    QTest::newRow("tool failures are not agents'")
        << QList<ActivityEvent>{activityEvent("mac", false, 1), activityEvent("cli", false, 2), activityEvent("mcp", true, 3)} << 0;
    QTest::newRow("only successes") << QList<ActivityEvent>{activityEvent("mcp", true, 1), activityEvent("mac", true, 2)} << -1;
    QTest::newRow("empty feed") << QList<ActivityEvent>{} << -1;
}

void TestScreenshotsScenes::failedAgentEventIsSelected()
{
    QFETCH(QList<ActivityEvent>, events);
    QFETCH(int, selected);

    SampleModel sample;
    AppModel &model = sample.model;
    internals(model).setFeed(feedOf(events));
    // A stale selection is set first so the check below shows prepare replaces or clears it rather
    // than leaving it.
    model.setActivitySelection(QStringLiteral("stale"));
    // Index 4 is the activity scene; the name check guards against a reordered catalogue.
    const SnapshotScene scene = SnapshotScenes::all().at(4);
    QCOMPARE(scene.name, QStringLiteral("05-activity"));
    scene.prepare(model);
    QCOMPARE(model.selection(), std::optional(SidebarItem::activity()));
    const std::optional<QString> expected =
        selected < 0 ? std::nullopt : std::optional<QString>(model.feed().events().at(selected).id);
    QCOMPARE(model.activitySelection(), expected);
    scene.cleanUp(model);
    // cleanUp clears the activity selection whatever prepare chose.
    QCOMPARE(model.activitySelection(), std::optional<QString>());
}

void TestScreenshotsScenes::sceneStepsGiveTheModelBack()
{
    SampleModel sample;
    AppModel &model = sample.model;
    const StatusResponse original = *model.status();
    const QList<SnapshotScene> scenes = SnapshotScenes::all();

    // The lost daemon keeps its data.
    const SnapshotScene &lost = scenes.at(10);
    lost.prepare(model);
    QCOMPARE(model.connection().kind(), ConnectionState::Kind::notRunning);
    QCOMPARE(model.connection().problem()->message, QStringLiteral("The daemon quit unexpectedly (status 1)."));
    QCOMPARE(model.connection().problem()->detail,
             std::optional<QString>(QStringLiteral("Traceback (most recent call last):\n"
                                                   "  File \"hostwarden/daemon.py\", line 88, in serve\n"
                                                   "OSError: [Errno 48] Address already in use")));
    QCOMPARE(model.status(), std::optional(original));
    // The lost-daemon scene also selects the Windows VM.
    QCOMPARE(model.selection(), std::optional(SidebarItem::vm(windowsVM)));
    lost.cleanUp(model);
    // cleanUp gives back a connected state.
    QCOMPARE(model.connection(), ConnectionState::connected());

    // No VMs, then the status in full again.
    const SnapshotScene &noVMs = scenes.at(14);
    noVMs.prepare(model);
    QVERIFY(model.status()->vms.isEmpty());
    noVMs.cleanUp(model);
    QCOMPARE(model.status(), std::optional(original));

    // Empty states: no data, the given connection; afterwards connected.
    struct Expectation {
        int index;
        ConnectionState connection;
    };
    // Indices 11 to 13 are the daemon-not-running, onboarding-no-cli and starting-daemon scenes;
    // each drops the status and sets its own connection.
    for (const Expectation &e :
         {Expectation{11, ConnectionState::notRunning(DaemonProblem{QStringLiteral("The daemon isn’t running"), std::nullopt})},
          Expectation{12, ConnectionState::noCLI()}, Expectation{13, ConnectionState::starting()}}) {
        // Selecting Agents before each prepare shows that the scene moves the selection to
        // Overview itself.
        model.setSelection(SidebarItem::agents());
        scenes.at(e.index).prepare(model);
        QCOMPARE(model.connection(), e.connection);
        QCOMPARE(model.status(), std::optional<StatusResponse>());
        QCOMPARE(model.selection(), std::optional(SidebarItem::overview()));
        if (e.connection.kind() == ConnectionState::Kind::noCLI)
            QCOMPARE(model.repositoryHint(), std::optional<QString>()); // no source checkout here
        scenes.at(e.index).cleanUp(model);
        QCOMPARE(model.connection(), ConnectionState::connected());
        // After each cleanUp the original status is back, so the next iteration starts from the
        // same model.
        QCOMPARE(model.status(), std::optional(original));
    }
}

void TestScreenshotsScenes::wholeCatalogueBuildsOnOneModel()
{
    SampleModel sample;
    AppModel &model = sample.model;
    const StatusResponse original = *model.status();
    // All nineteen scenes run one after another on the same model, so state left by one scene's
    // cleanUp would reach the next scene and the checks after the loop.
    for (const SnapshotScene &scene : SnapshotScenes::all()) {
        scene.prepare(model);
        std::unique_ptr<QWidget> view(scene.makeView(model));
        QVERIFY2(view, qPrintable(scene.name));
        // The view is destroyed before cleanUp runs, so no view outlives the state it was built
        // from.
        view.reset();
        scene.cleanUp(model);
    }
    QCOMPARE(model.status(), std::optional(original));
    QCOMPARE(model.connection(), ConnectionState::connected());
    QCOMPARE(model.activitySelection(), std::optional<QString>());
}

void TestScreenshotsScenes::sheetsFindAVMWithoutTheSampleOne()
{
    SampleModel sample;
    AppModel &model = sample.model;
    const QList<SnapshotScene> scenes = SnapshotScenes::all();
    auto titles = [&] {
        QStringList list;
        // Indices 15 and 16 are the snapshot and password sheets; each is prepared and built, and
        // a missing view gives an empty title that fails the comparison.
        for (int index : {15, 16}) {
            scenes.at(index).prepare(model);
            std::unique_ptr<QWidget> view(scenes.at(index).makeView(model));
            list << (view ? view->windowTitle() : QString());
        }
        return list;
    };

    // The sheets take the model's record of the sample VM…
    StatusResponse status = *model.status();
    // Renaming the first VM in the model shows the sheets take the name from the model's record,
    // not from the fixture.
    status.vms[0].name = QStringLiteral("Renamed");
    internals(model).setStatus(status);
    QCOMPARE(titles(), (QStringList{QStringLiteral("Take a Snapshot of “Renamed”"),
                                    QStringLiteral("Sign-in Password for “Renamed”")}));

    // …and the first fixture VM when the model does not know it.
    status.vms.removeFirst();
    internals(model).setStatus(status);
    QVERIFY(!model.vm(windowsVM));
    const QString fixture = MockFixtures::vms().first().entry.name;
    QCOMPARE(titles(), (QStringList{QStringLiteral("Take a Snapshot of “") + fixture + QStringLiteral("”"),
                                    QStringLiteral("Sign-in Password for “") + fixture + QStringLiteral("”")}));
}

// ---- engines

void TestScreenshotsScenes::overflowTakesTheLargest_data()
{
    QTest::addColumn<QList<int>>("contents"); // content heights of the scroll areas
    QTest::addColumn<bool>("hideSecond");
    QTest::addColumn<int>("overflow");        // -1 for none

    // Each area gets half of the 400-pixel view.
    QTest::newRow("two areas") << QList<int>{200 + 300, 200 + 500} << false << 500;
    // With the second area hidden, the first has all 400 pixels, so its overflow is 500 - 400 =
    // 100 and the hidden 1300 is ignored.
    QTest::newRow("hidden area does not count") << QList<int>{200 + 300, 400 + 900} << true << 100;
    // Both contents fit within 200 pixels, so there is no overflow, written as -1.
    QTest::newRow("everything fits") << QList<int>{100, 150} << false << -1;
}

void TestScreenshotsScenes::overflowTakesTheLargest()
{
    QFETCH(QList<int>, contents);
    QFETCH(bool, hideSecond);
    QFETCH(int, overflow);

    std::unique_ptr<QWidget> view(scrollingView(contents, hideSecond));
    layOut(view.get(), QSize(300, 400));
    // No overflow maps to -1 to match the data column.
    QCOMPARE(SnapshotRenderer::overflow(view.get()).value_or(-1), overflow);
}

void TestScreenshotsScenes::windowCaptureGrowsOnce_data()
{
    QTest::addColumn<int>("contentHeight");
    QTest::addColumn<bool>("growToFit");
    QTest::addColumn<int>("imageHeight");

    // Content under the 300-pixel window leaves the height unchanged.
    QTest::newRow("fits") << 200 << true << 300;
    QTest::newRow("one pixel over keeps its height") << 301 << true << 300;
    // 450 pixels of content overflow the 300-pixel window by 150, and growing by that gives 450.
    QTest::newRow("grows by the overflow") << 450 << true << 450;
    // Growth stops at a height of 6000, however far the content reaches.
    QTest::newRow("capped") << 9000 << true << 6000;
    // Without growToFit the capture keeps the requested 300 even when the content overflows.
    QTest::newRow("not asked to grow") << 450 << false << 300;
}

void TestScreenshotsScenes::windowCaptureGrowsOnce()
{
    QFETCH(int, contentHeight);
    QFETCH(bool, growToFit);
    QFETCH(int, imageHeight);

    BootClock clock;
    const SnapshotRenderer::CaptureSettings settings{QSize(400, 300), growToFit, false};
    const std::optional<QImage> image =
        QCoro::waitFor(SnapshotRenderer::captureInWindow(scrollingView({contentHeight}), settings, clock));
    QVERIFY(image);
    // Dividing by the device pixel ratio compares logical sizes, so the check holds at any screen
    // scale.
    QCOMPARE(image->size() / image->devicePixelRatio(), QSize(400, imageHeight));
}

void TestScreenshotsScenes::imageCaptureIsTwiceTheSize()
{
    // No grow step with this engine, whatever the scene asks.
    const SnapshotRenderer::CaptureSettings settings{QSize(400, 300), true, false};
    // Content that overflows and a scene asking to grow still give exactly twice the requested
    // size, 800 by 600.
    const std::optional<QImage> image = SnapshotRenderer::captureAsImage(scrollingView({450}), settings);
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(800, 600));
    // The captured image must also encode to non-empty PNG bytes.
    QVERIFY(!SnapshotRenderer::encodePNG(*image).isEmpty());
}

void TestScreenshotsScenes::secretsShowBulletsOnly()
{
    QWidget root;
    auto *layout = new QVBoxLayout(&root);
    // The field is revealed before masking so the check shows maskSecrets hides a secret that was
    // showing.
    auto *field = new SecretField(QStringLiteral("qvx_abcdefghijklmnop1234"));
    layout->addWidget(field);
    field->setRevealed(true);
    SnapshotRenderer::maskSecrets(&root);
    QVERIFY(!field->isRevealed());
    // Sixteen bullets (U+2022) are expected against a 24-character value, and none of its
    // characters remain.
    QCOMPARE(field->shownText(), QString(16, QChar(0x2022)));
}

// ---- files

void TestScreenshotsScenes::outputFiles_data()
{
    QTest::addColumn<QString>("existing"); // what stands at the path before
    QTest::addColumn<bool>("privateMode");
    QTest::addColumn<bool>("written");
    QTest::addColumn<int>("mode");         // afterwards, -1: not looked at

    // umask(0) returns the current mask, which is restored at once; a new file then gets 0666
    // minus the mask, so a mask of 022 gives 0644.
    QTest::newRow("new file") << "nothing" << false << true << (0666 & ~[] { const mode_t m = ::umask(0); ::umask(m); return int(m); }());
    QTest::newRow("new private file") << "nothing" << true << true << 0600;
    // An existing file is made private when asked, and keeps its inode as checked at the end.
    QTest::newRow("older open file made private") << "file" << true << true << 0600;
    QTest::newRow("older file keeps its mode") << "file" << false << true << 0644;
    // A link, a fifo or a directory at the path makes writeFile return false and write nothing.
    QTest::newRow("symbolic link") << "link" << false << false << -1;
    QTest::newRow("fifo without reader") << "fifo" << false << false << -1;
    QTest::newRow("directory") << "directory" << false << false << -1;
}

void TestScreenshotsScenes::outputFiles()
{
    QFETCH(QString, existing);
    QFETCH(bool, privateMode);
    QFETCH(bool, written);
    QFETCH(int, mode);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("01-overview-light.png"));
    // A separate file that must come through every row unchanged; the link row points the output
    // path at it.
    const QString victim = dir.filePath(QStringLiteral("victim"));
    QVERIFY(TempHome::writeFile(victim, "untouched", 0644));
    // The inode stays 0 unless an older regular file is set up, and 0 skips the inode check at the
    // end.
    ino_t inode = 0;
    if (existing == QLatin1String("file")) {
        // The older content is longer than "PNGDATA", so reading back exactly "PNGDATA" shows the
        // file was truncated, not overwritten in part.
        QVERIFY(TempHome::writeFile(path, "an older and longer picture", 0644));
        // chmod sets the starting mode to 0644 explicitly so the expected mode afterwards is
        // known.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        inode = st.st_ino;
    } else if (existing == QLatin1String("link")) {
        QVERIFY(QFile::link(victim, path));
    } else if (existing == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    } else if (existing == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    }

    QCOMPARE(SnapshotRenderer::writeFile(path, "PNGDATA", privateMode), written);

    // This check runs before the early return, so it covers the rows that refuse to write as well.
    QFile victimFile(victim);
    QVERIFY(victimFile.open(QIODevice::ReadOnly));
    QCOMPARE(victimFile.readAll(), QByteArray("untouched"));
    if (!written)
        return;
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("PNGDATA"));
    QCOMPARE(TempHome::mode(path), mode);
    // Equal inodes show the older file was rewritten in place rather than replaced by a new one.
    if (inode) {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        QCOMPARE(st.st_ino, inode);
    }
}

void TestScreenshotsScenes::directoriesMadeHereArePrivate()
{
    QTemporaryDir dir;
    // The existing folder gets 0755 so the check below can tell it from the 0700 ones made here.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString deep = dir.filePath(QStringLiteral("a/b/c"));
    // No value back means success; the three missing levels a, a/b and a/b/c are all created.
    QCOMPARE(SnapshotRenderer::createDirectory(deep, true), std::optional<QString>());
    // A folder that was already there keeps its mode, even with private creation asked for.
    QCOMPARE(TempHome::mode(dir.path()), 0755); // there before: left alone
    for (const QString &made : {dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("a/b")), deep})
        QCOMPARE(TempHome::mode(made), 0700);
    // Existing folders are fine, however they were made.
    QCOMPARE(SnapshotRenderer::createDirectory(deep, false), std::optional<QString>());
    QCOMPARE(SnapshotRenderer::createDirectory(dir.path(), true), std::optional<QString>());
    QCOMPARE(TempHome::mode(dir.path()), 0755);
}

// Creates the application object and runs every private slot, including each data row of the
// data-driven ones.
QTEST_MAIN(TestScreenshotsScenes)
#include "tst_screenshots_scenes.moc"
