/*
 * Implements the shared widgets and helpers that pages build their views from. Painted widgets
 * such as the state dot, spinner, capsules, notice bar and tiles look up Theme colours inside
 * paintEvent, so a colour-scheme change shows on the next repaint. Copying goes from CopyButton
 * through Clipboard::write, which uses an installed writer if there is one and otherwise writes to
 * the system clipboard and reads it back. SecretField combines the static mask with a reveal
 * button and a CopyButton that holds the full secret. ScopedError follows AppModel::errorsChanged,
 * and WindowObserver filters events on a widget and its QWindow and reports visibility through a
 * queued call.
 */
#include "shell/Components.h"

#include "daemon/NoticeAccessibility.h"
#include "daemon/OSNames.h"
#include "model/AppModel.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// Replaces the button's label, tool tip and accessible name while m_copied is set.
const QString copiedText = QStringLiteral("Copied");
const QString copyHint = QStringLiteral("Copies the value to the clipboard");

// A tint holds either a theme colour name or a fixed colour. A name is looked up each time, so
// callers that resolve at paint time follow the current scheme.
QColor resolveTint(const SymbolIcon::Tint &tint)
{
    if (const auto *named = std::get_if<Theme::Color>(&tint))
        return Theme::color(*named);
    // Reached only when the variant does not hold a Theme::Color.
    return std::get<QColor>(tint);
}

// Draws a pill whose corner radius is half its height. Badges and tags use it as their background.
void paintCapsule(QWidget *widget, const QColor &fill, const std::optional<QColor> &border)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // The quarter-pixel inset keeps the 0.5-wide border stroke inside the widget. For example, a
    // 60×20 widget gives a rect from 0.25 to 59.75 and a radius of 9.75.
    const QRectF r = QRectF(widget->rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const qreal radius = r.height() / 2;
    // With no border colour only the fill is drawn; Tag passes nullopt.
    painter.setPen(border ? QPen(*border, 0.5) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(r, radius, radius);
}

} // namespace

// ---- StateDot

StateDot::StateDot(const PowerState &state, int size, QWidget *parent) : QWidget(parent), m_state(state), m_size(size)
{
    // Painting uses m_size rather than rect(), so the widget is pinned to that size.
    setFixedSize(size, size);
    // The accessible name follows the state label so screen readers announce the state rather than
    // a colour.
    setAccessibleName(state.label());
}

void StateDot::setState(const PowerState &state)
{
    // An equal state returns early, so neither the name nor the paint is redone.
    if (state == m_state)
        return;
    m_state = state;
    setAccessibleName(state.label());
    update();
}

void StateDot::setRinged(bool ringed)
{
    if (ringed == m_ringed)
        return;
    m_ringed = ringed;
    update();
}

void StateDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_ringed) {
        // A 1 px pen centred half a pixel in keeps the whole ring inside the square. At size 7 the
        // circle spans 0.5 to 6.5.
        const QRectF r(0.5, 0.5, m_size - 1.0, m_size - 1.0);
        painter.setPen(QPen(Theme::color(Theme::Color::onAccent), 1.0));
        painter.setBrush(Theme::powerStateColor(m_state));
        painter.drawEllipse(r);
        return;
    }
    // Without the ring, a faint dark hairline (alpha 31 of 255) outlines the dot.
    const QRectF r(0.25, 0.25, m_size - 0.5, m_size - 0.5);
    painter.setPen(QPen(QColor(0, 0, 0, 31), 0.5));
    painter.setBrush(Theme::powerStateColor(m_state));
    painter.drawEllipse(r);
}

// ---- Spinner

Spinner::Spinner(int size, QWidget *parent) : QWidget(parent), m_size(size), m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    // Each 80 ms tick advances 30°, so a full turn takes 12 ticks, or 960 ms.
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

// The timer runs only while the widget is shown, so a hidden spinner schedules no repaints.
void Spinner::showEvent(QShowEvent *)
{
    m_timer->start();
}

