/*
 * Lists a VM's snapshots under a header with a take button and a progress spinner, and offers a
 * dialog for taking a new one. SnapshotsSection::refresh reads the snapshot state, busy keys and
 * reachability from the model and shows exactly one of loading, unreachable, empty or the list. It
 * rebuilds its SnapshotRow widgets only when the items differ from the ones shown. Each row emits
 * revert and delete requests, which the section turns into confirmation questions that call the
 * model only once confirmed. TakeSnapshotSheet checks the name, explains refusals itself, runs the
 * take as a coroutine, then closes on success or shows the model's error or its own.
 */
#include "vm/SnapshotsSection.h"

#include "model/AppModel.h"
#include "daemon/VmKey.h"
#include "vm/Confirmation.h"
#include "vm/VMPageRules.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/FormLayout.h"
#include "widgets/StateMarks.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QShowEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString sectionTitle = QStringLiteral("Snapshots");
const QString takeTitle = QStringLiteral("Take Snapshot…");
const QString loadingText = QStringLiteral("Loading snapshots…");
const QString unreachableText = QStringLiteral("Snapshots load once the daemon is reachable.");
const QString emptyText = QStringLiteral("No snapshots yet. Take one before letting an agent make big changes.");
const QString currentHelp = QStringLiteral("The VM is running from this snapshot");
const QString currentTag = QStringLiteral("Current");
const QString revertTitle = QStringLiteral("Revert…");
const QString deleteHelp = QStringLiteral("Delete this snapshot");
const QString deleteLabel = QStringLiteral("Delete snapshot");
const QString revertMenuTitle = QStringLiteral("Revert to This Snapshot…");
const QString deleteMenuTitle = QStringLiteral("Delete Snapshot…");
const QString revertMessage =
    QStringLiteral("Everything that changed in the VM since this snapshot is lost, unless you take another snapshot first.");
const QString deleteMessage = QStringLiteral("You can’t undo this. The VM itself is not affected.");

const QString sheetSubtitle = QStringLiteral("Saves the VM’s current state so you can return to it later.");
const QString nameLabel = QStringLiteral("Name");
const QString descriptionLabel = QStringLiteral("Description");
const QString optionalPrompt = QStringLiteral("Optional");
const QString takingText = QStringLiteral("Taking snapshot…");
const QString cancelTitle = QStringLiteral("Cancel");
const QString takeSheetButton = QStringLiteral("Take Snapshot");
const QString notConnectedText = QStringLiteral("Not connected to the daemon.");
const QString otherOperationText =
    QStringLiteral("Another snapshot operation of this VM is still running. Try again when it has finished.");
const QString notTakenText = QStringLiteral("The snapshot wasn’t taken.");

// Lays widgets out left-aligned with a trailing stretch in a parentless container; the layout it
// is added to gives it a parent.
QWidget *row(std::initializer_list<QWidget *> widgets, int spacing)
{
    auto *w = new QWidget;
    auto *layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *child : widgets)
        layout->addWidget(child);
    layout->addStretch(1);
    return w;
}

} // namespace

// ---- SnapshotRow

