/*
 * Builds the settings page as a scrolling form of sections (menu bar, notifications, background,
 * screenshots, command-line tool, daemon, about) over one AppModel, plus the fixed-size window
 * that hosts it. Controls write straight to the model, and a single refresh() reads every shown
 * value back from the model; it is called after each control change and on each model signal, so
 * the form always mirrors the model rather than the last click. Error rows follow their content's
 * visibility, and the diagnostics and legal sheets are opened one at a time as self-deleting modal
 * dialogs.
 */
#include "settings/SettingsView.h"

#include "daemon/DaemonDiscovery.h"
#include "daemon/StatePaths.h"
#include "model/AppModel.h"
#include "model/AppVersion.h"
#include "model/NotificationService.h"
#include "settings/DiagnosticsRequests.h"
#include "settings/DiagnosticsSheet.h"
#include "settings/FileDesktop.h"
#include "settings/LegalSheet.h"
#include "settings/SizeField.h"
#include "settings/SupportContact.h"
#include "model/ToolSafety.h"
#include "widgets/SymbolIcon.h"
#include "widgets/Theme.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Texts of the form, in the order they appear.
const QString menuBarTitle = QStringLiteral("Show in menu bar");
const QString menuBarDetail = QStringLiteral("Every VM’s agent switches one click away, and an icon that lights up while agents work.");
const QString notifyTitle = QStringLiteral("Notify when an agent starts working on a VM");
const QString notifyDetail = QStringLiteral("One notification per agent session and VM.");
// On this desktop "not allowed" means no notification server is there to ask.
const QString notificationsOffText = QStringLiteral(
    "No notification service answers on the session bus, so Quorvex can’t show notifications. Start your "
    "desktop’s notification service, then come back to this page.");
const QString backgroundTitle = QStringLiteral("Keep running in the background");
const QString backgroundDetail = QStringLiteral(
    "Starts the daemon at login and keeps it running after you quit this app, so agents can reach your VMs anytime.");
const QString removingLoginItem = QStringLiteral("Removing the login item…");
const QString installingLoginItem = QStringLiteral("Installing the login item…");
const QString screenshotsFooter = QStringLiteral(
    "Screenshots agents receive are scaled down to fit. Smaller images are faster and use fewer tokens.");
const QString cliFooter = QStringLiteral("The app runs “quorvex daemon run” from here when the daemon isn’t running.");
const QString daemonFooter = QStringLiteral(
    "The daemon serves agents on this port, on 127.0.0.1 and the shared network provided by Parallels Desktop.");
const QString aboutFooter = QStringLiteral(
    "Parallels is a registered trademark of Parallels International GmbH. Quorvex is not affiliated with or endorsed by Parallels.");
const QString chooserTitle = QStringLiteral("Choose the quorvex Command-Line Tool");
const QString noFileManagerStart = QStringLiteral("There’s no file manager to show the tool in. It’s in the folder ");

// Maps where the command-line tool was found to the caption under its path.
QString sourceCaption(CLILocation::Source source)
{
    switch (source) {
    case CLILocation::Source::userChoice:
        return QStringLiteral("Chosen by you");
    case CLILocation::Source::bundled:
        return QStringLiteral("Included in this app");
    case CLILocation::Source::installRecord:
        return QStringLiteral("Recorded by the installer");
    case CLILocation::Source::standardLocation:
        return QStringLiteral("Found in a standard location");
    }
    // Reached only for a value outside the four listed sources; the caption is then empty.
    return {};
}

// Lays widgets out in a margin-free row; each nullptr in the list becomes a stretch, so {button,
// nullptr} pins the button left, and leadingStretch pushes all of them right.
QWidget *hbox(std::initializer_list<QWidget *> widgets, int spacing, bool leadingStretch = false)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    if (leadingStretch)
        layout->addStretch(1);
    for (QWidget *widget : widgets) {
        if (widget)
            layout->addWidget(widget, 0, Qt::AlignVCenter);
        else
            layout->addStretch(1);
    }
    return row;
}

