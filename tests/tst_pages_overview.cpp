#include "model/AppModel.h"
#include "daemon/VmKey.h"
#include "pages/OverviewPage.h"
#include "support/Accessibility.h"
#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"
#include "support/PageRender.h"
#include "support/StandInDaemon.h"
#include "widgets/CopyableValues.h"
#include "widgets/ErrorsAndNotices.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace ModelTest;
using namespace StandIn;

// Q_DECLARE_METATYPE lets Theme::Color serve as a QTest data column and be read with QFETCH; the
// declaration for Theme::Scheme below does the same for that type.
Q_DECLARE_METATYPE(Theme::Color)

namespace {

// Gathers the text of each QLabel under root that was not explicitly hidden, in findChildren
// order. isHidden ignores hidden ancestors, so a label inside a hidden container still counts.
QStringList labelTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>())
        if (!label->isHidden())
            texts << label->text();
    return texts;
}

} // namespace

Q_DECLARE_METATYPE(Theme::Scheme)

class TestPagesOverview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Theme::apply(Theme::Scheme::light); }
    void sampleData();
    void noStatus();
    void statusDot_data();
    void statusDot();
    void switchesNeedAReachableDaemon_data();
    void switchesNeedAReachableDaemon();
    void switchSendsOneField_data();
    void switchSendsOneField();
    void refusedSwitchMovesBackAndShowsTheError();
    void pausedPolicy();
    void tileDetailIsOneLine();
    void pauseTintFollowsTheScheme_data();
    void pauseTintFollowsTheScheme();
    void endpointsAndVersion();
    void gettingStartedNavigates();
    void sdkMissingWithError();
    void render();
};

void TestPagesOverview::sampleData()
{
    // Snapshot mode plus prepareForSnapshots fills the model with sample data; QCoro::waitFor runs
    // the coroutine to completion before the page is built.
    Harness h(AppModel::Mode::snapshot, false);
    QCoro::waitFor(h.model->prepareForSnapshots());
    OverviewPage page(*h.model);
    QCOMPARE(page.vmTile()->value(), QStringLiteral("3"));
    QCOMPARE(page.vmTile()->title(), QStringLiteral("Virtual machines"));
    QVERIFY(page.vmTile()->detail().endsWith(QStringLiteral(" running")));
    QCOMPARE(page.actionsTile()->title(), QStringLiteral("Agent actions today"));
    QCOMPARE(page.activeTile()->title(), QStringLiteral("Working now"));
    // The tile's accessible name joins title, value and detail with commas, so a screen reader
    // hears all three.
    QCOMPARE(page.vmTile()->accessibleName(),
             QStringLiteral("Virtual machines, 3, ") + page.vmTile()->detail());
    QCOMPARE(page.daemonStatusText()->text(), QStringLiteral("Sample data (no daemon)"));
    QCOMPARE(page.daemonStatusRow()->accessibleName(), QStringLiteral("Daemon status: Sample data (no daemon)"));
    // Sample data gets purple, apart from the live colours tried in statusDot.
    QCOMPARE(page.daemonStatusColor(), Theme::color(Theme::Color::purple));
    QCOMPARE(page.parallelsVersion()->text(), QStringLiteral("26.1.1 (57300)"));
    QCOMPARE(page.parallelsEdition()->text(), QStringLiteral("Pro Edition"));
    QVERIFY(!page.sdkAvailable()->isHidden());
    QCOMPARE(page.sdkAvailable()->accessibleName(), QStringLiteral("Virtualization SDK available"));
    QVERIFY(page.sdkMissing()->isHidden());
    QVERIFY(!page.chooseVMButton()->isHidden());
    // Every endpoint has its copy button.
    const QList<CopyButton *> copies = page.daemonSection()->findChildren<CopyButton *>();
    // There is one copy button for each MCP URL the model holds, and all of them share the same
    // accessible name.
    QCOMPARE(copies.size(), h.model->mcpURLs().size());
    for (const CopyButton *copy : copies)
        QCOMPARE(copy->accessibleName(), QStringLiteral("Copy URL"));
}

