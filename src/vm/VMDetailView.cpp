/*
 * The VM detail page is built here: a header with identity, power controls, IP, Tools and UUID,
 * then screen, agent, inside-agent, password, snapshot and activity sections. VMDetailView builds
 * the page the first time the model holds the VM and tears it down when the VM disappears. On each
 * model status change it passes the fresh VmEntry to every section's setVM. After the first show,
 * and once the daemon is reachable, it starts one cancellable load: snapshots and history first,
 * then the inside agent's info if needed. It tells the inside-agent section whether that last load
 * is still pending.
 */
#include "vm/VMDetailView.h"

#include "daemon/OSNames.h"
#include "daemon/PowerState.h"
#include "daemon/ToolsReadout.h"
#include "model/AppModel.h"
#include "daemon/VmKey.h"
#include "vm/Confirmation.h"
#include "vm/ScreenPreviewView.h"
#include "vm/SnapshotsSection.h"
#include "vm/VMActivitySection.h"
#include "vm/VMAgentSections.h"
#include "vm/VMPageRules.h"
#include "widgets/CopyableValues.h"
#include "widgets/ElidedLabel.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/FormLayout.h"
#include "widgets/IconTiles.h"
#include "widgets/MenuButton.h"
#include "widgets/StateMarks.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString agentWorkingText = QStringLiteral("Agent working");
const QString ipLabel = QStringLiteral("IP address");
const QString copyIpLabel = QStringLiteral("Copy IP address");
const QString notReportedText = QStringLiteral("Not reported");
const QString noneText = QStringLiteral("None");
const QString toolsLabel = QStringLiteral("Parallels Tools");
const QString uuidLabel = QStringLiteral("UUID");
const QString copyUuidLabel = QStringLiteral("Copy UUID");
const QString screenHeader = QStringLiteral("Screen");
const QString moreHelp = QStringLiteral("More power options");
const QString pauseTitle = QStringLiteral("Pause");
const QString forceStopTitle = QStringLiteral("Force Stop…");
const QString forceStopConfirm = QStringLiteral("Force Stop");
const QString forceStopMessage =
    QStringLiteral("This is like pulling the plug: unsaved work inside the VM is lost. Use Shut Down when you can.");

// One main power button: its visible title, which is also its accessible name, the symbol name for
// its icon, and the action it sends.
struct PowerButton {
    QString title;
    QString symbol;
    PowerAction action;
};

// The row shows these left to right in this order; button(action) returns the first entry whose
// action matches.
const QList<PowerButton> powerButtons = {
    {QStringLiteral("Start"), QStringLiteral("play.fill"), PowerAction::start},
    {QStringLiteral("Shut Down"), QStringLiteral("power"), PowerAction::stop},
    {QStringLiteral("Suspend"), QStringLiteral("moon.zzz"), PowerAction::suspend},
    {QStringLiteral("Resume"), QStringLiteral("playpause.fill"), PowerAction::resume},
    {QStringLiteral("Restart"), QStringLiteral("arrow.counterclockwise"), PowerAction::restart},
};

} // namespace

// ---- PowerControls

