#include "shell/MenuBarMenu.h"

#include "daemon/AppLog.h"
#include "daemon/OSNames.h"
#include "daemon/PowerState.h"
#include "daemon/VmKey.h"
#include "model/AppModel.h"
#include "shell/TrayAvailability.h"
#include "widgets/FormLayout.h"
#include "widgets/SymbolIcon.h"

#include <QSystemTrayIcon>

#include <algorithm>

namespace {

// Every power command a VM's submenu can offer; each is an entry of its own.
const QList<MenuBarMenuModel::Power> &powerCommands()
{
    static const QList<MenuBarMenuModel::Power> commands{{PowerAction::stop, QStringLiteral("Shut Down")},
                                                         {PowerAction::start, QStringLiteral("Start")},
                                                         {PowerAction::resume, QStringLiteral("Resume")}};
    return commands;
}

MenuBarMenuModel::Power powerCommandFor(PowerAction action)
{
    return *std::find_if(powerCommands().begin(), powerCommands().end(),
                         [action](const MenuBarMenuModel::Power &command) { return command.action == action; });
}

} // namespace

std::optional<MenuBarMenuModel::Power> MenuBarMenuModel::powerCommand(const QString &stateText)
{
    switch (PowerState::parse(stateText).kind()) {
    case PowerState::Kind::running:
        return powerCommandFor(PowerAction::stop);
    case PowerState::Kind::stopped:
    case PowerState::Kind::unknown:
        return powerCommandFor(PowerAction::start);
    case PowerState::Kind::suspended:
    case PowerState::Kind::paused:
        return powerCommandFor(PowerAction::resume);
    case PowerState::Kind::transitioning:
        return std::nullopt;
    }
    return std::nullopt;
}

MenuBarMenuModel::MenuBarMenuModel(const AppModel &model)
    : headline(model.menuHeadline()), connected(model.isDaemonReachable()),
      canStartDaemon(model.mode() == AppModel::Mode::live && model.connection().kind() != ConnectionState::Kind::noCLI
                     && !model.isDaemonReachable()),
      agentsPaused(model.status() && model.status()->policy.agentsPaused)
{
    if (!model.status())
        return;
    for (const VmEntry &vm : model.status()->vms) {
        VMItem item;
        item.uuid = vm.uuid;
        item.name = vm.name;
        item.symbol = osSymbol(vm);
        const PowerState state = PowerState::parse(vm.state);
        item.stateLine = state.label();
        if (state.kind() == PowerState::Kind::running && vm.ip)
            item.stateLine += QStringLiteral(" · ") + *vm.ip;
        item.agentActive = model.recentAgentVMs().contains(vmKey(vm.uuid));
        item.controlAllowed = vm.agent.agentControl;
        item.paused = vm.agent.paused;
        item.pauseLockedByGlobal = agentsPaused;
        item.power = powerCommand(vm.state);
        vms.append(item);
    }
}

