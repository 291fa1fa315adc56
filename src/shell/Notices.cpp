/*
 * Builds the widgets that show the daemon's state in the main window: the banners above every
 * page, the page shown while no data is held, the page for a VM that has vanished, and a popup
 * with the daemon's problem detail. NoticeStack and WaitingForDaemonView each hold a guarded
 * pointer to the model. Each connects the model's change signals to a refresh that reads the
 * connection kind and rewrites its texts and visibility in place, and each sends its button
 * presses back to the model. Both open DaemonProblemDetails through toggle and pass it the tokens
 * from daemonSecrets, so the log tail is masked before it is shown or copied. The popup is a child
 * of the button that opened it, which lets toggle find it again and lets the popup close itself
 * when that button is hidden.
 */
#include "shell/Notices.h"

#include "model/AppModel.h"
#include "shell/PageFactory.h"
#include "shell/Sidebar.h"
#include "widgets/CopyableValues.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/FormLayout.h"
#include "widgets/ScrollAreaAccessible.h"
#include "widgets/StateMarks.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// The line shown under the not-running banner's headline, whether that headline is the problem's
// message or the standard title.
const QString notRunningMessage = QStringLiteral("Agents can’t reach your VMs until it’s back. Showing the last known state.");

// A bigger push button, standing in for the large control size.
QPushButton *largeButton(const QString &title)
{
    // Built without a parent; the layout that receives it takes ownership.
    auto *button = new QPushButton(title);
    button->setMinimumHeight(30);
    button->setContentsMargins(8, 0, 8, 0);
    return button;
}

// An empty-state page: symbol, label, description and a row of actions, centred.
QWidget *emptyState(const QString &symbol, QLabel *label, const QString &description, const QList<QWidget *> &actions)
{
    // Built without a parent for the caller to place. The label is passed in rather than made here
    // so the caller keeps it and can change its text later, as WaitingForDaemonView does with its
    // not-running title.
    auto *page = new QWidget;
    auto *outer = new QVBoxLayout(page);
    outer->addStretch(1);
    // A column of fixed width, so wrapped texts get their full width.
    auto *column = new QWidget;
    column->setFixedWidth(460);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *icon = new SymbolView(symbol, 40, Theme::Color::secondaryLabel);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(6);
    label->setFont(Theme::font(Theme::TextStyle::title2, QFont::DemiBold));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Plain text, so a problem message holding angle brackets is shown as written rather than read
    // as markup.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto *text = plainLabel(description);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    Theme::setForeground(text, Theme::Color::secondaryLabel);
    layout->addWidget(text);
    layout->addSpacing(10);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    // Each action widget is reparented to the column once the row is installed in its layout.
    for (QWidget *action : actions)
        row->addWidget(action);
    row->addStretch(1);
    layout->addLayout(row);
    // Centred between stretches rather than by alignment: a vertical layout
    // asks an aligned item for its height at the layout's full width, which
    // wraps the texts into fewer lines than the column shows and cuts off
    // its last row.
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(column);
    centred->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(1);
    return page;
}

} // namespace

// ---- DaemonProblemDetails

QStringList daemonSecrets(const AppModel &model)
{
    // Empty when the model holds no daemon info. Otherwise the control token is always included
    // and the host token only when one is set.
    QStringList secrets;
    if (const auto &info = model.daemonInfo()) {
        secrets << info->controlToken;
        if (info->hostToken)
            secrets << *info->hostToken;
    }
    return secrets;
}

QString DaemonProblemDetails::redacted(const QString &detail, const QStringList &secrets)
{
    // The log tail is the daemon's text: should it ever print a token, the
    // token must not reach the screen or the clipboard.
    QString text = detail;
    // Secrets shorter than 4 characters, the empty string included, are skipped, since replacing
    // them would bullet ordinary text throughout the log. Each match becomes exactly 12 bullets
    // whatever its length, so a 32-character token and a 6-character one look alike and the length
    // is not shown.
    for (const QString &secret : secrets)
        if (secret.size() >= 4)
            text.replace(secret, QString(12, QChar(0x2022)));
    return text;
}