void Spinner::hideEvent(QHideEvent *)
{
    m_timer->stop();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the size but is never thinner than 1.5. At size 10 the value 1.25 is
    // raised to 1.5; at size 16 it is 2.
    const qreal pen = qMax(1.5, m_size / 8.0);
    // Insetting by a full pen width keeps the round-capped stroke inside the widget.
    const QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(Theme::color(Theme::Color::separator), pen));
    painter.drawEllipse(r);
    painter.setPen(QPen(Theme::color(Theme::Color::secondaryLabel), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt arc angles are in sixteenths of a degree. The negated start moves the 100° arc clockwise
    // as m_angle grows, over the separator-coloured track drawn above.
    painter.drawArc(r, -m_angle * 16, 100 * 16);
}

// ---- StateBadge

StateBadge::StateBadge(const PowerState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_dot(new StateDot(state, 7)), m_spinner(new Spinner(10)), m_label(new QLabel)
{
    // The dot and spinner are created without a parent; adding them to this layout reparents them
    // to the badge.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(9, 3, 9, 3);
    layout->setSpacing(5);
    layout->addWidget(m_spinner, 0, Qt::AlignVCenter);
    layout->addWidget(m_dot, 0, Qt::AlignVCenter);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    m_label->setFont(Theme::font(Theme::TextStyle::callout, QFont::Medium));
    m_label->setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    refresh();
}

void StateBadge::setState(const PowerState &state)
{
    if (state == m_state)
        return;
    m_state = state;
    refresh();
}

QString StateBadge::text() const
{
    return m_label->text();
}

bool StateBadge::showsSpinner() const
{
    // isHidden reflects the badge's own choice even while the badge itself is not on screen,
    // unlike isVisible.
    return !m_spinner->isHidden();
}

void StateBadge::refresh()
{
    // While transitioning, the spinner takes the dot's place; exactly one of the two is visible.
    const bool transitioning = m_state.kind() == PowerState::Kind::transitioning;
    m_spinner->setVisible(transitioning);
    m_dot->setVisible(!transitioning);
    // The hidden dot is still updated, so it is current when the state leaves transitioning.
    m_dot->setState(m_state);
    m_label->setText(m_state.label());
    setAccessibleName(QStringLiteral("Power state: ") + m_state.label());
    update();
}

void StateBadge::paintEvent(QPaintEvent *)
{
    const QColor c = Theme::powerStateColor(m_state);
    // Tints the fill at 14% and the border at 25% of the state colour.
    paintCapsule(this, Theme::withAlpha(c, 0.14), Theme::withAlpha(c, 0.25));
}

// ---- Tag

Tag::Tag(const QString &text, SymbolIcon::Tint color, const std::optional<QString> &systemImage, QWidget *parent)
    : QWidget(parent), m_color(std::move(color)), m_label(new QLabel(text))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(3);
    const QFont font = Theme::font(Theme::TextStyle::caption, QFont::DemiBold);
    if (systemImage) {
        // The symbol is 3 px shorter than a caption line, so it fits within the text line.
        m_symbol = new SymbolView(*systemImage, QFontMetrics(font).height() - 3, m_color);
        layout->addWidget(m_symbol, 0, Qt::AlignVCenter);
    }
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(font);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
    // Gives the label its initial text colour from the tint.
    refreshColor();
}

void Tag::setText(const QString &text)
{
    m_label->setText(text);
    setAccessibleName(text);
}

void Tag::setColor(SymbolIcon::Tint color)
{
    m_color = std::move(color);
    // m_symbol is null when the tag was built without a systemImage.
    if (m_symbol)
        m_symbol->setTint(m_color);
    refreshColor();
}

QString Tag::text() const
{
    return m_label->text();
}

void Tag::refreshColor()
{
    // Copies the label's palette and overrides only WindowText, so other roles keep their
    // inherited values.
    QPalette p = m_label->palette();
    p.setColor(QPalette::WindowText, resolveTint(m_color));
    m_label->setPalette(p);
    update();
}

void Tag::changeEvent(QEvent *event)
{
    // The label's own palette hides the scheme change from it; the tag hears it.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        refreshColor();
    QWidget::changeEvent(event);
}

void Tag::paintEvent(QPaintEvent *)
{
    // A named tint can resolve to a different colour after a scheme change. The label is
    // recoloured here when it no longer matches, before the capsule is drawn.
    if (m_label->palette().color(QPalette::WindowText) != resolveTint(m_color))
        refreshColor();
    // Draws the background at 13% of the tint, with no border.
    paintCapsule(this, Theme::withAlpha(resolveTint(m_color), 0.13), std::nullopt);
}

// ---- Clipboard

namespace Clipboard {

namespace {
// The function-local static exists on first use. It starts empty, which selects the system
// clipboard.
Writer &writer()
{
    static Writer current;
    return current;
}

bool writeToSystem(const QString &text, bool secret)
{
    // Returns false when no clipboard is available, so the caller treats it as a refused copy.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    // setMimeData takes ownership of this object.
    auto *data = new QMimeData;
    data->setText(text);
    // KDE's and other clipboard managers leave entries with this hint out
    // of their histories.
    if (secret)
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    clipboard->setMimeData(data);
    // A write from a window without focus can be refused silently (Wayland);
    // reading back is the only way to know.
    return clipboard->text() == text;
}
} // namespace

// An installed writer takes precedence; otherwise the text goes to the system clipboard.
bool write(const QString &text, bool secret)
{
    if (writer())
        return writer()(text, secret);
    return writeToSystem(text, secret);
}

void setWriter(Writer w)
{
    // Assigning an empty Writer makes writer() test false, so write falls back to the system
    // clipboard.
    writer() = std::move(w);
}

} // namespace Clipboard

// ---- CopyButton

CopyButton::CopyButton(const QString &text, const QString &label, bool showsTitle, QWidget *parent)
    : QToolButton(parent), m_text(text), m_label(label), m_showsTitle(showsTitle)
{
    // A titled button shows its text beside the icon and keeps a raised look. An icon-only button
    // is flat until hovered.
    setToolButtonStyle(showsTitle ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    setAutoRaise(!showsTitle);
    setIconSize(QSize(14, 14));
    setAccessibleDescription(copyHint);
    connect(this, &QToolButton::clicked, this, &CopyButton::copy);
    refresh();
}

void CopyButton::copy()
{
    // A refused write leaves the button at rest and starts no timer.
    if (!Clipboard::write(m_text, m_secret))
        return;
    setCopied(true);
    // Every press starts its own reset; the earliest one ends "Copied".
    QTimer::singleShot(copiedMilliseconds, this, [this] { setCopied(false); });
}

void CopyButton::setCopied(bool copied)
{
    // The guard means copiedChanged fires only on real transitions; a second press while "Copied"
    // is shown emits nothing.
    if (copied == m_copied)
        return;
    m_copied = copied;
    refresh();
    emit copiedChanged(copied);
}

void CopyButton::refresh()
{
    // Text, tool tip and accessible name all take the same title, so they switch together.
    const QString title = m_copied ? copiedText : m_label;
    setIcon(SymbolIcon::icon(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc")));
    setText(title);
    setToolTip(title);
    setAccessibleName(title);
}

// ---- SecretField

QString SecretField::mask(const QString &secret)
{
    // Characters as a reader counts them (grapheme clusters).
    QStringList characters;
    // Each boundary the finder reports ends one grapheme, so combined emoji or accented letters
    // count as one character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, secret);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        characters.append(secret.mid(start, end - start));
        start = end;
    }
    const qsizetype total = characters.size();
    // Always twelve bullets (U+2022) whatever the secret's length, so the mask does not reveal the
    // length.
    const QString bullets(12, QChar(0x2022));

    // A tail of four only when at least eight characters stay hidden;
    // a short secret would otherwise be shown whole.
    constexpr qsizetype tailLength = 4, minimumHidden = 8, longestPrefix = 8;
    // A secret under 12 characters becomes only bullets; an 11-character secret shows as 12
    // bullets.
    if (total < tailLength + minimumHidden)
        return bullets;
    const QString tail = characters.mid(total - tailLength).join(QString());

    // Only the first underscore counts, and only if it sits at index 8 or earlier; the kept prefix
    // includes it.
    const qsizetype underscore = characters.indexOf(QStringLiteral("_"));
    if (underscore >= 0 && underscore <= longestPrefix) {
        const qsizetype headLength = underscore + 1;
        // For example, "abc_" plus 20 more characters gives total 24 and headLength 4, leaving 16
        // hidden, so the result is "abc_", bullets and the last four. With total 15 only 7 would
        // be hidden, so the prefix is dropped.
        if (total - headLength - tailLength >= minimumHidden)
            return characters.mid(0, headLength).join(QString()) + bullets + tail;
    }
    // Without a usable prefix, the mask is bullets followed by the last four characters.
    return bullets + tail;
}

SecretField::SecretField(const QString &secret, QWidget *parent)
    : QWidget(parent), m_secret(secret), m_text(new QLabel), m_reveal(new QToolButton),
      m_copy(new CopyButton(secret, QStringLiteral("Copy token"), false))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(Theme::monospaceFont());
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The Ignored horizontal policy lets the layout, not the text, set the label's width, so a
    // long secret does not widen the row. setMinimumWidth below sets the floor.
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_text->setMinimumWidth(60);
    m_reveal->setAutoRaise(true);
    m_reveal->setIconSize(QSize(16, 16));
    // Marks copies from this field as secret, so the clipboard write carries the password-manager
    // hint.
    m_copy->setSecret(true);
    connect(m_reveal, &QToolButton::clicked, this, [this] { setRevealed(!m_revealed); });
    layout->addWidget(m_text, 1);
    layout->addWidget(m_reveal);
    layout->addWidget(m_copy);
    refresh();
}

void SecretField::setSecret(const QString &secret)
{
    m_secret = secret;
    // The copy button always holds the full secret, whether or not it is masked on screen.
    m_copy->setValue(secret);
    refresh();
}

void SecretField::setRevealed(bool revealed)
{
    // There is no equality check; the display is rebuilt on every call.
    m_revealed = revealed;
    refresh();
}

QString SecretField::shownText() const
{
    return m_revealed ? m_secret : mask(m_secret);
}

void SecretField::refresh()
{
    const QString shown = shownText();
    // One line, shortened in the middle when the column is narrow.
    const QFontMetrics metrics(m_text->font());
    // A label 10 px wide or narrower (for example before layout) uses the full text width, so
    // nothing is elided.
    const int available = m_text->width() > 10 ? m_text->width() : metrics.horizontalAdvance(shown);
    m_text->setText(metrics.elidedText(shown, Qt::ElideMiddle, available));
    // The minimum width is the text's width, capped at 220. A 300 px text asks for 220 and is
    // elided in the middle below its full width.
    m_text->setMinimumWidth(qMin(metrics.horizontalAdvance(shown), 220));
    // The icon shows the action the button will take: eye.slash hides, eye reveals.
    m_reveal->setIcon(SymbolIcon::icon(m_revealed ? QStringLiteral("eye.slash") : QStringLiteral("eye")));
    m_reveal->setToolTip(m_revealed ? QStringLiteral("Hide") : QStringLiteral("Show"));
    m_reveal->setAccessibleName(m_revealed ? QStringLiteral("Hide token") : QStringLiteral("Show token"));
    m_reveal->setAccessibleDescription(m_revealed ? QStringLiteral("Masks the token") : QStringLiteral("Reveals the token"));
}

// ---- CopyableValue

CopyableValue::CopyableValue(const QString &value, const QString &label, QWidget *parent)
    : QWidget(parent), m_text(new QLabel(value)), m_copy(new CopyButton(value, label, false))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(Theme::monospaceFont());
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Keeps the value on one line.
    m_text->setWordWrap(false);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_copy);
}

