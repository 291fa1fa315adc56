/*
 * Qt Test cases for the application's shell: how the detail column routes, window titles, the
 * sidebar, the connection and pause notices, the daemon-problem popup and where it is placed, the
 * toolbar and menu-bar commands, and the tray menu. Each case wraps an AppModel in a Harness in
 * live, mock or snapshot mode. It pushes connection states, status, busy keys and feeds into the
 * model through setConnection and internals(), then reads the widgets built on that model.
 * Requests the model sends are checked through the harness's recorded request lines and bodies,
 * often with QTRY because they arrive later. The tray-menu cases read an entry, change the model
 * and then trigger the old entry, so they depend on the menu reusing its QAction and QMenu
 * objects.
 */
#include "mock/MockFixtures.h"
#include "shell/AboutPanel.h"
#include "shell/AppCommands.h"
#include "shell/MainWindow.h"
#include "shell/MenuBarMenu.h"
#include "shell/Notices.h"
#include "shell/PopupPlacement.h"
#include "shell/Sidebar.h"
#include "support/Accessibility.h"
#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"
#include "support/TrayStandIn.h"
#include "support/PageRender.h"
#include "widgets/CopyableValues.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/StateMarks.h"
#include "widgets/Theme.h"

#include <QAccessible>
#include <QActionEvent>
#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTemporaryFile>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include <unistd.h>

using namespace ModelTest;

namespace {

// Builds the daemon failure shared by many rows: always the same message, with a two-line detail
// only when withDetail is set. Rows rebuild it to compare against problem(true).message or
// *problem(true).detail instead of storing a copy.
DaemonProblem problem(bool withDetail)
{
    return DaemonProblem{QStringLiteral("The daemon stopped unexpectedly (status 1)."),
                         withDetail ? std::optional<QString>(QStringLiteral("line 1\nline 2")) : std::nullopt};
}

// The texts of a menu's items, submenus by title, separators as "-".
// The entries a menu shows, separators as "-".
QStringList itemTexts(const QMenu *menu)
{
    // Hidden actions are skipped, so the list matches what a user sees; a menu whose entries are
    // all hidden yields an empty list.
    QStringList texts;
    for (QAction *action : menu->actions())
        if (action->isVisible())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Returns the first visible action whose text equals text exactly, mnemonic ampersands included,
// or nullptr. Hidden entries never match, so callers that dereference the result at once rely on
// the entry being shown.
QAction *findAction(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->isVisible() && action->text() == text)
            return action;
    return nullptr;
}

// Standard error, while it lives, goes to a file; `lines` reads it back.
struct CapturedStandardError {
    // Receives file descriptor 2 while the object lives. As a member it is destroyed after the
    // destructor body has already restored the descriptor.
    QTemporaryFile file;
    // Copy of the original standard-error descriptor. -1 means the capture never started, and the
    // destructor then leaves fd 2 alone.
    int saved = -1;
    CapturedStandardError()
    {
        // If the temporary file cannot be opened, nothing is redirected and saved stays -1.
        if (!file.open())
            return;
        // Flushing first sends anything the C stream still buffers to the real standard error
        // rather than into the capture file.
        std::fflush(stderr);
        // The old descriptor is kept under a new number before dup2 points fd 2 at the file, so
        // the destructor can put it back.
        saved = ::dup(STDERR_FILENO);
        ::dup2(file.handle(), STDERR_FILENO);
    }
    ~CapturedStandardError()
    {
        if (saved < 0)
            return;
        // Flush again so output written during the capture lands in the file before fd 2 is
        // switched back and the saved copy is closed.
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    // The lines written so far that begin with `prefix`.
    QStringList lines(const QString &prefix) const
    {
        // Flushing makes lines still held in the C stream's buffer visible in the file before it
        // is reread.
        std::fflush(stderr);
        // A separate read-only handle on the same path always reads from the start, so each call
        // returns every matching line so far, not only new ones.
        QFile written(file.fileName());
        if (!written.open(QIODevice::ReadOnly))
            return {};
        QStringList found;
        // Splitting leaves an empty last element after a trailing newline. It only passes the
        // filter when prefix is empty.
        for (const QString &line : QString::fromUtf8(written.readAll()).split(QLatin1Char('\n')))
            if (line.startsWith(prefix))
                found << line;
        return found;
    }
};

// A live model holding the stand-in's two-VM status and its client.
struct Connected : Harness {
    // The second Harness argument asks for status data, and the connection is set to connected
    // before any widget is built. Widgets therefore see a reachable daemon from their first read.
    Connected() : Harness(AppModel::Mode::live, true) { setConnection(ConnectionState::connected()); }
};

// A daemon problem with its "Details" button, in `window`: the notice above
// the pages, or the waiting page that stands for them. Returns the button.
QPushButton *addProblemView(QWidget &window, AppModel &model, bool notice)
{
    // The layout is parented to window, so window owns the layout and every widget added to it;
    // nothing here is deleted by hand.
    auto *layout = new QVBoxLayout(&window);
    if (notice) {
        auto *stack = new NoticeStack(model);
        layout->addWidget(stack);
        // The stretch keeps the notice at its natural height at the top of the window instead of
        // spreading it over the whole height.
        layout->addStretch(1);
        return stack->detailsButton();
    }
    // Without a notice the waiting page fills the layout. Both views hand back their details
    // button, so callers click it without knowing which view they got.
    auto *page = new WaitingForDaemonView(model);
    layout->addWidget(page);
    return page->detailsButton();
}

} // namespace

// Qt Test runs each private slot as a case. A slot named X_data fills the table that X reads with
// QFETCH, once per row.
class ShellWindowTest : public QObject {
    Q_OBJECT
private slots:
    // The light scheme is applied once before all cases, so colour comparisons such as the accent
    // text in sidebarRows compare against a fixed palette.
    void initTestCase() { Theme::apply(Theme::Scheme::light); }

    void routing_data();
    void routing();
    void vmPageKeepsItsIdentity();
    void titles_data();
    void titles();
    void sidebarRows();
    void sidebarPlaceholder_data();
    void sidebarPlaceholder();
    void sidebarSelection();
    void sidebarCutsLongTexts();
    void layoutLine();
    void footer_data();
    void footer();
    void connectionNotice_data();
    void connectionNotice();
    void pausedNotice();
    void waitingPage_data();
    void waitingPage();
    void problemDetails();
    void popupPosition_data();
    void popupPosition();
    void detailsStayOnTheScreen_data();
    void detailsStayOnTheScreen();
    void detailsButtonClosesItsPopup();
    void detailsGoWithTheirNotice_data();
    void detailsGoWithTheirNotice();
    void missingVM();
    void toolbar();
    void menuCommands();
    void shortcutsNamedInTexts_data();
    void shortcutsNamedInTexts();
    void goToVMs_data();
    void goToVMs();
    void menuBarSnapshot();
    void menuBarMenu_data();
    void menuBarMenu();
    void menuBarVMSubmenu();
    void menuBarEntriesKeepTheirIdentity_data();
    void menuBarEntriesKeepTheirIdentity();
    void menuBarVMsComeAndGo();
    void menuBarPowerEntryReadBeforeAChange_data();
    void menuBarPowerEntryReadBeforeAChange();
    void menuBarSwitchReadBeforeAChange_data();
    void menuBarSwitchReadBeforeAChange();
    void menuBarHiddenEntryDoesNothing_data();
    void menuBarHiddenEntryDoesNothing();
    void menuBarReorderMovesFewSubmenus_data();
    void menuBarReorderMovesFewSubmenus();
    void menuBarSendsOnlyWhatChanged();
    void windowFlags();
    void renderWindows();
};

// Route kind and page are stored as int, so the table needs no metatype for the two enums; routing
// compares them as int too.
void ShellWindowTest::routing_data()
{
    QTest::addColumn<ConnectionState>("connection");
    QTest::addColumn<bool>("data");
    QTest::addColumn<SidebarItem>("selection");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("page");

    using K = DetailRoute::Kind;
    using P = PageFactory::Page;
    // Rows group by what decides the route. Without the command-line tool every page but settings
    // becomes onboarding. With data the selection picks the page. Without data only settings
    // escapes the waiting view.
    const auto noCLI = ConnectionState::noCLI();
    const auto connected = ConnectionState::connected();
    const auto notRunning = ConnectionState::notRunning();
    QTest::newRow("no tool, overview, data held") << noCLI << true << SidebarItem::overview() << int(K::page) << int(P::onboarding);
    QTest::newRow("no tool, VM") << noCLI << true << SidebarItem::vm(vm1) << int(K::page) << int(P::onboarding);
    QTest::newRow("no tool, settings") << noCLI << false << SidebarItem::settings() << int(K::page) << int(P::settings);
    QTest::newRow("data, overview") << connected << true << SidebarItem::overview() << int(K::page) << int(P::overview);
    QTest::newRow("data, activity") << connected << true << SidebarItem::activity() << int(K::page) << int(P::activity);
    QTest::newRow("data, agents") << connected << true << SidebarItem::agents() << int(K::page) << int(P::agents);
    QTest::newRow("data, settings") << connected << true << SidebarItem::settings() << int(K::page) << int(P::settings);
    QTest::newRow("data, VM") << connected << true << SidebarItem::vm(vm1) << int(K::page) << int(P::vm);
    // A VM id the status does not hold routes to missingVM. The page column is then not checked,
    // because routing compares page only for Kind::page.
    QTest::newRow("data, VM gone") << connected << true << SidebarItem::vm(QStringLiteral("gone")) << int(K::missingVM) << int(P::vm);
    QTest::newRow("data kept while not running") << notRunning << true << SidebarItem::agents() << int(K::page) << int(P::agents);
    // For waiting routes the expected page is filler for the same reason: only Kind::page rows
    // compare it.
    QTest::newRow("no data, overview") << connected << false << SidebarItem::overview() << int(K::waiting) << int(P::overview);
    QTest::newRow("no data, VM") << notRunning << false << SidebarItem::vm(vm1) << int(K::waiting) << int(P::overview);
    QTest::newRow("no data, settings") << notRunning << false << SidebarItem::settings() << int(K::page) << int(P::settings);
}

void ShellWindowTest::routing()
{
    QFETCH(ConnectionState, connection);
    QFETCH(bool, data);
    QFETCH(SidebarItem, selection);
    QFETCH(int, kind);
    QFETCH(int, page);

    // The data flag decides whether the harness holds a status, which is what separates the
    // waiting rows from the page rows.
    Harness h(AppModel::Mode::live, data);
    h.setConnection(connection);
    h.model->setSelection(selection);
    // The route is computed from the model alone, through a static call, before any view exists.
    const DetailRoute route = DetailView::route(*h.model);
    QCOMPARE(int(route.kind), kind);
    if (route.kind == DetailRoute::Kind::page)
        QCOMPARE(int(route.page), page);

    // The detail column shows what the route says.
    DetailView view(*h.model);
    // A freshly built view must land on the same route the static call gave, so the two ways of
    // deciding cannot disagree.
    QCOMPARE(view.currentRoute(), route);
    if (route.kind == DetailRoute::Kind::waiting)
        QVERIFY(qobject_cast<WaitingForDaemonView *>(view.page()));
    if (route.kind == DetailRoute::Kind::missingVM)
        QVERIFY(qobject_cast<MissingVMView *>(view.page()));
}

void ShellWindowTest::vmPageKeepsItsIdentity()
{
    Connected h;
    h.model->setSelection(SidebarItem::vm(vm1));
    DetailView view(*h.model);
    // A QPointer becomes null when its widget is deleted, which the last QTRY_VERIFY relies on to
    // see the old page go.
    QPointer<QWidget> first = view.page();
    QCOMPARE(view.currentRoute().vmId, vm1);

    // Another spelling of the same VM keeps the page and its state.
    h.model->setSelection(SidebarItem::vm(vm1.toUpper().mid(1, vm1.size() - 2)));
    // The id was uppercased and had its first and last characters dropped. The view still reports
    // vm1 and keeps the same page object, so this spelling counts as the same VM.
    QCOMPARE(view.page(), first.data());
    QCOMPARE(view.currentRoute().vmId, vm1);

    // Another VM gets a fresh page, and the old one is gone from sight at once.
    h.model->setSelection(SidebarItem::vm(vm2));
    // Switching to another VM builds a new page. The old one is hidden at once but deleted only
    // later, hence QTRY_VERIFY on the guarded pointer.
    QVERIFY(view.page() != first.data());
    QVERIFY(first->isHidden());
    QTRY_VERIFY(!first);
}

// The events column is how many activity events the feed holds: 1 gives the singular subtitle and
// 1234 the plural with the count written as plain digits.
void ShellWindowTest::titles_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<SidebarItem>("selection");
    QTest::addColumn<int>("events");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");