void TestPagesOverview::noStatus()
{
    Harness h(AppModel::Mode::live, false);
    // With the daemon not running, every count is zero and both version fields read Unknown.
    h.setConnection(ConnectionState::notRunning());
    OverviewPage page(*h.model);
    QCOMPARE(page.vmTile()->value(), QStringLiteral("0"));
    QCOMPARE(page.vmTile()->title(), QStringLiteral("Virtual machines"));
    QCOMPARE(page.vmTile()->detail(), QStringLiteral("None running"));
    QCOMPARE(page.actionsTile()->value(), QStringLiteral("0"));
    QCOMPARE(page.actionsTile()->detail(), QStringLiteral("No failures"));
    QCOMPARE(page.activeTile()->value(), QStringLiteral("Idle"));
    QVERIFY(!page.manageAllSwitch()->isChecked());
    QVERIFY(!page.pauseAllSwitch()->isChecked());
    QCOMPARE(page.parallelsVersion()->text(), QStringLiteral("Unknown"));
    QCOMPARE(page.parallelsEdition()->text(), QStringLiteral("Unknown"));
    QVERIFY(!page.sdkMissing()->isHidden());
    // The SDK-missing row shows, but with no error text its error label stays hidden.
    QVERIFY(page.sdkError()->isHidden());
    QVERIFY(page.chooseVMButton()->isHidden());
    // An empty endpoint list still shows its heading, with None in place of URLs, and no Version
    // row appears.
    QVERIFY(labelTexts(page.daemonSection()).contains(QStringLiteral("MCP endpoints")));
    QVERIFY(labelTexts(page.daemonSection()).contains(QStringLiteral("None")));
    QVERIFY(!labelTexts(page.daemonSection()).contains(QStringLiteral("Version")));
}

void TestPagesOverview::statusDot_data()
{
    QTest::addColumn<AppModel::Mode>("mode");
    QTest::addColumn<ConnectionState>("connection");
    QTest::addColumn<Theme::Color>("color");
    QTest::addColumn<QString>("text");
    // Checking and starting both show blue, each with its own words.
    QTest::newRow("checking") << AppModel::Mode::live << ConnectionState::checking() << Theme::Color::blue << "Connecting…";
    QTest::newRow("starting") << AppModel::Mode::live << ConnectionState::starting() << Theme::Color::blue << "Starting…";
    QTest::newRow("connected live") << AppModel::Mode::live << ConnectionState::connected() << Theme::Color::green << "Running";
    // The same connected state reads as sample data in mock mode, so the model's mode, not only
    // the connection, picks the dot.
    QTest::newRow("connected sample data") << AppModel::Mode::mock << ConnectionState::connected() << Theme::Color::purple
                                           << "Sample data (no daemon)";
    // A missing tool and a daemon that stopped with a problem both show orange.
    QTest::newRow("no tool") << AppModel::Mode::live << ConnectionState::noCLI() << Theme::Color::orange << "Not installed";
    QTest::newRow("not running") << AppModel::Mode::live
                                 << ConnectionState::notRunning(DaemonProblem{QStringLiteral("Lost"), std::nullopt})
                                 << Theme::Color::orange << "Not running";
}

void TestPagesOverview::statusDot()
{
    QFETCH(AppModel::Mode, mode);
    QFETCH(ConnectionState, connection);
    QFETCH(Theme::Color, color);
    QFETCH(QString, text);
    Harness h(mode, false);
    OverviewPage page(*h.model);
    // The connection is set after the page exists, so the dot must follow the change.
    h.setConnection(connection);
    QCOMPARE(page.daemonStatusColor(), Theme::color(color));
    QCOMPARE(page.daemonStatusText()->text(), text);
}

