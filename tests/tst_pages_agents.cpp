/*
 * Checks the agents page: a list of agent rows, each with an add or remove button, the endpoint
 * URL to offer, and a masked token. Tests either seed agents and daemon info straight into the
 * model through internals(), or set routes on the harness's daemon so that showing the page,
 * pressing a row's button and the reload after it go through real requests, which requestLines and
 * requestCount report. The checks cover row order, status and button texts, busy and error states,
 * keyboard focus across a re-sorted list, and what a screen reader reads. PageWindow places the
 * page after another button, giving Tab somewhere to start from and wrap back to.
 */
#include "daemon/AgentNames.h"
#include "daemon/MCPEndpointLabel.h"
#include "mock/MockFixtures.h"
#include "model/AppModel.h"
#include "pages/AgentsPage.h"
#include "widgets/ElidedLabel.h"
#include "support/Accessibility.h"
#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"
#include "support/PageRender.h"
#include "support/StandInDaemon.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

#include <QCoro/QCoroTask>

#include <algorithm>

using namespace ModelTest;
using namespace StandIn;

namespace {

AgentInfo agent(const QString &id, bool detected, bool configured, bool supportsInside = false)
{
    AgentInfo info;
    info.id = id;
    // The display name is the id in capitals, so "b" reads "B" in the labels the tests compare,
    // such as the button's accessible name.
    info.name = id.toUpper();
    info.detected = detected;
    info.configured = configured;
    info.supportsInside = supportsInside;
    return info;
}

// The introduction every page shows; introInside is appended only when every listed agent can also
// run inside a VM, as insideTag checks.
const QString introBase =
    QStringLiteral("Add Quorvex to an agent and it can work with your VMs, within the limits you set on each VM’s page. "
                   "After adding, quit and reopen the agent so it loads the new server.");
const QString introInside = QStringLiteral(" Each of these can also run inside a VM; set that up on the VM’s page.");

// Agent ids in the page's display order, top first.
QStringList rowIds(const AgentsPage &page)
{
    QStringList ids;
    for (const AgentRow *row : page.rows())
        ids << row->agent().id;
    return ids;
}

// Null when no row holds that id; rows are looked up by id each time because the page reorders
// them when the list sorts anew.
AgentRow *rowOf(const AgentsPage &page, const QString &id)
{
    for (AgentRow *row : page.rows())
        if (row->agent().id == id)
            return row;
    return nullptr;
}

QByteArray agentsBody(const QList<AgentInfo> &agents)
{
    // Builds the JSON array that the agents route answers with. `body.size() > 1` means an element
    // has already been written, so every element but the first gets a comma before it. Only id,
    // name, detected and configured are sent: agent("a", true, false) becomes
    // {"id":"a","name":"A","detected":true,"configured":false}.
    QByteArray body = "[";
    for (const AgentInfo &info : agents) {
        if (body.size() > 1)
            body += ',';
        body += QStringLiteral(R"({"id":"%1","name":"%2","detected":%3,"configured":%4})")
                    .arg(info.id, info.name, info.detected ? QStringLiteral("true") : QStringLiteral("false"),
                         info.configured ? QStringLiteral("true") : QStringLiteral("false"))
                    .toUtf8();
    }
    return body + ']';
}

// The page in a window after another control, as the main window holds it
// after its sidebar.
struct PageWindow {
    // The window owns `before` and `page` through its layout; the pointers are only for the tests
    // to reach them.
    QWidget window;
    QPushButton *before;
    AgentsPage *page;