    const int live = int(AppModel::Mode::live), mock = int(AppModel::Mode::mock);
    // Live mode shows no subtitle on fixed pages. Mock mode shows the sample-data subtitle except
    // on activity and VM pages, where the count or the VM line takes its place.
    QTest::newRow("overview") << live << SidebarItem::overview() << 0 << "Overview" << "";
    QTest::newRow("overview, sample data") << mock << SidebarItem::overview() << 0 << "Overview" << "Sample data";
    QTest::newRow("agents, sample data") << mock << SidebarItem::agents() << 0 << "Agents" << "Sample data";
    QTest::newRow("settings, sample data") << mock << SidebarItem::settings() << 0 << "Settings" << "Sample data";
    QTest::newRow("activity, none") << mock << SidebarItem::activity() << 0 << "Activity" << "";
    QTest::newRow("activity, one") << mock << SidebarItem::activity() << 1 << "Activity" << "1 event";
    QTest::newRow("activity, many") << live << SidebarItem::activity() << 1234 << "Activity" << "1234 events";
    QTest::newRow("VM") << mock << SidebarItem::vm(vm1) << 0 << "Build VM 1" << "Linux · Running";
    // An unknown VM id falls back to a generic title with no subtitle.
    QTest::newRow("VM gone") << live << SidebarItem::vm(QStringLiteral("x")) << 0 << "Virtual Machine" << "";
}

void ShellWindowTest::titles()
{
    QFETCH(int, mode);
    QFETCH(SidebarItem, selection);
    QFETCH(int, events);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);

    Harness h(AppModel::Mode(mode), true);
    h.setConnection(ConnectionState::connected());
    // Only rows with events build a feed. Each event gets a distinct id and sequence number from
    // i, and its seconds field is i modulo 60 padded to two digits, so i = 75 gives 15.
    if (events > 0) {
        ActivityFeed feed;
        QList<ActivityEvent> batch;
        for (int i = 0; i < events; ++i)
            batch << ActivityEvent::make(QStringLiteral("2026-01-01T10:00:%1.000Z").arg(i % 60, 2, 10, QLatin1Char('0')),
                                         QStringLiteral("s%1").arg(i), i, QStringLiteral("mcp"), std::nullopt, std::nullopt,
                                         std::nullopt, QStringLiteral("vm_list"), QString::number(i), true, std::nullopt,
                                         std::nullopt);
        // The batch is ingested in one call and the feed is then swapped into the model, all
        // before the window exists.
        feed.ingest(batch, true);
        internals(*h.model).setFeed(feed);
    }
    h.model->setSelection(selection);
    // The selection and the feed are both in place before the window is built.
    MainWindow window(*h.model);
    QCOMPARE(window.shownTitle(), title);
    QCOMPARE(window.shownSubtitle(), subtitle);
}

void ShellWindowTest::sidebarRows()
{
    Connected h;
    SidebarView sidebar(*h.model);
    // rowFor returns the row widget for a VM id, or null. The first checks cover a plain running
    // VM with no agent activity.
    VMSidebarRow *row = sidebar.rowFor(vm1);
    QVERIFY(row);
    QCOMPARE(row->name(), QStringLiteral("Build VM 1"));
    QCOMPARE(row->statusLine(), QStringLiteral("Running"));
    QVERIFY(!row->showsSparkle());

    // Control off wins over paused; paused shows the orange mark.
    internals(*h.model).updateVM(vm1, [](VmEntry &vm) { vm.agent.agentControl = false; vm.agent.paused = true; });
    QCOMPARE(row->statusLine(), QStringLiteral("Running · agents off"));
    internals(*h.model).updateVM(vm1, [](VmEntry &vm) { vm.agent.agentControl = true; });
    QCOMPARE(row->statusLine(), QStringLiteral("Running · agents paused"));
    QVERIFY(row->showsPause());

    // Agent activity beats everything; the lookup normalises the identifier.
    internals(*h.model).setRecentAgentVMs({vmKey(vm1)});
    QCOMPARE(row->statusLine(), QStringLiteral("Agent working"));
    QVERIFY(row->showsSparkle());

    // A global pause hides every VM's own pause mark.
    Policy policy = h.status()->policy;
    policy.agentsPaused = true;
    StatusResponse status = *h.status();
    status.policy = policy;
    internals(*h.model).setStatus(status);
    QVERIFY(!sidebar.rowFor(vm1)->showsPause());

    // The selected VM's row reads on the accent; the others do not.
    h.model->setSelection(SidebarItem::vm(vm1));
    QVERIFY(sidebar.rowFor(vm1)->isSelected());
    QVERIFY(!sidebar.rowFor(vm2)->isSelected());
    // The first QLabel found in a row is its name. Its WindowText colour is how the test tells
    // which row is selected.
    const auto nameColour = [&](const QString &vm) {
        return sidebar.rowFor(vm)->findChild<QLabel *>()->palette().color(QPalette::WindowText);
    };
    // Selection is checked both ways: the newly selected row gets the on-accent colour and a
    // ringed dot, and the previously selected row loses the colour.
    QCOMPARE(nameColour(vm1), Theme::color(Theme::Color::onAccent));
    QVERIFY(nameColour(vm2) != Theme::color(Theme::Color::onAccent));
    QVERIFY(sidebar.rowFor(vm1)->findChild<StateDot *>()->isRinged());
    h.model->setSelection(SidebarItem::vm(vm2));
    QVERIFY(!sidebar.rowFor(vm1)->isSelected());
    QVERIFY(sidebar.rowFor(vm2)->isSelected());
    QCOMPARE(nameColour(vm2), Theme::color(Theme::Color::onAccent));
    QVERIFY(nameColour(vm1) != Theme::color(Theme::Color::onAccent));
    // A screen reader hears the row as one element.
    QListWidgetItem *vmItem = nullptr;
    // The list item, not the row widget, carries the accessible text. The item is found by
    // matching the widget set on each item.
    for (int i = 0; i < sidebar.list()->count(); ++i)
        if (sidebar.list()->itemWidget(sidebar.list()->item(i)) == sidebar.rowFor(vm1))
            vmItem = sidebar.list()->item(i);
    QVERIFY(vmItem);
    // The spoken text joins name, agent state and run state with commas, so a screen reader reads
    // the row as one phrase.
    QCOMPARE(vmItem->data(Qt::AccessibleTextRole).toString(), QStringLiteral("Build VM 1, Agent working, Agent active, Running"));

    // Section headers can be neither selected nor focused.
    int headers = 0;
    // Exactly two items are section headers, and both must have no flags at all, so neither clicks
    // nor keyboard navigation can select them.
    for (int i = 0; i < sidebar.list()->count(); ++i) {
        QListWidgetItem *item = sidebar.list()->item(i);
        if (item->text() == QStringLiteral("Virtual Machines") || item->text() == QStringLiteral("Setup")) {
            QCOMPARE(item->flags(), Qt::NoItemFlags);
            ++headers;
        }
    }
    QCOMPARE(headers, 2);
}

void ShellWindowTest::sidebarPlaceholder_data()
{
    QTest::addColumn<ConnectionState>("connection");
    QTest::addColumn<bool>("emptyStatus");
    QTest::addColumn<QString>("text");

    QTest::newRow("no tool") << ConnectionState::noCLI() << false << "Not set up yet";
    QTest::newRow("connected, no status") << ConnectionState::connected() << false << "No virtual machines";
    QTest::newRow("connected, no VMs") << ConnectionState::connected() << true << "No virtual machines";
    QTest::newRow("checking") << ConnectionState::checking() << false << "Waiting for the daemon";
    QTest::newRow("starting") << ConnectionState::starting() << false << "Waiting for the daemon";
    QTest::newRow("not running") << ConnectionState::notRunning(problem(true)) << false << "Waiting for the daemon";
}

void ShellWindowTest::sidebarPlaceholder()
{
    QFETCH(ConnectionState, connection);
    QFETCH(bool, emptyStatus);
    QFETCH(QString, text);

    // The harness starts without data. emptyStatus then installs a status with no VMs, which when
    // connected must show the same placeholder as having no status at all.
    Harness h(AppModel::Mode::live, false);
    if (emptyStatus)
        internals(*h.model).setStatus(StatusResponse{});
    h.setConnection(connection);
    SidebarView sidebar(*h.model);
    // Exactly one item carries the placeholder text, and it has no flags, so it can never become
    // the selection.
    QList<QListWidgetItem *> found = sidebar.list()->findItems(text, Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first()->flags(), Qt::NoItemFlags);
}

void ShellWindowTest::sidebarSelection()
{
    Connected h;
    SidebarView sidebar(*h.model);
    QListWidget *list = sidebar.list();
    // With no selection set, the list starts on Overview.
    QCOMPARE(list->currentItem()->text(), QStringLiteral("Overview"));

    // Setting the list's current item writes the matching selection back to the model.
    list->setCurrentItem(list->findItems(QStringLiteral("Agents"), Qt::MatchExactly).first());
    QCOMPARE(h.model->selection(), std::optional(SidebarItem::agents()));

    // The VM row writes the identifier as the daemon sent it.
    for (int i = 0; i < list->count(); ++i)
        if (list->itemWidget(list->item(i)) == sidebar.rowFor(vm2))
            list->setCurrentRow(i);
    // The selection holds vm2 exactly as the status spelt it, not a normalised key.
    QCOMPARE(h.model->selection(), std::optional(SidebarItem::vm(vm2)));

    // And the list follows the model.
    h.model->setSelection(SidebarItem::settings());
    // A change made on the model side moves the list's current item too, so the binding runs both
    // ways.
    QCOMPARE(list->currentItem()->text(), QStringLiteral("Settings"));
}

void ShellWindowTest::sidebarCutsLongTexts()
{
    Connected h;
    // Two names that differ only after what a row can show.
    const QString shared = QStringLiteral("A virtual machine with a very long name that two VMs share, ");
    // A state with no spaces cannot wrap at a word break, so eliding is checked on the status line
    // as well as the name.
    const QString state = QStringLiteral("waiting-for-the-storage-controller-to-answer");
    internals(*h.model).updateVM(vm1, [&](VmEntry &vm) { vm.name = shared + QStringLiteral("the first"); vm.state = state; });
    internals(*h.model).updateVM(vm2, [&](VmEntry &vm) { vm.name = shared + QStringLiteral("the second"); });
    SidebarView sidebar(*h.model);
    // A width of 240 pixels is narrow enough that both the names and the long status must be cut.
    sidebar.resize(240, 600);
    sidebar.show();
    // Label geometry is only meaningful once the window is exposed and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&sidebar));

    for (const QString &uuid : {vm1, vm2}) {
        VMSidebarRow *row = sidebar.rowFor(uuid);
        QVERIFY(row);
        const QString name = h.model->vm(uuid)->name;
        QCOMPARE(row->name(), name);
        const QList<QLabel *> labels = row->findChildren<QLabel *>();
        // Each row holds exactly two labels, name first and status second; the checks below depend
        // on that order.
        QCOMPARE(labels.size(), 2);
        QLabel *shownName = labels.at(0);
        QLabel *shownStatus = labels.at(1);
        const auto *dot = row->findChild<StateDot *>();
        // One line each, cut at the end with "…", inside the row and clear of the dot.
        for (QLabel *label : {shownName, shownStatus}) {
            const QString text = label->text();
            QVERIFY2(!text.contains(QLatin1Char('\n')), qPrintable(text));
            // The shown text must fit the label's contents width and stay under two line heights,
            // so a label neither wraps nor spills over.
            QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width(), qPrintable(text));
            QVERIFY2(label->height() < 2 * label->fontMetrics().lineSpacing(), qPrintable(QString::number(label->height())));
            QVERIFY(row->rect().contains(label->geometry()));
            // Both labels end left of the state dot, which keeps the dot at the row's right, clear
            // of text.
            QVERIFY(label->geometry().right() < dot->geometry().left());
        }
        QVERIFY(shownName->geometry().bottom() < shownStatus->geometry().top());
        QVERIFY2(shownName->text().endsWith(QStringLiteral("…")), qPrintable(shownName->text()));
        // Dropping the trailing ellipsis must leave a prefix of the full name, so the cut keeps
        // the start of the name.
        QVERIFY(name.startsWith(shownName->text().chopped(1)));
        // The whole name stays in the tool tip and in what a screen reader reads.
        QListWidgetItem *item = nullptr;
        for (int i = 0; i < sidebar.list()->count(); ++i)
            if (sidebar.list()->itemWidget(sidebar.list()->item(i)) == row)
                item = sidebar.list()->item(i);
        QVERIFY(item);
        // The tool tip and the accessible text keep the full name, so mouse and screen-reader
        // users lose nothing to the cut.
        QCOMPARE(item->toolTip(), name);
        QVERIFY(item->data(Qt::AccessibleTextRole).toString().startsWith(name + QStringLiteral(", ")));
        QCOMPARE(accessibleName(shownName), name);
    }
    QLabel *status = sidebar.rowFor(vm1)->findChildren<QLabel *>().at(1);
    QVERIFY2(status->text().endsWith(QStringLiteral("…")), qPrintable(status->text()));
    // statusLine returns the uncut text with its first letter capitalised, while the label shows a
    // shortened form.
    QCOMPARE(sidebar.rowFor(vm1)->statusLine(), QStringLiteral("Waiting-for-the-storage-controller-to-answer"));

    // Images are written only when PageRender asks for them. vm2 is selected first so the picture
    // shows a selected long row.
    if (PageRender::wanted()) {
        h.model->setSelection(SidebarItem::vm(vm2));
        QVERIFY(PageRender::renderBoth(&sidebar, QStringLiteral("sidebar-long-names"), QSize(240, 420)));
    }

    // Given the room, the whole name shows.
    sidebar.resize(1400, 600);
    // Relayout after a resize goes through the event loop, so QTRY waits until the name label
    // shows the whole name.
    QTRY_COMPARE(sidebar.rowFor(vm2)->findChildren<QLabel *>().at(0)->text(), h.model->vm(vm2)->name);
}

