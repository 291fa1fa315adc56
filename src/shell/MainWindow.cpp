/*
 * Builds the main window and its detail column from the shared AppModel. DetailView::route turns
 * the connection, the data flag and the sidebar selection into a DetailRoute. DetailView::refresh
 * builds a new page widget only when that route's identity changes, and emits titlesChanged on
 * every refresh. MainWindow holds the sidebar and the detail view in a splitter, and a toolbar
 * with the title labels and the pause and refresh actions. Model signals drive refreshToolbar,
 * titlesChanged drives refreshTitles, and a WindowObserver writes the window's visible and key
 * state back into the model.
 */
#include "shell/MainWindow.h"

#include "daemon/OSNames.h"
#include "daemon/PowerState.h"
#include "model/AppModel.h"
#include "daemon/VmKey.h"
#include "shell/Notices.h"
#include "shell/Sidebar.h"
#include "widgets/FormLayout.h"
#include "widgets/IconTiles.h"
#include "widgets/WindowObserver.h"

#include <QAction>
#include <QLabel>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// ---- DetailView

DetailRoute DetailView::route(const AppModel &model)
{
    using Page = PageFactory::Page;
    // With no selection, routing, titles and subtitles all behave as if Overview were selected.
    const SidebarItem selection = model.selection().value_or(SidebarItem::overview());
    const auto pageRoute = [](Page page, QString identity) {
        return DetailRoute{DetailRoute::Kind::page, page, {}, std::move(identity)};
    };
    const bool settings = selection.kind == SidebarItem::Kind::settings;
    // With no CLI found, every selection except settings shows onboarding, so settings stays
    // reachable in that state.
    if (model.connection().kind() == ConnectionState::Kind::noCLI && !settings)
        return pageRoute(Page::onboarding, QStringLiteral("onboarding"));
    // Before any data arrives, settings still gets its own page and everything else gets the
    // waiting view, under one identity that keeps the same widget across refreshes.
    if (!model.hasData()) {
        if (settings)
            return pageRoute(Page::settings, QStringLiteral("settings"));
        return DetailRoute{DetailRoute::Kind::waiting, Page::overview, {}, QStringLiteral("waiting")};
    }
    switch (selection.kind) {
    case SidebarItem::Kind::overview:
        return pageRoute(Page::overview, QStringLiteral("overview"));
    case SidebarItem::Kind::activity:
        return pageRoute(Page::activity, QStringLiteral("activity"));
    case SidebarItem::Kind::agents:
        return pageRoute(Page::agents, QStringLiteral("agents"));
    case SidebarItem::Kind::settings:
        return pageRoute(Page::settings, QStringLiteral("settings"));
    case SidebarItem::Kind::vm:
        if (const auto vm = model.vm(selection.vmId)) {
            // The page's identity is the found VM's key: another VM gets a
            // fresh page, another spelling of the same VM keeps it.
            return DetailRoute{DetailRoute::Kind::page, Page::vm, vm->uuid, QStringLiteral("vm:") + vmKey(vm->uuid)};
        }
        // All unknown VMs share the identity "missing", so moving between two selections that both
        // miss keeps the same MissingVMView.
        return DetailRoute{DetailRoute::Kind::missingVM, Page::vm, {}, QStringLiteral("missing")};
    }
    // Reached only for a selection kind outside the enumerators handled above.
    return pageRoute(Page::overview, QStringLiteral("overview"));
}

QString DetailView::title(const AppModel &model)
{
    return title(model, model.selection().value_or(SidebarItem::overview()));
}

QString DetailView::title(const AppModel &model, const SidebarItem &selection)
{
    switch (selection.kind) {
    case SidebarItem::Kind::overview:
        return QStringLiteral("Overview");
    case SidebarItem::Kind::activity:
        return QStringLiteral("Activity");
    case SidebarItem::Kind::agents:
        return QStringLiteral("Agents");
    case SidebarItem::Kind::settings:
        return QStringLiteral("Settings");
    case SidebarItem::Kind::vm:
        if (const auto vm = model.vm(selection.vmId))
            return vm->name;
        // Used while the selected VM is not in the model, matching the missing-VM route.
        return QStringLiteral("Virtual Machine");
    }
    return {};
}