void CopyableValue::setValue(const QString &value)
{
    m_text->setText(value);
    m_copy->setValue(value);
}

QString CopyableValue::value() const
{
    // Reads from the copy button, which setValue keeps in step with the label.
    return m_copy->value();
}

// ---- InlineError

InlineError::InlineError(const QString &message, std::function<void()> onDismiss, QWidget *parent)
    : QWidget(parent), m_message(new QLabel(message))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    const QFont font = Theme::font(Theme::TextStyle::callout);
    // A red warning symbol 2 px shorter than a callout line.
    auto *symbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), QFontMetrics(font).height() - 2,
                                  Theme::Color::red);
    // Top alignment keeps the symbol beside the first line of a wrapped message.
    layout->addWidget(symbol, 0, Qt::AlignTop);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(font);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // A wrapped message can get more height than its lines need; its first
    // line stays level with the symbol.
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_message, 1);
    // Without a callback no dismiss button exists, and m_dismiss stays null.
    if (onDismiss) {
        m_dismiss = new QToolButton;
        m_dismiss->setAutoRaise(true);
        m_dismiss->setIcon(SymbolIcon::icon(QStringLiteral("xmark.circle.fill"), Theme::Color::secondaryLabel));
        m_dismiss->setIconSize(QSize(14, 14));
        m_dismiss->setToolTip(QStringLiteral("Dismiss"));
        m_dismiss->setAccessibleName(QStringLiteral("Dismiss error"));
        // The callback moves into the connection and runs on each click.
        connect(m_dismiss, &QToolButton::clicked, this, std::move(onDismiss));
        layout->addWidget(m_dismiss, 0, Qt::AlignTop);
    }
}