DaemonProblemDetails::DaemonProblemDetails(const std::optional<DaemonProblem> &problem, const QStringList &secrets,
                                           QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);
    // A fixed width makes the headline and detail wrap, so the adjustSize call in toggle yields a
    // height for this width.
    setFixedWidth(460);
    auto *headline = plainLabel(problem ? problem->message : NoticeTexts::notRunningTitle);
    headline->setFont(Theme::font(Theme::TextStyle::headline));
    headline->setWordWrap(true);
    layout->addWidget(headline);
    // Without a detail the popup holds only the headline, and m_detail stays empty, so shownDetail
    // returns an empty string.
    if (problem && problem->detail) {
        // Stored already redacted, so the label and the copy button below both get the masked text
        // and never the raw one.
        m_detail = redacted(*problem->detail, secrets);
        installScrollAreaAccessible();
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        // With the scroll bar always present, the label's width stays the same whether or not the
        // text overflows the 220-pixel maximum height.
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->setMaximumHeight(220);
        scroll->setFrameShape(QFrame::StyledPanel);
        auto *detail = plainLabel(m_detail);
        detail->setFont(Theme::monospaceFont(Theme::TextStyle::caption));
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        detail->setWordWrap(true);
        detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        detail->setMargin(8);
        scroll->setWidget(detail);
        layout->addWidget(scroll);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(new CopyButton(m_detail, QStringLiteral("Copy"), true));
        layout->addLayout(row);
    }
}

DaemonProblemDetails *DaemonProblemDetails::toggle(const std::optional<DaemonProblem> &problem,
                                                   const QStringList &secrets, QWidget *anchor,
                                                   PopupPlacement::Side preferred)
{
    // A closed popup lingers until its deferred delete; only an open one counts.
    for (auto *open : anchor->findChildren<DaemonProblemDetails *>(Qt::FindDirectChildrenOnly)) {
        if (open->isVisible()) {
            open->close();
            return nullptr;
        }
    }
    // Qt::Popup makes this its own window, yet parentWidget() stays the anchor; eventFilter and
    // mousePressEvent both rely on that.
    auto *popup = new DaemonProblemDetails(problem, secrets, anchor);
    popup->setWindowFlags(Qt::Popup);
    // Every way of closing it (a press outside, the anchor being hidden, toggle) ends in its
    // deferred deletion.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setWindowTitle(QStringLiteral("Details"));
    // Sized before placement so that PopupPlacement::place works with the final size.
    popup->adjustSize();
    PopupPlacement::place(popup, anchor, preferred);
    // A popup is a window of its own: hiding the button, or the notice or
    // page around it, would leave it open over whatever came next.
    anchor->installEventFilter(popup);
    popup->show();
    return popup;
}

bool DaemonProblemDetails::eventFilter(QObject *watched, QEvent *event)
{
    // Only a Hide of the anchor closes the popup. The base call returns without consuming the
    // event, so the anchor still receives it.
    if (watched == parentWidget() && event->type() == QEvent::Hide)
        close();
    return QWidget::eventFilter(watched, event);
}

void DaemonProblemDetails::mousePressEvent(QMouseEvent *event)
{
    // A press on the button that opened the popup closes it, and only that:
    // handed on to the button as well, it would open the popup again.
    const QWidget *anchor = parentWidget();
    // The press lies outside the popup (local coordinates) but inside the anchor's rectangle on
    // screen. Qt closes a popup on an outside press and replays that press to the widget beneath;
    // suppressing the replay keeps the anchor from reopening it. Presses anywhere else outside are
    // still replayed.
    if (anchor && !rect().contains(event->position().toPoint())
        && QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()).contains(event->globalPosition().toPoint()))
        setAttribute(Qt::WA_NoMouseReplay);
    QWidget::mousePressEvent(event);
}

// ---- NoticeStack

NoticeStack::NoticeStack(AppModel &model, QWidget *parent)
    : QWidget(parent), m_model(&model),
      m_connection(new NoticeBar(NoticeBar::Style::warning, QString(), QString(), std::nullopt)),
      m_connectionSpinner(new Spinner(14)), m_details(new QPushButton(QStringLiteral("Details"))),
      m_start(largeButton(QStringLiteral("Start Daemon"))),
      m_paused(new NoticeBar(NoticeBar::Style::critical, QStringLiteral("pause.circle.fill"),
                             QStringLiteral("All agents are paused"),
                             QStringLiteral("No agent can act on any VM until you resume."))),
      m_resume(largeButton(QStringLiteral("Resume Agents")))
{
    // No spacing or margins, so the two banners stack flush against each other and the page.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_connection);
    layout->addWidget(m_paused);
    m_connection->addControl(m_connectionSpinner);
    m_connection->addControl(m_details);
    m_connection->addControl(m_start);
    m_start->setAccessibleDescription(NoticeTexts::startHint);
    m_paused->addControl(m_resume);
    m_resume->setAccessibleDescription(QStringLiteral("Allows agents to act on VMs again"));
    // Maximum vertically, so the stack never grows taller than its visible banners.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // Each handler checks the guarded pointer, so a press after the model is gone does nothing.
    connect(m_details, &QPushButton::clicked, this, [this] {
        if (m_model)
            DaemonProblemDetails::toggle(m_model->connection().problem(), daemonSecrets(*m_model), m_details,
                                         PopupPlacement::Side::above);
    });
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->startDaemon();
    });
    connect(m_resume, &QPushButton::clicked, this, [this] {
        if (!m_model)
            return;
        PolicyPatch patch;
        patch.agentsPaused = false;
        m_model->updatePolicy(patch);
    });
    // Any of these signals can change which banner shows or what it says. The refresh call below
    // shows the state already held before any signal arrives.
    for (auto signal : {&AppModel::connectionChanged, &AppModel::statusChanged, &AppModel::busyChanged,
                        &AppModel::hasDataChanged, &AppModel::daemonReachableChanged})
        connect(&model, signal, this, &NoticeStack::refresh);
    refresh();
}