    explicit PageWindow(AppModel &model)
    {
        auto *layout = new QVBoxLayout(&window);
        before = new QPushButton(QStringLiteral("Before the page"));
        layout->addWidget(before);
        page = new AgentsPage(model);
        layout->addWidget(page);
        window.resize(800, 900);
        window.show();
        // Made the active window so that the tests' key clicks and focus changes take effect.
        QApplication::setActiveWindow(&window);
    }
};

// Where Tab takes the keyboard focus, `steps` times from `start`.
QList<QWidget *> tabStops(QWidget *start, int steps)
{
    // Starts from `start` with a Tab reason, then presses Tab on whichever widget has focus each
    // time and records where focus lands; the list has `steps` entries and holds `start` only if
    // Tab wraps back to it.
    start->setFocus(Qt::TabFocusReason);
    QList<QWidget *> stops;
    for (int i = 0; i < steps; ++i) {
        QTest::keyClick(start->window()->focusWidget(), Qt::Key_Tab);
        stops << start->window()->focusWidget();
    }
    return stops;
}

// The interfaces a screen reader walks through, asking each for its children
// by index, from `from` down to `target`; empty when it never gets there.
QList<QAccessibleInterface *> accessiblePath(QAccessibleInterface *from, QAccessibleInterface *target)
{
    // Depth first in child index order, returning the first path found: for a control two levels
    // down it is [from, child, control]. Null children are skipped.
    if (from == target)
        return {from};
    for (int i = 0; i < from->childCount(); ++i) {
        QAccessibleInterface *child = from->child(i);
        QList<QAccessibleInterface *> path = child ? accessiblePath(child, target) : QList<QAccessibleInterface *>();
        if (!path.isEmpty()) {
            path.prepend(from);
            return path;
        }
    }
    return {};
}

QString roleName(QAccessible::Role role)
{
    // The enum's key name, such as "Client" or "ScrollBar", read from Qt's meta-enum.
    return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

// How a screen reader finds the page's scroll area: its role, then each
// child's widget and role, in order, each child owned by the area; and the
// way from the page down to `control`, which must lead through the area's
// first child (its viewport).
QString readScrollArea(AgentsPage &page, QWidget *control)
{
    // Builds a line such as "Client, qt_scrollarea_viewport Client": the area's role, then each
    // child's object name and role.
    QAccessibleInterface *area = QAccessible::queryAccessibleInterface(page.scrollArea());
    QStringList read{roleName(area->role())};
    for (int i = 0; i < area->childCount(); ++i) {
        QAccessibleInterface *child = area->child(i);
        read << child->object()->objectName() + QLatin1Char(' ') + roleName(child->role());
        // A child whose parent is not the area, or whose index does not map back to i, is flagged,
        // since a reader relies on both to walk the tree.
        if (child->parent() != area || area->indexOfChild(child) != i)
            read << QStringLiteral("(not the area's own)");
    }
    const QList<QAccessibleInterface *> path =
        accessiblePath(QAccessible::queryAccessibleInterface(&page), QAccessible::queryAccessibleInterface(control));
    const qsizetype at = path.indexOf(area);
    // The path from the page to the control must pass through the area and go on to the area's
    // child 0; otherwise the line says so.
    if (at < 0 || at + 1 >= path.size() || path.at(at + 1) != area->child(0))
        read << QStringLiteral("control not reached through the viewport");
    return read.join(QStringLiteral(", "));
}

} // namespace

// QtTest runs each private slot as a test; the _data slots supply rows to the tests named after
// them.
class TestPagesAgents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Theme::apply(Theme::Scheme::light); }
    void sampleData();
    void orderStatusAndButtons();
    void longNameIsCutAtItsEnd_data();
    void longNameIsCutAtItsEnd();
    void insideTag_data();
    void insideTag();
    void listStates();
    void offeredURL_data();
    void offeredURL();
    void tokenRow();
    void formNeedsAReachableDaemon();
    void showingLoadsTheList();
    void leavingCancelsTheLoad();
    void addShowsTheResultAndReloads_data();
    void addShowsTheResultAndReloads();
    void failedRemoveShowsItsOwnError();
    void focusFollowsTheAgentWhenTheListResorts_data();
    void focusFollowsTheAgentWhenTheListResorts();
    void tabWalksTheRowsWhereTheyAreShown();
    void tabFromABusyRow_data();
    void tabFromABusyRow();
    void readerCountsTheChildrenBeforeTheBarGoes();
    void render();
};

void TestPagesAgents::sampleData()
{
    Harness h(AppModel::Mode::snapshot, false);
    QCoro::waitFor(h.model->prepareForSnapshots());
    AgentsPage page(*h.model);
    page.show();
    QStringList expected;
    // The expected order is the catalog's sort of the fixture agents, so this checks that the page
    // keeps that order.
    for (const AgentInfo &info : AgentCatalog::sortedAgents(MockFixtures::agents()))
        expected << info.id;
    QCOMPARE(rowIds(page), expected);
    // Snapshot mode shows what it was seeded with and loads nothing.
    QVERIFY(!h.busy().contains(BusyKey::agentsLoad()));
    QVERIFY(page.loadingRow()->isHidden());
    QVERIFY(page.tokenField()->isVisibleTo(&page));
    const QString token = QString::fromLatin1(MockFixtures::hostToken);
    // The token is masked: sixteen characters from its middle never appear, and the shown text
    // equals SecretField::mask of the token.
    QVERIFY(!page.tokenField()->shownText().contains(token.mid(8, 16)));
    QCOMPARE(page.tokenField()->shownText(), SecretField::mask(token));
    QVERIFY(page.urlRow()->isVisibleTo(&page));
    // The URL row is shown and offers a loopback address.
    QVERIFY(MCPEndpointLabel::isLoopback(page.urlValue()->value()));
    QCOMPARE(page.urlValue()->copyButton()->accessibleName(), QStringLiteral("Copy URL"));
}

