/*
 * Mirrors one VM's snapshot list from AppModel as a list model. The constructor subscribes to
 * snapshotsChangedForVM and fills the rows once. Each refresh reads snapshotsState(m_vm) and lets
 * updateRows compare old and new rows by snapshot id.
 */
#include "model/SnapshotListModel.h"

#include "model/AppModel.h"
#include "daemon/VmKey.h"

SnapshotListModel::SnapshotListModel(const AppModel *model, const QString &vm, QObject *parent)
    : KeyedListModel(parent)
    , m_model(model)
    , m_vm(vm)
    , m_key(vmKey(vm))
{
    // The signal carries a VM key, so it is compared with m_key, which is computed once from m_vm.
    connect(model, &AppModel::snapshotsChangedForVM, this, [this](const QString &key) {
        if (key == m_key)
            refresh();
    });
    refresh();
}

int SnapshotListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int SnapshotListModel::rowOfSnapshot(const QString &id) const
{
    for (qsizetype row = 0; row < m_rows.size(); ++row)
        if (m_rows.at(row).id == id)
            return int(row);
    return -1;
}

QVariant SnapshotListModel::data(const QModelIndex &index, int role) const
{
    // Indexes with a valid parent, or rows out of range, return no data.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const VMSnapshot &snapshot = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return snapshot.name;
    case SnapshotRole:
        return QVariant::fromValue(snapshot);
    case IdRole:
        return snapshot.id;
    case DateRole:
        return snapshot.date ? QVariant(*snapshot.date) : QVariant();
    case CurrentRole:
        return snapshot.current;
    default:
        return {};
    }
}

void SnapshotListModel::refresh()
{
    // Once the AppModel is gone, the QPointer is null and the rows stay as they last were.
    if (!m_model)
        return;
    const SnapshotsState state = m_model->snapshotsState(m_vm);
    updateRows(m_rows, state.items, [](const VMSnapshot &snapshot) { return snapshot.id; });
    // loadedChanged fires only when the flag flips, not on every reload.
    if (state.loaded != m_loaded) {
        m_loaded = state.loaded;
        emit loadedChanged();
    }
}
