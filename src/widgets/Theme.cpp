/*
 * Holds the colour scheme as a global and derives from it a full QPalette, named colours, scaled
 * fonts and power-state colours. apply() installs the Fusion style once, sets the application
 * palette, then re-tints every widget registered through setForeground or setTextColor. Each such
 * widget keeps a Foreground helper that holds its own palette in step with the scheme.
 * desktopPreference() asks the desktop portal on the session bus for a light or dark preference.
 * render() grabs a widget under a given scheme and then returns to the previous one.
 */
#include "widgets/Theme.h"

#include "daemon/PowerState.h"

#include <QApplication>
#include <QPainter>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEvent>
#include <QSet>
#include <QFontDatabase>
#include <QImage>
#include <QStyleFactory>
#include <QWidget>

namespace Theme {

// Declared ahead because apply() calls it; the Foreground registry it walks is defined further
// down.
void refreshForegrounds();

namespace {

Scheme g_scheme = Scheme::light;

// Text, WindowText, ButtonText and ToolTipText share one argument, and Link and LinkVisited both
// take the highlight, so a single colour moves all of them together.
void setGroup(QPalette &p, QPalette::ColorGroup group, const QColor &window, const QColor &text, const QColor &base,
              const QColor &alternate, const QColor &button, const QColor &highlight, const QColor &placeholder)
{
    p.setColor(group, QPalette::Window, window);
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Base, base);
    p.setColor(group, QPalette::AlternateBase, alternate);
    p.setColor(group, QPalette::Text, text);
    p.setColor(group, QPalette::Button, button);
    p.setColor(group, QPalette::ButtonText, text);
    p.setColor(group, QPalette::BrightText, Qt::white);
    p.setColor(group, QPalette::Highlight, highlight);
    p.setColor(group, QPalette::HighlightedText, Qt::white);
    p.setColor(group, QPalette::PlaceholderText, placeholder);
    p.setColor(group, QPalette::ToolTipBase, base);
    p.setColor(group, QPalette::ToolTipText, text);
    p.setColor(group, QPalette::Link, highlight);
    p.setColor(group, QPalette::LinkVisited, highlight);
}

} // namespace

QPalette palette(Scheme scheme)
{
    QPalette p;
    if (scheme == Scheme::light) {
        const QColor window(0xf2, 0xf2, 0xf4), text(0x1d, 0x1d, 0x1f), base(Qt::white), alternate(0xf6, 0xf6, 0xf8),
            button(0xfc, 0xfc, 0xfd), accent(0x1f, 0x6f, 0xeb), placeholder(0x8a, 0x8a, 0x8e);
        setGroup(p, QPalette::Active, window, text, base, alternate, button, accent, placeholder);
        // Inactive windows get a softened highlight, lighter(115) in the light scheme and
        // darker(115) in the dark one. The Disabled group greys out the text and highlight.
        setGroup(p, QPalette::Inactive, window, text, base, alternate, button, accent.lighter(115), placeholder);
        setGroup(p, QPalette::Disabled, window, QColor(0xa4, 0xa4, 0xa8), base, alternate, button,
                 QColor(0xb8, 0xb8, 0xbc), placeholder);
        // These shade roles are set without a group, so every group shares them.
        p.setColor(QPalette::Light, Qt::white);
        p.setColor(QPalette::Midlight, QColor(0xe4, 0xe4, 0xe7));
        p.setColor(QPalette::Mid, QColor(0xc4, 0xc4, 0xc8));
        p.setColor(QPalette::Dark, QColor(0x9c, 0x9c, 0xa0));
        p.setColor(QPalette::Shadow, QColor(0x70, 0x70, 0x74));
    } else {
        const QColor window(0x25, 0x25, 0x27), text(0xe9, 0xe9, 0xeb), base(0x1c, 0x1c, 0x1e), alternate(0x2a, 0x2a, 0x2d),
            button(0x3a, 0x3a, 0x3d), accent(0x3d, 0x85, 0xf0), placeholder(0x8e, 0x8e, 0x93);
        setGroup(p, QPalette::Active, window, text, base, alternate, button, accent, placeholder);
        setGroup(p, QPalette::Inactive, window, text, base, alternate, button, accent.darker(115), placeholder);
        setGroup(p, QPalette::Disabled, window, QColor(0x6c, 0x6c, 0x70), base, alternate, QColor(0x30, 0x30, 0x33),
                 QColor(0x4a, 0x4a, 0x4e), placeholder);
        p.setColor(QPalette::Light, QColor(0x52, 0x52, 0x56));
        p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x43));
        p.setColor(QPalette::Mid, QColor(0x4c, 0x4c, 0x50));
        p.setColor(QPalette::Dark, QColor(0x16, 0x16, 0x17));
        p.setColor(QPalette::Shadow, Qt::black);
    }
    return p;
}