SnapshotRow::SnapshotRow(const VMSnapshot &snapshot, QWidget *parent)
    : QWidget(parent)
    , m_snapshot(snapshot)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(10);
    // The current snapshot gets an accent location mark, a tooltip and a Current tag; the others
    // get a clock mark and no tooltip.
    m_mark = snapshot.current ? new SymbolView(QStringLiteral("location.fill"), 14, Theme::Color::accent)
                              : new SymbolView(QStringLiteral("clock.arrow.circlepath"), 14, Theme::Color::secondaryLabel);
    // A fixed width keeps names aligned from row to row whichever symbol shows.
    m_mark->setFixedWidth(20);
    m_mark->setToolTip(snapshot.current ? currentHelp : QString());
    layout->addWidget(m_mark);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    QLabel *name = plainLabel(snapshot.name);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    nameRow->addWidget(name);
    if (snapshot.current)
        nameRow->addWidget(new Tag(currentTag, Theme::Color::accent));
    nameRow->addStretch(1);
    column->addLayout(nameRow);
    // The date starts empty; the section fills it through setDateText, so a clock change can redo
    // it without rebuilding the row.
    m_date = secondaryLabel(QString());
    m_date->setFont(Theme::font(Theme::TextStyle::caption));
    column->addWidget(m_date);
    layout->addLayout(column, 1);
    layout->addSpacing(8);

    m_revert = new QPushButton(revertTitle);
    m_revert->setAccessibleName(revertTitle);
    layout->addWidget(m_revert);
    m_delete = new QToolButton;
    m_delete->setIcon(SymbolIcon::icon(QStringLiteral("trash"), Theme::Color::red));
    m_delete->setAutoRaise(true);
    m_delete->setToolTip(deleteHelp);
    m_delete->setAccessibleName(deleteLabel);
    layout->addWidget(m_delete);

    // Both actions are parented to the row and are deleted with it.
    m_revertAction = new QAction(revertMenuTitle, this);
    m_deleteAction = new QAction(deleteMenuTitle, this);
    // The row owns its menu and shows it without a loop of its own: a reload
    // of the list deletes the row, and with it the open menu.
    m_menu = new QMenu(this);
    m_menu->addAction(m_revertAction);
    m_menu->addAction(m_deleteAction);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_menu->popup(mapToGlobal(pos)); });

    // Button and menu action emit the same request, carrying the row's own copy of the snapshot,
    // so the request names the snapshot this row was built for.
    const auto revert = [this] { emit revertRequested(m_snapshot); };
    const auto remove = [this] { emit deleteRequested(m_snapshot); };
    connect(m_revert, &QPushButton::clicked, this, revert);
    connect(m_revertAction, &QAction::triggered, this, revert);
    connect(m_delete, &QToolButton::clicked, this, remove);
    connect(m_deleteAction, &QAction::triggered, this, remove);
}

void SnapshotRow::keyPressEvent(QKeyEvent *event)
{
    // The menu key and Shift+F10 open the menu for the focused button, as
    // they would a menu made of the row's actions.
    const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    // Other keys go to QWidget, which keeps the normal handling.
    if (!menuKey && !shiftF10) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Anchors the menu on the focused child when focus is inside the row, else on the row's
    // centre.
    QWidget *anchor = focusWidget() && isAncestorOf(focusWidget()) ? focusWidget() : this;
    m_menu->popup(anchor->mapToGlobal(anchor->rect().center()));
}

// Buttons and menu actions are switched together, so the context menu offers nothing a disabled
// button would refuse.
void SnapshotRow::setDisabledActions(bool disabled)
{
    for (QWidget *w : {static_cast<QWidget *>(m_revert), static_cast<QWidget *>(m_delete)})
        w->setEnabled(!disabled);
    m_revertAction->setEnabled(!disabled);
    m_deleteAction->setEnabled(!disabled);
}

void SnapshotRow::setDateText(const QString &text)
{
    m_date->setText(text);
}

QString SnapshotRow::dateText() const
{
    return m_date->text();
}

// ---- SnapshotsSection

SnapshotsSection::SnapshotsSection(AppModel &model, const VmEntry &vm, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_vm(vm)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);

    // The section's header carries its progress and the take button.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(4, 0, 0, 0);
    QLabel *title = plainLabel(sectionTitle);
    title->setFont(Theme::font(Theme::TextStyle::headline));
    header->addWidget(title);
    header->addStretch(1);
    // Visible only while a snapshot operation of this VM runs.
    m_operationSpinner = new Spinner(14);
    header->addWidget(m_operationSpinner);
    header->addSpacing(4);
    m_take = new QPushButton(takeTitle);
    m_take->setAccessibleName(takeTitle);
    connect(m_take, &QPushButton::clicked, this, &SnapshotsSection::openTakeSheet);
    header->addWidget(m_take);
    outer->addLayout(header);

    m_form = new FormSection(QString());
    outer->addWidget(m_form);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // Loading, unreachable, empty and list are alternatives; refresh shows exactly one of them.
    m_loading = row({new Spinner(12), secondaryLabel(loadingText)}, 8);
    column->addWidget(m_loading);
    m_unloaded = row({secondaryLabel(unreachableText)}, 8);
    column->addWidget(m_unloaded);
    auto *camera = new SymbolView(QStringLiteral("camera"), 16, Theme::Color::secondaryLabel);
    camera->setFixedWidth(20);
    QLabel *empty = secondaryLabel(emptyText);
    empty->setWordWrap(true);
    m_empty = new QWidget;
    auto *emptyRow = new QHBoxLayout(m_empty);
    emptyRow->setContentsMargins(0, 0, 0, 0);
    emptyRow->setSpacing(10);
    emptyRow->addWidget(camera);
    emptyRow->addWidget(empty, 1);
    column->addWidget(m_empty);
    // Holds the rows and the separator lines between them.
    m_list = new QWidget;
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    column->addWidget(m_list);
    // Shows errors recorded under this VM's snapshots scope; setVM moves the scope to the new VM.
    m_error = new ScopedError(model, ErrorScope::snapshots(vm.uuid));
    column->addWidget(m_error);
    m_form->addRow(content);

    // Only a key matching this VM causes a refresh.
    connect(&model, &AppModel::snapshotsChangedForVM, this, [this](const QString &key) {
        if (key == vmKey(m_vm.uuid))
            refresh();
    });
    for (auto signal : {&AppModel::busyChanged, &AppModel::daemonReachableChanged})
        connect(&model, signal, this, &SnapshotsSection::refresh);
    // A clock change redoes the date texts only, not the rows.
    connect(&model, &AppModel::clockChanged, this, &SnapshotsSection::refreshDates);
    refresh();
}

