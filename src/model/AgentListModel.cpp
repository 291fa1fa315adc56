/*
 * Lists the AppModel's agents together with each agent's busy flag, result message and error.
 * `refresh` runs once at construction and again on each of four model signals. Each run rebuilds
 * every row from the model's current state and passes the old and new lists to `updateRows`, keyed
 * by agent id.
 */
#include "model/AgentListModel.h"

#include "daemon/AgentNames.h"
#include "model/AppModel.h"

AgentListModel::AgentListModel(const AppModel *model, QObject *parent)
    : KeyedListModel(parent)
    , m_model(model)
{
    // Any of these signals rebuilds all rows, even when only one agent's state changed.
    for (auto source : {&AppModel::agentsChanged, &AppModel::busyChanged, &AppModel::agentMessagesChanged,
                        &AppModel::errorsChanged})
        connect(model, source, this, &AgentListModel::refresh);
    refresh();
}

int AgentListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant AgentListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.agent.name;
    case AgentRole:
        return QVariant::fromValue(row.agent);
    case IdRole:
        return row.agent.id;
    case SymbolRole:
        return AgentNames::symbol(row.agent.id);
    case BusyRole:
        return row.busy;
    case MessageRole:
        return row.message ? QVariant(*row.message) : QVariant();
    case ErrorRole:
        return row.error ? QVariant(*row.error) : QVariant();
    default:
        return {};
    }
}

void AgentListModel::refresh()
{
    // Does nothing once the AppModel is gone, since `m_model` is a QPointer.
    if (!m_model)
        return;
    const QList<AgentInfo> sorted = AgentCatalog::sortedAgents(m_model->agents());
    QList<Row> next;
    next.reserve(sorted.size());
    for (const AgentInfo &agent : sorted) {
        // Busy comes from the agent's BusyKey. Message and error stay empty unless the model holds
        // one under this agent's id or its agent error scope.
        Row row{agent, m_model->busy().contains(BusyKey::agent(agent.id)), std::nullopt, std::nullopt};
        if (const auto message = m_model->agentMessages().constFind(agent.id); message != m_model->agentMessages().cend())
            row.message = *message;
        if (const auto error = m_model->errors().constFind(ErrorScope::agent(agent.id)); error != m_model->errors().cend())
            row.error = *error;
        next.append(std::move(row));
    }
    // Rows are identified across refreshes by agent id.
    updateRows(m_rows, std::move(next), [](const Row &row) { return row.agent.id; });
}