namespace {

QAction *textItem(QMenu *menu, const QString &text)
{
    QAction *action = menu->addAction(escapeMnemonics(text));
    action->setEnabled(false);
    return action;
}

// Whether the tray shows `entry`: it is visible, and so is every submenu
// holding it, up to the tray menu itself.
bool isShown(const QAction *entry)
{
    if (!entry->isVisible())
        return false;
    const QObjectList holders = entry->associatedObjects();
    return std::any_of(holders.begin(), holders.end(), [](const QObject *holder) {
        const auto *menu = qobject_cast<const QMenu *>(holder);
        return menu && (!qobject_cast<const QMenu *>(menu->parentWidget()) || isShown(menu->menuAction()));
    });
}

// Runs `click` when `entry` is clicked while it is shown. The tray sends a
// click by the id it read, maybe before the entry or its submenu was hidden;
// such a click does nothing. A check mark stays the value its entry stands
// for: the toggle Qt makes on a click is undone.
void onClick(QAction *entry, std::function<void()> click)
{
    QObject::connect(entry, &QAction::triggered, entry, [entry, click = std::move(click)](bool checked) {
        if (entry->isCheckable())
            entry->setChecked(!checked);
        if (isShown(entry))
            click();
    });
}

MenuBarSwitch addSwitch(QMenu *menu, const QString &title, const std::function<void(bool)> &set)
{
    MenuBarSwitch entries;
    for (const bool shows : {false, true}) {
        QAction *entry = menu->addAction(title);
        entry->setCheckable(true);
        entry->setChecked(shows);
        onClick(entry, [set, shows] { set(!shows); });
        entries.add(shows, entry);
    }
    return entries;
}

// Marks the members of a longest strictly increasing run in `places` (not
// necessarily neighbours); a negative place is never a member.
QList<bool> longestIncreasingRun(const QList<qsizetype> &places)
{
    // ends[k]: the index whose place is the smallest that ends a run of
    // k + 1; previous[i]: the index before i in the run ending at i.
    QList<qsizetype> ends;
    QList<qsizetype> previous(places.size(), -1);
    for (qsizetype i = 0; i < places.size(); ++i) {
        if (places.at(i) < 0)
            continue;
        const auto at = std::lower_bound(ends.begin(), ends.end(), places.at(i),
                                         [&places](qsizetype end, qsizetype place) { return places.at(end) < place; });
        if (at != ends.begin())
            previous[i] = *(at - 1);
        if (at == ends.end())
            ends.append(i);
        else
            *at = i;
    }
    QList<bool> members(places.size(), false);
    for (qsizetype i = ends.isEmpty() ? -1 : ends.last(); i >= 0; i = previous.at(i))
        members[i] = true;
    return members;
}

} // namespace

// One VM's submenu, kept while the VM is listed and brought up to date in place.
class MenuBarVMMenu final : public QMenu {
public:
    MenuBarVMMenu(AppModel &model, std::function<void()> openMain, QWidget *parent)
        : QMenu(parent), m_model(&model), m_openMain(std::move(openMain))
    {
        m_state = textItem(this, {});
        addSeparator();
        m_control = addAgentSwitch(QStringLiteral("Allow Agent Control"), &VmAgentPatch::agentControl);
        m_takeBack = addAgentSwitch(QStringLiteral("Take Back Control"), &VmAgentPatch::paused);
        addSeparator();
        // The command an entry sends never changes: a "Shut Down" the tray
        // read while the VM ran and clicked after it stopped is not turned
        // into a "Start".
        for (const auto &command : powerCommands()) {
            QAction *entry = addAction(command.title);
            onClick(entry, [this, action = command.action] {
                if (m_model)
                    m_model->power(action, m_uuid);
            });
            m_power.add(command.action, entry);
        }
        onClick(addAction(QStringLiteral("Show in Quorvex…")), [this] {
            if (!m_model)
                return;
            m_model->setSelection(SidebarItem::vm(m_uuid));
            if (m_openMain)
                m_openMain();
        });
    }

    QString key() const { return m_key; }

    void setItem(const MenuBarMenuModel::VMItem &item)
    {
        // The identifier is sent as the daemon wrote it; the key only matches
        // a VM with its submenu.
        m_uuid = item.uuid;
        m_key = vmKey(item.uuid);
        const QString title = item.agentActive ? item.name + QStringLiteral(", agent working") : item.name;
        setTitle(escapeMnemonics(title));
        setAccessibleName(title);
        // An icon is a new value every time it is made: set it only when the
        // symbol changes, so the tray is not sent an unchanged entry.
        if (!m_symbol || *m_symbol != item.symbol) {
            m_symbol = item.symbol;
            setIcon(SymbolIcon::icon(item.symbol));
        }
        m_state->setText(escapeMnemonics(item.stateLine));
        m_control.show(item.controlAllowed);
        m_takeBack.show(item.paused);
        m_takeBack.setEnabled(!item.pauseLockedByGlobal);
        m_power.show(item.power.transform([](const MenuBarMenuModel::Power &power) { return power.action; }));
    }

private:
    // A check mark that sends its VM a patch of that one field.
    MenuBarSwitch addAgentSwitch(const QString &title, std::optional<bool> VmAgentPatch::*field)
    {
        return addSwitch(this, title, [this, field](bool value) {
            VmAgentPatch patch;
            patch.*field = value;
            if (m_model)
                m_model->updateAgent(m_uuid, patch);
        });
    }

