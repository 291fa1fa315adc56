/*
 * Paints two kinds of square picture: a VM's operating-system symbol on an accent-tinted rounded
 * tile, and the application icon. The icon comes from bundled SVG artwork, read and checked once
 * per process, or from a drawn gradient fallback when that artwork is absent or invalid.
 * `AppIconImage::pixmap` renders either one at device resolution, and `icon` caches a multi-size
 * set of those pixmaps.
 */
#include "widgets/IconTiles.h"

#include "daemon/OSNames.h"
#include "widgets/Theme.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

// ---- OSTile

OSTile::OSTile(const VmEntry &vm, int size, QWidget *parent) : QWidget(parent), m_symbol(osSymbol(vm)), m_size(size)
{
    setFixedSize(size, size);
}

void OSTile::setVM(const VmEntry &vm)
{
    const QString symbol = osSymbol(vm);
    // Repaints only when the VM's symbol actually changed.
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
    const qreal radius = m_size * 0.24;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withAlpha(tint, 0.14));
    painter.drawRoundedRect(QRectF(0, 0, m_size, m_size), radius, radius);
    // For size 48: radius 11.52, glyph qRound(26.88) = 27, and the glyph sits at integer offset
    // (48 - 27) / 2 = 10.
    const int glyph = qRound(m_size * 0.56);
    const QPixmap pm = SymbolIcon::pixmap(m_symbol, glyph, tint, devicePixelRatioF());
    painter.drawPixmap(QRect((m_size - glyph) / 2, (m_size - glyph) / 2, glyph, glyph), pm);
}

// ---- AppIconImage

namespace {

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
        // Artwork that does not parse as SVG counts as missing, so `pixmap` falls back to the
        // gradient.
        if (!QSvgRenderer(data).isValid())
            return BundleIcon{};
        return BundleIcon{std::move(data)};
    }();
    return icon;
}

void drawFallbackIcon(QPainter &painter, qreal size)
{
    // For size 64: edge 52.48, inset 5.76, radius 14.08.
    const qreal edge = size * 0.82, inset = (size - edge) / 2, radius = size * 0.22;
    QLinearGradient gradient(0, inset, 0, inset + edge);
    gradient.setColorAt(0, QColor::fromRgbF(0.36f, 0.49f, 0.98f));
    gradient.setColorAt(1, QColor::fromRgbF(0.13f, 0.12f, 0.43f));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(inset, inset, edge, edge), radius, radius);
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
    // Works in device pixels: size 32 at ratio 2 gives a 64-pixel image, which the ratio set below
    // makes report 32 logical pixels.
    const int edge = qRound(size * devicePixelRatio);
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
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
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

QIcon AppIconImage::icon()
{
    static const QIcon icon = [] {
        QIcon result;
        // Each size is drawn at ratio 1; the set is built once and shared.
        for (int size : {16, 22, 32, 48, 64, 128, 256})
            result.addPixmap(pixmap(size));
        return result;
    }();
    return icon;
}

void AppIconImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Renders at this widget's own ratio, so the icon stays sharp on high-density screens.
    painter.drawPixmap(rect(), pixmap(m_size, devicePixelRatioF()));
}
