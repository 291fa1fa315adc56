/*
 * Builds the one-line connection-log text for each kind of state; only notRunning adds its
 * problem's message, and never the detail.
 */
#include "daemon/ConnectionState.h"

QString ConnectionState::logDescription() const
{
    switch (m_kind) {
    case Kind::notRunning:
        if (m_problem)
            return QStringLiteral("not running (") + m_problem->message + u')';
        return QStringLiteral("not running");
    case Kind::checking:
        return QStringLiteral("checking");
    case Kind::starting:
        return QStringLiteral("starting");
    case Kind::connected:
        return QStringLiteral("connected");
    case Kind::noCLI:
        return QStringLiteral("command-line tool not installed");
    }
    // Reached only for a value outside the enum.
    return QStringLiteral("checking");
}
