#pragma once

#include "model/ModelTypes.h"

#include <QPointer>
#include <QWidget>

class AppModel;
class QVBoxLayout;
class VMListModel;

// The title bar of a drawn window: three coloured circles where the window
// buttons sit, the page title and subtitle, and two toolbar symbols. It only
// draws; nothing in it reacts to the pointer.
class SnapshotTitleBar final : public QWidget {
    Q_OBJECT
public:
    SnapshotTitleBar(AppModel &model, const SidebarItem &selection, QWidget *parent = nullptr);

    QString title() const;
    QString subtitle() const;
    // "play.circle" while all agents are paused, else "pause.circle".
    QString pauseSymbol() const;

    static constexpr int barHeight = 52;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<AppModel> m_model;
    SidebarItem m_selection;
};

// A drawn imitation of the main window's sidebar for still pictures: the
// fixed entries, the VM rows and the connection line, with the selected row
// painted by hand in the accent colour.
class SnapshotSidebar final : public QWidget {
    Q_OBJECT
public:
    SnapshotSidebar(AppModel &model, const SidebarItem &selection, QWidget *parent = nullptr);

    // What the sidebar shows, top to bottom, for tests and screen readers:
    // "Overview", "Activity", "header: Virtual Machines", a placeholder line or
    // "vm: <uuid>" per VM, "header: Setup", "Agents", "Settings", "footer".
    QStringList entries() const;
    // The entry drawn as selected, or none.
    std::optional<QString> selectedEntry() const;

    static constexpr int columnWidth = 240;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    QWidget *row(const SidebarItem &item, QWidget *content, const QString &entry);

    QPointer<AppModel> m_model;
    SidebarItem m_selection;
    VMListModel *m_vms;
    QVBoxLayout *m_layout;
    QStringList m_entries;
    std::optional<QString> m_selected;
};

// A page inside a drawn main window: the title bar, the sidebar and, in the
// detail column, the notice stack (when asked for) above the page.
class SnapshotWindowFrame final : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `content`.
    SnapshotWindowFrame(AppModel &model, const SidebarItem &selection, bool showsDetailChrome, QWidget *content,
                        QWidget *parent = nullptr);

    SnapshotTitleBar *titleBar() const { return m_titleBar; }
    SnapshotSidebar *sidebar() const { return m_sidebar; }
    // The notice stack, or null without detail chrome.
    QWidget *notices() const { return m_notices; }
    QWidget *content() const { return m_content; }

private:
    SnapshotTitleBar *m_titleBar;
    SnapshotSidebar *m_sidebar;
    QWidget *m_notices = nullptr;
    QWidget *m_content;
};
