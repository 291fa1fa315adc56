/*
 * Maps agent keys, as the daemon sends them, to display names and symbol names, and orders the
 * agent list for its page. displayName tries the daemon's own agent list by exact id, then a fixed
 * table by the lower-cased key, then OSNames::prettify. symbol looks the lower-cased key up in a
 * second table keyed the same way. Both tables are function-local statics, built once on first use
 * and only read afterwards.
 */
#include "daemon/AgentNames.h"

#include "daemon/OSNames.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace {

const QHash<QString, QString> &knownAgents()
{
    // Keys are stored in lower case because lookups lower-case the key first. Some keys share one
    // name, as with the two spellings each of the gemini and vscode ids.
    static const QHash<QString, QString> table{
        {QStringLiteral("claude-code"), QStringLiteral("Claude Code")},
        {QStringLiteral("claude"), QStringLiteral("Claude")},
        {QStringLiteral("claude-desktop"), QStringLiteral("Claude Desktop")},
        {QStringLiteral("codex"), QStringLiteral("Codex")},
        {QStringLiteral("gemini"), QStringLiteral("Gemini CLI")},
        {QStringLiteral("gemini-cli"), QStringLiteral("Gemini CLI")},
        {QStringLiteral("cursor"), QStringLiteral("Cursor")},
        {QStringLiteral("vscode"), QStringLiteral("VS Code")},
        {QStringLiteral("vs-code"), QStringLiteral("VS Code")},
        {QStringLiteral("windsurf"), QStringLiteral("Windsurf")},
        {QStringLiteral("cline"), QStringLiteral("Cline")},
        {QStringLiteral("antigravity"), QStringLiteral("Antigravity")},
        {QStringLiteral("zed"), QStringLiteral("Zed")},
        {QStringLiteral("copilot"), QStringLiteral("GitHub Copilot")},
        {QStringLiteral("grok"), QStringLiteral("Grok Build")},
        {QStringLiteral("opencode"), QStringLiteral("OpenCode")},
        {QStringLiteral("kiro"), QStringLiteral("Kiro")},
        {QStringLiteral("devin"), QStringLiteral("Devin")},
        {QStringLiteral("mcp"), QStringLiteral("MCP client")},
        {QStringLiteral("app"), QStringLiteral("This app")},
    };
    return table;
}

const QHash<QString, QString> &agentSymbols()
{
    // Built by a lambda so that keys sharing a symbol are listed once per group. Keys that are not
    // inserted here, such as mcp and app, get the default from symbol().
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> symbols;
        const QString terminal = QStringLiteral("terminal");
        for (const char16_t *key : {u"claude-code", u"codex", u"gemini", u"gemini-cli", u"cline", u"grok", u"opencode", u"copilot"})
            symbols.insert(QString::fromUtf16(key), terminal);
        for (const char16_t *key : {u"claude-desktop", u"claude"})
            symbols.insert(QString::fromUtf16(key), QStringLiteral("bubble.left.and.text.bubble.right"));
        symbols.insert(QStringLiteral("cursor"), QStringLiteral("cursorarrow.rays"));
        for (const char16_t *key : {u"vscode", u"vs-code", u"zed", u"kiro", u"devin"})
            symbols.insert(QString::fromUtf16(key), QStringLiteral("chevron.left.forwardslash.chevron.right"));
        symbols.insert(QStringLiteral("windsurf"), QStringLiteral("wind"));
        symbols.insert(QStringLiteral("antigravity"), QStringLiteral("sparkles"));
        return symbols;
    }();
    return table;
}

} // namespace

namespace AgentNames {

QString displayName(const QString &key, const QList<AgentInfo> &agents)
{
    // The daemon's own name wins, but only for its exact id: the daemon
    // tells "Claude-Code" and "claude-code" apart.
    for (const AgentInfo &agent : agents) {
        if (agent.id == key)
            return agent.name;
    }
    const auto &table = knownAgents();
    // Lower-casing applies only to this fixed table: a key "Claude-Code" misses a daemon entry
    // with id "claude-code" but finds "claude-code" here.
    if (const auto it = table.constFind(key.toLower()); it != table.constEnd())
        return *it;
    return OSNames::prettify(key);
}

QString symbol(const QString &key)
{
    return agentSymbols().value(key.toLower(), QStringLiteral("puzzlepiece.extension"));
}

} // namespace AgentNames

namespace AgentCatalog {

QList<AgentInfo> sortedAgents(const QList<AgentInfo> &agents)
{
    const auto group = [](const AgentInfo &agent) {
        if (agent.configured)
            return 0;
        // Group 0 holds configured agents whatever their detected flag, group 1 agents that are
        // detected only, and group 2 agents that are neither.
        return agent.detected ? 1 : 2;
    };
    // Sorting by (group, position) keeps the daemon's order within a group
    // without relying on a stable sort.
    QList<std::pair<int, qsizetype>> order;
    order.reserve(agents.size());
    for (qsizetype i = 0; i < agents.size(); ++i)
        order.append({group(agents.at(i)), i});
    // Pairs compare by group, then by the original index, which is unique, so no two pairs tie.
    // For example, groups [2,0,1,0] at indexes 0 to 3 sort into the index order 1,3,2,0.
    std::sort(order.begin(), order.end());

    QList<AgentInfo> sorted;
    sorted.reserve(agents.size());
    for (const auto &entry : order)
        sorted.append(agents.at(entry.second));
    return sorted;
}

QString addRemoveLabel(bool configured, const QString &agentName)
{
    // The agent name is appended exactly as given, with no trimming or escaping.
    return (configured ? QStringLiteral("Remove Quorvex from ") : QStringLiteral("Add Quorvex to ")) + agentName;
}

QString addRemoveHint(bool configured, const QString &agentName)
{
    return (configured ? QStringLiteral("Removes Quorvex from ") : QStringLiteral("Adds Quorvex to ")) + agentName;
}

} // namespace AgentCatalog
