/*
 * Builds the scrollable page that walks the user through installing the command-line tool: a
 * centred header, a card of three numbered steps, the Check Again and Choose buttons, the list of
 * places searched and an error line for the model's cli scope. The constructor lays everything out
 * once, and refresh() rewrites the parts that depend on the model's repository hint, CLI path
 * override and paths directory; it runs on construction and whenever the hint or override signal
 * fires. The tool chooser and terminal opener are process-wide function objects; while they are
 * empty the page falls back to its own file dialog and to a terminal found on PATH. Check Again
 * asks the model to recheck and shows a spinner for a fixed time.
 */
#include "pages/OnboardingPage.h"

#include "model/AppModel.h"
#include "pages/OnboardingTexts.h"
#include "model/ToolSafety.h"
#include "widgets/CopyableValues.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/FileChooser.h"
#include "widgets/FormLayout.h"
#include "widgets/IconTiles.h"
#include "widgets/ScrollAreaAccessible.h"
#include "widgets/StateMarks.h"
#include "widgets/Theme.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char *const pageTitle = "Install the Quorvex tools";
const char *const pageText =
    "Quorvex for Parallels Desktop. This app is the control panel for a small background service, the daemon, that "
    "connects AI agents to the virtual machines. It comes with the quorvex command (hostwarden still works). Install "
    "it once and you’re set.";
const char *const stepOneNoHint = "Open Terminal in your copy of the Quorvex repository";
const char *const stepOneWithHint = "Open Terminal";
const char *const stepOneNoHintText = "The folder that contains scripts/install.sh.";
const char *const openTerminalTitle = "Open Terminal";
// Shown in place of the Open Terminal button when no opener is set and no terminal executable is
// found, or when opening one failed.
const char *const noTerminalText = "No terminal app was found here. Open one yourself, go to that folder and run the "
                                   "command below.";
const char *const stepTwoTitle = "Run the installer";
const char *const stepTwoText =
    "It installs the quorvex command and records where it put it. hostwarden and ostrelle are the same command.";
const char *const stepThreeTitle = "Come back here";
const char *const stepThreeText = "The app finds the tool and starts the daemon by itself.";
const char *const checkAgainTitle = "Check Again";
const char *const checkingLabel = "Checking installation";
const char *const checkAgainHint = "Looks for the quorvex command-line tool";
const char *const chooseTitle = "Choose the Tool…";
const char *const chooseHint = "Select the quorvex executable manually";
const char *const dialogTitle = "Choose the quorvex Command-Line Tool";
const char *const placesTitle = "Looked for it in";

// How long "Check Again" shows its progress indicator, whatever the check takes.
constexpr int checkingMilliseconds = 1000;

// A function-local static, so a chooser set through setToolChooser holds for every page until
// replaced; chooseTool tests it for emptiness at each click and uses the built-in file dialog when
// it is empty.
OnboardingPage::ToolChooser &toolChooser()
{
    static OnboardingPage::ToolChooser chooser;
    return chooser;
}

// Same pattern as the chooser: when empty, refresh and openTerminal fall back to findTerminal and
// a detached process.
OnboardingPage::TerminalOpener &terminalOpener()
{
    static OnboardingPage::TerminalOpener opener;
    return opener;
}

// Wrapping alone does not give the label a correct height in the fixed columns; labels placed
// there still go through fitHeight.
QLabel *secondary(const QString &text)
{
    QLabel *label = secondaryLabel(text);
    label->setWordWrap(true);
    return label;
}

// A step's number on a circle in the accent colour.
class StepNumber final : public QWidget {
public:
    // The fixed 24 × 24 size is the 24 subtracted when stepTextWidth is derived.
    StepNumber(int number, QWidget *parent = nullptr) : QWidget(parent), m_number(number) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(Theme::Color::accent));
        painter.drawEllipse(rect());
        painter.setPen(Qt::white);
        painter.setFont(Theme::font(Theme::TextStyle::callout, QFont::Bold));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
    }

private:
    int m_number;
};

// The card behind the steps: a rounded box with a hairline border.
class StepsCard final : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        Theme::paintGroupBox(painter, rect(), 12);
    }
};

// The command in a tinted box.
class CommandBox final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::withAlpha(Theme::color(Theme::Color::tertiaryLabel), 0.18));
            painter.drawRoundedRect(rect(), 6, 6);
        }
        QLabel::paintEvent(event);
    }
};