void InlineError::setMessage(const QString &message)
{
    m_message->setText(message);
}

QString InlineError::message() const
{
    return m_message->text();
}

// ---- ScopedError

ScopedError::ScopedError(AppModel &model, ErrorScope scope, QWidget *parent)
    : QWidget(parent), m_model(&model), m_scope(std::move(scope))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The callback checks m_model because the QPointer becomes null if the model is destroyed
    // before this widget.
    m_error = new InlineError(QString(), [this] {
        if (m_model)
            m_model->dismissError(m_scope);
    });
    layout->addWidget(m_error);
    // The connection uses this widget as its context, so it ends when the widget is destroyed.
    connect(&model, &AppModel::errorsChanged, this, &ScopedError::refresh);
    refresh();
}

void ScopedError::setScope(ErrorScope scope)
{
    m_scope = std::move(scope);
    refresh();
}

void ScopedError::refresh()
{
    // Looks up the message stored under the current scope. A default iterator stands in when the
    // model is gone and is never dereferenced.
    const auto found = m_model ? m_model->errors().constFind(m_scope) : QHash<ErrorScope, QString>::const_iterator();
    const bool shown = m_model && found != m_model->errors().constEnd();
    if (shown)
        m_error->setMessage(*found);
    // Hidden when there is no entry or no model; the old message stays in the label while hidden.
    setVisible(shown);
}

