#pragma once

#include "daemon/ControlRecords.h"

#include <QPointer>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <optional>

class ActivityDetailPane;
class ActivityTableModel;
class AppModel;
class MenuButton;
class NoticeBar;
class QActionGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTableView;

// The activity table's rows: the VM filter and the search over the feed's
// table, sorted by the clicked column. Rows that compare equal keep their
// feed order.
class ActivityFilterModel final : public QSortFilterProxyModel {
    Q_OBJECT
public:
    ActivityFilterModel(const AppModel &model, ActivityTableModel *source, QObject *parent = nullptr);

    // The search field's text as typed; the query is derived from it.
    void setSearch(const QString &search);
    const QString &search() const { return m_search; }
    // A VM key, or none for every VM.
    void setVMFilter(const std::optional<QString> &vmKey);
    const std::optional<QString> &vmFilter() const { return m_vmFilter; }

    const ActivityEvent &eventAt(int proxyRow) const;
    // The proxy row of an event, or -1 when it is filtered out or not held.
    int rowOfEvent(const QString &id) const;

    // Tool tips of outside texts (summaries, errors) are kept plain.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    const AppModel &m_model;
    ActivityTableModel *m_table;
    QString m_search;
    QString m_query;
    std::optional<QString> m_vmFilter;
};

// Every activity event the model holds in one sortable table, narrowed by a
// VM filter and a search, with the selected event in a pane along the bottom.
// The VM filter and the selection live in the model (other pages lead here
// through them); the search and the sort order belong to this page.
class ActivityPage final : public QWidget {
    Q_OBJECT
public:
    enum class Content { noActivity, table, noSearchResults, nothingForVM };

    explicit ActivityPage(AppModel &model, QWidget *parent = nullptr);

    Content content() const;
    QLineEdit *searchField() const { return m_search; }
    MenuButton *vmFilterButton() const { return m_vmFilterButton; }
    QMenu *vmFilterMenu() const { return m_vmMenu; }
    QTableView *table() const { return m_table; }
    ActivityFilterModel *rows() const { return m_rows; }
    NoticeBar *banner() const { return m_banner; }
    QLabel *noResultsLabel() const { return m_noResultsTitle; }
    QPushButton *showAllVMsButton() const { return m_showAllVMs; }
    // Null while no event is selected.
    ActivityDetailPane *detailPane() const;
    // The (key, name) pairs of the VM filter menu, in the status's order.
    QList<std::pair<QString, QString>> vmOptions() const { return m_vmOptions; }

private:
    void refreshContent();
    void refreshBanner();
    void refreshVMMenu();
    void refreshPane();
    void syncTableSelection();
    void tableSelectionChanged();

    QPointer<AppModel> m_model;
    ActivityTableModel *m_tableModel;
    ActivityFilterModel *m_rows;
    QLineEdit *m_search;
    MenuButton *m_vmFilterButton;
    QMenu *m_vmMenu;
    QActionGroup *m_vmActions;
    QList<std::pair<QString, QString>> m_vmOptions;
    NoticeBar *m_banner;
    QStackedWidget *m_stack;
    QTableView *m_table;
    QLabel *m_noResultsTitle;
    QPushButton *m_showAllVMs;
    QWidget *m_paneDivider;
    ActivityDetailPane *m_pane;
    // Set while the page itself moves the table's selection, so that the
    // move is not taken for the user's choice.
    bool m_syncing = false;
};