PowerControls::PowerControls(AppModel &model, const VmEntry &vm, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_vm(vm)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    for (const PowerButton &b : powerButtons) {
        auto *button = new QPushButton(SymbolIcon::icon(b.symbol), b.title, this);
        button->setAccessibleName(b.title);
        // The action is captured by value so each button sends its own. m_vm is read at click
        // time, so a click after setVM targets the current VM.
        const PowerAction action = b.action;
        connect(button, &QPushButton::clicked, this, [this, action] {
            if (m_model)
                m_model->power(action, m_vm.uuid);
        });
        row->addWidget(button);
        m_buttons.append({action, button});
    }

    // Pause and Force Stop live in this menu rather than the main row; the menu's actions are kept
    // so refresh can enable them.
    m_more = new MenuButton(this);
    m_more->setShowsIndicator(false);
    m_more->setIcon(SymbolIcon::icon(QStringLiteral("ellipsis.circle")));
    m_more->setAutoRaise(true);
    m_more->setToolTip(moreHelp);
    m_more->setAccessibleName(moreHelp);
    m_moreMenu = m_more->popupMenu();
    m_pause = m_moreMenu->addAction(pauseTitle);
    m_moreMenu->addSeparator();
    m_forceStop = m_moreMenu->addAction(forceStopTitle);
    connect(m_pause, &QAction::triggered, this, [this] {
        if (m_model)
            m_model->power(PowerAction::pause, m_vm.uuid);
    });
    // Force Stop goes through a confirmation first, unlike every other power action here.
    connect(m_forceStop, &QAction::triggered, this, &PowerControls::confirmForceStop);
    row->addWidget(m_more);
    row->addStretch(1);
    m_spinner = new Spinner(16, this);
    row->addWidget(m_spinner);

    // Busy and reachability changes arrive as signals; VM state changes arrive only through setVM.
    connect(&model, &AppModel::busyChanged, this, &PowerControls::refresh);
    connect(&model, &AppModel::daemonReachableChanged, this, &PowerControls::refresh);
    refresh();
}

void PowerControls::setVM(const VmEntry &vm)
{
    m_vm = vm;
    refresh();
}

QPushButton *PowerControls::button(PowerAction action) const
{
    for (const auto &[a, b] : m_buttons) {
        if (a == action)
            return b;
    }
    return nullptr;
}

bool PowerControls::showsProgress() const
{
    // Reports the spinner's own visibility relative to this widget, so it answers true even while
    // the controls themselves are hidden.
    return m_spinner->isVisibleTo(const_cast<PowerControls *>(this));
}

void PowerControls::refresh()
{
    if (!m_model)
        return;
    // The main buttons are gated on `busy` (a request in flight), while pause and the spinner use
    // `underWay`. For example, a VM the daemon reports as transitioning with no request of ours
    // shows the spinner and disables Pause, but its main buttons follow VMPageRules alone.
    const PowerState state = PowerState::parse(m_vm.state);
    // A power request for this VM is marked in the model's busy set under BusyKey::power(uuid).
    const bool busy = m_model->busy().contains(BusyKey::power(m_vm.uuid));
    const bool underWay = busy || state.kind() == PowerState::Kind::transitioning;
    const bool reachable = m_model->isDaemonReachable();
    for (const auto &[action, button] : m_buttons) {
        // Each main button needs three things: the rules allow the action in this state, no power
        // request is in flight, and the daemon is reachable. The tooltip explains the rule's
        // verdict for the current state.
        button->setEnabled(VMPageRules::allows(state, action) && !busy && reachable);
        button->setToolTip(plainToolTip(VMPageRules::powerHelp(action, state)));
    }
    // Pause is offered only for a running VM with nothing in flight and no transition under way.
    m_pause->setEnabled(state.kind() == PowerState::Kind::running && !underWay && reachable);
    // A force stop is exactly what a hung power request needs: it stays
    // available while other power work runs, and the model sends it.
    m_forceStop->setEnabled(state.kind() != PowerState::Kind::stopped
                            && state.kind() != PowerState::Kind::suspended && reachable);
    m_spinner->setVisible(underWay);
}

void PowerControls::confirmForceStop()
{
    // The uuid and a guarded model pointer are copied rather than `this`. The confirmed kill then
    // targets the VM shown when the question was asked, even if setVM changes m_vm or this widget
    // is gone before the answer.
    const QString uuid = m_vm.uuid;
    QPointer<AppModel> model = m_model;
    Confirmation::ask(this,
                      {QStringLiteral("Force “") + m_vm.name + QStringLiteral("” to stop?"), forceStopMessage,
                       forceStopConfirm},
                      [model, uuid] {
                          if (model)
                              model->power(PowerAction::kill, uuid);
                      });
}

// ---- VMHeaderSection