// Keeps a form row shown exactly while its content is (an error row that is
// empty most of the time), so no blank row stands between the hairlines.
class RowFollower final : public QObject {
public:
    // Parented to the content, so the follower is deleted together with the widget it watches; the
    // row is matched to the content's state at once, before any event arrives.
    RowFollower(QWidget *row, QWidget *content)
        : QObject(content)
        , m_row(row)
    {
        content->installEventFilter(this);
        m_row->setVisible(!content->isHidden());
    }

protected:
    // ShowToParent and HideToParent arrive when the content itself is shown or hidden, and
    // isHidden() reads that explicit flag rather than whether an ancestor is visible, so the row
    // tracks the content even while the page is off screen. Returning false lets the event go on
    // as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
            m_row->setVisible(!static_cast<QWidget *>(watched)->isHidden());
        return false;
    }

private:
    QWidget *m_row;
};

// Adds the content as a row and ties that row's visibility to the content's.
void addFollowingRow(FormSection *section, QWidget *content)
{
    new RowFollower(section->addRow(content), content);
}

// A one-line path, cut in the middle when it does not fit; the whole path
// stays in the tooltip and in what a screen reader reads.
class MiddleElidedLabel final : public QLabel {
public:
    // Right-aligned so a short path sits against the trailing edge of the form row, like the
    // caption beneath it.
    MiddleElidedLabel()
    {
        // The colour first: selectable text adds a child of its own.
        Theme::setForeground(this, Theme::Color::label);
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // Stores the full text separately because the label's own text is replaced by the elided form
    // on every resize.
    void setFullText(const QString &text)
    {
        m_full = text;
        // A tooltip takes markup when the text looks like it; escaped inside
        // a paragraph, a path is shown as it stands.
        setToolTip(QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>"));
        setAccessibleName(text);
        elide();
    }
    const QString &fullText() const { return m_full; }
    // Asks for the whole path's width plus a little slack, while the minimum of 40 lets the layout
    // shrink it, which is when the middle gets cut.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(m_full) + 2, QLabel::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Elides to the current width, but never below 40 pixels, so a label not yet laid out still
    // shows a few characters rather than none.
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, qMax(width(), 40))); }
    QString m_full;
};
}

// ---- SettingsSwitch

SettingsSwitch::SettingsSwitch(const QString &title, const QString &detail, QWidget *parent)
    : QWidget(parent)
    , m_toggle(new QCheckBox)
{
    // Title and detail stack on the left and take the spare width; the checkbox stays at its own
    // size on the right, centred vertically.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = plainLabel(title);
    titleLabel->setWordWrap(true);
    // The buddy ties the title label to the checkbox, so the title's mnemonic moves focus to it.
    titleLabel->setBuddy(m_toggle);
    auto *detailLabel = plainLabel(detail);
    detailLabel->setWordWrap(true);
    detailLabel->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(detailLabel, Theme::Color::secondaryLabel);
    texts->addWidget(titleLabel);
    texts->addWidget(detailLabel);
    layout->addLayout(texts, 1);
    m_toggle->setAccessibleName(title);
    m_toggle->setAccessibleDescription(detail);
    layout->addWidget(m_toggle, 0, Qt::AlignVCenter);
}

// Signals are blocked so that refresh() setting the box from the model does not emit toggled,
// which would write the same value back to the model and call refresh() again.
void SettingsSwitch::showChecked(bool on)
{
    const QSignalBlocker quiet(m_toggle);
    m_toggle->setChecked(on);
}

// ---- SettingsView