void ShellWindowTest::layoutLine()
{
    Connected h;
    // The environment variable switches the layout log on. The scope guard unsets it when the case
    // ends, even after a failed check returns early.
    qputenv("QUORVEX_DEBUG_LAYOUT", "1");
    const auto unset = qScopeGuard([] { qunsetenv("QUORVEX_DEBUG_LAYOUT"); });
    // Capture starts before the window is built, so the first log line goes into the file.
    CapturedStandardError captured;
    const QString prefix = QStringLiteral("Quorvex layout: ");
    // Each call rereads the whole capture, so the list only grows and earlier lines keep their
    // positions.
    const auto lines = [&] { return captured.lines(prefix); };

    MainWindow window(*h.model);
    window.resize(1200, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Waits for the first line, then lets pending events run, so later comparisons see the settled
    // layout.
    QTRY_VERIFY(!lines().isEmpty());
    QCoreApplication::processEvents();

    // Every number has exactly one decimal, such as -12.0, and a rectangle is four of them in
    // parentheses; the scroll offset may instead read unavailable.
    const QString number = QStringLiteral("(-?\\d+\\.\\d)");
    const QString rect = QStringLiteral("\\(%1, %1, %1, %1\\)").arg(number);
    const QRegularExpression format(
        QStringLiteral("^Quorvex layout: safeArea top=%1 leading=%1 bottom=%1 trailing=%1 windowFrame=(%2) "
                       "contentLayoutRect=(%2) scrollOffset=(\\(%1, %1\\)|unavailable) sidebarFrame=(%2) sidebarHeight=%1 "
                       "windowHeight=%1 contentHeight=%1 slotHeight=%1 aboveWindow=%1$")
            .arg(number, rect));
    QVERIFY(format.isValid());
    // The last line is matched with anchors at both ends, so no extra field can slip in.
    const QString last = lines().last();
    const QRegularExpressionMatch match = format.match(last);
    QVERIFY2(match.hasMatch(), qPrintable(last));

    // The fields say where the sidebar is and what holds it.
    const auto rectText = [](const QRect &r) {
        return QStringLiteral("(%1.0, %2.0, %3.0, %4.0)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    SidebarView *sidebar = window.sidebar();
    // The sidebar frame and the central widget are expressed in window coordinates, mapped from
    // their own origins.
    const QRect frame(sidebar->mapTo(&window, QPoint(0, 0)), sidebar->size());
    const QRect central(window.centralWidget()->mapTo(&window, QPoint(0, 0)), window.centralWidget()->size());
    QVERIFY2(last.contains(QStringLiteral(" windowFrame=") + rectText(window.frameGeometry())), qPrintable(last));
    QVERIFY2(last.contains(QStringLiteral(" contentLayoutRect=") + rectText(central)), qPrintable(last));
    QVERIFY2(last.contains(QStringLiteral(" scrollOffset=(0.0, 0.0) sidebarFrame=") + rectText(frame)), qPrintable(last));
    // aboveWindow is the negated y of the sidebar frame, so a sidebar at y = 52 in the window logs
    // aboveWindow=-52.0. slotHeight is the splitter's height.
    QVERIFY2(last.contains(QStringLiteral(" sidebarHeight=%1.0 windowHeight=%2.0 contentHeight=%3.0 slotHeight=%4.0 aboveWindow=%5.0")
                               .arg(frame.height()).arg(window.frameGeometry().height()).arg(window.height())
                               .arg(window.splitter()->height()).arg(-frame.y())),
             qPrintable(last));

    // A layout pass that changes nothing writes nothing.
    const int before = lines().size();
    // Two posted layout requests, one to the sidebar and one to the window, run a layout pass that
    // changes nothing. The two processEvents calls handle the requests and then whatever events
    // they post.
    QCoreApplication::postEvent(sidebar, new QEvent(QEvent::LayoutRequest));
    QCoreApplication::postEvent(&window, new QEvent(QEvent::LayoutRequest));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // No new line may appear when nothing the log reports has changed.
    QCOMPARE(lines().size(), before);

    // A wider window leaves the sidebar's size alone, yet its line changes.
    const QSize sidebarSize = sidebar->size();
    window.resize(1300, 800);
    // A window 100 pixels wider must add exactly one line, while the sidebar keeps its size, so
    // the new line differs in window fields such as windowFrame.
    QTRY_COMPARE(lines().size(), before + 1);
    QCOMPARE(sidebar->size(), sidebarSize);
    QVERIFY2(lines().last().contains(QStringLiteral(" windowFrame=") + rectText(window.frameGeometry())), qPrintable(lines().last()));

    // A taller one: the sidebar grows with it.
    window.resize(1300, 900);
    // After 100 pixels more height, the last line must report the sidebar's new, larger height.
    QTRY_VERIFY(lines().last().contains(QStringLiteral(" sidebarHeight=%1.0 ").arg(sidebar->height())));
    QVERIFY(sidebar->height() > sidebarSize.height());
    const QStringList all = lines();
    // No two neighbouring lines in the whole capture may be equal.
    for (int i = 1; i < all.size(); ++i)
        QVERIFY2(all.at(i) != all.at(i - 1), qPrintable(all.at(i)));
}

void ShellWindowTest::footer_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<ConnectionState>("connection");
    QTest::addColumn<bool>("client");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("color");
    QTest::addColumn<QString>("help");

    // text is the footer label, color a Theme::Color value stored as int, and help the footer's
    // tool tip.
    const int live = int(AppModel::Mode::live), mock = int(AppModel::Mode::mock);
    const QString sample = QStringLiteral("Running on built-in sample data; nothing here talks to Parallels Desktop.");
    QTest::newRow("checking") << live << ConnectionState::checking() << false << "Connecting…" << int(Theme::Color::blue) << "Connecting…";
    QTest::newRow("starting") << live << ConnectionState::starting() << false << "Starting daemon…" << int(Theme::Color::blue) << "Starting daemon…";
    // The connected tool tip is built from the daemon info the footer case installs: port 4100
    // appears in the address, and version 0.9.1 becomes v0.9.1 in the text.
    QTest::newRow("connected") << live << ConnectionState::connected() << true << "Daemon running · v0.9.1" << int(Theme::Color::green)
                               << "Connected to 127.0.0.1:4100";
    // Without a client the tool tip falls back to the footer's own text.
    QTest::newRow("connected, no client") << live << ConnectionState::connected() << false << "Daemon running · v0.9.1"
                                          << int(Theme::Color::green) << "Daemon running · v0.9.1";
    // In mock mode the tool tip always explains sample data, even while the label still says it is
    // connecting.
    QTest::newRow("sample data, connected") << mock << ConnectionState::connected() << true << "Sample data (--mock)"
                                            << int(Theme::Color::purple) << sample;
    QTest::newRow("sample data, checking") << mock << ConnectionState::checking() << false << "Connecting…" << int(Theme::Color::blue) << sample;
    QTest::newRow("no tool") << live << ConnectionState::noCLI() << false << "Command-line tool not installed" << int(Theme::Color::red)
                             << "Command-line tool not installed";
    QTest::newRow("not running") << live << ConnectionState::notRunning(problem(false)) << false << "Daemon not running"
                                 << int(Theme::Color::orange) << "Daemon not running";
}

void ShellWindowTest::footer()
{
    QFETCH(int, mode);
    QFETCH(ConnectionState, connection);
    QFETCH(bool, client);
    QFETCH(QString, text);
    QFETCH(int, color);
    QFETCH(QString, help);

    // Daemon info is set before the connection, so the footer has port and version from its first
    // read.
    Harness h(AppModel::Mode(mode), false);
    DaemonInfo info;
    info.port = 4100;
    info.version = QStringLiteral("0.9.1");
    internals(*h.model).setDaemonInfo(info);
    if (client)
        h.installClient();
    h.setConnection(connection);
    SidebarFooter footer(*h.model);
    QCOMPARE(footer.text(), text);
    QCOMPARE(int(footer.color()), color);
    QCOMPARE(footer.toolTip(), help);
}

void ShellWindowTest::connectionNotice_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<ConnectionState>("connection");
    QTest::addColumn<bool>("data");
    QTest::addColumn<bool>("busyStart");
    QTest::addColumn<QString>("title");     // empty: no notice
    QTest::addColumn<bool>("details");
    QTest::addColumn<bool>("startEnabled");

    const int live = int(AppModel::Mode::live), mock = int(AppModel::Mode::mock);
    const QString notRunning = QStringLiteral("The daemon isn’t running");
    // Only notRunning rows show a Start button. It is disabled while a daemon start is already
    // busy, and in mock mode.
    QTest::newRow("not running, no problem") << live << ConnectionState::notRunning() << true << false << notRunning << false << true;
    QTest::newRow("problem without detail") << live << ConnectionState::notRunning(problem(false)) << true << false
                                            << problem(false).message << false << true;
    QTest::newRow("problem with detail") << live << ConnectionState::notRunning(problem(true)) << true << false
                                         << problem(true).message << true << true;
    QTest::newRow("starting the daemon") << live << ConnectionState::notRunning() << true << true << notRunning << false << false;
    QTest::newRow("sample data") << mock << ConnectionState::notRunning() << true << false << notRunning << false << false;
    // checking and starting show a notice without Start; connected and no-tool show none.
    QTest::newRow("checking") << live << ConnectionState::checking() << true << false << "Reconnecting to the daemon…" << false << false;
    QTest::newRow("starting") << live << ConnectionState::starting() << true << false << "Starting the daemon…" << false << false;
    QTest::newRow("connected") << live << ConnectionState::connected() << true << false << "" << false << false;
    QTest::newRow("no tool") << live << ConnectionState::noCLI() << true << false << "" << false << false;
    // Without data the notice stays hidden, because the waiting page reports the same thing.
    QTest::newRow("without data the page tells it") << live << ConnectionState::notRunning() << false << false << "" << false << false;
}

void ShellWindowTest::connectionNotice()
{
    QFETCH(int, mode);
    QFETCH(ConnectionState, connection);
    QFETCH(bool, data);
    QFETCH(bool, busyStart);
    QFETCH(QString, title);
    QFETCH(bool, details);
    QFETCH(bool, startEnabled);

    Harness h(AppModel::Mode(mode), data);
    h.setConnection(connection);
    if (busyStart)
        internals(*h.model).insertBusy(BusyKey::daemonStart());
    NoticeStack stack(*h.model);
    // The notice is visible exactly when the row expects a title. The paused notice stays hidden
    // because no row pauses agents.
    QCOMPARE(!stack.connectionNotice()->isHidden(), !title.isEmpty());
    QVERIFY(stack.pausedNotice()->isHidden());
    if (title.isEmpty())
        return;
    QCOMPARE(stack.connectionNotice()->title(), title);
    QCOMPARE(!stack.detailsButton()->isHidden(), details);
    // The Start button and the spoken warning exist only for notRunning; the spoken label appends
    // fixed sentences to the title.
    const bool warning = connection.kind() == ConnectionState::Kind::notRunning;
    QCOMPARE(!stack.startButton()->isHidden(), warning);
    if (warning) {
        QCOMPARE(stack.startButton()->isEnabled(), startEnabled);
        QCOMPARE(accessibleDescription(stack.startButton()),
                 QStringLiteral("Starts the background service that connects agents to your VMs"));
        QCOMPARE(stack.connectionNotice()->spokenLabel(),
                 title + QStringLiteral(". Agents can’t reach your VMs until it’s back. Showing the last known state."));
    }
}

void ShellWindowTest::pausedNotice()
{
    Connected h;
    NoticeStack stack(*h.model);
    QVERIFY(stack.pausedNotice()->isHidden());
    PolicyPatch pause;
    pause.agentsPaused = true;
    // updatePolicy changes the held policy at once, before any reply, so the notice shows without
    // waiting.
    h.model->updatePolicy(pause);
    QVERIFY(!stack.pausedNotice()->isHidden());
    QCOMPARE(stack.pausedNotice()->spokenLabel(),
             QStringLiteral("All agents are paused. No agent can act on any VM until you resume."));
    QCOMPARE(accessibleName(stack.resumeButton()), QStringLiteral("Resume Agents"));

    // Resuming is applied at once and sends agentsPaused false.
    stack.resumeButton()->click();
    // The click hides the notice synchronously. The request reaches the harness's daemon later, so
    // sentResume is polled.
    QVERIFY(stack.pausedNotice()->isHidden());
    // Searches every recorded request body for agents_paused set to the JSON value false.
    const auto sentResume = [&] {
        for (const auto &request : h.daemon.requests())
            if (bodyOf(request).value(QStringLiteral("agents_paused")) == QJsonValue(false))
                return true;
        return false;
    };
    QTRY_VERIFY(sentResume());

    // Not reachable: no paused notice, whatever the held policy says.
    h.model->updatePolicy(pause);
    QVERIFY(!stack.pausedNotice()->isHidden());
    // Dropping to checking hides the paused notice even though the policy still says paused, and
    // the connection notice takes its place.
    h.setConnection(ConnectionState::checking());
    QVERIFY(stack.pausedNotice()->isHidden());
    QVERIFY(!stack.connectionNotice()->isHidden());
}

void ShellWindowTest::waitingPage_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<ConnectionState>("connection");
    QTest::addColumn<bool>("busyStart");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("progress");
    QTest::addColumn<bool>("details");
    QTest::addColumn<bool>("startEnabled");

    const int live = int(AppModel::Mode::live), mock = int(AppModel::Mode::mock);
    // While progress shows, the details and Start columns are not checked; only rows without
    // progress compare the buttons.
    QTest::newRow("checking") << live << ConnectionState::checking() << false << "Connecting to the daemon…" << "" << true << false << false;
    QTest::newRow("starting") << live << ConnectionState::starting() << false << "Starting the daemon…"
                              << "This can take a few seconds the first time." << true << false << false;
    QTest::newRow("connected, no status") << live << ConnectionState::connected() << false << "Loading…" << "" << true << false << false;
    QTest::newRow("not running") << live << ConnectionState::notRunning() << false << "The daemon isn’t running" << "" << false << false << true;
    QTest::newRow("problem with detail") << live << ConnectionState::notRunning(problem(true)) << false << problem(true).message
                                         << "" << false << true << true;
    // Unlike the connection notice, the waiting page keeps Start enabled in mock mode; only a busy
    // daemon start turns it off.
    QTest::newRow("sample data keeps Start enabled") << mock << ConnectionState::notRunning() << false
                                                     << "The daemon isn’t running" << "" << false << false << true;
    QTest::newRow("daemon start running") << live << ConnectionState::notRunning() << true << "The daemon isn’t running" << ""
                                          << false << false << false;
}

