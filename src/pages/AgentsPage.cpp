#include "pages/AgentsPage.h"

#include "daemon/AgentNames.h"
#include "daemon/MCPEndpointLabel.h"
#include "model/AppModel.h"
#include "widgets/ElidedLabel.h"
#include "pages/OnboardingTexts.h"
#include "widgets/CopyableValues.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/FormLayout.h"
#include "widgets/StateMarks.h"
#include "widgets/SymbolIcon.h"
#include "widgets/Theme.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

const char *const introTitle = "Connect your AI agents";
const char *const introText =
    "Add Quorvex to an agent and it can work with your VMs, within the limits you set on each VM’s page. After "
    "adding, quit and reopen the agent so it loads the new server.";
const char *const introInside = " Each of these can also run inside a VM; set that up on the VM’s page.";
const char *const listHeader = "On This Computer";
const char *const lookingText = "Looking for agents…";
const char *const emptyText = "The daemon didn’t report any agents.";
const char *const othersHeader = "Other MCP Clients";
const char *const othersFooter =
    "Any MCP client that speaks streamable HTTP can connect with this URL. Send the token as “Authorization: Bearer "
    "<token>”. Keep it private: it lets an agent use every VM you allow.";
const char *const tokenMissingText = "Shown when the daemon is running";
const char *const insideTagText = "Also inside VMs";
const char *const insideTagHelp = "Can also be set up inside a VM from that VM’s page";

// The widgets in `root` that Tab stops at, in the order they were made.
QList<QWidget *> tabStopsIn(QWidget *root)
{
    QList<QWidget *> stops;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (widget->focusPolicy() & Qt::TabFocus)
            stops << widget;
    }
    return stops;
}

QLabel *secondary(const QString &text, Theme::TextStyle style)
{
    QLabel *label = secondaryLabel(text);
    label->setFont(Theme::font(style));
    return label;
}

// The agent's icon on a rounded tile, tinted while the agent is installed.
class AgentTile final : public QWidget {
public:
    explicit AgentTile(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(32, 32); }
    void setDetected(bool detected)
    {
        m_detected = detected;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_detected ? Theme::withAlpha(Theme::color(Theme::Color::accent), 0.14)
                                    : Theme::withAlpha(Theme::color(Theme::Color::tertiaryLabel), 0.25));
        painter.drawRoundedRect(rect(), 7, 7);
    }

private:
    bool m_detected = false;
};

} // namespace

AgentRow::AgentRow(AppModel &model, const AgentInfo &agent, bool showsInsideTag, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(12);
    auto *tile = new AgentTile;
    m_tile = tile;
    auto *tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    m_icon = new SymbolView(AgentNames::symbol(agent.id), 18);
    tileLayout->addWidget(m_icon, 0, Qt::AlignCenter);
    layout->addWidget(tile, 0, Qt::AlignVCenter);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(3);
    auto *nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    // A long name is cut at its end, on its one line; the tag keeps its size.
    m_name = new ElidedLabel(Qt::ElideRight);
    m_name->setTextInteractionFlags(Qt::NoTextInteraction);
    m_name->setFont(Theme::font(Theme::TextStyle::body, QFont::Medium));
    m_name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_name->setMinimumWidth(40);
    nameLine->addWidget(m_name);
    m_insideTag = new Tag(QString::fromUtf8(insideTagText), Theme::Color::secondaryLabel);
    m_insideTag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_insideTag->setToolTip(QString::fromUtf8(insideTagHelp));
    nameLine->addWidget(m_insideTag);
    nameLine->addStretch(1);
    lines->addLayout(nameLine);

    m_status = new QWidget;
    auto *statusLayout = new QHBoxLayout(m_status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(4);
    m_statusSymbol = new SymbolView(QStringLiteral("checkmark.circle.fill"), 13, Theme::Color::green);
    m_statusLabel = plainLabel(QString());
    m_statusLabel->setFont(Theme::font(Theme::TextStyle::callout));
    statusLayout->addWidget(m_statusSymbol);
    statusLayout->addWidget(m_statusLabel);
    statusLayout->addStretch(1);
    lines->addWidget(m_status);

    m_notes = secondary(QString(), Theme::TextStyle::caption);
    m_notes->setWordWrap(true);
    m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notes->setMaximumHeight(m_notes->fontMetrics().lineSpacing() * 4 + 2);
    lines->addWidget(m_notes);

    m_resultLine = new QWidget;
    auto *resultLayout = new QHBoxLayout(m_resultLine);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->setSpacing(4);
    resultLayout->addWidget(new SymbolView(QStringLiteral("info.circle"), 12, Theme::Color::secondaryLabel), 0,
                            Qt::AlignTop);
    m_result = secondary(QString(), Theme::TextStyle::caption);
    m_result->setWordWrap(true);
    resultLayout->addWidget(m_result, 1);
    lines->addWidget(m_resultLine);

    m_error = new InlineError(QString(), [this] {
        if (m_model)
            m_model->dismissError(ErrorScope::agent(m_agent.id));
    });
    lines->addWidget(m_error);
    layout->addLayout(lines, 1);
    layout->addSpacing(12);

    m_spinner = new Spinner(14);
    layout->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_button = new QPushButton;
    layout->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->connectAgent(m_agent.id, !m_agent.configured);
    });
    setAgent(agent, showsInsideTag);
}

