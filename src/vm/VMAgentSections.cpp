/*
 * Builds three pieces of a VM's page: a row of title, description and checkbox; the section of
 * agent switches; and the sign-in password section with its entry sheet. Each switch maps to one
 * field of the agent settings through a table: refresh reads the field from the model's copy of
 * the VM, and a user's toggle sends a patch with that field alone, then refreshes again. The
 * password section shows the account and whether a password exists from its stored entry, and it
 * redraws on busy and daemon-reachability changes. Its sheet saves through a coroutine and sends
 * any failure to the section's error line when the sheet has already closed.
 */
#include "vm/VMAgentSections.h"

#include "model/AppModel.h"
#include "vm/Confirmation.h"
#include "vm/VMPageRules.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/FormLayout.h"
#include "widgets/StateMarks.h"

#include <QCheckBox>
#include <QShowEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

const QString agentsTitle = QStringLiteral("AI Agents");
const QString pausedGloballyText = QStringLiteral("All agents are paused from Overview, so this VM is paused too.");
const QString pausedText = QStringLiteral("Pauses agents on this VM until you turn this off. Nothing else changes.");

const QString controlTitle = QStringLiteral("Allow agent control of this VM");
const QString adminTitle = QStringLiteral("Allow administrator commands");
const QString pauseTitle = QStringLiteral("Take back control");
const QString checkpointTitle = QStringLiteral("Snapshot before agent changes");
const QString confirmTitle = QStringLiteral("Ask before destructive actions");
const QString insideTitle = QStringLiteral("Agent inside the VM");

const QString passwordTitle = QStringLiteral("Sign-in Password");
const QString accountLabel = QStringLiteral("Account");
const QString passwordLabel = QStringLiteral("Password");
const QString noneText = QStringLiteral("None");
const QString savedText = QStringLiteral("Saved on this computer");
const QString notSetText = QStringLiteral("Not set");
const QString removeTitle = QStringLiteral("Remove…");
const QString changeTitle = QStringLiteral("Change…");
const QString setTitle = QStringLiteral("Set Password…");
const QString passwordFooter = QStringLiteral(
    "Agents can type this at the VM’s login screen. The daemon keeps it in a private file on this computer; agents never see it.");
const QString removeMessage = QStringLiteral("Agents won’t be able to sign in to this VM until you set it again.");
const QString sheetText =
    QStringLiteral("Stored in a private file on this computer. Agents can type it at the login screen, but never see it.");
const QString userPrompt = QStringLiteral("Guest user name");
const QString passwordPrompt = QStringLiteral("Required");
const QString cancelTitle = QStringLiteral("Cancel");
const QString saveTitle = QStringLiteral("Save");

// Which field of the agent settings a switch shows, and the one-field patch
// it sends.
struct Field {
    // Read through the VM's current settings to set the box.
    bool VmAgent::*value;
    // Set on an otherwise untouched patch, so one toggle changes one setting.
    std::optional<bool> VmAgentPatch::*patch;
};

// The order here is the order of the rows, and the descriptions list in the constructor is matched
// to it by index, so both lists must change together. The last entry also carries the error line.
const QList<QPair<QString, Field>> fields = {
    {controlTitle, {&VmAgent::agentControl, &VmAgentPatch::agentControl}},
    {adminTitle, {&VmAgent::adminExec, &VmAgentPatch::adminExec}},
    {pauseTitle, {&VmAgent::paused, &VmAgentPatch::paused}},
    {checkpointTitle, {&VmAgent::autoCheckpoint, &VmAgentPatch::autoCheckpoint}},
    {confirmTitle, {&VmAgent::confirmDestructive, &VmAgentPatch::confirmDestructive}},
    {insideTitle, {&VmAgent::insideAgent, &VmAgentPatch::insideAgent}},
};

} // namespace

// ---- ToggleRow

ToggleRow::ToggleRow(const QString &title, const QString &description, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *titleLabel = plainLabel(title);
    texts->addWidget(titleLabel);
    // The description also becomes the checkbox's accessible description, and setDescription keeps
    // the two in step.
    m_description = secondaryLabel(description);
    m_description->setWordWrap(true);
    m_description->setFont(Theme::font(Theme::TextStyle::footnote));
    texts->addWidget(m_description);
    row->addLayout(texts, 1);
    // Created without a parent; adding it to the layout reparents it into this row.
    m_box = new QCheckBox;
    m_box->setAccessibleName(title);
    m_box->setAccessibleDescription(description);
    row->addWidget(m_box, 0, Qt::AlignVCenter);
    // A mnemonic in the title moves the focus to the box.
    titleLabel->setBuddy(m_box);
    // toggled, not clicked: a screen reader's "Toggle" action emits only
    // toggled. What the model shows comes in through setChecked, which is
    // silent, so only the user's own change goes out.
    connect(m_box, &QCheckBox::toggled, this, &ToggleRow::toggled);
}