SettingsView::SettingsView(AppModel &model, bool answersDiagnosticsRequests, QWidget *parent)
    : FormPage(parent)
    , m_model(&model)
    , m_answersRequests(answersDiagnosticsRequests)
{
    // A failed policy change (notifications, screenshot size) would otherwise
    // only show as a switch or field jumping back.
    m_policyError = new ScopedError(model, ErrorScope::policy());
    // Placed first, above all sections, so the scroll-to on a policy error lands at the top of the
    // form.
    addSection(m_policyError);

    // Menu Bar
    auto *menuBarSection = new FormSection(QStringLiteral("Menu Bar"));
    m_menuBar = new SettingsSwitch(menuBarTitle, menuBarDetail);
    menuBarSection->addRow(m_menuBar);
    addSection(menuBarSection);
    // refresh() right after the write re-reads the model, so the switch shows what the model now
    // holds rather than what was clicked.
    connect(m_menuBar->toggle(), &QCheckBox::toggled, this, [this](bool on) {
        if (m_model)
            m_model->setShowMenuBar(on);
        refresh();
    });

    // Notifications
    auto *notificationsSection = new FormSection(QStringLiteral("Notifications"));
    m_notify = new SettingsSwitch(notifyTitle, notifyDetail);
    notificationsSection->addRow(m_notify);
    auto *offText = plainLabel(notificationsOffText);
    offText->setFont(Theme::font(Theme::TextStyle::callout));
    offText->setWordWrap(true);
    Theme::setForeground(offText, Theme::Color::secondaryLabel);
    m_openSystemSettings = new QPushButton(QStringLiteral("Open System Settings…"));
    connect(m_openSystemSettings, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->notifications().openSystemSettings();
    });
    auto *offRow = new QWidget;
    auto *offLayout = new QHBoxLayout(offRow);
    offLayout->setContentsMargins(0, 0, 0, 0);
    offLayout->setSpacing(8);
    offLayout->addWidget(new SymbolView(QStringLiteral("bell.slash"), 16, Theme::Color::orange));
    offLayout->addWidget(offText, 1);
    offLayout->addWidget(m_openSystemSettings);
    // The returned row is kept so refresh() can show it only while notifications are denied.
    m_notificationsOff = notificationsSection->addRow(offRow);
    addSection(notificationsSection);
    // Only the changed field is set in the patch, so the other policy values are left to the
    // model.
    connect(m_notify->toggle(), &QCheckBox::toggled, this, [this](bool on) {
        if (m_model) {
            PolicyPatch patch;
            patch.notifyOnAgentStart = on;
            m_model->updatePolicy(patch);
        }
        refresh();
    });

    // Background
    auto *backgroundSection = new FormSection(QStringLiteral("Background"));
    m_background = new SettingsSwitch(backgroundTitle, backgroundDetail);
    backgroundSection->addRow(m_background);
    m_progressText = plainLabel(QString());
    Theme::setForeground(m_progressText, Theme::Color::secondaryLabel);
    // The nullptr in the row becomes a trailing stretch, keeping the spinner and text together at
    // the left.
    m_progressRow = backgroundSection->addRow(hbox({new Spinner(12), m_progressText, nullptr}, 8));
    addFollowingRow(backgroundSection, new ScopedError(model, ErrorScope::background()));
    addSection(backgroundSection);
    connect(m_background->toggle(), &QCheckBox::toggled, this, [this](bool on) {
        if (m_model)
            m_model->setKeepRunningInBackground(on);
        refresh();
    });

    // Screenshots for Agents
    m_screenshots = new FormSection(QStringLiteral("Screenshots for Agents"));
    // Each field reports only its own dimension and passes std::nullopt for the other.
    m_width = new SizeField(QStringLiteral("Maximum width"), {320, 3840}, 64, [this](qint64 width) {
        if (m_model)
            m_model->setScreenshotSize(width, std::nullopt);
    });
    m_height = new SizeField(QStringLiteral("Maximum height"), {240, 2160}, 50, [this](qint64 height) {
        if (m_model)
            m_model->setScreenshotSize(std::nullopt, height);
    });
    m_screenshots->addRow(QStringLiteral("Maximum width"), m_width);
    m_screenshots->addRow(QStringLiteral("Maximum height"), m_height);
    m_screenshots->setFooter(screenshotsFooter);
    addSection(m_screenshots);

    // Command-Line Tool
    auto *cliSection = new FormSection(QStringLiteral("Command-Line Tool"));
    // Kept as a QLabel pointer in the member; refreshCLI() and locationShown() cast it back, which
    // holds because it is always created here as a MiddleElidedLabel.
    auto *pathLabel = new MiddleElidedLabel;
    m_locationText = pathLabel;
    m_locationCaption = plainLabel(QString());
    m_locationCaption->setFont(Theme::font(Theme::TextStyle::caption));
    m_locationCaption->setAlignment(Qt::AlignRight);
    Theme::setForeground(m_locationCaption, Theme::Color::secondaryLabel);
    auto *location = new QWidget;
    auto *locationLayout = new QVBoxLayout(location);
    locationLayout->setContentsMargins(0, 0, 0, 0);
    locationLayout->setSpacing(2);
    locationLayout->addWidget(m_locationText);
    locationLayout->addWidget(m_locationCaption, 0, Qt::AlignRight);
    location->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    cliSection->addRow(QStringLiteral("Location"), location);
    m_missingTool = new InlineError(QString());
    m_missingToolRow = cliSection->addRow(m_missingTool);
    m_showInFinder = new QPushButton(QStringLiteral("Show in Folder"));
    m_useDefault = new QPushButton(QStringLiteral("Use Default"));
    m_choose = new QPushButton(QStringLiteral("Choose…"));
    // Leading stretch puts the three buttons at the right end of the row.
    m_cliButtons = hbox({m_showInFinder, m_useDefault, m_choose}, 8, true);
    cliSection->addRow(m_cliButtons);
    addFollowingRow(cliSection, new ScopedError(model, ErrorScope::cli()));
    cliSection->setFooter(cliFooter);
    addSection(cliSection);
    connect(m_showInFinder, &QPushButton::clicked, this, &SettingsView::revealCLI);
    connect(m_useDefault, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->resetCLIChoice();
    });
    connect(m_choose, &QPushButton::clicked, this, &SettingsView::chooseCLI);

    // Daemon
    auto *daemonSection = new FormSection(QStringLiteral("Daemon"));
    m_port = plainLabel(QString());
    m_port->setTextInteractionFlags(Qt::TextSelectableByMouse);
    daemonSection->addRow(QStringLiteral("Port"), m_port);
    m_daemonVersion = plainLabel(QString());
    m_daemonVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_daemonVersionRow = daemonSection->addRow(QStringLiteral("Version"), m_daemonVersion);
    m_runDiagnostics = new QPushButton(QStringLiteral("Run Diagnostics…"));
    m_runDiagnostics->setAccessibleDescription(QStringLiteral("Runs checks for Parallels Desktop, the daemon, and optionally a VM"));
    m_runDiagnostics->setAccessibleName(QStringLiteral("Run Diagnostics…"));
    daemonSection->addRow(QStringLiteral("Diagnostics"), m_runDiagnostics);
    daemonSection->setFooter(daemonFooter);
    addSection(daemonSection);
    connect(m_runDiagnostics, &QPushButton::clicked, this, &SettingsView::openDiagnostics);

    // About
    auto *aboutSection = new FormSection(QStringLiteral("About"));
    auto *appVersion = plainLabel(applicationVersionText(AppVersion::applicationInfo()));
    appVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
    aboutSection->addRow(QStringLiteral("Version"), appVersion);
    // The support row is added only when the address is non-empty after trimming, so m_supportRow
    // stays unset otherwise.
    const QString support = QString::fromUtf8(SupportContact::address).trimmed();
    if (!support.isEmpty()) {
        auto *address = plainLabel(support);
        address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_supportRow = aboutSection->addRow(QStringLiteral("Support"), address);
    }
    m_legalButton = new QPushButton(QStringLiteral("Acknowledgements and Legal…"));
    m_legalButton->setToolTip(QStringLiteral("License, third-party notices, and privacy"));
    m_legalButton->setAccessibleName(QStringLiteral("Acknowledgements and Legal"));
    aboutSection->addRow(hbox({m_legalButton, nullptr}, 0));
    aboutSection->setFooter(aboutFooter);
    addSection(aboutSection);
    connect(m_legalButton, &QPushButton::clicked, this, &SettingsView::openLegal);
    // The trailing stretch takes any spare height, keeping the sections packed at the top.
    addStretch();

    // Each of these model signals triggers a full refresh of the page, so no control keeps state
    // of its own between refreshes.
    for (auto signal : {&AppModel::statusChanged, &AppModel::connectionChanged, &AppModel::daemonReachableChanged, &AppModel::cachedShowMenuBarChanged,
                        &AppModel::keepRunningInBackgroundChanged, &AppModel::busyChanged, &AppModel::cliLocationChanged,
                        &AppModel::cliPathOverrideChanged, &AppModel::daemonInfoChanged})
        connect(&model, signal, this, &SettingsView::refresh);
    connect(&model.notifications(), &NotificationService::authorizationChanged, this, &SettingsView::refresh);
    // Deferred by one turn of the event loop so the error row has been shown and laid out before
    // the scroll area measures where it is.
    connect(&model, &AppModel::errorsChanged, this, [this] {
        if (m_model && m_model->errors().contains(ErrorScope::policy()))
            QTimer::singleShot(0, this, [this] { scrollArea()->ensureWidgetVisible(m_policyError); });
    });
    // Only the page built with answersDiagnosticsRequests true takes requests; the settings window
    // passes false.
    if (m_answersRequests) {
        connect(&model, &AppModel::diagnosticsRequestChanged, this, &SettingsView::answerDiagnosticsRequest);
        // A request raised in the step that selected this page, before it
        // existed, is answered once the page is on its way to the screen.
        QTimer::singleShot(0, this, &SettingsView::answerDiagnosticsRequest);
    }
    // Fills every control once from the model's current state before the page is first shown.
    refresh();
}