void AgentRow::setAgent(const AgentInfo &agent, bool showsInsideTag)
{
    m_agent = agent;
    m_showsInsideTag = showsInsideTag;
    refresh();
}

QString AgentRow::statusText() const
{
    return m_statusLabel->text();
}

void AgentRow::refresh()
{
    if (!m_model)
        return;
    const AgentInfo &agent = m_agent;
    static_cast<AgentTile *>(m_tile)->setDetected(agent.detected);
    m_icon->setSymbol(AgentNames::symbol(agent.id));
    m_icon->setTint(agent.detected ? Theme::Color::accent : Theme::Color::secondaryLabel);
    m_name->setFullText(agent.name);
    // What a screen reader says while the row holds the focus.
    setAccessibleName(agent.name);
    m_name->setToolTip(plainToolTip(
        agent.configPath ? QStringLiteral("Config: ") + OnboardingTexts::abbreviateHome(*agent.configPath, QDir::homePath())
                         : agent.name));
    m_insideTag->setVisible(agent.supportsInside && m_showsInsideTag);

    QString status;
    if (agent.configured) {
        status = QStringLiteral("Connected");
        Theme::setForeground(m_statusLabel, Theme::Color::green);
    } else if (agent.detected) {
        status = QStringLiteral("Installed · not connected");
        Theme::setForeground(m_statusLabel, Theme::Color::secondaryLabel);
    } else {
        status = QStringLiteral("Not found on this computer");
        Theme::setForeground(m_statusLabel, Theme::Color::tertiaryLabel);
    }
    m_statusSymbol->setVisible(agent.configured);
    m_statusLabel->setText(status);
    m_status->setAccessibleName(QStringLiteral("Status: ") + status);

    m_notes->setText(agent.notes.value_or(QString()));
    m_notes->setVisible(agent.notes.has_value());
    const auto message = m_model->agentMessages().constFind(agent.id);
    const bool hasMessage = message != m_model->agentMessages().cend();
    m_result->setText(hasMessage ? *message : QString());
    m_resultLine->setVisible(hasMessage);
    const auto error = m_model->errors().constFind(ErrorScope::agent(agent.id));
    const bool hasError = error != m_model->errors().cend();
    m_error->setMessage(hasError ? *error : QString());
    m_error->setVisible(hasError);

    const bool busy = m_model->busy().contains(BusyKey::agent(agent.id));
    m_spinner->setVisible(busy);
    m_button->setText(agent.configured ? QStringLiteral("Remove") : QStringLiteral("Add"));
    // Qt sends the focus of a button it disables on to the next control,
    // another agent's button, where one more key press acts on that agent.
    // The row holds the focus while it is busy and gives it back after.
    if (busy && window()->focusWidget() == m_button)
        setFocus(Qt::OtherFocusReason);
    m_button->setEnabled(!busy);
    if (!busy && window()->focusWidget() == this)
        m_button->setFocus(Qt::OtherFocusReason);
    const QString label = AgentCatalog::addRemoveLabel(agent.configured, agent.name);
    m_button->setToolTip(plainToolTip(label));
    m_button->setAccessibleName(label);
    m_button->setAccessibleDescription(AgentCatalog::addRemoveHint(agent.configured, agent.name));
}