void SnapshotsSection::setVM(const VmEntry &vm)
{
    m_vm = vm;
    m_error->setScope(ErrorScope::snapshots(vm.uuid));
    refresh();
}

// isVisibleTo this section reports the spinner's own setting even while the section itself is
// hidden.
bool SnapshotsSection::showsProgress() const
{
    return m_operationSpinner->isVisibleTo(const_cast<SnapshotsSection *>(this));
}

void SnapshotsSection::refresh()
{
    if (!m_model)
        return;
    const SnapshotsState state = m_model->snapshotsState(m_vm.uuid);
    const bool operation = m_model->busy().contains(BusyKey::snapshotOperation(m_vm.uuid));
    const bool loading = m_model->busy().contains(BusyKey::snapshotsLoad(m_vm.uuid));
    const bool reachable = m_model->isDaemonReachable();
    const bool snapshotMode = m_model->mode() == AppModel::Mode::snapshot;
    // Actions lock while a snapshot operation of this VM runs or the daemon is away, the same
    // cases in which TakeSnapshotSheet::save declines.
    const bool actionsDisabled = operation || !reachable;

    m_operationSpinner->setVisible(operation);
    m_take->setEnabled(!actionsDisabled);

    // "Loading" only while a load runs or can run: the page starts one as
    // soon as the daemon is reachable, so away it says what it waits for.
    const bool canLoad = reachable || snapshotMode;
    const bool showsLoading = !state.loaded && (loading || canLoad);
    // Example: nothing loaded, no load running, daemon away and not in snapshot mode gives
    // showsLoading false, so the unreachable line shows instead.
    m_loading->setVisible(showsLoading);
    m_unloaded->setVisible(!state.loaded && !showsLoading);
    m_empty->setVisible(state.loaded && state.items.isEmpty());
    m_list->setVisible(state.loaded && !state.items.isEmpty());

    // Busy and reachability signals also land here; comparing with the shown items avoids a
    // rebuild for them, which would delete each row and any menu it has open.
    if (state.items != m_shownItems)
        rebuildRows(state.items);
    // Runs on every refresh, also right after a rebuild, so new rows start with the right enabled
    // state.
    for (SnapshotRow *r : std::as_const(m_rows))
        r->setDisabledActions(actionsDisabled);
}

void SnapshotsSection::rebuildRows(const QList<VMSnapshot> &items)
{
    // Clears the rows, then every remaining layout item and its widget, before the new list is
    // added.
    qDeleteAll(m_rows);
    m_rows.clear();
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_shownItems = items;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // A separator goes before each row but the first, so n items give n − 1 lines.
        if (i > 0) {
            auto *line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            Theme::setForeground(line, Theme::Color::separator);
            m_listLayout->addWidget(line);
        }
        auto *r = new SnapshotRow(items.at(i));
        connect(r, &SnapshotRow::revertRequested, this, &SnapshotsSection::askRevert);
        connect(r, &SnapshotRow::deleteRequested, this, &SnapshotsSection::askDelete);
        m_listLayout->addWidget(r);
        m_rows.append(r);
    }
    // New rows start with empty dates, so they are filled right away.
    refreshDates();
}