void ShellWindowTest::waitingPage()
{
    QFETCH(int, mode);
    QFETCH(ConnectionState, connection);
    QFETCH(bool, busyStart);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    QFETCH(bool, progress);
    QFETCH(bool, details);
    QFETCH(bool, startEnabled);

    // No data, so this is the waiting view that the routing case expects for these states.
    Harness h(AppModel::Mode(mode), false);
    h.setConnection(connection);
    if (busyStart)
        internals(*h.model).insertBusy(BusyKey::daemonStart());
    WaitingForDaemonView page(*h.model);
    QCOMPARE(page.title(), title);
    QCOMPARE(page.detail(), detail);
    QCOMPARE(page.showsProgress(), progress);
    if (!progress) {
        QCOMPARE(!page.detailsButton()->isHidden(), details);
        QCOMPARE(page.startButton()->isEnabled(), startEnabled);
    }
}

void ShellWindowTest::problemDetails()
{
    // The second DaemonProblemDetails argument lists strings to hide in the detail; here it is the
    // token embedded in the detail text.
    const QString token = QStringLiteral("qvx_control_0123456789");
    const DaemonProblem leaky{QStringLiteral("The daemon stopped."), QStringLiteral("auth with ") + token + QStringLiteral(" failed\nbye")};
    DaemonProblemDetails details(leaky, {token});
    // The 22-character token becomes 12 bullet characters, so the shown text does not reveal its
    // length. The rest of the detail, newline included, is kept.
    QCOMPARE(details.shownDetail(), QStringLiteral("auth with ") + QString(12, QChar(0x2022)) + QStringLiteral(" failed\nbye"));
    auto *copy = details.findChild<CopyButton *>();
    QVERIFY(copy);
    // The copy button carries the masked text, so copying cannot expose the token either.
    QCOMPARE(copy->value(), details.shownDetail());
    QCOMPARE(accessibleName(copy), QStringLiteral("Copy"));
    // The popup is fixed at 460 pixels wide, the width popupPosition's table assumes.
    QCOMPARE(details.width(), 460);

    // No detail: the headline alone, no copy button.
    DaemonProblemDetails bare(std::nullopt, {});
    // With no problem the popup shows only the default headline and offers nothing to copy.
    QVERIFY(!bare.findChild<CopyButton *>());
    QCOMPARE(bare.findChild<QLabel *>()->text(), QStringLiteral("The daemon isn’t running"));
}

void ShellWindowTest::popupPosition_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<bool>("above");
    QTest::addColumn<QPoint>("expected");

    // A 460 × 300 popup, 4 pixels from its anchor.
    const QRect screen(0, 0, 1280, 800);
    QTest::newRow("above, centred, where there is room") << QRect(600, 500, 80, 30) << screen << true << QPoint(410, 196);
    // Above would give y = 40 − 4 − 300 = −264, off the screen, so the popup goes below: 40 + 30 +
    // 4 = 74.
    QTest::newRow("below when the window is at the top") << QRect(600, 40, 80, 30) << screen << true << QPoint(410, 74);
    QTest::newRow("below as asked") << QRect(600, 100, 80, 30) << screen << false << QPoint(410, 134);
    // Below would end at 734 + 300 = 1034, past 800, so it flips above to 700 − 4 − 300 = 396.
    QTest::newRow("above when there is no room below") << QRect(600, 700, 80, 30) << screen << false << QPoint(410, 396);
    // Centred, it would start at 1255 − 230 = 1025 and overrun 1280, so it is pulled in to 1280 −
    // 460 = 820. At the left edge, −215 becomes 0.
    QTest::newRow("kept in at the right edge") << QRect(1240, 500, 30, 30) << screen << true << QPoint(820, 196);
    QTest::newRow("kept in at the left edge") << QRect(0, 500, 30, 30) << screen << true << QPoint(0, 196);
    // In a 500-pixel area neither side fits. There are 250 pixels above and 220 below, so above
    // wins, and y = −54 is pulled in to 0.
    QTest::newRow("no room on either side: the roomier one, pulled in")
        << QRect(600, 250, 80, 30) << QRect(0, 0, 1280, 500) << false << QPoint(410, 0);
    // Clamping uses the available area's own origin, not 0. Above fails at −274 < 28, below gives
    // 64, and x 1075 is raised to that screen's left edge, 1280.
    QTest::newRow("a panel at the top of a second screen")
        << QRect(1290, 30, 30, 30) << QRect(1280, 28, 1920, 1052) << true << QPoint(1280, 64);
}

void ShellWindowTest::popupPosition()
{
    QFETCH(QRect, anchor);
    QFETCH(QRect, available);
    QFETCH(bool, above);
    QFETCH(QPoint, expected);
    const auto side = above ? PopupPlacement::Side::above : PopupPlacement::Side::below;
    // position is a pure function of popup size, anchor, available area and preferred side, so no
    // widget is needed.
    QCOMPARE(PopupPlacement::position(QSize(460, 300), anchor, available, side), expected);
}

void ShellWindowTest::detailsStayOnTheScreen_data()
{
    QTest::addColumn<bool>("notice");
    QTest::addColumn<bool>("atTop");
    QTest::addColumn<bool>("opensAbove");

    QTest::newRow("notice, window at the top: below its button") << true << true << false;
    QTest::newRow("notice, window at the bottom: above its button") << true << false << true;
    QTest::newRow("waiting page, window at the top: below its button") << false << true << false;
    QTest::newRow("waiting page, window at the bottom: above its button") << false << false << true;
}

void ShellWindowTest::detailsStayOnTheScreen()
{
    QFETCH(bool, notice);
    QFETCH(bool, atTop);
    QFETCH(bool, opensAbove);

    // The notice needs data and the waiting page needs none, so the notice flag also serves as the
    // data flag.
    Harness h(AppModel::Mode::live, notice);
    h.setConnection(ConnectionState::notRunning(problem(true)));
    QWidget window;
    QPushButton *details = addProblemView(window, *h.model, notice);
    const QRect available = window.screen()->availableGeometry();
    // Heights and widths differ per view. At the bottom, top = bottom − height + 1 puts the
    // window's last row on the area's last row.
    const int height = notice ? 200 : 320;
    window.setGeometry(QRect(available.left() + 40, atTop ? available.top() : available.bottom() - height + 1,
                             notice ? 760 : 560, height));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    details->click();
    // Clicking opens the details as the application's active popup, which is how the test finds
    // it.
    auto *popup = qobject_cast<DaemonProblemDetails *>(QApplication::activePopupWidget());
    QVERIFY(popup);
    const QRect shown = popup->frameGeometry();
    const QRect button(details->mapToGlobal(QPoint(0, 0)), details->size());
    // The popup's frame must lie inside the available area, and on the side of the button away
    // from the screen edge the window touches.
    QVERIFY2(available.contains(shown), qPrintable(QStringLiteral("%1,%2 %3×%4 leaves %5,%6 %7×%8")
                                                       .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                                       .arg(available.x()).arg(available.y())
                                                       .arg(available.width()).arg(available.height())));
    if (opensAbove)
        QVERIFY(shown.bottom() < button.top());
    else
        QVERIFY(shown.top() > button.bottom());
    // Closing the popup here keeps it from grabbing input in later cases.
    popup->close();
}

void ShellWindowTest::detailsButtonClosesItsPopup()
{
    Harness h(AppModel::Mode::live, true);
    h.setConnection(ConnectionState::notRunning(problem(true)));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *stack = new NoticeStack(*h.model);
    layout->addWidget(stack);
    layout->addStretch(1);
    window.resize(760, 500);
    // The window is centred on the screen so there is room on both sides and placement plays no
    // part.
    window.move(window.screen()->availableGeometry().center() - QPoint(380, 0));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPushButton *details = stack->detailsButton();

    // Clicked: the press on the button closes the popup and does not reopen it.
    QTest::mouseClick(details, Qt::LeftButton);
    QVERIFY(qobject_cast<DaemonProblemDetails *>(QApplication::activePopupWidget()));
    // The second click's press closes the open popup, and the button must not then open it again.
    QTest::mouseClick(details, Qt::LeftButton);
    // Deferred deletes are flushed so the closed popup is really gone, not just hidden, before the
    // checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!QApplication::activePopupWidget());
    QVERIFY(!details->findChild<DaemonProblemDetails *>());

    // Pressed through its accessible action (a button clicks a moment later), the same.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(details);
    QVERIFY(iface && iface->actionInterface());
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(qobject_cast<DaemonProblemDetails *>(QApplication::activePopupWidget()));
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(!QApplication::activePopupWidget());
}