void ToggleRow::setDescription(const QString &description)
{
    // The visible text and the screen reader's description are kept the same.
    m_description->setText(description);
    m_box->setAccessibleDescription(description);
}

QString ToggleRow::description() const
{
    return m_description->text();
}

void ToggleRow::setChecked(bool on)
{
    // The blocker restores the box's signals when it goes out of scope, so later user clicks still
    // emit toggled.
    const QSignalBlocker quiet(m_box);
    m_box->setChecked(on);
}

bool ToggleRow::isChecked() const
{
    return m_box->isChecked();
}

// ---- VMAgentSection

VMAgentSection::VMAgentSection(AppModel &model, const VmEntry &vm, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_vm(vm)
{
    // Paired with fields by position, not by title: entry i describes fields[i].
    const QList<QPair<QString, QString>> descriptions = {
        {controlTitle,
         QStringLiteral("Agents can see the screen, use the keyboard and mouse, run commands, move files, use the "
                        "clipboard, sign in, power the VM on and off, and take or revert snapshots.")},
        {adminTitle, QStringLiteral("Commands may run as root, SYSTEM or Administrator.")},
        {pauseTitle, pausedText},
        {checkpointTitle,
         QStringLiteral("Takes a snapshot before an agent’s first change in each session, and again immediately before "
                        "a force stop, restart, or snapshot revert. If that later snapshot fails, the destructive "
                        "action does not run.")},
        {confirmTitle,
         QStringLiteral("A force stop or a snapshot revert waits for you to allow it in the agent. If the agent cannot "
                        "show that prompt, the action is refused. Off by default.")},
        {insideTitle,
         QStringLiteral("Lets an AI agent running inside this VM connect, with a token that only works for this VM.")},
    };
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_form = new FormSection(agentsTitle);
    outer->addWidget(m_form);
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const auto &[title, field] = fields.at(i);
        auto *toggle = new ToggleRow(title, descriptions.at(i).second);
        // A structured binding cannot be captured by a lambda before C++20, so the field pair is
        // copied.
        const Field f = field;
        connect(toggle, &ToggleRow::toggled, this, [this, f](bool on) {
            if (!m_model)
                return;
            // Only the one member is assigned; the other members keep the values the patch was
            // constructed with.
            VmAgentPatch patch;
            patch.*(f.patch) = on;
            m_model->updateAgent(m_vm.uuid, patch);
            // The box shows the model's value, which the model has already
            // changed when it accepted the change, and not otherwise.
            refresh();
        });
        // With six entries this is index 5, the "Agent inside the VM" row.
        if (i == fields.size() - 1) {
            // The failure shows under the switches, in the last row.
            auto *last = new QWidget;
            auto *column = new QVBoxLayout(last);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(toggle);
            // Shows errors reported under this VM's agent scope; setVM moves it to the new VM's
            // scope.
            m_error = new ScopedError(model, ErrorScope::vmAgent(vm.uuid));
            column->addWidget(m_error);
            m_form->addRow(last);
        } else {
            m_form->addRow(toggle);
        }
        // m_toggles stays in the order of fields, which refresh relies on when it indexes both
        // lists with the same i.
        m_toggles.append({title, toggle});
    }
    // statusChanged carries the global pause policy, and reachability enables or disables the
    // whole form.
    connect(&model, &AppModel::statusChanged, this, &VMAgentSection::refresh);
    connect(&model, &AppModel::daemonReachableChanged, this, &VMAgentSection::refresh);
    refresh();
}

void VMAgentSection::setVM(const VmEntry &vm)
{
    m_vm = vm;
    m_error->setScope(ErrorScope::vmAgent(vm.uuid));
    refresh();
}

ToggleRow *VMAgentSection::toggle(const QString &title) const
{
    for (const auto &[t, row] : m_toggles) {
        if (t == title)
            return row;
    }
    return nullptr;
}

void VMAgentSection::refresh()
{
    if (!m_model)
        return;
    // The check states come from the model's current entry. If the model no longer has this VM,
    // every box shows off.
    const std::optional<VmEntry> current = m_model->vm(m_vm.uuid);
    // With no status yet, agents count as not paused globally.
    const bool globallyPaused = m_model->status() && m_model->status()->policy.agentsPaused;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        ToggleRow *row = m_toggles.at(i).second;
        row->setChecked(current ? (current->agent.*(fields.at(i).second.value)) : false);
    }
    // Follows the entry last given to the constructor or setVM, not the lookup above.
    toggle(adminTitle)->setEnabled(m_vm.agent.agentControl);
    toggle(pauseTitle)->setEnabled(!globallyPaused);
    // While paused globally, the per-VM pause switch is disabled and its text explains why.
    toggle(pauseTitle)->setDescription(globallyPaused ? pausedGloballyText : pausedText);
    m_form->setEnabled(m_model->isDaemonReachable());
}

