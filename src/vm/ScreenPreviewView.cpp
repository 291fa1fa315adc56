/*
 * Shows a VM's screen inside a black rounded frame, or a placeholder explaining why no picture is
 * shown, with a corner badge telling whether the picture is refreshed and a caption for a failed
 * fetch. The model's signals and setVM all lead into refresh. Refresh picks what is visible and
 * what the placeholder says from the power state, the recorded screen problem, daemon
 * reachability, snapshot mode and whether the main window is key; it then places the overlays,
 * repaints and calls restartPollingIfNeeded. Polling is a coroutine that asks the model to fetch
 * again and sleeps between fetches, and it is restarted only when its identity string changes.
 * Sizing follows the picture's aspect ratio through heightForWidth and screenRect, with a height
 * cap.
 */
#include "vm/ScreenPreviewView.h"

#include "daemon/OSNames.h"
#include "daemon/PowerState.h"
#include "model/AppModel.h"
#include "daemon/VmKey.h"
#include "vm/VMPageRules.h"
#include "widgets/StateMarks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

const QString liveText = QStringLiteral("Live");
const QString pausedText = QStringLiteral("Paused");
// The help texts double as the badge's tooltip and accessible description; the once-a-second claim
// matches the 1s pause in poll while no problem is recorded.
const QString liveHelp = QStringLiteral("Updating about once a second");
const QString pausedHelp = QStringLiteral("Updates resume when this window is active");
const QString cantShowText = QStringLiteral("Can’t show the screen");
const QString connectingText = QStringLiteral("Connecting to the screen…");
const QString backgroundText = QStringLiteral("Live view pauses while this window is in the background");
const QString unreachableText = QStringLiteral("The screen shows again once the daemon is reachable.");
const QString startHint = QStringLiteral("Start it to see its screen here.");
const QString resumeHint = QStringLiteral("Resume it to see its screen here.");
const QString startTitle = QStringLiteral("Start");
const QString resumeTitle = QStringLiteral("Resume");

// Height cap used by both heightForWidth and screenRect, so a wide widget shows a narrower,
// centred screen instead of growing taller.
constexpr int maxScreenHeight = 560;
constexpr qreal cornerRadius = 8;

// Builds a style sheet rule for white text at the given opacity: 70 yields "color: rgba(255, 255,
// 255, 70%);".
QString whiteStyle(int alphaPercent)
{
    return QStringLiteral("color: rgba(255, 255, 255, %1%);").arg(alphaPercent);
}

} // namespace

// ---- LiveBadge

LiveBadge::LiveBadge(QWidget *parent)
    : QWidget(parent)
{
    setLive(false);
}

// Tooltip, accessible name and description follow the state; updateGeometry is needed because the
// two words differ in width, and sizeHint with them.
void LiveBadge::setLive(bool live)
{
    m_live = live;
    setToolTip(live ? liveHelp : pausedHelp);
    setAccessibleName(text());
    setAccessibleDescription(toolTip());
    updateGeometry();
    update();
}

QString LiveBadge::text() const
{
    return m_live ? liveText : pausedText;
}

QSize LiveBadge::sizeHint() const
{
    QFont f = Theme::font(Theme::TextStyle::caption);
    f.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(f);
    // Width is left padding 8, dot 7, gap 5, the text's advance and right padding 8, matching
    // paintEvent, which puts the dot at x 8 and the text at 20 (8 + 7 + 5); height is one line
    // plus 4 above and below.
    return {8 + 7 + 5 + metrics.horizontalAdvance(text()) + 8, metrics.height() + 8};
}

void LiveBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    // A corner radius of half the height turns the rectangle into a capsule.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // Red dot while live, grey while paused.
    p.setBrush(m_live ? QColor(255, 59, 48) : QColor(142, 142, 147));
    p.drawEllipse(QRectF(8, (r.height() - 7) / 2, 7, 7));
    QFont f = Theme::font(Theme::TextStyle::caption);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(20, 0, r.width() - 20, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- ScreenPreview

ScreenPreview::ScreenPreview(AppModel &model, const VmEntry &vm, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_vm(vm)
{
    // Expanding width together with height-for-width lets the layout derive the height from the
    // picture's aspect ratio.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    m_badge = new LiveBadge(this);

    m_caption = new QWidget(this);
    m_caption->setObjectName(QStringLiteral("screenCaption"));
    m_caption->setAttribute(Qt::WA_StyledBackground);
    m_caption->setStyleSheet(QStringLiteral("#screenCaption { background: rgba(30, 30, 30, 190); border-radius: 11px; }"));
    auto *captionRow = new QHBoxLayout(m_caption);
    captionRow->setContentsMargins(10, 6, 10, 6);
    captionRow->setSpacing(5);
    auto *captionSymbol = new QLabel(m_caption);
    captionSymbol->setPixmap(SymbolIcon::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 12, QColor(255, 204, 0)));
    captionRow->addWidget(captionSymbol, 0, Qt::AlignTop);
    // Plain text, so any markup in a problem message is shown as typed.
    m_captionText = new QLabel(m_caption);
    m_captionText->setTextFormat(Qt::PlainText);
    m_captionText->setWordWrap(true);
    m_captionText->setFont(Theme::font(Theme::TextStyle::caption));
    m_captionText->setStyleSheet(whiteStyle(100));
    captionRow->addWidget(m_captionText, 1);

    // The placeholder always sits on black, whatever the window's scheme.
    m_placeholder = new QWidget(this);
    // Stretches above and below keep the visible parts centred vertically; refresh decides which
    // of the symbol, spinner, texts and button appear.
    auto *column = new QVBoxLayout(m_placeholder);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    column->addStretch(1);
    m_placeholderSymbol = new QLabel(m_placeholder);
    m_placeholderSymbol->setAlignment(Qt::AlignCenter);
    column->addWidget(m_placeholderSymbol, 0, Qt::AlignHCenter);
    m_placeholderSpinner = new Spinner(28, m_placeholder);
    column->addWidget(m_placeholderSpinner, 0, Qt::AlignHCenter);
    m_placeholderTitle = new QLabel(m_placeholder);
    m_placeholderTitle->setTextFormat(Qt::PlainText);
    m_placeholderTitle->setAlignment(Qt::AlignCenter);
    m_placeholderTitle->setWordWrap(true);
    m_placeholderTitle->setFont(Theme::font(Theme::TextStyle::headline));
    m_placeholderTitle->setStyleSheet(whiteStyle(100));
    column->addWidget(m_placeholderTitle);
    m_placeholderText = new QLabel(m_placeholder);
    m_placeholderText->setTextFormat(Qt::PlainText);
    m_placeholderText->setAlignment(Qt::AlignCenter);
    m_placeholderText->setWordWrap(true);
    m_placeholderText->setMaximumWidth(420);
    m_placeholderText->setStyleSheet(whiteStyle(70));
    column->addWidget(m_placeholderText, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    m_placeholderButton = new QPushButton(m_placeholder);
    column->addWidget(m_placeholderButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Reads the state at click time, so the action follows the same rule refresh uses for the
    // label: resume for suspended or paused, start for anything else.
    connect(m_placeholderButton, &QPushButton::clicked, this, [this] {
        // m_model is a QPointer, so it becomes null once the model is destroyed.
        if (!m_model)
            return;
        const PowerState state = PowerState::parse(m_vm.state);
        const bool resumes = state.kind() == PowerState::Kind::suspended || state.kind() == PowerState::Kind::paused;
        m_model->power(resumes ? PowerAction::resume : PowerAction::start, m_vm.uuid);
    });

    // Per-VM signals carry a key; only those matching this VM's key cause a refresh.
    const auto thisVM = [this](const QString &key) {
        if (key == vmKey(m_vm.uuid))
            refresh();
    };
    connect(&model, &AppModel::screenChangedForVM, this, thisVM);
    connect(&model, &AppModel::screenProblemChangedForVM, this, thisVM);
    // These signals concern every VM, so they refresh without a key check.
    for (auto signal : {&AppModel::daemonReachableChanged, &AppModel::mainWindowKeyChanged, &AppModel::busyChanged})
        connect(&model, signal, this, &ScreenPreview::refresh);
    // The first refresh also starts polling when the conditions already hold.
    refresh();
}

// Cancelling the token lets the coroutine stop at its next check; it also returns on its own once
// its QPointer to this widget is null after an await.
ScreenPreview::~ScreenPreview()
{
    m_polling.cancel();
}

// A changed state text changes the poll identity, so refresh may restart or end polling.
void ScreenPreview::setVM(const VmEntry &vm)
{
    m_vm = vm;
    refresh();
}

// A picture shows only while the VM runs and the model holds a frame for it; in any other state
// the placeholder covers the screen even if a frame is stored.
bool ScreenPreview::isShowingImage() const
{
    return m_model && PowerState::parse(m_vm.state).kind() == PowerState::Kind::running
        && m_model->screenFrame(m_vm.uuid).has_value();
}

// Without an image the ratio comes from VMPageRules with no size; with one it passes the frame's
// device-independent size, so a high-DPI frame is measured in logical units.
double ScreenPreview::aspectRatio() const
{
    if (!isShowingImage())
        return VMPageRules::previewAspect(std::nullopt);
    const QImage image = m_model->screenFrame(m_vm.uuid)->image;
    return VMPageRules::previewAspect(QSizeF(image.deviceIndependentSize()));
}

// Example: at width 800 and ratio 1.6, 800 / 1.6 = 500, below the cap; at width 1200 the result,
// 750, is capped to 560.
int ScreenPreview::heightForWidth(int width) const
{
    return std::min(maxScreenHeight, int(std::lround(width / aspectRatio())));
}

QSize ScreenPreview::sizeHint() const
{
    // Prefers a width of 560, with the height that ratio gives.
    return {560, heightForWidth(560)};
}

QSize ScreenPreview::minimumSizeHint() const
{
    return {240, 150};
}

// Fits the largest rectangle of the current ratio inside the widget, no taller than the cap, and
// centres it. Example: a 1000 × 700 widget with ratio 1.6 gives h = min(700, 560, 625) = 560 and w
// = min(1000, 896) = 896, placed at (52, 70).
QRect ScreenPreview::screenRect() const
{
    const double ratio = aspectRatio();
    int h = std::min(height(), std::min(maxScreenHeight, int(std::lround(width() / ratio))));
    int w = std::min(width(), int(std::lround(h * ratio)));
    return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

void ScreenPreview::refresh()
{
    if (!m_model)
        return;
    AppModel &model = *m_model;
    const PowerState state = PowerState::parse(m_vm.state);
    const std::optional<ScreenProblem> problem = model.screenProblem(m_vm.uuid);
    // Any recorded problem pauses the badge, but only a failed one changes the caption and the
    // placeholder.
    const bool failed = problem && problem->kind == ScreenProblem::Kind::failed;
    const bool reachable = model.isDaemonReachable();
    const bool snapshotMode = model.mode() == AppModel::Mode::snapshot;
    const bool key = model.mainWindowKey();
    const bool showsImage = isShowingImage();

    m_badge->setVisible(showsImage);
    // Live with no recorded problem and a reachable daemon, while either the main window is key or
    // the model is in snapshot mode.
    m_badge->setLive((snapshotMode || key) && !problem && reachable);
    m_caption->setVisible(showsImage && failed);
    // The text is set only when failed; otherwise the hidden caption keeps its old text.
    if (failed)
        m_captionText->setText(problem->message);
    m_placeholder->setVisible(!showsImage);
    // The accessible name is cleared while the placeholder is shown.
    setAccessibleName(showsImage ? QStringLiteral("Screen of ") + m_vm.name : QString());

    // Placeholder content by power state and problem.
    const auto show = [this](const QString &symbol, int symbolSize, QColor symbolColor, bool spinner,
                             const QString &title, const QString &text, const QString &button) {
        m_placeholderSymbol->setVisible(!symbol.isEmpty());
        if (!symbol.isEmpty())
            m_placeholderSymbol->setPixmap(SymbolIcon::pixmap(symbol, symbolSize, symbolColor));
        m_placeholderSpinner->setVisible(spinner);
        m_placeholderTitle->setVisible(!title.isEmpty());
        m_placeholderTitle->setText(title);
        m_placeholderText->setVisible(!text.isEmpty());
        m_placeholderText->setText(text);
        // A wrapping label asks for little width; give it its line, up to 420.
        m_placeholderText->setMinimumWidth(
            std::min(420, m_placeholderText->fontMetrics().horizontalAdvance(text) + 8));
        m_placeholderButton->setVisible(!button.isEmpty());
        m_placeholderButton->setText(button);
        m_placeholderButton->setAccessibleName(button);
    };
    using Kind = PowerState::Kind;
    // Transitioning shows only a spinner and the state's label. Running without a picture is
    // tested in order: a failed fetch, the window in the background outside snapshot mode, a fetch
    // that can happen, and finally an unreachable daemon.
    switch (state.kind()) {
    case Kind::transitioning:
        show({}, 0, {}, true, state.label(), {}, {});
        break;
    case Kind::running:
        if (failed)
            show(QStringLiteral("exclamationmark.triangle"), 30, QColor(255, 149, 0), false, cantShowText,
                 problem->message, {});
        else if (!key && !snapshotMode)
            show(QStringLiteral("pause.rectangle"), 30, QColor(255, 255, 255, 153), false, {}, backgroundText, {});
        else if (reachable || snapshotMode)
            show({}, 0, {}, true, {}, connectingText, {});
        else
            // Nothing can load while the daemon is away: say so instead of
            // pretending to connect.
            show(QStringLiteral("bolt.horizontal.circle"), 30, QColor(255, 255, 255, 153), false, {},
                 unreachableText, {});
        break;
    case Kind::stopped:
    case Kind::unknown:
    case Kind::suspended:
    // These four states share one layout: the VM's name and its lower-cased state label, with
    // Resume for suspended or paused and Start for the rest.
    case Kind::paused: {
        const bool resumes = state.kind() == Kind::suspended || state.kind() == Kind::paused;
        show(osSymbol(m_vm), 34, QColor(255, 255, 255, 140), false,
             QStringLiteral("“") + m_vm.name + QStringLiteral("” is ") + state.label().toLower(),
             resumes ? resumeHint : startHint, resumes ? resumeTitle : startTitle);
        break;
    }
    }
    // Disabled while the daemon is away or a power action for this VM is already busy.
    m_placeholderButton->setEnabled(reachable && !model.busy().contains(BusyKey::power(m_vm.uuid)));

    // A new frame of the same shape only repaints; the page's layout is
    // redone only when the picture's proportions change.
    const double aspect = aspectRatio();
    // m_shownAspect starts at 0, so the first refresh always updates the geometry.
    if (aspect != m_shownAspect) {
        m_shownAspect = aspect;
        updateGeometry();
    }
    // The overlays follow screenRect, which can move with a new ratio before any resize event
    // arrives.
    layoutOverlays();
    update();
    restartPollingIfNeeded();
}

// Frame and problem signals also reach refresh; an unchanged identity leaves the running poll
// alone, so they don't reset its rhythm.
void ScreenPreview::restartPollingIfNeeded()
{
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    const QString identity = vmKey(m_vm.uuid) + u'|' + m_vm.state + u'|' + flag(m_model->mainWindowKey()) + u'|'
        + flag(m_model->isDaemonReachable());
    if (identity == m_identity)
        return;
    m_identity = identity;
    // The old token is cancelled before it is replaced, so the previous coroutine stops at its
    // next check while the new one gets a fresh token.
    m_polling.cancel();
    m_polling = CancellationToken();
    poll(m_polling);
}

// Returns at once unless the model exists, is not in snapshot mode, the daemon is reachable, the
// VM runs and the main window is key; the identity covers the VM, state, key window and
// reachability, so a change in any of these runs this check again.
QCoro::Task<> ScreenPreview::poll(CancellationToken token)
{
    // Guards checked after each await, since the widget or the model may be destroyed while the
    // coroutine is suspended.
    QPointer<ScreenPreview> self(this);
    QPointer<AppModel> model = m_model;
    // The uuid is copied so the loop keeps fetching for the VM it started with.
    const QString uuid = m_vm.uuid;
    if (!model || model->mode() == AppModel::Mode::snapshot || !model->isDaemonReachable()
        || PowerState::parse(m_vm.state).kind() != PowerState::Kind::running || !model->mainWindowKey())
        co_return;
    while (!token.isCancelled()) {
        co_await model->refreshScreen(uuid, token);
        if (!self || !model || token.isCancelled())
            co_return;
        // A recorded problem slows the polling down until a fetch succeeds.
        const auto pause = model->screenProblem(uuid) ? 3s : 1s;
        // The loop condition checks the token again after the sleep.
        co_await model->timeSource().sleep(pause, token);
        if (!self || !model)
            co_return;
    }
}

// Only the overlays move here; paintEvent works out the screen rectangle itself.
void ScreenPreview::resizeEvent(QResizeEvent *)
{
    layoutOverlays();
}

void ScreenPreview::layoutOverlays()
{
    const QRect screen = screenRect();
    m_placeholder->setGeometry(screen);
    m_badge->resize(m_badge->sizeHint());
    m_badge->move(screen.topLeft() + QPoint(10, 10));
    // Caption sizing is skipped while it is hidden; refresh calls this again after setting its
    // visibility.
    if (m_caption->isVisible()) {
        // Leaves 10 pixels on each side of the screen, but never goes below 60.
        const int maxWidth = std::max(60, screen.width() - 20);
        const QFontMetrics metrics(m_captionText->font());
        // The message shows at most two lines.
        m_captionText->setMaximumHeight(metrics.lineSpacing() * 2);
        // The text takes its natural width when that fits, else what remains after 10 + 10 margins
        // and the 12-pixel symbol plus 5 spacing. Example: a 400-wide screen gives maxWidth 380
        // and a text limit of 343.
        const int textWidth = std::min(maxWidth - 20 - 17, metrics.horizontalAdvance(m_captionText->text()) + 2);
        m_captionText->setFixedWidth(std::max(20, textWidth));
        m_caption->adjustSize();
        // The height is bounded to two lines plus the 6 + 6 margins.
        const QSize size = m_caption->sizeHint().boundedTo(QSize(maxWidth, metrics.lineSpacing() * 2 + 12));
        m_caption->resize(size);
        // Centred horizontally, 10 pixels above the screen's bottom edge.
        m_caption->move(screen.center().x() - size.width() / 2, screen.bottom() - 10 - size.height());
    }
}

void ScreenPreview::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF screen = screenRect();
    QPainterPath clip;
    clip.addRoundedRect(screen, cornerRadius, cornerRadius);
    // The rounded screen is filled black in every state; the placeholder's white text depends on
    // it.
    p.fillPath(clip, Qt::black);
    if (isShowingImage()) {
        const QImage image = m_model->screenFrame(m_vm.uuid)->image;
        // Scaled with KeepAspectRatio and centred, so a frame whose shape differs slightly from
        // the rectangle gets thin black bars instead of being stretched.
        QSizeF fitted = QSizeF(image.size()).scaled(screen.size(), Qt::KeepAspectRatio);
        const QRectF target(screen.center().x() - fitted.width() / 2, screen.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        p.save();
        // Clipping keeps the image inside the rounded corners.
        p.setClipPath(clip);
        p.drawImage(target, image);
        p.restore();
    }
    QColor border = palette().color(QPalette::WindowText);
    // 15% of the window text colour, so the border follows the palette.
    border.setAlphaF(0.15);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    // Inset by half a pixel so the 1-pixel line falls on whole pixels inside the rectangle.
    p.drawRoundedRect(screen.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}