void ShellWindowTest::detailsGoWithTheirNotice_data()
{
    QTest::addColumn<bool>("notice");
    QTest::addColumn<QList<ConnectionState>>("next");
    QTest::addColumn<bool>("stays");

    // Each list is a sequence of connection states applied after the popup opens; stays says
    // whether the popup must survive them.
    const QList<ConnectionState> reconnected{ConnectionState::checking(), ConnectionState::connected()};
    const QList<ConnectionState> restarted{ConnectionState::starting(), ConnectionState::connected()};
    const QList<ConnectionState> noDetail{ConnectionState::notRunning(problem(false))};
    for (const bool notice : {true, false}) {
        const char *where = notice ? "notice" : "waiting page";
        QTest::addRow("%s: checking, then connected", where) << notice << reconnected << false;
        QTest::addRow("%s: starting, then connected", where) << notice << restarted << false;
        QTest::addRow("%s: the problem loses its detail", where) << notice << noDetail << false;
        // Only the identical problem with the same detail keeps the popup open. Losing the detail
        // closes it just as a reconnect does.
        QTest::addRow("%s: the same problem again", where)
            << notice << QList<ConnectionState>{ConnectionState::notRunning(problem(true))} << true;
    }
}

void ShellWindowTest::detailsGoWithTheirNotice()
{
    QFETCH(bool, notice);
    QFETCH(QList<ConnectionState>, next);
    QFETCH(bool, stays);

    Harness h(AppModel::Mode::live, notice);
    h.setConnection(ConnectionState::notRunning(problem(true)));
    QWidget window;
    QPushButton *details = addProblemView(window, *h.model, notice);
    window.resize(760, 500);
    window.move(window.screen()->availableGeometry().center() - QPoint(380, 0));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    details->click();
    QPointer<DaemonProblemDetails> popup = qobject_cast<DaemonProblemDetails *>(QApplication::activePopupWidget());
    QVERIFY(popup);
    QVERIFY(popup->isVisible());
    // States are applied back to back with no events in between. processEvents then lets any close
    // or deletion take effect.
    for (const ConnectionState &state : next)
        h.setConnection(state);
    QCoreApplication::processEvents();
    // The guarded pointer may be null by now, so it is tested before isVisible is read.
    QCOMPARE(popup && popup->isVisible(), stays);
    QCOMPARE(QApplication::activePopupWidget() != nullptr, stays);
    if (stays) {
        // A popup that stays still shows the original detail.
        QCOMPARE(popup->shownDetail(), *problem(true).detail);
        popup->close();
    }
}

void ShellWindowTest::missingVM()
{
    Connected h;
    h.model->setSelection(SidebarItem::vm(QStringLiteral("gone")));
    DetailView view(*h.model);
    auto *page = qobject_cast<MissingVMView *>(view.page());
    QVERIFY(page);
    // The missing-VM page's button sets the selection to overview, and the same view then switches
    // to the overview page.
    page->showOverviewButton()->click();
    QCOMPARE(h.model->selection(), std::optional(SidebarItem::overview()));
    QCOMPARE(view.currentRoute().page, PageFactory::Page::overview);
}

void ShellWindowTest::toolbar()
{
    // Without data and while checking, the daemon is not reachable yet.
    Harness h(AppModel::Mode::live, false);
    h.setConnection(ConnectionState::checking());
    MainWindow window(*h.model);
    QAction *pause = window.pauseAction();
    QAction *refresh = window.refreshAction();
    // Accessible names are read from the toolbar's button widgets rather than from the actions.
    QWidget *pauseButton = window.toolbar()->widgetForAction(pause);
    QWidget *refreshButton = window.toolbar()->widgetForAction(refresh);
    QCOMPARE(accessibleName(pauseButton), QStringLiteral("Pause Agents"));
    QCOMPARE(accessibleDescription(pauseButton), QStringLiteral("Stops every agent on every VM"));
    QCOMPARE(accessibleName(refreshButton), QStringLiteral("Refresh"));
    QCOMPARE(accessibleDescription(refreshButton), QStringLiteral("Reloads VMs, activity, and agent status from the daemon"));

    // Not reachable: no pausing; Refresh stays unless a refresh runs.
    QVERIFY(!pause->isEnabled());
    QVERIFY(refresh->isEnabled());
    // The refreshing busy key alone disables Refresh; removing it restores Refresh for the steps
    // that follow.
    internals(*h.model).insertBusy(BusyKey::refreshing());
    QVERIFY(!refresh->isEnabled());
    internals(*h.model).removeBusy(BusyKey::refreshing());

    // Reachable without a status: enabled, in its pause form.
    h.installClient();
    h.setConnection(ConnectionState::connected());
    QVERIFY(pause->isEnabled());
    // The symbol property names the icon; while agents run it is the pause form.
    QCOMPARE(pause->property("symbol").toString(), QStringLiteral("pause.circle"));

    // With a status: pressing pauses at once and turns into Resume.
    internals(*h.model).apply(*decodeJson<StatusResponse>(StandIn::statusBody(2)));
    // With a status held, triggering flips the action to its resume form at once, before the
    // policy request is seen.
    pause->trigger();
    QCOMPARE(pause->property("symbol").toString(), QStringLiteral("play.circle"));
    QCOMPARE(accessibleName(pauseButton), QStringLiteral("Resume Agents"));
    QCOMPARE(accessibleDescription(pauseButton), QStringLiteral("Allows agents to act on VMs again"));
    // The tool tip names the shortcut in the Ctrl+Shift+P form that shortcutsNamedInTexts checks
    // against the window's shortcuts.
    QCOMPARE(pause->toolTip(), QStringLiteral("Resume agents (Ctrl+Shift+P)"));
    QTRY_VERIFY(h.requestLines().contains("POST /api/policy"));

    // The sidebar cannot be collapsed.
    QVERIFY(!window.splitter()->isCollapsible(0));
    // The window's minimum size is fixed at 980 by 640.
    QCOMPARE(window.minimumSize(), QSize(980, 640));
}

void ShellWindowTest::menuCommands()
{
    // Not running and without data, so pausing and diagnostics start disabled.
    Harness h(AppModel::Mode::live, false);
    h.setConnection(ConnectionState::notRunning());
    int opened = 0, settings = 0, quits = 0;
    QMenuBar bar;
    // The hooks are counted callbacks for opening the window, showing settings and quitting; the
    // fourth does nothing.
    AppCommands commands(*h.model, &bar, {[&] { ++opened; }, [&] { ++settings; }, [&] { ++quits; }, [] {}});

    QStringList menus;
    for (QAction *menu : bar.actions())
        menus << menu->text();
    // Menu titles carry their mnemonic ampersands, so they are compared with the ampersand in
    // place.
    QCOMPARE(menus, QStringList({"&File", "&View", "&Agents", "&Help"}));
    QCOMPARE(itemTexts(bar.actions().at(0)->menu()), QStringList({"Settings…", "-", "Quit Quorvex"}));
    QCOMPARE(itemTexts(bar.actions().at(1)->menu()),
             QStringList({"Overview", "Activity", "Virtual Machines", "Agents", "Settings", "-", "Refresh"}));
    QCOMPARE(itemTexts(bar.actions().at(2)->menu()), QStringList({"Pause All Agents", "-", "Run Diagnostics…"}));
    // No updater on this platform.
    QCOMPARE(itemTexts(bar.actions().at(3)->menu()), QStringList({"About Quorvex"}));

    // action looks an entry up by its text; these are the shortcuts that texts elsewhere may name.
    QCOMPARE(commands.action("Settings…")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QCOMPARE(commands.action("Quit Quorvex")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QCOMPARE(commands.action("Agents")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_4));
    QCOMPARE(commands.pauseAll()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));

    // Not reachable: no pausing and no diagnostics; Refresh stays.
    QVERIFY(!commands.pauseAll()->isEnabled());
    QVERIFY(!commands.runDiagnostics()->isEnabled());
    QVERIFY(commands.action("Refresh")->isEnabled());
    QVERIFY(!commands.pauseAll()->isChecked());

    // Choosing a page both sets the selection and calls the open hook once, so the window comes up
    // on that page.
    commands.action("Agents")->trigger();
    QCOMPARE(h.model->selection(), std::optional(SidebarItem::agents()));
    QCOMPARE(opened, 1);
    commands.action("Settings…")->trigger();
    commands.action("Quit Quorvex")->trigger();
    QCOMPARE(settings, 1);
    QCOMPARE(quits, 1);

    // Reachable: diagnostics twice raise the request by two, on the settings page.
    h.installClient();
    // With a client, a status and a connection, pausing and diagnostics become available.
    internals(*h.model).apply(*decodeJson<StatusResponse>(StandIn::statusBody(2)));
    h.setConnection(ConnectionState::connected());
    QVERIFY(commands.pauseAll()->isEnabled());
    QVERIFY(commands.runDiagnostics()->isEnabled());
    // Overview is selected first so the later move to settings can be seen.
    h.model->setSelection(SidebarItem::overview());
    commands.runDiagnostics()->trigger();
    commands.runDiagnostics()->trigger();
    // Each trigger adds one to the diagnostics request counter, so two triggers give 2, and the
    // selection moves to settings.
    QCOMPARE(h.model->diagnosticsRequest(), 2);
    QCOMPARE(h.model->selection(), std::optional(SidebarItem::settings()));

    // Pause twice: true, then false.
    commands.pauseAll()->trigger();
    // The held policy flips at once on each trigger, before any reply.
    QVERIFY(h.status()->policy.agentsPaused);
    QVERIFY(commands.pauseAll()->isChecked());
    commands.pauseAll()->trigger();
    QVERIFY(!h.status()->policy.agentsPaused);
    // The two policy requests reach the daemon later, hence QTRY_COMPARE on their count.
    QTRY_COMPARE(h.requestLines().count("POST /api/policy"), 2);
}

void ShellWindowTest::shortcutsNamedInTexts_data()
{
    QTest::addColumn<SidebarItem>("selection");
    QTest::newRow("overview") << SidebarItem::overview();
    QTest::newRow("activity") << SidebarItem::activity();
    QTest::newRow("agents") << SidebarItem::agents();
    QTest::newRow("settings") << SidebarItem::settings();
    QTest::newRow("VM") << SidebarItem::vm(vm1);
}

void ShellWindowTest::shortcutsNamedInTexts()
{
    QFETCH(SidebarItem, selection);
    Connected h;
    h.model->setSelection(selection);
    MainWindow window(*h.model);
    // Empty hooks are enough, since no command is triggered here.
    AppCommands commands(*h.model, window.menuBar(), {});
    QStringList shortcuts;
    // Shortcuts are rendered as NativeText, the same form a matched text is compared against.
    for (QAction *action : window.findChildren<QAction *>())
        if (!action->shortcut().isEmpty())
            shortcuts << action->shortcut().toString(QKeySequence::NativeText);

    // Every key combination a text names is one the window has; no text
    // names the keys of another desktop.
    QStringList texts;
    // Texts are gathered from every label, tool tip and accessible description in the window, and
    // later from every action's text and tool tip.
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        texts << widget->toolTip() << widget->accessibleDescription();
    }
    for (QAction *action : window.findChildren<QAction *>())
        texts << action->text() << action->toolTip();
    // Matches one or more modifier names, each followed by +, then the shortest run of non-space
    // characters before optional closing punctuation and a space or the end. In Resume agents
    // (Ctrl+Shift+P) it takes Ctrl+Shift+P without the parenthesis.
    static const QRegularExpression combination(QStringLiteral("\\b(?:(?:Ctrl|Shift|Alt|Meta)\\+)+\\S+?(?=[).,;]?(?:\\s|$))"));
    QStringList named;
    for (const QString &text : std::as_const(texts)) {
        // Modifier-key symbols are rejected outright, so every shortcut is written in words.
        QVERIFY2(!text.contains(u'⌘') && !text.contains(u'⌥') && !text.contains(u'⇧') && !text.contains(u'⌃'),
                 qPrintable(text));
        for (const QRegularExpressionMatch &match : combination.globalMatch(text)) {
            QVERIFY2(shortcuts.contains(match.captured()), qPrintable(text));
            named << match.captured();
        }
    }
    // The overview tells how to pause everything: the pause command's keys.
    if (selection == SidebarItem::overview())
        QVERIFY(named.contains(commands.pauseAll()->shortcut().toString(QKeySequence::NativeText)));
}

void ShellWindowTest::goToVMs_data()
{
    QTest::addColumn<QStringList>("states"); // empty list: no status
    QTest::addColumn<bool>("onVMPage");
    QTest::addColumn<int>("expected"); // index of the VM, -1 the overview, -2 unchanged

    // The command prefers a running VM, here the second. With none running it takes the first,
    // with no status it falls back to overview, and on a VM page it does nothing.
    QTest::newRow("running after stopped") << QStringList{"stopped", "running"} << false << 1;
    QTest::newRow("both stopped") << QStringList{"stopped", "stopped"} << false << 0;
    QTest::newRow("no status") << QStringList{} << false << -1;
    QTest::newRow("on a VM page") << QStringList{"stopped", "running"} << true << -2;
}