AgentsPage::AgentsPage(AppModel &model, QWidget *parent)
    : FormPage(parent)
    , m_model(&model)
{
    // 1. Introduction.
    auto *intro = new FormSection;
    auto *introRow = new QWidget;
    auto *introLayout = new QHBoxLayout(introRow);
    introLayout->setContentsMargins(0, 4, 0, 4);
    introLayout->setSpacing(12);
    auto *sparkles = new SymbolView(QStringLiteral("sparkles"), 24, Theme::Color::accent);
    sparkles->setFixedWidth(30);
    introLayout->addWidget(sparkles, 0, Qt::AlignTop);
    auto *introTexts = new QVBoxLayout;
    introTexts->setSpacing(4);
    auto *title = plainLabel(QString::fromUtf8(introTitle));
    title->setFont(Theme::font(Theme::TextStyle::headline, QFont::DemiBold));
    introTexts->addWidget(title);
    m_intro = secondary(QString(), Theme::TextStyle::body);
    m_intro->setWordWrap(true);
    introTexts->addWidget(m_intro);
    introLayout->addLayout(introTexts, 1);
    intro->addRow(introRow);
    addSection(intro);
    m_sections << intro;

    // 2. The agents on this computer, with a spinner in the header while a
    // list already shown is reloaded.
    auto *list = new FormSection(QString::fromUtf8(listHeader));
    auto *headerLayout = new QHBoxLayout(list->header());
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->addStretch(1);
    m_reloadSpinner = new Spinner(12);
    headerLayout->addWidget(m_reloadSpinner);
    auto *listBox = new QWidget;
    m_list = new QVBoxLayout(listBox);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(6);
    m_loading = new QWidget;
    auto *loadingLayout = new QHBoxLayout(m_loading);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loadingLayout->setSpacing(8);
    loadingLayout->addWidget(new Spinner(12));
    loadingLayout->addWidget(secondary(QString::fromUtf8(lookingText), Theme::TextStyle::body));
    loadingLayout->addStretch(1);
    m_list->addWidget(m_loading);
    m_empty = secondary(QString::fromUtf8(emptyText), Theme::TextStyle::body);
    m_list->addWidget(m_empty);
    list->addRow(listBox);
    // Under the list in every state, inside the list's row so that no empty
    // row is left while there is no error.
    auto *listError = new QVBoxLayout;
    m_listError = new ScopedError(model, ErrorScope::agents());
    listError->addWidget(m_listError);
    static_cast<QVBoxLayout *>(listBox->layout())->addLayout(listError);
    addSection(list);
    m_sections << list;

    // 3. Any other client.
    auto *others = new FormSection(QString::fromUtf8(othersHeader));
    m_url = new CopyableValue(QString(), QStringLiteral("Copy URL"));
    m_urlRow = others->addRow(QStringLiteral("URL"), m_url);
    auto *tokenBox = new QWidget;
    auto *tokenLayout = new QHBoxLayout(tokenBox);
    tokenLayout->setContentsMargins(0, 0, 0, 0);
    m_token = new SecretField(QString());
    m_tokenMissing = secondary(QString::fromUtf8(tokenMissingText), Theme::TextStyle::body);
    tokenLayout->addWidget(m_token);
    tokenLayout->addWidget(m_tokenMissing);
    others->addRow(QStringLiteral("Token"), tokenBox);
    others->setFooter(QString::fromUtf8(othersFooter));
    addSection(others);
    m_sections << others;
    addStretch();

    connect(&model, &AppModel::agentsChanged, this, &AgentsPage::refresh);
    connect(&model, &AppModel::agentsLoadedChanged, this, &AgentsPage::refresh);
    connect(&model, &AppModel::connectionChanged, this, &AgentsPage::refresh);
    connect(&model, &AppModel::statusChanged, this, &AgentsPage::refresh);
    connect(&model, &AppModel::daemonInfoChanged, this, &AgentsPage::refresh);
    for (auto signal : {&AppModel::busyChanged, &AppModel::errorsChanged, &AppModel::agentMessagesChanged})
        connect(&model, signal, this, &AgentsPage::refresh);
    refresh();
}

AgentsPage::~AgentsPage()
{
    m_load.cancel();
}

bool AgentsPage::insideIsUniversal(const QList<AgentInfo> &agents)
{
    return !agents.isEmpty()
        && std::all_of(agents.cbegin(), agents.cend(), [](const AgentInfo &agent) { return agent.supportsInside; });
}

std::optional<QString> AgentsPage::offeredURL(const QStringList &urls)
{
    for (const QString &url : urls) {
        if (MCPEndpointLabel::isLoopback(url))
            return url;
    }
    if (urls.isEmpty())
        return std::nullopt;
    return urls.first();
}

