/*
 * Checks the text helpers that turn times, MCP endpoint URLs, notices, activity events, durations,
 * guest-tools states, daemon connection states and agent lists into display strings. initTestCase
 * pins the time zone to a POSIX rule with daylight-saving time and sets the default locale to
 * en_US; cleanup restores that locale after rows that change it. Most checks are data-driven, with
 * one call compared per row. The tools readout remembers words per VM for the whole process, so
 * the steps of one row run in order through that memory, and each row uses VM keys that no other
 * row uses.
 */
#include "daemon/ActivityTexts.h"
#include "daemon/AgentNames.h"
#include "daemon/DaemonConnectionPresentation.h"
#include "daemon/MCPEndpointLabel.h"
#include "daemon/NoticeAccessibility.h"
#include "daemon/RelativeTime.h"
#include "daemon/ToolsReadout.h"

#include <QtTest>

#include <ctime>

using namespace Qt::StringLiterals;

// These optional types become QFETCH column types only once they are registered as metatypes.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QDateTime>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// One look at a VM by the guest-tools readout and what it must show.
struct ToolsStep {
    // VM key as given to the readout. Rows write it in different forms to test how it is matched.
    QString uuid;
    QString state;
    QString tools;
    ToolsReadout::Display expected;
};

// Builds an agent whose display name equals its id, with the two flags that sortedAgents groups
// by.
AgentInfo agent(const QString &id, bool configured = false, bool detected = false)
{
    AgentInfo info;
    info.id = id;
    info.name = id;
    info.configured = configured;
    info.detected = detected;
    return info;
}

// The zone has daylight-saving time (it starts on 8 March 2026), so local
// days of 23 hours exist and UTC and local dates differ around midnight.
} // namespace

// Lets a whole ordered sequence of tools steps fit in one data column.
Q_DECLARE_METATYPE(QList<ToolsStep>)

namespace {

// Builds a date-time in the pinned local zone, with seconds defaulting to zero.
QDateTime local(int y, int m, int d, int hh, int mm, int ss = 0)
{
    return QDateTime(QDate(y, m, d), QTime(hh, mm, ss), Qt::LocalTime);
}

} // namespace

// The shared display texts that need no daemon records.
class VocabularyTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void shortText_data();
    void shortText();
    void shortTextIgnoresTheSystemClock();
    void clock_data();
    void clock();

    void endpoint_data();
    void endpoint();

    void spokenLabel_data();
    void spokenLabel();

    void activityTexts_data();
    void activityTexts();
    void vmLabel_data();
    void vmLabel();
    void duration_data();
    void duration();

    void toolsReadout_data();
    void toolsReadout();

    void statusLabel_data();
    void statusLabel();
    void runningSinceWithoutSeconds();

    void sortedAgents_data();
    void sortedAgents();
    void addRemoveTexts();
};

void VocabularyTest::initTestCase()
{
    // A POSIX rule rather than a zone name: it needs no time-zone database.
    qputenv("TZ", "EST5EDT,M3.2.0,M11.1.0");
    // The C library reads TZ only when tzset runs, so the change must be applied before any local
    // time is built.
    tzset();
    QLocale::setDefault(QLocale(u"en_US"_s));
    // On a day after the spring change, local midnight is 04:00 UTC. That is UTC−4, which proves
    // the daylight-saving rule took effect.
    QCOMPARE(local(2026, 3, 15, 0, 0).toUTC().time(), QTime(4, 0));
}

void VocabularyTest::cleanup()
{
    // clock and duration switch the default locale per row. Restoring it here keeps later rows on
    // en_US.
    QLocale::setDefault(QLocale(u"en_US"_s));
}