void TestPagesOverview::switchesNeedAReachableDaemon_data()
{
    QTest::addColumn<ConnectionState>("connection");
    QTest::addColumn<bool>("client");
    QTest::addColumn<bool>("enabled");
    // The switches are enabled only when the daemon is connected and the model has a client; each
    // other row leaves all three disabled.
    QTest::newRow("connected with a client") << ConnectionState::connected() << true << true;
    QTest::newRow("connected without a client") << ConnectionState::connected() << false << false;
    QTest::newRow("not running with a client") << ConnectionState::notRunning() << true << false;
    QTest::newRow("checking") << ConnectionState::checking() << true << false;
}

void TestPagesOverview::switchesNeedAReachableDaemon()
{
    QFETCH(ConnectionState, connection);
    QFETCH(bool, client);
    QFETCH(bool, enabled);
    Harness h;
    // Rows whose client column is false run with the harness client dropped.
    if (!client)
        h.dropClient();
    OverviewPage page(*h.model);
    h.setConnection(connection);
    QCOMPARE(page.agentSwitches()->isEnabled(), enabled);
    QCOMPARE(page.manageAllSwitch()->isEnabled(), enabled);
    QCOMPARE(page.pauseAllSwitch()->isEnabled(), enabled);
}

void TestPagesOverview::switchSendsOneField_data()
{
    QTest::addColumn<bool>("pause");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("key");
    QTest::addColumn<Operation>("operation");
    // Each operation in allOperations gets two rows, one per switch, so every way of operating a
    // switch is tried on both; key is the JSON field that switch must send.
    for (Operation operation : allOperations) {
        QTest::addRow("manage all, %s", operationName(operation))
            << false << "Let agents on this computer manage all VMs" << "manage_all_vms" << operation;
        QTest::addRow("pause all, %s", operationName(operation))
            << true << "Pause all agents" << "agents_paused" << operation;
    }
}

void TestPagesOverview::switchSendsOneField()
{
    QFETCH(bool, pause);
    QFETCH(QString, title);
    QFETCH(QString, key);
    QFETCH(Operation, operation);
    Harness h;
    h.setConnection(ConnectionState::connected());
    Policy answered = h.status()->policy;
    (pause ? answered.agentsPaused : answered.manageAllVMs) = true;
    h.daemon.setRoute("POST", "/api/policy", Reply::json(policyBody(answered)));
    OverviewPage page(*h.model);
    QCheckBox *toggle = pause ? page.pauseAllSwitch() : page.manageAllSwitch();
    QCOMPARE(accessibleName(toggle), title);
    // operate() drives the switch the way the row's operation names. The revision is noted right
    // after, before the daemon can answer.
    QVERIFY(operate(toggle, operation));
    const qint64 sent = h.revision();
    // Moves at once, before the daemon answers.
    QVERIFY(toggle->isChecked());
    QVERIFY(pause ? h.status()->policy.agentsPaused : h.status()->policy.manageAllVMs);
    QTRY_COMPARE(h.daemon.requests().size(), 1);
    const Request request = h.daemon.requests().first();
    QCOMPARE(request.path, QByteArray("/api/policy"));
    // The body carries only the switched field, e.g. {"agents_paused": true}, so the other policy
    // field is left alone on the daemon.
    QCOMPARE(bodyOf(request), QJsonObject({{key, true}}));
    // The answer has come back.
    QTRY_VERIFY(h.revision() > sent);

    // Another client turns it off again: the switch follows and sends nothing.
    h.daemon.clearRequests();
    StatusResponse changed = *h.status();
    (pause ? changed.policy.agentsPaused : changed.policy.manageAllVMs) = false;
    // A status from elsewhere is applied. The switch must update without sending, or a change made
    // by another client would echo back as a new request.
    internals(*h.model).apply(changed);
    QVERIFY(!toggle->isChecked());
    h.expectNoRequestSent();
}

