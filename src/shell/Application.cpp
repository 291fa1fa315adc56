/*
 * Owns the model and builds the windows around it: the main window with its menu commands, a
 * fixed-size settings window whose visibility is mirrored into the model, and, at launch, the tray
 * menu. Hooks route the menu and tray commands back to openMain, openSettings and quit. Quitting
 * ends the event loop, and aboutToQuit prepares the model for termination once.
 */
#include "shell/Application.h"

#include "daemon/AppLog.h"
#include "shell/AboutPanel.h"
#include "shell/AppCommands.h"
#include "shell/MainWindow.h"
#include "shell/MenuBarMenu.h"
#include "shell/PageFactory.h"
#include "widgets/IconTiles.h"
#include "widgets/WindowObserver.h"

#include <QApplication>
#include <QMenuBar>
#include <QVBoxLayout>

ApplicationShell::ApplicationShell(std::unique_ptr<AppModel> model, QObject *parent)
    : QObject(parent), m_model(std::move(model))
{
    // Closing the last window leaves the application (and its tray menu) running.
    QApplication::setQuitOnLastWindowClosed(false);

    m_main = new MainWindow(*m_model);
    // The hooks are in the struct's order: openMain, openSettings, quit, showAbout; the about
    // panel takes the main window as its parent.
    m_commands = new AppCommands(*m_model, m_main->menuBar(),
                                 {[this] { openMain(); }, [this] { openSettings(); }, [this] { quit(); },
                                  [this] { AboutPanel::show(m_main); }});

    auto *settings = new QWidget;
    settings->setWindowTitle(QStringLiteral("Quorvex Settings"));
    settings->setWindowIcon(AppIconImage::icon());
    settings->setFixedSize(580, 640);
    auto *layout = new QVBoxLayout(settings);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(PageFactory::createPage(PageFactory::Page::settingsWindow, *m_model));
    m_settings = settings;
    // Lets the menu shortcuts work while the settings window is the active one.
    m_commands->shareShortcuts(settings);
    // The observer holds a guarded pointer, so a visibility report after the model is gone does
    // nothing; it writes only when the value differs.
    QPointer<AppModel> guard(m_model.get());
    new WindowObserver(settings, [guard](bool visible, bool) {
        if (guard && guard->settingsWindowVisible() != visible)
            guard->setSettingsWindowVisible(visible);
    });

    connect(qApp, &QCoreApplication::aboutToQuit, this, &ApplicationShell::prepareForQuit);
}

ApplicationShell::~ApplicationShell()
{
    // The windows have no parent and are deleted here; the guarded pointers read null for any
    // window already gone.
    delete m_tray;
    delete m_settings;
    delete m_main;
}

void ApplicationShell::launch()
{
    m_main->show();
    // The tray is created after the main window is shown and before the model starts.
    m_tray = new MenuBarExtra(*m_model, {[this] { openMain(); }, [this] { openSettings(); }, [this] { quit(); }}, this);
    m_model->start();
}

void ApplicationShell::openMain()
{
    if (m_main)
        m_main->bringForward();
}

void ApplicationShell::openSettings()
{
    if (!m_settings)
        return;
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

void ApplicationShell::quit()
{
    QCoreApplication::quit();
}

void ApplicationShell::prepareForQuit()
{
    // A second aboutToQuit returns at once, so the model prepares for termination only once.
    if (m_prepared)
        return;
    m_prepared = true;
    m_model->prepareForTermination();
    qCInfo(AppLog::connection()).noquote() << QStringLiteral("Quitting");
}
