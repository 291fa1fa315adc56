#include "daemon/MCPEndpointLabel.h"
#include "daemon/NoticeAccessibility.h"
#include "daemon/RelativeTime.h"

#include <QtTest>

#include <ctime>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QDateTime>)

namespace {

// The zone has daylight-saving time (it starts on 8 March 2026), so local
// days of 23 hours exist and UTC and local dates differ around midnight.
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
};

void VocabularyTest::initTestCase()
{
    // A POSIX rule rather than a zone name: it needs no time-zone database.
    qputenv("TZ", "EST5EDT,M3.2.0,M11.1.0");
    tzset();
    QLocale::setDefault(QLocale(u"en_US"_s));
    QCOMPARE(local(2026, 3, 15, 0, 0).toUTC().time(), QTime(4, 0));
}

void VocabularyTest::cleanup()
{
    QLocale::setDefault(QLocale(u"en_US"_s));
}

void VocabularyTest::shortText_data()
{
    QTest::addColumn<std::optional<QDateTime>>("date");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("expected");

    const QDateTime now = local(2026, 3, 15, 12, 0);
    auto before = [&](qint64 ms) { return std::optional(now.addMSecs(-ms)); };
    QTest::newRow("no date") << std::optional<QDateTime>() << now << u"None"_s;
    QTest::newRow("invalid date") << std::optional(QDateTime()) << now << u"None"_s;
    QTest::newRow("future") << before(-3'600'000) << now << u"now"_s;
    QTest::newRow("same instant") << before(0) << now << u"now"_s;
    QTest::newRow("4.9 s") << before(4'900) << now << u"now"_s;
    QTest::newRow("5 s") << before(5'000) << now << u"5 s ago"_s;
    QTest::newRow("59 s") << before(59'000) << now << u"59 s ago"_s;
    QTest::newRow("59.9 s") << before(59'900) << now << u"59 s ago"_s;
    QTest::newRow("60 s") << before(60'000) << now << u"1 min. ago"_s;
    QTest::newRow("119 s") << before(119'000) << now << u"1 min. ago"_s;
    QTest::newRow("59 min 59 s") << before(3'599'000) << now << u"59 min. ago"_s;
    QTest::newRow("1 h") << before(3'600'000) << now << u"1 hr. ago"_s;
    QTest::newRow("23 h 59 min") << before(86'340'000) << now << u"23 hr. ago"_s;
    QTest::newRow("1 day") << std::optional(local(2026, 3, 14, 12, 0)) << now << u"1 day ago"_s;
    QTest::newRow("5 days") << std::optional(local(2026, 3, 10, 11, 0)) << now << u"5 days ago"_s;
    QTest::newRow("6 days 23 h") << std::optional(local(2026, 3, 8, 13, 0)) << now << u"6 days ago"_s;
    QTest::newRow("7 days") << std::optional(local(2026, 3, 8, 12, 0)) << now << u"1 wk. ago"_s;
    QTest::newRow("27 days") << std::optional(local(2026, 2, 16, 12, 0)) << now << u"3 wk. ago"_s;
    QTest::newRow("1 month") << std::optional(local(2026, 2, 15, 12, 0)) << now << u"1 mo. ago"_s;
    QTest::newRow("11 months") << std::optional(local(2025, 4, 1, 8, 0)) << now << u"11 mo. ago"_s;
    QTest::newRow("1 year") << std::optional(local(2025, 3, 15, 12, 0)) << now << u"1 yr. ago"_s;
    QTest::newRow("3 years") << std::optional(local(2023, 1, 1, 0, 0)) << now << u"3 yr. ago"_s;

    // 8 March 2026 has 23 hours: 23 hours after 7 March, 12:00 is already
    // 8 March, 12:00, a whole day; half an hour earlier it is not.
    QTest::newRow("short day, a whole day") << std::optional(local(2026, 3, 7, 12, 0)) << local(2026, 3, 8, 12, 0)
                                            << u"1 day ago"_s;
    QTest::newRow("short day, not yet a day") << std::optional(local(2026, 3, 7, 12, 0))
                                              << local(2026, 3, 8, 11, 30) << u"22 hr. ago"_s;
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
    QCOMPARE(RelativeTime::shortText(now.addSecs(-150), now), u"2 min. ago"_s);
    QCOMPARE(RelativeTime::shortText(now.addDays(-2), now), u"2 days ago"_s);
}

void VocabularyTest::clock_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<std::optional<QDateTime>>("date");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("expected");

    const QDateTime justAfterMidnight = local(2026, 3, 15, 0, 0, 30);
    QTest::newRow("no date") << u"en_US"_s << std::optional<QDateTime>() << justAfterMidnight << u"None"_s;
    QTest::newRow("same day") << u"en_US"_s << std::optional(local(2026, 3, 15, 0, 0, 10)) << justAfterMidnight
                              << u"12:00:10 AM"_s;
    QTest::newRow("afternoon") << u"en_US"_s << std::optional(local(2026, 3, 15, 15, 4, 5))
                               << local(2026, 3, 15, 23, 0) << u"3:04:05 PM"_s;
    QTest::newRow("just before midnight") << u"en_US"_s << std::optional(local(2026, 3, 14, 23, 59))
                                          << justAfterMidnight << u"Yesterday 11:59 PM"_s;
    QTest::newRow("start of yesterday") << u"en_US"_s << std::optional(local(2026, 3, 14, 0, 0))
                                        << local(2026, 3, 15, 23, 59) << u"Yesterday 12:00 AM"_s;
    QTest::newRow("two days ago") << u"en_US"_s << std::optional(local(2026, 3, 13, 15, 4)) << justAfterMidnight
                                  << u"Mar 13, 3:04 PM"_s;
    QTest::newRow("another year") << u"en_US"_s << std::optional(local(2025, 12, 31, 9, 30)) << justAfterMidnight
                                  << u"Dec 31, 9:30 AM"_s;
    QTest::newRow("UTC date shown in local time")
        << u"en_US"_s << std::optional(QDateTime(QDate(2026, 3, 15), QTime(3, 59), Qt::UTC)) << justAfterMidnight
        << u"Yesterday 11:59 PM"_s;
    QTest::newRow("future date on the same day") << u"en_US"_s << std::optional(local(2026, 3, 15, 8, 0))
                                                 << justAfterMidnight << u"8:00:00 AM"_s;

    QTest::newRow("24-hour locale, same day") << u"de_DE"_s << std::optional(local(2026, 3, 15, 15, 4, 5))
                                              << local(2026, 3, 15, 16, 0) << u"15:04:05"_s;
    QTest::newRow("24-hour locale, yesterday") << u"de_DE"_s << std::optional(local(2026, 3, 14, 23, 59))
                                               << justAfterMidnight << u"Yesterday 23:59"_s;
    QTest::newRow("day before month") << u"en_GB"_s << std::optional(local(2026, 3, 13, 15, 4)) << justAfterMidnight
                                      << u"13 Mar, 15:04"_s;
}

void VocabularyTest::clock()
{
    QFETCH(QString, locale);
    QFETCH(std::optional<QDateTime>, date);
    QFETCH(QDateTime, now);
    QFETCH(QString, expected);
    QLocale::setDefault(QLocale(locale));
    QCOMPARE(RelativeTime::clock(date, now), expected);
}

void VocabularyTest::endpoint_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("network");

    const QString onMac = u"On this Mac"_s;
    const QString fromVMs = u"From VMs"_s;
    QTest::newRow("IPv4 loopback") << u"http://127.0.0.1:7865/mcp"_s << true << onMac << u"127.0.0.1"_s;
    QTest::newRow("localhost") << u"http://localhost:7865/mcp"_s << true << onMac << u"localhost"_s;
    QTest::newRow("localhost in capitals") << u"http://LOCALHOST:7865/mcp"_s << false << fromVMs << u"LOCALHOST"_s;
    QTest::newRow("IPv6 loopback") << u"http://[::1]:7865/mcp"_s << true << onMac << u"::1"_s;
    QTest::newRow("shared network") << u"http://10.211.55.2:7865/mcp"_s << false
                                    << u"From VMs \u00b7 Shared network"_s << u"Shared network"_s;
    QTest::newRow("host-only network") << u"http://10.37.129.2:7865/mcp"_s << false
                                       << u"From VMs \u00b7 Host-only network"_s << u"Host-only network"_s;
    QTest::newRow("with user info") << u"http://agent@10.211.55.9/mcp"_s << false
                                    << u"From VMs \u00b7 Shared network"_s << u"Shared network"_s;
    QTest::newRow("other host") << u"http://192.168.1.5:7865/mcp"_s << false << fromVMs << u"192.168.1.5"_s;
    QTest::newRow("host name kept as written") << u"http://Build-Box.local/mcp"_s << false << fromVMs
                                               << u"Build-Box.local"_s;
    QTest::newRow("loopback prefix is not loopback") << u"http://127.0.0.1.example.com/"_s << false << fromVMs
                                                     << u"127.0.0.1.example.com"_s;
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
    QTest::newRow("empty message") << std::optional(QString()) << u"All agents are paused"_s;
    QTest::newRow("no message") << std::optional<QString>() << u"All agents are paused"_s;
}

void VocabularyTest::spokenLabel()
{
    QFETCH(std::optional<QString>, message);
    QFETCH(QString, expected);
    QCOMPARE(NoticeAccessibility::spokenLabel(u"All agents are paused"_s, message), expected);
}

QTEST_GUILESS_MAIN(VocabularyTest)
#include "tst_vocabulary.moc"
