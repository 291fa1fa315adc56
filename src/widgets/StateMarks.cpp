/*
 * Paints small state marks with QPainter: a dot, a spinner and capsules, each sized once when
 * built and repainted through update() when a setter changes its value. StateBadge combines a
 * StateDot, a Spinner and a label, and shows exactly one of dot and spinner, depending on the
 * power state's kind. Tag tints its label and optional SymbolView from a SymbolIcon::Tint. Colours
 * are resolved through Theme at paint or refresh time, so a named tint follows the current scheme.
 */
#include "widgets/StateMarks.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>

namespace {

// A named colour is looked up in the current scheme on each call; a literal QColor is returned as
// given.
QColor resolveTint(const SymbolIcon::Tint &tint)
{
    if (const auto *named = std::get_if<Theme::Color>(&tint))
        return Theme::color(*named);
    return std::get<QColor>(tint);
}

void paintCapsule(QWidget *widget, const QColor &fill, const std::optional<QColor> &border)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // The quarter-pixel inset keeps the half-pixel border, which is centred on the path, inside
    // the widget. A radius of half the height gives fully round ends: a 20 px tall badge gets 19.5
    // / 2 = 9.75.
    const QRectF r = QRectF(widget->rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const qreal radius = r.height() / 2;
    painter.setPen(border ? QPen(*border, 0.5) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(r, radius, radius);
}

} // namespace

// ---- StateDot

StateDot::StateDot(const PowerState &state, int size, QWidget *parent) : QWidget(parent), m_state(state), m_size(size)
{
    setFixedSize(size, size);
    setAccessibleName(state.label());
}

void StateDot::setState(const PowerState &state)
{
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
        // The 1 px ring is centred on a path inset by half a pixel, so it lies wholly inside the
        // m_size square.
        const QRectF r(0.5, 0.5, m_size - 1.0, m_size - 1.0);
        painter.setPen(QPen(Theme::color(Theme::Color::onAccent), 1.0));
        painter.setBrush(Theme::powerStateColor(m_state));
        painter.drawEllipse(r);
        return;
    }
    // Unringed, the dot has a faint translucent black hairline, inset by a quarter pixel for the
    // same reason.
    const QRectF r(0.25, 0.25, m_size - 0.5, m_size - 0.5);
    painter.setPen(QPen(QColor(0, 0, 0, 31), 0.5));
    painter.setBrush(Theme::powerStateColor(m_state));
    painter.drawEllipse(r);
}

// ---- Spinner

Spinner::Spinner(int size, QWidget *parent) : QWidget(parent), m_size(size), m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Each 80 ms tick turns the arc by 30 degrees, so a full turn takes 12 ticks, or 960 ms.
        // The modulo keeps the angle in 0..330.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void Spinner::showEvent(QShowEvent *)
{
    // The timer runs only between show and hide, so a hidden spinner triggers no repaints.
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
    // The stroke grows with size but never goes below 1.5: a 10 px spinner gets 1.5 and a 16 px
    // one gets 2. The rect is inset by the stroke so the circle stays inside.
    const qreal pen = qMax(1.5, m_size / 8.0);
    const QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(Theme::color(Theme::Color::separator), pen));
    painter.drawEllipse(r);
    painter.setPen(QPen(Theme::color(Theme::Color::secondaryLabel), pen, Qt::SolidLine, Qt::RoundCap));
    // QPainter angles are in sixteenths of a degree and run counter-clockwise, so negating the
    // angle moves the 100-degree arc clockwise over the faint full circle.
    painter.drawArc(r, -m_angle * 16, 100 * 16);
}

// ---- StateBadge

StateBadge::StateBadge(const PowerState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_dot(new StateDot(state, 7)), m_spinner(new Spinner(10)), m_label(new QLabel)
{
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
    // isHidden reflects only setVisible, so this answers correctly even before the badge is shown,
    // when isVisible would still be false.
    return !m_spinner->isHidden();
}

void StateBadge::refresh()
{
    const bool transitioning = m_state.kind() == PowerState::Kind::transitioning;
    m_spinner->setVisible(transitioning);
    m_dot->setVisible(!transitioning);
    // The dot gets the state even while hidden, so it is current once the state leaves
    // transitioning.
    m_dot->setState(m_state);
    m_label->setText(m_state.label());
    setAccessibleName(QStringLiteral("Power state: ") + m_state.label());
    update();
}

void StateBadge::paintEvent(QPaintEvent *)
{
    const QColor c = Theme::powerStateColor(m_state);
    // The fill and border are the state's colour at 14% and 25% of its alpha, computed again on
    // each paint from the current scheme.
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
        // The symbol is 3 px shorter than the caption font's line height, so it fits within the
        // text's height.
        m_symbol = new SymbolView(*systemImage, QFontMetrics(font).height() - 3, m_color);
        layout->addWidget(m_symbol, 0, Qt::AlignVCenter);
    }
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(font);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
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
    // If the resolved tint no longer matches the label's colour, the label is re-tinted before
    // painting. refreshColor's update() then schedules one more paint, which finds the two equal.
    if (m_label->palette().color(QPalette::WindowText) != resolveTint(m_color))
        refreshColor();
    paintCapsule(this, Theme::withAlpha(resolveTint(m_color), 0.13), std::nullopt);
}

// ---- ResultMark

ResultMark::ResultMark(bool ok, int size, QWidget *parent)
    : SymbolView(QString(), size, Theme::Color::green, parent), m_ok(!ok)
{
    // m_ok starts as the opposite of ok, so this first call never takes the early return and
    // always sets the symbol, tint and name.
    setOk(ok);
}

void ResultMark::setOk(bool ok)
{
    // The empty-symbol test also forces setup, because the base view is built with no symbol.
    if (ok == m_ok && !symbol().isEmpty())
        return;
    m_ok = ok;
    setSymbol(ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.octagon.fill"));
    setTint(ok ? Theme::Color::green : Theme::Color::red);
    const QString label = ok ? QStringLiteral("Succeeded") : QStringLiteral("Failed");
    setAccessibleName(label);
    setToolTip(label);
}
