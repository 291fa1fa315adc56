/*
 * Draws sample guest desktops for the live preview. draw sizes the image from the requested width
 * and scales a painter from a 1280×800 design space. It then picks one of three scene functions by
 * family and adds a moving pointer; jpeg and png encode that image or give nothing. The scenes
 * share helpers for gradients, rounded shapes, text placed by its top edge and a blurred drop
 * shadow painted in device pixels. The instant drives the clock text, the cursor blink and the
 * pointer position, and nothing is kept between calls.
 */
#include "mock/MockScreenRenderer.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace MockScreenRenderer {
namespace {

// Every scene is laid out in this space (origin top left, y down) and scaled
// to the output width, so the picture looks the same at every size.
constexpr qreal designWidth = 1280.0;
// 800 is 1280 × 5/8, the ratio outputSize uses, so one uniform scale fills the image: a 640-pixel
// width gives scale 0.5 and a 400-pixel height.
constexpr qreal designHeight = 800.0;

// Takes alpha as a fraction from 0 to 1.
QColor rgb(int r, int g, int b, qreal a = 1.0)
{
    QColor c(r, g, b);
    c.setAlphaF(float(a));
    return c;
}

// Unpacks 0xRRGGBB and ignores the top byte, e.g. 0x5FD38D gives (95, 211, 141).
QColor hex(quint32 v) { return QColor(int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)); }

QFont systemFont(int size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (font.family().isEmpty())
        font.setFamily(QStringLiteral("Helvetica"));
    // Sizes are in design units (one unit is one point of the original
    // design), which the painter's scale turns into pixels.
    font.setPixelSize(size);
    return font;
}

QFont terminalFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Menlo"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(14);
    return font;
}

// One line of text whose top edge is at y.
void drawText(QPainter &p, const QString &text, qreal x, qreal y, const QFont &font, const QColor &color)
{
    p.setFont(font);
    p.setPen(color);
    // Adding the ascent turns the top-edge y into the baseline that drawText expects.
    const QFontMetricsF metrics(font, p.device());
    p.drawText(QPointF(x, y + metrics.ascent()), text);
}

void fillLinear(QPainter &p, QPointF from, QPointF to, const QColor &a, const QColor &b)
{
    QLinearGradient g(from, to);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    // The gradient's end points only set its direction and extent; the whole design area is
    // filled, so the end colours continue past them.
    p.fillRect(QRectF(0, 0, designWidth, designHeight), g);
}

void fillRadial(QPainter &p, QPointF centre, qreal radius, const QColor &a, const QColor &b)
{
    QRadialGradient g(centre, radius);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    // The gradient does not extend beyond its end circle: paint only the
    // circle's bounds, which also saves filling the whole screen.
    const QRectF bounds = QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius)
                              .intersected(QRectF(0, 0, designWidth, designHeight));
    p.fillRect(bounds, g);
}

void fillRoundedRect(QPainter &p, const QRectF &r, qreal corner, const QColor &color)
{
    QPainterPath path;
    path.addRoundedRect(r, corner, corner);
    p.fillPath(path, color);
}

// A title bar: rounded on top, squared off below by a second rectangle. Both
// shapes go into one path, so the overlap must count as inside.
void fillTitleBar(QPainter &p, const QRectF &bar, const QRectF &lower, qreal corner, const QColor &color)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(bar, corner, corner);
    path.addRect(lower);
    p.fillPath(path, color);
}

