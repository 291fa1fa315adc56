/*
 * Builds the settings section for the agent inside one VM: its MCP URLs, its token, setup buttons
 * per agent, hand-setup snippets in a SnippetPicker, a loading or not-loaded state with a retry, a
 * self-manage toggle and token rotation behind a Confirmation. The constructor only lays out
 * widgets; refresh() derives every visible state from the AppModel and runs on each relevant model
 * signal and each user change. A setup runs as a coroutine and ends in a SetupResultSheet. Tokens
 * known to the model are masked in every snippet, message and log shown, while copy buttons get
 * the unmasked text.
 */
#include "daemon/MCPEndpointLabel.h"
#include "daemon/PowerState.h"
#include "model/AppModel.h"
#include "daemon/VmKey.h"
#include "vm/Confirmation.h"
#include "vm/VMAgentSections.h"
#include "vm/VMPageRules.h"
#include "widgets/CopyableValues.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/FormLayout.h"
#include "widgets/StateMarks.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString sectionTitle = QStringLiteral("Agent Inside the VM");
const QString urlTitle = QStringLiteral("MCP URL");
const QString copyURLLabel = QStringLiteral("Copy URL");
const QString notReportedText = QStringLiteral("Not reported");
const QString tokenTitle = QStringLiteral("Token");
const QString notIssuedText = QStringLiteral("Not issued yet");
const QString setupTitle = QStringLiteral("Set up in VM");
const QString setupRunningCaption = QStringLiteral("Writes the agent’s MCP config inside the guest.");
const QString setupStoppedCaption = QStringLiteral("Start the VM to set up an agent inside it.");
const QString manualTitle = QStringLiteral("Set up by hand");
const QString loadingText = QStringLiteral("Loading connection details…");
const QString unreachableText = QStringLiteral("Connection details load once the daemon is reachable.");
const QString notLoadedText = QStringLiteral("Connection details aren’t loaded.");
const QString retryTitle = QStringLiteral("Retry");
const QString selfManageTitle = QStringLiteral("Inside agent may snapshot, revert and restart this VM");
const QString selfManageCaption =
    QStringLiteral("Off means the agent inside can use the VM but not roll it back or reboot it.");
const QString rotateTitle = QStringLiteral("Rotate Token…");
const QString rotateMessage =
    QStringLiteral("Agents inside the VM that use the current token lose access until you set them up again.");
const QString pickerTitle = QStringLiteral("Agent");
const QString copySnippetLabel = QStringLiteral("Copy snippet");
const QString logTitle = QStringLiteral("Log");
const QString copyLogLabel = QStringLiteral("Copy Log");
const QString doneTitle = QStringLiteral("Done");

// Each pair is the agent id passed on to the model's setup call and the button's label; the list
// order is the buttons' order.
const QList<QPair<QString, QString>> setupAgents = {
    {QStringLiteral("claude-code"), QStringLiteral("Claude Code")},
    {QStringLiteral("codex"), QStringLiteral("Codex")},
    {QStringLiteral("gemini"), QStringLiteral("Gemini CLI")},
};

// Serves both as the failure sheet's title and as the start of the error message when the section
// is gone.
QString setupFailedTitle(const QString &agentName)
{
    return QStringLiteral("Couldn’t set up ") + agentName;
}

// The tokens a setup's message or log may repeat, which are never shown.
QStringList secretsFor(const AppModel &model, const QString &uuid)
{
    // Empty when the model has neither inside info nor daemon info, so masking then hides nothing.
    QStringList secrets;
    if (const std::optional<InsideInfo> info = model.insideInfo(uuid); info && info->token)
        secrets.append(*info->token);
    if (const std::optional<DaemonInfo> &daemon = model.daemonInfo()) {
        secrets.append(daemon->controlToken);
        if (daemon->hostToken)
            secrets.append(*daemon->hostToken);
    }
    return secrets;
}