void TestPagesOverview::refusedSwitchMovesBackAndShowsTheError()
{
    Harness h;
    h.setConnection(ConnectionState::connected());
    // The daemon refuses every policy change with 403 and an error body.
    h.daemon.setRoute("POST", "/api/policy", Reply::json(R"({"error":"policy is locked"})", 403));
    OverviewPage page(*h.model);
    page.pauseAllSwitch()->click();
    // The switch moves at once and then moves back when the refusal arrives.
    QVERIFY(page.pauseAllSwitch()->isChecked());
    QTRY_VERIFY(!page.pauseAllSwitch()->isChecked());
    QVERIFY(h.errors().contains(ErrorScope::policy()));
    auto *error = page.agentSwitches()->findChild<ScopedError *>();
    QVERIFY(error);
    QVERIFY(!error->isHidden());
    // The message stored under the policy scope is the one shown by the ScopedError inside the
    // switch group.
    QCOMPARE(error->error()->message(), h.errors().value(ErrorScope::policy()));
    // The refused request carried only the pause field.
    QVERIFY(QJsonDocument(bodyOf(h.daemon.requests().first())).toJson().contains("agents_paused"));
    QVERIFY(!QJsonDocument(bodyOf(h.daemon.requests().first())).toJson().contains("manage_all_vms"));
}

void TestPagesOverview::pausedPolicy()
{
    Harness h;
    h.setConnection(ConnectionState::connected());
    OverviewPage page(*h.model);
    QCOMPARE(page.pauseExplanation()->text(),
             QStringLiteral("Stops every agent on every VM at once. Use it to take back control."));
    // One VM with agents active highlights the tile, which names that VM.
    internals(*h.model).setAgentsActive(true);
    internals(*h.model).setRecentAgentVMs({vmKey(vm1)});
    QVERIFY(page.activeTile()->isHighlighted());
    QCOMPARE(page.activeTile()->value(), QStringLiteral("1 VM"));
    QCOMPARE(page.activeTile()->detail(), QStringLiteral("Build VM 1"));
    // The copy of the current status differs only in the pause flag.
    StatusResponse paused = *h.status();
    paused.policy.agentsPaused = true;
    // Pausing overrides the activity: the tile reads Paused and loses its highlight, though the
    // recent VM is still set.
    internals(*h.model).apply(paused);
    QVERIFY(page.pauseAllSwitch()->isChecked());
    QCOMPARE(page.pauseExplanation()->text(), QStringLiteral("Agents can’t act on any VM until you turn this off."));
    QCOMPARE(page.activeTile()->value(), QStringLiteral("Paused"));
    QCOMPARE(page.activeTile()->detail(), QStringLiteral("All agents paused"));
    QVERIFY(!page.activeTile()->isHighlighted());
}