// Each row's date text is formed against the model's time source, the same clock that supplies the
// sheet's default name.
void SnapshotsSection::refreshDates()
{
    if (!m_model)
        return;
    const QDateTime now = m_model->timeSource().now();
    for (SnapshotRow *r : std::as_const(m_rows))
        r->setDateText(VMPageRules::snapshotDateText(r->snapshot().date, now));
}

void SnapshotsSection::askRevert(const VMSnapshot &snapshot)
{
    // The question acts on the snapshot as chosen, even if the list changes
    // while it is open.
    QPointer<AppModel> model = m_model;
    const QString uuid = m_vm.uuid;
    const QString id = snapshot.id;
    Confirmation::ask(this,
                      {QStringLiteral("Revert “") + m_vm.name + QStringLiteral("” to “") + snapshot.name
                           + QStringLiteral("”?"),
                       revertMessage, QStringLiteral("Revert")},
                      [model, uuid, id] {
                          if (model)
                              model->revertSnapshot(uuid, id);
                      });
}

// Same capture pattern as askRevert: the model is called only after confirmation and only while it
// still exists.
void SnapshotsSection::askDelete(const VMSnapshot &snapshot)
{
    QPointer<AppModel> model = m_model;
    const QString uuid = m_vm.uuid;
    const QString id = snapshot.id;
    Confirmation::ask(this,
                      {QStringLiteral("Delete the snapshot “") + snapshot.name + QStringLiteral("”?"), deleteMessage,
                       QStringLiteral("Delete")},
                      [model, uuid, id] {
                          if (model)
                              model->deleteSnapshot(uuid, id);
                      });
}

// Each call creates a new sheet, window-modal over the section; the pointer is returned to the
// caller.
TakeSnapshotSheet *SnapshotsSection::openTakeSheet()
{
    if (!m_model)
        return nullptr;
    auto *sheet = new TakeSnapshotSheet(*m_model, m_vm, this);
    // With this attribute, closing the sheet, including through accept in runSave, deletes it.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

// ---- TakeSnapshotSheet

TakeSnapshotSheet::TakeSnapshotSheet(AppModel &model, const VmEntry &vm, QWidget *parent)
    : QDialog(parent)
    , m_model(&model)
    , m_vm(vm)
{
    const QString title = QStringLiteral("Take a Snapshot of “") + vm.name + QStringLiteral("”");
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    column->addLayout(sheetHeading(QStringLiteral("camera.fill"), 24, title, sheetSubtitle));

    auto *form = new QFormLayout;
    m_name = new QLineEdit;
    m_name->setAccessibleName(nameLabel);
    form->addRow(nameLabel, m_name);
    m_description = new QPlainTextEdit;
    m_description->setAccessibleName(descriptionLabel);
    m_description->setPlaceholderText(optionalPrompt);
    // Tab moves focus instead of inserting a tab character.
    m_description->setTabChangesFocus(true);
    form->addRow(descriptionLabel, m_description);
    column->addLayout(form);

    // Two lines when empty, growing to four before it scrolls.
    const auto fitDescription = [this] {
        const QFontMetrics metrics(m_description->font());
        int lines = 0;
        // Counts the laid-out lines of each block, at least one per block, so wrapped lines count
        // too; a block without a layout counts as one.
        for (QTextBlock block = m_description->document()->begin(); block.isValid(); block = block.next())
            lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
        // Example: three paragraphs, one wrapping once, give 1 + 2 + 1 = 4 lines; a single short
        // line gives 2.
        lines = std::clamp(lines, 2, 4);
        // Adds both frame widths and the document margin at top and bottom.
        const int frame = 2 * m_description->frameWidth() + int(m_description->document()->documentMargin() * 2);
        m_description->setFixedHeight(lines * metrics.lineSpacing() + frame);
    };
    connect(m_description, &QPlainTextEdit::textChanged, this, fitDescription);
    fitDescription();

    m_error = new InlineError(QString());
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_progress = row({new Spinner(12), secondaryLabel(takingText)}, 6);
    buttons->addWidget(m_progress);
    m_cancel = new QPushButton(cancelTitle);
    m_cancel->setAccessibleName(cancelTitle);
    // Not auto-default, so Enter triggers Take rather than Cancel.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    m_take = new QPushButton(takeSheetButton);
    m_take->setAccessibleName(takeSheetButton);
    m_take->setDefault(true);
    connect(m_take, &QPushButton::clicked, this, &TakeSnapshotSheet::save);
    buttons->addWidget(m_take);
    column->addLayout(buttons);

    // Name edits re-check whether Take is enabled; model error changes bring a failure into view.
    connect(m_name, &QLineEdit::textChanged, this, &TakeSnapshotSheet::refresh);
    connect(&model, &AppModel::errorsChanged, this, &TakeSnapshotSheet::refresh);
    refresh();
}

QString TakeSnapshotSheet::errorText() const
{
    // Returns the message only while the error is shown, else an empty string.
    return m_error->isVisibleTo(const_cast<TakeSnapshotSheet *>(this)) ? m_error->message() : QString();
}

void TakeSnapshotSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only a non-spontaneous show, as from open(), resets the sheet; a show from the window system
    // keeps what is typed.
    if (!m_model || event->spontaneous())
        return;
    // An earlier failure belongs to an earlier attempt.
    m_model->dismissError(ErrorScope::snapshots(m_vm.uuid));
    m_declined.reset();
    // The default name is "Snapshot " followed by the current time as VMPageRules formats it.
    m_name->setText(QStringLiteral("Snapshot ") + VMPageRules::dateTimeText(m_model->timeSource().now()));
    refresh();
}

