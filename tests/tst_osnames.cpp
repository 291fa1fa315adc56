/*
 * Checks the display names and symbol names derived for guest operating systems and agents, each
 * function through a data table of key, context and expected result. The name lookups try a
 * built-in table first, then fall back to family names, to Other OS, or to prettify(), which turns
 * an unlisted key into words. The symbol tests pin the exact-match rules and fallback symbols, and
 * that every symbol the agent and OS lookups hand out exists in the catalogue the views draw from.
 */
#include "daemon/AgentNames.h"
#include "daemon/OSNames.h"
#include "daemon/Symbols.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// Lets std::optional<QString> sit in a data column, where an empty optional means the lookup found
// no name.
Q_DECLARE_METATYPE(std::optional<QString>)

// Names and symbols of guest operating systems and agents.
class OSNamesTest final : public QObject {
    Q_OBJECT
private slots:
    // Each test slot has a _data partner that QTest runs first to fill the rows it then fetches.
    void osName_data();
    void osName();
    void prettify_data();
    void prettify();
    void agentDisplayName_data();
    void agentDisplayName();
    void osDisplayName_data();
    void osDisplayName();
    void osSymbol_data();
    void osSymbol();
    void agentSymbol_data();
    void agentSymbol();
    void firstSymbol_data();
    void firstSymbol();
    void catalogueHoldsEveryAgentSymbol();
};

// Keys match regardless of case but are not trimmed; unlisted and empty keys give no name, and
// some names keep their own casing, as openSUSE does.
void OSNamesTest::osName_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<std::optional<QString>>("expected");
    QTest::newRow("windows 11") << u"win-11"_s << std::optional(u"Windows 11"_s);
    QTest::newRow("capitals") << u"WIN-11"_s << std::optional(u"Windows 11"_s);
    QTest::newRow("trailing blank is not trimmed") << u"win-11 "_s << std::optional<QString>();
    QTest::newRow("dotted version") << u"win-8.1"_s << std::optional(u"Windows 8.1"_s);
    QTest::newRow("server") << u"win-2019"_s << std::optional(u"Windows Server 2019"_s);
    QTest::newRow("old mac key") << u"macosx"_s << std::optional(u"macOS"_s);
    QTest::newRow("mac key in capitals") << u"macOS"_s << std::optional(u"macOS"_s);
    QTest::newRow("rhel") << u"rhel"_s << std::optional(u"Red Hat Enterprise Linux"_s);
    QTest::newRow("opensuse keeps its own casing") << u"OpenSUSE"_s << std::optional(u"openSUSE"_s);
    QTest::newRow("mint") << u"mint"_s << std::optional(u"Linux Mint"_s);
    QTest::newRow("chrome") << u"chrome"_s << std::optional(u"ChromeOS"_s);
    QTest::newRow("android") << u"android"_s << std::optional(u"Android"_s);
    QTest::newRow("unlisted") << u"haiku_r1"_s << std::optional<QString>();
    QTest::newRow("empty") << QString() << std::optional<QString>();
}

void OSNamesTest::osName()
{
    QFETCH(QString, key);
    QFETCH(std::optional<QString>, expected);
    QCOMPARE(OSNames::name(key), expected);
}

// Words are split on hyphens and underscores only, and empty runs are dropped. Then only the first
// character of each word is upper-cased with its full mapping, so ß becomes SS, while the rest of
// the word, combining marks and digits stay as they are. For example, --a__b- gives A B.
void OSNamesTest::prettify_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("underscore") << u"haiku_r1"_s << u"Haiku R1"_s;
    QTest::newRow("rest keeps its case") << u"open-SUSE"_s << u"Open SUSE"_s;
    QTest::newRow("runs and ends of separators") << u"--a__b-"_s << u"A B"_s;
    QTest::newRow("mixed separators") << u"my_agent-two"_s << u"My Agent Two"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("only separators") << u"-_-"_s << QString();
    QTest::newRow("blanks are not separators") << u"a b"_s << u"A b"_s;
    QTest::newRow("first letter may grow") << u"ßa-x"_s << u"SSa X"_s;
    QTest::newRow("combining mark stays with its letter") << u"e\u0301t\u00e9"_s << u"E\u0301t\u00e9"_s;
    QTest::newRow("digit first") << u"2fa-key"_s << u"2fa Key"_s;
}

void OSNamesTest::prettify()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(OSNames::prettify(key), expected);
}