void ShellWindowTest::goToVMs()
{
    QFETCH(QStringList, states);
    QFETCH(bool, onVMPage);
    QFETCH(int, expected);

    // An empty state list means the harness holds no status, so setVMState is never called.
    Harness h(AppModel::Mode::live, !states.isEmpty());
    for (int i = 0; i < states.size(); ++i)
        h.setVMState(i, states.at(i));
    // When not on a VM page, activity is the starting page, so any change of selection is visible.
    const std::optional<SidebarItem> before = onVMPage ? SidebarItem::vm(vm1) : SidebarItem::activity();
    h.model->setSelection(before);
    int opened = 0;
    QMenuBar bar;
    AppCommands commands(*h.model, &bar, {[&] { ++opened; }, {}, {}, {}});
    commands.action("Virtual Machines")->trigger();
    // Unchanged also means the open hook was never called.
    if (expected == -2) {
        QCOMPARE(h.model->selection(), before);
        QCOMPARE(opened, 0);
        return;
    }
    QCOMPARE(opened, 1);
    const QStringList ids{vm1, vm2};
    QCOMPARE(h.model->selection(), std::optional(expected == -1 ? SidebarItem::overview() : SidebarItem::vm(ids.at(expected))));
}

void ShellWindowTest::menuBarSnapshot()
{
    Connected h;
    internals(*h.model).updateVM(vm1, [](VmEntry &vm) { vm.ip = QStringLiteral("10.0.0.5"); });
    internals(*h.model).updateVM(vm2, [](VmEntry &vm) { vm.state = QStringLiteral("stopped"); vm.ip = QStringLiteral("10.0.0.6"); });
    // The snapshot copies what the tray menu shows into plain values. A later model change leaves
    // it as it was, which the equality checks below rely on.
    const MenuBarMenuModel snapshot(*h.model);
    QVERIFY(snapshot.connected);
    // A reachable daemon leaves nothing to start.
    QVERIFY(!snapshot.canStartDaemon);
    QCOMPARE(snapshot.vms.size(), 2);
    // A running VM's state line joins state and address. A stopped one reads Shut down without its
    // address, even though it has one.
    QCOMPARE(snapshot.vms.at(0).stateLine, QStringLiteral("Running · 10.0.0.5"));
    QCOMPARE(snapshot.vms.at(0).power->title, QStringLiteral("Shut Down"));
    QCOMPARE(snapshot.vms.at(1).stateLine, QStringLiteral("Shut down"));
    QCOMPARE(snapshot.vms.at(1).power->action, PowerAction::start);

    // Equal values, equal snapshots; any VM field makes them differ.
    QVERIFY(MenuBarMenuModel(*h.model) == snapshot);
    // A VM's own pause counts as such a field: changing only that makes the snapshots unequal.
    internals(*h.model).updateVM(vm2, [](VmEntry &vm) { vm.agent.paused = true; });
    QVERIFY(!(MenuBarMenuModel(*h.model) == snapshot));

    struct Row { const char *state; std::optional<PowerAction> action; };
    // Power command by state: running stops, stopped and invalid start, suspended and paused
    // resume, and starting offers none.
    for (const Row &row : {Row{"running", PowerAction::stop}, Row{"stopped", PowerAction::start},
                           Row{"suspended", PowerAction::resume}, Row{"paused", PowerAction::resume},
                           Row{"starting", std::nullopt}, Row{"invalid", PowerAction::start}}) {
        const auto power = MenuBarMenuModel::powerCommand(QString::fromLatin1(row.state));
        // Only the action is compared; a missing command becomes nullopt on both sides.
        QCOMPARE(power ? std::optional(power->action) : std::nullopt, row.action);
    }
}

void ShellWindowTest::menuBarMenu_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<ConnectionState>("connection");
    QTest::addColumn<bool>("emptyVMs");
    QTest::addColumn<bool>("busyStart");
    QTest::addColumn<QStringList>("items"); // after the headline
    QTest::addColumn<bool>("startEnabled");

    const int live = int(AppModel::Mode::live), mock = int(AppModel::Mode::mock);
    // Every row ends with the same open, settings and quit block; what comes before it depends on
    // connection and mode.
    const QStringList tail{"-", "Open Quorvex…", "Settings…", "-", "Quit Quorvex"};
    // Start Daemon shows while the daemon is not running or still being checked, and is disabled
    // only while a start is busy.
    QTest::newRow("not running") << live << ConnectionState::notRunning() << false << false
                                 << (QStringList{"-", "Start Daemon"} + tail) << true;
    QTest::newRow("checking") << live << ConnectionState::checking() << false << false << (QStringList{"-", "Start Daemon"} + tail) << true;
    QTest::newRow("starting busy") << live << ConnectionState::notRunning() << false << true
                                   << (QStringList{"-", "Start Daemon"} + tail) << false;
    // Without the tool, and in mock mode, there is nothing to start, so only a separator comes
    // before the tail.
    QTest::newRow("no tool") << live << ConnectionState::noCLI() << false << false << (QStringList{"-"} + tail) << false;
    QTest::newRow("sample data, not connected") << mock << ConnectionState::notRunning() << false << false << (QStringList{"-"} + tail) << false;
    // Connected shows the VMs or a placeholder, then Pause All Agents.
    QTest::newRow("connected, no VMs") << live << ConnectionState::connected() << true << false
                                       << (QStringList{"-", "No virtual machines", "-", "Pause All Agents"} + tail) << false;
    QTest::newRow("connected, two VMs") << live << ConnectionState::connected() << false << false
                                        << (QStringList{"-", "Build VM 1", "Build VM 2", "-", "Pause All Agents"} + tail) << false;
}

void ShellWindowTest::menuBarMenu()
{
    QFETCH(int, mode);
    QFETCH(ConnectionState, connection);
    QFETCH(bool, emptyVMs);
    QFETCH(bool, busyStart);
    QFETCH(QStringList, items);
    QFETCH(bool, startEnabled);

    // The harness starts with data; emptyVMs swaps in a status with no VMs.
    Harness h(AppModel::Mode(mode), true);
    if (emptyVMs)
        internals(*h.model).setStatus(StatusResponse{});
    h.setConnection(connection);
    if (busyStart)
        internals(*h.model).insertBusy(BusyKey::daemonStart());
    int opened = 0, quits = 0;
    // Three hooks here: open, an empty settings hook, and quit.
    MenuBarMenu menu(*h.model, {[&] { ++opened; }, {}, [&] { ++quits; }});
    // The first entry is the model's menu headline. It is compared separately because its text
    // depends on the state.
    QCOMPARE(itemTexts(&menu).mid(1), items);
    QCOMPARE(itemTexts(&menu).first(), h.model->menuHeadline());
    // Rows without Start Daemon skip the enablement check.
    if (QAction *start = findAction(&menu, "Start Daemon"))
        QCOMPARE(start->isEnabled(), startEnabled);
    findAction(&menu, "Open Quorvex…")->trigger();
    findAction(&menu, "Quit Quorvex")->trigger();
    QCOMPARE(opened, 1);
    QCOMPARE(quits, 1);
}

void ShellWindowTest::menuBarVMSubmenu()
{
    Connected h;
    // The second VM gets an ampersand in its name and its own pause set.
    internals(*h.model).updateVM(vm2, [](VmEntry &vm) { vm.name = QStringLiteral("R&D"); vm.agent.paused = true; });
    internals(*h.model).setRecentAgentVMs({vmKey(vm1)});
    int opened = 0;
    MenuBarMenu menu(*h.model, {[&] { ++opened; }, {}, {}});
    // With agent work on vm1, its submenu title gains the working note, and the same text serves
    // as the submenu's accessible name.
    QMenu *first = findAction(&menu, "Build VM 1, agent working")->menu();
    QVERIFY(first);
    QCOMPARE(first->accessibleName(), QStringLiteral("Build VM 1, agent working"));
    // A VM submenu lists the state line, the two agent switches, the power command for its state
    // and the way back to the window, with separators between.
    QCOMPARE(itemTexts(first), QStringList({"Running · 10.211.55.1", "-", "Allow Agent Control", "Take Back Control", "-", "Shut Down",
                                             "Show in Quorvex…"}));
    // An ampersand in a name is shown, not taken as a mnemonic.
    QMenu *second = findAction(&menu, "R&&D")->menu();
    QVERIFY(second);
    // The VM's own pause shows as Take Back Control checked and still enabled.
    QVERIFY(findAction(second, "Take Back Control")->isChecked());
    QVERIFY(findAction(second, "Take Back Control")->isEnabled());

    // Switches send the VM's own identifier.
    findAction(first, "Allow Agent Control")->trigger();
    // Turning the switch off updates the held VM at once; the request to the VM's agent path
    // follows later.
    QVERIFY(!h.model->vm(vm1)->agent.agentControl);
    QTRY_VERIFY(h.requestLines().contains("POST " + vm1Path + "/agent"));
    findAction(first, "Show in Quorvex…")->trigger();
    QCOMPARE(h.model->selection(), std::optional(SidebarItem::vm(vm1)));
    QCOMPARE(opened, 1);

    // A global pause locks every VM's own pause.
    PolicyPatch pause;
    pause.agentsPaused = true;
    h.model->updatePolicy(pause);
    // A fresh snapshot is handed to the menu before its entries are read again.
    menu.setSnapshot(MenuBarMenuModel(*h.model));
    QVERIFY(findAction(&menu, "Pause All Agents")->isChecked());
    QMenu *locked = findAction(&menu, "R&&D")->menu();
    // Under a global pause the VM's own Take Back Control is disabled but keeps its check mark.
    QVERIFY(!findAction(locked, "Take Back Control")->isEnabled());
    QVERIFY(findAction(locked, "Take Back Control")->isChecked());
}

namespace {

// Every entry of a menu and of its submenus, shown or not, in order.
QList<QPointer<QAction>> entriesOf(const QMenu *menu)
{
    // Actions are held through QPointer, so in a list taken before a change, any entry deleted
    // since reads as null and the lists compare unequal.
    QList<QPointer<QAction>> entries;
    for (QAction *action : menu->actions()) {
        entries << action;
        if (action->menu())
            entries += entriesOf(action->menu());
    }
    return entries;
}

// What a menu shows: its visible entries and those of its submenus, each
// with its enablement and check mark.
QStringList shownEntries(const QMenu *menu)
{
    QStringList shown;
    for (QAction *action : menu->actions()) {
        if (!action->isVisible())
            continue;
        // Each shown entry is its text, or - for a separator, plus (off) when disabled and (on)
        // when checked, for example Take Back Control (off) (on).
        shown << QStringLiteral("%1%2%3").arg(action->isSeparator() ? QStringLiteral("-") : action->text(),
                                              action->isEnabled() ? QString() : QStringLiteral(" (off)"),
                                              action->isChecked() ? QStringLiteral(" (on)") : QString());
        // Submenu entries follow their title. The start-of-line replacement indents them two
        // spaces, and each deeper level adds two more.
        if (action->menu())
            shown += shownEntries(action->menu()).replaceInStrings(QRegularExpression(QStringLiteral("^")), QStringLiteral("  "));
    }
    return shown;
}

// The titles of the VM submenus the tray menu shows, in order.
QStringList vmTitles(const QMenu *menu)
{
    // Skips the headline and the first separator and stops before the separator ahead of Pause All
    // Agents. With headline, -, VM1, VM2, - and Pause at 5, it takes 5 − 3 = 2 titles from
    // position 2.
    const QStringList texts = itemTexts(menu);
    return texts.mid(2, texts.indexOf(QStringLiteral("Pause All Agents")) - 3);
}

QMenu *submenuOf(const QMenu *menu, const QString &title)
{
    // Null when no visible entry has that title or when the entry has no submenu.
    QAction *action = findAction(menu, title);
    return action ? action->menu() : nullptr;
}

// The tray menu as the application keeps it, with no tray icon.
struct TrayMenu {
    int opened = 0;
    int quits = 0;
    // Declared before extra, so the tray exists when extra is built with its address, and outlives
    // extra on destruction.
    TrayStandIn tray{false};
    MenuBarExtra extra;
    // The hooks count opens and quits in this object's fields; the settings hook is left empty.
    explicit TrayMenu(AppModel &model) : extra(model, {[this] { ++opened; }, {}, [this] { ++quits; }, &tray}) {}
    QMenu *menu() const { return extra.menu(); }
};

// Each value names one model change that menuBarEntriesKeepTheirIdentity applies to the tray menu.
enum class MenuChange { vmState, address, agentWorking, busyStart, pauseAll, reconnect };

} // namespace

