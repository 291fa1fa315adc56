/*
 * Checks what ActivityPage shows for an AppModel built by the test Harness. Most tests seed the
 * model's feed, status or errors through internals(), build a page, and then read its table model,
 * VM filter menu, search field, banner and detail pane. The helpers at the top build events timed
 * against the harness clock and read rows and menu entries back out. The VM filter and the
 * selected event are held by the model, so tests set them either through the page's widgets or on
 * the model directly, and then check that both sides agree. render writes images only when
 * PageRender says they are wanted.
 */
#include "model/ActivityTableModel.h"
#include "model/AppModel.h"
#include "daemon/VmKey.h"
#include "pages/ActivityDetailPane.h"
#include "pages/ActivityPage.h"
#include "support/Accessibility.h"
#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"
#include "support/PageRender.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/MenuButton.h"
#include "widgets/Theme.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <cmath>

#include <QCoro/QCoroTask>

using namespace ModelTest;

namespace {

// An event `secondsAgo` before the harness clock's start.
ActivityEvent eventAt(const Harness &h, int secondsAgo, std::optional<QString> vm, QString summary,
                      bool ok = true, std::optional<QString> client = QStringLiteral("claude-code"),
                      QString source = QStringLiteral("mac"))
{
    // The timestamp is the harness clock's now minus `secondsAgo`, in UTC with milliseconds, so a
    // larger `secondsAgo` is an older event: threeEvents' 30, 20 and 10 make alpha the oldest and
    // gamma the newest.
    const QString ts = h.clock->now().addSecs(-secondsAgo).toUTC().toString(Qt::ISODateWithMs);
    // Every event gets the action "vm_click", which is why searching for it matches every row;
    // only a failed event (ok false) carries the error text "went wrong", which the search test
    // finds by typing "WENT".
    return ActivityEvent::make(ts, QStringLiteral("s"), 1, source, client, vm, std::nullopt, QStringLiteral("vm_click"),
                               summary, ok, ok ? std::nullopt : std::optional<QString>(QStringLiteral("went wrong")),
                               std::nullopt);
}

// Feed order is arrival order, oldest first.
void setFeed(AppModel &model, const QList<ActivityEvent> &events)
{
    ActivityFeed feed;
    feed.ingest(events, true);
    // The feed reaches the model through the test access rather than from a request, and the page
    // reads it from the model; other tests replace the feed after the page exists to check that
    // the page follows.
    internals(model).setFeed(feed);
}

// Summaries in the page's current row order, after sorting and filtering, so one comparison checks
// both which events show and where; row 0 is the top of the table.
QStringList summaries(const ActivityPage &page)
{
    QStringList texts;
    for (int row = 0; row < page.rows()->rowCount(); ++row)
        texts << page.rows()->eventAt(row).summary;
    return texts;
}

// Separators read as "--", so a comparison also fixes where the separator sits, right after "All
// VMs".
QStringList menuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
    return texts;
}

// Matches the action's stored text exactly and returns null when nothing matches; a name with an
// ampersand is stored doubled ("R&&D"), so it must be looked up in that form.
QAction *menuAction(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Three events on two VMs and one without a VM, oldest first.
QList<ActivityEvent> threeEvents(const Harness &h)
{
    // Newest first, the page lists gamma, beta, alpha as rows 0, 1 and 2, and beta in row 1 is the
    // only failure. The second VM's id is spelt unlike vm2's key, yet vmFilterNarrowsAndClears
    // expects a filter on vm2's key to find it. alpha and beta have the clients zed and codex;
    // gamma has no client, no VM and the source "user".
    return {eventAt(h, 30, vm1, QStringLiteral("alpha"), true, QStringLiteral("zed")),
            eventAt(h, 20, QStringLiteral(" {6F1C2D3E-0000-4000-8000-000000000002} "), QStringLiteral("beta"), false,
                    QStringLiteral("codex")),
            eventAt(h, 10, std::nullopt, QStringLiteral("gamma"), true, std::nullopt, QStringLiteral("user"))};
}

} // namespace