// The widths of the page's fixed columns: the header text, and the text
// column inside the steps card (card, its padding, the number and spacing).
constexpr int headerWidth = 520;
constexpr int cardWidth = 580;
// 580 − 2 × 20 − 24 − 12 = 504: the card minus its 20-pixel padding on each side, the StepNumber
// width, and the 12-pixel spacing between number and texts.
constexpr int stepTextWidth = cardWidth - 2 * 20 - 24 - 12;

// A wrapping label in a fixed column, given the height its text needs there.
// Nested layouts with alignments do not pass height-for-width through
// reliably, so the label carries the height itself.
void fitHeight(QLabel *label, int width)
{
    label->setFixedWidth(width);
    // Needs word wrap already on, otherwise heightForWidth gives no useful height for the width.
    label->setFixedHeight(label->heightForWidth(width));
}

// The number is pinned to the top of the row so it stays level with the title when the content
// runs to several lines; the title's font is set here, so callers pass a plain label, and the text
// column takes all spare width.
QWidget *step(int number, QLabel *title, const QList<QWidget *> &content)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new StepNumber(number), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    title->setFont(Theme::font(Theme::TextStyle::headline, QFont::DemiBold));
    texts->addWidget(title);
    for (QWidget *widget : content)
        texts->addWidget(widget);
    layout->addLayout(texts, 1);
    return row;
}

} // namespace

void OnboardingPage::setToolChooser(ToolChooser chooser)
{
    toolChooser() = std::move(chooser);
}

void OnboardingPage::setTerminalOpener(TerminalOpener opener)
{
    // Unlike the chooser, this one is read by refresh to decide which of button and hint to show,
    // so a page already built changes that only on its next refresh.
    terminalOpener() = std::move(opener);
}

FileChooser *OnboardingPage::makeToolDialog(QWidget *parent)
{
    auto *dialog = new FileChooser(parent, QString::fromUtf8(dialogTitle));
    // ExistingFile with AcceptOpen means only a file that already exists can be returned.
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    // Tools often live in hidden folders (~/.local/bin).
    dialog->setFilter(dialog->filter() | QDir::Hidden);
    return dialog;
}

