/*
 * Shows the AppModel's activity feed as a table by keeping its own copy of the event list and a
 * count of visible rows, `m_count`. The constructor starts from the feed as it is. Afterwards
 * `feedEventsChanged` drives `applyChange`, which removes rows cut from the front and then inserts
 * appended rows at the back as two separate steps, and `feedEventsReplaced` drives `reset`. `data`
 * reads the model's agents and time source each time it is called, so an agent-list change or a
 * clock tick only needs a `dataChanged` over the affected column, not new rows.
 */
#include "model/ActivityTableModel.h"

#include "daemon/ActivityTexts.h"
#include "daemon/RelativeTime.h"
#include "model/AppModel.h"

#include <QLocale>

#include <limits>

namespace {

QString resultText(bool ok)
{
    return ok ? QStringLiteral("Succeeded") : QStringLiteral("Failed");
}

// Converts to local time before formatting, so the long date and long time, each formatted
// separately with the default locale and joined by one space, read in the user's zone.
QString fullDate(const QDateTime &date)
{
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), QLocale::LongFormat) + u' ' + locale.toString(local.time(), QLocale::LongFormat);
}

} // namespace

ActivityTableModel::ActivityTableModel(const AppModel *model, QObject *parent)
    : QAbstractTableModel(parent)
    , m_model(model)
{
    // Every event the feed holds now is visible from the start; later changes arrive as dropped
    // and appended counts measured against this state.
    m_events = model->feed().events();
    m_count = int(m_events.size());
    connect(model, &AppModel::feedEventsChanged, this, &ActivityTableModel::applyChange);
    connect(model, &AppModel::feedEventsReplaced, this, &ActivityTableModel::reset);
    // Client names come from the agent list.
    connect(model, &AppModel::agentsChanged, this, [this] {
        // Both roles depend on `clientName` over the agent list: the shown name and whether it
        // fell back to "None".
        refreshColumns(agentColumn, agentColumn, {Qt::DisplayRole, SecondaryRole});
    });
    // The time texts are relative to today; the coarse clock marks a new day.
    connect(model, &AppModel::clockChanged, this, [this] { refreshColumns(timeColumn, timeColumn, {Qt::DisplayRole}); });
}

int ActivityTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

int ActivityTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnTotal;
}

// Scans only the first `m_count` rows, so during a change an event not yet inserted is not found;
// the result is -1 for an unknown id.
int ActivityTableModel::rowOfEvent(const QString &id) const
{
    // Selections are usually of recent events: search from the newest.
    for (int row = m_count - 1; row >= 0; --row)
        if (m_events.at(row).id == id)
            return row;
    // Returned for an empty table too, since the loop never runs when `m_count` is 0.
    return -1;
}

QString ActivityTableModel::sourceSymbol(const ActivityEvent &event)
{
    // The "inside:" prefix is tested first; the other sources must match exactly, and any other
    // source gets the question-mark symbol.
    if (event.source.startsWith(QLatin1String("inside:")))
        return QStringLiteral("shippingbox");
    if (event.source == QLatin1String("mac"))
        return QStringLiteral("laptopcomputer");
    if (event.source == QLatin1String("user"))
        return QStringLiteral("person.fill");
    if (event.source == QLatin1String("cli"))
        return QStringLiteral("terminal");
    return QStringLiteral("questionmark.circle");
}