// QtTest runs each private slot as a test, in declaration order; a slot ending in _data supplies
// the rows that its test is run with.
class TestPagesActivity : public QObject
{
    Q_OBJECT

private slots:
    // Applied once before any test, so every page built here starts from the light palette;
    // failureMarkShowsOnTheSelection still renders both schemes itself.
    void initTestCase() { Theme::apply(Theme::Scheme::light); }
    void emptyFeed();
    void controls();
    void newestFirstUndatedLast();
    void vmFilterMenu();
    void vmFilterMenuIsAPopup_data();
    void vmFilterMenuIsAPopup();
    void vmFilterNarrowsAndClears();
    void vmFilterPicksThroughItsAccessibleItems();
    void search_data();
    void search();
    void blanksWithAnEmptyFilterAreASearch();
    void sortByColumn_data();
    void sortByColumn();
    void selectingOpensThePane();
    void hiddenSelectionKeepsThePane();
    void selectionFromAnotherPage_data();
    void selectionFromAnotherPage();
    void droppedEventClosesThePane();
    void refreshInsertsRowsWithoutReset();
    void bannerAndDismiss();
    void toolTipsShowMarkupAsText();
    void failureMarkShowsOnTheSelection();
    void render();
};

void TestPagesActivity::emptyFeed()
{
    Harness h;
    ActivityPage page(*h.model);
    // A fresh harness has no events, so the page shows its no-activity state, keeps the banner
    // hidden and has no detail pane.
    QCOMPARE(page.content(), ActivityPage::Content::noActivity);
    QVERIFY(page.banner()->isHidden());
    QVERIFY(!page.detailPane());
    // An error in the activity scope shows in the banner, with a fixed title and the error text as
    // its message.
    h.setError(ErrorScope::activity(), QStringLiteral("The daemon answered 500."));
    QVERIFY(!page.banner()->isHidden());
    QCOMPARE(page.banner()->title(), QStringLiteral("Couldn’t update"));
    QCOMPARE(page.banner()->message(), std::optional<QString>(QStringLiteral("The daemon answered 500.")));
    // Neither search text nor a VM filter that matches nothing turns an empty feed into the
    // no-results or nothing-for-VM state: with no events at all, no-activity takes precedence.
    page.searchField()->setText(QStringLiteral("x"));
    h.model->setActivityVMFilter(QStringLiteral("nothing"));
    QCOMPARE(page.content(), ActivityPage::Content::noActivity);
}

void TestPagesActivity::controls()
{
    Harness h;
    ActivityPage page(*h.model);
    QCOMPARE(page.searchField()->placeholderText(), QStringLiteral("Search activity"));
    QCOMPARE(page.searchField()->accessibleName(), QStringLiteral("Search activity"));
    QCOMPARE(page.vmFilterButton()->text(), QStringLiteral("VM"));
    QCOMPARE(page.vmFilterButton()->accessibleName(), QStringLiteral("Filter activity by VM"));
    QCOMPARE(page.vmFilterButton()->toolTip(), QStringLiteral("Show activity for one VM"));
    QStringList headers;
    for (int column = 0; column < page.rows()->columnCount(); ++column)
        headers << page.rows()->headerData(column, Qt::Horizontal).toString();
    // The first column has no header text; the others name the event's fields in the table's
    // column order.
    QCOMPARE(headers, (QStringList{QString(), QStringLiteral("Time"), QStringLiteral("VM"), QStringLiteral("Agent"),
                                   QStringLiteral("Source"), QStringLiteral("Action"), QStringLiteral("Summary")}));
    // Single selection matches the model, which holds at most one selected event id.
    QCOMPARE(page.table()->selectionMode(), QAbstractItemView::SingleSelection);
}

void TestPagesActivity::newestFirstUndatedLast()
{
    Harness h;
    ActivityEvent undated = eventAt(h, 0, vm1, QStringLiteral("undated"));
    // An unparseable timestamp makes the event undated; computeDerived runs again so that what the
    // event derives from `ts` follows the replaced string.
    undated.ts = QStringLiteral("sometime");
    undated.computeDerived();
    // Arrival order is old, undated, new, middle; the page must still list by time, newest first,
    // and put the undated event last even though it arrived second.
    setFeed(*h.model, {eventAt(h, 30, vm1, QStringLiteral("old")), undated, eventAt(h, 5, vm1, QStringLiteral("new")),
                       eventAt(h, 20, vm1, QStringLiteral("middle"))});
    ActivityPage page(*h.model);
    QCOMPARE(page.content(), ActivityPage::Content::table);
    QCOMPARE(summaries(page), (QStringList{QStringLiteral("new"), QStringLiteral("middle"), QStringLiteral("old"),
                                           QStringLiteral("undated")}));
}

