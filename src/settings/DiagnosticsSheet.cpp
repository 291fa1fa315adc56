/*
 * Builds the diagnostics dialog: a header with a VM picker, a stacked results area showing a
 * waiting, failure or report page, and a footer with copy, rerun and done buttons. A run starts
 * through restartRunIfNeeded, which builds an identity from the chosen VM and the run count and
 * starts the coroutine run only when that identity has changed. run sets m_running, awaits the
 * model's doctor call, and stores the answer with the VM it checked only if the sheet still exists
 * and its token is not cancelled. Every state change ends in refresh, which derives the summary,
 * the buttons and the copy text from m_running and m_result. showResults then picks the page,
 * rebuilding the report only when the result generation or the VM name differs from what is shown.
 */
#include "settings/DiagnosticsSheet.h"

#include "model/AppModel.h"
#include "widgets/CopyableValues.h"
#include "widgets/FormLayout.h"
#include "widgets/StateMarks.h"
#include "widgets/SymbolIcon.h"
#include "widgets/Theme.h"

#include <QComboBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// Summary texts that summary() chooses between: idle before any result, running while a run is in
// flight, failed when the answer is an error, and good or attention from the report's allOK flag.
const QString idleSummary = QStringLiteral("Checks Parallels Desktop, the daemon and, optionally, a VM.");
const QString runningSummary = QStringLiteral("Running checks…");
const QString failedSummary = QStringLiteral("Couldn’t run the checks.");
const QString goodSummary = QStringLiteral("Everything looks good.");
const QString attentionSummary = QStringLiteral("Some checks need your attention.");
// Group titles shared by the on-screen sections and the plain-text report; guestTitle is used only
// when the checked VM's name is not known.
const QString hostTitle = QStringLiteral("This Computer");
const QString guestTitle = QStringLiteral("VM");

// Wraps a VM name in typographic quotes so the guest group's title reads as a name, e.g. Dev
// becomes “Dev”.
QString quotedName(const QString &name)
{
    return QStringLiteral("“") + name + QStringLiteral("”");
}

// Skip and unknown statuses share the muted secondary colour. The return after the switch covers a
// value outside the listed enumerators, which an enum class variable can still hold.
Theme::Color colorOf(DoctorStatus status)
{
    switch (status) {
    case DoctorStatus::pass:
        return Theme::Color::green;
    case DoctorStatus::warn:
        return Theme::Color::orange;
    case DoctorStatus::fail:
        return Theme::Color::red;
    case DoctorStatus::skip:
    case DoctorStatus::other:
        return Theme::Color::secondaryLabel;
    }
    return Theme::Color::secondaryLabel;
}

// A plain horizontal rule in the palette's Mid colour, placed between the header, the results and
// the footer.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// One check's row: a status mark, the name, an optional selectable detail line and, only when the
// look asks for it, the raw status text at the right, so an unrecognised status still appears
// verbatim. The accessible name from spokenLabel lets a screen reader read the whole check as one
// phrase.
QWidget *checkRow(const DoctorCheck &check)
{
    const DoctorStatus status = parseDoctorStatus(check.status);
    const DoctorStatusLook look = DoctorStatusLook::of(status);

    auto *row = new QWidget;
    row->setAccessibleName(DoctorChecksSection::spokenLabel(check));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);

    // The fixed 18-pixel column around the 16-pixel mark keeps every row's name at the same x
    // position, whatever the symbol's width.
    auto *mark = new SymbolView(look.symbol, 16, colorOf(status));
    mark->setFixedWidth(18);
    // Top-aligned so the mark stays beside the name when the detail wraps onto several lines.
    layout->addWidget(mark, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = plainLabel(check.name);
    name->setFont(Theme::font(Theme::TextStyle::body, QFont::Medium));
    name->setWordWrap(true);
    texts->addWidget(name);
    if (check.detail) {
        auto *detail = plainLabel(*check.detail);
        detail->setFont(Theme::font(Theme::TextStyle::callout));
        Theme::setForeground(detail, Theme::Color::secondaryLabel);
        detail->setWordWrap(true);
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        texts->addWidget(detail);
    }
    // Stretch factor 1 gives the text column all spare width, pushing any raw status label to the
    // right edge.
    layout->addLayout(texts, 1);

    if (look.showsRawStatus) {
        auto *raw = plainLabel(check.status);
        raw->setFont(Theme::font(Theme::TextStyle::caption));
        Theme::setForeground(raw, Theme::Color::secondaryLabel);
        layout->addWidget(raw, 0, Qt::AlignTop);
    }
    return row;
}
}