void apply(Scheme scheme)
{
    static bool styled = false;
    // The style is set at most once per process, even when Fusion cannot be created, while the
    // palette is applied again on every call.
    if (!styled) {
        if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
            QApplication::setStyle(fusion);
        styled = true;
    }
    g_scheme = scheme;
    QApplication::setPalette(palette(scheme));
    // This runs after g_scheme is stored, because each helper reads its colour through
    // Theme::color.
    refreshForegrounds();
}

Scheme current()
{
    return g_scheme;
}

std::optional<Scheme> desktopPreference()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Settings"),
                                                       QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // Ask only a portal that already runs: starting one would hold up the window.
    call.setAutoStartService(false);
    // Short: without a portal the bus answers at once, and a hung portal must
    // not hold up the first window.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 300);
    // An error reply, a timeout after 300 ms or an empty answer all give no preference.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // The value comes wrapped in one or two variants depending on the portal.
    QVariant value = reply.arguments().constFirst();
    // The type test stops the loop at the first value that is not itself a QDBusVariant.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint preference = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    // 1 maps to dark and 2 to light. Any other number, or a value that does not convert to one,
    // gives no preference.
    if (preference == 1)
        return Scheme::dark;
    if (preference == 2)
        return Scheme::light;
    return std::nullopt;
}

QColor color(Color c)
{
    return color(c, g_scheme);
}

QColor color(Color c, Scheme scheme)
{
    // Fixed colours carry one shade per scheme. accent, label and onAccent are read from
    // palette(scheme), so they match the palette exactly.
    const bool light = scheme == Scheme::light;
    switch (c) {
    case Color::green:
        return light ? QColor(40, 180, 65) : QColor(50, 215, 75);
    case Color::orange:
        return light ? QColor(245, 140, 0) : QColor(255, 159, 10);
    case Color::red:
        return light ? QColor(235, 55, 45) : QColor(255, 69, 58);
    case Color::blue:
        return light ? QColor(0, 122, 255) : QColor(10, 132, 255);
    case Color::purple:
        return light ? QColor(175, 82, 222) : QColor(191, 90, 242);
    case Color::yellow:
        return light ? QColor(230, 180, 0) : QColor(255, 214, 10);
    case Color::accent:
        return palette(scheme).color(QPalette::Active, QPalette::Highlight);
    case Color::label:
        return palette(scheme).color(QPalette::Active, QPalette::WindowText);
    case Color::secondaryLabel:
        return light ? QColor(0, 0, 0, 128) : QColor(255, 255, 255, 140);
    case Color::tertiaryLabel:
        return light ? QColor(0, 0, 0, 66) : QColor(255, 255, 255, 64);
    case Color::separator:
        return light ? QColor(0, 0, 0, 28) : QColor(255, 255, 255, 30);
    case Color::groupBackground:
        return light ? QColor(Qt::white) : QColor(0x2e, 0x2e, 0x31);
    case Color::onAccent:
        return palette(scheme).color(QPalette::Active, QPalette::HighlightedText);
    }
    // Reached only for a value outside the enum; it returns an invalid QColor.
    return {};
}

QColor withAlpha(QColor c, qreal alpha)
{
    // This scales the existing alpha rather than replacing it: the light tertiary label, with
    // alpha 66/255 ≈ 0.26, ends near 0.036 at 0.14.
    c.setAlphaF(c.alphaF() * alpha);
    return c;
}

QColor powerStateColor(const PowerState &state)
{
    switch (state.kind()) {
    case PowerState::Kind::running:
        return color(Color::green);
    case PowerState::Kind::suspended:
    case PowerState::Kind::paused:
        return color(Color::orange);
    case PowerState::Kind::transitioning:
        return color(Color::blue);
    // Stopped and unknown share the faint tertiary label. The return after the switch covers a
    // kind outside the enum.
    case PowerState::Kind::stopped:
    case PowerState::Kind::unknown:
        return color(Color::tertiaryLabel);
    }
    return color(Color::tertiaryLabel);
}

