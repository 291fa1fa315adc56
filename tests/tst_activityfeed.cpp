/*
 * Tests the activity feed by feeding it batches of events and reading back its queries. ingest
 * merges each batch: it gives repeated identical events numbered ids, holds at most `capacity`
 * events by dropping the oldest, moves the timestamp cursor, and returns the events it reports as
 * new work. The reads after that are knownSessions, the time-window counts, the completeness flags
 * and changeSince, a diff that a table over the feed can apply. Every timestamp is a millisecond
 * offset from one fixed UTC instant, so each window edge in the tests is a plain number. Most
 * checks are a `_data` table of rows paired with a slot that reads them through QFETCH.
 */
#include "daemon/TolerantDecoding.h"
#include "model/ActivityFeed.h"
#include "daemon/VmKey.h"

#include <QtTest>

// QTest data columns and QFETCH can only hold registered types; sessionKeys and cursor store
// std::optional<QString> in their rows.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Window starts below are offsets from this instant; kBase.addSecs(-10) is the start of a window
// covering the 10 s before it.
const QDateTime kBase(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);

QString tsAt(qint64 msFromBase)
{
    // Gives the text form with fractional seconds, which the feed parses back; tsAt(-10'000) is
    // exactly 10 s before kBase.
    return APIDates::formatFractional(kBase.addMSecs(msFromBase));
}

// An event as decoding would make it, with date and id computed.
ActivityEvent makeEvent(const QString &ts, const QString &session = QStringLiteral("s1"),
                    const QString &source = QStringLiteral("mcp"),
                    std::optional<QString> vm = QStringLiteral("vm-a"),
                    const QString &action = QStringLiteral("vm_click"), const QString &summary = QString())
{
    // The other arguments are the same for every event, so two calls with equal arguments make
    // equal events with equal content keys, which the duplicate tests rely on.
    return ActivityEvent::make(ts, session, 100, source, QStringLiteral("claude"), std::move(vm), std::nullopt,
                               action, summary, true, std::nullopt, std::nullopt);
}

ActivityEvent eventAt(qint64 msFromBase, const QString &source = QStringLiteral("mcp"),
                      std::optional<QString> vm = QStringLiteral("vm-a"), const QString &session = QStringLiteral("s1"))
{
    // The summary "at <ms>" lets assertions name events by their offset, and different offsets
    // give different content keys; two calls with the same offset and arguments give identical
    // events.
    return makeEvent(tsAt(msFromBase), session, source, std::move(vm), QStringLiteral("vm_click"),
                 QStringLiteral("at %1").arg(msFromBase));
}

QStringList idsOf(const QList<ActivityEvent> &events)
{
    // Keeps the feed's order, so comparisons with it check the order as well as the content.
    QStringList ids;
    for (const auto &e : events)
        ids << e.id;
    return ids;
}

QStringList summariesOf(const QList<ActivityEvent> &events)
{
    QStringList texts;
    for (const auto &e : events)
        texts << e.summary;
    return texts;
}

QSet<QString> idSet(const QList<ActivityEvent> &events)
{
    // feed.ids() is compared with this set to check that the id index holds exactly the held
    // events, no more and no fewer.
    const QStringList ids = idsOf(events);
    return QSet<QString>(ids.begin(), ids.end());
}

} // namespace

class ActivityFeedTest final : public QObject {
    Q_OBJECT
private slots:
    void vmKeys_data()
    {
        // vmKey strips blanks, tabs, line feeds and braces from both ends, however deeply nested,
        // and lowercases the rest. Example: "\t{ {3f2a-9b} }\t" becomes "3f2a-9b". Blanks and
        // braces inside are kept, carriage return and no-break space are not stripped, and input
        // made only of stripped characters gives an empty key.
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("key");
        const QString k = QStringLiteral("3f2a-9b");
        QTest::newRow("upper case in braces") << "{3F2A-9B}" << k;
        QTest::newRow("plain") << "3f2a-9b" << k;
        QTest::newRow("leading space, trailing line feed") << " 3f2a-9b\n" << k;
        QTest::newRow("two pairs of braces") << "{{3F2A-9B}}" << k;
        QTest::newRow("tabs and braces mixed") << "\t{ {3f2a-9b} }\t" << k;
        QTest::newRow("inner blank stays") << "{A B}" << "a b";
        QTest::newRow("inner braces stay") << "a}{b" << "a}{b";
        QTest::newRow("carriage return is not trimmed") << "abc\r" << "abc\r";
        QTest::newRow("no-break space is not trimmed") << QStringLiteral("\u00A0abc") << QStringLiteral("\u00A0abc");
        QTest::newRow("only trimmed characters") << "{ }\n\t" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("full Unicode lower case") << QStringLiteral("ÄÖÜ-ΣΑ") << QStringLiteral("äöü-σα");
    }