VMHeaderSection::VMHeaderSection(AppModel &model, const VmEntry &vm, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_vm(vm)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_form = new FormSection(QString(), this);
    outer->addWidget(m_form);

    // The identity row holds the OS tile, the name with its tag above the OS name, and the state
    // badge on the right.
    auto *identity = new QWidget;
    auto *identityRow = new QHBoxLayout(identity);
    identityRow->setContentsMargins(0, 4, 0, 4);
    identityRow->setSpacing(14);
    m_tile = new OSTile(vm, 48);
    identityRow->addWidget(m_tile);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    // A long name is cut at its end, on its one line, before the tag gives way.
    m_name = new ElidedLabel(Qt::ElideRight);
    m_name->setFont(Theme::font(Theme::TextStyle::title2, QFont::DemiBold));
    m_name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The small minimum width lets the label shrink below its text width so the elision can
    // happen. The tag has a fixed size, so it keeps its size.
    m_name->setMinimumWidth(40);
    m_name->setFullText(vm.name);
    nameRow->addWidget(m_name, 0);
    m_agentWorking = new Tag(agentWorkingText, Theme::Color::accent, QStringLiteral("sparkle"));
    m_agentWorking->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    nameRow->addWidget(m_agentWorking, 0);
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    m_os = secondaryLabel(osDisplayName(vm));
    texts->addWidget(m_os);
    identityRow->addLayout(texts, 1);
    identityRow->addSpacing(12);
    m_badge = new StateBadge(PowerState::parse(vm.state));
    identityRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    m_form->addRow(identity);

    // The failure sits with the controls, so no empty row shows without one.
    auto *controls = new QWidget;
    auto *controlsColumn = new QVBoxLayout(controls);
    controlsColumn->setContentsMargins(0, 0, 0, 0);
    m_power = new PowerControls(model, vm);
    controlsColumn->addWidget(m_power);
    // Only power errors for this VM show here; refresh re-scopes the error whenever setVM brings a
    // new uuid.
    m_error = new ScopedError(model, ErrorScope::power(vm.uuid));
    controlsColumn->addWidget(m_error);
    m_form->addRow(controls);

    auto *ipValue = new QWidget;
    auto *ipRow = new QHBoxLayout(ipValue);
    ipRow->setContentsMargins(0, 0, 0, 0);
    // The copyable address and the plain text share one row; refresh shows exactly one of them.
    m_ip = new CopyableValue(QString(), copyIpLabel);
    m_noIp = secondaryLabel(QString());
    ipRow->addWidget(m_ip);
    ipRow->addWidget(m_noIp);
    ipValue->setAccessibleName(ipLabel);
    m_form->addRow(ipLabel, ipValue);

    m_tools = new QWidget;
    auto *toolsRow = new QHBoxLayout(m_tools);
    toolsRow->setContentsMargins(0, 0, 0, 0);
    toolsRow->setSpacing(5);
    m_toolsWarning = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, Theme::Color::orange);
    toolsRow->addWidget(m_toolsWarning);
    m_toolsText = plainLabel(QString());
    toolsRow->addWidget(m_toolsText);
    m_form->addRow(toolsLabel, m_tools);

    m_uuid = new CopyableValue(vm.uuid, copyUuidLabel);
    Theme::setForeground(m_uuid, Theme::Color::secondaryLabel);
    m_form->addRow(uuidLabel, m_uuid);

    // The agent-working tag depends on model state outside VmEntry, so it needs its own signal;
    // everything else here changes through setVM.
    connect(&model, &AppModel::recentAgentVMsChanged, this, &VMHeaderSection::refresh);
    refresh();
}

void VMHeaderSection::setVM(const VmEntry &vm)
{
    m_vm = vm;
    m_power->setVM(vm);
    refresh();
}