QVariant ActivityTableModel::data(const QModelIndex &index, int role) const
{
    // Also gives nothing once the AppModel has been destroyed, since `m_model` is a QPointer that
    // is then null.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || !m_model)
        return {};
    const ActivityEvent &event = m_events.at(index.row());
    switch (role) {
    // These two roles are answered the same way in every column, before the dispatch on the
    // column.
    case EventRole:
        return QVariant::fromValue(event);
    case IdRole:
        return event.id;
    default:
        break;
    }

    switch (index.column()) {
    case resultColumn:
        switch (role) {
        case Qt::ToolTipRole:
        case Qt::AccessibleTextRole:
            return resultText(event.ok);
        case Qt::TextAlignmentRole:
            return int(Qt::AlignCenter);
        case SortRole:
            return event.ok ? 1 : 0;
        case SymbolRole:
            return event.ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.octagon.fill");
        }
        break;
    case timeColumn:
        switch (role) {
        case Qt::DisplayRole:
            // Relative to the model's time source, so the text ages without any feed change; the
            // `clockChanged` connection repaints this column.
            return RelativeTime::clock(event.date, m_model->timeSource().now());
        case Qt::ToolTipRole:
            // Falls back to the raw `ts` text when the event has no parsed date.
            return event.date ? fullDate(*event.date) : event.ts;
        case SortRole:
            // An undated event sorts as the smallest qint64, so in ascending order it comes before
            // every dated event.
            return event.date ? event.date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        }
        break;
    case vmColumn:
        if (role == Qt::DisplayRole || role == SortRole)
            return vmLabel(event);
        break;
    case agentColumn:
        switch (role) {
        case Qt::DisplayRole:
            // Secondary (below) is true exactly when this text is the "None" fallback.
            return clientName(event, m_model->agents()).value_or(QStringLiteral("None"));
        case SecondaryRole:
            // Sorting uses the event's raw client field, not the shown name, so the sort order can
            // differ from the alphabetical order of the names.
            return !clientName(event, m_model->agents()).has_value();
        case SortRole:
            return event.client.value_or(QString());
        }
        break;
    case sourceColumn:
        switch (role) {
        case Qt::DisplayRole:
        case SortRole:
            return sourceLabel(event);
        case SymbolRole:
            return sourceSymbol(event);
        // The person at the machine and the command line are drawn in the secondary style; every
        // other source is drawn normally.
        case SecondaryRole:
            return event.source == QLatin1String("user") || event.source == QLatin1String("cli");
        }
        break;
    case actionColumn:
        if (role == Qt::DisplayRole || role == SortRole)
            return event.action;
        break;
    case summaryColumn:
        switch (role) {
        case Qt::DisplayRole:
        case SortRole:
            return event.summary;
        case Qt::ToolTipRole:
            // The error text replaces the summary in the tooltip when the event carries one.
            return event.error.value_or(event.summary);
        }
        break;
    default:
        break;
    }
    return {};
}

QVariant ActivityTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and non-display roles get the base class's answer.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case resultColumn:
        // The result column shows only a symbol, so its header has no text.
        return QString();
    case timeColumn:
        return QStringLiteral("Time");
    case vmColumn:
        return QStringLiteral("VM");
    case agentColumn:
        return QStringLiteral("Agent");
    case sourceColumn:
        return QStringLiteral("Source");
    case actionColumn:
        return QStringLiteral("Action");
    case summaryColumn:
        return QStringLiteral("Summary");
    default:
        return {};
    }
}

void ActivityTableModel::applyChange(qsizetype dropped, qsizetype appended)
{
    // Example: 5000 rows shown, feed cut 3 and added 3: 5000 - 3 + 3 equals 5000 held, so the step
    // applies; if the held count differs, or more rows are dropped than are shown, the table
    // resets.
    const QList<ActivityEvent> &events = m_model->feed().events();
    // A change that does not lead from the rows shown to the feed held (the
    // table missed a step) is shown by starting over.
    if (dropped > m_count || m_count - dropped + appended != events.size()) {
        reset();
        return;
    }
    if (dropped > 0) {
        // Removal comes first, while rows 0 to dropped-1 are still the old front. After `m_count`
        // shrinks, the first `m_count` entries of the new list are exactly the old surviving rows,
        // because the new list begins with the old list's tail.
        beginRemoveRows({}, 0, int(dropped) - 1);
        m_events = events;
        m_count -= int(dropped);
        endRemoveRows();
    }
    if (appended > 0) {
        // Example: 4997 rows left after the removal and 3 appended gives new rows 4997 to 4999,
        // the new list's last three events.
        beginInsertRows({}, m_count, m_count + int(appended) - 1);
        m_events = events;
        m_count += int(appended);
        endInsertRows();
    }
}

void ActivityTableModel::reset()
{
    // Used for a replaced feed and whenever `applyChange` finds counts that do not add up.
    beginResetModel();
    m_events = m_model->feed().events();
    m_count = int(m_events.size());
    endResetModel();
}

void ActivityTableModel::refreshColumns(int first, int last, const QList<int> &roles)
{
    // With no rows, `index(0, …)` would be invalid, so nothing is signalled for an empty table.
    if (m_count > 0)
        emit dataChanged(index(0, first), index(m_count - 1, last), roles);
}
