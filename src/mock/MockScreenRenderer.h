#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>

// Plausible guest desktops for the live preview in sample-data mode, where no
// VM exists whose screen could be captured. The picture changes with the
// instant (clock, blinking text cursor, wandering pointer), so the preview
// visibly refreshes. Nothing is cached; every call draws from scratch.
namespace MockScreenRenderer {

// The scene for `family` ("windows", "macos", anything else is Ubuntu) as an
// image `width` pixels wide (clamped to 320…1920) and 5/8 of that high.
// The VM's name is accepted for parity with a real capture but not drawn.
QImage draw(const QString &family, const QString &vmName, qint64 width, const QDateTime &instant);

// The drawn scene encoded as JPEG (quality 0.82), or nothing when drawing or
// encoding fails.
std::optional<QByteArray> jpeg(const QString &family, const QString &vmName, qint64 width,
                               const QDateTime &instant);

// The drawn scene encoded as PNG, or nothing when drawing or encoding fails.
std::optional<QByteArray> png(const QString &family, const QString &vmName, qint64 width,
                              const QDateTime &instant);

// The instant in the system's current time zone, formatted with the POSIX
// (English, Gregorian) locale whatever the user's locale. `format` uses Qt's
// date-time format letters.
QString clock(const QDateTime &instant, const QString &format);

}
