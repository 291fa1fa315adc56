#pragma once

#include "daemon/ControlRecords.h"
#include "model/KeyedListModel.h"

#include <QPointer>

#include <optional>

class AppModel;

// The model's agents (MCP clients) in the agents page's order: configured
// ones first, then detected ones, then the rest, each group in the daemon's
// order. Besides the record, a row carries the model's state for that agent:
// whether an add or remove runs, its last result message and its error.
class AgentListModel final : public KeyedListModel {
    Q_OBJECT
public:
    enum Role {
        AgentRole = Qt::UserRole + 1, // the AgentInfo
        IdRole,                       // the agent's id
        SymbolRole,                   // the agent's symbol name
        BusyRole,                     // bool: an add or remove runs for it
        MessageRole,                  // its result message, or no value
        ErrorRole,                    // the failure shown under its scope, or no value
    };
    Q_ENUM(Role)

    explicit AgentListModel(const AppModel *model, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        AgentInfo agent;
        bool busy = false;
        std::optional<QString> message;
        std::optional<QString> error;

        bool operator==(const Row &) const = default;
    };
    void refresh();

    QPointer<const AppModel> m_model;
    QList<Row> m_rows;
};