// Maps a status to its symbol name, its spoken word and whether the raw status must be shown. Only
// other sets that flag, because its symbol and word alone would hide which value arrived.
DoctorStatusLook DoctorStatusLook::of(DoctorStatus status)
{
    switch (status) {
    case DoctorStatus::pass:
        return {QStringLiteral("checkmark.circle.fill"), QStringLiteral("Passed"), false};
    case DoctorStatus::warn:
        return {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Warning"), false};
    case DoctorStatus::fail:
        return {QStringLiteral("xmark.octagon.fill"), QStringLiteral("Failed"), false};
    case DoctorStatus::skip:
        return {QStringLiteral("minus.circle.fill"), QStringLiteral("Skipped"), false};
    case DoctorStatus::other:
        return {QStringLiteral("questionmark.circle.fill"), QStringLiteral("Unknown status"), true};
    }
    return {QStringLiteral("questionmark.circle.fill"), QStringLiteral("Unknown status"), true};
}

// For a check named Disk whose status parses as pass, with detail ok, this gives "Disk, Passed:
// ok"; without a detail the colon part is left off.
QString DoctorChecksSection::spokenLabel(const DoctorCheck &check)
{
    QString label = check.name + QStringLiteral(", ") + DoctorStatusLook::of(parseDoctorStatus(check.status)).spokenWord;
    if (check.detail)
        label += QStringLiteral(": ") + *check.detail;
    return label;
}

// One FormSection holding a row per check in list order, or a single muted "No checks reported."
// row for an empty list. Each row's object name is the check's id, so a row can be found by name.
DoctorChecksSection::DoctorChecksSection(const QString &title, const QList<DoctorCheck> &checks, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *section = new FormSection(title);
    if (checks.isEmpty()) {
        auto *none = plainLabel(QStringLiteral("No checks reported."));
        Theme::setForeground(none, Theme::Color::secondaryLabel);
        section->addRow(none);
    } else {
        for (const DoctorCheck &check : checks) {
            QWidget *row = checkRow(check);
            row->setObjectName(check.id());
            section->addRow(row);
        }
    }
    layout->addWidget(section);
}

// ---- the sheet

QString DiagnosticsSheet::reportText(const DoctorReport &report, const std::optional<QString> &vmName)
{
    // The first line holds the overall verdict from allOK. Each non-empty group then adds a blank
    // line, its title and one "[status] name: detail" line per check, using the raw status text
    // rather than the spoken word. For example, a report that is not all OK, with one host check
    // Disk (status warn, detail full) and no guest checks, yields four lines: the verdict, a blank
    // line, This Computer and "[warn] Disk: full".
    QStringList lines{QStringLiteral("Quorvex diagnostics: ") + (report.allOK ? QStringLiteral("all OK") : QStringLiteral("needs attention"))};
    const auto addGroup = [&lines](const QString &title, const QList<DoctorCheck> &checks) {
        if (checks.isEmpty())
            return;
        lines << QString() << title;
        for (const DoctorCheck &check : checks) {
            QString line = QStringLiteral("[") + check.status + QStringLiteral("] ") + check.name;
            if (check.detail)
                line += QStringLiteral(": ") + *check.detail;
            lines << line;
        }
    };
    addGroup(hostTitle, report.hostChecks);
    // The guest group is left out whenever it has no checks, even when a VM name is given; the
    // on-screen sheet shows an empty named section in that case.
    addGroup(vmName ? quotedName(*vmName) : guestTitle, report.guestChecks);
    return lines.join(QLatin1Char('\n'));
}

// Member widgets are created in the initializer list and get their parents when they are added to
// layouts below; the copy button starts with an empty value that refresh fills in.
DiagnosticsSheet::DiagnosticsSheet(AppModel &model, QWidget *parent)
    : QDialog(parent)
    , m_model(&model)
    , m_summary(plainLabel(idleSummary))
    , m_picker(new QComboBox)
    , m_results(new QStackedWidget)
    , m_waiting(new QWidget)
    , m_waitingLabel(plainLabel(runningSummary))
    , m_failure(new QWidget)
    , m_failureText(plainLabel(QString()))
    , m_reportHolder(new QWidget)
    , m_reportLayout(new QVBoxLayout(m_reportHolder))
    , m_copy(new CopyButton(QString(), QStringLiteral("Copy Report"), true))
    , m_runAgain(new QPushButton(QStringLiteral("Run Again")))
    , m_done(new QPushButton(QStringLiteral("Done")))
{
    setWindowTitle(QStringLiteral("Diagnostics"));
    // Window-modal blocks input only to the parent window's hierarchy, not to the whole
    // application.
    setWindowModality(Qt::WindowModal);
    setFixedSize(600, 540);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(12);
    header->addWidget(new SymbolView(QStringLiteral("stethoscope"), 26, Theme::Color::accent));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = plainLabel(QStringLiteral("Diagnostics"));
    title->setFont(Theme::font(Theme::TextStyle::headline));
    titles->addWidget(title);
    m_summary->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(m_summary, Theme::Color::secondaryLabel);
    // Beside the picker the summary has less than its one-line width.
    m_summary->setWordWrap(true);
    titles->addWidget(m_summary);
    header->addLayout(titles, 1);
    auto *pickerLabel = plainLabel(QStringLiteral("Also check"));
    // The buddy ties the visible label to the picker, and the accessible name repeats the label
    // text for screen readers.
    pickerLabel->setBuddy(m_picker);
    header->addWidget(pickerLabel);
    m_picker->setAccessibleName(QStringLiteral("Also check"));
    m_picker->setFixedWidth(220);
    header->addWidget(m_picker);
    column->addLayout(header);
    column->addWidget(divider(this));

    // Results: waiting, failure, report
    auto *waitingLayout = new QVBoxLayout(m_waiting);
    waitingLayout->addStretch(1);
    // The spinner stays on the waiting page permanently; only the label's visibility follows
    // m_running, as set in showResults.
    waitingLayout->addWidget(new Spinner(18), 0, Qt::AlignHCenter);
    Theme::setForeground(m_waitingLabel, Theme::Color::secondaryLabel);
    waitingLayout->addWidget(m_waitingLabel, 0, Qt::AlignHCenter);
    waitingLayout->addStretch(1);

    auto *failureLayout = new QVBoxLayout(m_failure);
    failureLayout->setContentsMargins(40, 0, 40, 0);
    failureLayout->addStretch(1);
    failureLayout->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 40, Theme::Color::secondaryLabel), 0,
                             Qt::AlignHCenter);
    auto *failureTitle = plainLabel(QStringLiteral("Couldn’t run diagnostics"));
    failureTitle->setFont(Theme::font(Theme::TextStyle::title3, QFont::DemiBold));
    failureLayout->addWidget(failureTitle, 0, Qt::AlignHCenter);
    // The colour first: the label's text control is a child of its own.
    Theme::setForeground(m_failureText, Theme::Color::secondaryLabel);
    m_failureText->setWordWrap(true);
    m_failureText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_failureText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    failureLayout->addWidget(m_failureText);
    failureLayout->addStretch(1);

    m_reportLayout->setContentsMargins(0, 0, 0, 0);

    // showResults selects pages by widget, so the insertion order only decides which page is
    // current at first: the waiting page.
    m_results->addWidget(m_waiting);
    m_results->addWidget(m_failure);
    m_results->addWidget(m_reportHolder);
    column->addWidget(m_results, 1);
    column->addWidget(divider(this));

    // Footer
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    footer->addWidget(m_copy);
    footer->addStretch(1);
    footer->addWidget(m_runAgain);
    footer->addWidget(m_done);
    column->addLayout(footer);
    // With autoDefault off, Run Again does not take over Return when it has focus, so Return still
    // presses Done.
    m_runAgain->setAutoDefault(false);
    m_done->setDefault(true);
    connect(m_runAgain, &QPushButton::clicked, this, &DiagnosticsSheet::runAgain);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    // activated is emitted only for a user's choice, and rebuildPicker blocks signals while it
    // refills, so a rebuild never loops back here. The first item carries no data, so an invalid
    // QVariant means "This computer only"; VM items carry the uuid.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QVariant data = m_picker->itemData(index);
        setVMChoice(data.isValid() ? std::optional(data.toString()) : std::nullopt);
    });
    // Each model status change refreshes the VM list and the shown report, which picks up a
    // renamed VM without starting a new run.
    connect(&model, &AppModel::statusChanged, this, [this] {
        rebuildPicker();
        refresh();
    });
    rebuildPicker();
    refresh();
}

