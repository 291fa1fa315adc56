#pragma once

#include <QString>

// Names and symbols of agents (MCP clients), keyed as the daemon names them
// ("claude-code", "gemini-cli", …).
namespace AgentNames {

// The symbol of an agent, by its Unicode lower-cased key (no trimming);
// "puzzlepiece.extension" for any key not listed.
QString symbol(const QString &key);

} // namespace AgentNames