// Lookup order: the first daemon agent whose id equals the key exactly wins, even with an empty
// name; then the built-in table, ignoring case; then prettify.
void OSNamesTest::agentDisplayName_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QList<AgentInfo>>("agents");
    QTest::addColumn<QString>("expected");

    const auto agent = [](const QString &id, const QString &name) {
        AgentInfo info;
        info.id = id;
        info.name = name;
        return info;
    };
    QTest::newRow("table, key in mixed case") << u"Claude-Code"_s << QList<AgentInfo>() << u"Claude Code"_s;
    QTest::newRow("daemon's name for the exact id wins")
        << u"Claude-Code"_s << QList{agent(u"Claude-Code"_s, u"My Claude"_s)} << u"My Claude"_s;
    QTest::newRow("id differing in case does not match")
        << u"Claude-Code"_s << QList{agent(u"claude-code"_s, u"Daemon's Claude"_s)} << u"Claude Code"_s;
    QTest::newRow("first matching agent wins")
        << u"x"_s << QList{agent(u"y"_s, u"Y"_s), agent(u"x"_s, u"First"_s), agent(u"x"_s, u"Second"_s)}
        << u"First"_s;
    QTest::newRow("daemon's name even when empty") << u"codex"_s << QList{agent(u"codex"_s, QString())} << QString();
    QTest::newRow("gemini alias") << u"gemini"_s << QList<AgentInfo>() << u"Gemini CLI"_s;
    QTest::newRow("copilot") << u"copilot"_s << QList<AgentInfo>() << u"GitHub Copilot"_s;
    QTest::newRow("generic client") << u"mcp"_s << QList<AgentInfo>() << u"MCP client"_s;
    QTest::newRow("this app") << u"app"_s << QList<AgentInfo>() << u"This app"_s;
    QTest::newRow("unlisted is prettified") << u"my_agent"_s << QList<AgentInfo>() << u"My Agent"_s;
    QTest::newRow("unlisted keeps its case") << u"my-AGENT"_s << QList<AgentInfo>() << u"My AGENT"_s;
    QTest::newRow("empty key") << QString() << QList<AgentInfo>() << QString();
}

void OSNamesTest::agentDisplayName()
{
    QFETCH(QString, key);
    QFETCH(QList<AgentInfo>, agents);
    QFETCH(QString, expected);
    QCOMPARE(AgentNames::displayName(key, agents), expected);
}

// A known OS key wins, ignoring case. Otherwise a family of exactly linux, windows or macos gives
// its generic name. Otherwise a present key is prettified, and no key at all gives Other OS. An
// empty key counts as present, so it prettifies to an empty name.
void OSNamesTest::osDisplayName_data()
{
    QTest::addColumn<std::optional<QString>>("os");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("expected");
    QTest::newRow("known key") << std::optional(u"win-11"_s) << u"windows"_s << u"Windows 11"_s;
    QTest::newRow("known key wins over family") << std::optional(u"ubuntu"_s) << u"other"_s << u"Ubuntu"_s;
    QTest::newRow("known key in capitals") << std::optional(u"FEDORA"_s) << u"linux"_s << u"Fedora"_s;
    QTest::newRow("unlisted key, linux family") << std::optional(u"haiku_r1"_s) << u"linux"_s << u"Linux"_s;
    QTest::newRow("unlisted key, windows family") << std::optional(u"win-xp"_s) << u"windows"_s << u"Windows"_s;
    QTest::newRow("unlisted key, macos family") << std::optional(u"macos-26"_s) << u"macos"_s << u"macOS"_s;
    QTest::newRow("unlisted key, unlisted family") << std::optional(u"haiku_r1"_s) << u"other"_s << u"Haiku R1"_s;
    QTest::newRow("family compared exactly") << std::optional(u"haiku_r1"_s) << u"Linux"_s << u"Haiku R1"_s;
    QTest::newRow("no os, family") << std::optional<QString>() << u"linux"_s << u"Linux"_s;
    QTest::newRow("no os, capital W") << std::optional<QString>() << u"Windows"_s << u"Other OS"_s;
    QTest::newRow("nothing") << std::optional<QString>() << u"other"_s << u"Other OS"_s;
    QTest::newRow("empty os") << std::optional(QString()) << u"other"_s << QString();
}

void OSNamesTest::osDisplayName()
{
    QFETCH(std::optional<QString>, os);
    QFETCH(QString, family);
    QFETCH(QString, expected);
    VmEntry vm;
    vm.uuid = u"{A}"_s;
    vm.os = os;
    vm.osFamily = family;
    QCOMPARE(::osDisplayName(vm), expected);
}