// ---- NoticeBar

QColor NoticeBar::tint(Style style)
{
    // Each of the three styles maps to a theme colour.
    switch (style) {
    case Style::warning:
        return Theme::color(Theme::Color::orange);
    case Style::critical:
        return Theme::color(Theme::Color::red);
    case Style::info:
        return Theme::color(Theme::Color::accent);
    }
    // Reached only for a value outside the three enumerators.
    return Theme::color(Theme::Color::accent);
}

NoticeBar::NoticeBar(Style style, const QString &systemImage, const QString &title,
                     const std::optional<QString> &message, QWidget *parent)
    : QWidget(parent), m_style(style), m_symbol(new SymbolView(systemImage, 20)), m_texts(new QWidget),
      m_title(new QLabel), m_message(new QLabel), m_controls(new QHBoxLayout)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 13); // one more at the bottom for the separator
    layout->setSpacing(12);
    auto *symbolFrame = new QWidget;
    // The fixed 24 px frame starts the texts at the same x whatever the symbol's width.
    symbolFrame->setFixedWidth(24);
    auto *symbolLayout = new QHBoxLayout(symbolFrame);
    symbolLayout->setContentsMargins(0, 0, 0, 0);
    symbolLayout->addWidget(m_symbol, 0, Qt::AlignCenter);
    layout->addWidget(symbolFrame);

    auto *texts = new QVBoxLayout(m_texts);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(Theme::font(Theme::TextStyle::headline));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(Theme::font(Theme::TextStyle::callout));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(m_message, Theme::Color::secondaryLabel);
    texts->addWidget(m_title);
    texts->addWidget(m_message);
    // The expanding texts push the controls to the right edge.
    m_texts->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(m_texts, 1);

    m_controls->setSpacing(8);
    layout->addLayout(m_controls);
    // Vertically, the bar never grows past its size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // The background is painted in paintEvent instead.
    setAutoFillBackground(false);
    setContent(style, systemImage, title, message);
}

void NoticeBar::addControl(QWidget *control)
{
    m_controls->addWidget(control, 0, Qt::AlignVCenter);
}