void TestPagesActivity::vmFilterMenu()
{
    Harness h;
    // A copy of the harness status is edited and applied again, so the page's menu is rebuilt
    // after each change.
    StatusResponse status = *h.status();
    status.vms[1].name = status.vms[0].name; // duplicate names are listed twice
    internals(*h.model).apply(status);
    ActivityPage page(*h.model);
    // Menu layout: "All VMs", a separator, then one entry per VM in status order, with equal names
    // kept as separate entries.
    QCOMPARE(menuTexts(page.vmFilterMenu()),
             (QStringList{QStringLiteral("All VMs"), QStringLiteral("--"), QStringLiteral("Build VM 1"), QStringLiteral("Build VM 1")}));
    // A name is shown as it is: an ampersand is no mnemonic.
    status.vms[1].name = QStringLiteral("R&D");
    internals(*h.model).apply(status);
    // Index 3 is the second VM's entry (0 is "All VMs", 1 the separator); its text doubles the
    // ampersand so Qt shows it literally instead of as a mnemonic, while vmOptions keeps the raw
    // name.
    QCOMPARE(page.vmFilterMenu()->actions().at(3)->text(), QStringLiteral("R&&D"));
    // vmOptions lists only the VMs, as (key, name) pairs, so index 1 is the second VM.
    QCOMPARE(page.vmOptions().at(1).second, QStringLiteral("R&D"));
    status.vms[1].name = status.vms[0].name;
    internals(*h.model).apply(status);
    // No filter is set, so "All VMs" stays checked through each rebuild.
    QVERIFY(page.vmFilterMenu()->actions().first()->isChecked());
    QCOMPARE(page.vmOptions().at(1).first, vmKey(vm2));
    // With the status cleared no VM is listed, but the fixed "All VMs" entry and its separator
    // remain.
    h.clearStatus();
    QCOMPARE(menuTexts(page.vmFilterMenu()), (QStringList{QStringLiteral("All VMs"), QStringLiteral("--")}));
}

void TestPagesActivity::vmFilterMenuIsAPopup_data()
{
    // The menu is opened by a mouse click or by the accessible press action that a screen reader
    // uses; both must give the same popup.
    QTest::addColumn<bool>("accessible");
    QTest::newRow("clicked") << false;
    QTest::newRow("accessible press") << true;
}

void TestPagesActivity::vmFilterMenuIsAPopup()
{
    QFETCH(bool, accessible);
    Harness h;
    // Built on the heap because the test deletes the page while its menu is open; the QPointer
    // then shows whether the menu went with it.
    auto *page = new ActivityPage(*h.model);
    QPointer<QMenu> menu = page->vmFilterMenu();
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    if (accessible) {
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(page->vmFilterButton());
        // The press comes from the button's accessible action interface, the way a screen reader
        // triggers it.
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    } else {
        QTest::mouseClick(page->vmFilterButton(), Qt::LeftButton);
    }
    // Open without a loop of its own: the test goes on, and the page may go
    // (a lost connection routes elsewhere) with its menu.
    QTRY_COMPARE(QApplication::activePopupWidget(), menu.data());
    // The popup's top edge is at or below the button's top in global coordinates, so it drops down
    // from the button rather than opening above it.
    QVERIFY(menu->geometry().top() >= page->vmFilterButton()->mapToGlobal(QPoint(0, 0)).y());
    delete page;
    // The menu belongs to the page: the QPointer is null once the page is deleted, and no popup is
    // left active.
    QVERIFY(!menu);
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
}