// Three passes of a running-sum box blur approximate a Gaussian.
void boxBlur(std::vector<int> &a, int w, int h, int radius)
{
    // A radius of 0 leaves the mask unblurred, which happens when the shadow's sigma rounds to 0.
    if (radius < 1)
        return;
    // One scratch line, sized for the longer side, serves every row and column pass.
    std::vector<int> line(std::max(w, h));
    const int span = 2 * radius + 1;
    // Each pass keeps a running window sum over 2·radius+1 samples, counting samples beyond the
    // edges as zero, so a blurred edge fades out. Each step adds the entering sample and subtracts
    // the leaving one.
    auto pass = [&](int count, int length, auto at) {
        for (int i = 0; i < count; ++i) {
            int sum = 0;
            for (int k = -radius; k <= radius; ++k)
                sum += (k >= 0 && k < length) ? at(i, k) : 0;
            for (int k = 0; k < length; ++k) {
                // Integer division truncates; with radius 2 the span is 5, so a window summing to
                // 1274 gives 254.
                line[k] = sum / span;
                const int out = k - radius;
                const int in = k + radius + 1;
                sum += (in < length ? at(i, in) : 0) - (out >= 0 ? at(i, out) : 0);
            }
            // Results are written back only after the whole line, so the running sum reads
            // unblurred values.
            for (int k = 0; k < length; ++k)
                at(i, k) = line[k];
        }
    };
    // Each round blurs the rows and then the columns.
    for (int round = 0; round < 3; ++round) {
        pass(h, w, [&](int y, int x) -> int & { return a[size_t(y) * w + x]; });
        pass(w, h, [&](int x, int y) -> int & { return a[size_t(y) * w + x]; });
    }
}

// The drop shadow of a window: its rounded shape in black, 8 units lower,
// blurred over 2 × radius and drawn at 45 % opacity under the window.
void shadow(QPainter &p, const QRectF &r, qreal radius)
{
    const QTransform toDevice = p.transform();
    // m11 serves as the scale on both axes because draw scales uniformly and never rotates.
    const qreal scale = toDevice.m11();
    const qreal sigma = radius * scale;
    // Three sigma of margin gives the blur room to fade out: radius 14 at scale 1 needs 42 pixels
    // on each side.
    const int margin = int(std::ceil(3 * sigma));
    const QRectF deviceRect = toDevice.mapRect(r.translated(0, 8));
    const QPoint origin(int(std::floor(deviceRect.left())) - margin, int(std::floor(deviceRect.top())) - margin);
    const int w = int(std::ceil(deviceRect.width())) + 2 * margin + 2;
    // The extra 2 pixels cover the rounding of fractional edges by floor and ceil.
    const int h = int(std::ceil(deviceRect.height())) + 2 * margin + 2;

    QImage mask(w, h, QImage::Format_Alpha8);
    if (mask.isNull())
        return;
    // A new QImage is not initialised, so the mask starts fully transparent.
    mask.fill(0);
    {
        // The scoped painter ends before the scan lines are read back.
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(deviceRect.translated(-origin), 10 * scale, 10 * scale);
        mp.fillPath(path, Qt::black);
    }
    std::vector<int> alpha(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const uchar *row = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * w + x] = row[x];
    }
    boxBlur(alpha, w, h, int(std::lround(sigma)));

    QImage shade(w, h, QImage::Format_ARGB32_Premultiplied);
    if (shade.isNull())
        return;
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(shade.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgba(0, 0, 0, alpha[size_t(y) * w + x] * 45 / 100);
    }
    p.save();
    // The shadow image is positioned in device pixels, so the design-space scale must not apply to
    // it.
    p.resetTransform();
    p.drawImage(origin, shade);
    p.restore();
}

// The block cursor is on for half a second and off for the next half.
bool cursorVisible(const QDateTime &instant)
{
    // n counts half-seconds, and even counts show the cursor: 1250 ms gives 2 (shown) and 1700 ms
    // gives 3 (hidden).
    const qint64 n = instant.toMSecsSinceEpoch() * 2 / 1000;
    return n % 2 == 0;
}

// A UTF-16 text line and its colour as packed 0xRRGGBB.
struct Row {
    const char16_t *text;
    quint32 color;
};

