#pragma once

#include "daemon/ConnectionState.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The daemon's status line on the overview page.
namespace DaemonConnectionPresentation {

// "Sample data (no daemon)" whenever sample data is shown; otherwise
// "Connecting…", "Starting…", "Running", "Running since <short time>",
// "Not installed" or "Not running". The start time is shown in local time
// with the default QLocale's short time format.
QString statusLabel(const ConnectionState &connection, bool isMock, const std::optional<QDateTime> &daemonStartedAt);

} // namespace DaemonConnectionPresentation