void TestPagesActivity::vmFilterPicksThroughItsAccessibleItems()
{
    Harness h;
    setFeed(*h.model, threeEvents(h));
    ActivityPage page(*h.model);
    // The menu's accessible interface, not its QActions: items are found and pressed the way a
    // screen reader sees them.
    QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(page.vmFilterMenu());
    QVERIFY(menu);
    // Each call walks the children again by accessible name, so every check reads the current
    // items and their checked state.
    const auto item = [menu](const QString &name) -> QAccessibleInterface * {
        for (int i = 0; i < menu->childCount(); ++i) {
            if (menu->child(i)->text(QAccessible::Name) == name)
                return menu->child(i);
        }
        return nullptr;
    };
    QVERIFY(item(QStringLiteral("Build VM 2")));
    // Pressing the item sets the model's filter to vm2's key and leaves only beta, whose VM id was
    // spelt differently.
    QVERIFY(doAccessibleAction(item(QStringLiteral("Build VM 2")), QAccessibleActionInterface::pressAction()));
    QCOMPARE(h.model->activityVMFilter(), std::optional(vmKey(vm2)));
    QCOMPARE(summaries(page), QStringList{QStringLiteral("beta")});
    QVERIFY(item(QStringLiteral("Build VM 2"))->state().checked);

    // The model's own change shows and stays as the model set it.
    h.model->setActivityVMFilter(vmKey(vm1));
    QVERIFY(item(QStringLiteral("Build VM 1"))->state().checked);
    QVERIFY(!item(QStringLiteral("Build VM 2"))->state().checked);
    QCOMPARE(h.model->activityVMFilter(), std::optional(vmKey(vm1)));

    // "All VMs" clears the filter to an empty optional, and all three events show again.
    QVERIFY(doAccessibleAction(item(QStringLiteral("All VMs")), QAccessibleActionInterface::pressAction()));
    QCOMPARE(h.model->activityVMFilter(), std::optional<QString>());
    QCOMPARE(page.rows()->rowCount(), 3);
}

void TestPagesActivity::vmFilterNarrowsAndClears()
{
    Harness h;
    setFeed(*h.model, threeEvents(h));
    ActivityPage page(*h.model);
    QCOMPARE(page.rows()->rowCount(), 3);
    // The second VM's events are spelt with braces, blanks and capitals.
    menuAction(page.vmFilterMenu(), QStringLiteral("Build VM 2"))->trigger();
    QCOMPARE(h.model->activityVMFilter(), std::optional(vmKey(vm2)));
    QCOMPARE(summaries(page), QStringList{QStringLiteral("beta")});
    QVERIFY(menuAction(page.vmFilterMenu(), QStringLiteral("Build VM 2"))->isChecked());
    // Events without a VM never show under a filter, not even by searching.
    page.searchField()->setText(QStringLiteral("gamma"));
    QCOMPARE(page.content(), ActivityPage::Content::noSearchResults);
    page.searchField()->clear();
    // A key that no VM has leaves nothing to show; with an empty search this is the nothing-for-VM
    // state, which offers a button to clear the filter.
    h.model->setActivityVMFilter(QStringLiteral("no-such-vm"));
    QCOMPARE(page.content(), ActivityPage::Content::nothingForVM);
    QCOMPARE(page.showAllVMsButton()->text(), QStringLiteral("Show All VMs"));
    // Clicking it clears the model's filter, and the full table returns.
    page.showAllVMsButton()->click();
    QCOMPARE(h.model->activityVMFilter(), std::optional<QString>());
    QCOMPARE(page.content(), ActivityPage::Content::table);
    QCOMPARE(page.rows()->rowCount(), 3);
    // Picking a VM and then "All VMs" through the menu also ends with no filter.
    menuAction(page.vmFilterMenu(), QStringLiteral("Build VM 1"))->trigger();
    menuAction(page.vmFilterMenu(), QStringLiteral("All VMs"))->trigger();
    QCOMPARE(h.model->activityVMFilter(), std::optional<QString>());
}

void TestPagesActivity::search_data()
{
    // Each row types `text` into the search field and lists the summaries expected, newest first.
    // The rows show that the search ignores case ("ALPHA", "WENT"), that blanks and a tab around
    // "vm_click" still match, and that it looks at summary, client name, error text, source label
    // and action, with "none" matching the event without a VM.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("summary in capitals") << "ALPHA" << QStringList{QStringLiteral("alpha")};
    QTest::newRow("client display name") << "codex" << QStringList{QStringLiteral("beta")};
    QTest::newRow("none: events without a VM") << "none" << QStringList{QStringLiteral("gamma")};
    QTest::newRow("source label") << "you" << QStringList{QStringLiteral("gamma")};
    QTest::newRow("error") << "WENT" << QStringList{QStringLiteral("beta")};
    QTest::newRow("action, every row") << " vm_click\t"
                                       << QStringList{QStringLiteral("gamma"), QStringLiteral("beta"), QStringLiteral("alpha")};
    QTest::newRow("nothing") << "zebra" << QStringList{};
}

