/*
 * Builds the daemon status text shown on the overview page from the connection state, whether
 * sample data is shown, and the daemon's start time when one is known.
 */
#include "daemon/DaemonConnectionPresentation.h"

#include "daemon/RelativeTime.h"

#include <QLocale>

namespace DaemonConnectionPresentation {

QString statusLabel(const ConnectionState &connection, bool isMock, const std::optional<QDateTime> &daemonStartedAt)
{
    // Sample data takes precedence over every connection state, even a connected one.
    if (isMock)
        return QStringLiteral("Sample data (no daemon)");
    switch (connection.kind()) {
    case ConnectionState::Kind::checking:
        return QStringLiteral("Connecting…");
    case ConnectionState::Kind::starting:
        return QStringLiteral("Starting…");
    case ConnectionState::Kind::connected:
        // An absent or invalid start time falls back to plain "Running" rather than showing an
        // empty time.
        if (daemonStartedAt && daemonStartedAt->isValid())
            return QStringLiteral("Running since ")
                + QLocale().toString(daemonStartedAt->toLocalTime().time(), RelativeTime::shortTimeFormat(QLocale()));
        return QStringLiteral("Running");
    case ConnectionState::Kind::noCLI:
        return QStringLiteral("Not installed");
    case ConnectionState::Kind::notRunning:
        return QStringLiteral("Not running");
    }
    // Reached only if the kind holds a value outside the enumerators handled above.
    return QStringLiteral("Not running");
}

} // namespace DaemonConnectionPresentation