void drawWindows(QPainter &p, const QDateTime &instant)
{
    fillLinear(p, {0, 0}, {0, 800}, rgb(11, 42, 102), rgb(42, 123, 228));
    fillRadial(p, {820, 330}, 420, rgb(140, 200, 255, 0.55), rgb(140, 200, 255, 0));
    fillRadial(p, {700, 420}, 260, rgb(255, 255, 255, 0.25), rgb(255, 255, 255, 0));

    const QRectF window(150, 110, 700, 420);
    shadow(p, window, 14);
    fillRoundedRect(p, window, 10, rgb(12, 12, 12));
    // The lower rectangle covers the bar's bottom half (128 to 146), squaring off its rounded
    // lower corners.
    fillTitleBar(p, {150, 110, 700, 36}, {150, 128, 700, 18}, 10, rgb(43, 43, 43));
    drawText(p, QStringLiteral("Windows PowerShell"), 166, 121, systemFont(13), rgb(230, 230, 230));
    const QFont buttons = systemFont(14);
    drawText(p, QStringLiteral("\u2013"), 740, 119, buttons, rgb(207, 207, 207));
    drawText(p, QStringLiteral("\u25A1"), 778, 119, buttons, rgb(207, 207, 207));
    drawText(p, QStringLiteral("\u2715"), 816, 119, buttons, rgb(207, 207, 207));

    static constexpr std::array<Row, 13> rows{{
        {u"PS C:\\src\\app> npm test", 0xF2F2F2},
        {u"", 0},
        {u"> app@1.4.0 test", 0xBFBFBF},
        {u"> vitest run", 0xBFBFBF},
        {u"", 0},
        {u" \u2713 src/utils.test.ts  (12 tests)  48ms", 0x5FD38D},
        {u" \u2713 src/render.test.ts  (34 tests)  211ms", 0x5FD38D},
        {u" \u2717 src/api.test.ts  (2 failed)", 0xFF6B6B},
        {u"", 0},
        {u" Test Files  1 failed | 2 passed (3)", 0xF2F2F2},
        {u"      Tests  2 failed | 46 passed (48)", 0xF2F2F2},
        {u"", 0},
        {u"PS C:\\src\\app> ", 0xF2F2F2},
    }};
    const QFont mono = terminalFont();
    // Lines are 22 units apart from y 166, and empty rows are skipped, leaving gaps.
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString text = QString::fromUtf16(rows[i].text);
        if (!text.isEmpty())
            drawText(p, text, 168, 166 + 22 * qreal(i), mono, hex(rows[i].color));
    }
    // y 430 is 166 + 22 × 12, the line of the last row, so the cursor sits after that prompt.
    if (cursorVisible(instant))
        p.fillRect(QRectF(300, 430, 9, 18), rgb(242, 242, 242));

    // The taskbar fills the bottom 48 units, from 752 to 800.
    p.fillRect(QRectF(0, 752, 1280, 48), rgb(31, 31, 31, 0.92));
    const std::array<QColor, 6> icons{rgb(58, 150, 221), rgb(230, 230, 230, 0.25), rgb(244, 197, 66),
                                      rgb(43, 182, 115),  rgb(17, 17, 17),          rgb(59, 130, 246)};
    // Six 32-unit icons 48 apart from x 504 end at 776, centring the row on x 640.
    for (size_t i = 0; i < icons.size(); ++i)
        fillRoundedRect(p, QRectF(504 + 48 * qreal(i), 760, 32, 32), 7, icons[i]);
    const QFont small = systemFont(12);
    // clock is declared in the header and defined below, outside the unnamed namespace.
    drawText(p, clock(instant, QStringLiteral("h:mm AP")), 1170, 761, small, Qt::white);
    drawText(p, clock(instant, QStringLiteral("M/d/yyyy")), 1166, 778, small, Qt::white);
}

