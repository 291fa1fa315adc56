/*
 * Builds the start page as five form sections and keeps them in step with the AppModel: the
 * constructor creates the widgets and connects seven model signals to refresh(), which rewrites
 * every value from the model each time. The two agent switches send their change through
 * updatePolicy and then call refresh(), so the boxes are reset to the model's policy. The daemon
 * section is the only part rebuilt rather than updated: it is built for one daemon version and URL
 * list and replaced when either changes. StatTile shows one statistic and shrinks its large value
 * to fit its width.
 */
#include "pages/OverviewPage.h"

#include "daemon/MCPEndpointLabel.h"
#include "model/AppModel.h"
#include "pages/OverviewTexts.h"
#include "widgets/CopyableValues.h"
#include "widgets/ElidedLabel.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/FormLayout.h"
#include "widgets/SymbolIcon.h"
#include "widgets/Theme.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Texts of the page.
const char *const switchesHeader = "AI Agents";
const char *const manageAllTitle = "Let agents on this computer manage all VMs";
const char *const manageAllExplanation =
    "Adds creating, cloning, deleting and reconfiguring VMs, and deleting snapshots. What agents may do inside "
    "each VM is set on that VM’s page.";
const char *const pauseAllTitle = "Pause all agents";
const char *const pausedExplanation = "Agents can’t act on any VM until you turn this off.";
const char *const pauseExplanationText = "Stops every agent on every VM at once. Use it to take back control.";
const char *const daemonHeader = "Daemon";
const char *const daemonFooter = "Agents connect to these endpoints. The Agents page sets them up for you.";
const char *const parallelsHeader = "Parallels Desktop";
const char *const gettingStartedHeader = "Get Started";

// A filled circle in one of the theme's colours, redrawn in the scheme in force.
class StatusDot final : public QWidget {
public:
    // The circle fills the whole widget, so the fixed 8 by 8 size is the dot's diameter.
    explicit StatusDot(QWidget *parent) : QWidget(parent) { setFixedSize(8, 8); }
    void setColor(Theme::Color color)
    {
        m_color = color;
        update();
    }
    Theme::Color color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(m_color));
        painter.drawEllipse(rect());
    }

private:
    // Orange until the first setColor, which refresh() makes during construction.
    Theme::Color m_color = Theme::Color::orange;
};

// A hairline between two statistics, 4 points short of either edge.
class Divider final : public QWidget {
public:
    Divider() { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The hairline runs from 4 px below the top to 4 px above the bottom, e.g. 22 px tall in a
        // 30 px row.
        painter.fillRect(rect().adjusted(0, 4, 0, -4), Theme::color(Theme::Color::separator));
    }
};

// Orange is both the named case and the value after the switch, so a tone the switch doesn't name
// also maps to orange.
Theme::Color toneColor(OverviewTexts::StatusTone tone)
{
    switch (tone) {
    case OverviewTexts::StatusTone::blue:
        return Theme::Color::blue;
    case OverviewTexts::StatusTone::green:
        return Theme::Color::green;
    case OverviewTexts::StatusTone::purple:
        return Theme::Color::purple;
    case OverviewTexts::StatusTone::orange:
        break;
    }
    return Theme::Color::orange;
}

// Wrapped secondary text, callout size unless another style is passed.
QLabel *secondary(const QString &text, Theme::TextStyle style = Theme::TextStyle::callout)
{
    QLabel *label = secondaryLabel(text);
    label->setFont(Theme::font(style));
    label->setWordWrap(true);
    return label;
}

// A toggle whose label is a title with an explanation below it.
QWidget *switchRow(QCheckBox *toggle, QLabel *explanation)
{
    auto *row = new QWidget;
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(toggle);
    // Inset so the explanation starts 24 px right of the toggle's left edge.
    explanation->setContentsMargins(24, 0, 0, 0);
    layout->addWidget(explanation);
    return row;
}

// A symbol with a text, as one labelled row value.
QWidget *symbolLabel(const QString &symbol, Theme::Color tint, const QString &text, const QString &accessibleName)
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(new SymbolView(symbol, 14, tint));
    layout->addWidget(plainLabel(text));
    box->setAccessibleName(accessibleName);
    return box;
}