void AgentsPage::showEvent(QShowEvent *event)
{
    FormPage::showEvent(event);
    if (!m_model || m_model->mode() == AppModel::Mode::snapshot)
        return;
    // Each appearance loads afresh; the model ignores it while a load runs.
    m_load.cancel();
    m_load = CancellationToken();
    m_model->loadAgents(m_load);
}

void AgentsPage::hideEvent(QHideEvent *event)
{
    FormPage::hideEvent(event);
    m_load.cancel();
}

void AgentsPage::refresh()
{
    if (!m_model)
        return;
    AppModel &model = *m_model;
    const bool universal = insideIsUniversal(model.agents());
    m_intro->setText(QString::fromUtf8(introText) + (universal ? QString::fromUtf8(introInside) : QString()));
    // Every control of the page, copy and reveal buttons included, waits for
    // a reachable daemon.
    // (The sections, not the page: the page itself must still scroll.)
    for (QWidget *section : std::as_const(m_sections))
        section->setEnabled(model.isDaemonReachable());
    m_reloadSpinner->setVisible(model.busy().contains(BusyKey::agentsLoad()) && model.agentsLoaded());
    m_loading->setVisible(!model.agentsLoaded());
    m_empty->setVisible(model.agentsLoaded() && model.agents().isEmpty());
    refreshRows();

    const std::optional<QString> url = offeredURL(model.mcpURLs());
    m_urlRow->setVisible(url.has_value());
    m_url->setValue(url.value_or(QString()));
    const std::optional<QString> token = model.daemonInfo() ? model.daemonInfo()->hostToken : std::nullopt;
    m_token->setVisible(token.has_value());
    m_token->setSecret(token.value_or(QString()));
    m_tokenMissing->setVisible(!token.has_value());
}

void AgentsPage::refreshRows()
{
    AppModel &model = *m_model;
    const QList<AgentInfo> agents = model.agentsLoaded() ? AgentCatalog::sortedAgents(model.agents()) : QList<AgentInfo>{};
    const bool showsTag = !insideIsUniversal(model.agents());
    // Each agent keeps its row, moved to its new place: the keyboard focus,
    // a selection in its notes and a press under way stay with the agent.
    QList<AgentRow *> unused = std::exchange(m_rows, {});
    bool moved = false;
    for (const AgentInfo &agent : agents) {
        const auto found = std::find_if(unused.begin(), unused.end(),
                                        [&agent](const AgentRow *row) { return row->agent().id == agent.id; });
        if (found == unused.end()) {
            m_rows << new AgentRow(model, agent, showsTag);
            moved = true;
            continue;
        }
        AgentRow *row = *found;
        unused.erase(found);
        row->setAgent(agent, showsTag);
        m_rows << row;
    }
    moved = moved || !unused.isEmpty();
    qDeleteAll(unused);
    // The rows sit between the empty-list text and the error under the list.
    const int first = m_list->indexOf(m_empty) + 1;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        AgentRow *row = m_rows.at(i);
        if (m_list->indexOf(row) == first + i)
            continue;
        m_list->removeWidget(row);
        m_list->insertWidget(first + int(i), row);
        moved = true;
    }
    if (moved)
        orderRowsForTab();
}

void AgentsPage::orderRowsForTab()
{
    // A row made after the page joins the end of the window's focus chain,
    // behind every control under the list. Tab walks the rows in the order
    // shown, before the list's error: each tab stop is moved behind the
    // error's (setTabOrder moves its second widget only), and the error's
    // after the last of them.
    // A busy row holds the focus in place of its disabled button, so the row
    // itself comes right after that button: Tab and Shift+Tab go on from it
    // as from the button, not from the end of the chain. setTabOrder ignores
    // a widget that takes no focus, so the rows take it by click (never by
    // Tab) only while they are placed.
    const QList<QWidget *> errorStops = tabStopsIn(m_listError);
    if (errorStops.isEmpty())
        return;
    for (AgentRow *row : std::as_const(m_rows))
        row->setFocusPolicy(Qt::ClickFocus);
    QWidget *after = errorStops.first();
    QWidget *previous = after;
    for (AgentRow *row : std::as_const(m_rows)) {
        for (QWidget *widget : tabStopsIn(row) << row) {
            QWidget::setTabOrder(previous, widget);
            previous = widget;
        }
    }
    QWidget::setTabOrder(previous, after);
    for (AgentRow *row : std::as_const(m_rows))
        row->setFocusPolicy(Qt::NoFocus);
}