// A run still awaiting the model gets a cancelled token; after resuming it also re-checks its
// guarded pointer to the sheet.
DiagnosticsSheet::~DiagnosticsSheet()
{
    m_runToken.cancel();
}

QWidget *DiagnosticsSheet::resultsArea() const
{
    return m_results;
}

// Stores the choice and rebuilds the picker so its current item matches. A run starts only while
// the sheet is visible; otherwise the next showEvent starts it, because the identity will then
// differ.
void DiagnosticsSheet::setVMChoice(const std::optional<QString> &vm)
{
    m_vmChoice = vm;
    rebuildPicker();
    if (isVisible())
        restartRunIfNeeded();
}

// Ignored while a run is in flight. Bumping the count changes the identity, e.g. from "uuid#0" to
// "uuid#1", so a run starts even though the VM has not changed.
void DiagnosticsSheet::runAgain()
{
    if (m_running)
        return;
    ++m_runCount;
    restartRunIfNeeded();
}

// Showing the sheet starts a run only if the identity differs from the last one started. done()
// clears the identity, so reopening after a close runs afresh, while showing again without closing
// does not.
void DiagnosticsSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    restartRunIfNeeded();
}

void DiagnosticsSheet::done(int result)
{
    // Whatever is still running belongs to a sheet that is going away.
    m_runToken.cancel();
    // With the identity cleared, the next showEvent starts a new run even with the same VM and
    // count.
    m_runIdentity.reset();
    QDialog::done(result);
}