// A row with a title (and an optional caption under it) and a trailing value.
QWidget *labelledRow(const QString &title, const QString &caption, QWidget *value, QLabel **captionLabel = nullptr)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(title));
    QLabel *captionText = secondaryLabel(caption);
    captionText->setFont(Theme::font(Theme::TextStyle::caption));
    // The caption label is always made and handed out through captionLabel, only hidden while
    // empty, so a caller can set its text later.
    captionText->setVisible(!caption.isEmpty());
    texts->addWidget(captionText);
    if (captionLabel)
        *captionLabel = captionText;
    layout->addLayout(texts);
    layout->addStretch(1);
    layout->addWidget(value, 0, Qt::AlignVCenter);
    return row;
}

// One choice of the segmented picker. The chosen one is a pill in the
// accent colour on the picker's track, the others bare text on it: Fusion's
// checked tool button is a shade of grey that barely differs from the rest
// in the dark scheme. Colours are taken as it paints, so they follow the scheme.
class Segment final : public QToolButton {
public:
    explicit Segment(QWidget *parent = nullptr)
        : QToolButton(parent)
    {
        setCheckable(true);
        setAttribute(Qt::WA_Hover);
    }

    QSize sizeHint() const override
    {
        // Adds 12 px each side and 10 px of height, with 24 px at least: text 40×16 gives 64×26,
        // text 40×12 gives 64×24.
        const QSize text = fontMetrics().size(Qt::TextHideMnemonic, this->text());
        return {text.width() + 2 * 12, std::max(text.height() + 10, 24)};
    }
    // Equal to the hint, so a layout never squeezes a segment below its text.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset 2 px, leaving a strip of the track visible around the pill.
        const QRectF pill = QRectF(rect()).adjusted(2, 2, -2, -2);
        const QColor accent = Theme::color(Theme::Color::accent);
        QColor text = palette().color(QPalette::ButtonText);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            // A chosen but disabled segment keeps its pill, at 40% of the accent's alpha.
            painter.setBrush(isEnabled() ? accent : Theme::withAlpha(accent, 0.4));
            painter.drawRoundedRect(pill, 4, 4);
            text = Theme::color(Theme::Color::onAccent);
        } else if (isEnabled() && (isDown() || underMouse())) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::withAlpha(Theme::color(Theme::Color::label), isDown() ? 0.14 : 0.07));
            painter.drawRoundedRect(pill, 4, 4);
        }
        // A segment takes the focus from the keyboard only (Tab, arrows).
        if (hasFocus()) {
            // The focus ring is drawn 1 px inside the pill, in onAccent over a chosen pill and in
            // the accent otherwise, so it stays visible on both.
            painter.setPen(QPen(isChecked() ? Theme::color(Theme::Color::onAccent) : accent, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(pill.adjusted(1, 1, -1, -1), 3, 3);
        }
        painter.setPen(text);
        // The text holds escaped mnemonics; TextHideMnemonic draws them as the literal name
        // without an underline, and sizeHint measures with the same flag.
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextHideMnemonic, this->text());
    }
};

// The track the segments sit on: a rounded well with hairlines between two
// segments that are not chosen.
class SegmentTrack final : public QWidget {
public:
    explicit SegmentTrack(QWidget *parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.setBrush(palette().color(QPalette::Base));
        // Half-pixel inset puts the 1 px border on pixel centres so it stays sharp.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        QList<const Segment *> shown;
        // Segments are collected in layout order, skipping hidden ones and any item that is not a
        // Segment; a track without a layout draws no hairlines.
        for (int i = 0; layout() && i < layout()->count(); ++i) {
            const auto *segment = dynamic_cast<const Segment *>(layout()->itemAt(i)->widget());
            if (segment && segment->isVisible())
                shown << segment;
        }
        painter.setPen(QPen(Theme::color(Theme::Color::separator), 1));
        for (qsizetype i = 0; i + 1 < shown.size(); ++i) {
            // With three segments and the middle one chosen, both gaps touch it, so no hairline is
            // drawn.
            if (shown.at(i)->isChecked() || shown.at(i + 1)->isChecked())
                continue;
            // The hairline sits at the right-hand segment's left edge and leaves 7 px free at the
            // top and the bottom.
            const qreal x = shown.at(i + 1)->x() + 0.5;
            painter.drawLine(QPointF(x, 7), QPointF(x, height() - 7));
        }
    }
};

// The section's footer: how the agent inside reaches the daemon.
QString networkNote(const QString &vmName)
{
    return QStringLiteral("The agent in “") + vmName
           + QStringLiteral("” connects to this computer over the shared network provided by Parallels Desktop. "
                            "Its token can’t reach any other VM.");
}