void VMHeaderSection::refresh()
{
    if (!m_model)
        return;
    const PowerState state = PowerState::parse(m_vm.state);
    m_tile->setVM(m_vm);
    m_name->setFullText(m_vm.name);
    // The model keys recent agent VMs by vmKey, not by the raw uuid.
    m_agentWorking->setVisible(m_model->recentAgentVMs().contains(vmKey(m_vm.uuid)));
    m_os->setText(osDisplayName(m_vm));
    m_badge->setState(state);
    m_error->setScope(ErrorScope::power(m_vm.uuid));

    // With no IP, a running VM reads "Not reported" and any other state reads "None".
    m_ip->setVisible(m_vm.ip.has_value());
    m_noIp->setVisible(!m_vm.ip);
    if (m_vm.ip)
        m_ip->setValue(*m_vm.ip);
    else
        m_noIp->setText(state.kind() == PowerState::Kind::running ? notReportedText : noneText);

    // ToolsReadout decides the text, the warning triangle and the help. The accessible name puts
    // the field label first so a screen reader reads both together.
    const ToolsReadout::Display tools = ToolsReadout::describe(m_vm);
    m_toolsWarning->setVisible(tools.isWarning);
    m_toolsText->setText(tools.text);
    m_tools->setToolTip(plainToolTip(tools.help));
    m_tools->setAccessibleName(QStringLiteral("Parallels Tools, ") + tools.text);

    m_uuid->setValue(m_vm.uuid);
}

// ---- VMDetailView

VMDetailView::VMDetailView(AppModel &model, const QString &uuid, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_uuid(uuid)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Status changes drive every update of the page; a reachability change retries a load that was
    // waiting for the daemon.
    connect(&model, &AppModel::statusChanged, this, &VMDetailView::refresh);
    connect(&model, &AppModel::daemonReachableChanged, this, &VMDetailView::startLoadingWhenPossible);
    refresh();
}

VMDetailView::~VMDetailView()
{
    // The running load is cancelled so its coroutine stops at its next check instead of touching
    // this view after destruction.
    m_loading.cancel();
}

QString VMDetailView::identity() const
{
    // Derived from the uuid alone, so it works even before the page is built.
    return vmKey(m_uuid);
}

void VMDetailView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // m_shown stays true after the first show, so the load waits for that first show and is never
    // retried because of it later.
    m_shown = true;
    startLoadingWhenPossible();
}

void VMDetailView::refresh()
{
    if (!m_model)
        return;
    // A VM that vanishes tears the page down. If it comes back, the page is built anew and loaded
    // again, because tearDown resets m_loadStarted.
    const std::optional<VmEntry> vm = m_model->vm(m_uuid);
    if (!vm) {
        tearDown();
        return;
    }
    // First sight of the VM: the sections are built from its data, so no setVM pass is needed.
    if (!m_page) {
        build(*vm);
        startLoadingWhenPossible();
        return;
    }
    m_header->setVM(*vm);
    m_preview->setVM(*vm);
    m_agent->setVM(*vm);
    m_password->setVM(*vm);
    m_snapshots->setVM(*vm);
    // The inside agent's section exists only while the switch is on, and
    // starts afresh each time it is turned on again.
    if (vm->agent.insideAgent && !m_inside) {
        // The new section takes the current pending flag, so it shows loading if the inside info
        // is still on its way.
        m_inside = new InsideAgentSection(*m_model, *vm);
        m_inside->setAwaitingLoad(m_insidePending);
        m_insideSlot->layout()->addWidget(m_inside);
    } else if (!vm->agent.insideAgent && m_inside) {
        // Deleting the section drops its state, so turning the switch on again starts a fresh
        // section.
        delete m_inside;
        m_inside = nullptr;
    } else if (m_inside) {
        m_inside->setVM(*vm);
    }
    m_insideSlot->setVisible(m_inside != nullptr);
}

