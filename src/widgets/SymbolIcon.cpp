/*
 * Renders catalogue symbols from SVG resources into square pixmaps tinted in one colour, kept in a
 * process-wide cache keyed by name, size, colour and pixel ratio. pixmap() resolves the tint and
 * draws at once. icon() wraps an Engine that resolves the tint on every request and swaps it for a
 * mode colour when disabled or selected. SymbolView is a fixed-size widget that paints through
 * pixmap() each time.
 */
#include "widgets/SymbolIcon.h"

#include "daemon/Symbols.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

namespace SymbolIcon {

namespace {

QColor resolve(const Tint &tint)
{
    if (const auto *named = std::get_if<Theme::Color>(&tint))
        return Theme::color(*named);
    return std::get<QColor>(tint);
}

QPixmap draw(const QString &name, int size, const QColor &color, qreal dpr)
{
    // Keyed by everything that changes the pixels; the cache stays small
    // because views use a handful of sizes and colours.
    static QHash<QString, QPixmap> cache;
    // Any change in tint or ratio makes a separate entry: the same 16 px symbol at ratio 1 and
    // ratio 2 is drawn and stored twice.
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name).arg(size).arg(color.rgba()).arg(dpr);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;

    QPixmap result;
    // A missing name, a non-positive size or an unreadable SVG is cached as a null pixmap too, so
    // the same failure is not retried.
    if (Symbols::exists(name) && size > 0) {
        QSvgRenderer renderer(QStringLiteral(":/symbols/%1.svg").arg(name));
        if (renderer.isValid()) {
            // The image is drawn in device pixels: size 16 at ratio 1.5 gives a 24 px image,
            // tagged with the ratio so it paints at 16 logical pixels.
            const int edge = qRound(size * dpr);
            QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                // The painter's scope closes before fromImage, so painting is finished when the
                // image is converted.
                QPainter painter(&image);
                painter.setRenderHint(QPainter::Antialiasing);
                renderer.render(&painter, QRectF(0, 0, edge, edge));
                if (!Symbols::keepsColours(name)) {
                    // SourceIn keeps the SVG's alpha and replaces its colours, so every opaque or
                    // antialiased pixel takes the tint at its own coverage.
                    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
                    painter.fillRect(image.rect(), color);
                }
            }
            result = QPixmap::fromImage(image);
            result.setDevicePixelRatio(dpr);
        }
    }
    cache.insert(key, result);
    return result;
}

class Engine final : public QIconEngine {
public:
    Engine(QString name, Tint tint) : m_name(std::move(name)), m_tint(std::move(tint)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // The square of the shorter edge is centred in the rect: a 24x16 rect gets a 16x16 symbol,
        // offset by 4 along x.
        const int edge = qMin(rect.width(), rect.height());
        const QPixmap pm = render(edge, mode, state, dpr);
        painter->drawPixmap(QRect(rect.x() + (rect.width() - edge) / 2, rect.y() + (rect.height() - edge) / 2, edge, edge), pm);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return render(qMin(size.width(), size.height()), mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return render(qMin(size.width(), size.height()), mode, state, scale);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int edge = qMin(size.width(), size.height());
        return {edge, edge};
    }

    // A clone carries the unresolved tint, so it follows the scheme as well.
    QIconEngine *clone() const override { return new Engine(m_name, m_tint); }
    QString key() const override { return QStringLiteral("quorvex-symbol"); }
    QString iconName() override { return m_name; }
    bool isNull() override { return !Symbols::exists(m_name); }

private:
    QPixmap render(int edge, QIcon::Mode mode, QIcon::State, qreal dpr) const
    {
        QColor color = resolve(m_tint);
        // Disabled and Selected override the tint; Normal and Active use it.
        if (mode == QIcon::Disabled)
            color = Theme::color(Theme::Color::tertiaryLabel);
        else if (mode == QIcon::Selected)
            color = Qt::white;
        return draw(m_name, edge, color, dpr);
    }

    QString m_name;
    Tint m_tint;
};

} // namespace

QPixmap pixmap(const QString &name, int size, const Tint &tint, qreal devicePixelRatio)
{
    return draw(name, size, resolve(tint), devicePixelRatio);
}

QIcon icon(const QString &name, const Tint &tint)
{
    return QIcon(new Engine(name, tint));
}

} // namespace SymbolIcon

SymbolView::SymbolView(const QString &name, int size, SymbolIcon::Tint tint, QWidget *parent)
    : QWidget(parent), m_name(name), m_size(size), m_tint(std::move(tint))
{
    setFixedSize(size, size);
}

void SymbolView::setSymbol(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    update();
}

void SymbolView::setTint(SymbolIcon::Tint tint)
{
    m_tint = std::move(tint);
    update();
}

QSize SymbolView::sizeHint() const
{
    return {m_size, m_size};
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPixmap pm = SymbolIcon::pixmap(m_name, m_size, m_tint, devicePixelRatioF());
    painter.drawPixmap(QRect((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size), pm);
}