QString boxStyle()
{
    QColor fill = Theme::color(Theme::Color::label);
    fill.setAlphaF(0.05);
    // The label colour at 5% alpha, written as #AARRGGBB so the style sheet keeps the
    // transparency.
    return QStringLiteral("background: %1; border-radius: 6px;").arg(fill.name(QColor::HexArgb));
}

} // namespace

// ---- SnippetPicker

SnippetPicker::SnippetPicker(QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    auto *pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(8);
    // The label and the menu show only in menu style; setSnippets switches between them and the
    // segment track.
    m_menuLabel = plainLabel(pickerTitle);
    pickerRow->addWidget(m_menuLabel);
    m_menu = new QComboBox;
    m_menu->setAccessibleName(pickerTitle);
    m_menuLabel->setBuddy(m_menu);
    pickerRow->addWidget(m_menu);
    m_segments = new SegmentTrack;
    m_segments->setAccessibleName(pickerTitle);
    auto *segmentRow = new QHBoxLayout(m_segments);
    segmentRow->setContentsMargins(1, 1, 1, 1);
    segmentRow->setSpacing(0);
    m_segmentGroup = new QButtonGroup(this);
    // Exclusive, so checking one segment unchecks the one chosen before.
    m_segmentGroup->setExclusive(true);
    pickerRow->addWidget(m_segments);
    pickerRow->addStretch(1);
    column->addLayout(pickerRow);

    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("snippetBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background and radius on the box itself instead of cascading to
    // the label and button inside it; WA_StyledBackground makes a plain QWidget paint that
    // background.
    box->setStyleSheet(QStringLiteral("#snippetBox { ") + boxStyle() + QStringLiteral(" }"));
    auto *boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 10, 10, 10);
    boxRow->setSpacing(8);
    m_text = plainLabel(QString());
    m_text->setFont(Theme::monospaceFont(Theme::TextStyle::callout));
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    boxRow->addWidget(m_text, 1);
    // Starts empty; setSnippets gives it the unmasked text of the shown snippet.
    m_copy = new CopyButton(QString(), copySnippetLabel, false);
    m_copy->setAutoRaise(true);
    m_copy->setSecret(true);
    boxRow->addWidget(m_copy, 0, Qt::AlignTop);
    column->addWidget(box);

    // activated fires for user choices only, not for setCurrentIndex, so setSnippets needs no
    // blocker on the menu.
    connect(m_menu, &QComboBox::activated, this, [this](int index) {
        emit selectionChanged(m_menu->itemData(index).toString());
    });
    // buttonToggled, not buttonClicked: a screen reader's "Toggle" action
    // emits only toggled. setSnippets() checks the caller's selection with
    // the group's signals blocked, so only the user's choice comes out.
    connect(m_segmentGroup, &QButtonGroup::buttonToggled, this, [this](QAbstractButton *button, bool checked) {
        // A change of choice toggles two buttons; only the newly checked one reports its key.
        if (checked)
            emit selectionChanged(button->property("snippetKey").toString());
    });
}

