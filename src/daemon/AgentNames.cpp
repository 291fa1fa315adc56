#include "daemon/AgentNames.h"

#include <QHash>

namespace {

const QHash<QString, QString> &agentSymbols()
{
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

QString symbol(const QString &key)
{
    return agentSymbols().value(key.toLower(), QStringLiteral("puzzlepiece.extension"));
}

} // namespace AgentNames
