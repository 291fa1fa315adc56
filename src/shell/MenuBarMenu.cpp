#include "shell/MenuBarMenu.h"

#include "daemon/AppLog.h"
#include "daemon/OSNames.h"
#include "daemon/PowerState.h"
#include "model/AppModel.h"
#include "daemon/VmKey.h"
#include "widgets/FormLayout.h"
#include "widgets/SymbolIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

std::optional<MenuBarMenuModel::Power> MenuBarMenuModel::powerCommand(const QString &stateText)
{
    switch (PowerState::parse(stateText).kind()) {
    case PowerState::Kind::running:
        return Power{PowerAction::stop, QStringLiteral("Shut Down")};
    case PowerState::Kind::stopped:
    case PowerState::Kind::unknown:
        return Power{PowerAction::start, QStringLiteral("Start")};
    case PowerState::Kind::suspended:
    case PowerState::Kind::paused:
        return Power{PowerAction::resume, QStringLiteral("Resume")};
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

} // namespace

void buildMenuBarMenu(QMenu *menu, const MenuBarMenuModel &snapshot, AppModel &model, const MenuBarHooks &hooks)
{
    // clear() drops the submenus' entries but not the submenus themselves:
    // they are the menu's children. A rebuild can come while the tray menu is
    // open, so they go when control is back in the event loop.
    const auto oldSubmenus = menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly);
    menu->clear();
    for (QMenu *sub : oldSubmenus)
        sub->deleteLater();
    QPointer<AppModel> guard(&model);
    textItem(menu, snapshot.headline);
    menu->addSeparator();
    if (snapshot.connected) {
        if (snapshot.vms.isEmpty())
            textItem(menu, QStringLiteral("No virtual machines"));
        for (const auto &vm : snapshot.vms) {
            const QString title = vm.agentActive ? vm.name + QStringLiteral(", agent working") : vm.name;
            QMenu *sub = menu->addMenu(SymbolIcon::icon(vm.symbol), escapeMnemonics(title));
            sub->setAccessibleName(title);
            sub->setTitle(escapeMnemonics(title));
            textItem(sub, vm.stateLine);
            sub->addSeparator();
            QAction *control = sub->addAction(QStringLiteral("Allow Agent Control"));
            control->setCheckable(true);
            control->setChecked(vm.controlAllowed);
            const QString uuid = vm.uuid;
            QObject::connect(control, &QAction::triggered, menu, [guard, uuid](bool checked) {
                if (!guard)
                    return;
                VmAgentPatch patch;
                patch.agentControl = checked;
                guard->updateAgent(uuid, patch);
            });
            QAction *takeBack = sub->addAction(QStringLiteral("Take Back Control"));
            takeBack->setCheckable(true);
            takeBack->setChecked(vm.paused);
            takeBack->setEnabled(!vm.pauseLockedByGlobal);
            QObject::connect(takeBack, &QAction::triggered, menu, [guard, uuid](bool checked) {
                if (!guard)
                    return;
                VmAgentPatch patch;
                patch.paused = checked;
                guard->updateAgent(uuid, patch);
            });
            sub->addSeparator();
            if (vm.power) {
                QAction *power = sub->addAction(vm.power->title);
                const PowerAction action = vm.power->action;
                QObject::connect(power, &QAction::triggered, menu, [guard, uuid, action] {
                    if (guard)
                        guard->power(action, uuid);
                });
            }
            QAction *show = sub->addAction(QStringLiteral("Show in Quorvex…"));
            QObject::connect(show, &QAction::triggered, menu, [guard, uuid, hooks] {
                if (!guard)
                    return;
                guard->setSelection(SidebarItem::vm(uuid));
                if (hooks.openMain)
                    hooks.openMain();
            });
        }
        menu->addSeparator();
        QAction *pause = menu->addAction(QStringLiteral("Pause All Agents"));
        pause->setCheckable(true);
        pause->setChecked(snapshot.agentsPaused);
        QObject::connect(pause, &QAction::triggered, menu, [guard](bool checked) {
            if (!guard)
                return;
            PolicyPatch patch;
            patch.agentsPaused = checked;
            guard->updatePolicy(patch);
        });
    } else if (snapshot.canStartDaemon) {
        QAction *start = menu->addAction(QStringLiteral("Start Daemon"));
        start->setEnabled(!model.busy().contains(BusyKey::daemonStart()));
        QObject::connect(start, &QAction::triggered, menu, [guard] {
            if (guard)
                guard->startDaemon();
        });
    }
    menu->addSeparator();
    QAction *open = menu->addAction(QStringLiteral("Open Quorvex…"));
    QObject::connect(open, &QAction::triggered, menu, [hooks] {
        if (hooks.openMain)
            hooks.openMain();
    });
    QAction *settings = menu->addAction(QStringLiteral("Settings…"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QObject::connect(settings, &QAction::triggered, menu, [hooks] {
        if (hooks.openSettings)
            hooks.openSettings();
    });
    menu->addSeparator();
    QAction *quit = menu->addAction(QStringLiteral("Quit Quorvex"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit, &QAction::triggered, menu, [hooks] {
        if (hooks.quit)
            hooks.quit();
    });
}

// ---- MenuBarExtra

MenuBarExtra::MenuBarExtra(AppModel &model, MenuBarHooks hooks, QObject *parent)
    : QObject(parent), m_model(&model), m_hooks(std::move(hooks)), m_menu(std::make_unique<QMenu>())
{
    m_menu->setTitle(QStringLiteral("Quorvex"));
    for (auto signal : {&AppModel::statusChanged, &AppModel::connectionChanged, &AppModel::recentAgentVMsChanged,
                        &AppModel::busyChanged, &AppModel::menuHeadlineChanged, &AppModel::menuBarSymbolChanged,
                        &AppModel::daemonReachableChanged, &AppModel::cachedShowMenuBarChanged})
        connect(&model, signal, this, &MenuBarExtra::refresh);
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
    updateInsertion();
    MenuBarMenuModel snapshot(*m_model);
    const bool busyStart = m_model->busy().contains(BusyKey::daemonStart());
    // The busy flag is not part of the snapshot but changes the Start item.
    if (!m_shown || !(*m_shown == snapshot) || m_menu->property("busyStart").toBool() != busyStart) {
        buildMenuBarMenu(m_menu.get(), snapshot, *m_model, m_hooks);
        m_menu->setProperty("busyStart", busyStart);
        m_shown = snapshot;
    }
    if (m_icon)
        updateIcon();
}

void MenuBarExtra::updateIcon()
{
    m_icon->setIcon(SymbolIcon::icon(m_model->menuBarSymbol()));
    // The headline carries VM names as the daemon sent them.
    m_icon->setToolTip(plainToolTip(QStringLiteral("Quorvex, ") + m_model->menuHeadline()));
}

void MenuBarExtra::updateInsertion()
{
    // Without a tray the main window offers every action of this menu, and
    // the log says the extra is not there whatever the setting asks for.
    const bool possible = m_hooks.trayAvailable ? m_hooks.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    const bool insert = m_model->showMenuBar() && possible;
    if (!m_lastLogged || *m_lastLogged != insert) {
        m_lastLogged = insert;
        qCInfo(AppLog::connection()).noquote() << QStringLiteral("Menu bar extra %1").arg(insert ? QStringLiteral("inserted") : QStringLiteral("removed"));
    }
    if (insert == m_inserted)
        return;
    m_inserted = insert;
    if (insert) {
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
    } else if (m_icon) {
        m_icon->hide();
        qCInfo(AppLog::connection()).noquote() << QStringLiteral("Menu bar extra hidden");
    }
}