// One getting-started row: symbol, title, detail and an optional button.
QWidget *gettingStartedRow(const QString &symbol, const QString &title, const QString &detail, QPushButton *button)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(12);
    // A fixed 28 px column, wider than the 20 px symbol, so the titles of all rows start at the
    // same x.
    auto *icon = new SymbolView(symbol, 20, Theme::Color::accent);
    icon->setFixedWidth(28);
    layout->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = plainLabel(title);
    titleLabel->setFont(Theme::font(Theme::TextStyle::body, QFont::Medium));
    texts->addWidget(titleLabel);
    texts->addWidget(secondary(detail));
    // Stretch 1 gives the texts the remaining width and holds the button at the right; a null
    // button, as in the third row, leaves none.
    layout->addLayout(texts, 1);
    layout->addSpacing(12);
    if (button)
        layout->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

// The ElidedLabel keeps the full detail text and shows it cut at the right.
StatTile::StatTile(QWidget *parent)
    : QWidget(parent)
    , m_title(plainLabel(QString()))
    , m_value(plainLabel(QString()))
    , m_detail(new ElidedLabel(Qt::ElideRight))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(3);
    m_title->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(m_title, Theme::Color::secondaryLabel);
    QFont valueFont = Theme::font(Theme::TextStyle::body, QFont::DemiBold);
    valueFont.setPixelSize(26);
    m_value->setFont(valueFont);
    m_detail->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(m_detail, Theme::Color::secondaryLabel);
    // Not selectable, like the tile's other texts.
    m_detail->setTextInteractionFlags(Qt::NoTextInteraction);
    // Ignored width and zero minimum stop a long text from widening the tile, so the three tiles
    // keep the equal shares their stretch factors give them.
    for (QLabel *label : {m_title, m_value, static_cast<QLabel *>(m_detail)}) {
        label->setMinimumWidth(0);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(label);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void StatTile::setContent(const QString &value, const QString &title, const QString &detail, bool highlight)
{
    // The text is set before fitValue() so the fit measures the new value, not the old one.
    m_value->setText(value);
    m_title->setText(title);
    // One line, cut at the end: two long VM names would otherwise be
    // clipped through a letter.
    m_detail->setFullText(detail);
    m_highlight = highlight;
    fitValue();
    Theme::setForeground(m_value, highlight ? Theme::Color::accent : Theme::Color::label);
    // Read by screen readers as one phrase, e.g. "Working now, 2 VMs, a, b".
    setAccessibleName(title + QStringLiteral(", ") + value + QStringLiteral(", ") + detail);
}

void StatTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitValue();
}

void StatTile::fitValue()
{
    constexpr int fullSize = 26;
    QFont font = m_value->font();
    // Starts from 26 px each time, so a shorter value or a wider tile returns to full size.
    font.setPixelSize(fullSize);
    const int needed = QFontMetrics(font).horizontalAdvance(m_value->text());
    const int available = m_value->contentsRect().width();
    // Scaled in proportion with a floor of int(26 × 0.6) = 15 px: needed 200 and available 150
    // give 26 × 150 / 200 = 19 px; needed 400 and available 100 give 6, raised to 15. A width of
    // 0, before layout, keeps the full size.
    if (needed > available && available > 0)
        font.setPixelSize(std::max(int(fullSize * 0.6), fullSize * available / needed));
    // Only a changed font is set, so a resize that needs no change leaves the label alone.
    if (font != m_value->font())
        m_value->setFont(font);
}

QString StatTile::value() const { return m_value->text(); }
QString StatTile::title() const { return m_title->text(); }
QString StatTile::detail() const { return m_detail->fullText(); }

