#pragma once

#include "daemon/ControlRecords.h"

#include <QString>

#include <optional>

// The two texts the activity detail pane composes from one event, usable
// without a pane (the report is what "Copy Details" puts on the clipboard).
namespace ActivityReport {

// One line per fact, joined by line feeds, no trailing line feed: Time, VM,
// Agent, Source, Action, Summary, Result, then Error and Duration when the
// event has them, then Session. Eight to ten lines. `client` is the client's
// display name, not the event's raw client key.
QString report(const ActivityEvent &event, const std::optional<QString> &client);

// Who or what the source is, in words: "An agent inside the VM", "An agent on
// this computer", "You", "The command line", or the source as it came.
QString sourceDetail(const ActivityEvent &event);

} // namespace ActivityReport