void NoticeBar::setContent(Style style, const QString &systemImage, const QString &title,
                           const std::optional<QString> &message)
{
    m_style = style;
    // Kept separately because the label cannot tell an empty message from no message; message()
    // returns this.
    m_messageText = message;
    m_symbol->setSymbol(systemImage);
    m_symbol->setTint(tint(style));
    m_title->setText(title);
    m_message->setText(message.value_or(QString()));
    // With no message the label is hidden, so no blank line takes space.
    m_message->setVisible(message.has_value());
    // The screen-reader text combines title and message; spokenLabel() reads it back.
    m_texts->setAccessibleName(NoticeAccessibility::spokenLabel(title, message));
    update();
}

QString NoticeBar::title() const
{
    return m_title->text();
}

std::optional<QString> NoticeBar::message() const
{
    return m_messageText;
}

QString NoticeBar::spokenLabel() const
{
    return m_texts->accessibleName();
}

void NoticeBar::paintEvent(QPaintEvent *)
{
    // The tint is resolved at paint time, so the symbol follows a scheme change.
    m_symbol->setTint(tint(m_style));
    QPainter painter(this);
    const QColor c = tint(m_style);
    // An 11% tint fills the bar, and a 28% line fills its bottom pixel row, the row the extra
    // bottom margin reserves.
    painter.fillRect(rect(), Theme::withAlpha(c, 0.11));
    painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::withAlpha(c, 0.28));
}

// ---- ResultMark

ResultMark::ResultMark(bool ok, int size, QWidget *parent)
    : SymbolView(QString(), size, Theme::Color::green, parent), m_ok(!ok)
{
    setOk(ok);
}

void ResultMark::setOk(bool ok)
{
    // Skips only when the result is unchanged and a symbol is already set.
    if (ok == m_ok && !symbol().isEmpty())
        return;
    m_ok = ok;
    setSymbol(ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.octagon.fill"));
    setTint(ok ? Theme::Color::green : Theme::Color::red);
    const QString label = ok ? QStringLiteral("Succeeded") : QStringLiteral("Failed");
    setAccessibleName(label);
    setToolTip(label);
}

// ---- OSTile

OSTile::OSTile(const VmEntry &vm, int size, QWidget *parent) : QWidget(parent), m_symbol(osSymbol(vm)), m_size(size)
{
    setFixedSize(size, size);
}

void OSTile::setVM(const VmEntry &vm)
{
    const QString symbol = osSymbol(vm);
    // Repaints only when the VM's symbol changes.
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void OSTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = Theme::color(Theme::Color::accent);
    // The corner radius is 24% and the glyph 56% of the size. At size 32 that is a radius of 7.68,
    // a glyph of 18 and an offset of 7.
    const qreal radius = m_size * 0.24;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withAlpha(tint, 0.14));
    painter.drawRoundedRect(QRectF(0, 0, m_size, m_size), radius, radius);
    const int glyph = qRound(m_size * 0.56);
    // The pixmap is rendered at the widget's device pixel ratio so the glyph stays sharp.
    const QPixmap pm = SymbolIcon::pixmap(m_symbol, glyph, tint, devicePixelRatioF());
    painter.drawPixmap(QRect((m_size - glyph) / 2, (m_size - glyph) / 2, glyph, glyph), pm);
}

// ---- AppIconImage

namespace {

// Holds the artwork bytes, or nothing.
struct BundleIcon {
    std::optional<QByteArray> artwork; // absent when missing or unreadable
};

const BundleIcon &bundleIcon()
{
    // Read once per process and kept, whether or not it could be read.
    static const BundleIcon icon = [] {
        QFile file(QStringLiteral(":/app/com.quorvex.app.svg"));
        if (!file.open(QIODevice::ReadOnly))
            return BundleIcon{};
        QByteArray data = file.readAll();
        // Data that does not parse as SVG is treated as missing, so the fallback is drawn.
        if (!QSvgRenderer(data).isValid())
            return BundleIcon{};
        return BundleIcon{std::move(data)};
    }();
    return icon;
}

void drawFallbackIcon(QPainter &painter, qreal size)
{
    // The fallback is a rounded square 82% of the size, centred, with a vertical gradient. At 64
    // px the edge is 52.48, the inset 5.76 and the radius 14.08.
    const qreal edge = size * 0.82, inset = (size - edge) / 2, radius = size * 0.22;
    QLinearGradient gradient(0, inset, 0, inset + edge);
    gradient.setColorAt(0, QColor::fromRgbF(0.36f, 0.49f, 0.98f));
    gradient.setColorAt(1, QColor::fromRgbF(0.13f, 0.12f, 0.43f));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(inset, inset, edge, edge), radius, radius);
    // A white glyph 44% of the size, centred on the square.
    const int glyph = qRound(size * 0.44);
    painter.drawPixmap(QRectF((size - glyph) / 2, (size - glyph) / 2, glyph, glyph),
                       SymbolIcon::pixmap(QStringLiteral("sparkles"), glyph, QColor(Qt::white)), QRectF());
}

} // namespace