QString DetailView::subtitle(const AppModel &model)
{
    const SidebarItem selection = model.selection().value_or(SidebarItem::overview());
    switch (selection.kind) {
    case SidebarItem::Kind::overview:
    case SidebarItem::Kind::agents:
    case SidebarItem::Kind::settings:
        // Only these three pages show the sample-data marker; the other kinds have subtitles of
        // their own.
        return SidebarTexts::sampleData(model) ? QStringLiteral("Sample data") : QString();
    case SidebarItem::Kind::activity: {
        const qsizetype count = model.feed().events().size();
        // An empty subtitle makes refreshTitles hide the label, so an empty feed shows no "0
        // events".
        if (count == 0)
            return {};
        // For example, 1 gives "1 event" and 3 gives "3 events".
        return QString::number(count) + (count == 1 ? QStringLiteral(" event") : QStringLiteral(" events"));
    }
    case SidebarItem::Kind::vm:
        if (const auto vm = model.vm(selection.vmId))
            return osDisplayName(*vm) + QStringLiteral(" · ") + PowerState::parse(vm->state).label();
        return {};
    }
    return {};
}

DetailView::DetailView(AppModel &model, QWidget *parent)
    : QWidget(parent), m_model(&model), m_notices(new NoticeStack(model)), m_pageArea(new QWidget)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_notices);
    auto *pageLayout = new QVBoxLayout(m_pageArea);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pageArea, 1);
    // Each of these can change the route or the subtitle, so each one re-runs refresh.
    for (auto signal : {&AppModel::connectionChanged, &AppModel::selectionChanged, &AppModel::statusChanged,
                        &AppModel::feedChanged, &AppModel::hasDataChanged})
        connect(&model, signal, this, &DetailView::refresh);
    // m_hasRoute is still false here, so this first call always builds a page.
    refresh();
}

void DetailView::refresh()
{
    if (!m_model)
        return;
    const DetailRoute next = route(*m_model);
    // Only the identity is compared: a refresh that leaves it unchanged keeps the current page
    // widget and its state, and only re-emits the titles.
    if (!m_hasRoute || next.identity != m_route.identity) {
        m_hasRoute = true;
        m_route = next;
        QWidget *page = nullptr;
        switch (next.kind) {
        case DetailRoute::Kind::page:
            // next.vmId is empty except for the VM page, where it is the found VM's own
            // identifier.
            page = PageFactory::createPage(next.page, *m_model, next.vmId);
            break;
        case DetailRoute::Kind::waiting:
            page = new WaitingForDaemonView(*m_model);
            break;
        case DetailRoute::Kind::missingVM:
            page = new MissingVMView(*m_model);
            break;
        }
        if (m_page) {
            // Later, not now: the change may come from a control on that page.
            // Out of sight and out of the layout at once, though.
            m_page->hide();
            m_pageArea->layout()->removeWidget(m_page);
            m_page->deleteLater();
        }
        m_page = page;
        // The new page is added after the old one leaves the layout, so the page area never holds
        // two pages.
        m_pageArea->layout()->addWidget(page);
        page->show();
    }
    // Emitted even when the page is kept, because the event count or a VM's state can change the
    // subtitle without changing the route.
    emit titlesChanged();
}

// ---- MainWindow

namespace {
const QString pauseSymbol = QStringLiteral("pause.circle");
const QString resumeSymbol = QStringLiteral("play.circle");
} // namespace

