#pragma once

#include "daemon/ControlRecords.h"
#include "model/KeyedListModel.h"

#include <QPointer>

class AppModel;

// The VMs of the model's status, in the daemon's order, as the sidebar lists
// them: one row per VM with what its row shows. Rows are keyed by the VM's
// uuid as received; a status poll changes only the rows that differ.
class VMListModel final : public KeyedListModel {
    Q_OBJECT
public:
    enum Role {
        VMRole = Qt::UserRole + 1, // the VmEntry
        UuidRole,                  // the uuid as the daemon sent it
        VMKeyRole,                 // the uuid's VM key
        SelectionRole,             // SidebarItem::vm(uuid): what choosing the row selects
        StatusLineRole,            // "Agent working", the state label, "… · agents paused", "… · agents off"
        StateLabelRole,            // the power state's label
        SymbolRole,                // the operating system's symbol
        AgentActiveRole,           // bool: an agent acted on the VM in the last seconds
        PausedMarkRole,            // bool: its agents are paused here while not paused for all VMs
    };
    Q_ENUM(Role)

    explicit VMListModel(const AppModel *model, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The row of the VM with this identifier (compared by VM key), or -1.
    int rowOfVM(const QString &identifier) const;
    // What the section shows instead of rows: empty while there are rows.
    QString placeholder() const;

signals:
    void placeholderChanged();

private:
    struct Row {
        VmEntry vm;
        bool agentActive = false;
        bool globallyPaused = false;

        bool operator==(const Row &) const = default;
    };
    void refresh();
    static QString statusLine(const Row &row);

    QPointer<const AppModel> m_model;
    QList<Row> m_rows;
    QString m_placeholder;
};
