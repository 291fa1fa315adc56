#pragma once

#include "daemon/ControlRecords.h"
#include "model/KeyedListModel.h"

#include <QPointer>

class AppModel;

// One VM's snapshots as the model holds them (newest first), keyed by the
// snapshot's id; a reload changes only the rows that differ.
class SnapshotListModel final : public KeyedListModel {
    Q_OBJECT
public:
    enum Role {
        SnapshotRole = Qt::UserRole + 1, // the VMSnapshot
        IdRole,                          // the snapshot's id
        DateRole,                        // the daemon's date text, or no value
        CurrentRole,                     // bool: the VM runs from this snapshot
    };
    Q_ENUM(Role)

    // `vm` is the VM's identifier as the status holds it.
    SnapshotListModel(const AppModel *model, const QString &vm, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const QString &vm() const { return m_vm; }
    // Whether a load of the VM's list has ended at least once.
    bool isLoaded() const { return m_loaded; }
    // The row of the snapshot with this id, or -1.
    int rowOfSnapshot(const QString &id) const;

signals:
    void loadedChanged();

private:
    void refresh();

    QPointer<const AppModel> m_model;
    QString m_vm;
    QString m_key;
    QList<VMSnapshot> m_rows;
    bool m_loaded = false;
};