AppIconImage::AppIconImage(int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
}

QPixmap AppIconImage::pixmap(int size, qreal devicePixelRatio)
{
    // The image is sized in device pixels; 32 at a ratio of 1.5 gives a 48 px image.
    const int edge = qRound(size * devicePixelRatio);
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    // Starts transparent, so the areas outside the artwork or the rounded square stay clear.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (const auto &artwork = bundleIcon().artwork) {
            QSvgRenderer renderer(*artwork);
            renderer.render(&painter, QRectF(0, 0, edge, edge));
        } else {
            drawFallbackIcon(painter, edge);
        }
    }
    QPixmap pm = QPixmap::fromImage(image);
    // With the ratio set, the pixmap's logical size is `size` again.
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

QIcon AppIconImage::icon()
{
    // Built once per process from seven sizes, each at ratio 1.
    static const QIcon icon = [] {
        QIcon result;
        for (int size : {16, 22, 32, 48, 64, 128, 256})
            result.addPixmap(pixmap(size));
        return result;
    }();
    return icon;
}

void AppIconImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Renders again on every paint, at the widget's current device pixel ratio.
    painter.drawPixmap(rect(), pixmap(m_size, devicePixelRatioF()));
}

// ---- WindowObserver

WindowObserver::WindowObserver(QWidget *window, Callback onChange)
    : QObject(window), m_window(window), m_onChange(std::move(onChange))
{
    window->installEventFilter(this);
    // The QWindow handle may not exist before the first show. watchHandle is tried now and again
    // on each handled event.
    watchHandle();
    report();
}

void WindowObserver::watchHandle()
{
    // The flag keeps the filter from being installed on the handle twice.
    if (m_handleWatched || !m_window || !m_window->windowHandle())
        return;
    // Exposure is delivered to the QWindow, so the handle needs its own filter.
    m_window->windowHandle()->installEventFilter(this);
    m_handleWatched = true;
}

bool WindowObserver::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::Expose:
        // Events from both the widget and its handle arrive here, so one change can queue several
        // reports with the same values.
        watchHandle();
        // The new state is in force only once the event is handled.
        QMetaObject::invokeMethod(this, [this] { report(); }, Qt::QueuedConnection);
        break;
    case QEvent::Close:
        // A Close on the window reports (false, false) at once, without waiting for later events.
        if (watched == m_window)
            report(true);
        break;
    default:
        break;
    }
    // Only observes; events are never consumed.
    return false;
}

void WindowObserver::report(bool closing)
{
    if (!m_onChange)
        return;
    if (!m_window || closing) {
        m_onChange(false, false);
        return;
    }
    QWindow *handle = m_window->windowHandle();
    // Visible means shown, not minimised, with a handle that is exposed.
    const bool visible = m_window->isVisible() && !m_window->isMinimized() && handle && handle->isExposed();
    m_onChange(visible, m_window->isActiveWindow());
}

// ---- Form layout

