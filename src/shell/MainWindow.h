#pragma once

#include "model/ModelTypes.h"
#include "shell/PageFactory.h"

#include <QMainWindow>
#include <QPointer>

class AppModel;
class NoticeStack;
class QAction;
class QLabel;
class QSplitter;
class QToolBar;
class SidebarView;
class WindowObserver;

// What the detail column shows, decided from the connection, the selection
// and whether data is held.
struct DetailRoute {
    enum class Kind { page, waiting, missingVM };
    Kind kind = Kind::waiting;
    PageFactory::Page page = PageFactory::Page::overview; // for Kind::page
    QString vmId;     // the found VM's own identifier (Page::vm)
    QString identity; // a new identity means a new page widget

    bool operator==(const DetailRoute &) const = default;
};

// The detail column: the notice stack over the routed page, plus the title
// and subtitle the window shows for it.
class DetailView final : public QWidget {
    Q_OBJECT
public:
    explicit DetailView(AppModel &model, QWidget *parent = nullptr);

    static DetailRoute route(const AppModel &model);
    static QString title(const AppModel &model);
    static QString title(const AppModel &model, const SidebarItem &selection);
    static QString subtitle(const AppModel &model);

    const DetailRoute &currentRoute() const { return m_route; }
    QWidget *page() const { return m_page; }
    NoticeStack *notices() const { return m_notices; }

signals:
    void titlesChanged();

private:
    void refresh();
    QPointer<AppModel> m_model;
    NoticeStack *m_notices;
    QWidget *m_pageArea;
    QWidget *m_page = nullptr;
    DetailRoute m_route;
    bool m_hasRoute = false;
};

// The main window: sidebar and detail column side by side, the toolbar with
// the title, the pause switch and Refresh, and the menu bar commands.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppModel &model, QWidget *parent = nullptr);

    // Shows the window (restoring it when minimised), raises and activates it.
    void bringForward();

    SidebarView *sidebar() const { return m_sidebar; }
    DetailView *detail() const { return m_detail; }
    QToolBar *toolbar() const { return m_toolbar; }
    QAction *pauseAction() const { return m_pause; }
    QAction *refreshAction() const { return m_refresh; }
    QString shownTitle() const;
    QString shownSubtitle() const;
    QSplitter *splitter() const { return m_splitter; }

private:
    void refreshToolbar();
    void refreshTitles();

    QPointer<AppModel> m_model;
    SidebarView *m_sidebar;
    DetailView *m_detail;
    QSplitter *m_splitter;
    QToolBar *m_toolbar;
    QLabel *m_title;
    QLabel *m_subtitle;
    QAction *m_pause;
    QAction *m_refresh;
    WindowObserver *m_observer;
};