void SnippetPicker::setSnippets(const QMap<QString, QString> &snippets, const QString &selection,
                                const QStringList &secrets)
{
    const QStringList keys = VMPageRules::snippetKeys(snippets);
    // Only the group is blocked: each segment's own toggled still reaches the track, so the
    // hairlines repaint.
    const QSignalBlocker quiet(m_segmentGroup);
    // The menu and the segments are rebuilt only when the key list changes, so the refreshes that
    // follow every model signal keep the same widgets and focus.
    if (keys != m_keys) {
        m_keys = keys;
        m_menu->clear();
        for (QAbstractButton *b : m_segmentGroup->buttons()) {
            m_segmentGroup->removeButton(b);
            // Deleting the button also takes it out of the track's layout.
            delete b;
        }
        for (const QString &key : keys) {
            const QString name = VMPageRules::snippetKeyName(key);
            m_menu->addItem(name, key);
            auto *segment = new Segment;
            segment->setText(escapeMnemonics(name));
            segment->setAccessibleName(name);
            segment->setProperty("snippetKey", key);
            // The track's hairlines go with the choice.
            connect(segment, &QToolButton::toggled, m_segments, qOverload<>(&QWidget::update));
            m_segmentGroup->addButton(segment);
            m_segments->layout()->addWidget(segment);
        }
    }
    m_snippets = snippets;
    // Many keys do not fit side by side: a menu that names itself instead.
    const bool menuStyle = keys.size() > 6;
    m_menuLabel->setVisible(menuStyle);
    m_menu->setVisible(menuStyle);
    m_segments->setVisible(!menuStyle);

    // The picker stays on the caller's selection even when it names no
    // snippet; the box then shows the first one.
    m_menu->setCurrentIndex(m_menu->findData(selection));
    for (QAbstractButton *b : m_segmentGroup->buttons())
        b->setChecked(b->property("snippetKey").toString() == selection);
    m_shownKey = VMPageRules::shownSnippetKey(snippets, selection);
    const QString text = snippets.value(m_shownKey);
    // The label shows the masked text while the copy button gets the original, so a copied snippet
    // carries working tokens.
    m_text->setText(VMPageRules::maskSecrets(text, secrets));
    m_copy->setValue(text);
}

QString SnippetPicker::shownText() const
{
    // The masked text, as the label shows it.
    return m_text->text();
}

QStringList SnippetPicker::itemNames() const
{
    QStringList names;
    for (const QString &key : m_keys)
        names.append(VMPageRules::snippetKeyName(key));
    return names;
}

bool SnippetPicker::isMenuStyle() const
{
    // Same threshold as setSnippets, applied to the keys it was given last.
    return m_keys.size() > 6;
}

void SnippetPicker::pick(const QString &key)
{
    if (isMenuStyle()) {
        const int index = m_menu->findData(key);
        m_menu->setCurrentIndex(index);
        // setCurrentIndex emits no activated, so pick emits it itself and a picked key takes the
        // same path as a user's choice.
        emit m_menu->activated(index);
        return;
    }
    for (QAbstractButton *b : m_segmentGroup->buttons()) {
        if (b->property("snippetKey").toString() == key)
            b->click();
    }
}

// ---- SetupResultSheet

SetupResultSheet::SetupResultSheet(const SetupReport &report, const QStringList &secrets, QWidget *parent)
    : QDialog(parent)
{
    const SetupResult &result = report.result;
    // A success reads as the agent's name followed by "is set up in" and the quoted VM name; a
    // failure uses setupFailedTitle.
    const QString title = result.ok
        ? report.agentName + QStringLiteral(" is set up in “") + report.vmName + QStringLiteral("”")
        : setupFailedTitle(report.agentName);
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    // A fixed width; the word-wrapped title and detail grow downward.
    setFixedWidth(520);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(result.ok ? new SymbolView(QStringLiteral("checkmark.circle.fill"), 30, Theme::Color::green)
                                 : new SymbolView(QStringLiteral("xmark.octagon.fill"), 30, Theme::Color::red),
                       0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = plainLabel(title);
    m_title->setFont(Theme::font(Theme::TextStyle::headline));
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    // Presence decides, not content: an empty message still stands in for
    // the hint.
    QString detail;
    // A failure without a message leaves the detail empty and hidden.
    if (result.message)
        detail = VMPageRules::maskSecrets(*result.message, secrets);
    else if (result.ok)
        detail = QStringLiteral("Restart ") + report.agentName
            + QStringLiteral(" inside the VM so it loads the new server.");
    m_detail = secondaryLabel(detail);
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->setVisible(result.message || result.ok);
    texts->addWidget(m_detail);
    heading->addLayout(texts, 1);
    column->addLayout(heading);

    if (result.log) {
        QLabel *caption = plainLabel(logTitle);
        caption->setFont(Theme::font(Theme::TextStyle::subheadline, QFont::DemiBold));
        column->addWidget(caption);
        m_log = new QPlainTextEdit;
        m_log->setReadOnly(true);
        m_log->setAccessibleName(logTitle);
        m_log->setFont(Theme::monospaceFont(Theme::TextStyle::caption));
        m_log->setPlainText(VMPageRules::maskSecrets(*result.log, secrets));
        m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_log->document()->setDocumentMargin(10);
        // The document's height times the line spacing, plus 24 px, clamped: 5 and 14 px give 94,
        // 1 gives 38 raised to 90, 30 give 444 cut to 220.
        const int wanted = int(m_log->document()->size().height() * QFontMetrics(m_log->font()).lineSpacing()) + 24;
        m_log->setFixedHeight(std::clamp(wanted, 90, 220));
        column->addWidget(m_log);
    }

    auto *buttons = new QHBoxLayout;
    if (result.log) {
        // Copies the unmasked log, unlike the read-only view above it.
        m_copyLog = new CopyButton(*result.log, copyLogLabel, true);
        m_copyLog->setSecret(true);
        buttons->addWidget(m_copyLog);
    }
    buttons->addStretch(1);
    m_done = new QPushButton(doneTitle);
    m_done->setAccessibleName(doneTitle);
    // Default, so Enter accepts the sheet.
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_done);
    column->addLayout(buttons);
}

