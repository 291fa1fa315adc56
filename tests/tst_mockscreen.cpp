/*
 * Checks the mock screen renderer, which draws a fake guest desktop for an OS family at a
 * requested width and instant, and encodes it as PNG or JPEG. Width is clamped to 320–1920 and
 * height follows at 10:16, rounded down. Only the exact lowercase families windows and macos get
 * their own scene; any other value draws the Ubuntu scene. Output depends only on its inputs: a
 * text cursor blinks on half-second slots, a pointer moves with the instant, and clocks use POSIX
 * names in the system time zone. Scenes are identified by sampling pixels that only one scene
 * paints in a known flat colour.
 */
#include "mock/MockScreenRenderer.h"

#include <QBuffer>
#include <QImageReader>
#include <QLocale>
#include <QtTest>

#include <cmath>
#include <ctime>

namespace {

// Builds a UTC instant from epoch milliseconds, so the rendered scenes do not depend on the host
// clock.
QDateTime at(qint64 msecs) { return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC); }

// Distance of a pixel from a colour, channel by channel (anti-aliasing and
// translucent layers make exact colours brittle).
int distance(QRgb pixel, QColor expected)
{
    // Uses the largest single-channel gap and ignores alpha, so one tolerance works for every
    // probe.
    return std::max({std::abs(qRed(pixel) - expected.red()), std::abs(qGreen(pixel) - expected.green()),
                     std::abs(qBlue(pixel) - expected.blue())});
}

}

class MockScreenTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The clocks follow the system time zone; pin it so the texts are known.
        qputenv("TZ", "UTC");
        tzset();
    }

    void encodesRequestedFormatAndSize_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<qint64>("requested");
        QTest::addColumn<bool>("png");
        QTest::addColumn<QSize>("size");
        // Height is width × 10 / 16: 960 gives 600 and 1280 gives 800.
        QTest::newRow("windows 960 jpeg") << "windows" << qint64(960) << false << QSize(960, 600);
        QTest::newRow("macos 960 png") << "macos" << qint64(960) << true << QSize(960, 600);
        QTest::newRow("linux 1280 jpeg") << "linux" << qint64(1280) << false << QSize(1280, 800);
        // Out-of-range and negative widths are clamped rather than rejected: 100 and -5 give
        // 320×200, 5000 gives 1920×1200.
        QTest::newRow("too narrow") << "windows" << qint64(100) << false << QSize(320, 200);
        QTest::newRow("negative") << "macos" << qint64(-5) << true << QSize(320, 200);
        QTest::newRow("too wide") << "linux" << qint64(5000) << false << QSize(1920, 1200);
        // 1281 × 10 / 16 is 800.625, and the height is truncated to 800.
        QTest::newRow("odd width rounds height down") << "windows" << qint64(1281) << true << QSize(1281, 800);
    }

    void encodesRequestedFormatAndSize()
    {
        QFETCH(QString, family);
        QFETCH(qint64, requested);
        QFETCH(bool, png);
        QFETCH(QSize, size);
        const QDateTime instant = at(1'740'000'000'000);
        const auto data = png ? MockScreenRenderer::png(family, QStringLiteral("VM"), requested, instant)
                              : MockScreenRenderer::jpeg(family, QStringLiteral("VM"), requested, instant);
        // Encoding returns an optional, and every row here must produce bytes.
        QVERIFY(data.has_value());
        // QBuffer needs a non-const QByteArray pointer, so the encoded bytes are copied out of the
        // optional.
        QByteArray bytes = *data;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // QImageReader sniffs the format from the bytes, so this checks the real encoding and not
        // a label.
        QCOMPARE(reader.format(), png ? QByteArray("png") : QByteArray("jpeg"));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.size(), size);
    }

    void familyChoosesScene_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("drawnAs");
        QTest::newRow("windows") << "windows" << "windows";
        QTest::newRow("macos") << "macos" << "macos";
        QTest::newRow("linux is ubuntu") << "linux" << "ubuntu";
        QTest::newRow("empty is ubuntu") << "" << "ubuntu";
        // Family matching is case-sensitive, so a capitalised name falls back to the Ubuntu scene.
        QTest::newRow("capital Windows is ubuntu") << "Windows" << "ubuntu";
        QTest::newRow("MacOS is ubuntu") << "MacOS" << "ubuntu";
    }

    void familyChoosesScene()
    {
        QFETCH(QString, family);
        QFETCH(QString, drawnAs);
        // Width 1280 gives a 1280×800 image, so the probe points below lie inside it.
        const QImage image = MockScreenRenderer::draw(family, {}, 1280, at(0));
        // A spot that only one scene paints in a flat colour: the Windows
        // taskbar, the first macOS dock icon, the Ubuntu top bar.
        const bool windows = distance(image.pixel(100, 775), QColor(32, 38, 47)) <= 6;
        const bool mac = distance(image.pixel(421, 757), QColor(0x2E, 0x8B, 0xFA)) <= 3;
        const bool ubuntu = distance(image.pixel(300, 14), QColor(17, 17, 17)) <= 3;
        // Each probe must match for its own scene and miss for the others, so exactly one scene is
        // drawn.
        QCOMPARE(windows, drawnAs == QLatin1String("windows"));
        QCOMPARE(ubuntu, drawnAs == QLatin1String("ubuntu"));
        QCOMPARE(mac, drawnAs == QLatin1String("macos"));
    }

    void sameInstantSamePixels()
    {
        const QDateTime instant = at(1'740'000'123'456);
        for (const char *family : {"windows", "macos", "linux"}) {
            const QImage a = MockScreenRenderer::draw(QString::fromLatin1(family), {}, 960, instant);
            const QImage b = MockScreenRenderer::draw(QString::fromLatin1(family), {}, 960, instant);
            QVERIFY(!a.isNull());
            // Two renders of the same family and instant must be equal pixel for pixel.
            QCOMPARE(a, b);
        }
    }

    void cursorBlinksEveryHalfSecond_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QColor>("on");
        QTest::newRow("windows") << "windows" << QPoint(304, 439) << QColor(242, 242, 242);
        QTest::newRow("ubuntu") << "linux" << QPoint(346, 359) << QColor(255, 255, 255);
    }

    void cursorBlinksEveryHalfSecond()
    {
        QFETCH(QString, family);
        QFETCH(QPoint, cursor);
        QFETCH(QColor, on);
        // Doubled seconds: 3 480 000 000 (even, shown), +1 (odd, hidden), +2.
        const qint64 base = 1'740'000'000'000;
        // Offsets 100, 600 and 1000 ms fall in three consecutive half-second slots.
        const QImage shown = MockScreenRenderer::draw(family, {}, 1280, at(base + 100));
        const QImage hidden = MockScreenRenderer::draw(family, {}, 1280, at(base + 600));
        const QImage shownAgain = MockScreenRenderer::draw(family, {}, 1280, at(base + 1000));
        QVERIFY(distance(shown.pixel(cursor), on) <= 2);
        // The hidden frame must be far from the cursor colour, not merely off by anti-aliasing.
        QVERIFY(distance(hidden.pixel(cursor), on) > 100);
        QVERIFY(distance(shownAgain.pixel(cursor), on) <= 2);
    }

    void pointerFollowsTheInstant()
    {
        // At t = 0 the tip is at (870, 400); inside the arrow it is white.
        const QImage start = MockScreenRenderer::draw(QStringLiteral("windows"), {}, 1280, at(0));
        // The probe sits 3 px right and 12 px below the tip, inside the arrow's white fill.
        QVERIFY(distance(start.pixel(873, 412), Qt::white) <= 2);
        // 2.2π s later the tip has swung to x 410, leaving the desktop behind.
        const qint64 swung = qint64(std::round(2.2 * M_PI * 1000));
        const QImage later = MockScreenRenderer::draw(QStringLiteral("windows"), {}, 1280, at(swung));
        QVERIFY(distance(later.pixel(873, 412), Qt::white) > 60);
    }

    void clocksUsePosixLocaleAndSystemZone()
    {
        // A German default locale would give German day and month names; the expected English
        // texts show the clock ignores QLocale's default.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // With TZ pinned to UTC, the local wall time equals 21:05:09.
        const QDateTime instant = QDateTime(QDate(2025, 3, 1), QTime(21, 5, 9), Qt::UTC);
        QCOMPARE(MockScreenRenderer::clock(instant, QStringLiteral("h:mm AP")), QStringLiteral("9:05 PM"));
        QCOMPARE(MockScreenRenderer::clock(instant, QStringLiteral("M/d/yyyy")), QStringLiteral("3/1/2025"));
        // The double space in the format survives into the output as written.
        QCOMPARE(MockScreenRenderer::clock(instant, QStringLiteral("ddd MMM d  h:mm AP")),
                 QStringLiteral("Sat Mar 1  9:05 PM"));
        QCOMPARE(MockScreenRenderer::clock(instant, QStringLiteral("MMM d  HH:mm:ss")),
                 QStringLiteral("Mar 1  21:05:09"));
        // The default locale is only restored if every comparison above passes, because a failed
        // QCOMPARE returns from the test early.
        QLocale::setDefault(QLocale::c());
    }
};

// Unlike the fixtures test, this one starts a GUI application, which text drawing in the scenes
// needs for fonts.
QTEST_MAIN(MockScreenTest)
#include "tst_mockscreen.moc"
