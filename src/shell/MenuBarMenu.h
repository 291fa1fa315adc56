#pragma once

#include "daemon/ControlRecords.h"

#include <QAction>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AppModel;
class QSystemTrayIcon;
class TrayAvailability;

// Exactly what the tray menu shows, read from the model (reading only).
struct MenuBarMenuModel {
    struct Power {
        PowerAction action;
        QString title;
        bool operator==(const Power &) const = default;
    };
    struct VMItem {
        QString uuid;
        QString name;
        QString symbol;
        QString stateLine;
        bool agentActive = false;
        bool controlAllowed = false;
        bool paused = false;
        bool pauseLockedByGlobal = false;
        std::optional<Power> power;
        bool operator==(const VMItem &) const = default;
    };

    QString headline;
    bool connected = false;
    bool canStartDaemon = false;
    QList<VMItem> vms;
    bool agentsPaused = false;

    explicit MenuBarMenuModel(const AppModel &model);
    bool operator==(const MenuBarMenuModel &) const = default;

    // The one power command a VM's submenu offers, by its state.
    static std::optional<Power> powerCommand(const QString &stateText);
};

namespace MenuBarAccessibility {
inline const QString hint = QStringLiteral("Shows the Quorvex menu");
}

// What the tray menu asks of the application. The model's operations are
// called directly.
struct MenuBarHooks {
    std::function<void()> openMain;
    std::function<void()> openSettings;
    std::function<void()> quit;
    // Whether the desktop shows tray icons; unset asks the desktop's own
    // tray over the session bus. Not owned.
    TrayAvailability *tray = nullptr;
};

// Entries of which the tray shows only the one standing for the current
// value. Each entry stands for its one value for the life of the menu: the
// tray sends a click by the id it read, maybe before a poll changed the value,
// and then finds that entry hidden instead of one that now does the opposite.
template<typename Value>
class MenuBarEntryPerValue {
public:
    void add(Value value, QAction *entry)
    {
        entry->setVisible(false);
        m_entries.append({value, entry});
    }
    void show(const std::optional<Value> &current) const
    {
        for (const auto &[value, entry] : m_entries)
            entry->setVisible(current == value);
    }
    void setEnabled(bool enabled) const
    {
        for (const auto &[value, entry] : m_entries)
            entry->setEnabled(enabled);
    }

private:
    QList<std::pair<Value, QAction *>> m_entries;
};

// A check mark: an entry for each value it shows, the one without the mark
// turning the value on and the one with the mark turning it off.
using MenuBarSwitch = MenuBarEntryPerValue<bool>;

class MenuBarVMMenu;

// The tray menu. It is built once and then brought up to date in place:
// every entry stays the same action for the life of the menu, and a VM's
// submenu the same submenu for as long as the VM is listed. The desktop's
// tray names entries by ids it read before, so an entry built anew would
// drop the click the user aimed at it, and every rebuild would make the tray
// read the whole menu again under the user's pointer.
// A click on an entry that is hidden, or sits in a hidden submenu, does
// nothing: the tray may send it by an id read while it was shown.
class MenuBarMenu final : public QMenu {
    Q_OBJECT
public:
    MenuBarMenu(AppModel &model, MenuBarHooks hooks, QWidget *parent = nullptr);
    ~MenuBarMenu() override;

    // Shows `snapshot`, changing only what differs from what is shown.
    void setSnapshot(const MenuBarMenuModel &snapshot);

private:
    void updateVMs(const MenuBarMenuModel &snapshot);

    QPointer<AppModel> m_model;
    MenuBarHooks m_hooks;
    QAction *m_headline = nullptr;
    QAction *m_noVMs = nullptr;
    // The VMs' submenus stand between the "No virtual machines" line and
    // this separator, in the order of the daemon's list.
    QAction *m_vmsEnd = nullptr;
    MenuBarSwitch m_pauseAll;
    QAction *m_startDaemon = nullptr;
    QList<MenuBarVMMenu *> m_vms;
};

// The tray icon ("menu bar extra"): present while the model says so and the
// desktop's tray has said it shows icons, its menu brought up to date when the
// snapshot changes. Qt's icon asks the tray's host and waits for it when the
// icon is made and each time it is shown, so that happens only as the tray
// answers a question: a host that hangs later delays nothing, and one that is
// hung already is not asked by Qt at all.
class MenuBarExtra final : public QObject {
    Q_OBJECT
public:
    MenuBarExtra(AppModel &model, MenuBarHooks hooks, QObject *parent = nullptr);
    ~MenuBarExtra() override;

    MenuBarMenu *menu() const { return m_menu.get(); }
    QSystemTrayIcon *icon() const { return m_icon; }
    // Brings the menu and the icon up to date now (also done on model changes).
    void refresh();

private:
    void onTrayAnswered(bool available);
    void updateInsertion(bool trayJustAnswered);
    void updateIcon();

    QPointer<AppModel> m_model;
    MenuBarHooks m_hooks;
    QPointer<TrayAvailability> m_tray;
    std::unique_ptr<MenuBarMenu> m_menu;
    QSystemTrayIcon *m_icon = nullptr;
    QString m_iconSymbol;
    // The tray's last answer: it shows icons.
    bool m_trayAvailable = false;
    // Asked to answer so that the icon can be shown; not answered yet.
    bool m_awaitingTray = false;
    bool m_inserted = false;
    std::optional<bool> m_lastLogged;
};