void NoticeStack::refresh()
{
    if (!m_model)
        return;
    const AppModel &model = *m_model;
    const ConnectionState &connection = model.connection();
    // The connection banner needs held data, because without data WaitingForDaemonView takes the
    // whole page. Connected and noCLI then force it off.
    bool connectionShown = model.hasData();
    switch (connection.kind()) {
    case ConnectionState::Kind::notRunning: {
        const auto &problem = connection.problem();
        m_connection->setContent(NoticeBar::Style::warning, QStringLiteral("exclamationmark.triangle.fill"),
                                 problem ? problem->message : NoticeTexts::notRunningTitle, notRunningMessage);
        m_connectionSpinner->hide();
        // Details appears only when the problem carries a detail to show.
        m_details->setVisible(problem && problem->detail);
        m_start->show();
        // Disabled while the daemonStart busy key is held, so a second press cannot start the
        // daemon twice, and also whenever SidebarTexts::sampleData is true for the model.
        m_start->setEnabled(!model.busy().contains(BusyKey::daemonStart()) && !SidebarTexts::sampleData(model));
        break;
    }
    case ConnectionState::Kind::checking:
        m_connection->setContent(NoticeBar::Style::info, QStringLiteral("antenna.radiowaves.left.and.right"),
                                 QStringLiteral("Reconnecting to the daemon…"), std::nullopt);
        m_connectionSpinner->show();
        m_details->hide();
        m_start->hide();
        break;
    case ConnectionState::Kind::starting:
        m_connection->setContent(NoticeBar::Style::info, QStringLiteral("bolt.horizontal.circle"),
                                 QStringLiteral("Starting the daemon…"),
                                 QStringLiteral("Showing the last known state until it answers."));
        m_connectionSpinner->show();
        m_details->hide();
        m_start->hide();
        break;
    case ConnectionState::Kind::connected:
    case ConnectionState::Kind::noCLI:
        connectionShown = false;
        break;
    }
    m_connection->setVisible(connectionShown);
    // Needs a reachable daemon as well as a status saying paused. For example, an unreachable
    // daemon whose last known status has agentsPaused true leaves this banner hidden.
    const bool paused = model.isDaemonReachable() && model.status() && model.status()->policy.agentsPaused;
    m_paused->setVisible(paused);
}

// ---- WaitingForDaemonView

WaitingForDaemonView::WaitingForDaemonView(AppModel &model, QWidget *parent)
    : QWidget(parent), m_model(&model), m_stack(new QStackedLayout(this)), m_progressPage(new QWidget),
      m_progressTitle(new QLabel), m_progressDetail(new QLabel), m_notRunningTitle(new QLabel),
      m_start(largeButton(QStringLiteral("Start Daemon"))), m_details(largeButton(QStringLiteral("Details")))
{
    auto *progress = new QVBoxLayout(m_progressPage);
    progress->setSpacing(12);
    progress->addStretch(1);
    // The spinner is not kept in a member; it is always present on the progress page.
    progress->addWidget(new Spinner(28), 0, Qt::AlignHCenter);
    m_progressTitle->setTextFormat(Qt::PlainText);
    m_progressTitle->setFont(Theme::font(Theme::TextStyle::title3, QFont::Medium));
    m_progressDetail->setTextFormat(Qt::PlainText);
    Theme::setForeground(m_progressDetail, Theme::Color::secondaryLabel);
    progress->addWidget(m_progressTitle, 0, Qt::AlignHCenter);
    progress->addWidget(m_progressDetail, 0, Qt::AlignHCenter);
    progress->addStretch(1);
    m_stack->addWidget(m_progressPage);

    // The default button, so Enter starts the daemon while the not-running page is shown.
    m_start->setDefault(true);
    m_start->setAccessibleDescription(NoticeTexts::startHint);
    m_notRunningPage = emptyState(QStringLiteral("power.circle"), m_notRunningTitle,
                                  QStringLiteral("Quorvex talks to Parallels Desktop through a small background service. "
                                                 "Start it to see your VMs."),
                                  {m_start, m_details});
    m_stack->addWidget(m_notRunningPage);

    connect(m_start, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->startDaemon();
    });
    connect(m_details, &QPushButton::clicked, this, [this] {
        if (m_model)
            DaemonProblemDetails::toggle(m_model->connection().problem(), daemonSecrets(*m_model), m_details,
                                         PopupPlacement::Side::below);
    });
    // Only these two signals, because refresh reads nothing but the connection and the busy keys.
    for (auto signal : {&AppModel::connectionChanged, &AppModel::busyChanged})
        connect(&model, signal, this, &WaitingForDaemonView::refresh);
    refresh();
}