void TestPagesAgents::orderStatusAndButtons()
{
    Harness h;
    // Connected, so the buttons are live; formNeedsAReachableDaemon covers the other case.
    h.setConnection(ConnectionState::connected());
    AgentInfo a = agent(QStringLiteral("a"), false, false);
    AgentInfo b = agent(QStringLiteral("b"), true, true);
    AgentInfo c = agent(QStringLiteral("c"), true, false);
    AgentInfo d = agent(QStringLiteral("d"), false, true);
    b.notes = QStringLiteral("<i>Needs</i> a restart");
    b.configPath = QDir::homePath() + QStringLiteral("/.config/b.json");
    // Given a, b, c and d, the page lists b, d, c, a: configured agents come first, and among the
    // unconfigured ones the detected c comes before a, even though a comes first by id.
    internals(*h.model).setAgents({a, b, c, d});
    AgentsPage page(*h.model);
    QCOMPARE(rowIds(page), (QStringList{QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("a")}));

    struct Expected {
        QString id, status, button, label, hint;
    };
    const QList<Expected> rows{
        {QStringLiteral("b"), QStringLiteral("Connected"), QStringLiteral("Remove"), QStringLiteral("Remove Quorvex from B"),
         QStringLiteral("Removes Quorvex from B")},
        {QStringLiteral("d"), QStringLiteral("Connected"), QStringLiteral("Remove"), QStringLiteral("Remove Quorvex from D"),
         QStringLiteral("Removes Quorvex from D")},
        {QStringLiteral("c"), QStringLiteral("Installed · not connected"), QStringLiteral("Add"),
         QStringLiteral("Add Quorvex to C"), QStringLiteral("Adds Quorvex to C")},
        {QStringLiteral("a"), QStringLiteral("Not found on this computer"), QStringLiteral("Add"), QStringLiteral("Add Quorvex to A"),
         QStringLiteral("Adds Quorvex to A")},
    };
    // For each row: the status text, with the same text behind "Status: " as the status line's
    // accessible name; and the button's text, with one long label used as both accessible name and
    // tooltip, plus a hint as its description.
    for (const Expected &expected : rows) {
        AgentRow *row = rowOf(page, expected.id);
        QVERIFY(row);
        QCOMPARE(row->statusText(), expected.status);
        QCOMPARE(row->statusLine()->accessibleName(), QStringLiteral("Status: ") + expected.status);
        QCOMPARE(row->button()->text(), expected.button);
        QCOMPARE(row->button()->accessibleName(), expected.label);
        QCOMPARE(row->button()->toolTip(), expected.label);
        QCOMPARE(row->button()->accessibleDescription(), expected.hint);
        // Not being installed does not stop the user from trying.
        QVERIFY(row->button()->isEnabled());
        QVERIFY(row->spinner()->isHidden());
    }
    AgentRow *withNotes = rowOf(page, QStringLiteral("b"));
    // Notes are shown as plain text, so the markup is printed, not rendered.
    QVERIFY(!withNotes->notesLabel()->isHidden());
    QCOMPARE(withNotes->notesLabel()->text(), QStringLiteral("<i>Needs</i> a restart"));
    QCOMPARE(withNotes->notesLabel()->textFormat(), Qt::PlainText);
    // A config path under the home folder is shown with ~ in the name's tooltip; without a path
    // (agent a) the tooltip is the name itself.
    QCOMPARE(withNotes->nameLabel()->toolTip(), QStringLiteral("Config: ~/.config/b.json"));
    QVERIFY(rowOf(page, QStringLiteral("a"))->notesLabel()->isHidden());
    QCOMPARE(rowOf(page, QStringLiteral("a"))->nameLabel()->toolTip(), QStringLiteral("A"));
}

void TestPagesAgents::longNameIsCutAtItsEnd_data()
{
    QTest::addColumn<bool>("withConfig");
    QTest::addColumn<bool>("withTag");

    // Without a config path the name's tooltip is the full name; with one, the tooltip is the
    // path, and the row also carries the inside tag beside the name.
    QTest::newRow("help is the name") << false << false;
    QTest::newRow("help is the configuration, beside the tag") << true << true;
}

void TestPagesAgents::longNameIsCutAtItsEnd()
{
    QFETCH(bool, withConfig);
    QFETCH(bool, withTag);
    Harness h;
    h.setConnection(ConnectionState::connected());
    AgentInfo long_ = agent(QStringLiteral("long"), true, false, withTag);
    long_.name = QStringLiteral("An MCP client with a remarkably long name that no row of this page has room for at all, "
                                "not even on a wide screen");
    if (withConfig)
        long_.configPath = QDir::homePath() + QStringLiteral("/.config/long.json");
    internals(*h.model).setAgents({long_, agent(QStringLiteral("other"), true, false, false)});
    AgentsPage page(*h.model);
    // 700 px is too narrow for the name, so the name must be cut.
    page.resize(700, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    AgentRow *row = rowOf(page, QStringLiteral("long"));
    ElidedLabel *label = row->nameLabel();
    // Elision happens after layout, so the test waits until the text ends with the ellipsis
    // character U+2026.
    QTRY_VERIFY(label->text().endsWith(QChar(0x2026)));
    // What is left before the ellipsis is a prefix of the full name, and it fits the label's
    // content width without wrapping.
    QVERIFY(long_.name.startsWith(label->text().chopped(1)));
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
    QVERIFY(!label->wordWrap());
    // A screen reader still gets the whole name.
    QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), long_.name);
    QCOMPARE(label->toolTip(), withConfig ? QStringLiteral("Config: ~/.config/long.json") : long_.name);
    // The row stays inside the page: nothing of it is cut off at the edge.
    QVERIFY(row->button()->isVisible());
    // The button's right edge, mapped into the page, lies within the page's width.
    QVERIFY(row->button()->mapTo(&page, QPoint(row->button()->width(), 0)).x() <= page.width());
    QCOMPARE(row->insideTag()->isVisible(), withTag);
    if (withTag) {
        // The tag keeps its natural width and sits entirely to the right of the name label.
        QCOMPARE(row->insideTag()->width(), row->insideTag()->sizeHint().width());
        QVERIFY(label->geometry().right() < row->insideTag()->geometry().left());
    }
}

void TestPagesAgents::insideTag_data()
{
    // supports lists each agent's flag, extraSentence says whether the introduction adds the
    // inside sentence, and tags says which rows show the tag. When every agent supports it, the
    // sentence covers them all and no row needs a tag; an empty list gets no sentence.
    QTest::addColumn<QList<bool>>("supports");
    QTest::addColumn<bool>("extraSentence");
    QTest::addColumn<QList<bool>>("tags");
    QTest::newRow("every agent") << QList<bool>{true, true} << true << QList<bool>{false, false};
    QTest::newRow("some agents") << QList<bool>{true, false} << false << QList<bool>{true, false};
    QTest::newRow("none") << QList<bool>{false, false} << false << QList<bool>{false, false};
    QTest::newRow("empty list") << QList<bool>{} << false << QList<bool>{};
}

