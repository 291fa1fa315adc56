#pragma once

#include "daemon/ControlRecords.h"
#include "model/ModelTypes.h"
#include "widgets/SymbolIcon.h"

#include <QListWidget>
#include <QPointer>
#include <QWidget>

class AppModel;
class ElidedLabel;
class QLabel;
class StateDot;
class VMListModel;

// The texts and colours of the sidebar, computed from the model.
namespace SidebarTexts {

struct Destination {
    SidebarItem item;
    QString title;
    QString systemImage;
};
const QList<Destination> &topDestinations();
const QList<Destination> &setupDestinations();

// The model runs on sample data: the sample backend, or a still scene not marked live.
bool sampleData(const AppModel &model);
QString footerText(const AppModel &model);
Theme::Color footerColor(const AppModel &model);
QString footerHelp(const AppModel &model);

// Writes a line to standard error when QUORVEX_DEBUG_LAYOUT is exactly "1"
// (read on every use).
bool debugLogging();
void log(const QString &line);

} // namespace SidebarTexts

// One VM: OS symbol, name, status line, agent marks and the power dot.
class VMSidebarRow final : public QWidget {
    Q_OBJECT
public:
    explicit VMSidebarRow(QWidget *parent = nullptr);
    // From a row of the VM list model.
    void update(const QModelIndex &row);

    // The whole texts; each is shown on one line, cut at the end.
    QString name() const;
    QString statusLine() const;
    bool showsSparkle() const;
    bool showsPause() const;
    // A selected row sits on the accent: its texts and marks read in the
    // on-accent colour, the power dot keeps its colour inside a ring.
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

private:
    bool m_selected = false;
    SymbolView *m_os;
    ElidedLabel *m_name;
    ElidedLabel *m_status;
    SymbolView *m_sparkle;
    SymbolView *m_pause;
    StateDot *m_dot;
};

// The connection line under the list.
class SidebarFooter final : public QWidget {
    Q_OBJECT
public:
    explicit SidebarFooter(AppModel &model, QWidget *parent = nullptr);
    QString text() const;
    Theme::Color color() const { return m_color; }
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<AppModel> m_model;
    QLabel *m_text;
    Theme::Color m_color = Theme::Color::blue;
};

// The main window's leading column: destinations, VMs and the footer; it
// writes the model's selection and follows it.
class SidebarView final : public QWidget {
    Q_OBJECT
public:
    explicit SidebarView(AppModel &model, QWidget *parent = nullptr);

    QListWidget *list() const { return m_list; }
    SidebarFooter *footer() const { return m_footer; }
    // The row of a VM identifier, or null.
    VMSidebarRow *rowFor(const QString &uuid) const;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void refreshRows();
    void followSelection();
    void markSelectedRows();
    void addDestination(const SidebarTexts::Destination &destination);
    void addHeader(const QString &title);
    // The layout line written to standard error under QUORVEX_DEBUG_LAYOUT=1:
    // the sidebar's place in its window, the window's and its content's
    // sizes, the list's insets and scroll offset. Empty while the sidebar is
    // not shown.
    QString layoutLine() const;
    void layoutChanged();
    void writeLayoutLine();

    QPointer<AppModel> m_model;
    VMListModel *m_vms;
    QListWidget *m_list;
    SidebarFooter *m_footer;
    QStringList m_shownVMs; // identifiers of the rows, in order
    QString m_shownPlaceholder;
    bool m_following = false;
    // The window whose resizes count as layout passes of the sidebar too.
    QPointer<QWidget> m_watchedWindow;
    bool m_layoutLinePending = false;
    QString m_lastLog;
};