void VMDetailView::build(const VmEntry &vm)
{
    AppModel &model = *m_model;
    m_page = new FormPage(this);
    layout()->addWidget(m_page);

    m_header = new VMHeaderSection(model, vm);
    m_page->addSection(m_header);

    auto *screen = new FormSection(screenHeader);
    m_preview = new ScreenPreview(model, vm);
    QWidget *previewRow = screen->addRow(m_preview);
    // The preview row gets its own inner margins, separate from those the form gives other rows.
    previewRow->layout()->setContentsMargins(10, 10, 10, 10);
    m_page->addSection(screen);

    m_agent = new VMAgentSection(model, vm);
    m_page->addSection(m_agent);

    m_insideSlot = new QWidget;
    auto *insideLayout = new QVBoxLayout(m_insideSlot);
    insideLayout->setContentsMargins(0, 0, 0, 0);
    // The inside section is created only while the switch is on; later refreshes add or remove it.
    if (vm.agent.insideAgent) {
        m_inside = new InsideAgentSection(model, vm);
        insideLayout->addWidget(m_inside);
    }
    m_insideSlot->setVisible(m_inside != nullptr);
    m_page->addSection(m_insideSlot);

    m_password = new PasswordSection(model, vm);
    m_page->addSection(m_password);

    m_snapshots = new SnapshotsSection(model, vm);
    m_page->addSection(m_snapshots);

    m_activity = new VMActivitySection(model, vm.uuid);
    m_page->addSection(m_activity);
    m_page->addStretch();
}

void VMDetailView::tearDown()
{
    // The load is cancelled and the flags reset even when there is no page, so a later build
    // starts a new load.
    m_loading.cancel();
    m_loadStarted = false;
    m_insidePending = false;
    if (!m_page)
        return;
    // The section pointers are cleared along with the page, so refresh sees no page and rebuilds
    // instead of calling setVM on them.
    delete m_page;
    m_page = nullptr;
    m_header = nullptr;
    m_preview = nullptr;
    m_agent = nullptr;
    m_inside = nullptr;
    m_insideSlot = nullptr;
    m_password = nullptr;
    m_snapshots = nullptr;
    m_activity = nullptr;
}

void VMDetailView::startLoadingWhenPossible()
{
    // Loading needs a live model, a page that has been shown at least once, and no load already
    // started for this page.
    if (!m_model || !m_shown || !m_page || m_loadStarted)
        return;
    if (m_model->mode() == AppModel::Mode::snapshot) {
        m_loadStarted = true; // the renderer has seeded the model already
        return;
    }
    // Opened while the daemon is away: the loads would return without a
    // request, so wait for the connection instead.
    if (!m_model->isDaemonReachable())
        return;
    const std::optional<VmEntry> vm = m_model->vm(m_uuid);
    if (!vm)
        return;
    m_loadStarted = true;
    // A fresh token ties this load to the view, so tearDown and the destructor can cancel it.
    m_loading = CancellationToken();
    // The task is not awaited; it runs on its own and guards itself after each suspension.
    load(m_loading, *vm);
}

QCoro::Task<> VMDetailView::load(CancellationToken token, VmEntry vm)
{
    // The coroutine can outlive this view or the model, so both are held as QPointers and checked
    // after awaiting.
    QPointer<VMDetailView> self(this);
    QPointer<AppModel> model = m_model;
    const QString uuid = vm.uuid;
    // Decided before any await, so the inside section shows loading from the start rather than
    // after snapshots and history finish.
    const bool loadsInside = vm.agent.insideAgent && !model->insideInfo(uuid);
    setInsidePending(loadsInside);
    // Both start before either is awaited, so they run side by side.
    QCoro::Task<> snapshots = model->loadSnapshots(uuid, token);
    QCoro::Task<> history = model->loadVMHistory(uuid, token);
    co_await std::move(snapshots);
    co_await std::move(history);
    // After the first two loads, stop if the view or model is gone or the load was cancelled.
    if (!self || !model || token.isCancelled())
        co_return;
    // Checked again because the inside info may have arrived during the first loads. The switch
    // value comes from the VM copy taken at the start.
    if (vm.agent.insideAgent && !model->insideInfo(uuid))
        co_await model->loadInside(uuid, token);
    // After a cancellation the flag is left alone; tearDown has already reset it.
    if (self && !token.isCancelled())
        setInsidePending(false);
}

void VMDetailView::setInsidePending(bool pending)
{
    // Kept on the view, so a section created later by refresh still gets the current flag.
    m_insidePending = pending;
    if (m_inside)
        m_inside->setAwaitingLoad(pending);
}