void TestPagesAgents::insideTag()
{
    QFETCH(QList<bool>, supports);
    QFETCH(bool, extraSentence);
    QFETCH(QList<bool>, tags);
    Harness h;
    QList<AgentInfo> agents;
    for (int i = 0; i < supports.size(); ++i)
        agents << agent(QStringLiteral("agent%1").arg(i), true, false, supports[i]);
    internals(*h.model).setAgents(agents);
    AgentsPage page(*h.model);
    QCOMPARE(page.introduction()->text(), introBase + (extraSentence ? introInside : QString()));
    QList<bool> shown;
    for (const AgentRow *row : page.rows()) {
        // Every row carries the tag's text, whether the tag is hidden or not.
        shown << !row->insideTag()->isHidden();
        QCOMPARE(row->insideTag()->text(), QStringLiteral("Also inside VMs"));
    }
    QCOMPARE(shown, tags);
}

void TestPagesAgents::listStates()
{
    Harness h;
    h.setConnection(ConnectionState::connected());
    AgentsPage page(*h.model);
    // Connected but with no list yet: the loading row shows and the empty label does not.
    QVERIFY(!page.loadingRow()->isHidden());
    QVERIFY(page.emptyLabel()->isHidden());
    // A failed first load keeps "Looking for agents…" above the error.
    h.setError(ErrorScope::agents(), QStringLiteral("The daemon answered 500."));
    QVERIFY(!page.loadingRow()->isHidden());
    auto *error = page.findChild<ScopedError *>();
    QVERIFY(error && !error->isHidden());
    // An empty list replaces the loading row with the empty label.
    internals(*h.model).setAgents({});
    QVERIFY(page.loadingRow()->isHidden());
    QVERIFY(!page.emptyLabel()->isHidden());
    QCOMPARE(page.emptyLabel()->text(), QStringLiteral("The daemon didn’t report any agents."));
    // The header's spinner is for reloading a list already shown.
    QVERIFY(page.reloadSpinner()->isHidden());
    // Marking the load busy again, with a list already shown, brings up the header spinner.
    internals(*h.model).insertBusy(BusyKey::agentsLoad());
    QVERIFY(!page.reloadSpinner()->isHidden());
}

void TestPagesAgents::offeredURL_data()
{
    QTest::addColumn<QStringList>("urls");
    // A loopback URL wins wherever it stands; without one, the first URL is offered; "localhost"
    // counts as loopback, and an unparseable first entry does not stop it being offered; an empty
    // list offers nothing.
    QTest::addColumn<std::optional<QString>>("offered");
    QTest::newRow("loopback second")
        << QStringList{QStringLiteral("http://10.211.55.2:7865/mcp"), QStringLiteral("http://127.0.0.1:7865/mcp")}
        << std::optional<QString>(QStringLiteral("http://127.0.0.1:7865/mcp"));
    QTest::newRow("no loopback: the first")
        << QStringList{QStringLiteral("http://10.211.55.2:7865/mcp"), QStringLiteral("http://10.37.129.2:7865/mcp")}
        << std::optional<QString>(QStringLiteral("http://10.211.55.2:7865/mcp"));
    QTest::newRow("localhost") << QStringList{QStringLiteral("garbage"), QStringLiteral("http://localhost:1/mcp")}
                               << std::optional<QString>(QStringLiteral("http://localhost:1/mcp"));
    QTest::newRow("empty") << QStringList{} << std::optional<QString>();
}

void TestPagesAgents::offeredURL()
{
    QFETCH(QStringList, urls);
    QFETCH(std::optional<QString>, offered);
    // offeredURL is static, so no page or model is needed.
    QCOMPARE(AgentsPage::offeredURL(urls), offered);
}

void TestPagesAgents::tokenRow()
{
    Harness h;
    h.setConnection(ConnectionState::connected());
    AgentsPage page(*h.model);
    // No host token yet: the field is hidden, and a note says when it will be shown.
    QVERIFY(page.tokenField()->isHidden());
    QVERIFY(!page.tokenMissing()->isHidden());
    QCOMPARE(page.tokenMissing()->text(), QStringLiteral("Shown when the daemon is running"));
    DaemonInfo info;
    // A control token alone does not show the field; only the host token does.
    info.controlToken = QStringLiteral("control");
    internals(*h.model).setDaemonInfo(info);
    QVERIFY(page.tokenField()->isHidden());
    const QString secret = QStringLiteral("qvxh_0123456789abcdefghijklmnop");
    info.hostToken = secret;
    internals(*h.model).setDaemonInfo(info);
    QVERIFY(!page.tokenField()->isHidden());
    QVERIFY(page.tokenMissing()->isHidden());
    // The token is shown masked, but the copy button carries the full secret.
    QVERIFY(!page.tokenField()->shownText().contains(QStringLiteral("0123456789")));
    QCOMPARE(page.tokenField()->copyButton()->value(), secret);
    QCOMPARE(page.tokenField()->revealButton()->accessibleName(), QStringLiteral("Show token"));
    // Without endpoints there is no URL row, but the token row stays.
    StatusResponse status = *h.status();
    status.daemon->mcpUrls.clear();
    internals(*h.model).apply(status);
    QVERIFY(page.urlRow()->isHidden());
}