void WaitingForDaemonView::refresh()
{
    if (!m_model)
        return;
    const ConnectionState &connection = m_model->connection();
    const auto showProgress = [this](const QString &title, const QString &detail) {
        m_progressTitle->setText(title);
        m_progressDetail->setText(detail);
        // An empty detail hides its label, so checking and connected show a title alone, and
        // detail() then returns an empty string.
        m_progressDetail->setVisible(!detail.isEmpty());
        m_stack->setCurrentWidget(m_progressPage);
    };
    switch (connection.kind()) {
    case ConnectionState::Kind::checking:
        showProgress(QStringLiteral("Connecting to the daemon…"), QString());
        break;
    case ConnectionState::Kind::starting:
        showProgress(QStringLiteral("Starting the daemon…"), QStringLiteral("This can take a few seconds the first time."));
        break;
    case ConnectionState::Kind::connected:
        showProgress(QStringLiteral("Loading…"), QString());
        break;
    case ConnectionState::Kind::noCLI:
        // The onboarding page is made on the first noCLI state and kept in the stack; later noCLI
        // states reuse it.
        if (!m_onboarding) {
            m_onboarding = PageFactory::createPage(PageFactory::Page::onboarding, *m_model);
            m_stack->addWidget(m_onboarding);
        }
        m_stack->setCurrentWidget(m_onboarding);
        break;
    case ConnectionState::Kind::notRunning: {
        const auto &problem = connection.problem();
        m_notRunningTitle->setText(problem ? problem->message : NoticeTexts::notRunningTitle);
        m_details->setVisible(problem && problem->detail);
        // Unlike NoticeStack's Start button, this one is not also disabled by the sample-data
        // check.
        m_start->setEnabled(!m_model->busy().contains(BusyKey::daemonStart()));
        m_stack->setCurrentWidget(m_notRunningPage);
        break;
    }
    }
}

QString WaitingForDaemonView::title() const
{
    // Any current page other than progress, onboarding included, reports the not-running title.
    return m_stack->currentWidget() == m_progressPage ? m_progressTitle->text() : m_notRunningTitle->text();
}

QString WaitingForDaemonView::detail() const
{
    // isHidden reflects only the explicit setVisible in refresh, so the result holds even while
    // the view itself is not on screen, unlike isVisible.
    return m_progressDetail->isHidden() ? QString() : m_progressDetail->text();
}

bool WaitingForDaemonView::showsProgress() const
{
    return m_stack->currentWidget() == m_progressPage;
}

bool WaitingForDaemonView::showsOnboarding() const
{
    // Before any noCLI state there is no onboarding page, so the answer is false.
    return m_onboarding && m_stack->currentWidget() == m_onboarding;
}

// ---- MissingVMView

MissingVMView::MissingVMView(AppModel &model, QWidget *parent)
    : QWidget(parent), m_button(new QPushButton(QStringLiteral("Show Overview")))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(emptyState(QStringLiteral("questionmark.square.dashed"), new QLabel(QStringLiteral("This VM is gone")),
                                 QStringLiteral("It was removed from Parallels Desktop, or renamed and given a new identity."),
                                 {m_button}));
    // The handler captures a guard on the model rather than this, as the view keeps no model
    // pointer. A press after the model is destroyed does nothing.
    QPointer<AppModel> guard(&model);
    connect(m_button, &QPushButton::clicked, this, [guard] {
        if (guard)
            guard->setSelection(SidebarItem::overview());
    });
}