// The child widgets are created without parents; each gets one when it is added to the splitter,
// the toolbar or a layout. Both actions are owned by the window.
MainWindow::MainWindow(AppModel &model, QWidget *parent)
    : QMainWindow(parent), m_model(&model), m_sidebar(new SidebarView(model)), m_detail(new DetailView(model)),
      m_splitter(new QSplitter(Qt::Horizontal)), m_toolbar(new QToolBar(QStringLiteral("Toolbar"))), m_title(new QLabel),
      m_subtitle(new QLabel), m_pause(new QAction(this)), m_refresh(new QAction(this))
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Quorvex"));
    setWindowIcon(AppIconImage::icon());
    setMinimumSize(980, 640);
    resize(1200, 800);

    m_sidebar->setMinimumWidth(210);
    m_sidebar->setMaximumWidth(340);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detail);
    // The sidebar cannot be collapsed away.
    m_splitter->setCollapsible(0, false);
    m_splitter->setCollapsible(1, false);
    m_splitter->setStretchFactor(1, 1);
    // The two widths add up to the initial 1200-pixel window width; stretch factor 1 gives later
    // growth to the detail column.
    m_splitter->setSizes({240, 960});
    m_splitter->setChildrenCollapsible(false);
    setCentralWidget(m_splitter);

    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    // The toolbar cannot be moved, floated or hidden through its own toggle action or a context
    // menu.
    m_toolbar->toggleViewAction()->setEnabled(false);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_toolbar->setIconSize(QSize(20, 20));
    auto *titles = new QWidget;
    auto *titleLayout = new QVBoxLayout(titles);
    titleLayout->setContentsMargins(12, 2, 12, 2);
    titleLayout->setSpacing(0);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Theme::font(Theme::TextStyle::headline));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(m_subtitle, Theme::Color::secondaryLabel);
    titleLayout->addWidget(m_title);
    titleLayout->addWidget(m_subtitle);
    m_toolbar->addWidget(titles);
    auto *spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);
    m_toolbar->addAction(m_pause);
    m_toolbar->addAction(m_refresh);
    addToolBar(Qt::TopToolBarArea, m_toolbar);

    m_refresh->setIcon(SymbolIcon::icon(QStringLiteral("arrow.clockwise")));
    m_refresh->setText(QStringLiteral("Refresh"));
    m_refresh->setToolTip(QStringLiteral("Refresh (Ctrl+R)"));
    // The button exists only after the action has been added to the toolbar, so this must follow
    // addAction.
    if (QWidget *button = m_toolbar->widgetForAction(m_refresh)) {
        button->setAccessibleName(QStringLiteral("Refresh"));
        button->setAccessibleDescription(QStringLiteral("Reloads VMs, activity, and agent status from the daemon"));
    }
    connect(m_pause, &QAction::triggered, this, [this] {
        if (!m_model)
            return;
        PolicyPatch patch;
        // With no status yet, the click always asks to pause; otherwise it flips the current
        // policy value.
        patch.agentsPaused = m_model->status() ? !m_model->status()->policy.agentsPaused : true;
        m_model->updatePolicy(patch);
    });
    connect(m_refresh, &QAction::triggered, this, [this] {
        if (m_model)
            m_model->refreshAll();
    });

    for (auto signal : {&AppModel::statusChanged, &AppModel::connectionChanged, &AppModel::busyChanged,
                        &AppModel::daemonReachableChanged})
        connect(&model, signal, this, &MainWindow::refreshToolbar);
    connect(m_detail, &DetailView::titlesChanged, this, &MainWindow::refreshTitles);

    // Each model setter is called only when its value actually differs from what the observer
    // reports.
    m_observer = new WindowObserver(this, [this](bool visible, bool key) {
        if (!m_model)
            return;
        if (m_model->mainWindowVisible() != visible)
            m_model->setMainWindowVisible(visible);
        if (m_model->mainWindowKey() != key)
            m_model->setMainWindowKey(key);
    });
    connect(&model, &AppModel::raiseMainWindowRequested, this, &MainWindow::bringForward);
    // Both refreshes run once here so the toolbar and titles are right before any model signal
    // arrives.
    refreshToolbar();
    refreshTitles();
}

void MainWindow::bringForward()
{
    // A plain show would leave a minimised window minimised, so showNormal is used to restore it
    // first.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::refreshToolbar()
{
    if (!m_model)
        return;
    // No status counts as not paused, which matches the pause handler sending true in that case.
    const bool paused = m_model->status() && m_model->status()->policy.agentsPaused;
    m_pause->setIcon(SymbolIcon::icon(paused ? resumeSymbol : pauseSymbol));
    m_pause->setText(paused ? QStringLiteral("Resume Agents") : QStringLiteral("Pause Agents"));
    m_pause->setToolTip(paused ? QStringLiteral("Resume agents (Ctrl+Shift+P)") : QStringLiteral("Pause agents (Ctrl+Shift+P)"));
    // Pausing needs the daemon, so the action is disabled whenever it is unreachable.
    m_pause->setEnabled(m_model->isDaemonReachable());
    // The chosen symbol name is also kept as a dynamic property on the action, next to the built
    // icon.
    m_pause->setProperty("symbol", paused ? resumeSymbol : pauseSymbol);
    if (QWidget *button = m_toolbar->widgetForAction(m_pause)) {
        button->setAccessibleName(m_pause->text());
        button->setAccessibleDescription(paused ? QStringLiteral("Allows agents to act on VMs again")
                                                : QStringLiteral("Stops every agent on every VM"));
    }
    // Refresh stays disabled while a refresh is still listed as busy, so clicks cannot stack up.
    m_refresh->setEnabled(!m_model->busy().contains(BusyKey::refreshing()));
}

void MainWindow::refreshTitles()
{
    if (!m_model)
        return;
    m_title->setText(DetailView::title(*m_model));
    const QString subtitle = DetailView::subtitle(*m_model);
    m_subtitle->setText(subtitle);
    // An empty subtitle hides the label, so the title alone fills the toolbar's title block.
    m_subtitle->setVisible(!subtitle.isEmpty());
}

QString MainWindow::shownTitle() const
{
    return m_title->text();
}

QString MainWindow::shownSubtitle() const
{
    // A hidden label reads as empty here, so callers see what the window actually shows.
    return m_subtitle->isHidden() ? QString() : m_subtitle->text();
}