void TestPagesOverview::tileDetailIsOneLine()
{
    Harness h;
    h.setConnection(ConnectionState::connected());
    // Two long names make sure the joined detail cannot fit one line of a 920-wide page.
    internals(*h.model).updateVM(vm1, [](VmEntry &vm) { vm.name = QStringLiteral("Windows 11 Development Workstation"); });
    internals(*h.model).updateVM(vm2, [](VmEntry &vm) { vm.name = QStringLiteral("Ubuntu 24.04 Build and Test Server"); });
    internals(*h.model).setAgentsActive(true);
    internals(*h.model).setRecentAgentVMs({vmKey(vm1), vmKey(vm2)});
    OverviewPage page(*h.model);
    page.resize(920, 1000);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    StatTile *tile = page.activeTile();
    const QString whole = QStringLiteral("Windows 11 Development Workstation, Ubuntu 24.04 Build and Test Server");
    QCOMPARE(tile->value(), QStringLiteral("2 VMs"));
    QCOMPARE(tile->detail(), whole);

    // Title, value and detail, top to bottom; the detail is the last.
    const QList<QLabel *> labels = tile->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 3);
    QLabel *detail = labels.at(2);
    const QString shown = detail->text();
    // The shown detail ends in an ellipsis and, without it, is a prefix of the whole text, so it
    // is cut at the end; "Windows 11 Development Workstation, Ubu…" would pass.
    QVERIFY2(shown.endsWith(QStringLiteral("…")), qPrintable(shown));
    QVERIFY(whole.startsWith(shown.chopped(1)));
    QVERIFY(!shown.contains(QLatin1Char('\n')));
    // The elided text fits the label's contents width and stays under two line spacings, so it
    // occupies one line.
    QVERIFY2(detail->fontMetrics().horizontalAdvance(shown) <= detail->contentsRect().width(), qPrintable(shown));
    QVERIFY(detail->height() < 2 * detail->fontMetrics().lineSpacing());
    // The detail sits below the value label and wholly inside the tile.
    QVERIFY(labels.at(1)->geometry().bottom() < detail->geometry().top());
    QVERIFY(tile->rect().contains(detail->geometry()));
    // The whole text stays in the tool tip and in what is read out.
    QCOMPARE(detail->toolTip(), whole);
    QCOMPARE(tile->accessibleName(), QStringLiteral("Working now, 2 VMs, ") + whole);
    // The three tiles keep sharing the row evenly.
    QVERIFY(qAbs(tile->width() - page.vmTile()->width()) <= 2);

    // A short detail shows whole.
    internals(*h.model).setRecentAgentVMs({vmKey(vm2)});
    // QTRY gives the page time to update the shown text after the model changes.
    QTRY_COMPARE(detail->text(), QStringLiteral("Ubuntu 24.04 Build and Test Server"));
    if (PageRender::wanted()) {
        // The long-name case is rendered with both VMs back in the tile.
        internals(*h.model).setRecentAgentVMs({vmKey(vm1), vmKey(vm2)});
        QVERIFY(PageRender::renderBoth(&page, QStringLiteral("overview-long-names"), QSize(920, 1000)));
    }
}

void TestPagesOverview::pauseTintFollowsTheScheme_data()
{
    QTest::addColumn<Theme::Scheme>("built");
    QTest::addColumn<Theme::Scheme>("switched");
    QTest::newRow("light to dark") << Theme::Scheme::light << Theme::Scheme::dark;
    QTest::newRow("dark to light") << Theme::Scheme::dark << Theme::Scheme::light;
}

void TestPagesOverview::pauseTintFollowsTheScheme()
{
    QFETCH(Theme::Scheme, built);
    QFETCH(Theme::Scheme, switched);
    Harness h;
    Theme::apply(built);
    OverviewPage page(*h.model);
    page.show();
    QCheckBox *pause = page.pauseAllSwitch();
    // The pause switch's Text colour is the red of the scheme the page was built in.
    QCOMPARE(pause->palette().color(QPalette::Text), Theme::color(Theme::Color::red, built));
    Theme::apply(switched);
    // Fusion draws the check mark in the Text colour: red of the scheme in
    // force; the box follows the scheme as everything else does (a change of
    // the application's palette reaches a window's widgets with the event loop).
    const QPalette expected = Theme::palette(switched);
    // QTRY on the manage switch waits until the new palette has arrived; the pause switch's checks
    // after it then need no wait.
    QTRY_COMPARE(page.manageAllSwitch()->palette().color(QPalette::Base), expected.color(QPalette::Base));
    QCOMPARE(pause->palette().color(QPalette::Base), expected.color(QPalette::Base));
    QCOMPARE(pause->palette().color(QPalette::Text), Theme::color(Theme::Color::red, switched));
    // Restores light for later tests.
    Theme::apply(Theme::Scheme::light);
}

void TestPagesOverview::endpointsAndVersion()
{
    Harness h;
    OverviewPage page(*h.model);
    // The daemon version from the harness status appears as a plain label.
    QVERIFY(labelTexts(page.daemonSection()).contains(QStringLiteral("1.4.0")));
    StatusResponse two = *h.status();
    // One loopback and one shared-network address are applied as a new status.
    two.daemon->mcpUrls = {QStringLiteral("http://127.0.0.1:7865/mcp"), QStringLiteral("http://10.211.55.2:7865/mcp")};
    internals(*h.model).apply(two);
    const QStringList texts = labelTexts(page.daemonSection());
    // Each URL gets its own MCP endpoint label, plus a line naming where it is reached from.
    QCOMPARE(texts.count(QStringLiteral("MCP endpoint")), 2);
    QVERIFY(texts.contains(QStringLiteral("On this computer")));
    QVERIFY(texts.contains(QStringLiteral("From VMs · Shared network")));
    QList<QString> values;
    for (const CopyableValue *value : page.daemonSection()->findChildren<CopyableValue *>())
        values << value->value();
    // The copyable values come in the same order as the URLs in the status.
    QCOMPARE(values, two.daemon->mcpUrls);
}