void TestPagesActivity::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);
    Harness h;
    // Gives the client key "codex" a display name for the client-name row.
    internals(*h.model).setAgents({AgentInfo{QStringLiteral("codex"), QStringLiteral("Codex")}});
    setFeed(*h.model, threeEvents(h));
    ActivityPage page(*h.model);
    // Typed key by key rather than set, so the page sees the field change the way a user changes
    // it.
    QTest::keyClicks(page.searchField(), text);
    QCOMPARE(summaries(page), shown);
    if (shown.isEmpty()) {
        QCOMPARE(page.content(), ActivityPage::Content::noSearchResults);
        // The no-results label quotes the typed text.
        QCOMPARE(page.noResultsLabel()->text(), QStringLiteral("No Results for “") + text + QStringLiteral("”"));
    } else {
        QCOMPARE(page.content(), ActivityPage::Content::table);
    }
}

void TestPagesActivity::blanksWithAnEmptyFilterAreASearch()
{
    Harness h;
    setFeed(*h.model, threeEvents(h));
    ActivityPage page(*h.model);
    // Blanks alone filter nothing: all three rows still show.
    page.searchField()->setText(QStringLiteral("   "));
    QCOMPARE(page.rows()->rowCount(), 3);
    h.model->setActivityVMFilter(QStringLiteral("no-such-vm"));
    // Yet under a filter that matches no VM the page reports no search results, not
    // nothing-for-VM: in choosing the empty state, blank text still counts as a search.
    QCOMPARE(page.content(), ActivityPage::Content::noSearchResults);
}

void TestPagesActivity::sortByColumn_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QStringList>("shown");
    // Ascending by result puts the failure (beta) first; ascending by agent compares raw client
    // keys and puts gamma, which has no client, first; time ascending is oldest first; summary
    // descending reverses the alphabet.
    QTest::newRow("result ascending: failures first")
        << int(ActivityTableModel::resultColumn) << Qt::AscendingOrder
        << QStringList{QStringLiteral("beta"), QStringLiteral("alpha"), QStringLiteral("gamma")};
    QTest::newRow("agent by raw key, none first")
        << int(ActivityTableModel::agentColumn) << Qt::AscendingOrder
        << QStringList{QStringLiteral("gamma"), QStringLiteral("beta"), QStringLiteral("alpha")};
    QTest::newRow("time ascending") << int(ActivityTableModel::timeColumn) << Qt::AscendingOrder
                                    << QStringList{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma")};
    QTest::newRow("summary descending") << int(ActivityTableModel::summaryColumn) << Qt::DescendingOrder
                                        << QStringList{QStringLiteral("gamma"), QStringLiteral("beta"), QStringLiteral("alpha")};
}

void TestPagesActivity::sortByColumn()
{
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    QFETCH(QStringList, shown);
    Harness h;
    // "zed" sorts after "codex" by key although the names would not.
    internals(*h.model).setAgents({AgentInfo{QStringLiteral("zed"), QStringLiteral("A Zed")},
                        AgentInfo{QStringLiteral("codex"), QStringLiteral("Z Codex")}});
    setFeed(*h.model, threeEvents(h));
    ActivityPage page(*h.model);
    // The sort is driven through the header's sort indicator, as clicking a column header would
    // drive it.
    page.table()->horizontalHeader()->setSortIndicator(column, order);
    QCOMPARE(summaries(page), shown);
}

void TestPagesActivity::selectingOpensThePane()
{
    Harness h;
    setFeed(*h.model, threeEvents(h));
    ActivityPage page(*h.model);
    QVERIFY(!page.detailPane());
    // Row 1 is beta. Selecting it writes the event's id into the model, and the pane opens at its
    // fixed height showing that event.
    page.table()->selectRow(1);
    const ActivityEvent selected = page.rows()->eventAt(1);
    QCOMPARE(h.model->activitySelection(), std::optional(selected.id));
    QVERIFY(page.detailPane());
    QCOMPARE(page.detailPane()->shownEvent(), selected);
    QCOMPARE(page.detailPane()->height(), ActivityDetailPane::paneHeight);
    // Selecting another row changes the event the pane shows without closing it.
    page.table()->selectRow(0);
    QCOMPARE(page.detailPane()->shownEvent(), page.rows()->eventAt(0));
    // Closing the pane clears the model's selection, removes the pane and leaves no table row
    // selected.
    page.detailPane()->closeButton()->click();
    QCOMPARE(h.model->activitySelection(), std::optional<QString>());
    QVERIFY(!page.detailPane());
    QVERIFY(page.table()->selectionModel()->selectedRows().isEmpty());
}

