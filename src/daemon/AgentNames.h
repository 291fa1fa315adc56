#pragma once

#include "daemon/ControlRecords.h"

#include <QList>
#include <QString>

// Names and symbols of agents (MCP clients), keyed as the daemon names them
// ("claude-code", "gemini-cli", …).
namespace AgentNames {

// The name the daemon gives an agent whose id is exactly the key, else the
// known name of the lower-cased key, else the key made readable
// (OSNames::prettify of the key as given).
QString displayName(const QString &key, const QList<AgentInfo> &agents);

// The symbol of an agent, by its Unicode lower-cased key (no trimming);
// "puzzlepiece.extension" for any key not listed.
QString symbol(const QString &key);

} // namespace AgentNames

// Order and button texts of the agents page.
namespace AgentCatalog {

// Configured agents first, then detected ones, then the rest, each group in
// the daemon's order.
QList<AgentInfo> sortedAgents(const QList<AgentInfo> &agents);

// "Remove Quorvex from <name>" or "Add Quorvex to <name>".
QString addRemoveLabel(bool configured, const QString &agentName);
// "Removes Quorvex from <name>" or "Adds Quorvex to <name>".
QString addRemoveHint(bool configured, const QString &agentName);

} // namespace AgentCatalog