void TakeSnapshotSheet::refresh()
{
    if (!m_model)
        return;
    // A refusal recorded by the sheet itself comes before the model's error for this scope; an
    // empty model message counts as none.
    std::optional<QString> message = m_declined;
    if (!message)
        message = m_model->errors().value(ErrorScope::snapshots(m_vm.uuid));
    if (message && message->isEmpty() && !m_declined)
        message.reset();
    // The error stays hidden while a save runs.
    m_error->setVisible(!m_saving && message.has_value());
    if (message)
        m_error->setMessage(*message);
    m_progress->setVisible(m_saving);
    // Take needs a non-empty trimmed name and no save in progress.
    m_take->setEnabled(!m_saving && !VMPageRules::trimmedSnapshotName(m_name->text()).isEmpty());
}

void TakeSnapshotSheet::save()
{
    // Repeats the button's guard, so a call while saving or with a blank name does nothing.
    if (!m_model || m_saving || VMPageRules::trimmedSnapshotName(m_name->text()).isEmpty())
        return;
    m_declined.reset();
    // The model turns these down without a word; say why here.
    if (!m_model->isDaemonReachable())
        m_declined = notConnectedText;
    else if (m_model->busy().contains(BusyKey::snapshotOperation(m_vm.uuid)))
        m_declined = otherOperationText;
    if (m_declined) {
        refresh();
        return;
    }
    // Set before runSave so this refresh hides any error, shows the progress and disables Take.
    m_saving = true;
    refresh();
    runSave(VMPageRules::trimmedSnapshotName(m_name->text()),
            VMPageRules::trimmedSnapshotDescription(m_description->toPlainText()));
}

QCoro::Task<> TakeSnapshotSheet::runSave(QString name, std::optional<QString> description)
{
    QPointer<TakeSnapshotSheet> self(this);
    QPointer<AppModel> model = m_model;
    // The uuid is copied so the outcome is checked against the VM the save began for.
    const QString uuid = m_vm.uuid;
    // Not cancelled when the sheet closes: the outcome lands in the model,
    // under the section's error scope when it failed.
    const bool taken = co_await model->takeSnapshot(uuid, name, description);
    // The sheet or the model may have been destroyed while the take ran.
    if (!self || !model)
        co_return;
    m_saving = false;
    if (taken) {
        // accept closes the sheet.
        accept();
        co_return;
    }
    // When the model reports no success and recorded no error, the sheet shows its own message
    // rather than nothing.
    if (!model->errors().contains(ErrorScope::snapshots(uuid)))
        m_declined = notTakenText;
    refresh();
}