void TestPagesActivity::hiddenSelectionKeepsThePane()
{
    Harness h;
    setFeed(*h.model, threeEvents(h));
    ActivityPage page(*h.model);
    page.table()->selectRow(0); // gamma
    const std::optional<QString> id = h.model->activitySelection();
    QVERIFY(id);
    // A search that hides gamma leaves the model's selection and the pane alone; only the table's
    // selection goes, because the row is no longer shown.
    page.searchField()->setText(QStringLiteral("alpha"));
    QCOMPARE(h.model->activitySelection(), id);
    QVERIFY(page.detailPane());
    QCOMPARE(page.detailPane()->shownEvent().summary, QStringLiteral("gamma"));
    QVERIFY(page.table()->selectionModel()->selectedRows().isEmpty());
    // Back in view, the row is selected again.
    page.searchField()->clear();
    QCOMPARE(page.table()->selectionModel()->selectedRows().size(), 1);
    // The reselected row is found by id, since row numbers shift with filtering.
    QCOMPARE(page.rows()->eventAt(page.table()->selectionModel()->selectedRows().first().row()).id, *id);
}

void TestPagesActivity::selectionFromAnotherPage_data()
{
    // Where the selected id lives: in the feed (a pane and a selected row), only in vm1's history
    // (a pane, but no row, since the table shows the feed), or nowhere (no pane). In every case
    // the model keeps the id.
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("pane");
    QTest::addColumn<bool>("rowSelected");
    QTest::newRow("in the feed") << "feed" << true << true;
    QTest::newRow("only in the VM's history") << "history" << true << false;
    QTest::newRow("nowhere") << "nowhere" << false << false;
}

void TestPagesActivity::selectionFromAnotherPage()
{
    QFETCH(QString, where);
    QFETCH(bool, pane);
    QFETCH(bool, rowSelected);
    Harness h;
    const QList<ActivityEvent> events = threeEvents(h);
    setFeed(*h.model, events);
    ActivityEvent old = eventAt(h, 9000, vm1, QStringLiteral("from history"));
    // The old event is in vm1's history and not in the feed, so only the history can give the pane
    // its details.
    internals(*h.model).setVMHistory({old}, vm1);
    const QString id = where == u"feed" ? events.first().id : where == u"history" ? old.id : QStringLiteral("gone");
    // The filter and the selection are set before the page exists, so the page has to pick both up
    // when it is built.
    h.model->setActivityVMFilter(vmKey(vm1));
    h.model->setActivitySelection(id);
    ActivityPage page(*h.model);
    QCOMPARE(page.detailPane() != nullptr, pane);
    if (pane)
        QCOMPARE(page.detailPane()->shownEvent().id, id);
    QCOMPARE(page.table()->selectionModel()->selectedRows().size(), rowSelected ? 1 : 0);
    // The page does not clear an id from the model, even one that is found nowhere.
    QCOMPARE(h.model->activitySelection(), std::optional(id));
}

void TestPagesActivity::droppedEventClosesThePane()
{
    Harness h;
    const QList<ActivityEvent> events = threeEvents(h);
    setFeed(*h.model, events);
    ActivityPage page(*h.model);
    page.table()->selectRow(2); // alpha, the oldest
    const std::optional<QString> id = h.model->activitySelection();
    // A feed constructed with 2 and given the same three events; the check below confirms that
    // alpha's id is not among the events it keeps.
    ActivityFeed feed(2);
    feed.ingest(events, true);
    QVERIFY(!feed.ids().contains(*id));
    internals(*h.model).setFeed(feed);
    // Once the selected event leaves the feed the pane closes, but the model still holds the
    // selected id.
    QVERIFY(!page.detailPane());
    QCOMPARE(h.model->activitySelection(), id);
}

