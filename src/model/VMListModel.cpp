/*
 * Keeps the sidebar's VM rows in step with the app model's status, and with the VMs agents
 * recently acted on and the connection state. Whenever one of those changes, refresh() builds a
 * fresh list of Row values, one per status VM, and passes it to updateRows keyed by the uuid as
 * received. data() then answers every role from the stored Row alone. When the list ends up empty,
 * refresh also picks a placeholder from the connection kind, and emits placeholderChanged only
 * when that text actually changes.
 */
#include "model/VMListModel.h"

#include "daemon/OSNames.h"
#include "daemon/PowerState.h"
#include "model/AppModel.h"
#include "daemon/VmKey.h"

VMListModel::VMListModel(const AppModel *model, QObject *parent)
    : KeyedListModel(parent)
    , m_model(model)
{
    // Each of these signals changes something a Row or the placeholder depends on, so every one of
    // them reruns the same full refresh.
    connect(model, &AppModel::statusChanged, this, &VMListModel::refresh);
    connect(model, &AppModel::recentAgentVMsChanged, this, &VMListModel::refresh);
    connect(model, &AppModel::connectionChanged, this, &VMListModel::refresh);
    // Fills the rows right away so that the list is correct before any signal arrives.
    refresh();
}

int VMListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invalid root index has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int VMListModel::rowOfVM(const QString &identifier) const
{
    // Both sides are reduced to a VM key, so an identifier spelt differently from the stored uuid
    // still finds its row. The search is linear over the rows.
    const QString key = vmKey(identifier);
    for (qsizetype row = 0; row < m_rows.size(); ++row)
        if (vmKey(m_rows.at(row).vm.uuid) == key)
            return int(row);
    return -1;
}

QString VMListModel::placeholder() const
{
    return m_placeholder;
}

QString VMListModel::statusLine(const Row &row)
{
    // Agent activity outranks everything else. "Agents off" is checked before "paused", so a
    // running VM whose agents are both off and paused reads "<state label> · agents off".
    if (row.agentActive)
        return QStringLiteral("Agent working");
    const QString label = PowerState::parse(row.vm.state).label();
    if (!row.vm.agent.agentControl)
        return label + QStringLiteral(" · agents off");
    if (row.vm.agent.paused)
        return label + QStringLiteral(" · agents paused");
    return label;
}

QVariant VMListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    // The per-VM paused mark shows only when the pause is not already global, so a global pause
    // does not mark every row.
    const bool pausedMark = row.vm.agent.paused && !row.globallyPaused;
    switch (role) {
    case Qt::DisplayRole:
        return row.vm.name;
    // Joins the name, the status line, the active and paused marks and the state label with
    // commas.
    case Qt::AccessibleTextRole: {
        // The row is one element for assistive technology.
        QStringList parts{row.vm.name, statusLine(row)};
        if (row.agentActive)
            parts.append(QStringLiteral("Agent active"));
        if (pausedMark)
            parts.append(QStringLiteral("Agents paused on this VM"));
        parts.append(PowerState::parse(row.vm.state).label());
        return parts.join(QStringLiteral(", "));
    }
    case VMRole:
        return QVariant::fromValue(row.vm);
    case UuidRole:
        return row.vm.uuid;
    case VMKeyRole:
        return vmKey(row.vm.uuid);
    case SelectionRole:
        return QVariant::fromValue(SidebarItem::vm(row.vm.uuid));
    case StatusLineRole:
        return statusLine(row);
    case StateLabelRole:
        return PowerState::parse(row.vm.state).label();
    case SymbolRole:
        return osSymbol(row.vm);
    case AgentActiveRole:
        return row.agentActive;
    case PausedMarkRole:
        return pausedMark;
    default:
        return {};
    }
}

void VMListModel::refresh()
{
    // m_model is a QPointer: once the AppModel is gone, refresh does nothing and the rows stay as
    // they were.
    if (!m_model)
        return;
    const auto &status = m_model->status();
    QList<Row> next;
    // With no status, next stays empty, so every row goes away and the placeholder logic below
    // takes over.
    if (status) {
        next.reserve(status->vms.size());
        for (const VmEntry &vm : status->vms)
            next.append(Row{vm, m_model->recentAgentVMs().contains(vmKey(vm.uuid)), status->policy.agentsPaused});
    }
    // Rows are matched by the uuid exactly as the daemon sent it, not by its VM key.
    updateRows(m_rows, std::move(next), [](const Row &row) { return row.vm.uuid; });

    // Stays empty while there are rows, which hides the placeholder.
    QString placeholder;
    if (m_rows.isEmpty()) {
        switch (m_model->connection().kind()) {
        case ConnectionState::Kind::noCLI:
            placeholder = QStringLiteral("Not set up yet");
            break;
        case ConnectionState::Kind::connected:
            placeholder = QStringLiteral("No virtual machines");
            break;
        case ConnectionState::Kind::checking:
        case ConnectionState::Kind::starting:
        case ConnectionState::Kind::notRunning:
            placeholder = QStringLiteral("Waiting for the daemon");
            break;
        }
    }
    if (placeholder != m_placeholder) {
        m_placeholder = placeholder;
        emit placeholderChanged();
    }
}