void drawMac(QPainter &p, const QDateTime &instant)
{
    fillLinear(p, {0, 0}, {0, 800}, rgb(30, 60, 114), rgb(242, 166, 90));
    fillRadial(p, {400, 600}, 420, rgb(255, 196, 140, 0.5), rgb(255, 196, 140, 0));
    p.fillRect(QRectF(0, 0, 1280, 26), rgb(255, 255, 255, 0.35));
    const QFont menu = systemFont(13);
    drawText(p, QStringLiteral("Finder    File    Edit    View    Go    Window    Help"), 40, 6, menu, rgb(17, 17, 17));
    drawText(p, clock(instant, QStringLiteral("ddd MMM d  h:mm AP")), 1110, 6, menu, rgb(17, 17, 17));
    fillRoundedRect(p, QRectF(380, 724, 520, 64), 18, rgb(255, 255, 255, 0.4));
    static constexpr std::array<quint32, 7> icons{0x2E8BFA, 0x34C759, 0xFF9F0A, 0xFF375F,
                                                  0x5E5CE6, 0x8E8E93, 0x30B0C7};
    // Seven icons 70 apart from x 398 end at 864, inside the dock's 380–900.
    for (size_t i = 0; i < icons.size(); ++i)
        fillRoundedRect(p, QRectF(398 + 70 * qreal(i), 734, 46, 46), 11, hex(icons[i]));
}

void drawUbuntu(QPainter &p, const QDateTime &instant)
{
    // The gradient runs diagonally, from the top left to the bottom right corner.
    fillLinear(p, {0, 0}, {1280, 800}, rgb(44, 0, 30), rgb(199, 67, 43));
    fillRadial(p, {1000, 650}, 380, rgb(233, 84, 32, 0.6), rgb(233, 84, 32, 0));
    p.fillRect(QRectF(0, 0, 1280, 28), rgb(17, 17, 17));
    const QFont bar = systemFont(13);
    drawText(p, QStringLiteral("Activities"), 14, 7, bar, Qt::white);
    drawText(p, clock(instant, QStringLiteral("MMM d  HH:mm:ss")), 580, 7, bar, Qt::white);
    p.fillRect(QRectF(0, 28, 68, 772), rgb(29, 29, 29, 0.88));
    const std::array<QColor, 6> icons{rgb(233, 84, 32), rgb(46, 125, 215), rgb(119, 33, 111),
                                      rgb(76, 175, 80), rgb(51, 51, 51),   rgb(245, 176, 0)};
    for (size_t i = 0; i < icons.size(); ++i)
        fillRoundedRect(p, QRectF(12, 48 + 60 * qreal(i), 44, 44), 10, icons[i]);

    const QRectF window(190, 100, 720, 430);
    shadow(p, window, 16);
    fillRoundedRect(p, window, 12, rgb(48, 10, 36));
    fillTitleBar(p, {190, 100, 720, 38}, {190, 119, 720, 19}, 12, rgb(43, 43, 43));
    // The title starts 52 units left of the window's centre x, 550.
    drawText(p, QStringLiteral("dana@ubuntu: ~"), 190 + 720 / 2 - 52, 112, bar, rgb(237, 237, 237));

    static constexpr std::array<Row, 9> rows{{
        {u"dana@ubuntu:~$ sudo systemctl reload nginx", 0xFFFFFF},
        {u"dana@ubuntu:~$ systemctl is-active nginx", 0xFFFFFF},
        {u"active", 0x8AE234},
        {u"dana@ubuntu:~$ curl -sI http://localhost | head -2", 0xFFFFFF},
        {u"HTTP/1.1 200 OK", 0x8AE234},
        {u"Server: nginx/1.24.0 (Ubuntu)", 0xD3D7CF},
        {u"dana@ubuntu:~$ apt list --upgradable 2>/dev/null | wc -l", 0xFFFFFF},
        {u"4", 0xD3D7CF},
        {u"dana@ubuntu:~$ ", 0xFFFFFF},
    }};
    const QFont mono = terminalFont();
    for (size_t i = 0; i < rows.size(); ++i)
        drawText(p, QString::fromUtf16(rows[i].text), 208, 158 + 24 * qreal(i), mono, hex(rows[i].color));
    if (cursorVisible(instant))
        p.fillRect(QRectF(342, 350, 9, 18), Qt::white);
}

