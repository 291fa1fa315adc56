#pragma once

#include "model/AppModel.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "shell/MainWindow.h"

#include <memory>

class AppCommands;
class MainWindow;
class MenuBarExtra;
class WindowObserver;

// The application around the one model: the main window with its menu
// commands, the settings window, the tray menu, the orderly quit (also on
// SIGTERM) and the reopening of the main window.
class ApplicationShell final : public QObject {
    Q_OBJECT
public:
    explicit ApplicationShell(std::unique_ptr<AppModel> model, QObject *parent = nullptr);
    ~ApplicationShell() override;

    // Shows the main window, inserts the tray icon and starts the model, in
    // this order.
    void launch();

    AppModel &model() { return *m_model; }
    MainWindow *mainWindow() const { return m_main; }
    QWidget *settingsWindow() const { return m_settings; }
    AppCommands *commands() const { return m_commands; }

    void openMain();
    void openSettings();
    // The normal quit: the model stops what it must, then the event loop ends.
    void quit();

private:
    void prepareForQuit();

    std::unique_ptr<AppModel> m_model;
    QPointer<MainWindow> m_main;
    QPointer<QWidget> m_settings;
    MenuBarExtra *m_tray = nullptr;
    AppCommands *m_commands = nullptr;
    bool m_prepared = false;
};
