#pragma once

#include "daemon/ControlRecords.h"

#include <QList>
#include <QString>

#include <optional>

// The display texts of one activity event, shared by the activity table, its
// detail pane, the compact activity rows and the agent-start notifications.
// Sources are compared exactly: "user", "cli", "mac" and the prefix "inside:".

// The client's display name; none for the user's own actions and for events
// without a client.
std::optional<QString> clientName(const ActivityEvent &event, const QList<AgentInfo> &agents);

// "Inside VM", "Computer", "You", "CLI", or the source made readable.
QString sourceLabel(const ActivityEvent &event);

// Who acted: "You", the client's name, "Command line", "Agent inside the VM"
// or "An agent".
QString actorName(const ActivityEvent &event, const QList<AgentInfo> &agents);

// The VM's name when the daemon sent one (even an empty one), else its
// identifier, else "None".
QString vmLabel(const ActivityEvent &event);

// "850 ms", "12.5 s" or "2 min 5 s"; none without a duration.
std::optional<QString> durationDescription(const ActivityEvent &event);