void TestPagesAgents::formNeedsAReachableDaemon()
{
    Harness h;
    internals(*h.model).setAgents({agent(QStringLiteral("a"), true, false)});
    DaemonInfo info;
    info.hostToken = QStringLiteral("qvxh_0123456789abcdefghijklmnop");
    internals(*h.model).setDaemonInfo(info);
    AgentsPage page(*h.model);
    // Without a connection the row button, the reveal button and both copy buttons are disabled.
    QVERIFY(!page.rows().first()->button()->isEnabled());
    QVERIFY(!page.tokenField()->revealButton()->isEnabled());
    QVERIFY(!page.tokenField()->copyButton()->isEnabled());
    QVERIFY(!page.urlValue()->copyButton()->isEnabled());
    // Connecting enables the row button and the token's copy button.
    h.setConnection(ConnectionState::connected());
    QVERIFY(page.rows().first()->button()->isEnabled());
    QVERIFY(page.tokenField()->copyButton()->isEnabled());
    // Back to not running, after the client is dropped, the row button is disabled again.
    h.dropClient();
    h.setConnection(ConnectionState::notRunning());
    QVERIFY(!page.rows().first()->button()->isEnabled());
}

void TestPagesAgents::showingLoadsTheList()
{
    Harness h;
    h.setConnection(ConnectionState::connected());
    // A route answering with one agent; the check below shows that nothing is requested until the
    // page is shown.
    h.daemon.setRoute("GET", "/api/agents", Reply::json(R"([{"id":"claude-code","name":"Claude Code","detected":true}])"));
    AgentsPage page(*h.model);
    QCOMPARE(h.daemon.requests().size(), 0);
    page.show();
    // The row appears once the GET is answered, and that one request is the only one made.
    QTRY_COMPARE(page.rows().size(), 1);
    QCOMPARE(page.rows().first()->nameLabel()->text(), QStringLiteral("Claude Code"));
    QCOMPARE(requestLines(h.daemon), QList<QByteArray>{"GET /api/agents"});
    QVERIFY(page.loadingRow()->isHidden());
}

void TestPagesAgents::leavingCancelsTheLoad()
{
    Harness h;
    h.setConnection(ConnectionState::connected());
    // Reply::never holds the request open, so the load stays busy until something ends it.
    h.daemon.setRoute("GET", "/api/agents", Reply::never());
    AgentsPage page(*h.model);
    page.show();
    QVERIFY(h.busy().contains(BusyKey::agentsLoad()));
    QTRY_COMPARE(h.daemon.requests().size(), 1);
    // Hiding the page ends the load: the busy mark goes, no error is recorded, and the list does
    // not count as loaded.
    page.hide();
    QTRY_VERIFY(!h.busy().contains(BusyKey::agentsLoad()));
    // A load cancelled by leaving the page shows nothing.
    QVERIFY(!h.errors().contains(ErrorScope::agents()));
    QVERIFY(!h.model->agentsLoaded());
}

void TestPagesAgents::addShowsTheResultAndReloads_data()
{
    QTest::addColumn<bool>("screenReader");
    QTest::newRow("clicked") << false;
    QTest::newRow("pressed by a screen reader") << true;
}

void TestPagesAgents::addShowsTheResultAndReloads()
{
    QFETCH(bool, screenReader);
    Harness h;
    h.setConnection(ConnectionState::connected());
    internals(*h.model).setAgents({agent(QStringLiteral("claude-code"), true, false)});
    // The connect reply is delayed 150 ms, long enough to see the row busy; the reload after it
    // returns the agent as configured, with its name in capitals.
    h.daemon.setRoute("POST", "/api/agents/claude-code/connect", Reply::json(R"({"ok":true})").after(std::chrono::milliseconds(150)));
    h.daemon.setRoute("GET", "/api/agents",
                      Reply::json(R"([{"id":"claude-code","name":"CLAUDE-CODE","detected":true,"configured":true}])"));
    AgentsPage page(*h.model);
    AgentRow *row = page.rows().first();
    QCOMPARE(row->button()->text(), QStringLiteral("Add"));
    if (screenReader) {
        // Qt presses a button for a screen reader as an animated click.
        QSignalSpy clicked(row->button(), &QAbstractButton::clicked);
        QVERIFY(doAccessibleAction(row->button(), QAccessibleActionInterface::pressAction()));
        QVERIFY(clicked.wait());
    } else {
        row->button()->click();
    }
    // Busy until the reload after the change has ended.
    QVERIFY(!row->button()->isEnabled());
    QVERIFY(!row->spinner()->isHidden());
    // The button comes back only after the connect and the reload that follows have both finished,
    // in that order.
    QTRY_VERIFY(row->button()->isEnabled());
    QCOMPARE(requestLines(h.daemon),
             (QList<QByteArray>{"POST /api/agents/claude-code/connect", "GET /api/agents"}));
    row = page.rows().first();
    QCOMPARE(row->button()->text(), QStringLiteral("Remove"));
    QCOMPARE(row->statusText(), QStringLiteral("Connected"));
    QVERIFY(row->resultLabel()->isVisibleTo(row));
    // The result message uses the name from the reload.
    QCOMPARE(row->resultLabel()->text(), QStringLiteral("Added. Quit and reopen CLAUDE-CODE to load it."));
    QVERIFY(row->spinner()->isHidden());
}

