#pragma once

#include "daemon/ControlRecords.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppModel;
class QMenu;
class QSystemTrayIcon;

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

// Fills `menu` from a snapshot. The hooks open windows and quit; the model's
// operations are called directly.
struct MenuBarHooks {
    std::function<void()> openMain;
    std::function<void()> openSettings;
    std::function<void()> quit;
    // Whether the desktop shows tray icons; unset asks Qt.
    std::function<bool()> trayAvailable;
};
void buildMenuBarMenu(QMenu *menu, const MenuBarMenuModel &snapshot, AppModel &model, const MenuBarHooks &hooks);

// The tray icon ("menu bar extra"): present while the model says so and a
// tray exists, its menu rebuilt when the snapshot changes.
class MenuBarExtra final : public QObject {
    Q_OBJECT
public:
    MenuBarExtra(AppModel &model, MenuBarHooks hooks, QObject *parent = nullptr);
    ~MenuBarExtra() override;

    QMenu *menu() const { return m_menu.get(); }
    QSystemTrayIcon *icon() const { return m_icon; }
    // Builds the menu now if the snapshot changed (also done on model changes).
    void refresh();

private:
    void updateInsertion();
    void updateIcon();

    QPointer<AppModel> m_model;
    MenuBarHooks m_hooks;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_icon = nullptr;
    std::optional<MenuBarMenuModel> m_shown;
    bool m_inserted = false;
    std::optional<bool> m_lastLogged;
};