void VocabularyTest::shortText_data()
{
    QTest::addColumn<std::optional<QDateTime>>("date");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("expected");

    const QDateTime now = local(2026, 3, 15, 12, 0);
    // before(ms) gives a time ms milliseconds before now. A negative ms gives a time in the
    // future.
    auto before = [&](qint64 ms) { return std::optional(now.addMSecs(-ms)); };
    QTest::newRow("no date") << std::optional<QDateTime>() << now << u"None"_s;
    QTest::newRow("invalid date") << std::optional(QDateTime()) << now << u"None"_s;
    // A future date and any age under 5 s read "now". From 5 s on, seconds are truncated, so 59.9
    // s reads "59 s ago".
    QTest::newRow("future") << before(-3'600'000) << now << u"now"_s;
    QTest::newRow("same instant") << before(0) << now << u"now"_s;
    QTest::newRow("4.9 s") << before(4'900) << now << u"now"_s;
    QTest::newRow("5 s") << before(5'000) << now << u"5 s ago"_s;
    QTest::newRow("59 s") << before(59'000) << now << u"59 s ago"_s;
    QTest::newRow("59.9 s") << before(59'900) << now << u"59 s ago"_s;
    // Minutes and hours are also floored: 119 s is 1 min., and 3,599 s is 59 min.
    QTest::newRow("60 s") << before(60'000) << now << u"1 min. ago"_s;
    QTest::newRow("119 s") << before(119'000) << now << u"1 min. ago"_s;
    QTest::newRow("59 min 59 s") << before(3'599'000) << now << u"59 min. ago"_s;
    QTest::newRow("1 h") << before(3'600'000) << now << u"1 hr. ago"_s;
    QTest::newRow("23 h 59 min") << before(86'340'000) << now << u"23 hr. ago"_s;
    // Days run from 1 to 6, so 6 days 23 h is still 6 days. Exactly 7 days reads 1 wk., and 27
    // days reads 3 wk. because 27 / 7 is floored.
    QTest::newRow("1 day") << std::optional(local(2026, 3, 14, 12, 0)) << now << u"1 day ago"_s;
    QTest::newRow("5 days") << std::optional(local(2026, 3, 10, 11, 0)) << now << u"5 days ago"_s;
    QTest::newRow("6 days 23 h") << std::optional(local(2026, 3, 8, 13, 0)) << now << u"6 days ago"_s;
    QTest::newRow("7 days") << std::optional(local(2026, 3, 8, 12, 0)) << now << u"1 wk. ago"_s;
    QTest::newRow("27 days") << std::optional(local(2026, 2, 16, 12, 0)) << now << u"3 wk. ago"_s;
    // One calendar month back reads 1 mo. even across a 28-day month, while 27 days still read in
    // weeks, so months follow the calendar, not a day count.
    QTest::newRow("1 month") << std::optional(local(2026, 2, 15, 12, 0)) << now << u"1 mo. ago"_s;
    QTest::newRow("11 months") << std::optional(local(2025, 4, 1, 8, 0)) << now << u"11 mo. ago"_s;
    QTest::newRow("1 year") << std::optional(local(2025, 3, 15, 12, 0)) << now << u"1 yr. ago"_s;
    QTest::newRow("3 years") << std::optional(local(2023, 1, 1, 0, 0)) << now << u"3 yr. ago"_s;

    // 8 March 2026 has 23 hours: 23 hours after 7 March, 12:00 is already
    // 8 March, 12:00, a whole day; half an hour earlier it is not.
    QTest::newRow("short day, a whole day") << std::optional(local(2026, 3, 7, 12, 0)) << local(2026, 3, 8, 12, 0)
                                            << u"1 day ago"_s;
    // From 12:00 to 11:30 on the following short day is 23.5 wall-clock hours minus the lost hour,
    // which is 22.5 h, floored to 22 hr.
    QTest::newRow("short day, not yet a day") << std::optional(local(2026, 3, 7, 12, 0))
                                              << local(2026, 3, 8, 11, 30) << u"22 hr. ago"_s;
    // 14:00 UTC is 10:00 in the pinned zone, two hours before the noon now.
    QTest::newRow("dates in other zones") << std::optional(QDateTime(QDate(2026, 3, 15), QTime(14, 0), Qt::UTC))
                                          << now << u"2 hr. ago"_s;
}

void VocabularyTest::shortText()
{
    QFETCH(std::optional<QDateTime>, date);
    QFETCH(QDateTime, now);
    QFETCH(QString, expected);
    QCOMPARE(RelativeTime::shortText(date, now), expected);
}

void VocabularyTest::shortTextIgnoresTheSystemClock()
{
    // A still scene rendered years later must read the same.
    const QDateTime now = local(2019, 6, 1, 9, 0);
    // 150 s floors to 2 min. The result depends only on the now argument, not on the real date.
    QCOMPARE(RelativeTime::shortText(now.addSecs(-150), now), u"2 min. ago"_s);
    QCOMPARE(RelativeTime::shortText(now.addDays(-2), now), u"2 days ago"_s);
}

void VocabularyTest::clock_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<std::optional<QDateTime>>("date");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("expected");

    // Half a minute after local midnight, so dates from the previous evening fall on "Yesterday".
    const QDateTime justAfterMidnight = local(2026, 3, 15, 0, 0, 30);
    QTest::newRow("no date") << u"en_US"_s << std::optional<QDateTime>() << justAfterMidnight << u"None"_s;
    // A date on the same day shows the locale's time with seconds. A date on the previous day adds
    // "Yesterday" and drops the seconds.
    QTest::newRow("same day") << u"en_US"_s << std::optional(local(2026, 3, 15, 0, 0, 10)) << justAfterMidnight
                              << u"12:00:10 AM"_s;
    QTest::newRow("afternoon") << u"en_US"_s << std::optional(local(2026, 3, 15, 15, 4, 5))
                               << local(2026, 3, 15, 23, 0) << u"3:04:05 PM"_s;
    QTest::newRow("just before midnight") << u"en_US"_s << std::optional(local(2026, 3, 14, 23, 59))
                                          << justAfterMidnight << u"Yesterday 11:59 PM"_s;
    QTest::newRow("start of yesterday") << u"en_US"_s << std::optional(local(2026, 3, 14, 0, 0))
                                        << local(2026, 3, 15, 23, 59) << u"Yesterday 12:00 AM"_s;
    // Older dates show the abbreviated month and day with a short time, and no year even when the
    // year differs.
    QTest::newRow("two days ago") << u"en_US"_s << std::optional(local(2026, 3, 13, 15, 4)) << justAfterMidnight
                                  << u"Mar 13, 3:04 PM"_s;
    QTest::newRow("another year") << u"en_US"_s << std::optional(local(2025, 12, 31, 9, 30)) << justAfterMidnight
                                  << u"Dec 31, 9:30 AM"_s;
    // 03:59 UTC is 23:59 on the previous local day, so the day is judged in local time.
    QTest::newRow("UTC date shown in local time")
        << u"en_US"_s << std::optional(QDateTime(QDate(2026, 3, 15), QTime(3, 59), Qt::UTC)) << justAfterMidnight
        << u"Yesterday 11:59 PM"_s;
    // A later time on the same day is still shown as a plain time, not rejected as being in the
    // future.
    QTest::newRow("future date on the same day") << u"en_US"_s << std::optional(local(2026, 3, 15, 8, 0))
                                                 << justAfterMidnight << u"8:00:00 AM"_s;

    QTest::newRow("24-hour locale, same day") << u"de_DE"_s << std::optional(local(2026, 3, 15, 15, 4, 5))
                                              << local(2026, 3, 15, 16, 0) << u"15:04:05"_s;
    QTest::newRow("24-hour locale, yesterday") << u"de_DE"_s << std::optional(local(2026, 3, 14, 23, 59))
                                               << justAfterMidnight << u"Yesterday 23:59"_s;
    // Qt's C locale has seconds in its short time format; a short time never does.
    QTest::newRow("C locale, yesterday") << u"C"_s << std::optional(local(2026, 3, 14, 23, 59, 30))
                                         << justAfterMidnight << u"Yesterday 23:59"_s;
    QTest::newRow("C locale, two days ago") << u"C"_s << std::optional(local(2026, 3, 13, 15, 4, 5))
                                            << justAfterMidnight << u"13 Mar, 15:04"_s;
    // en_GB puts the day before the month, matching the C locale's order in the row above.
    QTest::newRow("day before month") << u"en_GB"_s << std::optional(local(2026, 3, 13, 15, 4)) << justAfterMidnight
                                      << u"13 Mar, 15:04"_s;
}

void VocabularyTest::clock()
{
    QFETCH(QString, locale);
    QFETCH(std::optional<QDateTime>, date);
    QFETCH(QDateTime, now);
    QFETCH(QString, expected);
    // Set per row; cleanup puts en_US back afterwards.
    QLocale::setDefault(QLocale(locale));
    QCOMPARE(RelativeTime::clock(date, now), expected);
}

void VocabularyTest::endpoint_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("network");

    const QString onComputer = u"On this computer"_s;
    const QString fromVMs = u"From VMs"_s;
    QTest::newRow("IPv4 loopback") << u"http://127.0.0.1:7865/mcp"_s << true << onComputer << u"127.0.0.1"_s;
    QTest::newRow("localhost") << u"http://localhost:7865/mcp"_s << true << onComputer << u"localhost"_s;
    // The localhost match is case-sensitive, so the capitalised host is not loopback. The host is
    // reported exactly as written.
    QTest::newRow("localhost in capitals") << u"http://LOCALHOST:7865/mcp"_s << false << fromVMs << u"LOCALHOST"_s;
    QTest::newRow("IPv6 loopback") << u"http://[::1]:7865/mcp"_s << true << onComputer << u"::1"_s;
    // A known VM network adds its name after "From VMs" with a middle dot. Two different hosts on
    // the shared network both get the name, so it does not hang on one exact host.
    QTest::newRow("shared network") << u"http://10.211.55.2:7865/mcp"_s << false
                                    << u"From VMs \u00b7 Shared network"_s << u"Shared network"_s;
    QTest::newRow("host-only network") << u"http://10.37.129.2:7865/mcp"_s << false
                                       << u"From VMs \u00b7 Host-only network"_s << u"Host-only network"_s;
    // User info before the host does not stop the network from being recognised.
    QTest::newRow("with user info") << u"http://agent@10.211.55.9/mcp"_s << false
                                    << u"From VMs \u00b7 Shared network"_s << u"Shared network"_s;
    QTest::newRow("other host") << u"http://192.168.1.5:7865/mcp"_s << false << fromVMs << u"192.168.1.5"_s;
    QTest::newRow("host name kept as written") << u"http://Build-Box.local/mcp"_s << false << fromVMs
                                               << u"Build-Box.local"_s;
    // A host that only begins with the loopback address is not loopback.
    QTest::newRow("loopback prefix is not loopback") << u"http://127.0.0.1.example.com/"_s << false << fromVMs
                                                     << u"127.0.0.1.example.com"_s;
    // When no host can be read, the label falls back to plain "From VMs" and the network name is
    // empty.
    QTest::newRow("unparsable") << u"not a url"_s << false << fromVMs << QString();
    QTest::newRow("empty") << QString() << false << fromVMs << QString();
    QTest::newRow("no host") << u"file:///tmp/mcp.sock"_s << false << fromVMs << QString();
    QTest::newRow("no authority") << u"localhost:7865"_s << false << fromVMs << QString();
}

void VocabularyTest::endpoint()
{
    QFETCH(QString, url);
    QFETCH(bool, loopback);
    QFETCH(QString, label);
    QFETCH(QString, network);
    QCOMPARE(MCPEndpointLabel::isLoopback(url), loopback);
    QCOMPARE(MCPEndpointLabel::label(url), label);
    QCOMPARE(MCPEndpointLabel::networkName(url), network);
}

void VocabularyTest::spokenLabel_data()
{
    QTest::addColumn<std::optional<QString>>("message");
    QTest::addColumn<QString>("expected");
    QTest::newRow("with message") << std::optional(u"No agent can act on any VM until you resume."_s)
                                  << u"All agents are paused. No agent can act on any VM until you resume."_s;
    // An empty message is treated like a missing one: only the title is spoken, with no trailing
    // period.
    QTest::newRow("empty message") << std::optional(QString()) << u"All agents are paused"_s;
    QTest::newRow("no message") << std::optional<QString>() << u"All agents are paused"_s;
}

void VocabularyTest::spokenLabel()
{
    QFETCH(std::optional<QString>, message);
    QFETCH(QString, expected);
    QCOMPARE(NoticeAccessibility::spokenLabel(u"All agents are paused"_s, message), expected);
}

void VocabularyTest::activityTexts_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<std::optional<QString>>("client");
    QTest::addColumn<std::optional<QString>>("clientName");
    QTest::addColumn<QString>("sourceLabel");
    QTest::addColumn<QString>("actorName");

    const std::optional<QString> none;
    // Source "user" always reads "You", even when the event names a client.
    QTest::newRow("user with a client") << u"user"_s << std::optional(u"claude-code"_s) << none << u"You"_s
                                        << u"You"_s;
    // The part after "inside:" is ignored for both texts. An empty or missing client gives the
    // generic inside-VM actor.
    QTest::newRow("inside, empty client") << u"inside:{5E1C}"_s << std::optional(QString()) << none
                                          << u"Inside VM"_s << u"Agent inside the VM"_s;
    QTest::newRow("inside, no client") << u"inside:"_s << none << none << u"Inside VM"_s << u"Agent inside the VM"_s;
    QTest::newRow("inside with a client") << u"inside:{5E1C}"_s << std::optional(u"codex"_s)
                                          << std::optional(u"Codex"_s) << u"Inside VM"_s << u"Codex"_s;
    // Source words are case-sensitive: "Inside:" is not recognised and its label is left as
    // written, and with no client the actor is "An agent".
    QTest::newRow("prefix is case-sensitive") << u"Inside:{5E1C}"_s << none << none << u"Inside:{5E1C}"_s
                                              << u"An agent"_s;
    // An unlisted source word is capitalised, so "mcp" reads "Mcp". In the row below, underscores
    // and hyphens split words, so "remote_shell-bridge" reads "Remote Shell Bridge".
    QTest::newRow("mcp with a client") << u"mcp"_s << std::optional(u"claude-code"_s)
                                       << std::optional(u"Claude Code"_s) << u"Mcp"_s << u"Claude Code"_s;
    QTest::newRow("mac") << u"mac"_s << std::optional(u"Cursor"_s) << std::optional(u"Cursor"_s) << u"Computer"_s
                         << u"Cursor"_s;
    QTest::newRow("cli without client") << u"cli"_s << none << none << u"CLI"_s << u"Command line"_s;
    QTest::newRow("cli with a client") << u"cli"_s << std::optional(u"zed"_s) << std::optional(u"Zed"_s) << u"CLI"_s
                                       << u"Zed"_s;
    QTest::newRow("unlisted source word") << u"remote_shell-bridge"_s << none << none << u"Remote Shell Bridge"_s
                                          << u"An agent"_s;
    // "User" in capitals is not the user, so the actor comes from the client instead of "You".
    QTest::newRow("user in capitals is not the user") << u"User"_s << std::optional(u"kiro"_s)
                                                      << std::optional(u"Kiro"_s) << u"User"_s << u"Kiro"_s;
    // A client id found in the agents list takes that agent's daemon name. The unlisted "my_agent"
    // is turned into "My Agent".
    QTest::newRow("client named by the daemon") << u"mcp"_s << std::optional(u"custom-1"_s)
                                                << std::optional(u"custom-1 (daemon)"_s) << u"Mcp"_s
                                                << u"custom-1 (daemon)"_s;
    QTest::newRow("unlisted client") << u"mcp"_s << std::optional(u"my_agent"_s) << std::optional(u"My Agent"_s)
                                     << u"Mcp"_s << u"My Agent"_s;
    QTest::newRow("empty source") << QString() << none << none << QString() << u"An agent"_s;
}

void VocabularyTest::activityTexts()
{
    QFETCH(QString, source);
    QFETCH(std::optional<QString>, client);
    QFETCH(std::optional<QString>, clientName);
    QFETCH(QString, sourceLabel);
    QFETCH(QString, actorName);

    // The list holds one unrelated agent and "custom-1" renamed by the daemon, so a match must use
    // the id, not list order.
    AgentInfo named = agent(u"custom-1"_s);
    named.name = u"custom-1 (daemon)"_s;
    const QList<AgentInfo> agents{agent(u"other"_s), named};
    ActivityEvent event;
    event.source = source;
    event.client = client;
    // The leading :: selects the free functions, not the test slots that share their names.
    QCOMPARE(::clientName(event, agents), clientName);
    QCOMPARE(::sourceLabel(event), sourceLabel);
    QCOMPARE(::actorName(event, agents), actorName);
}

void VocabularyTest::vmLabel_data()
{
    QTest::addColumn<std::optional<QString>>("vmName");
    QTest::addColumn<std::optional<QString>>("vm");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name") << std::optional(u"Windows 11 Dev"_s) << std::optional(u"{5E1C}"_s) << u"Windows 11 Dev"_s;
    // A present but empty name is used as is, without falling back to the identifier. "None"
    // appears only when both are absent.
    QTest::newRow("empty name wins") << std::optional(QString()) << std::optional(u"{5E1C}"_s) << QString();
    QTest::newRow("identifier only") << std::optional<QString>() << std::optional(u"{5E1C}"_s) << u"{5E1C}"_s;
    QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>() << u"None"_s;
}

void VocabularyTest::vmLabel()
{
    QFETCH(std::optional<QString>, vmName);
    QFETCH(std::optional<QString>, vm);
    QFETCH(QString, expected);
    ActivityEvent event;
    event.vmName = vmName;
    event.vm = vm;
    QCOMPARE(::vmLabel(event), expected);
}

void VocabularyTest::duration_data()
{
    QTest::addColumn<std::optional<qint64>>("ms");
    QTest::addColumn<std::optional<QString>>("expected");
    auto row = [](const char *name, qint64 ms, const QString &text) {
        QTest::newRow(name) << std::optional(ms) << std::optional(text);
    };
    QTest::newRow("none") << std::optional<qint64>() << std::optional<QString>();
    // Under 1000 ms the text is whole milliseconds. Up to a minute it is seconds with one decimal,
    // so 59,999 rounds to "60.0 s". From 60,000 it is whole minutes and floored seconds with no
    // hours: 3,725,000 ms is 62 min 5 s.
    row("zero", 0, u"0 ms"_s);
    row("negative", -5, u"-5 ms"_s);
    row("999", 999, u"999 ms"_s);
    row("1000", 1000, u"1.0 s"_s);
    row("12,345", 12345, u"12.3 s"_s);
    row("59,999 rounds up", 59999, u"60.0 s"_s);
    row("60,000", 60000, u"1 min 0 s"_s);
    row("61,500", 61500, u"1 min 1 s"_s);
    row("3,725,000", 3725000, u"62 min 5 s"_s);
}

void VocabularyTest::duration()
{
    QFETCH(std::optional<qint64>, ms);
    QFETCH(std::optional<QString>, expected);
    // A comma-decimal locale must not change the texts.
    QLocale::setDefault(QLocale(u"de_DE"_s));
    ActivityEvent event;
    event.durationMs = ms;
    QCOMPARE(durationDescription(event), expected);
}

void VocabularyTest::toolsReadout_data()
{
    QTest::addColumn<QList<ToolsStep>>("steps");

    // Help text used when a state is shown from memory. The shorter prefix below is used when
    // nothing is remembered for the VM.
    const QString whileRunning = u"Last known while the VM was running. Tools state can't be read while the VM is "_s;
    const QString cannotRead = u"Tools state can't be read while the VM is "_s;
    // Each row uses its own VMs: what the readout remembers lasts for the process.
    QTest::newRow("outdated, then shut down") << QList<ToolsStep>{
        {u"{A1}"_s, u"running"_s, u"outdated"_s, {u"Update available"_s, true, u"Update available"_s}},
        {u"{A1}"_s, u"stopped"_s, u"unknown"_s, {u"Update available"_s, false, whileRunning + u"shut down."_s}},
    };
    QTest::newRow("suspended, never seen running") << QList<ToolsStep>{
        {u"{A2}"_s, u"suspended"_s, u"installed"_s,
         {u"Unknown while suspended"_s, false, cannotRead + u"suspended."_s}},
    };
    QTest::newRow("starting") << QList<ToolsStep>{
        {u"{A3}"_s, u"starting"_s, u"unknown"_s,
         {u"Unknown while starting\u2026"_s, false, cannotRead + u"starting\u2026."_s}},
    };
    QTest::newRow("taking a snapshot") << QList<ToolsStep>{
        {u"{A4}"_s, u"snapshotting"_s, u"unknown"_s,
         {u"Unknown while taking snapshot\u2026"_s, false, cannotRead + u"taking snapshot\u2026."_s}},
    };
    // While running, "not_installed" shows as a warning but does not replace the remembered
    // "Installed", which comes back once the VM stops.
    QTest::newRow("not installed does not replace installed") << QList<ToolsStep>{
        {u"{A5}"_s, u"running"_s, u"installed"_s, {u"Installed"_s, false, u"Installed"_s}},
        {u"{A5}"_s, u"running"_s, u"not_installed"_s, {u"Not installed"_s, true, u"Not installed"_s}},
        {u"{A5}"_s, u"stopped"_s, u"unknown"_s, {u"Installed"_s, false, whileRunning + u"shut down."_s}},
    };
    QTest::newRow("later word replaces earlier") << QList<ToolsStep>{
        {u"{A6}"_s, u"running"_s, u"installed"_s, {u"Installed"_s, false, u"Installed"_s}},
        {u"{A6}"_s, u"running"_s, u"outdated"_s, {u"Update available"_s, true, u"Update available"_s}},
        {u"{A6}"_s, u"paused"_s, u"unknown"_s, {u"Update available"_s, false, whileRunning + u"paused."_s}},
    };
    // The key is matched without surrounding whitespace, braces or letter case, so both spellings
    // reach the same memory.
    QTest::newRow("remembered under the VM key") << QList<ToolsStep>{
        {u"{B7-ABC}"_s, u"running"_s, u"installed"_s, {u"Installed"_s, false, u"Installed"_s}},
        {u" b7-abc\n"_s, u"suspended"_s, u"unknown"_s, {u"Installed"_s, false, whileRunning + u"suspended."_s}},
    };
    QTest::newRow("one VM's word is not another's") << QList<ToolsStep>{
        {u"{A8}"_s, u"running"_s, u"installed"_s, {u"Installed"_s, false, u"Installed"_s}},
        {u"{A9}"_s, u"stopped"_s, u"unknown"_s, {u"Unknown while shut down"_s, false, cannotRead + u"shut down."_s}},
    };
    // While running, "unknown" reads Unknown with no warning, but an empty or unrecognised word
    // reads Unknown as a warning. None of the three is remembered, so the stop shows nothing
    // remembered.
    QTest::newRow("running words") << QList<ToolsStep>{
        {u"{A10}"_s, u"running"_s, u"unknown"_s, {u"Unknown"_s, false, u"Unknown"_s}},
        {u"{A10}"_s, u"running"_s, QString(), {u"Unknown"_s, true, u"Unknown"_s}},
        {u"{A10}"_s, u"running"_s, u"broken"_s, {u"Unknown"_s, true, u"Unknown"_s}},
        {u"{A10}"_s, u"stopped"_s, u"unknown"_s, {u"Unknown while shut down"_s, false, cannotRead + u"shut down."_s}},
    };
    // An unrecognised state word is put into the text as written.
    QTest::newRow("unknown state words") << QList<ToolsStep>{
        {u"{A11}"_s, u"unknown"_s, u"installed"_s, {u"Unknown while unknown"_s, false, cannotRead + u"unknown."_s}},
        {u"{A11}"_s, u"hibernated"_s, u"installed"_s,
         {u"Unknown while hibernated"_s, false, cannotRead + u"hibernated."_s}},
    };
}

void VocabularyTest::toolsReadout()
{
    QFETCH(QList<ToolsStep>, steps);
    // The steps share the readout's process-wide memory, so each expectation depends on the steps
    // before it.
    for (const ToolsStep &step : steps) {
        VmEntry vm;
        vm.uuid = step.uuid;
        vm.state = step.state;
        vm.tools = step.tools;
        const ToolsReadout::Display shown = ToolsReadout::describe(vm);
        QCOMPARE(shown.text, step.expected.text);
        QCOMPARE(shown.isWarning, step.expected.isWarning);
        QCOMPARE(shown.help, step.expected.help);
    }
}

void VocabularyTest::statusLabel_data()
{
    QTest::addColumn<ConnectionState>("connection");
    QTest::addColumn<bool>("isMock");
    QTest::addColumn<std::optional<QDateTime>>("startedAt");
    QTest::addColumn<QString>("expected");

    const std::optional<QDateTime> none;
    // 19:04 UTC is 3:04 PM in the pinned zone on this day.
    const std::optional started(QDateTime(QDate(2026, 3, 15), QTime(19, 4, 30), Qt::UTC));
    const ConnectionState lost = ConnectionState::notRunning(DaemonProblem{u"Lost the connection to the daemon."_s, {}});
    // With sample data the label ignores both the connection state and the start time.
    QTest::newRow("sample data, connected") << ConnectionState::connected() << true << started
                                            << u"Sample data (no daemon)"_s;
    QTest::newRow("sample data, not running") << lost << true << none << u"Sample data (no daemon)"_s;
    QTest::newRow("checking") << ConnectionState::checking() << false << none << u"Connecting\u2026"_s;
    QTest::newRow("starting") << ConnectionState::starting() << false << started << u"Starting\u2026"_s;
    QTest::newRow("connected") << ConnectionState::connected() << false << none << u"Running"_s;
    QTest::newRow("connected with start time") << ConnectionState::connected() << false << started
                                               << u"Running since 3:04 PM"_s;
    QTest::newRow("no tool") << ConnectionState::noCLI() << false << none << u"Not installed"_s;
    QTest::newRow("not running") << ConnectionState::notRunning() << false << none << u"Not running"_s;
    // A problem attached to the state and a start time do not change the "Not running" label.
    QTest::newRow("not running with a problem") << lost << false << started << u"Not running"_s;
}

void VocabularyTest::statusLabel()
{
    QFETCH(ConnectionState, connection);
    QFETCH(bool, isMock);
    QFETCH(std::optional<QDateTime>, startedAt);
    QFETCH(QString, expected);
    QCOMPARE(DaemonConnectionPresentation::statusLabel(connection, isMock, startedAt), expected);
}

void VocabularyTest::runningSinceWithoutSeconds()
{
    // The C locale's own short time carries seconds.
    const QLocale before;
    // Under the C locale a plain short time would include seconds; the label must still end at the
    // minutes.
    QLocale::setDefault(QLocale::c());
    const QString label = DaemonConnectionPresentation::statusLabel(
        ConnectionState::connected(), false, QDateTime(QDate(2026, 3, 15), QTime(19, 4, 30), Qt::UTC));
    // Restored before the comparison, because a failing QCOMPARE returns early.
    QLocale::setDefault(before);
    QCOMPARE(label, u"Running since 15:04"_s);
}

void VocabularyTest::sortedAgents_data()
{
    QTest::addColumn<QList<AgentInfo>>("agents");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << QList<AgentInfo>() << QStringList();
    // Configured agents come first, then detected ones, then the rest. An agent that is both
    // configured and detected goes into the configured group.
    QTest::newRow("third configured, first detected")
        << QList{agent(u"first"_s, false, true), agent(u"second"_s), agent(u"third"_s, true)}
        << QStringList{u"third"_s, u"first"_s, u"second"_s};
    // Within each group the daemon's order is kept, so the sort is stable: b before d, c before f,
    // a before e.
    QTest::newRow("daemon order kept within groups")
        << QList{agent(u"a"_s), agent(u"b"_s, true), agent(u"c"_s, false, true), agent(u"d"_s, true, true),
                 agent(u"e"_s), agent(u"f"_s, false, true)}
        << QStringList{u"b"_s, u"d"_s, u"c"_s, u"f"_s, u"a"_s, u"e"_s};
}

void VocabularyTest::sortedAgents()
{
    QFETCH(QList<AgentInfo>, agents);
    QFETCH(QStringList, expected);
    QStringList ids;
    for (const AgentInfo &info : AgentCatalog::sortedAgents(agents))
        ids.append(info.id);
    QCOMPARE(ids, expected);
}

void VocabularyTest::addRemoveTexts()
{
    // true means the agent already has the tool: the label and the hint then describe removing it,
    // and false describes adding it.
    QCOMPARE(AgentCatalog::addRemoveLabel(true, u"Claude Code"_s), u"Remove Quorvex from Claude Code"_s);
    QCOMPARE(AgentCatalog::addRemoveLabel(false, u"Claude Code"_s), u"Add Quorvex to Claude Code"_s);
    QCOMPARE(AgentCatalog::addRemoveHint(true, u"Cursor"_s), u"Removes Quorvex from Cursor"_s);
    QCOMPARE(AgentCatalog::addRemoveHint(false, u"Cursor"_s), u"Adds Quorvex to Cursor"_s);
}

QTEST_GUILESS_MAIN(VocabularyTest)
#include "tst_vocabulary.moc"