void ShellWindowTest::menuBarEntriesKeepTheirIdentity_data()
{
    QTest::addColumn<MenuChange>("change");
    QTest::newRow("a VM's state changes") << MenuChange::vmState;
    QTest::newRow("a VM's address changes") << MenuChange::address;
    QTest::newRow("an agent starts work") << MenuChange::agentWorking;
    QTest::newRow("a daemon start gets under way") << MenuChange::busyStart;
    QTest::newRow("all agents paused") << MenuChange::pauseAll;
    QTest::newRow("the daemon lost and found again") << MenuChange::reconnect;
}

void ShellWindowTest::menuBarEntriesKeepTheirIdentity()
{
    QFETCH(MenuChange, change);
    Connected h;
    // The busy-start case begins with the daemon not running, so a Start Daemon entry exists for
    // the busy key to affect.
    if (change == MenuChange::busyStart)
        h.setConnection(ConnectionState::notRunning());
    TrayMenu tray(*h.model);
    QMenu *menu = tray.menu();
    // Everything is read before the change: the entries as objects, the shown texts, and the open
    // and quit entries to trigger afterwards.
    const QList<QPointer<QAction>> before = entriesOf(menu);
    const QStringList shownBefore = shownEntries(menu);
    QPointer<QAction> quit = findAction(menu, "Quit Quorvex");
    QPointer<QAction> open = findAction(menu, "Open Quorvex…");

    switch (change) {
    case MenuChange::vmState:
        // setVMState takes an index into the status list; 1 is the second VM.
        h.setVMState(1, QStringLiteral("stopped"));
        break;
    case MenuChange::address:
        internals(*h.model).updateVM(vm1, [](VmEntry &vm) { vm.ip = QStringLiteral("10.0.0.9"); });
        break;
    case MenuChange::agentWorking:
        internals(*h.model).setRecentAgentVMs({vmKey(vm1)});
        break;
    case MenuChange::busyStart:
        internals(*h.model).insertBusy(BusyKey::daemonStart());
        break;
    case MenuChange::pauseAll: {
        PolicyPatch pause;
        pause.agentsPaused = true;
        h.model->updatePolicy(pause);
        break;
    }
    case MenuChange::reconnect:
        // The reconnect case first checks that losing the daemon put Start Daemon right after the
        // headline, then connects again.
        h.setConnection(ConnectionState::notRunning());
        QCOMPARE(itemTexts(menu).mid(1, 2), QStringList({"-", "Start Daemon"}));
        h.setConnection(ConnectionState::connected());
        break;
    }
    // The menu shows the change (the lost daemon above) ...
    if (change != MenuChange::reconnect)
        QVERIFY2(shownEntries(menu) != shownBefore, qPrintable(shownEntries(menu).join(u'\n')));
    else
        QCOMPARE(shownEntries(menu), shownBefore);
    // ... with the same entries, in the same places.
    QCOMPARE(entriesOf(menu), before);
    for (const QPointer<QAction> &entry : before)
        QVERIFY(entry);

    // An entry read before the change still does what it said.
    open->trigger();
    quit->trigger();
    // The open and quit entries read before the change each call their hook exactly once.
    QCOMPARE(tray.opened, 1);
    QCOMPARE(tray.quits, 1);
}

void ShellWindowTest::menuBarVMsComeAndGo()
{
    Connected h;
    TrayMenu tray(*h.model);
    QMenu *menu = tray.menu();
    // Counts only the menu's direct child QMenus, one per VM in these steps.
    const auto submenus = [&] { return menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly).size(); };
    QPointer<QMenu> first = submenuOf(menu, "Build VM 1");
    QPointer<QMenu> second = submenuOf(menu, "Build VM 2");
    QVERIFY(first && second);
    const QList<QPointer<QAction>> firstEntries = entriesOf(first);
    const QList<QPointer<QAction>> secondEntries = entriesOf(second);

    // A VM that appears adds its own submenu and touches no other.
    const QString vm3 = QStringLiteral("{6f1c2d3e-0000-4000-8000-000000000003}");
    // The third VM is a copy of the first with a new id and name, appended to the end of the
    // status list.
    StatusResponse three = *h.status();
    VmEntry added = three.vms.at(0);
    added.uuid = vm3;
    added.name = QStringLiteral("Build VM 3");
    three.vms.append(added);
    internals(*h.model).setStatus(three);
    QCOMPARE(vmTitles(menu), QStringList({"Build VM 1", "Build VM 2", "Build VM 3"}));
    QPointer<QMenu> third = submenuOf(menu, "Build VM 3");
    QVERIFY(third);
    // Adding a VM leaves the existing submenus, and every entry in them, as they were.
    QCOMPARE(submenus(), 3);
    QCOMPARE(entriesOf(first), firstEntries);
    QCOMPARE(entriesOf(second), secondEntries);

    // The order follows the daemon's list; the submenus stay who they are.
    StatusResponse reordered = three;
    // Moving the third VM to the top keeps every submenu object; only the order of the titles
    // changes.
    reordered.vms = {three.vms.at(2), three.vms.at(0), three.vms.at(1)};
    internals(*h.model).setStatus(reordered);
    QCOMPARE(vmTitles(menu), QStringList({"Build VM 3", "Build VM 1", "Build VM 2"}));
    QCOMPARE(submenuOf(menu, "Build VM 1"), first.data());
    QCOMPARE(submenuOf(menu, "Build VM 3"), third.data());
    QCOMPARE(entriesOf(first), firstEntries);

    // A VM that goes away takes only its own submenu, which may be open (an
    // entry in it triggered the change): it goes when control is back in the
    // event loop.
    second->popup(QPoint(0, 0));
    StatusResponse without = reordered;
    // Index 2 of the reordered list is the second original VM, so that is the one removed.
    without.vms.removeAt(2);
    internals(*h.model).setStatus(without);
    QCOMPARE(vmTitles(menu), QStringList({"Build VM 3", "Build VM 1"}));
    // Right after the new status, the removed submenu still exists because it was open; only the
    // deferred-delete flush removes it.
    QVERIFY(second);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!second);
    QCOMPARE(submenus(), 2);
    QCOMPARE(entriesOf(first), firstEntries);
    QCOMPARE(submenuOf(menu, "Build VM 3"), third.data());

    // The identifier a submenu sends is the one the daemon wrote last.
    without.vms[1].uuid = vm1.toUpper();
    // Index 1 of this list is vm1, now sent uppercased. The submenu stays the same object but
    // sends the new spelling.
    internals(*h.model).setStatus(without);
    QCOMPARE(submenuOf(menu, "Build VM 1"), first.data());
    findAction(first, "Show in Quorvex…")->trigger();
    QCOMPARE(h.model->selection(), std::optional(SidebarItem::vm(vm1.toUpper())));
}

void ShellWindowTest::menuBarPowerEntryReadBeforeAChange_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("laterStates");
    QTest::addColumn<QString>("sent"); // the action, empty: nothing

    // An entry read before later polls acts only if the command for the VM's latest state is still
    // the one it showed. Paused resumes like suspended, and running again brings back Shut Down. A
    // state that needs another command, or none, sends nothing.
    QTest::newRow("Shut Down, stopped since") << "running" << "Shut Down" << QStringList{"stopped"} << "";
    QTest::newRow("Shut Down, stopping since") << "running" << "Shut Down" << QStringList{"stopping"} << "";
    QTest::newRow("Start, running since") << "stopped" << "Start" << QStringList{"running"} << "";
    QTest::newRow("Resume, stopped since") << "suspended" << "Resume" << QStringList{"stopped"} << "";
    QTest::newRow("Resume, paused instead of suspended") << "suspended" << "Resume" << QStringList{"paused"} << "resume";
    QTest::newRow("Shut Down, running again") << "running" << "Shut Down" << QStringList{"stopping", "running"} << "stop";
    QTest::newRow("Start, nothing changed") << "stopped" << "Start" << QStringList{} << "start";
}

void ShellWindowTest::menuBarPowerEntryReadBeforeAChange()
{
    QFETCH(QString, state);
    QFETCH(QString, entry);
    QFETCH(QStringList, laterStates);
    QFETCH(QString, sent);
    Connected h;
    // The first VM's state is set before the tray menu is built, so the entry shows the command
    // for that state.
    h.setVMState(0, state);
    TrayMenu tray(*h.model);
    QMenu *vm = submenuOf(tray.menu(), "Build VM 1");
    QVERIFY(vm);
    // What the tray read: the entry it will click by its id.
    QPointer<QAction> read = findAction(vm, entry);
    QVERIFY(read);
    for (const QString &later : laterStates)
        h.setVMState(0, later);
    QVERIFY(read);
    read->trigger();

    if (sent.isEmpty()) {
        // When nothing is sent, no power busy key is set for vm1 either.
        QVERIFY(!h.busy().contains(BusyKey::power(vm1)));
        h.expectNoRequestSent();
        return;
    }
    QTRY_VERIFY(h.requestLines().contains("POST " + vm1Path + "/power"));
    const auto requests = h.daemon.requests();
    // The power request is found by the suffix of its target; QTRY above has already waited for it
    // to arrive.
    const auto power = std::find_if(requests.begin(), requests.end(), [](const StandIn::Request &r) { return r.target.endsWith("/power"); });
    QCOMPARE(bodyOf(*power).value(QStringLiteral("action")).toString(), sent);
}

void ShellWindowTest::menuBarSwitchReadBeforeAChange_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("read"); // the value it showed when the tray read it
    QTest::addColumn<QList<bool>>("polled"); // the values polls brought since
    QTest::addColumn<QByteArray>("sent"); // the body, empty: nothing

    const QString control = QStringLiteral("Allow Agent Control"), takeBack = QStringLiteral("Take Back Control"),
                  pauseAll = QStringLiteral("Pause All Agents");
    // An untouched switch sends the opposite of what it showed. One whose value changed since
    // sends nothing, and one changed and then changed back acts as untouched.
    QTest::newRow("Allow Agent Control on, nothing changed") << control << true << QList<bool>{} << QByteArray(R"({"agent_control":false})");
    QTest::newRow("Allow Agent Control off, nothing changed") << control << false << QList<bool>{} << QByteArray(R"({"agent_control":true})");
    QTest::newRow("Allow Agent Control off, allowed since") << control << false << QList<bool>{true} << QByteArray();
    QTest::newRow("Allow Agent Control on, taken away since") << control << true << QList<bool>{false} << QByteArray();
    QTest::newRow("Allow Agent Control off, allowed and taken away again")
        << control << false << QList<bool>{true, false} << QByteArray(R"({"agent_control":true})");
    QTest::newRow("Take Back Control off, nothing changed") << takeBack << false << QList<bool>{} << QByteArray(R"({"paused":true})");
    QTest::newRow("Take Back Control off, taken back since") << takeBack << false << QList<bool>{true} << QByteArray();
    QTest::newRow("Pause All Agents off, nothing changed") << pauseAll << false << QList<bool>{} << QByteArray(R"({"agents_paused":true})");
    QTest::newRow("Pause All Agents off, paused since") << pauseAll << false << QList<bool>{true} << QByteArray();
    QTest::newRow("Pause All Agents on, resumed since") << pauseAll << true << QList<bool>{false} << QByteArray();
}

void ShellWindowTest::menuBarSwitchReadBeforeAChange()
{
    QFETCH(QString, entry);
    QFETCH(bool, read);
    QFETCH(QList<bool>, polled);
    QFETCH(QByteArray, sent);
    Connected h;
    const bool global = entry == u"Pause All Agents";
    // The conditional picks the field this switch stands for, as an assignable expression, and
    // sets it to value. The status then goes in the way a poll would bring it.
    const auto poll = [&](bool value) {
        StatusResponse status = *h.status();
        VmAgent &agent = status.vms[0].agent;
        (global ? status.policy.agentsPaused : entry == u"Take Back Control" ? agent.paused : agent.agentControl) = value;
        internals(*h.model).apply(status);
    };
    // The shown value must be in place before the tray menu is built.
    poll(read);
    TrayMenu tray(*h.model);
    QMenu *menu = global ? tray.menu() : submenuOf(tray.menu(), "Build VM 1");
    QVERIFY(menu);
    // What the tray read: the entry it will click by its id.
    QPointer<QAction> shown = findAction(menu, entry);
    QVERIFY(shown);
    QCOMPARE(shown->isChecked(), read);
    for (bool value : polled)
        poll(value);
    QVERIFY(shown);
    shown->trigger();

    if (sent.isEmpty()) {
        h.expectNoRequestSent();
        return;
    }
    const QByteArray target = global ? QByteArray("/api/policy") : vm1Path + "/agent";
    QTRY_VERIFY(h.requestLines().contains("POST " + target));
    // The first recorded request must carry exactly the switch's body, compared as compact JSON
    // text.
    QCOMPARE(QJsonDocument(bodyOf(h.daemon.requests().first())).toJson(QJsonDocument::Compact), sent);
}

