/*
 * Spells each screen format as the daemon expects; any value outside the enum gets jpeg.
 */
#include "daemon/ControlAPI.h"

QString screenFormatText(ScreenFormat format)
{
    switch (format) {
    case ScreenFormat::jpeg:
        return QStringLiteral("jpeg");
    case ScreenFormat::png:
        return QStringLiteral("png");
    }
    return QStringLiteral("jpeg");
}
