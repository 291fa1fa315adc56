#pragma once

#include "daemon/ControlRecords.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>

class AppModel;

// The model's activity feed as a table, one row per held event in feed order
// (oldest first; a sort proxy puts the newest on top). A refresh inserts the
// new rows at the end and removes the ones cut at the bound from the start,
// so selection, sorting and scroll position in the views survive it; only a
// replaced feed resets the table.
//
// Display texts are those of the activity page's columns; SortRole gives each
// column's sort value (the result as 1/0, the time as milliseconds since the
// epoch with missing times oldest, the rest as text).
class ActivityTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { resultColumn, timeColumn, vmColumn, agentColumn, sourceColumn, actionColumn, summaryColumn };
    Q_ENUM(Column)
    static constexpr int columnTotal = summaryColumn + 1;

    enum Role {
        EventRole = Qt::UserRole + 1, // the ActivityEvent, in every column
        IdRole,                       // the event's id (QString), in every column
        SortRole,                     // the column's sort value
        SymbolRole,                   // symbol name: the result mark, the source's icon
        SecondaryRole,                // bool: drawn in the secondary style
    };
    Q_ENUM(Role)

    explicit ActivityTableModel(const AppModel *model, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const ActivityEvent &eventAt(int row) const { return m_events.at(row); }
    // The row of the event with this id, or -1.
    int rowOfEvent(const QString &id) const;

    // The source column's symbol of an event.
    static QString sourceSymbol(const ActivityEvent &event);

private:
    void applyChange(qsizetype dropped, qsizetype appended);
    void reset();
    void refreshColumns(int first, int last, const QList<int> &roles);

    QPointer<const AppModel> m_model;
    // Shares the feed's list; during a change only the first m_count rows are
    // visible, so the rows follow the model one step at a time.
    QList<ActivityEvent> m_events;
    int m_count = 0;
};