QString SetupResultSheet::title() const
{
    return m_title->text();
}

QString SetupResultSheet::detail() const
{
    // isVisibleTo judges visibility relative to the sheet, so it holds before the sheet is shown;
    // the const_cast only meets the parameter type.
    return m_detail->isVisibleTo(const_cast<SetupResultSheet *>(this)) ? m_detail->text() : QString();
}

QString SetupResultSheet::shownLog() const
{
    // Null when the result carried no log, since the view is made only then.
    return m_log ? m_log->toPlainText() : QString();
}

bool SetupResultSheet::hasLog() const
{
    return m_log != nullptr;
}

// ---- InsideAgentSection

InsideAgentSection::InsideAgentSection(AppModel &model, const VmEntry &vm, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_vm(vm)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_form = new FormSection(sectionTitle);
    outer->addWidget(m_form);

    // With the details: URLs, token, setup and the snippets.
    m_info = new QWidget;
    auto *info = new QVBoxLayout(m_info);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(12);
    m_urls = new QWidget;
    m_urlLayout = new QVBoxLayout(m_urls);
    m_urlLayout->setContentsMargins(0, 0, 0, 0);
    m_urlLayout->setSpacing(12);
    info->addWidget(m_urls);

    auto *tokenValue = new QWidget;
    auto *tokenRow = new QHBoxLayout(tokenValue);
    tokenRow->setContentsMargins(0, 0, 0, 0);
    // The field and the "not issued" label share the row; refresh shows exactly one of them.
    m_token = new SecretField(QString());
    m_noToken = secondaryLabel(notIssuedText);
    tokenRow->addWidget(m_token);
    tokenRow->addWidget(m_noToken);
    info->addWidget(labelledRow(tokenTitle, {}, tokenValue));

    auto *setupButtons = new QWidget;
    auto *buttonRow = new QHBoxLayout(setupButtons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    for (const auto &[id, name] : setupAgents) {
        // Each agent gets a spinner to the left of its button; refresh shows only the spinner of
        // the setup this section started.
        auto *spinner = new Spinner(10);
        buttonRow->addWidget(spinner);
        auto *button = new QPushButton(name);
        button->setAccessibleName(name);
        buttonRow->addWidget(button);
        // Copies captured by value, so each button's lambda keeps its own agent.
        const QString agentId = id;
        const QString agentName = name;
        connect(button, &QPushButton::clicked, this, [this, agentId, agentName] { runSetup(agentId, agentName); });
        m_setupButtons.append({id, button});
        m_setupSpinners.append({id, spinner});
    }
    // Gives m_setupCaption the caption label, whose text refresh switches with the VM's power
    // state.
    info->addWidget(labelledRow(setupTitle, setupRunningCaption, setupButtons, &m_setupCaption));

    m_manual = new QWidget;
    auto *manual = new QVBoxLayout(m_manual);
    manual->setContentsMargins(0, 0, 0, 0);
    m_manualToggle = new QToolButton;
    m_manualToggle->setText(manualTitle);
    m_manualToggle->setAccessibleName(manualTitle);
    m_manualToggle->setCheckable(true);
    m_manualToggle->setAutoRaise(true);
    m_manualToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_manualToggle->setArrowType(Qt::RightArrow);
    manual->addWidget(m_manualToggle);
    m_picker = new SnippetPicker;
    manual->addWidget(m_picker);
    info->addWidget(m_manual);
    connect(m_manualToggle, &QToolButton::toggled, this, [this](bool open) {
        // refresh sets the toggle back to this value; setChecked with an unchanged state emits
        // nothing, so this does not loop.
        m_showManualSetup = open;
        refresh();
    });
    connect(m_picker, &SnippetPicker::selectionChanged, this, [this](const QString &key) {
        // Kept across refreshes and handed back to setSnippets as the selection.
        m_snippetKey = key;
        refresh();
    });
    m_form->addRow(m_info);

    // Without the details: loading, or why nothing loads.
    auto *missing = new QWidget;
    auto *missingColumn = new QVBoxLayout(missing);
    missingColumn->setContentsMargins(0, 0, 0, 0);
    m_loadingRow = new QWidget;
    auto *loadingLayout = new QHBoxLayout(m_loadingRow);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loadingLayout->setSpacing(8);
    loadingLayout->addWidget(new Spinner(12));
    loadingLayout->addWidget(secondaryLabel(loadingText));
    loadingLayout->addStretch(1);
    missingColumn->addWidget(m_loadingRow);
    m_unloadedRow = new QWidget;
    auto *unloadedLayout = new QHBoxLayout(m_unloadedRow);
    unloadedLayout->setContentsMargins(0, 0, 0, 0);
    unloadedLayout->setSpacing(8);
    m_unloadedText = secondaryLabel(QString());
    unloadedLayout->addWidget(m_unloadedText);
    m_retry = new QPushButton(retryTitle);
    m_retry->setAccessibleName(retryTitle);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        // Asks the model to load the inside details again; a failure shows again through the
        // scoped error below.
        if (m_model)
            m_model->loadInside(m_vm.uuid);
    });
    unloadedLayout->addWidget(m_retry);
    unloadedLayout->addStretch(1);
    missingColumn->addWidget(m_unloadedRow);
    m_form->addRow(missing);

    m_selfManage = new ToggleRow(selfManageTitle, selfManageCaption);
    connect(m_selfManage, &ToggleRow::toggled, this, [this](bool on) {
        if (!m_model)
            return;
        // Sends a patch with only this field set, then refresh sets the toggle from the model's VM
        // entry.
        VmAgentPatch patch;
        patch.insideSelfManage = on;
        m_model->updateAgent(m_vm.uuid, patch);
        refresh();
    });
    m_form->addRow(m_selfManage);

    auto *rotateRow = new QWidget;
    auto *rotateColumn = new QVBoxLayout(rotateRow);
    rotateColumn->setContentsMargins(0, 0, 0, 0);
    auto *rotateLine = new QHBoxLayout;
    rotateLine->addStretch(1);
    m_rotate = new QPushButton(rotateTitle);
    m_rotate->setAccessibleName(rotateTitle);
    rotateLine->addWidget(m_rotate);
    rotateColumn->addLayout(rotateLine);
    // Shows the model's errors for this VM's inside scope, which setVM moves to a new VM.
    m_error = new ScopedError(model, ErrorScope::inside(vm.uuid));
    rotateColumn->addWidget(m_error);
    m_form->addRow(rotateRow);
    connect(m_rotate, &QPushButton::clicked, this, [this] {
        // The answer may come after the section is gone, so the lambda holds a model pointer and
        // the uuid instead of this; it rotates the token for the VM asked about and does nothing
        // once the model is gone.
        QPointer<AppModel> model = m_model;
        const QString uuid = m_vm.uuid;
        Confirmation::ask(this,
                          {QStringLiteral("Rotate the token for “") + m_vm.name + QStringLiteral("”?"), rotateMessage,
                           QStringLiteral("Rotate Token")},
                          [model, uuid] {
                              if (model)
                                  model->rotateInsideToken(uuid);
                          });
    });

    m_form->setFooter(networkNote(vm.name));

    connect(&model, &AppModel::insideChangedForVM, this, [this](const QString &key) {
        // Inside changes for other VMs are ignored by comparing the key made from this VM's uuid.
        if (key == vmKey(m_vm.uuid))
            refresh();
    });
    // Each of these model signals refreshes the whole section, whatever changed.
    for (auto signal : {&AppModel::busyChanged, &AppModel::errorsChanged, &AppModel::daemonReachableChanged,
                        &AppModel::statusChanged, &AppModel::daemonInfoChanged})
        connect(&model, signal, this, &InsideAgentSection::refresh);
    refresh();
}