    QPointer<AppModel> m_model;
    std::function<void()> m_openMain;
    QString m_uuid;
    QString m_key;
    std::optional<QString> m_symbol;
    QAction *m_state = nullptr;
    MenuBarSwitch m_control;
    MenuBarSwitch m_takeBack;
    MenuBarEntryPerValue<PowerAction> m_power;
};

// ---- MenuBarMenu

MenuBarMenu::MenuBarMenu(AppModel &model, MenuBarHooks hooks, QWidget *parent)
    : QMenu(parent), m_model(&model), m_hooks(std::move(hooks))
{
    setTitle(QStringLiteral("Quorvex"));
    m_headline = textItem(this, {});
    addSeparator();
    m_noVMs = textItem(this, QStringLiteral("No virtual machines"));
    m_vmsEnd = addSeparator();
    m_pauseAll = addSwitch(this, QStringLiteral("Pause All Agents"), [this](bool paused) {
        PolicyPatch patch;
        patch.agentsPaused = paused;
        if (m_model)
            m_model->updatePolicy(patch);
    });
    m_startDaemon = addAction(QStringLiteral("Start Daemon"));
    onClick(m_startDaemon, [this] {
        if (m_model)
            m_model->startDaemon();
    });
    addSeparator();
    onClick(addAction(QStringLiteral("Open Quorvex…")), [this] {
        if (m_hooks.openMain)
            m_hooks.openMain();
    });
    QAction *settings = addAction(QStringLiteral("Settings…"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    onClick(settings, [this] {
        if (m_hooks.openSettings)
            m_hooks.openSettings();
    });
    addSeparator();
    QAction *quit = addAction(QStringLiteral("Quit Quorvex"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    onClick(quit, [this] {
        if (m_hooks.quit)
            m_hooks.quit();
    });
    setSnapshot(MenuBarMenuModel(model));
}

MenuBarMenu::~MenuBarMenu() = default;

void MenuBarMenu::setSnapshot(const MenuBarMenuModel &snapshot)
{
    if (!m_model)
        return;
    // Setting an action to the value it has already sends nothing to the tray.
    m_headline->setText(escapeMnemonics(snapshot.headline));
    m_noVMs->setVisible(snapshot.connected && snapshot.vms.isEmpty());
    updateVMs(snapshot);
    m_vmsEnd->setVisible(snapshot.connected);
    m_pauseAll.show(snapshot.connected ? std::optional(snapshot.agentsPaused) : std::nullopt);
    m_startDaemon->setVisible(!snapshot.connected && snapshot.canStartDaemon);
    m_startDaemon->setEnabled(!m_model->busy().contains(BusyKey::daemonStart()));
}

void MenuBarMenu::updateVMs(const MenuBarMenuModel &snapshot)
{
    // Each listed VM keeps the submenu it had (matched by its key, the first
    // unclaimed one for a key listed twice); a VM new to the list gets one.
    QList<MenuBarVMMenu *> kept;
    QList<MenuBarVMMenu *> unclaimed = m_vms;
    for (const auto &item : snapshot.vms) {
        const QString key = vmKey(item.uuid);
        const auto found = std::find_if(unclaimed.begin(), unclaimed.end(), [&](MenuBarVMMenu *sub) { return sub->key() == key; });
        MenuBarVMMenu *sub = nullptr;
        if (found != unclaimed.end()) {
            sub = *found;
            unclaimed.erase(found);
        } else {
            sub = new MenuBarVMMenu(*m_model, m_hooks.openMain, this);
        }
        sub->setItem(item);
        sub->menuAction()->setVisible(snapshot.connected);
        kept.append(sub);
    }
    // A VM's submenu may be open when the VM goes away (an entry in it
    // triggered the change): it goes when control is back in the event loop.
    for (MenuBarVMMenu *gone : std::as_const(unclaimed)) {
        removeAction(gone->menuAction());
        gone->deleteLater();
    }
    // The order follows the daemon's list. Moving a submenu gives it a new id
    // on the tray (a click aimed at it is dropped), so the longest run of
    // submenus already in order stays and only the others move, each put
    // before its successor, walking back from the end.
    QList<qsizetype> places;
    for (MenuBarVMMenu *sub : std::as_const(kept))
        places.append(m_vms.indexOf(sub));
    const QList<bool> staying = longestIncreasingRun(places);
    QAction *before = m_vmsEnd;
    for (qsizetype i = kept.size() - 1; i >= 0; --i) {
        QAction *entry = kept.at(i)->menuAction();
        if (!staying.at(i))
            insertAction(before, entry);
        before = entry;
    }
    m_vms = kept;
}

// ---- MenuBarExtra

MenuBarExtra::MenuBarExtra(AppModel &model, MenuBarHooks hooks, QObject *parent)
    : QObject(parent), m_model(&model), m_hooks(std::move(hooks)),
      m_tray(m_hooks.tray ? m_hooks.tray : new DesktopTrayAvailability(this)),
      m_menu(std::make_unique<MenuBarMenu>(model, m_hooks))
{
    for (auto signal : {&AppModel::statusChanged, &AppModel::connectionChanged, &AppModel::recentAgentVMsChanged,
                        &AppModel::busyChanged, &AppModel::menuHeadlineChanged, &AppModel::menuBarSymbolChanged,
                        &AppModel::daemonReachableChanged, &AppModel::cachedShowMenuBarChanged})
        connect(&model, signal, this, &MenuBarExtra::refresh);
    connect(m_tray, &TrayAvailability::answered, this, &MenuBarExtra::onTrayAnswered);
    m_tray->ask();
    refresh();
}

MenuBarExtra::~MenuBarExtra()
{
    if (m_icon)
        m_icon->hide();
}

void MenuBarExtra::refresh()
{
    if (!m_model)
        return;
    updateInsertion(false);
    m_menu->setSnapshot(MenuBarMenuModel(*m_model));
    if (m_icon)
        updateIcon();
}

void MenuBarExtra::onTrayAnswered(bool available)
{
    m_awaitingTray = false;
    m_trayAvailable = available;
    if (m_model)
        updateInsertion(true);
}

void MenuBarExtra::updateIcon()
{
    // The tray is sent a new icon or tool tip on every set, equal or not.
    const QString symbol = m_model->menuBarSymbol();
    if (m_icon->icon().isNull() || m_iconSymbol != symbol) {
        m_iconSymbol = symbol;
        m_icon->setIcon(SymbolIcon::icon(symbol));
    }
    // The headline carries VM names as the daemon sent them.
    const QString toolTip = plainToolTip(QStringLiteral("Quorvex, ") + m_model->menuHeadline());
    if (m_icon->toolTip() != toolTip)
        m_icon->setToolTip(toolTip);
}

void MenuBarExtra::updateInsertion(bool trayJustAnswered)
{
    // Without a tray the main window offers every action of this menu, and
    // the log says the extra is not there whatever the setting asks for.
    const bool insert = m_model->showMenuBar() && m_trayAvailable;
    if (!m_lastLogged || *m_lastLogged != insert) {
        m_lastLogged = insert;
        qCInfo(AppLog::connection()).noquote() << QStringLiteral("Menu bar extra %1").arg(insert ? QStringLiteral("inserted") : QStringLiteral("removed"));
    }
    if (insert == m_inserted)
        return;
    if (!insert) {
        m_inserted = false;
        // Hiding talks to the bus alone, never to the tray's host.
        m_icon->hide();
        qCInfo(AppLog::connection()).noquote() << QStringLiteral("Menu bar extra hidden");
        return;
    }
    if (!trayJustAnswered) {
        // Shown once the tray answers (it may answer at once), asked once.
        if (m_tray && !m_awaitingTray) {
            m_awaitingTray = true;
            m_tray->ask();
        }
        return;
    }
    m_inserted = true;
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        m_icon->setContextMenu(m_menu.get());
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A plain click opens the window where the desktop does not show the menu for it.
            if (reason == QSystemTrayIcon::Trigger && m_hooks.openMain)
                m_hooks.openMain();
        });
    }
    // A tray icon shown before it has an image has nothing to draw.
    updateIcon();
    m_icon->show();
    qCInfo(AppLog::connection()).noquote() << QStringLiteral("Menu bar extra shown");
}