SettingsView::~SettingsView() = default;

// Examples: with no status, a running port 8080 gives "8080" and no running port gives "None";
// with a policy port of 9000, a running 8080 gives "8080 (restart the daemon to use 9000)", while
// a running 9000 or no running port gives "9000".
QString SettingsView::portText(const AppModel &model)
{
    const std::optional<qint64> running = model.daemonPort();
    if (!model.status())
        return running ? QString::number(*running) : QStringLiteral("None");
    const qint64 policyPort = model.status()->policy.daemonPort;
    if (running && *running != policyPort)
        return QString::number(*running) + QStringLiteral(" (restart the daemon to use ") + QString::number(policyPort)
            + QStringLiteral(")");
    return QString::number(policyPort);
}

// Appends the build in parentheses when there is one, as in "2.1 (340)"; with no build only the
// marketing version is returned.
QString SettingsView::applicationVersionText(const QVariantMap &info)
{
    QString text = AppVersion::marketing(info);
    if (const std::optional<QString> build = AppVersion::build(info))
        text += QStringLiteral(" (") + *build + QStringLiteral(")");
    return text;
}

// Returns the full path, not the possibly elided text on screen.
QString SettingsView::locationShown() const
{
    return static_cast<const MiddleElidedLabel *>(m_locationText)->fullText();
}

