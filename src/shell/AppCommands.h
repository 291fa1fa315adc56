#pragma once

#include "model/ModelTypes.h"

#include <QObject>
#include <QPointer>

#include <functional>

class AppModel;
class QAction;
class QMenuBar;
class QWidget;

// The main window's menu commands: settings and quit, page navigation and
// Refresh, the global pause and diagnostics, and the about panel. They change
// the model's navigation and call its operations, nothing more.
class AppCommands final : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> openMain;     // shows and raises the main window
        std::function<void()> openSettings; // shows the settings window
        std::function<void()> quit;         // the normal quit
        std::function<void()> showAbout;
    };

    AppCommands(AppModel &model, QMenuBar *menuBar, Hooks hooks);

    // The VM "Virtual Machines" goes to: the first running VM, else the first
    // VM, else none (the overview).
    static std::optional<QString> vmToShow(const AppModel &model);

    // The menus' key shortcuts also work while `window`, a window without
    // this menu bar (the settings window), is the active one. Both windows
    // share each action, so a key runs its command once whichever is active.
    void shareShortcuts(QWidget *window) const;

    QAction *action(const QString &text) const;
    QAction *pauseAll() const { return m_pauseAll; }
    QAction *runDiagnostics() const { return m_diagnostics; }

private:
    void select(const SidebarItem &item);
    void goToVMs();
    void refresh();

    QPointer<AppModel> m_model;
    QMenuBar *m_menuBar;
    Hooks m_hooks;
    QAction *m_pauseAll;
    QAction *m_diagnostics;
};