void DiagnosticsSheet::restartRunIfNeeded()
{
    // For example, the first host-only run has identity "#0" and the first run of a VM has
    // "uuid#0". An equal identity means the wanted run has already been started.
    const QString identity = m_vmChoice.value_or(QString()) + QStringLiteral("#") + QString::number(m_runCount);
    if (m_runIdentity == identity)
        return;
    m_runIdentity = identity;
    // The previous run's token is cancelled before a fresh one replaces it, and only the fresh
    // token goes to the new run.
    m_runToken.cancel();
    m_runToken = CancellationToken();
    run(m_vmChoice, m_runToken);
}

QCoro::Task<> DiagnosticsSheet::run(std::optional<QString> vm, CancellationToken token)
{
    // The guarded pointer is taken before suspending, because the sheet may be destroyed while the
    // call is awaited; after resuming it shows whether members may still be touched.
    QPointer<DiagnosticsSheet> self(this);
    // m_running is set and the page refreshed before awaiting, so the summary shows the running
    // text, Run Again and Copy are disabled, and any earlier report is dimmed.
    m_running = true;
    refresh();
    QPointer<AppModel> model = m_model;
    if (!model)
        co_return;
    auto answer = co_await model->runDoctor(vm, token);
    // A newer run (or the sheet's end) owns what is shown now.
    if (!self || token.isCancelled())
        co_return;
    // The outcome keeps the VM this run checked, not the current picker choice, so the copied
    // report names the VM that was actually checked even if the choice changes later. The
    // generation bump makes showResults rebuild the report page.
    m_result = Outcome{std::move(answer), vm};
    ++m_resultGeneration;
    m_running = false;
    refresh();
}

// Looks up the current display name of a VM id in the model. It returns none for the host-only
// case, for a missing model and for an id the model no longer lists.
std::optional<QString> DiagnosticsSheet::vmNameOf(const std::optional<QString> &vm) const
{
    if (!vm || !m_model)
        return std::nullopt;
    if (const std::optional<VmEntry> entry = m_model->vm(*vm))
        return entry->name;
    return std::nullopt;
}