// ---- PasswordSection

PasswordSection::PasswordSection(AppModel &model, const VmEntry &vm, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_vm(vm)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Only the form is disabled while the daemon is away; an open sheet,
    // parented to the section, stays usable.
    m_form = new FormSection(passwordTitle);
    outer->addWidget(m_form);

    // The account label and "None" share one row; refresh shows exactly one of them.
    auto *accountValue = new QWidget;
    auto *accountRow = new QHBoxLayout(accountValue);
    accountRow->setContentsMargins(0, 0, 0, 0);
    m_account = plainLabel(QString());
    m_account->setTextInteractionFlags(Qt::TextSelectableByMouse);
    accountRow->addWidget(m_account);
    m_noAccount = secondaryLabel(noneText);
    accountRow->addWidget(m_noAccount);
    m_form->addRow(accountLabel, accountValue);

    // In the same way, only one of "Saved on this computer" and "Not set" is visible at a time.
    auto *passwordValue = new QWidget;
    auto *passwordRow = new QHBoxLayout(passwordValue);
    passwordRow->setContentsMargins(0, 0, 0, 0);
    m_saved = new QWidget;
    auto *savedRow = new QHBoxLayout(m_saved);
    savedRow->setContentsMargins(0, 0, 0, 0);
    savedRow->setSpacing(5);
    savedRow->addWidget(new SymbolView(QStringLiteral("key.fill"), 14, Theme::Color::label));
    savedRow->addWidget(plainLabel(savedText));
    passwordRow->addWidget(m_saved);
    m_notSet = secondaryLabel(notSetText);
    passwordRow->addWidget(m_notSet);
    m_form->addRow(passwordLabel, passwordValue);

    auto *actions = new QWidget;
    auto *column = new QVBoxLayout(actions);
    column->setContentsMargins(0, 0, 0, 0);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // Visible only while the model lists this VM's password key as busy.
    m_spinner = new Spinner(14);
    buttons->addWidget(m_spinner);
    m_remove = new QPushButton(removeTitle);
    m_remove->setAccessibleName(removeTitle);
    buttons->addWidget(m_remove);
    m_set = new QPushButton;
    buttons->addWidget(m_set);
    column->addLayout(buttons);
    m_error = new ScopedError(model, ErrorScope::password(vm.uuid));
    column->addWidget(m_error);
    m_form->addRow(actions);
    m_form->setFooter(passwordFooter);

    connect(m_set, &QPushButton::clicked, this, &PasswordSection::openSheet);
    // The model pointer and uuid are copied for the confirmation callback, so the callback does
    // not read this section's members when it runs later.
    connect(m_remove, &QPushButton::clicked, this, [this] {
        QPointer<AppModel> model = m_model;
        const QString uuid = m_vm.uuid;
        Confirmation::ask(this,
                          {QStringLiteral("Remove the sign-in password for “") + m_vm.name + QStringLiteral("”?"),
                           removeMessage, QStringLiteral("Remove")},
                          [model, uuid] {
                              // If the model is gone by the time the user confirms, nothing is
                              // sent.
                              if (model)
                                  model->removePassword(uuid);
                          });
    });
    connect(&model, &AppModel::busyChanged, this, &PasswordSection::refresh);
    connect(&model, &AppModel::daemonReachableChanged, this, &PasswordSection::refresh);
    refresh();
}

void PasswordSection::setVM(const VmEntry &vm)
{
    m_vm = vm;
    m_error->setScope(ErrorScope::password(vm.uuid));
    refresh();
}

bool PasswordSection::showsProgress() const
{
    // isVisibleTo asks whether the spinner would show relative to this section, whether or not the
    // section itself is on screen. The const_cast exists only because that call takes a non-const
    // pointer.
    return m_spinner->isVisibleTo(const_cast<PasswordSection *>(this));
}

void PasswordSection::refresh()
{
    if (!m_model)
        return;
    // Busy is tracked per VM, so a save on another VM does not lock this section.
    const bool busy = m_model->busy().contains(BusyKey::password(m_vm.uuid));
    const VmAgent &agent = m_vm.agent;
    // An account that is present but empty shows as empty; only an absent one is "None".
    m_account->setText(agent.signinUser.value_or(QString()));
    m_account->setVisible(agent.signinUser.has_value());
    // Tests presence only: an empty account string still counts as present.
    m_noAccount->setVisible(!agent.signinUser);
    m_saved->setVisible(agent.hasPassword);
    m_notSet->setVisible(!agent.hasPassword);
    m_spinner->setVisible(busy);
    m_remove->setVisible(agent.hasPassword);
    // The model drops a removal while a save runs; rather than ignore the
    // user's click, it cannot be made then.
    m_remove->setEnabled(!busy);
    m_set->setText(agent.hasPassword ? changeTitle : setTitle);
    m_set->setAccessibleName(m_set->text());
    m_form->setEnabled(m_model->isDaemonReachable());
}

