#include "daemon/Symbols.h"

namespace Symbols {

const QSet<QString> &catalogue()
{
    // "applelogo" is deliberately absent: it is the older spelling that the
    // macOS tile falls back to when "apple.logo" is missing.
    static const QSet<QString> names{
        // operating systems and activity sources
        QStringLiteral("pc"),
        QStringLiteral("apple.logo"),
        QStringLiteral("desktopcomputer"),
        QStringLiteral("laptopcomputer"),
        QStringLiteral("terminal"),
        QStringLiteral("shippingbox"),
        QStringLiteral("person.fill"),
        QStringLiteral("questionmark.circle"),
        QStringLiteral("questionmark.circle.fill"),
        QStringLiteral("questionmark.square.dashed"),
        // agents
        QStringLiteral("bubble.left.and.text.bubble.right"),
        QStringLiteral("cursorarrow.rays"),
        QStringLiteral("chevron.left.forwardslash.chevron.right"),
        QStringLiteral("wind"),
        QStringLiteral("sparkles"),
        QStringLiteral("sparkle"),
        QStringLiteral("puzzlepiece.extension"),
        // navigation and status
        QStringLiteral("gauge.with.dots.needle.33percent"),
        QStringLiteral("list.bullet.rectangle.portrait"),
        QStringLiteral("gearshape"),
        QStringLiteral("cpu"),
        QStringLiteral("cpu.fill"),
        QStringLiteral("pause.circle"),
        QStringLiteral("pause.circle.fill"),
        QStringLiteral("pause.rectangle"),
        QStringLiteral("play.circle"),
        QStringLiteral("power.circle"),
        QStringLiteral("bolt.horizontal.circle"),
        QStringLiteral("antenna.radiowaves.left.and.right"),
        QStringLiteral("hand.raised"),
        QStringLiteral("bell.slash"),
        QStringLiteral("stethoscope"),
        QStringLiteral("info.circle"),
        QStringLiteral("line.3.horizontal.decrease.circle"),
        QStringLiteral("chevron.right"),
        QStringLiteral("ellipsis.circle"),
        // power controls
        QStringLiteral("play.fill"),
        QStringLiteral("power"),
        QStringLiteral("moon.zzz"),
        QStringLiteral("playpause.fill"),
        QStringLiteral("arrow.counterclockwise"),
        QStringLiteral("arrow.clockwise"),
        // snapshots and screens
        QStringLiteral("camera"),
        QStringLiteral("camera.fill"),
        QStringLiteral("trash"),
        QStringLiteral("location.fill"),
        QStringLiteral("clock.arrow.circlepath"),
        // results, notices and controls
        QStringLiteral("checkmark"),
        QStringLiteral("checkmark.circle.fill"),
        QStringLiteral("xmark.circle.fill"),
        QStringLiteral("xmark.octagon.fill"),
        QStringLiteral("minus.circle.fill"),
        QStringLiteral("exclamationmark.triangle"),
        QStringLiteral("exclamationmark.triangle.fill"),
        QStringLiteral("doc.on.doc"),
        QStringLiteral("eye"),
        QStringLiteral("eye.slash"),
        QStringLiteral("key.fill"),
    };
    return names;
}

bool exists(const QString &name)
{
    return catalogue().contains(name);
}

QString first(const QStringList &candidates, const QString &fallback)
{
    return first(candidates, fallback, catalogue());
}

QString first(const QStringList &candidates, const QString &fallback, const QSet<QString> &available)
{
    for (const QString &candidate : candidates) {
        if (available.contains(candidate))
            return candidate;
    }
    return fallback;
}

} // namespace Symbols