void footnoteStyle(QLabel *label)
{
    // Callout type in the secondary colour, wrapping and top-left aligned.
    label->setFont(Theme::font(Theme::TextStyle::callout));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    Theme::setForeground(label, Theme::Color::secondaryLabel);
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The plain format is set before the text, so the text is never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString &text)
{
    // Tool tips read anything that looks like markup as markup, so such a
    // text is handed over escaped (it then shows exactly as it came); any
    // other text goes through unchanged.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

QString plainButtonText(QString text)
{
    // Doubles each "&": "A&B" becomes "A&&B", which a button shows as A&B with no mnemonic.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QLabel *secondaryLabel(const QString &text)
{
    QLabel *label = plainLabel(text);
    Theme::setForeground(label, Theme::Color::secondaryLabel);
    return label;
}

QHBoxLayout *sheetHeading(const QString &symbol, int symbolSize, const QString &title, const QString &text)
{
    auto *heading = new QHBoxLayout;
    heading->setSpacing(12);
    auto *symbolView = new SymbolView(symbol, symbolSize, Theme::Color::accent);
    // The fixed 36 px width starts the texts at the same x whatever the symbol size.
    symbolView->setFixedWidth(36);
    heading->addWidget(symbolView, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel *titleLabel = plainLabel(title);
    titleLabel->setFont(Theme::font(Theme::TextStyle::headline));
    titleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    QLabel *textLabel = secondaryLabel(text);
    textLabel->setWordWrap(true);
    texts->addWidget(textLabel);
    heading->addLayout(texts, 1);
    // The layout has no parent; the caller must place it in a layout, which takes ownership.
    return heading;
}

namespace {

// The rounded box of a form section; rows are separated by hairlines.
class SectionBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        Theme::paintGroupBox(painter, rect(), 8);
        // Hairlines between visible rows.
        painter.setPen(QPen(Theme::color(Theme::Color::separator), 1));
        // Direct children come in insertion order, which is the order rows were added. The rows
        // layout is not a widget, so it is not in this list.
        const auto children = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        bool first = true;
        for (QWidget *row : children) {
            if (!row->isVisible())
                continue;
            if (!first)
                painter.drawLine(12, row->y() - 1, width() - 12, row->y() - 1);
            first = false;
        }
    }
};

} // namespace

FormSection::FormSection(const QString &title, QWidget *parent)
    : QWidget(parent), m_header(new QLabel(title)), m_box(new SectionBox), m_rows(new QVBoxLayout(m_box)),
      m_footer(new QLabel)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_header->setTextFormat(Qt::PlainText);
    m_header->setFont(Theme::font(Theme::TextStyle::headline));
    m_header->setContentsMargins(4, 0, 0, 0);
    // An empty title hides the header.
    m_header->setVisible(!title.isEmpty());
    m_rows->setContentsMargins(0, 0, 0, 0);
    // The 1 px spacing leaves the gap the section's hairlines are drawn in.
    m_rows->setSpacing(1);
    m_footer->setTextFormat(Qt::PlainText);
    m_footer->setContentsMargins(4, 0, 0, 0);
    footnoteStyle(m_footer);
    // Stays hidden until setFooter receives non-empty text.
    m_footer->hide();
    layout->addWidget(m_header);
    layout->addWidget(m_box);
    layout->addWidget(m_footer);
}

QWidget *FormSection::addRow(const QString &label, QWidget *field)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    auto *name = plainLabel(label);
    layout->addWidget(name, 0, Qt::AlignVCenter);
    // The stretch pushes the field to the right edge.
    layout->addStretch(1);
    layout->addWidget(field, 0, Qt::AlignVCenter);
    // The field takes the row label as its accessible name unless it already has one or is a
    // QLabel, which is read by its own text.
    if (field->accessibleName().isEmpty() && !qobject_cast<QLabel *>(field))
        field->setAccessibleName(label);
    // Pairs the label with the field as its buddy.
    name->setBuddy(field);
    m_rows->addWidget(row);
    return row;
}

QWidget *FormSection::addRow(QWidget *content)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(content);
    m_rows->addWidget(row);
    return row;
}

void FormSection::setFooter(const QString &text)
{
    m_footer->setText(text);
    // Empty text hides the footer again.
    m_footer->setVisible(!text.isEmpty());
}

FormPage::FormPage(QWidget *parent) : QWidget(parent), m_scroll(new QScrollArea)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The content widget tracks the viewport's width, so sections fill the page and scroll only
    // vertically.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(20, 16, 20, 20);
    m_content->setSpacing(18);
    // The scroll area takes ownership of the content widget.
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll);
}

void FormPage::addSection(QWidget *section)
{
    m_content->addWidget(section);
}

void FormPage::addStretch()
{
    // A stretch after the last section keeps sections at the top when the page is taller than its
    // content.
    m_content->addStretch(1);
}