namespace {

// Re-applies a named foreground colour whenever the application palette
// changes; a palette set on a widget would otherwise keep the old scheme.
class Foreground final : public QObject {
public:
    // The helper is a child of the widget, so it is destroyed with it, and its destructor removes
    // it from the registry.
    Foreground(QWidget *widget, Color color, bool textOnly)
        : QObject(widget)
        , m_color(color)
        , m_textOnly(textOnly)
    {
        all().insert(this);
        update(widget);
    }
    ~Foreground() override { all().remove(this); }
    void setColor(Color color, bool textOnly, QWidget *widget)
    {
        m_color = color;
        m_textOnly = textOnly;
        update(widget);
    }
    // Not every widget hears of an application palette change (only those
    // without a palette of their own do), so the scheme switch calls us.
    static QSet<Foreground *> &all()
    {
        static QSet<Foreground *> set;
        return set;
    }
    void update() const { update(static_cast<QWidget *>(parent())); }

private:
    // Only foreground roles change and the rest of the widget's palette is kept; setting it gives
    // the widget a palette of its own.
    void update(QWidget *widget) const
    {
        QPalette p = widget->palette();
        const QColor c = Theme::color(m_color);
        p.setColor(QPalette::Text, c);
        if (!m_textOnly) {
            p.setColor(QPalette::WindowText, c);
            p.setColor(QPalette::ButtonText, c);
        }
        widget->setPalette(p);
    }
    Color m_color;
    bool m_textOnly;
};

void setForeground(QWidget *widget, Color c, bool textOnly)
{
    // Found through our own registry: Foreground has no meta-object of its
    // own, so findChild would match any child object (a label's text
    // control, a layout) and cast it.
    for (Foreground *existing : std::as_const(Foreground::all())) {
        // A widget keeps one Foreground. A second call re-colours the existing helper instead of
        // adding one that would compete with it on each refresh.
        if (existing->parent() == widget) {
            existing->setColor(c, textOnly, widget);
            return;
        }
    }
    new Foreground(widget, c, textOnly);
}

} // namespace

void setForeground(QWidget *widget, Color c)
{
    setForeground(widget, c, false);
}

void setTextColor(QWidget *widget, Color c)
{
    setForeground(widget, c, true);
}

void paintGroupBox(QPainter &painter, const QRectF &rect, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color(Color::separator), 1));
    painter.setBrush(color(Color::groupBackground));
    // The half-pixel inset keeps the 1 px separator stroke inside rect.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.restore();
}

void refreshForegrounds()
{
    // Each helper reads its named colour again from the scheme that apply() just stored.
    for (Foreground *foreground : std::as_const(Foreground::all()))
        foreground->update();
}

QFont font(TextStyle style, QFont::Weight weight)
{
    QFont f = QApplication::font();
    // pointSizeF is -1 for a font sized in pixels, so 10 pt is used instead. A 10 pt base gives
    // 9.3 pt for callout and 20 pt for largeTitle.
    const qreal base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    qreal scale = 1.0;
    switch (style) {
    case TextStyle::largeTitle:
        scale = 2.0;
        break;
    case TextStyle::title:
        scale = 1.7;
        break;
    case TextStyle::title2:
        scale = 1.35;
        break;
    case TextStyle::title3:
        scale = 1.15;
        break;
    case TextStyle::headline:
        // Headline keeps the body size but defaults to DemiBold; any explicit weight other than
        // Normal is left alone.
        if (weight == QFont::Normal)
            weight = QFont::DemiBold;
        break;
    case TextStyle::body:
        break;
    case TextStyle::callout:
        scale = 0.93;
        break;
    case TextStyle::subheadline:
        scale = 0.88;
        break;
    case TextStyle::footnote:
        scale = 0.82;
        break;
    case TextStyle::caption:
        scale = 0.8;
        break;
    }
    f.setPointSizeF(base * scale);
    f.setWeight(weight);
    return f;
}

QFont monospaceFont(TextStyle style)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Only the size comes from the style; the family and weight stay those of the system fixed
    // font.
    f.setPointSizeF(font(style).pointSizeF());
    return f;
}

QImage render(QWidget *widget, Scheme scheme)
{
    // The scheme is switched application-wide for the grab, and apply(before) at the end restores
    // the palette and every registered foreground.
    const Scheme before = g_scheme;
    apply(scheme);
    widget->ensurePolished();
    // A widget never explicitly shown, or one that is hidden, is shown so that polish and layout
    // run before the grab. It stays shown afterwards.
    if (!widget->testAttribute(Qt::WA_WState_ExplicitShowHide) || !widget->isVisible())
        widget->show();
    // Layout requests travel up one level per pass: a title that grew in a
    // toolbar reaches the window's layout only on the second.
    QApplication::processEvents();
    QApplication::processEvents();
    QImage image = widget->grab().toImage();
    apply(before);
    return image;
}

} // namespace Theme
