#pragma once

#include "daemon/ControlRecords.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class AppModel;
class FormSection;
class InlineError;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class ScopedError;
class Spinner;
class SymbolView;
class Tag;

// One snapshot: its mark, name, date line, and the revert and delete actions
// (also in its context menu).
class SnapshotRow final : public QWidget {
    Q_OBJECT
public:
    SnapshotRow(const VMSnapshot &snapshot, QWidget *parent = nullptr);
    const VMSnapshot &snapshot() const { return m_snapshot; }
    void setDisabledActions(bool disabled);
    void setDateText(const QString &text);
    QString dateText() const;
    QPushButton *revertButton() const { return m_revert; }
    QToolButton *deleteButton() const { return m_delete; }
    QAction *revertAction() const { return m_revertAction; }
    QAction *deleteAction() const { return m_deleteAction; }
    SymbolView *mark() const { return m_mark; }
    QMenu *menu() const { return m_menu; }

signals:
    void revertRequested(const VMSnapshot &snapshot);
    void deleteRequested(const VMSnapshot &snapshot);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    VMSnapshot m_snapshot;
    SymbolView *m_mark = nullptr;
    QLabel *m_date = nullptr;
    QPushButton *m_revert = nullptr;
    QToolButton *m_delete = nullptr;
    QAction *m_revertAction = nullptr;
    QAction *m_deleteAction = nullptr;
    QMenu *m_menu = nullptr;
};

// The "Snapshots" section: the VM's snapshots, newest first, with take,
// revert and delete. Revert and delete always ask first.
class SnapshotsSection final : public QWidget {
    Q_OBJECT
public:
    SnapshotsSection(AppModel &model, const VmEntry &vm, QWidget *parent = nullptr);
    void setVM(const VmEntry &vm);

    QPushButton *takeButton() const { return m_take; }
    QList<SnapshotRow *> rows() const { return m_rows; }
    bool showsProgress() const;
    class TakeSnapshotSheet *openTakeSheet();

private:
    void refresh();
    void rebuildRows(const QList<VMSnapshot> &items);
    void refreshDates();
    void askRevert(const VMSnapshot &snapshot);
    void askDelete(const VMSnapshot &snapshot);

    QPointer<AppModel> m_model;
    VmEntry m_vm;
    FormSection *m_form = nullptr;
    Spinner *m_operationSpinner = nullptr;
    QPushButton *m_take = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_unloaded = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QList<SnapshotRow *> m_rows;
    QList<VMSnapshot> m_shownItems;
    ScopedError *m_error = nullptr;
};

// The sheet that names and takes a new snapshot. It can be closed while the
// daemon works: the request goes on, and its outcome shows in the section.
class TakeSnapshotSheet final : public QDialog {
    Q_OBJECT
public:
    TakeSnapshotSheet(AppModel &model, const VmEntry &vm, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    QPushButton *takeButton() const { return m_take; }
    QPushButton *cancelButton() const { return m_cancel; }
    bool isSaving() const { return m_saving; }
    // The message under the form, or empty.
    QString errorText() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void save();
    QCoro::Task<> runSave(QString name, std::optional<QString> description);

    QPointer<AppModel> m_model;
    VmEntry m_vm;
    QLineEdit *m_name = nullptr;
    QPlainTextEdit *m_description = nullptr;
    InlineError *m_error = nullptr;
    QWidget *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_take = nullptr;
    bool m_saving = false;
    std::optional<QString> m_declined;
};