OverviewPage::OverviewPage(AppModel &model, QWidget *parent)
    : FormPage(parent)
    , m_model(&model)
{
    // 1. Statistics.
    auto *stats = new FormSection;
    auto *row = new QWidget;
    auto *statsLayout = new QHBoxLayout(row);
    statsLayout->setContentsMargins(0, 4, 0, 4);
    statsLayout->setSpacing(0);
    m_vmTile = new StatTile;
    m_actionsTile = new StatTile;
    m_activeTile = new StatTile;
    // A new Divider on each call, since one widget can sit in a layout only once.
    auto divider = [] { return new Divider; };
    // Equal stretch factors of 1 split the row among the three tiles; the dividers stay 1 px wide.
    statsLayout->addWidget(m_vmTile, 1);
    statsLayout->addWidget(divider());
    statsLayout->addWidget(m_actionsTile, 1);
    statsLayout->addWidget(divider());
    statsLayout->addWidget(m_activeTile, 1);
    stats->addRow(row);
    addSection(stats);

    // 2. The daemon-wide agent switches.
    m_switches = new FormSection(QString::fromUtf8(switchesHeader));
    m_manageAll = new QCheckBox(QString::fromUtf8(manageAllTitle));
    m_pauseAll = new QCheckBox(QString::fromUtf8(pauseAllTitle));
    m_pauseExplanation = secondary(QString::fromUtf8(pauseExplanationText));
    // The pause switch is tinted red: Fusion draws the check mark in the
    // Text colour, the title stays in WindowText.
    Theme::setTextColor(m_pauseAll, Theme::Color::red);
    m_switches->addRow(switchRow(m_manageAll, secondary(QString::fromUtf8(manageAllExplanation))));
    // The error line shares the last row, so that no empty row is left
    // while there is no error.
    QWidget *pauseRow = switchRow(m_pauseAll, m_pauseExplanation);
    // The cast holds because switchRow always gives its row a QVBoxLayout; the error lands under
    // the pause explanation.
    static_cast<QVBoxLayout *>(pauseRow->layout())->addWidget(new ScopedError(model, ErrorScope::policy()));
    m_switches->addRow(pauseRow);
    addSection(m_switches);
    // toggled, not clicked: a screen reader's "Toggle" action emits only
    // toggled. refresh() shows the model's answer (and its restore on
    // failure) with the signals blocked, so only the user's own change is sent.
    connect(m_manageAll, &QCheckBox::toggled, this, [this](bool on) {
        // Without a model only refresh() runs, and it returns at once.
        if (m_model)
            m_model->updatePolicy(PolicyPatch{.manageAllVMs = on});
        // Resets both boxes from the model's status, so each shows what the model holds after the
        // update.
        refresh();
    });
    connect(m_pauseAll, &QCheckBox::toggled, this, [this](bool on) {
        if (m_model)
            m_model->updatePolicy(PolicyPatch{.agentsPaused = on});
        refresh();
    });

    // 3. The daemon.
    m_daemon = static_cast<FormSection *>(buildDaemonSection());
    addSection(m_daemon);

    // 4. Parallels Desktop.
    auto *parallels = new FormSection(QString::fromUtf8(parallelsHeader));
    m_parallelsVersion = plainLabel(QString());
    m_parallelsEdition = plainLabel(QString());
    parallels->addRow(QStringLiteral("Version"), m_parallelsVersion);
    parallels->addRow(QStringLiteral("Edition"), m_parallelsEdition);
    auto *sdk = new QWidget;
    auto *sdkLayout = new QVBoxLayout(sdk);
    sdkLayout->setContentsMargins(0, 0, 0, 0);
    sdkLayout->setSpacing(2);
    m_sdkAvailable = symbolLabel(QStringLiteral("checkmark.circle.fill"), Theme::Color::green, QStringLiteral("Available"),
                                 QStringLiteral("Virtualization SDK available"));
    m_sdkMissing = symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), Theme::Color::orange,
                               QStringLiteral("Not available"), QStringLiteral("Virtualization SDK not available"));
    m_sdkError = secondary(QString(), Theme::TextStyle::caption);
    m_sdkError->setAlignment(Qt::AlignRight);
    m_sdkError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sdkLayout->addWidget(m_sdkAvailable, 0, Qt::AlignRight);
    sdkLayout->addWidget(m_sdkMissing, 0, Qt::AlignRight);
    sdkLayout->addWidget(m_sdkError);
    parallels->addRow(QStringLiteral("Virtualization SDK"), sdk);
    addSection(parallels);

    // 5. Getting started.
    auto *start = new FormSection(QString::fromUtf8(gettingStartedHeader));
    m_openAgents = new QPushButton(QStringLiteral("Open Agents"));
    m_chooseVM = new QPushButton(QStringLiteral("Choose a VM"));
    start->addRow(gettingStartedRow(QStringLiteral("sparkles"), QStringLiteral("Connect your AI agents"),
                                    QStringLiteral("Add Quorvex to Claude Code, Codex, Cursor and others in one click."),
                                    m_openAgents));
    start->addRow(gettingStartedRow(
        QStringLiteral("shippingbox"), QStringLiteral("Let an agent work inside a VM"),
        QStringLiteral("Turn on “Agent inside the VM” on a VM’s page. The agent there gets a token that only works "
                       "for that VM."),
        m_chooseVM));
    start->addRow(gettingStartedRow(
        QStringLiteral("hand.raised"), QStringLiteral("Take back control anytime"),
        QStringLiteral("Pause all agents here, from the menu bar, or with Ctrl+Shift+P. Each VM also has its own switch."),
        nullptr));
    addSection(start);
    addStretch();
    // Navigation happens only by setting the model's selection.
    connect(m_openAgents, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->setSelection(SidebarItem::agents());
    });
    connect(m_chooseVM, &QPushButton::clicked, this, [this] {
        if (!m_model)
            return;
        // vmToChoose gives nothing when there are no VMs, the same case in which refresh() hides
        // this button.
        if (const auto vm = OverviewTexts::vmToChoose(*m_model))
            m_model->setSelection(SidebarItem::vm(*vm));
    });

    // Any of these seven signals reruns the whole refresh().
    for (auto signal : {&AppModel::statusChanged, &AppModel::connectionChanged, &AppModel::feedChanged,
                        &AppModel::clockChanged, &AppModel::recentAgentVMsChanged, &AppModel::agentsActiveChanged,
                        &AppModel::daemonInfoChanged})
        connect(&model, signal, this, &OverviewPage::refresh);
    // Fills every widget once, before any signal arrives.
    refresh();
}