void InsideAgentSection::setVM(const VmEntry &vm)
{
    m_vm = vm;
    // Error scope and footer follow the new VM before the refresh reads it.
    m_error->setScope(ErrorScope::inside(vm.uuid));
    m_form->setFooter(networkNote(vm.name));
    refresh();
}

QPushButton *InsideAgentSection::setupButton(const QString &agentId) const
{
    for (const auto &[id, button] : m_setupButtons) {
        if (id == agentId)
            return button;
    }
    // Null for an id that no button was made for.
    return nullptr;
}

QStringList InsideAgentSection::urlValues() const
{
    QStringList values;
    // Reads the value of every CopyableValue under the URL rows; while the "Not reported" row is
    // shown there are none, and the list is empty.
    for (CopyableValue *value : m_urls->findChildren<CopyableValue *>())
        values.append(value->value());
    return values;
}

QStringList InsideAgentSection::knownSecrets() const
{
    // Empty without a model, which leaves text unmasked.
    return m_model ? secretsFor(*m_model, m_vm.uuid) : QStringList();
}

void InsideAgentSection::refresh()
{
    // Without a model nothing is updated and the widgets keep their last state.
    if (!m_model)
        return;
    AppModel &model = *m_model;
    const std::optional<InsideInfo> info = model.insideInfo(m_vm.uuid);
    const bool reachable = model.isDaemonReachable();
    const bool running = PowerState::parse(m_vm.state).kind() == PowerState::Kind::running;

    // Hide whole rows, so no empty row keeps its margins.
    m_info->parentWidget()->setVisible(info.has_value());
    if (info) {
        // rebuildURLs returns early when the list has not changed.
        rebuildURLs(info->urls);
        m_token->setVisible(info->token.has_value());
        m_noToken->setVisible(!info->token);
        if (info->token)
            m_token->setSecret(*info->token);
        m_setupCaption->setText(running ? setupRunningCaption : setupStoppedCaption);
        // A setup started from an earlier section may still run.
        const bool setupRuns = !m_settingUp.isEmpty() || model.busy().contains(BusyKey::insideSetup(m_vm.uuid));
        for (const auto &[id, button] : m_setupButtons)
            button->setEnabled(!setupRuns && running);
        for (const auto &[id, spinner] : m_setupSpinners)
            spinner->setVisible(m_settingUp == id);

        // The manual part is hidden when the details carry no snippets.
        m_manual->setVisible(!info->snippets.isEmpty());
        // Rendered scenes of sample data show the snippets open.
        if (!info->snippets.isEmpty() && model.mode() == AppModel::Mode::snapshot && !model.liveSnapshot())
            m_showManualSetup = true;
        m_manualToggle->setChecked(m_showManualSetup);
        m_manualToggle->setArrowType(m_showManualSetup ? Qt::DownArrow : Qt::RightArrow);
        m_picker->setVisible(m_showManualSetup);
        // The stored key may name no snippet; the picker then shows the first one.
        m_picker->setSnippets(info->snippets, m_snippetKey, knownSecrets());
    }

    // Without details, say "loading" only while a load runs or is about to
    // (the page loads once the daemon is reachable); a recorded failure
    // shows below with a retry.
    const bool loading = model.busy().contains(BusyKey::insideLoad(m_vm.uuid));
    const bool failed = model.errors().contains(ErrorScope::inside(m_vm.uuid));
    const bool snapshotMode = model.mode() == AppModel::Mode::snapshot;
    // With no details, no load running or awaited and no failure, snapshot mode shows the loading
    // row; any other mode shows the not-loaded row instead.
    const bool showsLoading = !info && (loading || m_awaitingLoad || (!failed && snapshotMode));
    m_loadingRow->setVisible(showsLoading);
    // Snapshot mode never shows the not-loaded row.
    m_unloadedRow->setVisible(!info && !showsLoading && !snapshotMode);
    m_unloadedText->setText(reachable ? notLoadedText : unreachableText);
    // With a recorded failure and a reachable daemon the text hides, leaving the scoped error and
    // the retry; while unreachable the text shows either way.
    m_unloadedText->setVisible(!failed || !reachable);
    // A retry is offered only while the daemon is reachable.
    m_retry->setVisible(reachable);
    m_loadingRow->parentWidget()->parentWidget()->setVisible(!info);

    const std::optional<VmEntry> current = model.vm(m_vm.uuid);
    // Read from the model's current entry, not from m_vm; off when the model no longer knows the
    // VM.
    m_selfManage->setChecked(current ? current->agent.insideSelfManage : false);
    // Rotation is disabled only while a rotation for this VM is busy.
    m_rotate->setEnabled(!model.busy().contains(BusyKey::insideRotate(m_vm.uuid)));
    // The whole form is disabled while the daemon is unreachable.
    m_form->setEnabled(reachable);
}