void ShellWindowTest::menuBarHiddenEntryDoesNothing_data()
{
    QTest::addColumn<ConnectionState>("readIn");
    QTest::addColumn<QString>("submenu"); // empty: the menu itself
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QList<ConnectionState>>("since");
    QTest::addColumn<QByteArray>("done"); // the request sent, "launch" (the daemon start) or empty: nothing

    const ConnectionState connected = ConnectionState::connected(), checking = ConnectionState::checking();
    const QString vm = QStringLiteral("Build VM 1");
    // An entry read while an action was shown fires nothing once the connection has moved to a
    // state where it would not be shown. Returning to the state it was read in lets it act again.
    QTest::newRow("Start Daemon, the daemon back since")
        << ConnectionState::notRunning() << QString() << "Start Daemon" << QList{connected} << QByteArray();
    QTest::newRow("Start Daemon, nothing changed")
        << ConnectionState::notRunning() << QString() << "Start Daemon" << QList<ConnectionState>{} << QByteArray("launch");
    // While the daemon is being found again, VM entries do nothing, including Show, which would
    // otherwise select the VM and open the window.
    QTest::newRow("Shut Down, the daemon being found again") << connected << vm << "Shut Down" << QList{checking} << QByteArray();
    QTest::newRow("Allow Agent Control, the daemon being found again")
        << connected << vm << "Allow Agent Control" << QList{checking} << QByteArray();
    QTest::newRow("Show in Quorvex…, the daemon being found again") << connected << vm << "Show in Quorvex…" << QList{checking} << QByteArray();
    QTest::newRow("Shut Down, the daemon found again since")
        << connected << vm << "Shut Down" << QList{checking, connected} << QByteArray("POST " + vm1Path + "/power");
}

void ShellWindowTest::menuBarHiddenEntryDoesNothing()
{
    QFETCH(ConnectionState, readIn);
    QFETCH(QString, submenu);
    QFETCH(QString, entry);
    QFETCH(QList<ConnectionState>, since);
    QFETCH(QByteArray, done);
    Connected h;
    h.setConnection(readIn);
    TrayMenu tray(*h.model);
    QMenu *menu = submenu.isEmpty() ? tray.menu() : submenuOf(tray.menu(), submenu);
    QVERIFY(menu);
    QPointer<QAction> read = findAction(menu, entry);
    QVERIFY(read);
    for (const ConnectionState &state : since)
        h.setConnection(state);
    // Selection and connection are captured after the later states, so a trigger that does nothing
    // must leave both exactly as they were.
    const auto selection = h.model->selection();
    const ConnectionState connection = h.model->connection();
    read->trigger();

    QCOMPARE(h.model->selection(), selection);
    // No row calls the open hook.
    QCOMPARE(tray.opened, 0);
    if (done == "launch") {
        // The launch path, run without a command-line tool, ends there.
        QTRY_COMPARE(h.model->connection(), ConnectionState::noCLI());
    } else if (!done.isEmpty()) {
        QTRY_VERIFY(h.requestLines().contains(done));
    } else {
        h.expectNoRequestSent();
        QCOMPARE(h.model->connection(), connection);
    }
}

namespace {

// Counts the submenus taken out of a menu: moving one takes it out and puts it back.
struct SubmenuRemovals final : QObject {
    // Number of ActionRemoved events seen for actions that carry a submenu.
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Taking out a submenu's action, as a move does, counts once; plain entries are ignored.
        if (event->type() == QEvent::ActionRemoved && static_cast<QActionEvent *>(event)->action()->menu())
            ++count;
        // Returning false lets the event reach the menu unchanged.
        return false;
    }
};

} // namespace

void ShellWindowTest::menuBarReorderMovesFewSubmenus_data()
{
    QTest::addColumn<QList<int>>("order"); // the VMs' places before
    QTest::addColumn<int>("moved");

    // Expected moves are four minus the longest run already in order. In 3, 0, 1, 2 the run 0, 1,
    // 2 stays, so one move; in 3, 1, 2, 0 only 1, 2 stays, so two; reversed keeps one, so three.
    QTest::newRow("unchanged") << QList{0, 1, 2, 3} << 0;
    QTest::newRow("the last to the top") << QList{3, 0, 1, 2} << 1;
    QTest::newRow("the third to the top") << QList{2, 0, 1, 3} << 1;
    QTest::newRow("the first to the end") << QList{1, 2, 3, 0} << 1;
    QTest::newRow("two neighbours swapped") << QList{0, 2, 1, 3} << 1;
    QTest::newRow("the first and the last swapped") << QList{3, 1, 2, 0} << 2;
    QTest::newRow("reversed") << QList{3, 2, 1, 0} << 3;
}

void ShellWindowTest::menuBarReorderMovesFewSubmenus()
{
    QFETCH(QList<int>, order);
    QFETCH(int, moved);
    Connected h;
    // A four-VM status replaces the harness's two-VM one before the menu is built.
    const StatusResponse four = *decodeJson<StatusResponse>(StandIn::statusBody(4));
    internals(*h.model).apply(four);
    TrayMenu tray(*h.model);
    QMenu *menu = tray.menu();
    QList<QPointer<QMenu>> submenus;
    for (const VmEntry &vm : four.vms)
        submenus << submenuOf(menu, vm.name);
    SubmenuRemovals removals;
    // The filter is installed only after the menu is built, so building the menu counts nothing.
    menu->installEventFilter(&removals);

    StatusResponse reordered = four;
    reordered.vms.clear();
    QStringList titles;
    for (int place : order) {
        reordered.vms << four.vms.at(place);
        titles << four.vms.at(place).name;
    }
    internals(*h.model).apply(reordered);
    QCOMPARE(vmTitles(menu), titles);
    for (int i = 0; i < order.size(); ++i) {
        QVERIFY(submenus.at(i));
        // Every VM keeps its submenu object after the reorder; only the removal count shows how
        // many were moved.
        QCOMPARE(submenuOf(menu, four.vms.at(i).name), submenus.at(i).data());
    }
    QCOMPARE(removals.count, moved);
}

void ShellWindowTest::menuBarSendsOnlyWhatChanged()
{
    Connected h;
    TrayStandIn tray(true);
    MenuBarHooks hooks;
    hooks.tray = &tray;
    MenuBarExtra extra(*h.model, hooks);
    QVERIFY(extra.icon());
    // The icon's cache key identifies its contents, so an unchanged key means the icon was not
    // replaced.
    const qint64 icon = extra.icon()->icon().cacheKey();
    QHash<QAction *, int> changes;
    // Each entry's changed signal counts into changes, keyed by the action's raw pointer.
    for (const QPointer<QAction> &entry : entriesOf(extra.menu()))
        connect(entry, &QAction::changed, this, [&changes, action = entry.data()] { ++changes[action]; });

    // A status poll that brings what the menu shows already changes nothing.
    internals(*h.model).apply(*h.status());
    QCOMPARE(changes.size(), 0);

    // A VM that stops changes its state line and its power entries, nothing else.
    const QString headline = h.model->menuHeadline();
    // Stopping the second VM may change the headline; the headline is added to the expected set
    // only if its text differs.
    h.setVMState(1, QStringLiteral("stopped"));
    QMenu *second = submenuOf(extra.menu(), "Build VM 2");
    QVERIFY(second);
    const QList<QAction *> entries = second->actions();
    // Expected changes are the submenu's first entry, its state line, plus the Start entry and
    // every entry titled Shut Down.
    QSet<QAction *> expected{entries.at(0), findAction(second, "Start")};
    for (QAction *action : entries)
        if (action->text() == u"Shut Down")
            expected << action;
    if (h.model->menuHeadline() != headline)
        expected << extra.menu()->actions().at(0);
    QCOMPARE(QSet<QAction *>(changes.keyBegin(), changes.keyEnd()), expected);
    // Each changed entry emits exactly once.
    for (int count : std::as_const(changes))
        QCOMPARE(count, 1);
    // The tray icon stays the one it was given.
    QCOMPARE(extra.icon()->icon().cacheKey(), icon);
}

void ShellWindowTest::windowFlags()
{
    Connected h;
    MainWindow window(*h.model);
    // Before the window is shown, the model reports it hidden.
    QVERIFY(!h.model->mainWindowVisible());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Show and close reach the model through the event loop, hence QTRY.
    QTRY_VERIFY(h.model->mainWindowVisible());
    window.close();
    QTRY_VERIFY(!h.model->mainWindowVisible());
    // The model reopens the window it was given.
    h.model->showMainWindow(SidebarItem::agents());
    // After reopening, both the window's own visibility and the model's flag must come back.
    QTRY_VERIFY(window.isVisible());
    QTRY_VERIFY(h.model->mainWindowVisible());
}

void ShellWindowTest::renderWindows()
{
    const QString dir = qEnvironmentVariable("QUORVEX_RENDER_DIR");
    // Without the directory variable the case is skipped, so ordinary runs write no files.
    if (dir.isEmpty())
        QSKIP("set QUORVEX_RENDER_DIR to write the window PNGs");
    QDir().mkpath(dir);
    // Each widget is rendered in both schemes to name-light.png and name-dark.png inside the
    // directory.
    const auto save = [&](QWidget *widget, const QString &name) {
        QVERIFY(Theme::render(widget, Theme::Scheme::light).save(dir + QStringLiteral("/%1-light.png").arg(name)));
        QVERIFY(Theme::render(widget, Theme::Scheme::dark).save(dir + QStringLiteral("/%1-dark.png").arg(name)));
    };
    {
        // Snapshot mode prepares its fixtures through an asynchronous call that is waited for
        // before any widget is built.
        Harness h(AppModel::Mode::snapshot, false);
        QCoro::waitFor(h.model->prepareForSnapshots());
        // The recent-agent key marks one fixture VM as working, so the pictures include that
        // state.
        internals(*h.model).setRecentAgentVMs({vmKey(QString::fromLatin1(MockFixtures::ubuntuUuid))});
        MainWindow window(*h.model);
        AppCommands commands(*h.model, window.menuBar(), {});
        save(&window, QStringLiteral("main-sample"));
        h.model->setSelection(SidebarItem::settings());
        save(&window, QStringLiteral("main-settings"));
        h.model->setSelection(SidebarItem::vm(QString::fromLatin1(MockFixtures::macUuid)));
        save(&window, QStringLiteral("main-stopped-vm"));
        h.model->setSelection(SidebarItem::overview());
        // The notice picture needs a problem with detail while data is still held.
        h.setConnection(ConnectionState::notRunning(problem(true)));
        save(&window, QStringLiteral("main-notice"));
        PolicyPatch pause;
        pause.agentsPaused = true;
        // Connected again before pausing, since the paused notice shows only while the daemon is
        // reachable.
        h.setConnection(ConnectionState::connected());
        h.model->updatePolicy(pause);
        save(&window, QStringLiteral("main-paused"));
        MenuBarMenu menu(*h.model, {});
        save(&menu, QStringLiteral("tray-menu"));
    }
    {
        // The second block starts live and without data, so the pages show the waiting states.
        Harness h(AppModel::Mode::live, false);
        h.setConnection(ConnectionState::notRunning(problem(true)));
        MainWindow window(*h.model);
        save(&window, QStringLiteral("main-not-running"));
        h.setConnection(ConnectionState::starting());
        save(&window, QStringLiteral("main-starting"));
        // Selecting an unknown VM, then an empty status, gives the missing-VM page once connected.
        h.model->setSelection(SidebarItem::vm(QStringLiteral("gone")));
        internals(*h.model).setStatus(StatusResponse{});
        h.setConnection(ConnectionState::connected());
        save(&window, QStringLiteral("main-missing-vm"));
        DaemonProblemDetails details(problem(true), {});
        save(&details, QStringLiteral("problem-details"));
        AboutPanel about;
        save(&about, QStringLiteral("about"));
    }
}

// QTEST_MAIN supplies main, which creates the application object and runs every private slot. The
// moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(ShellWindowTest)
#include "tst_shell_window.moc"