std::optional<QString> OnboardingPage::findTerminal()
{
    // Names are tried in order and the first one findExecutable locates on PATH wins; none found
    // gives nullopt. It runs on every refresh and every Open Terminal press, so a terminal
    // installed later is picked up.
    for (const char *name : {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "kgx", "xterm"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return std::nullopt;
}

OnboardingPage::OnboardingPage(AppModel &model, QWidget *parent)
    : QScrollArea(parent)
    , m_model(&model)
{
    installScrollAreaAccessible();
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(22);

    // Header.
    auto *header = new QVBoxLayout;
    header->setSpacing(10);
    header->addWidget(new AppIconImage(96), 0, Qt::AlignHCenter);
    auto *title = plainLabel(QString::fromUtf8(pageTitle));
    title->setFont(Theme::font(Theme::TextStyle::title, QFont::DemiBold));
    header->addWidget(title, 0, Qt::AlignHCenter);
    auto *text = secondary(QString::fromUtf8(pageText));
    text->setAlignment(Qt::AlignHCenter);
    // Fixed widths: a wrapping label placed with an alignment gets its
    // height from a width of its own choosing, and would be cut otherwise.
    fitHeight(text, headerWidth);
    header->addWidget(text, 0, Qt::AlignHCenter);
    layout->addLayout(header);

    // Steps.
    auto *card = new StepsCard;
    card->setFixedWidth(cardWidth);
    auto *steps = new QVBoxLayout(card);
    steps->setContentsMargins(20, 20, 20, 20);
    steps->setSpacing(14);
    // Left empty here; refresh fills both step-one labels because their wording depends on whether
    // a repository hint exists.
    m_stepOneTitle = plainLabel(QString());
    m_stepOneText = secondary(QString());
    m_openTerminal = new QPushButton(QString::fromUtf8(openTerminalTitle));
    m_terminalHint = secondary(QString::fromUtf8(noTerminalText));
    auto *terminalRow = new QWidget;
    auto *terminalLayout = new QHBoxLayout(terminalRow);
    terminalLayout->setContentsMargins(0, 0, 0, 0);
    terminalLayout->addWidget(m_openTerminal);
    terminalLayout->addWidget(m_terminalHint);
    terminalLayout->addStretch(1);
    steps->addWidget(step(1, m_stepOneTitle, {m_stepOneText, terminalRow}));

    auto *commandRow = new QWidget;
    auto *commandLayout = new QHBoxLayout(commandRow);
    commandLayout->setContentsMargins(0, 0, 0, 0);
    commandLayout->setSpacing(8);
    m_command = new CommandBox;
    m_command->setTextFormat(Qt::PlainText);
    m_command->setFont(Theme::monospaceFont(Theme::TextStyle::body));
    m_command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_command->setWordWrap(true);
    m_command->setContentsMargins(10, 6, 10, 6);
    m_command->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_copy = new CopyButton(QString(), QStringLiteral("Copy command"), false);
    m_copy->setAutoRaise(true);
    commandLayout->addWidget(m_command, 1);
    commandLayout->addWidget(m_copy);
    QLabel *stepTwo = secondary(QString::fromUtf8(stepTwoText));
    fitHeight(stepTwo, stepTextWidth);
    QLabel *stepThree = secondary(QString::fromUtf8(stepThreeText));
    fitHeight(stepThree, stepTextWidth);
    // The hint is fitted even though refresh may hide it, so it has the right height whenever it
    // is shown.
    fitHeight(m_terminalHint, stepTextWidth);
    steps->addWidget(step(2, plainLabel(QString::fromUtf8(stepTwoTitle)), {commandRow, stepTwo}));
    steps->addWidget(step(3, plainLabel(QString::fromUtf8(stepThreeTitle)), {stepThree}));
    layout->addWidget(card, 0, Qt::AlignHCenter);

    // Buttons.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_checkAgain = new QPushButton(QString::fromUtf8(checkAgainTitle));
    m_checkAgain->setDefault(true);
    m_checkAgain->setAccessibleDescription(QString::fromUtf8(checkAgainHint));
    // Fixes the minimum at the width the title needs, so the button keeps its size when
    // setChecking empties its text to show the spinner.
    m_checkAgain->setMinimumWidth(m_checkAgain->sizeHint().width());
    // The spinner is laid out inside the button itself, centred over where the title was.
    auto *spinnerLayout = new QHBoxLayout(m_checkAgain);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    m_checkSpinner = new Spinner(14);
    spinnerLayout->addWidget(m_checkSpinner, 0, Qt::AlignCenter);
    m_checkSpinner->hide();
    m_chooseTool = new QPushButton(QString::fromUtf8(chooseTitle));
    m_chooseTool->setAccessibleDescription(QString::fromUtf8(chooseHint));
    buttons->addWidget(m_checkAgain);
    buttons->addWidget(m_chooseTool);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // Where the tool was looked for.
    m_places = new QVBoxLayout;
    m_places->setSpacing(4);
    auto *placesHeader = plainLabel(QString::fromUtf8(placesTitle));
    placesHeader->setFont(Theme::font(Theme::TextStyle::caption, QFont::DemiBold));
    Theme::setForeground(placesHeader, Theme::Color::secondaryLabel);
    m_places->addWidget(placesHeader, 0, Qt::AlignHCenter);
    layout->addLayout(m_places);

    // Centred by stretches, not by an alignment: a wrapped message then gets
    // the height it needs at its own width (see fitHeight).
    auto *error = new ScopedError(model, ErrorScope::cli());
    error->setFixedWidth(headerWidth);
    auto *errorRow = new QHBoxLayout;
    errorRow->addStretch(1);
    errorRow->addWidget(error);
    errorRow->addStretch(1);
    layout->addLayout(errorRow);
    // The trailing stretch keeps the content at the top when the page is taller than it needs.
    layout->addStretch(1);
    setWidget(content);

    connect(m_checkAgain, &QPushButton::clicked, this, &OnboardingPage::checkAgain);
    connect(m_chooseTool, &QPushButton::clicked, this, &OnboardingPage::chooseTool);
    connect(m_openTerminal, &QPushButton::clicked, this, &OnboardingPage::openTerminal);
    connect(&model, &AppModel::repositoryHintChanged, this, &OnboardingPage::refresh);
    connect(&model, &AppModel::cliPathOverrideChanged, this, &OnboardingPage::refresh);
    // Sets the initial button title, accessible name and hidden spinner through the same path
    // later toggles use.
    setChecking(false);
    refresh();
}

QStringList OnboardingPage::searchedPlaces() const
{
    QStringList places;
    // Returns the places in the order refresh added them, which is the order searchedLocations
    // gave.
    for (const QLabel *label : m_placeLabels)
        places << label->text();
    return places;
}

void OnboardingPage::refresh()
{
    // m_model is a QPointer, so once the model is gone refresh leaves the page as it was.
    if (!m_model)
        return;
    const std::optional<QString> &hint = m_model->repositoryHint();
    const QString home = QDir::homePath();
    m_stepOneTitle->setText(QString::fromUtf8(hint ? stepOneWithHint : stepOneNoHint));
    m_stepOneText->setText(hint ? QStringLiteral("Your checkout is at ") + OnboardingTexts::abbreviateHome(*hint, home)
                                      + QStringLiteral(".")
                                : QString::fromUtf8(stepOneNoHintText));
    // The button shows when either an opener is injected or a terminal is found; otherwise the
    // hint explains what to do by hand.
    const bool canOpenTerminal = terminalOpener() || findTerminal();
    m_openTerminal->setVisible(canOpenTerminal);
    m_terminalHint->setVisible(!canOpenTerminal);
    const QString command = OnboardingTexts::installCommand(hint);
    m_command->setText(command);
    m_copy->setValue(command);
    // At most two lines; a longer path is cut rather than pushing the card.
    const int commandWidth = stepTextWidth - 8 - m_copy->sizeHint().width();
    m_command->setFixedWidth(commandWidth);
    m_command->setFixedHeight(std::min(m_command->heightForWidth(commandWidth),
                                       m_command->fontMetrics().lineSpacing() * 2 + 12));
    // Refitted on each refresh because the text just changed and may need a different number of
    // lines.
    fitHeight(m_stepOneText, stepTextWidth);

    const QStringList places =
        OnboardingTexts::searchedLocations(m_model->cliPathOverride(), m_model->paths().directory, home);
    // Deleting the old labels also takes them out of m_places, so the list never piles up across
    // refreshes.
    qDeleteAll(m_placeLabels);
    m_placeLabels.clear();
    for (const QString &place : places) {
        auto *label = plainLabel(place);
        label->setFont(Theme::monospaceFont(Theme::TextStyle::caption));
        Theme::setForeground(label, Theme::Color::secondaryLabel);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_places->addWidget(label, 0, Qt::AlignHCenter);
        m_placeLabels << label;
    }
}

void OnboardingPage::setChecking(bool checking)
{
    m_checking = checking;
    // The text is emptied so only the spinner shows in the button, while the accessible name still
    // says "Checking installation".
    m_checkAgain->setText(checking ? QString() : QString::fromUtf8(checkAgainTitle));
    m_checkSpinner->setVisible(checking);
    m_checkAgain->setAccessibleName(QString::fromUtf8(checking ? checkingLabel : checkAgainTitle));
}

void OnboardingPage::checkAgain()
{
    if (!m_model)
        return;
    setChecking(true);
    // The spinner's duration is independent of this call; it stays for checkingMilliseconds even
    // if the check ends sooner.
    m_model->recheckInstallation();
    // Each press has its own timer, so the first one to end restores the label.
    QTimer::singleShot(checkingMilliseconds, this, [this] { setChecking(false); });
}

void OnboardingPage::chooseTool()
{
    if (toolChooser()) {
        // The injected chooser runs synchronously with this page as parent; nullopt counts as
        // cancelled and changes nothing.
        const std::optional<QString> path = toolChooser()(this);
        if (path && m_model)
            ToolSafety::choose(*m_model, *path);
        return;
    }
    // When this returns true no second dialog is made.
    if (FileChooser::raiseOpenOver(this))
        return;
    // Opened without a loop of its own: the tool search goes on meanwhile and
    // may find the tool and replace this page, which gives its dialog up.
    QPointer self(this);
    makeToolDialog(this)->ask([self](const QString &path) {
        if (self && self->m_model)
            ToolSafety::choose(*self->m_model, path);
    });
}

void OnboardingPage::openTerminal()
{
    if (!m_model)
        return;
    // With no repository hint the terminal opens in the home folder, matching the step-one text
    // that asks the user to go to the folder themselves.
    const QString folder = m_model->repositoryHint().value_or(QDir::homePath());
    bool opened = false;
    if (terminalOpener()) {
        opened = terminalOpener()(folder);
    } else if (const auto terminal = findTerminal()) {
        // The folder is handed over as the working directory, never through
        // a shell, so nothing in its name is interpreted.
        opened = QProcess::startDetached(*terminal, {}, folder);
    }
    // Set both ways, so a later successful open hides a hint an earlier failure showed; the next
    // refresh sets it again from availability alone.
    m_terminalHint->setVisible(!opened);
}