void InsideAgentSection::setAwaitingLoad(bool awaiting)
{
    // Lets the loading row show before the model reports the load as busy.
    m_awaitingLoad = awaiting;
    refresh();
}

void InsideAgentSection::rebuildURLs(const QStringList &urls)
{
    // m_urlsBuilt makes the first call build even for an empty list, so the "Not reported" row
    // appears.
    if (m_urlsBuilt && urls == m_shownURLs)
        return;
    m_urlsBuilt = true;
    m_shownURLs = urls;
    while (QLayoutItem *item = m_urlLayout->takeAt(0)) {
        // Items without a widget give null, which is deleted as a no-op.
        delete item->widget();
        delete item;
    }
    if (urls.isEmpty()) {
        m_urlLayout->addWidget(labelledRow(urlTitle, {}, secondaryLabel(notReportedText)));
        return;
    }
    for (const QString &url : urls) {
        // The network name shows under each URL only when there are two or more; a single URL gets
        // an empty, hidden caption.
        const QString caption = urls.size() >= 2 ? MCPEndpointLabel::networkName(url) : QString();
        m_urlLayout->addWidget(labelledRow(urlTitle, caption, new CopyableValue(url, copyURLLabel)));
    }
}

void InsideAgentSection::runSetup(const QString &id, const QString &name)
{
    // One setup per VM at a time: a setup started here or by another section makes this a no-op.
    if (!m_model || !m_settingUp.isEmpty() || m_model->busy().contains(BusyKey::insideSetup(m_vm.uuid)))
        return;
    // Set and refreshed before setUp starts, so the buttons are disabled and the spinner shows
    // before the first await.
    m_settingUp = id;
    refresh();
    setUp(id, name);
}

