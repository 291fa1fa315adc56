/*
 * Builds the File, View, Agents and Help menus on the main window's menu bar and wires each action
 * to a hook or a model call. Navigation goes through select, which sets the model's selection and
 * then opens the main window. refresh enables Pause All and Run Diagnostics and sets Pause All's
 * check mark from the model; it runs on every status, connection and reachability change. The
 * object is parented to the menu bar, and the handlers that use the model check its guarded
 * pointer first.
 */
#include "shell/AppCommands.h"

#include "daemon/PowerState.h"
#include "model/AppModel.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

AppCommands::AppCommands(AppModel &model, QMenuBar *menuBar, Hooks hooks)
    : QObject(menuBar), m_model(&model), m_menuBar(menuBar), m_hooks(std::move(hooks))
{
    QMenu *file = menuBar->addMenu(QStringLiteral("&File"));
    QAction *settings = file->addAction(QStringLiteral("Settings…"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // NoRole stops the platform from moving the item into an application menu because of its text.
    settings->setMenuRole(QAction::NoRole);
    connect(settings, &QAction::triggered, this, [this] {
        if (m_hooks.openSettings)
            m_hooks.openSettings();
    });
    file->addSeparator();
    QAction *quit = file->addAction(QStringLiteral("Quit Quorvex"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::NoRole);
    connect(quit, &QAction::triggered, this, [this] {
        if (m_hooks.quit)
            m_hooks.quit();
    });

    QMenu *view = menuBar->addMenu(QStringLiteral("&View"));
    // The keys give Ctrl+1 to Ctrl+5 in menu order. Virtual Machines has no fixed item, because
    // its target depends on which VMs exist when it is chosen.
    const struct {
        QString title;
        Qt::Key key;
        std::optional<SidebarItem> item; // none: the VMs
    } pages[] = {
        {QStringLiteral("Overview"), Qt::Key_1, SidebarItem::overview()},
        {QStringLiteral("Activity"), Qt::Key_2, SidebarItem::activity()},
        {QStringLiteral("Virtual Machines"), Qt::Key_3, std::nullopt},
        {QStringLiteral("Agents"), Qt::Key_4, SidebarItem::agents()},
        {QStringLiteral("Settings"), Qt::Key_5, SidebarItem::settings()},
    };
    for (const auto &page : pages) {
        QAction *action = view->addAction(page.title);
        action->setShortcut(QKeySequence(Qt::CTRL | page.key));
        action->setMenuRole(QAction::NoRole);
        // The optional is copied into the lambda, so each action keeps its own target after the
        // table goes out of scope.
        const auto item = page.item;
        connect(action, &QAction::triggered, this, [this, item] {
            if (item)
                select(*item);
            else
                goToVMs();
        });
    }
    view->addSeparator();
    QAction *refreshAll = view->addAction(QStringLiteral("Refresh"));
    refreshAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(refreshAll, &QAction::triggered, this, [this] {
        if (m_model)
            m_model->refreshAll();
    });

    QMenu *agents = menuBar->addMenu(QStringLiteral("&Agents"));
    m_pauseAll = agents->addAction(QStringLiteral("Pause All Agents"));
    m_pauseAll->setCheckable(true);
    m_pauseAll->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    // triggered, not toggled: only the user's choice sends a patch.
    connect(m_pauseAll, &QAction::triggered, this, [this](bool checked) {
        if (!m_model)
            return;
        PolicyPatch patch;
        patch.agentsPaused = checked;
        m_model->updatePolicy(patch);
        // Re-reads the check mark from the model's status at once, so it shows what the model
        // holds rather than what was clicked.
        refresh();
    });
    agents->addSeparator();
    m_diagnostics = agents->addAction(QStringLiteral("Run Diagnostics…"));
    connect(m_diagnostics, &QAction::triggered, this, [this] {
        if (!m_model)
            return;
        select(SidebarItem::settings());
        // The settings page is selected first so that it is on screen. The request is a counter
        // raised by one, so each choice is a new value even when it repeats the last request.
        m_model->setDiagnosticsRequest(m_model->diagnosticsRequest() + 1);
    });

    QMenu *help = menuBar->addMenu(QStringLiteral("&Help"));
    QAction *about = help->addAction(QStringLiteral("About Quorvex"));
    about->setMenuRole(QAction::NoRole);
    connect(about, &QAction::triggered, this, [this] {
        if (m_hooks.showAbout)
            m_hooks.showAbout();
    });

    // Each of the three signals runs refresh.
    for (auto signal : {&AppModel::statusChanged, &AppModel::connectionChanged, &AppModel::daemonReachableChanged})
        connect(&model, signal, this, &AppCommands::refresh);
    refresh();
}

void AppCommands::refresh()
{
    if (!m_model)
        return;
    const bool reachable = m_model->isDaemonReachable();
    m_pauseAll->setEnabled(reachable);
    // With no status yet, the item shows unchecked.
    m_pauseAll->setChecked(m_model->status() && m_model->status()->policy.agentsPaused);
    m_diagnostics->setEnabled(reachable);
}

void AppCommands::select(const SidebarItem &item)
{
    if (!m_model)
        return;
    m_model->setSelection(item);
    if (m_hooks.openMain)
        m_hooks.openMain();
}

std::optional<QString> AppCommands::vmToShow(const AppModel &model)
{
    // VMs [stopped A, running B] give B; [stopped A, stopped C] give A; no status or no VMs give
    // nullopt.
    if (!model.status() || model.status()->vms.isEmpty())
        return std::nullopt;
    for (const VmEntry &vm : model.status()->vms)
        if (PowerState::parse(vm.state).kind() == PowerState::Kind::running)
            return vm.uuid;
    return model.status()->vms.constFirst().uuid;
}

void AppCommands::goToVMs()
{
    if (!m_model)
        return;
    // When a VM page is already selected, choosing the entry again leaves the selection alone.
    if (m_model->selection() && m_model->selection()->kind == SidebarItem::Kind::vm)
        return;
    const auto vm = vmToShow(*m_model);
    // With no VM to show, it falls back to the overview.
    select(vm ? SidebarItem::vm(*vm) : SidebarItem::overview());
}

void AppCommands::shareShortcuts(QWidget *window) const
{
    // Only actions inside top-level menus that have a shortcut are added. Adding the same QAction
    // to the window makes its shortcut fire there too.
    for (QAction *menu : m_menuBar->actions())
        if (menu->menu())
            for (QAction *action : menu->menu()->actions())
                if (!action->shortcut().isEmpty())
                    window->addAction(action);
}

QAction *AppCommands::action(const QString &text) const
{
    // Matches the exact text, including any mnemonic "&" or ellipsis. Returns the first match in
    // menu order, or null.
    for (QAction *menu : m_menuBar->actions())
        if (menu->menu())
            for (QAction *action : menu->menu()->actions())
                if (action->text() == text)
                    return action;
    return nullptr;
}