void TestPagesOverview::gettingStartedNavigates()
{
    Harness h;
    // Stopping the VM at index 0 makes vm2 the first running VM.
    h.setVMState(0, QStringLiteral("stopped"));
    OverviewPage page(*h.model);
    QCOMPARE(page.openAgentsButton()->text(), QStringLiteral("Open Agents"));
    page.openAgentsButton()->click();
    // Open Agents selects the agents sidebar item.
    QCOMPARE(h.model->selection(), std::optional(SidebarItem::agents()));
    // The first running VM, though it is second in the list.
    page.chooseVMButton()->click();
    QCOMPARE(h.model->selection(), std::optional(SidebarItem::vm(vm2)));
    h.setVMState(1, QStringLiteral("stopped"));
    page.chooseVMButton()->click();
    // With the VM at index 1 stopped as well, the button picks vm1.
    QCOMPARE(h.model->selection(), std::optional(SidebarItem::vm(vm1)));
    StatusResponse empty = *h.status();
    empty.vms.clear();
    internals(*h.model).apply(empty);
    // With no VMs, the button hides.
    QVERIFY(page.chooseVMButton()->isHidden());
}

void TestPagesOverview::sdkMissingWithError()
{
    Harness h;
    StatusResponse status = *h.status();
    // The four values are read back below as the version, the edition, the SDK's absence and its
    // error; the error holds markup.
    status.parallels = ParallelsStatus{QStringLiteral("Desktop 20.1.0"), QStringLiteral("business edition"), false,
                                       QStringLiteral("<b>SDK</b> not found")};
    internals(*h.model).apply(status);
    OverviewPage page(*h.model);
    // The leading word of the version is dropped, and the edition's first letter is raised, so
    // business edition becomes Business edition.
    QCOMPARE(page.parallelsVersion()->text(), QStringLiteral("20.1.0"));
    QCOMPARE(page.parallelsEdition()->text(), QStringLiteral("Business edition"));
    QVERIFY(!page.sdkMissing()->isHidden());
    QCOMPARE(page.sdkMissing()->accessibleName(), QStringLiteral("Virtualization SDK not available"));
    QVERIFY(!page.sdkError()->isHidden());
    QCOMPARE(page.sdkError()->text(), QStringLiteral("<b>SDK</b> not found"));
    // PlainText shows the error's tags as literal characters instead of bold text.
    QCOMPARE(page.sdkError()->textFormat(), Qt::PlainText);
}

void TestPagesOverview::render()
{
    if (!PageRender::wanted())
        QSKIP("set QUORVEX_RENDER_DIR to write the pages");
    // The sample-data page is rendered with a policy error, then an empty page from a second
    // harness whose daemon is not running.
    Harness h(AppModel::Mode::snapshot, false);
    QCoro::waitFor(h.model->prepareForSnapshots());
    h.setError(ErrorScope::policy(), QStringLiteral("Couldn’t change the policy: the daemon answered 500."));
    OverviewPage page(*h.model);
    QVERIFY(PageRender::renderBoth(&page, QStringLiteral("overview"), QSize(920, 1200)));
    Harness empty(AppModel::Mode::live, false);
    empty.setConnection(ConnectionState::notRunning());
    OverviewPage emptyPage(*empty.model);
    QVERIFY(PageRender::renderBoth(&emptyPage, QStringLiteral("overview-empty"), QSize(920, 1000)));
}

QTEST_MAIN(TestPagesOverview)
#include "tst_pages_overview.moc"