// The family is matched exactly, so Windows with a capital and the empty family both fall back to
// shippingbox.
void OSNamesTest::osSymbol_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("expected");
    QTest::newRow("windows") << u"windows"_s << u"pc"_s;
    QTest::newRow("macos") << u"macos"_s << u"apple.logo"_s;
    QTest::newRow("linux") << u"linux"_s << u"terminal"_s;
    QTest::newRow("other") << u"other"_s << u"shippingbox"_s;
    QTest::newRow("capital W") << u"Windows"_s << u"shippingbox"_s;
    QTest::newRow("empty") << QString() << u"shippingbox"_s;
}

void OSNamesTest::osSymbol()
{
    QFETCH(QString, family);
    QFETCH(QString, expected);
    VmEntry vm;
    vm.uuid = u"{A}"_s;
    vm.osFamily = family;
    QCOMPARE(::osSymbol(vm), expected);
}

// Keys match regardless of case but are not trimmed; several agents share a symbol, and anything
// unlisted gets puzzlepiece.extension.
void OSNamesTest::agentSymbol_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("claude code") << u"claude-code"_s << u"terminal"_s;
    QTest::newRow("gemini cli") << u"gemini-cli"_s << u"terminal"_s;
    QTest::newRow("copilot") << u"copilot"_s << u"terminal"_s;
    QTest::newRow("claude desktop") << u"claude-desktop"_s << u"bubble.left.and.text.bubble.right"_s;
    QTest::newRow("claude") << u"claude"_s << u"bubble.left.and.text.bubble.right"_s;
    QTest::newRow("cursor with a capital") << u"Cursor"_s << u"cursorarrow.rays"_s;
    QTest::newRow("vs-code") << u"vs-code"_s << u"chevron.left.forwardslash.chevron.right"_s;
    QTest::newRow("devin") << u"devin"_s << u"chevron.left.forwardslash.chevron.right"_s;
    QTest::newRow("windsurf") << u"windsurf"_s << u"wind"_s;
    QTest::newRow("antigravity") << u"antigravity"_s << u"sparkles"_s;
    QTest::newRow("mcp") << u"mcp"_s << u"puzzlepiece.extension"_s;
    QTest::newRow("app") << u"app"_s << u"puzzlepiece.extension"_s;
    QTest::newRow("unlisted") << u"my_agent"_s << u"puzzlepiece.extension"_s;
    QTest::newRow("not trimmed") << u"cursor "_s << u"puzzlepiece.extension"_s;
}

void OSNamesTest::agentSymbol()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(AgentNames::symbol(key), expected);
}

// first() returns the first candidate found in available, else the fallback, which is returned
// without being looked up.
void OSNamesTest::firstSymbol_data()
{
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<QSet<QString>>("available");
    QTest::addColumn<QString>("expected");
    const QStringList apple{u"apple.logo"_s, u"applelogo"_s};
    QTest::newRow("first loads") << apple << QSet{u"apple.logo"_s, u"applelogo"_s} << u"apple.logo"_s;
    QTest::newRow("only second loads") << apple << QSet{u"applelogo"_s} << u"applelogo"_s;
    QTest::newRow("none loads") << apple << QSet<QString>{} << u"desktopcomputer"_s;
    QTest::newRow("no candidates") << QStringList() << QSet{u"apple.logo"_s} << u"desktopcomputer"_s;
    QTest::newRow("fallback is not checked") << apple << QSet{u"pc"_s} << u"desktopcomputer"_s;
}

void OSNamesTest::firstSymbol()
{
    QFETCH(QStringList, candidates);
    QFETCH(QSet<QString>, available);
    QFETCH(QString, expected);
    QCOMPARE(Symbols::first(candidates, u"desktopcomputer"_s, available), expected);
}

// Runs against the real catalogue, naming the failing key or symbol in the message; unknown covers
// the fallback agent symbol.
void OSNamesTest::catalogueHoldsEveryAgentSymbol()
{
    // Every symbol these names hand out must be one the views can draw.
    for (const QString &key : {u"claude-code"_s, u"claude"_s, u"cursor"_s, u"zed"_s, u"windsurf"_s,
                               u"antigravity"_s, u"unknown"_s})
        QVERIFY2(Symbols::exists(AgentNames::symbol(key)), qPrintable(key));
    for (const QString &name : {u"pc"_s, u"apple.logo"_s, u"desktopcomputer"_s, u"terminal"_s, u"shippingbox"_s})
        QVERIFY2(Symbols::exists(name), qPrintable(name));
    // The two-argument first() checks against the built-in catalogue, which must hold apple.logo
    // for the first candidate to win.
    QCOMPARE(Symbols::first({u"apple.logo"_s, u"applelogo"_s}, u"desktopcomputer"_s), u"apple.logo"_s);
}

QTEST_GUILESS_MAIN(OSNamesTest)
#include "tst_osnames.moc"