// A run in flight takes precedence over an older result, so the summary says running even while
// the previous report stays dimmed below it.
QString DiagnosticsSheet::summary() const
{
    if (m_running)
        return runningSummary;
    if (!m_result)
        return idleSummary;
    if (!m_result->answer)
        return failedSummary;
    return m_result->answer->allOK ? goodSummary : attentionSummary;
}

// Returns none when there is no result or the result is an error, which also hides the copy button
// in refresh.
std::optional<QString> DiagnosticsSheet::reportToCopy() const
{
    if (!m_result || !m_result->answer)
        return std::nullopt;
    return reportText(*m_result->answer, vmNameOf(m_result->vm));
}

void DiagnosticsSheet::rebuildPicker()
{
    // Signals are blocked while the list is cleared and refilled, so listeners see no passing
    // current-index changes.
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    m_picker->addItem(QStringLiteral("This computer only"));
    // Index 0 is the host-only item and index 1 the separator, so VM items start at index 2.
    m_picker->insertSeparator(1);
    // -1 leaves no item selected when the chosen VM is missing from the model's list, instead of
    // showing "This computer only" for a choice that is still a VM.
    int chosen = m_vmChoice ? -1 : 0;
    if (m_model && m_model->status()) {
        for (const VmEntry &vm : m_model->status()->vms) {
            m_picker->addItem(vm.name, vm.uuid);
            if (m_vmChoice && vm.uuid == *m_vmChoice)
                chosen = m_picker->count() - 1;
        }
    }
    m_picker->setCurrentIndex(chosen);
}

void DiagnosticsSheet::refresh()
{
    m_summary->setText(summary());
    m_runAgain->setEnabled(!m_running);
    const std::optional<QString> report = reportToCopy();
    m_copy->setVisible(report.has_value());
    // A report copied during a run could be taken for the new one.
    m_copy->setEnabled(report.has_value() && !m_running);
    // When there is no report the value is an empty string, and the button is hidden anyway.
    m_copy->setValue(report.value_or(QString()));
    showResults();
}

void DiagnosticsSheet::showResults()
{
    if (!m_result) {
        // No result yet: the waiting page, whose label shows only while a run is in flight.
        m_waitingLabel->setVisible(m_running);
        m_results->setCurrentWidget(m_waiting);
        return;
    }
    if (!m_result->answer) {
        // The failure page shows the error's description in a selectable label.
        m_failureText->setText(m_result->answer.error().errorDescription());
        m_results->setCurrentWidget(m_failure);
        return;
    }

    // Rebuilt only for a new answer or a renamed VM, so that a status poll
    // does not throw away the reader's scroll position.
    const std::optional<QString> vmName = vmNameOf(m_result->vm);
    if (!m_report || m_shownGeneration != m_resultGeneration || m_shownName != vmName) {
        delete m_report;
        auto *page = new FormPage;
        const DoctorReport &report = *m_result->answer;
        page->addSection(new DoctorChecksSection(hostTitle, report.hostChecks));
        // The guest section appears when there are guest checks or a VM was checked; a checked VM
        // without guest checks gets a section reading "No checks reported."
        if (!report.guestChecks.isEmpty() || vmName)
            page->addSection(new DoctorChecksSection(vmName ? quotedName(*vmName) : guestTitle, report.guestChecks));
        page->addStretch();
        // Each new page gets its own opacity effect, which is reused below to dim the page while a
        // newer run is in flight.
        page->setGraphicsEffect(new QGraphicsOpacityEffect(page));
        m_report = page;
        m_shownGeneration = m_resultGeneration;
        m_shownName = vmName;
        m_reportLayout->addWidget(page);
    }
    // Applied on every call, including when the page was not rebuilt: 0.5 while running, otherwise
    // 1.0.
    static_cast<QGraphicsOpacityEffect *>(m_report->graphicsEffect())->setOpacity(m_running ? 0.5 : 1.0);
    m_results->setCurrentWidget(m_reportHolder);
}