void TestPagesAgents::failedRemoveShowsItsOwnError()
{
    Harness h;
    h.setConnection(ConnectionState::connected());
    internals(*h.model).setAgents({agent(QStringLiteral("a"), true, true), agent(QStringLiteral("b"), true, true)});
    // Removing a answers 500 with an error body; b already has an error of its own.
    h.daemon.setRoute("POST", "/api/agents/a/disconnect", Reply::json(R"({"error":"config is read-only"})", 500));
    h.daemon.setRoute("GET", "/api/agents",
                      Reply::json(R"([{"id":"a","detected":true,"configured":true},{"id":"b","detected":true,"configured":true}])"));
    AgentsPage page(*h.model);
    h.setError(ErrorScope::agent(QStringLiteral("b")), QStringLiteral("earlier failure of b"));
    rowOf(page, QStringLiteral("a"))->button()->click();
    // The failure is recorded under a's own scope, and a's row is enabled again once the work
    // ends.
    QTRY_VERIFY(h.errors().contains(ErrorScope::agent(QStringLiteral("a"))));
    QTRY_VERIFY(rowOf(page, QStringLiteral("a"))->button()->isEnabled());
    AgentRow *a = rowOf(page, QStringLiteral("a"));
    QVERIFY(!a->error()->isHidden());
    // The row's error shows the daemon's text, and no success message shows beside it.
    QVERIFY(a->error()->message().contains(QStringLiteral("config is read-only")));
    QVERIFY(!a->resultLabel()->isVisibleTo(a));
    QVERIFY(a->error()->dismissButton());
    // Dismissing clears only a's error; b's error stays on b's row.
    a->error()->dismissButton()->click();
    QVERIFY(!h.errors().contains(ErrorScope::agent(QStringLiteral("a"))));
    QVERIFY(h.errors().contains(ErrorScope::agent(QStringLiteral("b"))));
    QVERIFY(a->error()->isHidden());
    QVERIFY(!rowOf(page, QStringLiteral("b"))->error()->isHidden());
}

void TestPagesAgents::focusFollowsTheAgentWhenTheListResorts_data()
{
    // Add or Remove, each by click, by Space key or by screen-reader press: six rows.
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<bool>("add");
    for (const bool add : {true, false}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, clicked").arg(add ? "Add" : "Remove"))) << Operation::click << add;
        QTest::newRow(qPrintable(QStringLiteral("%1, keyed").arg(add ? "Add" : "Remove"))) << Operation::key << add;
        QTest::newRow(qPrintable(QStringLiteral("%1, pressed by a screen reader").arg(add ? "Add" : "Remove")))
            << Operation::accessibleToggle << add;
    }
}