// Records the version and URL list it is built from in m_shownVersion and m_shownURLs for
// refreshDaemonSection to compare; it also makes new status row, dot and text widgets, so those
// members point into the newest section.
QWidget *OverviewPage::buildDaemonSection()
{
    auto *section = new FormSection(QString::fromUtf8(daemonHeader));
    m_statusRow = new QWidget;
    auto *statusLayout = new QHBoxLayout(m_statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    m_statusDot = new StatusDot(m_statusRow);
    m_statusText = plainLabel(QString());
    statusLayout->addWidget(m_statusDot, 0, Qt::AlignVCenter);
    statusLayout->addWidget(m_statusText);
    section->addRow(QStringLiteral("Status"), m_statusRow);

    m_shownVersion = m_model->daemonVersion();
    m_shownURLs = m_model->mcpURLs();
    // The version row appears only when the model has a daemon version.
    if (m_shownVersion)
        section->addRow(QStringLiteral("Version"), plainLabel(*m_shownVersion));
    // An empty list gets a single dimmed "None" row instead of endpoint rows.
    if (m_shownURLs.isEmpty()) {
        auto *none = plainLabel(QStringLiteral("None"));
        Theme::setForeground(none, Theme::Color::secondaryLabel);
        section->addRow(QStringLiteral("MCP endpoints"), none);
    }
    // One row per URL: a fixed title, a caption from MCPEndpointLabel, and a copy control holding
    // the URL.
    for (const QString &url : std::as_const(m_shownURLs)) {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *label = new QVBoxLayout;
        label->setSpacing(0);
        label->addWidget(plainLabel(QStringLiteral("MCP endpoint")));
        QLabel *where = secondary(MCPEndpointLabel::label(url), Theme::TextStyle::caption);
        where->setWordWrap(false);
        label->addWidget(where);
        layout->addLayout(label);
        layout->addStretch(1);
        layout->addWidget(new CopyableValue(url, QStringLiteral("Copy URL")), 0, Qt::AlignVCenter);
        section->addRow(row);
    }
    section->setFooter(QString::fromUtf8(daemonFooter));
    return section;
}

void OverviewPage::refreshDaemonSection()
{
    // A changed version or URL list means different rows, so the section is rebuilt instead of
    // edited.
    if (m_model->daemonVersion() != m_shownVersion || m_model->mcpURLs() != m_shownURLs) {
        QWidget *old = m_daemon;
        m_daemon = static_cast<FormSection *>(buildDaemonSection());
        // The layout hands back the old item, which is ours to delete.
        delete contentLayout()->replaceWidget(old, m_daemon);
        // replaceWidget leaves the old widget alive, so it is deleted here; the status members
        // already point into the new section.
        delete old;
    }
    // Runs on every refresh, on the section just built or on the kept one.
    const OverviewTexts::StatusTone tone = OverviewTexts::statusTone(*m_model);
    // The cast holds because buildDaemonSection always stores a StatusDot here.
    static_cast<StatusDot *>(m_statusDot)->setColor(toneColor(tone));
    const QString status = OverviewTexts::statusText(*m_model);
    m_statusText->setText(status);
    m_statusRow->setAccessibleName(QStringLiteral("Daemon status: ") + status);
}

// The dot's theme colour, resolved in the scheme in force at the call.
QColor OverviewPage::daemonStatusColor() const
{
    return Theme::color(static_cast<StatusDot *>(m_statusDot)->color());
}

void OverviewPage::refresh()
{
    // The model may be destroyed before the page; the QPointer is then null and nothing is
    // updated.
    if (!m_model)
        return;
    AppModel &model = *m_model;
    using namespace OverviewTexts;
    m_vmTile->setContent(vmCountText(model), vmTitle(model), runningText(model), false);
    m_actionsTile->setContent(actionsTodayText(model), QStringLiteral("Agent actions today"), failedTodayText(model), false);
    m_activeTile->setContent(activeValue(model), QStringLiteral("Working now"), activeDetail(model),
                             activeHighlight(model));

    const std::optional<StatusResponse> &status = model.status();
    // Disabled while the daemon can't be reached, so no policy change can be made then.
    m_switches->setEnabled(model.isDaemonReachable());
    {
        // Blocked only for these two setChecked calls, so the toggled handlers don't send the
        // model's own state back as a new change.
        const QSignalBlocker quietManage(m_manageAll);
        const QSignalBlocker quietPause(m_pauseAll);
        // With no status yet, both switches show off.
        m_manageAll->setChecked(status && status->policy.manageAllVMs);
        m_pauseAll->setChecked(status && status->policy.agentsPaused);
    }
    // Follows the pause state read from the status, not the box.
    m_pauseExplanation->setText(QString::fromUtf8(status && status->policy.agentsPaused ? pausedExplanation
                                                                                      : pauseExplanationText));

    refreshDaemonSection();

    m_parallelsVersion->setText(OverviewTexts::parallelsVersion(model));
    m_parallelsEdition->setText(OverviewTexts::parallelsEdition(model));
    // parallels is optional inside an optional status; either missing counts as no SDK.
    const std::optional<ParallelsStatus> parallels = status ? status->parallels : std::nullopt;
    const bool sdk = parallels && parallels->sdk;
    m_sdkAvailable->setVisible(sdk);
    m_sdkMissing->setVisible(!sdk);
    // An error text appears only when the parallels status is known and its sdk flag is false;
    // otherwise the label is emptied and hidden.
    const std::optional<QString> sdkError = parallels && !sdk ? parallels->sdkError : std::nullopt;
    m_sdkError->setText(sdkError.value_or(QString()));
    m_sdkError->setVisible(sdkError.has_value());

    // Hidden with no status or an empty VM list, the cases in which vmToChoose gives nothing.
    m_chooseVM->setVisible(status && !status->vms.isEmpty());
}