// With home /home/user, "/home/user" becomes "~" and "/home/user/bin/q" becomes "~/bin/q", while
// "/home/username/q" is left as is, because the match needs the slash after home. A home of "/" is
// skipped, so only "/" itself becomes "~".
QString SettingsView::abbreviatedPath(const QString &path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    if (home != QLatin1String("/") && path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

// Mock mode, or a snapshot that is not live, counts as sample data; a null model never does.
bool SettingsView::isSampleData() const
{
    return m_model
        && (m_model->mode() == AppModel::Mode::mock || (m_model->mode() == AppModel::Mode::snapshot && !m_model->liveSnapshot()));
}

void SettingsView::refresh()
{
    if (!m_model)
        return;
    AppModel &model = *m_model;
    const bool reachable = model.isDaemonReachable();

    m_menuBar->showChecked(model.showMenuBar());

    // Without a status the switch shows on, and it can be changed only while the daemon is
    // reachable.
    m_notify->showChecked(model.status() ? model.status()->policy.notifyOnAgentStart : true);
    m_notify->toggle()->setEnabled(reachable);
    const bool notificationsOff = model.notifications().authorization() == NotificationAuthorization::denied;
    m_notificationsOff->setVisible(notificationsOff);
    // Only where it opens something: the row mostly shows on desktops whose
    // settings program the app does not know.
    m_openSystemSettings->setVisible(notificationsOff && model.notifications().canOpenSystemSettings());

    const bool backgroundBusy = model.busy().contains(BusyKey::background());
    m_background->showChecked(model.keepRunningInBackground());
    // Disabled while the background change is in progress, and in live mode when no command-line
    // tool was found.
    m_background->toggle()->setEnabled(!backgroundBusy && !(model.mode() == AppModel::Mode::live && !model.cliLocation()));
    m_progressRow->setVisible(backgroundBusy);
    // The text is picked from the model's current keep-running value: "Removing" while it still
    // reads on, "Installing" while it reads off.
    m_progressText->setText(model.keepRunningInBackground() ? removingLoginItem : installingLoginItem);

    // Without a status, a default-constructed Policy supplies the sizes shown.
    const Policy policy = model.status() ? model.status()->policy : Policy{};
    m_width->setValue(policy.screenshotMaxWidth);
    m_height->setValue(policy.screenshotMaxHeight);
    m_screenshots->setEnabled(reachable);

    refreshCLI();

    m_port->setText(portText(model));
    const std::optional<QString> daemonVersion = model.daemonVersion();
    m_daemonVersion->setText(daemonVersion.value_or(QString()));
    m_daemonVersionRow->setVisible(daemonVersion.has_value());
    m_runDiagnostics->setEnabled(reachable);
}

void SettingsView::refreshCLI()
{
    // Called only from refresh(), which has already checked that the model is set.
    AppModel &model = *m_model;
    auto *path = static_cast<MiddleElidedLabel *>(m_locationText);
    // Reset to the page font on each pass, since only the found-path branch switches to monospace.
    path->setFont(font());
    if (isSampleData()) {
        path->setFullText(QStringLiteral("Not used with sample data"));
        Theme::setForeground(path, Theme::Color::secondaryLabel);
        m_locationCaption->hide();
    } else if (!model.cliLocation()) {
        path->setFullText(QStringLiteral("Not found"));
        Theme::setForeground(path, Theme::Color::orange);
        m_locationCaption->hide();
    } else {
        path->setFont(Theme::monospaceFont());
        path->setFullText(abbreviatedPath(model.cliLocation()->path));
        Theme::setForeground(path, Theme::Color::label);
        m_locationCaption->setText(sourceCaption(model.cliLocation()->source));
        m_locationCaption->show();
    }

    bool warn = false;
    // The override as stored may begin with "~": "~/bin/q" expands to the home path followed by
    // "/bin/q" before the executable check, while the message shows the stored form abbreviated.
    if (const std::optional<QString> &stored = model.cliPathOverride()) {
        QString expanded = *stored;
        if (expanded == QLatin1String("~") || expanded.startsWith(QStringLiteral("~/")))
            expanded = QDir::homePath() + expanded.mid(1);
        if (!DaemonDiscovery::isExecutable(expanded)) {
            warn = true;
            m_missingTool->setMessage(QStringLiteral("The tool you chose (") + abbreviatedPath(*stored)
                                      + QStringLiteral(") is missing or not executable, so the app is using the default location."));
        }
    }
    // The warning row shows only when an override exists and fails the check; a missing override
    // clears it.
    m_missingToolRow->setVisible(warn);

    // "Show in Folder" needs a found tool and "Use Default" needs an override, while with sample
    // data the whole button row is disabled.
    m_showInFinder->setVisible(model.cliLocation().has_value());
    m_useDefault->setVisible(model.cliPathOverride().has_value());
    m_cliButtons->setEnabled(!isSampleData());
}

void SettingsView::revealCLI()
{
    if (!m_model || !m_model->cliLocation())
        return;
    const QString folder = QFileInfo(m_model->cliLocation()->path).absolutePath();
    // Guarded pointer so a callback arriving after the page is gone does nothing.
    QPointer self(this);
    // The callback runs when no file manager can show the file; it reports the folder,
    // abbreviated, as a command-line error.
    FileDesktop::current().reveal(m_model->cliLocation()->path, [self, folder] {
        if (self && self->m_model)
            self->m_model->showError(ErrorScope::cli(),
                                     noFileManagerStart + abbreviatedPath(folder) + QStringLiteral("."));
    });
}

void SettingsView::chooseCLI()
{
    if (!m_model)
        return;
    // Starts in the current tool's folder, else in ~/.local/bin if that exists, else with an empty
    // start folder.
    QString startFolder;
    if (m_model->cliLocation()) {
        startFolder = QFileInfo(m_model->cliLocation()->path).absolutePath();
    } else {
        const QString localBin = QDir(QDir::homePath()).filePath(QStringLiteral(".local/bin"));
        if (QFileInfo::exists(localBin))
            startFolder = localBin;
    }
    QPointer self(this);
    // The chosen path is not set here; it goes through ToolSafety::choose, and only while the page
    // and model still exist.
    FileDesktop::current().chooseExistingFile(this, chooserTitle, QStringLiteral("Choose"), startFolder,
                                              [self](const QString &chosen) {
                                                  if (self && self->m_model)
                                                      ToolSafety::choose(*self->m_model, chosen);
                                              });
}

void SettingsView::showEvent(QShowEvent *event)
{
    FormPage::showEvent(event);
    if (!m_model)
        return;
    // The authorisation may have changed in the desktop's settings meanwhile.
    m_model->notifications().refreshAuthorization();
}

// Runs both on the model's request signal and once, deferred, after construction.
void SettingsView::answerDiagnosticsRequest()
{
    if (!m_model || !m_answersRequests)
        return;
    // takePending() consumes the request, so it is handled at most once even when the signal and
    // the deferred call both arrive.
    if (!DiagnosticsRequests::of(*m_model).takePending())
        return;
    // A request made while the daemon is out of reach is dropped, not kept.
    if (!m_model->isDaemonReachable())
        return;
    openDiagnostics();
}

void SettingsView::openDiagnostics()
{
    // Does nothing while a sheet is still held in m_diagnostics or the daemon is out of reach.
    if (!m_model || m_diagnostics || !m_model->isDaemonReachable())
        return;
    m_diagnostics = new DiagnosticsSheet(*m_model, this);
    // The sheet deletes itself when closed; open() shows it modal to this page without blocking
    // the call.
    m_diagnostics->setAttribute(Qt::WA_DeleteOnClose);
    m_diagnostics->open();
}

void SettingsView::openLegal()
{
    // While a legal sheet is held, another click does nothing; each new sheet is built afresh.
    if (m_legal)
        return;
    m_legal = new LegalSheet(this);
    m_legal->setAttribute(Qt::WA_DeleteOnClose);
    m_legal->open();
}

// ---- SettingsWindowContent

SettingsWindowContent::SettingsWindowContent(AppModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_form(new SettingsView(model, false, this))
{
    // The window content has a fixed size; the form inside scrolls when its sections are taller.
    setFixedSize(580, 640);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form);
}

void SettingsWindowContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The observer is created on the first showing only; later showings return early.
    if (m_observer)
        return;
    // The model learns the window's visibility only when it differs from what the model holds, so
    // repeated reports cause no redundant writes.
    m_observer = new WindowObserver(window(), [model = m_model](bool visible, bool) {
        if (model && model->settingsWindowVisible() != visible)
            model->setSettingsWindowVisible(visible);
    });
    // Parented to this widget, so the observer is deleted together with the content.
    m_observer->setParent(this);
}