QCoro::Task<> InsideAgentSection::setUp(QString id, QString name)
{
    // Both guards are checked after the await, when the section or the model may have been
    // destroyed.
    QPointer<InsideAgentSection> self(this);
    QPointer<AppModel> model = m_model;
    const QString uuid = m_vm.uuid;
    const QString vmName = m_vm.name;
    // Never cancelled: the guest is being changed whether or not anyone
    // still looks. The result shows here if this section is still there;
    // otherwise a failure waits in the model for the next section.
    const SetupResult result = co_await model->setUpInside(uuid, id);
    // With the model gone, the result is dropped.
    if (!model)
        co_return;
    if (!self) {
        // With the section gone, only a failure is kept, as a scoped error for the next section,
        // with its message masked; a success is dropped.
        if (!result.ok) {
            QString message = setupFailedTitle(name);
            // An empty message adds nothing, leaving only the title text.
            if (result.message && !result.message->isEmpty())
                message += QStringLiteral(": ") + VMPageRules::maskSecrets(*result.message, secretsFor(*model, uuid));
            model->showError(ErrorScope::inside(uuid), message);
        }
        co_return;
    }
    m_settingUp.clear();
    // Clearing m_settingUp first lets refresh enable the buttons again and hide the spinner.
    refresh();
    // Each report gets a fresh uuid.
    const SetupReport report{QUuid::createUuid(), name, vmName, result};
    auto *sheet = new SetupResultSheet(report, knownSecrets(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() shows the sheet window-modal without blocking; WA_DeleteOnClose frees it when it
    // closes.
    sheet->open();
}