    void vmKeys()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, key);
        QCOMPARE(vmKey(identifier), key);
    }

    void newFeed()
    {
        // A default-built feed holds up to 5000 events, and all of its state starts empty or
        // false.
        const ActivityFeed feed;
        QCOMPARE(feed.capacity(), 5000);
        QVERIFY(feed.events().isEmpty());
        QCOMPARE(feed.lastTimestamp(), std::nullopt);
        QVERIFY(!feed.hasLoadedHistory());
        QVERIFY(!feed.historyMayBeTruncated());
        QVERIFY(feed.ids().isEmpty());
        QVERIFY(feed.knownSessions().isEmpty());
    }

    void identicalEventsInOneBatchStayDistinct()
    {
        const ActivityEvent e = eventAt(0);
        const ActivityEvent other = eventAt(1);
        ActivityFeed feed;
        // The first copy of e keeps its content key. Each later copy gets "#n", where n counts the
        // copies of that key in the batch, so the batch e, e, other, e gives key, key#2, other's
        // key and key#3; the count for `other` is kept apart.
        feed.ingest({e, e, other, e}, false);

        const QString key = e.contentKey();
        QCOMPARE(idsOf(feed.events()), (QStringList{key, key + "#2", other.contentKey(), key + "#3"}));
        QCOMPARE(feed.ids(), idSet(feed.events()));

        // The same answer again, or an overlapping one, holds nothing new.
        const ActivityFeed before = feed;
        // Matching counts copies: four copies are held already, so the same batch adds nothing,
        // returns nothing and leaves the feed equal to the copy taken before it.
        QVERIFY(feed.ingest({e, e, other, e}, false).isEmpty());
        QCOMPARE(feed.events().size(), 4);
        QVERIFY(feed == before);

        // A later answer with only two copies of e has nothing new either; one
        // with a fourth copy adds just that one.
        feed.ingest({e, e}, false);
        QCOMPARE(feed.events().size(), 4);
        // Only a batch with more copies than are held adds any; here the fourth copy is new and
        // gets "#4".
        feed.ingest({e, e, e, e}, false);
        QCOMPARE(idsOf(feed.events()).constLast(), key + "#4");
    }

    void overlappingBatchesAppendOnlyNewEvents()
    {
        const ActivityEvent a = eventAt(0), b = eventAt(1), c = eventAt(2);
        ActivityFeed feed;
        // b comes in both batches but is held only once, so the feed has a, b, c in order of
        // arrival.
        feed.ingest({a, b}, true, 500);
        feed.ingest({b, c}, false, 500);
        QCOMPARE(summariesOf(feed.events()), (QStringList{"at 0", "at 1", "at 2"}));
    }

    void historyFlags_data()
    {
        // A history batch counts as possibly truncated only when a limit was asked for and the
        // batch has at least that many events. Batches that are not history, batches with no limit
        // and empty batches never set it.
        QTest::addColumn<int>("batchSize");
        QTest::addColumn<bool>("isHistory");
        QTest::addColumn<int>("requestedLimit"); // -1: none
        QTest::addColumn<bool>("truncated");
        QTest::newRow("history of exactly the limit") << 500 << true << 500 << true;
        QTest::newRow("history one short of the limit") << 499 << true << 500 << false;
        QTest::newRow("history above the limit") << 3 << true << 2 << true;
        QTest::newRow("history without a limit") << 500 << true << -1 << false;
        QTest::newRow("not history") << 500 << false << 500 << false;
        QTest::newRow("empty history") << 0 << true << 500 << false;
    }

    void historyFlags()
    {
        QFETCH(int, batchSize);
        QFETCH(bool, isHistory);
        QFETCH(int, requestedLimit);
        QFETCH(bool, truncated);
        QList<ActivityEvent> batch;
        for (int i = 0; i < batchSize; ++i)
            batch << eventAt(i);
        ActivityFeed feed;
        // A requestedLimit of -1 in the table stands for asking with no limit at all.
        feed.ingest(batch, isHistory,
                    requestedLimit < 0 ? std::nullopt : std::optional<qsizetype>(requestedLimit));
        QCOMPARE(feed.hasLoadedHistory(), isHistory);
        QCOMPARE(feed.historyMayBeTruncated(), truncated);

        // Neither flag is ever set back.
        feed.ingest({}, false, 500);
        // A later history batch well below the limit does not clear a truncated flag, and the
        // empty live batch before it does not clear hasLoadedHistory.
        feed.ingest({eventAt(10'000)}, true, 500);
        QVERIFY(feed.hasLoadedHistory());
        QCOMPARE(feed.historyMayBeTruncated(), truncated);
    }

    void sessionKeys_data()
    {
        // sessionKey is "session|vmKey(vm)" for agent sources and empty for sources exactly "user"
        // or "cli" and for events with a missing or empty VM. The source match is case-sensitive,
        // so "User" counts as an agent. An empty session still gives a key, such as "|vm-a".
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("session");
        QTest::addColumn<std::optional<QString>>("vm");
        QTest::addColumn<std::optional<QString>>("key");
        const std::optional<QString> none;
        QTest::newRow("agent on a VM") << "mcp" << "abc" << std::optional<QString>("{VM-A}")
                                       << std::optional<QString>("abc|vm-a");
        QTest::newRow("agent inside a VM") << "inside:codex" << "" << std::optional<QString>("vm-a")
                                           << std::optional<QString>("|vm-a");
        QTest::newRow("agent without a VM") << "mcp" << "abc" << none << none;
        QTest::newRow("agent with an empty VM") << "mcp" << "abc" << std::optional<QString>("") << none;
        QTest::newRow("user") << "user" << "abc" << std::optional<QString>("vm-a") << none;
        QTest::newRow("cli") << "cli" << "abc" << std::optional<QString>("vm-a") << none;
        QTest::newRow("User in capitals is an agent")
            << "User" << "abc" << std::optional<QString>("vm-a") << std::optional<QString>("abc|vm-a");
    }

    void sessionKeys()
    {
        QFETCH(QString, source);
        QFETCH(QString, session);
        QFETCH(std::optional<QString>, vm);
        QFETCH(std::optional<QString>, key);
        QCOMPARE(ActivityFeed::sessionKey(makeEvent(tsAt(0), session, source, vm)), key);
    }

    void newSessionsAreReportedOnceAndNeverFromHistory()
    {
        ActivityFeed feed;
        // History: sessions remembered, nothing reported.
        QVERIFY(feed.ingest({eventAt(0, "mcp", "vm-a", "s1"), eventAt(1, "mcp", "vm-b", "s1")}, true, 500).isEmpty());
        QCOMPARE(feed.knownSessions(), (QSet<QString>{"s1|vm-a", "s1|vm-b"}));

        const QList<ActivityEvent> batch{
            eventAt(2, "mcp", "{VM-A}", "s1"), // known session, other spelling of the VM
            eventAt(3, "mcp", "vm-a", "s2"),   // new
            eventAt(4, "mcp", "vm-a", "s2"),   // same new session again
            eventAt(5, "user", "vm-c", "s3"),  // the person at the machine
            eventAt(6, "cli", "vm-c", "s3"),   // the command line
            eventAt(7, "mcp", std::nullopt, "s4"), // no VM
            eventAt(8, "mac", "vm-c", "s1"),   // known session id on another VM: new
        };
        // Only the first event of each unseen key is reported. "at 2" hits the known s1|vm-a
        // through vmKey. "at 3" is reported, and "at 4" is its repeat. user and cli have no key,
        // s4 has no VM, and "at 8" makes the new key s1|vm-c because "mac" counts as an agent.
        const QList<ActivityEvent> fresh = feed.ingest(batch, false, 500);
        QCOMPARE(summariesOf(fresh), (QStringList{"at 3", "at 8"}));
        // The reported event carries the id the feed gave it, here the plain content key.
        QCOMPARE(fresh.first().id, batch.at(1).contentKey());

        // Once seen, never again, also after the events have left the feed.
        ActivityFeed small(2);
        small.ingest({eventAt(0, "mcp", "vm-a", "s9")}, false);
        small.ingest({eventAt(1), eventAt(2), eventAt(3)}, false);
        QVERIFY(small.knownSessions().contains("s9|vm-a"));
        QVERIFY(small.ingest({eventAt(4, "mcp", "vm-a", "s9")}, false).isEmpty());
    }

    // Actions without a session id: new work whenever agents on the VM were
    // quiet for longer than the recency window, never a remembered session.
    void sessionLessActionsAreReportedWhenWorkResumes()
    {
        // These actions have an empty session. Per the checks below, they stay out of
        // knownSessions, and they count as new work only when the last agent action on the same VM
        // key is more than 10 s earlier, or when there is no such action.
        const auto inside = [](qint64 ms, const char *vm) { return eventAt(ms, "inside:codex", QString::fromLatin1(vm), ""); };
        ActivityFeed feed;
        QVERIFY(feed.ingest({inside(0, "vm-a")}, true, 500).isEmpty());
        QVERIFY(feed.knownSessions().isEmpty());

        // 5000 is 5 s after the history's 0, so it is not new. 20000 comes after 15 s of quiet, so
        // it is reported. 25000 is only 5 s after it on the same key. 26000 is the first on vm-b.
        QCOMPARE(summariesOf(feed.ingest({inside(5'000, "vm-a"),   // still the work of the history
                                          inside(20'000, "vm-a"),  // 15 s of quiet: new
                                          inside(25'000, "{VM-A}"), // same VM, other spelling
                                          inside(26'000, "vm-b")},  // another VM
                                         false, 500)),
                 (QStringList{"at 20000", "at 26000"}));
        // Later batches compare with the held events.
        QCOMPARE(summariesOf(feed.ingest({inside(35'000, "vm-a"), inside(46'001, "vm-a")}, false, 500)),
                 QStringList{"at 46001"});
        // Traced with the previous batch: 35000 is 10 s after the held 25000, so it is not new,
        // and 46001 follows 35000 by 11.001 s, so it is new. Here 56001 is exactly 10 s after
        // 46001, which is not longer than the window.
        QVERIFY(feed.ingest({inside(56'001, "vm-a")}, false, 500).isEmpty()); // exactly 10 s later
        // Next, the new session s7 at 100000 is reported and keeps vm-c busy, so the action 1 s
        // later is not. The user's action at 200000 does not count as agent work, so 201000 comes
        // 100 s after the last agent work and is reported. The undated action counts only on vm-d,
        // which has no earlier agent work.
        QVERIFY(feed.knownSessions().isEmpty());

        // A session's work keeps the VM busy; the person at the machine does not.
        QCOMPARE(summariesOf(feed.ingest({eventAt(100'000, "mcp", "vm-c", "s7"), inside(101'000, "vm-c"),
                                          eventAt(200'000, "user", "vm-c", ""), inside(201'000, "vm-c")},
                                         false, 500)),
                 (QStringList{"at 100000", "at 201000"}));
        // An undated action counts as new only on a VM without earlier agent work.
        QCOMPARE(summariesOf(feed.ingest({makeEvent("garbage", "", "mcp", "vm-c", "vm_click", "undated c"),
                                          makeEvent("garbage", "", "mcp", "vm-d", "vm_click", "undated d")},
                                         false, 500)),
                 QStringList{"undated d"});
    }

    void forgottenSessionsAreReportedAgain()
    {
        ActivityFeed feed;
        // An empty history batch marks history as loaded with no sessions known, so both sessions
        // of the next batch are reported.
        feed.ingest({}, true, 500);
        const QList<ActivityEvent> fresh = feed.ingest({eventAt(0, "mcp", "vm-a", "s1"), eventAt(1, "mcp", "vm-b", "s2")}, false, 500);
        QCOMPARE(fresh.size(), 2);
        // forgetSessions drops the keys of the given events (here only s1|vm-a) from
        // knownSessions. s1 is therefore reported again and s2 is not.
        feed.forgetSessions(fresh.mid(0, 1));
        QCOMPARE(feed.knownSessions(), QSet<QString>{"s2|vm-b"});
        QCOMPARE(summariesOf(feed.ingest({eventAt(2, "mcp", "vm-a", "s1"), eventAt(3, "mcp", "vm-b", "s2")}, false, 500)),
                 QStringList{"at 2"});
    }

    void capacityDropsTheOldest()
    {
        ActivityFeed feed(3);
        const ActivityEvent a = eventAt(0), b = eventAt(1), c = eventAt(2), d = eventAt(3);
        feed.ingest({a, b, c}, true, 500);
        QCOMPARE(feed.events().size(), 3);

        // With the capacity of 3 full, appending d drops a, the oldest held, and its id leaves the
        // index with it.
        feed.ingest({d}, false, 500);
        QCOMPARE(summariesOf(feed.events()), (QStringList{"at 1", "at 2", "at 3"}));
        QVERIFY(!feed.ids().contains(a.id));
        QCOMPARE(feed.ids(), idSet(feed.events()));

        // The dropped event is no longer known, so it comes back once.
        feed.ingest({a}, false, 500);
        // Dropped ids can come back and are appended at the end, not in time order: a, timed at 0,
        // now follows b's successors, and b is dropped to make room.
        QCOMPARE(summariesOf(feed.events()), (QStringList{"at 2", "at 3", "at 0"}));
        QCOMPARE(feed.ids(), idSet(feed.events()));

        // A batch larger than the capacity keeps its newest events.
        ActivityFeed tiny(2);
        // Only the newest two of five fit. Those are both copies of eventAt(13), with ids key and
        // key#2, because copies are numbered before the cut.
        tiny.ingest({eventAt(10), eventAt(11), eventAt(12), eventAt(13), eventAt(13)}, false);
        QCOMPARE(idsOf(tiny.events()), (QStringList{eventAt(13).contentKey(), eventAt(13).contentKey() + "#2"}));
        QCOMPARE(tiny.ids(), idSet(tiny.events()));
    }

    void cursor_data()
    {
        // The batch's last event decides the cursor. A parsable time at or after the cursor
        // replaces it, and so does an equal instant written in other text. An older time leaves
        // it. Unparsable text replaces it, and an empty ts leaves it, even on a new feed.
        QTest::addColumn<std::optional<QString>>("cursorBefore");
        QTest::addColumn<QString>("lastTs");
        QTest::addColumn<std::optional<QString>>("cursorAfter");
        const std::optional<QString> none;
        const std::optional<QString> at10(tsAt(10'000));
        QTest::newRow("first batch sets it") << none << tsAt(0) << std::optional<QString>(tsAt(0));
        QTest::newRow("newer last event moves it") << at10 << tsAt(11'000) << std::optional<QString>(tsAt(11'000));
        QTest::newRow("same time moves it to the new text")
            << std::optional<QString>("2025-03-01T09:30:10Z") << tsAt(10'000) << at10;
        QTest::newRow("older last event leaves it") << at10 << tsAt(9'999) << at10;
        QTest::newRow("undated last event replaces it") << at10 << "yesterday" << std::optional<QString>("yesterday");
        QTest::newRow("empty ts leaves it") << at10 << "" << at10;
        QTest::newRow("empty ts on a new feed leaves none") << none << "" << none;
    }

    void cursor()
    {
        QFETCH(std::optional<QString>, cursorBefore);
        QFETCH(QString, lastTs);
        QFETCH(std::optional<QString>, cursorAfter);
        ActivityFeed feed;
        if (cursorBefore)
            feed.ingest({makeEvent(*cursorBefore, "s", "mcp", "vm", "seed")}, true, 500);
        QCOMPARE(feed.lastTimestamp(), cursorBefore);
        // The event a minute before kBase comes first in the batch, so each row sees what the
        // batch's last event alone does to the cursor.
        feed.ingest({eventAt(-60'000), makeEvent(lastTs, "s", "mcp", "vm", "last")}, false, 500);
        QCOMPARE(feed.lastTimestamp(), cursorAfter);
    }

    void unparsableCursorIsReplaced()
    {
        ActivityFeed feed;
        feed.ingest({makeEvent("not a time")}, true, 500);
        QCOMPARE(feed.lastTimestamp(), std::optional<QString>("not a time"));
        // An unparsable cursor cannot be compared with anything, so any dated event replaces it,
        // even one an hour before kBase.
        feed.ingest({eventAt(-3'600'000)}, false, 500);
        QCOMPARE(feed.lastTimestamp(), std::optional<QString>(tsAt(-3'600'000)));
    }

    void duplicateLastEventStillMovesTheCursor()
    {
        ActivityFeed feed;
        const ActivityEvent older = eventAt(0), newer = eventAt(5'000);
        feed.ingest({newer}, true, 500);
        feed.ingest({makeEvent("garbage")}, false, 500); // cursor now unparsable
        // newer is held already and adds no row, since there are two events, newer and garbage.
        // Being the batch's last, it still moves the unparsable cursor back to its own text.
        feed.ingest({newer}, false, 500);            // held already, still the batch's last
        QCOMPARE(feed.events().size(), 2);
        QCOMPARE(feed.lastTimestamp(), std::optional<QString>(newer.ts));
        // An older time never moves a parsable cursor backwards.
        feed.ingest({older}, false, 500);
        QCOMPARE(feed.lastTimestamp(), std::optional<QString>(newer.ts));
    }

    void reingestingKnownEventsChangesNothing()
    {
        // The model compares the feed before and after an ingest to avoid a
        // redraw: an answer of known events must leave an equal value.
        ActivityFeed feed;
        // The two identical s2 events are held as key and key#2. batch.mid(1) sends both copies
        // again, which the copy-counting rule treats as known.
        const QList<ActivityEvent> batch{eventAt(0), eventAt(1, "mcp", "vm-b", "s2"), eventAt(1, "mcp", "vm-b", "s2")};
        feed.ingest(batch, true, 500);
        ActivityFeed copy = feed;
        QVERIFY(copy.ingest(batch.mid(1), false, 500).isEmpty());
        QVERIFY(copy == feed);
        copy.ingest({eventAt(2)}, false, 500);
        QVERIFY(!(copy == feed));
    }

    void eventsOfOneVm()
    {
        ActivityFeed feed;
        feed.ingest({eventAt(0, "mcp", "{ABC-1}"), eventAt(1, "user", "abc-1"), eventAt(2, "mcp", std::nullopt),
                     eventAt(3, "mcp", "other"), eventAt(4, "cli", " abc-1\n")},
                    true, 500);
        // Matching uses vmKey, so any spelling of the VM finds the same events, from every source
        // including user and cli. The list is newest first. A limit of 0 or -1 returns all
        // matches, and 2 returns the newest two.
        QCOMPARE(summariesOf(feed.events(u"{ABC-1}", 0)), (QStringList{"at 4", "at 1", "at 0"}));
        QCOMPARE(summariesOf(feed.events(u"abc-1", -1)), (QStringList{"at 4", "at 1", "at 0"}));
        QCOMPARE(summariesOf(feed.events(u"ABC-1", 2)), (QStringList{"at 4", "at 1"}));
        QVERIFY(feed.events(u"missing", 0).isEmpty());
    }

    // Events at the edges of a window that starts 10 s before "now".
    void timeWindows()
    {
        // Ten seconds before kBase, which makes "vm-edge" exactly on the start and "vm-late" 1 ms
        // before it.
        const QDateTime since = kBase.addSecs(-10);
        ActivityFeed feed;
        feed.ingest(
            {
                eventAt(-60'000, "mcp", "old-vm"),  // long before: never reached
                eventAt(-10'001, "mcp", "vm-late"), // 1 ms too old: stops the walk
                eventAt(-10'000, "mcp", "{VM-EDGE}"), // exactly at the edge: counts
                makeEvent("no date", "s1", "mcp", "vm-undated"), // skipped, does not stop
                eventAt(-5'000, "user", "vm-user"),
                eventAt(-4'000, "cli", std::nullopt),
                eventAt(-3'000, "inside:codex", "vm-inside"),
            },
            true, 500);
        // The walk goes from the newest event back and stops at the first dated event older than
        // `since`, so "old-vm" is never reached. The undated event is skipped, user and cli are
        // not agents, and VM keys come back normalised ("{VM-EDGE}" as "vm-edge").
        QCOMPARE(feed.vmsWithAgentActivity(since), (QSet<QString>{"vm-edge", "vm-inside"}));
        QCOMPARE(feed.agentActionCount(since), 2);
        // Moving the start 1 ms later leaves the edge event outside, so only the inside action is
        // counted.
        QCOMPARE(feed.agentActionCount(since.addMSecs(1)), 1);
        // A start 61 s back reaches all four agent actions: old-vm, vm-late, the edge and the
        // inside action.
        QCOMPARE(feed.agentActionCount(kBase.addSecs(-61)), 4);
        QVERIFY(feed.vmsWithAgentActivity(kBase.addMSecs(1)).isEmpty());
        // One ms earlier, vm-late falls on the start and is included.
        QCOMPARE(feed.vmsWithAgentActivity(since.addMSecs(-1)), (QSet<QString>{"vm-edge", "vm-inside", "vm-late"}));
    }

    void agentActivityOutsideVms_data()
    {
        // hasAgentActivity is true if some dated agent action at or after the start is on a VM
        // whose key is not excluded, or has no VM. The check goes past a newer excluded action to
        // an older one that counts. user, cli, undated actions and an empty feed give false.
        QTest::addColumn<QList<ActivityEvent>>("events");
        QTest::addColumn<QSet<QString>>("excluded");
        QTest::addColumn<bool>("active");
        const QList<ActivityEvent> onA{eventAt(-1'000, "mcp", "{VM-A}")};
        QTest::newRow("recent agent action, nothing excluded") << onA << QSet<QString>{} << true;
        QTest::newRow("recent agent action on an excluded VM") << onA << QSet<QString>{"vm-a"} << false;
        QTest::newRow("recent agent action on another VM") << onA << QSet<QString>{"vm-b"} << true;
        QTest::newRow("recent agent action without a VM")
            << QList<ActivityEvent>{eventAt(-1'000, "mcp", std::nullopt)} << QSet<QString>{"vm-a"} << true;
        QTest::newRow("excluded VM newer, other VM older but recent")
            << QList<ActivityEvent>{eventAt(-9'000, "mcp", "vm-b"), eventAt(-1'000, "mcp", "vm-a")}
            << QSet<QString>{"vm-a"} << true;
        QTest::newRow("only user and cli")
            << QList<ActivityEvent>{eventAt(-2'000, "user", "vm-b"), eventAt(-1'000, "cli", std::nullopt)}
            << QSet<QString>{} << false;
        QTest::newRow("agent action just before the window")
            << QList<ActivityEvent>{eventAt(-10'001, "mcp", std::nullopt)} << QSet<QString>{} << false;
        QTest::newRow("agent action exactly at the window's start")
            << QList<ActivityEvent>{eventAt(-10'000, "mcp", std::nullopt)} << QSet<QString>{} << true;
        QTest::newRow("undated agent action") << QList<ActivityEvent>{makeEvent("soon", "s", "mcp", std::nullopt)}
                                              << QSet<QString>{} << false;
        QTest::newRow("empty feed") << QList<ActivityEvent>{} << QSet<QString>{} << false;
    }

    void agentActivityOutsideVms()
    {
        QFETCH(QList<ActivityEvent>, events);
        QFETCH(QSet<QString>, excluded);
        QFETCH(bool, active);
        ActivityFeed feed;
        feed.ingest(events, true, 500);
        QCOMPARE(feed.hasAgentActivity(kBase.addSecs(-10), excluded), active);
    }

    void countMayBeIncomplete_data()
    {
        // Rows cover a history cut at the limit of 3 whose oldest event is after the start of the
        // day. Oldest exactly at the start, an undated oldest, and an uncut or empty history give
        // false.
        QTest::addColumn<int>("historySize");
        QTest::addColumn<QString>("oldestTs");
        QTest::addColumn<bool>("incomplete");
        // The cut history starts at 09:30 (this afternoon's equivalent); the
        // question is about the count since the start of the day.
        QTest::newRow("history cut, oldest after the start") << 3 << tsAt(0) << true;
        QTest::newRow("history not cut") << 2 << tsAt(0) << false;
        QTest::newRow("history cut, oldest exactly at the start")
            << 3 << APIDates::formatFractional(kBase.date().startOfDay(Qt::UTC)) << false;
        QTest::newRow("history cut, oldest undated") << 3 << "garbage" << false;
        QTest::newRow("history cut but empty") << 0 << "" << false;
    }

    void countMayBeIncomplete()
    {
        QFETCH(int, historySize);
        QFETCH(QString, oldestTs);
        QFETCH(bool, incomplete);
        QList<ActivityEvent> batch;
        for (int i = 0; i < historySize; ++i)
            batch << makeEvent(i == 0 ? oldestTs : tsAt(i), "s", "mcp", "vm", QStringLiteral("a%1").arg(i));
        ActivityFeed feed;
        feed.ingest(batch, true, 3);
        QCOMPARE(feed.countMayBeIncomplete(kBase.date().startOfDay(Qt::UTC)), incomplete);
    }

    // A later fetch cut at its limit leaves a gap before its first event,
    // however old the held events are.
    void cutIncrementalBatchMakesCountsIncomplete_data()
    {
        QTest::addColumn<int>("batchSize");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("firstTs");
        QTest::addColumn<bool>("incomplete");
        // A cut live batch whose first dated event comes after the start leaves a possible gap in
        // the counts. In the undated row, the second event's time, 1 s after kBase, decides it.
        QTest::newRow("cut, gap after the start") << 3 << 3 << tsAt(0) << true;
        QTest::newRow("not cut") << 2 << 3 << tsAt(0) << false;
        QTest::newRow("cut, gap before the start")
            << 3 << 3 << APIDates::formatFractional(kBase.date().startOfDay(Qt::UTC)) << false;
        QTest::newRow("cut, first event undated, second after the start") << 3 << 3 << "garbage" << true;
    }

    void cutIncrementalBatchMakesCountsIncomplete()
    {
        QFETCH(int, batchSize);
        QFETCH(int, limit);
        QFETCH(QString, firstTs);
        QFETCH(bool, incomplete);
        ActivityFeed feed;
        // These events are 24 h and about 23.9 h before kBase. Two events under a limit of 3 is an
        // uncut history, so any incompleteness below comes from the live batch.
        feed.ingest({eventAt(-86'400'000), eventAt(-86'000'000)}, true, limit); // yesterday, complete
        QList<ActivityEvent> batch;
        for (int i = 0; i < batchSize; ++i)
            batch << makeEvent(i == 0 ? firstTs : tsAt(i), "s", "mcp", "vm", QStringLiteral("a%1").arg(i));
        feed.ingest(batch, false, limit);
        const QDateTime startOfDay = kBase.date().startOfDay(Qt::UTC);
        QCOMPARE(feed.countMayBeIncomplete(startOfDay), incomplete);
        // A cut live batch is tracked apart from the history flag, which stays false.
        QVERIFY(!feed.historyMayBeTruncated());
        // Stays with the feed: a later complete batch does not fill the gap.
        feed.ingest({eventAt(60'000)}, false, limit);
        // The complete batch before this check does not clear the flag. A start an hour after
        // kBase lies after the gap's first event, so that count is complete.
        QCOMPARE(feed.countMayBeIncomplete(startOfDay), incomplete);
        QVERIFY(!feed.countMayBeIncomplete(kBase.addSecs(3600)));
    }

    // Each row ingests `first` and then `second` (seconds from the base) into
    // a feed with room for `capacity` events, and reads the change between
    // the two feeds as a table over the feed would apply it.
    void changeSinceAnIngest_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QList<int>>("first");
        QTest::addColumn<QList<int>>("second");
        QTest::addColumn<qsizetype>("dropped");
        QTest::addColumn<qsizetype>("appended");

        // "dropped" counts rows leaving the front of the first list, and "appended" counts rows
        // added at the end of the second.
        QTest::newRow("first batch") << 10 << QList<int>{} << QList<int>{1, 2, 3} << qsizetype(0) << qsizetype(3);
        QTest::newRow("new events, room left") << 10 << QList<int>{1, 2} << QList<int>{2, 3, 4} << qsizetype(0)
                                               << qsizetype(2);
        QTest::newRow("only known events") << 10 << QList<int>{1, 2} << QList<int>{1, 2} << qsizetype(0)
                                           << qsizetype(0);
        // Room for 3 is full, so adding 4 and 5 drops 1 and 2 from the front: two dropped, two
        // appended.
        QTest::newRow("full: the oldest make room") << 3 << QList<int>{1, 2, 3} << QList<int>{4, 5} << qsizetype(2)
                                                    << qsizetype(2);
        // Five new events in room for three: all old rows go, and only the newest three (6, 7, 8)
        // are appended.
        QTest::newRow("a batch larger than the bound")
            << 3 << QList<int>{1, 2, 3} << QList<int>{4, 5, 6, 7, 8} << qsizetype(3) << qsizetype(3);
        // Event 1 is older but is appended after 5 and 6; the feed keeps arrival order, not time
        // order.
        QTest::newRow("an older event after newer ones")
            << 4 << QList<int>{5, 6} << QList<int>{1} << qsizetype(0) << qsizetype(1);
    }

    void changeSinceAnIngest()
    {
        QFETCH(int, capacity);
        QFETCH(QList<int>, first);
        QFETCH(QList<int>, second);
        QFETCH(qsizetype, dropped);
        QFETCH(qsizetype, appended);

        auto batch = [](const QList<int> &seconds) {
            QList<ActivityEvent> events;
            for (int s : seconds)
                events.append(eventAt(s * 1000));
            return events;
        };
        ActivityFeed before(capacity);
        before.ingest(batch(first), true);
        ActivityFeed after = before;
        after.ingest(batch(second), false);

        // The change is a count dropped from the front of `before` and a count appended from the
        // end of `after`.
        const auto change = after.changeSince(before);
        QVERIFY(change);
        QCOMPARE(change->dropped, dropped);
        QCOMPARE(change->appended, appended);
        // Applying it to the earlier list gives exactly the later one.
        QList<ActivityEvent> rows = before.events().mid(change->dropped);
        rows.append(after.events().mid(after.events().size() - change->appended));
        QCOMPARE(idsOf(rows), idsOf(after.events()));
    }

    void changeSinceAnotherList()
    {
        ActivityFeed before;
        before.ingest({eventAt(1000), eventAt(2000), eventAt(3000)}, true);
        ActivityFeed gap;
        gap.ingest({eventAt(1000), eventAt(3000)}, true);
        // Dropping event 2 from the middle cannot be written as front removals plus appends, so
        // there is no change to report.
        QVERIFY(!gap.changeSince(before));
        ActivityFeed edited;
        QList<ActivityEvent> events = before.events();
        events[2].vmName = QStringLiteral("renamed"); // same identifier, other content
        edited.ingest(events, true);
        // Same ids with a changed field also give no change, which tells the caller to rebuild
        // instead of patching.
        QVERIFY(!edited.changeSince(before));
        // An empty feed against three events is expressible: all three dropped, none appended.
        const auto cleared = ActivityFeed().changeSince(before);
        QVERIFY(cleared);
        QCOMPARE(cleared->dropped, 3);
        QCOMPARE(cleared->appended, 0);
    }
};

QTEST_GUILESS_MAIN(ActivityFeedTest)
#include "tst_activityfeed.moc"