void TestPagesActivity::refreshInsertsRowsWithoutReset()
{
    Harness h;
    // 200 events, oldest first: i runs from 200 down to 1 and each event is i × 10 seconds ago, so
    // "event 200" is 2000 s old and "event 1" is 10 s old.
    QList<ActivityEvent> events;
    for (int i = 200; i > 0; --i)
        events << eventAt(h, i * 10, vm1, QStringLiteral("event %1").arg(i));
    ActivityFeed feed;
    feed.ingest(events, true);
    internals(*h.model).setFeed(feed);
    ActivityPage page(*h.model);
    // Shown at a fixed size so the table has a real scroll range for the value set below.
    page.resize(900, 600);
    page.show();
    // Newest first, row 50 is "event 51"; after two rows are inserted above it, it must sit at row
    // 52 and still be selected.
    page.table()->selectRow(50);
    const std::optional<QString> id = h.model->activitySelection();
    page.table()->verticalScrollBar()->setValue(40);
    // The spies tell a reset from inserts; the test requires inserts and no reset.
    QSignalSpy resets(page.rows(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(page.rows(), &QAbstractItemModel::rowsInserted);
    // The same feed object takes two newer events on top of the 200 it already holds, then
    // replaces the model's feed again.
    feed.ingest({eventAt(h, 2, vm1, QStringLiteral("newest")), eventAt(h, 1, vm2, QStringLiteral("newer still"))}, false);
    internals(*h.model).setFeed(feed);
    QCOMPARE(resets.size(), 0);
    QVERIFY(inserted.size() >= 1);
    QCOMPARE(page.rows()->rowCount(), 202);
    // "newer still" is 1 s old and "newest" 2 s, so "newer still" heads the table.
    QCOMPARE(page.rows()->eventAt(0).summary, QStringLiteral("newer still"));
    QCOMPARE(h.model->activitySelection(), id);
    const QModelIndexList selected = page.table()->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(page.rows()->eventAt(selected.first().row()).id, *id);
    // The scroll bar's value is still 40 after the inserts.
    QCOMPARE(page.table()->verticalScrollBar()->value(), 40);
}

void TestPagesActivity::bannerAndDismiss()
{
    Harness h;
    setFeed(*h.model, threeEvents(h));
    ActivityPage page(*h.model);
    // The activity error carries markup; an error in another scope is also set and must not take
    // its place.
    h.setError(ErrorScope::activity(), QStringLiteral("<b>timeout</b>"));
    h.setError(ErrorScope::agents(), QStringLiteral("other"));
    QVERIFY(!page.banner()->isHidden());
    // The message is kept exactly as given, tags included.
    QCOMPARE(page.banner()->message(), std::optional<QString>(QStringLiteral("<b>timeout</b>")));
    // Not above the views of an empty result.
    page.searchField()->setText(QStringLiteral("zebra"));
    QVERIFY(page.banner()->isHidden());
    page.searchField()->clear();
    // The first push button inside the banner is expected to be its dismiss button.
    auto *dismiss = page.banner()->findChild<QPushButton *>();
    QVERIFY(dismiss);
    QCOMPARE(dismiss->text(), QStringLiteral("Dismiss"));
    dismiss->click();
    // Dismissing removes only the activity-scope error from the model; the agents error stays, and
    // the banner hides.
    QVERIFY(!h.errors().contains(ErrorScope::activity()));
    QVERIFY(h.errors().contains(ErrorScope::agents()));
    QVERIFY(page.banner()->isHidden());
}

void TestPagesActivity::toolTipsShowMarkupAsText()
{
    Harness h;
    // The marked event is older, so it is row 1 in the newest-first table and the plain event is
    // row 0.
    ActivityEvent marked = eventAt(h, 10, vm1, QStringLiteral("<img src=x>Clicked <b>OK</b>"));
    setFeed(*h.model, {marked, eventAt(h, 5, vm1, QStringLiteral("plain summary"))});
    ActivityPage page(*h.model);
    const QString markedTip = page.rows()->index(1, ActivityTableModel::summaryColumn).data(Qt::ToolTipRole).toString();
    // The tooltip escapes the summary's tags so they read as text: "<b>OK</b>" appears as
    // entities, and no raw tag or image element is left.
    QVERIFY(markedTip.contains(QStringLiteral("&lt;b&gt;OK&lt;/b&gt;")));
    QVERIFY(!markedTip.contains(QStringLiteral("<b>")));
    QVERIFY(!markedTip.contains(QStringLiteral("<img")));
    // A summary without markup comes back unchanged as its own tooltip.
    QCOMPARE(page.rows()->index(0, ActivityTableModel::summaryColumn).data(Qt::ToolTipRole).toString(),
             QStringLiteral("plain summary"));
}

void TestPagesActivity::failureMarkShowsOnTheSelection()
{
    Harness h;
    setFeed(*h.model, threeEvents(h));
    ActivityPage page(*h.model);
    page.resize(960, 600);
    QCOMPARE(page.rows()->eventAt(1).summary, QStringLiteral("beta")); // the failure
    page.table()->selectRow(1);
    // hsvHueF is negative for greys, which have no hue; those count as hue 0 here. Other hues are
    // scaled to degrees.
    const auto hue = [](const QColor &c) { return c.hsvHueF() < 0 ? 0.0 : c.hsvHueF() * 360; };
    // Relative luminance of an sRGB colour: each channel is linearised (0.5 becomes about 0.214)
    // and weighted 0.2126, 0.7152 and 0.0722.
    const auto luminance = [](const QColor &c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    // Contrast ratio of two colours, the lighter luminance over the darker with 0.05 added to
    // each: white against black gives (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1.
    const auto contrast = [&luminance](const QColor &a, const QColor &b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    for (const Theme::Scheme scheme : {Theme::Scheme::light, Theme::Scheme::dark}) {
        // Each scheme renders the same selected page; the red and the selection colour are that
        // scheme's own.
        const QImage image = Theme::render(&page, scheme);
        const QColor red = Theme::color(Theme::Color::red, scheme);
        const QColor selection = Theme::palette(scheme).color(QPalette::Active, QPalette::Highlight);
        // The result cell of row 1, moved from the viewport's coordinates into the page's, since
        // the image is of the whole page.
        const QRect cell = page.table()->visualRect(page.rows()->index(1, ActivityTableModel::resultColumn))
                               .translated(page.table()->viewport()->mapTo(&page, QPoint(0, 0)));
        QVERIFY(!cell.isEmpty());
        // The mark keeps the red of a failure, and stands on something that
        // the selection's blue sets off by 3:1 at least.
        int reds = 0, lit = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) {
                // Image pixels are device pixels, so logical positions are scaled by the device
                // pixel ratio.
                const QColor pixel = image.pixelColor(QPoint(x, y) * image.devicePixelRatio());
                // Hue distance around the circle: hues 355 and 5 differ by 350 one way and 10 the
                // other, and the smaller value is used.
                const double offHue = std::abs(hue(pixel) - hue(red));
                // A pixel counts as red when its hue is within 12 degrees of the theme's red and
                // its saturation and value are both above 0.6.
                if (std::min(offHue, 360 - offHue) < 12 && pixel.hsvSaturationF() > 0.6 && pixel.valueF() > 0.6)
                    ++reds;
                // Counted separately: every pixel in the cell that the selection colour sets off
                // by 3:1 or more.
                if (contrast(pixel, selection) >= 3.0)
                    ++lit;
            }
        }
        const char *name = scheme == Theme::Scheme::light ? "light" : "dark";
        // Each scheme needs at least 12 pixels of each kind; the failure message names the scheme
        // and the count found.
        QVERIFY2(reds >= 12, qPrintable(QStringLiteral("%1: %2 red pixels").arg(name).arg(reds)));
        QVERIFY2(lit >= 12, qPrintable(QStringLiteral("%1: %2 pixels set off from the selection").arg(name).arg(lit)));
    }
}

void TestPagesActivity::render()
{
    // Images are written only when PageRender wants them; otherwise the test is skipped.
    if (!PageRender::wanted())
        QSKIP("set QUORVEX_RENDER_DIR to write the pages");
    Harness h(AppModel::Mode::snapshot, false);
    // Snapshot mode is seeded by prepareForSnapshots, run to completion here.
    QCoro::waitFor(h.model->prepareForSnapshots());
    const QList<ActivityEvent> &events = h.model->feed().events();
    // Selects the event third from the end of the feed's arrival order, so the pane shows in the
    // image.
    h.model->setActivitySelection(events.at(events.size() - 3).id);
    // An activity error, so the banner shows in the image as well.
    h.setError(ErrorScope::activity(), QStringLiteral("Couldn’t reach the daemon: connection refused."));
    ActivityPage page(*h.model);
    QVERIFY(PageRender::renderBoth(&page, QStringLiteral("activity"), QSize(960, 700)));
    // A search that matches nothing gives the no-results picture, at a shorter size.
    page.searchField()->setText(QStringLiteral("zebra"));
    QVERIFY(PageRender::renderBoth(&page, QStringLiteral("activity-no-results"), QSize(960, 500)));
}

QTEST_MAIN(TestPagesActivity)
#include "tst_pages_activity.moc"