void TestPagesAgents::focusFollowsTheAgentWhenTheListResorts()
{
    QFETCH(Operation, operation);
    QFETCH(bool, add);
    Harness h;
    h.setConnection(ConnectionState::connected());
    // Shown b, a, c. Adding c moves it up above a; removing b moves it down
    // below a.
    const QList<AgentInfo> before{agent(QStringLiteral("a"), true, false), agent(QStringLiteral("b"), true, true),
                                  agent(QStringLiteral("c"), true, false)};
    // after is before with one agent changed: c configured when adding, b unconfigured when
    // removing.
    QList<AgentInfo> after = before;
    const QString id = add ? QStringLiteral("c") : QStringLiteral("b");
    after[add ? 2 : 1].configured = add;
    internals(*h.model).setAgents(before);
    h.daemon.setRoute("POST", QByteArray("/api/agents/") + id.toUtf8() + (add ? "/connect" : "/disconnect"),
                      Reply::json(R"({"ok":true})").after(std::chrono::milliseconds(100)));
    // The first GET, made when the page is shown, answers with the old list; the route is switched
    // only after that load ends, so the reload after the change gets the new list.
    h.daemon.setRoute("GET", "/api/agents", Reply::json(agentsBody(before)));
    PageWindow shown(*h.model);
    AgentsPage &page = *shown.page;
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    // The load that showing the page starts.
    QTRY_VERIFY(!h.busy().contains(BusyKey::agentsLoad()));
    h.daemon.setRoute("GET", "/api/agents", Reply::json(agentsBody(after)));
    // b comes first because it is configured, then a and c.
    QCOMPARE(rowIds(page), (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}));

    QPushButton *button = rowOf(page, id)->button();
    // The focus starts on the agent's button, so the test can see where it ends up after the row
    // moves.
    button->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), button);
    if (operation == Operation::click) {
        button->click();
    } else if (operation == Operation::key) {
        QTest::keyClick(button, Qt::Key_Space);
    } else {
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        QVERIFY(doAccessibleAction(button, QAccessibleActionInterface::pressAction()));
        QVERIFY(clicked.wait());
    }
    QTRY_VERIFY(h.busy().contains(BusyKey::agent(id)));
    // While the row is busy its button is disabled; the focus waits on the
    // agent's row, not on another agent's button.
    for (AgentRow *other : page.rows())
        QVERIFY(other->agent().id == id || QApplication::focusWidget() != other->button());
    QTRY_VERIFY(!h.busy().contains(BusyKey::agent(id)));
    // Adding c makes it configured and the order becomes b, c, a; removing b leaves all three
    // unconfigured, and the order becomes a, b, c.
    QCOMPARE(rowIds(page), add ? (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")})
                               : (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    AgentRow *row = rowOf(page, id);
    QCOMPARE(row->button()->text(), add ? QStringLiteral("Remove") : QStringLiteral("Add"));
    QVERIFY(row->button()->isEnabled());
    // The focus is back on the same agent's button at its new place, and the button is labelled
    // for its new action.
    QCOMPARE(QApplication::focusWidget(), row->button());
    QCOMPARE(accessibleName(QApplication::focusWidget()),
             add ? QStringLiteral("Remove Quorvex from C") : QStringLiteral("Add Quorvex to B"));
}

void TestPagesAgents::tabWalksTheRowsWhereTheyAreShown()
{
    Harness h;
    h.setConnection(ConnectionState::connected());
    DaemonInfo info;
    info.hostToken = QStringLiteral("qvxh_0123456789abcdefghijklmnop");
    internals(*h.model).setDaemonInfo(info);
    // Two agents, served to the load that showing the page starts.
    h.daemon.setRoute("GET", "/api/agents",
                      Reply::json(agentsBody({agent(QStringLiteral("a"), true, false), agent(QStringLiteral("b"), true, true)})));
    PageWindow shown(*h.model);
    AgentsPage &page = *shown.page;
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    QTRY_COMPARE(page.rows().size(), 2);
    // (A layout shows a widget added to it with the next turn of the event
    // loop, and Tab passes over a widget not yet shown.)
    auto rowsShown = [&page] {
        return std::ranges::all_of(page.rows(), [](const AgentRow *row) { return row->isVisible(); });
    };
    QTRY_VERIFY(rowsShown());
    // The controls under the list, in Tab order; after them Tab wraps back to the button before
    // the page.
    const QList<QWidget *> below{page.urlValue()->copyButton(), page.tokenField()->revealButton(),
                                 page.tokenField()->copyButton(), shown.before};
    // The page's scroll area is a stop of its own, for scrolling by keys.
    auto expected = [&page, &below] {
        QList<QWidget *> stops{page.scrollArea()};
        for (AgentRow *row : page.rows())
            stops << row->button();
        return stops + below;
    };
    // 7 stops: the scroll area, two row buttons, the URL copy, the reveal, the token copy and the
    // button before the page.
    QCOMPARE(tabStops(shown.before, 7), expected());

    // A third agent arrives and the list sorts anew: the rows are still
    // walked in the order shown, above the controls under the list.
    internals(*h.model).setAgents({agent(QStringLiteral("a"), true, true), agent(QStringLiteral("b"), true, false),
                                   agent(QStringLiteral("c"), false, true)});
    // a becomes configured, and c joins configured but not detected, so the order is a, c, b.
    QCOMPARE(rowIds(page), (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b")}));
    QTRY_VERIFY(rowsShown());
    // One more row, so eight stops.
    QCOMPARE(tabStops(shown.before, 8), expected());
}

void TestPagesAgents::tabFromABusyRow_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("forward");
    // The add failed at once and the row shows its error, with a dismiss
    // button, while the reload after it runs.
    QTest::addColumn<bool>("failed");
    // An agent's id (its button), "dismiss" for the row's own dismiss
    // button, "URL" for the URL's copy button and "page" for the page's own
    // stop above the list.
    QTest::addColumn<QString>("reaches");

    // From a busy row, Tab and Shift+Tab go where they would go from its button: to the next
    // agent's button, to the page's own stop above the first row, or to the URL's copy button
    // below the last row. After a failed add, Shift+Tab reaches the row's own dismiss button
    // first.
    QTest::newRow("Tab from the first agent") << QStringLiteral("a") << true << false << QStringLiteral("b");
    QTest::newRow("Shift+Tab from the first agent") << QStringLiteral("a") << false << false << QStringLiteral("page");
    QTest::newRow("Tab from a middle agent") << QStringLiteral("b") << true << false << QStringLiteral("c");
    QTest::newRow("Shift+Tab from a middle agent") << QStringLiteral("b") << false << false << QStringLiteral("a");
    QTest::newRow("Tab from the last agent") << QStringLiteral("c") << true << false << QStringLiteral("URL");
    QTest::newRow("Shift+Tab from the last agent") << QStringLiteral("c") << false << false << QStringLiteral("b");
    QTest::newRow("Tab from an agent showing its error") << QStringLiteral("b") << true << true << QStringLiteral("c");
    QTest::newRow("Shift+Tab from an agent showing its error")
        << QStringLiteral("b") << false << true << QStringLiteral("dismiss");
}

void TestPagesAgents::tabFromABusyRow()
{
    QFETCH(QString, id);
    QFETCH(bool, forward);
    QFETCH(bool, failed);
    QFETCH(QString, reaches);
    Harness h;
    h.setConnection(ConnectionState::connected());
    DaemonInfo info;
    info.hostToken = QStringLiteral("qvxh_0123456789abcdefghijklmnop");
    internals(*h.model).setDaemonInfo(info);
    const QList<AgentInfo> agents{agent(QStringLiteral("a"), true, false), agent(QStringLiteral("b"), true, false),
                                  agent(QStringLiteral("c"), true, false)};
    h.daemon.setRoute("GET", "/api/agents", Reply::json(agentsBody(agents)));
    // An add that does not fail at once gets no answer, and the row stays
    // busy while the keys go.
    h.daemon.setRoute("POST", QByteArray("/api/agents/") + id.toUtf8() + "/connect",
                      failed ? Reply::json(R"({"error":"config is read-only"})", 500) : Reply::never());
    PageWindow shown(*h.model);
    AgentsPage &page = *shown.page;
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    QTRY_COMPARE(page.rows().size(), 3);
    QTRY_VERIFY(!h.busy().contains(BusyKey::agentsLoad()));
    QTRY_VERIFY(rowOf(page, QStringLiteral("c"))->isVisible());
    // After a failure the reload never answers, so the row stays busy while the keys are pressed.
    if (failed)
        h.daemon.setRoute("GET", "/api/agents", Reply::never());

    AgentRow *row = rowOf(page, id);
    row->button()->setFocus(Qt::TabFocusReason);
    // Space presses the focused button and starts the add.
    QTest::keyClick(row->button(), Qt::Key_Space);
    // The first load, the add and, after a failure, the reload.
    QTRY_COMPARE(h.daemon.requestCount(), failed ? 3 : 2);
    QVERIFY(h.busy().contains(BusyKey::agent(id)));
    QCOMPARE(row->error()->isVisible(), failed);
    // The button is disabled while the row is busy, so the focus sits on the row itself.
    QCOMPARE(QApplication::focusWidget(), row);

    QWidget *expected = nullptr;
    if (reaches == QStringLiteral("dismiss"))
        expected = row->error()->dismissButton();
    else if (reaches == QStringLiteral("page"))
        expected = page.scrollArea();
    else if (reaches == QStringLiteral("URL"))
        expected = page.urlValue()->copyButton();
    else
        expected = rowOf(page, reaches)->button();
    // Shift+Tab is sent as Backtab with the Shift modifier, which is how a real Shift+Tab arrives.
    QTest::keyClick(row, forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
    QWidget *reached = QApplication::focusWidget();
    // Read before the connections close, to prove the key was handled while the row was still
    // busy.
    const bool stillBusy = h.busy().contains(BusyKey::agent(id));
    // The daemon gives up before any check can end the test, so that no
    // request is left waiting.
    h.daemon.closeConnections();
    QTRY_VERIFY(!h.busy().contains(BusyKey::agent(id)));
    QVERIFY(stillBusy);
    // Names a widget for the failure message: its accessible name, or else its class name; a null
    // widget reads "nothing", so no class name is asked of it.
    auto named = [](QWidget *widget) {
        const QString name = widget ? accessibleName(widget) : QStringLiteral("nothing");
        return name.isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : name;
    };
    QVERIFY2(reached == expected,
             qPrintable(QStringLiteral("reached “%1”, not “%2”").arg(named(reached), named(expected))));
    // The row ends its work without taking back the focus it no longer holds.
    QCOMPARE(QApplication::focusWidget(), expected);
}

void TestPagesAgents::readerCountsTheChildrenBeforeTheBarGoes()
{
    Harness h;
    h.setConnection(ConnectionState::connected());
    QList<AgentInfo> agents;
    for (const char *id : {"a", "b", "c", "d", "e", "f"})
        agents << agent(QString::fromLatin1(id), true, false);
    internals(*h.model).setAgents(agents);
    h.daemon.setRoute("GET", "/api/agents", Reply::json(agentsBody(agents)));
    AgentsPage page(*h.model);
    // Tall at first, so every row lays out before the height is cut down.
    page.resize(700, 2000);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_VERIFY(!h.busy().contains(BusyKey::agentsLoad()));
    QTRY_COMPARE(page.rows().size(), 6);
    // Just tall enough for the page while no agent shows an error.
    QWidget *content = page.scrollArea()->widget();
    // The page is resized to the content's height at width 700, taking the larger of its minimum
    // size hint and its height-for-width, plus 4 px, so no scroll bar is needed.
    page.resize(700, qMax(content->minimumSizeHint().height(),
                          content->hasHeightForWidth() ? content->heightForWidth(700) : 0) + 4);
    QScrollBar *bar = page.scrollArea()->verticalScrollBar();
    QTRY_VERIFY(!bar->isVisible());
    QAccessibleInterface *area = QAccessible::queryAccessibleInterface(page.scrollArea());
    // Without a bar the area has one accessible child, its viewport.
    QCOMPARE(area->childCount(), 1);
    QWidget *control = rowOf(page, QStringLiteral("f"))->button();
    const QString withoutBar = readScrollArea(page, control);
    QCOMPARE(withoutBar, QStringLiteral("Client, qt_scrollarea_viewport Client"));

    // An error on a's row makes the content taller than the page, so the vertical bar shows.
    h.setError(ErrorScope::agent(QStringLiteral("a")), QStringLiteral("Couldn’t write its configuration."));
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(area->childCount(), 2);
    // The bar's container becomes a second child, after the viewport.
    QCOMPARE(readScrollArea(page, control), withoutBar + QStringLiteral(", qt_scrollarea_vcontainer Client"));
    // The bar itself under its container.
    QAccessibleInterface *barContainer = area->child(1);
    QCOMPARE(barContainer->object(), bar->parentWidget());
    // The path runs from the container to the bar, two steps, and the bar reads as a scroll bar.
    QCOMPARE(accessiblePath(barContainer, QAccessible::queryAccessibleInterface(bar)).size(), 2);
    QCOMPARE(QAccessible::queryAccessibleInterface(bar)->role(), QAccessible::ScrollBar);

    // The error goes before the reader asks for the second child it counted.
    h.model->dismissError(ErrorScope::agent(QStringLiteral("a")));
    QTRY_VERIFY(!bar->isVisible());
    QCOMPARE(area->childCount(), 1);
    // Asking for the second child after it has gone must give either null or a still-valid child
    // of the area.
    QAccessibleInterface *second = area->child(1);
    QVERIFY(!second || (second->isValid() && second->parent() == area));
    // What a reader finds is back to the state without the bar.
    QCOMPARE(readScrollArea(page, control), withoutBar);
}

void TestPagesAgents::render()
{
    if (!PageRender::wanted())
        QSKIP("set QUORVEX_RENDER_DIR to write the pages");
    Harness h(AppModel::Mode::snapshot, false);
    QCoro::waitFor(h.model->prepareForSnapshots());
    // Among the seeded agents, the first gets a success message and the last an error, so both
    // appear in the images.
    QList<AgentInfo> agents = h.model->agents();
    internals(*h.model).setAgentMessage(agents.first().id, QStringLiteral("Added. Quit and reopen the agent to load it."));
    h.setError(ErrorScope::agent(agents.last().id), QStringLiteral("Couldn’t write its configuration: permission denied."));
    AgentsPage page(*h.model);
    QVERIFY(PageRender::renderBoth(&page, QStringLiteral("agents"), QSize(920, 1300)));
}

QTEST_MAIN(TestPagesAgents)
#include "tst_pages_agents.moc"