// An arrow pointer travelling along a slow Lissajous curve; its tip stays in
// x 410…870, y 260…540.
void drawPointer(QPainter &p, const QDateTime &instant)
{
    // Seconds with fractions; x and y repeat about every 13.8 and 10.7 seconds, so the path seldom
    // repeats exactly.
    const double t = double(instant.toMSecsSinceEpoch()) / 1000.0;
    const qreal x = 640 + 230 * std::cos(t / 2.2);
    const qreal y = 400 + 140 * std::sin(t / 1.7);
    // The arrow's tip is at (x, y), and the outline runs down its left edge and round the tail.
    QPainterPath arrow;
    arrow.moveTo(x, y);
    arrow.lineTo(x, y + 22);
    arrow.lineTo(x + 6, y + 17);
    arrow.lineTo(x + 10, y + 26);
    arrow.lineTo(x + 14, y + 24);
    arrow.lineTo(x + 10, y + 15);
    arrow.lineTo(x + 17, y + 15);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::black, 1.4));
    p.setBrush(Qt::white);
    p.drawPath(arrow);
}

std::optional<QByteArray> encode(const QImage &image, const char *format, int quality)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray data;
    QBuffer buffer(&data);
    // An open failure, a failed save or empty output all give nothing, so callers never receive
    // empty bytes.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format, quality) || data.isEmpty())
        return std::nullopt;
    return data;
}

// The requested width within 320–1920, at the screen's 16:10.
QSize outputSize(qint64 requestedWidth)
{
    // 1000 gives 1000×625, 100 is raised to 320×200 and 5000 is lowered to 1920×1200.
    const qint64 w = std::clamp<qint64>(requestedWidth, 320, 1920);
    return QSize(int(w), int(w * 5 / 8));
}

}

QString clock(const QDateTime &instant, const QString &format)
{
    // The C locale keeps month and day names and AM/PM in English whatever the user's locale.
    return QLocale::c().toString(instant.toLocalTime(), format);
}

QImage draw(const QString &family, const QString &vmName, qint64 width, const QDateTime &instant)
{
    Q_UNUSED(vmName)
    const QSize size = outputSize(width);
    // A null image (e.g. when allocation fails) returns empty, which encode turns into nothing.
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    image.fill(Qt::black);
    QPainter p(&image);
    // An inactive painter also returns an empty image rather than an unpainted black one.
    if (!p.isActive())
        return {};
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // Heights truncate, e.g. width 321 gives 200 rather than 200.6, so the clip keeps scenes
    // within the design area.
    const qreal scale = size.width() / designWidth;
    p.scale(scale, scale);
    p.setClipRect(QRectF(0, 0, designWidth, designHeight));

    // Only the exact lowercase names match; any other family, including an empty one, gets the
    // Ubuntu scene.
    if (family == QLatin1String("windows"))
        drawWindows(p, instant);
    else if (family == QLatin1String("macos"))
        drawMac(p, instant);
    else
        drawUbuntu(p, instant);
    // The pointer comes last so it lies on top of every scene.
    drawPointer(p, instant);
    // Ending the painter finishes all drawing before the image leaves this function.
    p.end();
    return image;
}

std::optional<QByteArray> jpeg(const QString &family, const QString &vmName, qint64 width, const QDateTime &instant)
{
    // Qt's JPEG quality runs from 0 to 100; 82 matches the 0.82 named in the header.
    return encode(draw(family, vmName, width, instant), "JPEG", 82);
}

std::optional<QByteArray> png(const QString &family, const QString &vmName, qint64 width, const QDateTime &instant)
{
    // Quality -1 leaves PNG compression at Qt's default.
    return encode(draw(family, vmName, width, instant), "PNG", -1);
}

}
