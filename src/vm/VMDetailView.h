#pragma once

#include "daemon/CancellationToken.h"
#include "daemon/ControlRecords.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class AppModel;
class CopyableValue;
class ElidedLabel;
class FormPage;
class FormSection;
class InsideAgentSection;
class MenuButton;
class OSTile;
class PasswordSection;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class ScopedError;
class ScreenPreview;
class SnapshotsSection;
class VMActivitySection;
class Spinner;
class StateBadge;
class SymbolView;
class Tag;
class VMAgentSection;

// The row of power buttons, the "more" menu with Pause and Force Stop…, and
// a spinner while power work is under way.
class PowerControls final : public QWidget {
    Q_OBJECT
public:
    PowerControls(AppModel &model, const VmEntry &vm, QWidget *parent = nullptr);
    void setVM(const VmEntry &vm);

    QPushButton *button(PowerAction action) const;
    MenuButton *moreButton() const { return m_more; }
    QMenu *moreMenu() const { return m_moreMenu; }
    QAction *pauseAction() const { return m_pause; }
    QAction *forceStopAction() const { return m_forceStop; }
    bool showsProgress() const;

private:
    void refresh();
    void confirmForceStop();

    QPointer<AppModel> m_model;
    VmEntry m_vm;
    QList<QPair<PowerAction, QPushButton *>> m_buttons;
    MenuButton *m_more = nullptr;
    QMenu *m_moreMenu = nullptr;
    QAction *m_pause = nullptr;
    QAction *m_forceStop = nullptr;
    Spinner *m_spinner = nullptr;
};

// Who the VM is, its power controls and last power failure, and its address,
// guest tools and identifier.
class VMHeaderSection final : public QWidget {
    Q_OBJECT
public:
    VMHeaderSection(AppModel &model, const VmEntry &vm, QWidget *parent = nullptr);
    void setVM(const VmEntry &vm);
    PowerControls *powerControls() const { return m_power; }
    ElidedLabel *nameLabel() const { return m_name; }
    Tag *agentWorkingTag() const { return m_agentWorking; }

private:
    void refresh();

    QPointer<AppModel> m_model;
    VmEntry m_vm;
    FormSection *m_form = nullptr;
    OSTile *m_tile = nullptr;
    ElidedLabel *m_name = nullptr;
    Tag *m_agentWorking = nullptr;
    QLabel *m_os = nullptr;
    StateBadge *m_badge = nullptr;
    PowerControls *m_power = nullptr;
    ScopedError *m_error = nullptr;
    CopyableValue *m_ip = nullptr;
    QLabel *m_noIp = nullptr;
    QWidget *m_tools = nullptr;
    SymbolView *m_toolsWarning = nullptr;
    QLabel *m_toolsText = nullptr;
    CopyableValue *m_uuid = nullptr;
};

// The page of one VM: it looks the VM up in every status, hands each section
// the VM as found, and loads what the status does not carry (snapshots,
// history and the inside agent's details) when it opens.
class VMDetailView final : public QWidget {
    Q_OBJECT
public:
    VMDetailView(AppModel &model, const QString &uuid, QWidget *parent = nullptr);
    ~VMDetailView() override;

    const QString &uuid() const { return m_uuid; }
    // The VM key of the identifier: the identity of the page and its loads.
    QString identity() const;
    bool showsVM() const { return m_page != nullptr; }

    VMHeaderSection *header() const { return m_header; }
    ScreenPreview *preview() const { return m_preview; }
    VMAgentSection *agentSection() const { return m_agent; }
    InsideAgentSection *insideSection() const { return m_inside; }
    SnapshotsSection *snapshotsSection() const { return m_snapshots; }
    // Where the VM's recent activity goes, the page's last section.

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void build(const VmEntry &vm);
    void tearDown();
    void startLoadingWhenPossible();
    QCoro::Task<> load(CancellationToken token, VmEntry vm);
    void setInsidePending(bool pending);

    QPointer<AppModel> m_model;
    const QString m_uuid;
    FormPage *m_page = nullptr;
    VMHeaderSection *m_header = nullptr;
    ScreenPreview *m_preview = nullptr;
    VMAgentSection *m_agent = nullptr;
    InsideAgentSection *m_inside = nullptr;
    QWidget *m_insideSlot = nullptr;
    PasswordSection *m_password = nullptr;
    SnapshotsSection *m_snapshots = nullptr;
    VMActivitySection *m_activity = nullptr;

    CancellationToken m_loading;
    bool m_shown = false;
    bool m_loadStarted = false;
    bool m_insidePending = false;
};