// Returns the open sheet, or null when the model is gone. open() shows it window-modal without
// blocking, and WA_DeleteOnClose frees it once it closes.
PasswordSheet *PasswordSection::openSheet()
{
    if (!m_model)
        return nullptr;
    auto *sheet = new PasswordSheet(*m_model, m_vm, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

// ---- PasswordSheet

PasswordSheet::PasswordSheet(AppModel &model, const VmEntry &vm, QWidget *parent)
    : QDialog(parent)
    , m_model(&model)
    , m_vm(vm)
{
    const QString title = QStringLiteral("Sign-in Password for “") + vm.name + QStringLiteral("”");
    setWindowTitle(title);
    // Window-modal: it blocks only the window it belongs to.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(440);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addLayout(sheetHeading(QStringLiteral("key.fill"), 26, title, sheetText));

    auto *form = new QFormLayout;
    m_user = new QLineEdit;
    m_user->setAccessibleName(accountLabel);
    m_user->setPlaceholderText(userPrompt);
    form->addRow(accountLabel, m_user);
    m_password = new QLineEdit;
    m_password->setAccessibleName(passwordLabel);
    m_password->setPlaceholderText(passwordPrompt);
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(passwordLabel, m_password);
    column->addLayout(form);

    m_error = new InlineError(QString());
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_spinner = new Spinner(14);
    buttons->addWidget(m_spinner);
    m_cancel = new QPushButton(cancelTitle);
    m_cancel->setAccessibleName(cancelTitle);
    // Not auto-default, so Return in a field triggers Save and not Cancel.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    m_save = new QPushButton(saveTitle);
    m_save->setAccessibleName(saveTitle);
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &PasswordSheet::save);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    connect(m_user, &QLineEdit::textChanged, this, &PasswordSheet::refresh);
    connect(m_password, &QLineEdit::textChanged, this, &PasswordSheet::refresh);
    refresh();
}

QString PasswordSheet::errorText() const
{
    return m_errorText.value_or(QString());
}

void PasswordSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimized window.
    // Only a show the program asks for resets the fields, so typed text survives those.
    if (event->spontaneous())
        return;
    // Starts from the stored account and always from an empty password.
    m_user->setText(m_vm.agent.signinUser.value_or(QString()));
    m_password->clear();
}

void PasswordSheet::refresh()
{
    m_error->setVisible(m_errorText.has_value());
    if (m_errorText)
        m_error->setMessage(*m_errorText);
    m_spinner->setVisible(m_saving);
    // Save needs no save in progress, a non-empty account as VMPageRules::trimmedAccount returns
    // it, and a non-empty password.
    m_save->setEnabled(!m_saving && !VMPageRules::trimmedAccount(m_user->text()).isEmpty()
                       && !m_password->text().isEmpty());
}

void PasswordSheet::save()
{
    // Checks the button's state again, so a Return while Save is disabled or a save is running
    // does nothing.
    if (!m_model || !m_save->isEnabled())
        return;
    m_saving = true;
    // A previous failure is cleared before the new attempt, so its message disappears while the
    // save runs.
    m_errorText.reset();
    refresh();
    // The coroutine runs until its first co_await and then returns here. Its task is not awaited,
    // and the sheet learns the outcome when the coroutine resumes.
    runSave(VMPageRules::trimmedAccount(m_user->text()), m_password->text());
}

QCoro::Task<> PasswordSheet::runSave(QString user, QString password)
{
    // Both pointers are taken before suspending: the sheet can be closed and deleted, and the
    // model destroyed, while the daemon works.
    QPointer<PasswordSheet> self(this);
    QPointer<AppModel> model = m_model;
    const QString uuid = m_vm.uuid;
    std::optional<QString> failure = co_await model->setPassword(uuid, user, std::move(password));
    // Without a model there is nowhere to report the outcome.
    if (!model)
        co_return;
    // self is checked first; isVisible is reached only while the sheet still exists.
    if (!self || !isVisible()) {
        // Closed while saving: the sheet cannot say it failed any more, so
        // the section does.
        if (failure)
            model->showError(ErrorScope::password(uuid), *failure);
        co_return;
    }
    m_saving = false;
    // On failure the fields keep their text and Save comes back, so the user can correct the entry
    // and retry.
    if (failure) {
        m_errorText = failure;
        refresh();
        co_return;
    }
    // The password is cleared before accept closes the sheet, and with WA_DeleteOnClose that also
    // deletes it.
    m_password->clear();
    accept();
}
