/*
 * Checks that the mock fixtures return fixed, deterministic data. It covers activity history
 * stamped relative to a given instant, VM records, snapshot trees, connection snippets, doctor
 * reports, the agent list, daemon info and placeholder tokens. Time-dependent fixtures are called
 * with a pinned instant, so their texts and epochs can be compared exactly. The process time zone
 * is set once before any test runs, and date texts are checked against it. Some tests call a
 * fixture twice to prove the calls agree, or that changing one result leaves the next call
 * untouched.
 */
#include "mock/MockFixtures.h"

#include "daemon/TolerantDecoding.h"

#include <QSet>
#include <QtTest>

#include <ctime>

// Qt Test runs each private slot in declaration order, and runs initTestCase before all of them.
class MockFixturesTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Snapshot dates are local wall-clock texts; a zone with an offset
        // catches a date written in UTC by mistake.
        qputenv("TZ", "Asia/Kolkata");
        // qputenv alone does not reach the C runtime's cached zone; tzset makes later local-time
        // conversions see the offset.
        tzset();
    }

    void historyIsStampedBeforeNow()
    {
        // The milliseconds end in 123, so the test also proves that formatted stamps keep the
        // sub-second part rather than truncating to whole seconds.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'740'000'000'123, Qt::UTC);
        const QList<ActivityEvent> events = MockFixtures::history(now);
        // Offsets are seconds before now and fall strictly, so the history runs oldest first and
        // ends 4 s before now.
        const QList<qint64> offsets{2460, 2280, 1500, 1440, 1380, 1320, 600, 300, 240, 200, 180, 150, 60, 4};
        QCOMPARE(events.size(), offsets.size());
        for (qsizetype i = 0; i < events.size(); ++i) {
            const QDateTime expected = now.addSecs(-offsets[i]);
            QCOMPARE(events[i].ts, APIDates::formatFractional(expected));
            QVERIFY(events[i].date.has_value());
            QCOMPARE(events[i].date->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
            // An event's id must equal its content key, so ids follow from content, not from
            // position or a counter.
            QCOMPARE(events[i].id, events[i].contentKey());
        }
        // The first event is 2460 s (41 min) before now, which puts now at 21:20:00.123 UTC; the
        // stamp stays in UTC with a Z suffix despite the Kolkata zone.
        QCOMPARE(events.first().ts, QStringLiteral("2025-02-19T20:39:00.123Z"));
    }

    void historyPidsFollowSessions()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QList<ActivityEvent> events = MockFixtures::history(now);
        // Two calls with the same instant must give equal lists, so nothing random or clock-based
        // leaks in beyond now.
        QCOMPARE(MockFixtures::history(now), events);
        QHash<QString, qint64> pidOfSession;
        for (const ActivityEvent &e : events) {
            if (e.source == QLatin1String("user"))
                QCOMPARE(e.pid, qint64(4242));
            else
                QVERIFY2(e.pid >= 51000 && e.pid <= 51899, qPrintable(QString::number(e.pid)));
            // value() falls back to the event's own pid for a session seen for the first time, so
            // a first sighting always passes and later events must repeat that pid.
            QCOMPARE(pidOfSession.value(e.session, e.pid), e.pid);
            pidOfSession.insert(e.session, e.pid);
        }
    }

    void historyContent()
    {
        const QList<ActivityEvent> events = MockFixtures::history(QDateTime::currentDateTimeUtc());
        // Events 2 to 5 come from one guest session, so they share source, client and VM name.
        for (int i : {2, 3, 4, 5}) {
            QCOMPARE(events[i].source, QStringLiteral("inside:a1f3c2d4-7b8e-4c5d-9e0f-1a2b3c4d5e6f"));
            QCOMPARE(events[i].client, QStringLiteral("codex"));
            QCOMPARE(events[i].vmName, QStringLiteral("Ubuntu 24.04"));
        }
        QCOMPARE(events[0].summary, QStringLiteral("Started \u201CUbuntu 24.04\u201D"));
        // A host-side event such as the VM start has no client.
        QCOMPARE(events[0].client, std::nullopt);
        // The backslashes are appended as QChar, so the expected text holds literal single
        // backslashes with no escape ambiguity.
        QCOMPARE(events[11].summary, QStringLiteral("Ran npm test in C:") + QChar(u'\\') + QStringLiteral("src")
                                         + QChar(u'\\') + QStringLiteral("app (exit 1)"));
        for (qsizetype i = 0; i < events.size(); ++i) {
            // Exactly events 6 and 11 fail; every other event must be ok and carry no error text.
            const bool fails = i == 6 || i == 11;
            QCOMPARE(events[i].ok, !fails);
            QCOMPARE(events[i].error.has_value(), fails);
        }
        QCOMPARE(*events[6].error,
                 QStringLiteral("Agent control is turned off for 'macOS Sequoia'. Ask the user to allow it in "
                                "Quorvex \u203A VM \u203A AI Agents, or to run: quorvex agent set "
                                "c9e8d7f6-5a4b-4c3d-8e2f-0a1b2c3d4e5f --control on"));
        QCOMPARE(*events[11].error,
                 QStringLiteral("Command exited with status 1: 2 of 48 tests failed (src/api.test.ts)."));
        // The last event is tied to the VM by id, and it carries a duration.
        QCOMPARE(events[13].vm, QStringLiteral("5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a"));
        QCOMPARE(events[13].durationMs, qint64(290));
    }

    void vmsAreFreshCopies()
    {
        // The result is taken by value and is mutable, so the changes below test whether later
        // calls share state with it.
        QList<MockFixtures::VMRecord> first = MockFixtures::vms();
        QCOMPARE(first.size(), 3);
        QCOMPARE(first[0].entry.name, QStringLiteral("Windows 11"));
        QCOMPARE(first[1].entry.name, QStringLiteral("Ubuntu 24.04"));
        QCOMPARE(first[2].entry.name, QStringLiteral("macOS Sequoia"));
        QCOMPARE(first[0].password, QStringLiteral("\u2022\u2022\u2022\u2022"));
        QCOMPARE(first[1].token, QStringLiteral("hwdn_Fixture7Dummy9Value3Fixture7Dummy9Value3Fix"));
        // The token length is checked apart from its text, so a change in length fails here even
        // if the literal above is also edited.
        QCOMPARE(first[1].token->size(), 48);
        QCOMPARE(first[2].entry.ip, std::nullopt);
        QCOMPARE(first[2].entry.state, QStringLiteral("stopped"));
        QVERIFY(!first[2].entry.agent.agentControl);
        QVERIFY(!first[2].entry.agent.adminExec);
        QVERIFY(first[0].entry.agent.autoCheckpoint);
        QCOMPARE(first[0].entry.agent.signinUser, QStringLiteral("dana"));

        // Changing one returned record and dropping a token must not reach the next call, which
        // has to rebuild the original values.
        first[0].entry.state = QStringLiteral("stopped");
        first[1].token.reset();
        const QList<MockFixtures::VMRecord> second = MockFixtures::vms();
        QCOMPARE(second[0].entry.state, QStringLiteral("running"));
        QVERIFY(second[1].token.has_value());
    }

    void snapshotTrees()
    {
        // The same instant as in historyIsStampedBeforeNow, minus its 123 ms, so now is 21:20:00
        // UTC, which is 02:50:00 in Kolkata.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'740'000'000'000, Qt::UTC);
        const auto map = MockFixtures::snapshots(now);
        // The keys come back sorted in ascending order, not in the VM list order.
        QCOMPARE(map.keys(), (QStringList{QStringLiteral("5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a"),
                                          QStringLiteral("a1f3c2d4-7b8e-4c5d-9e0f-1a2b3c4d5e6f"),
                                          QStringLiteral("c9e8d7f6-5a4b-4c3d-8e2f-0a1b2c3d4e5f")}));
        const QList<VMSnapshot> windows = map.value(QStringLiteral("5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a"));
        QCOMPARE(windows.size(), 3);
        QCOMPARE(windows[2].name, QStringLiteral("Before Claude Code session"));
        // Exactly one snapshot per VM is current, and here it is the newest.
        QVERIFY(windows[2].current && !windows[0].current && !windows[1].current);
        QCOMPARE(windows[0].parentID, std::nullopt);
        // Snapshots form a chain: the first has no parent and the third hangs off the second.
        QCOMPARE(windows[2].parentID, windows[1].id);
        // Local wall-clock text (the test runs at UTC+5:30).
        QCOMPARE(windows[2].date, QStringLiteral("2025-02-20 02:45:00"));
        // The oldest snapshot is 2'592'000 s (30 days) before now; parsing the local text back
        // must give that exact epoch.
        QCOMPARE(APIDates::parse(windows[0].date)->toMSecsSinceEpoch(),
                 now.addSecs(-2'592'000).toMSecsSinceEpoch());
        const QList<VMSnapshot> ubuntu = map.value(QStringLiteral("a1f3c2d4-7b8e-4c5d-9e0f-1a2b3c4d5e6f"));
        QCOMPARE(ubuntu.size(), 2);
        QVERIFY(ubuntu[1].current);
        // The third VM is present in the key list above, but with an empty snapshot list.
        QVERIFY(map.value(QStringLiteral("c9e8d7f6-5a4b-4c3d-8e2f-0a1b2c3d4e5f")).isEmpty());
    }

    void insideInfoSnippets_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("sample token") << QStringLiteral("hwdn_abc");
        // A null token checks that the snippets splice in whatever token they get, even an empty
        // one, with no special-casing.
        QTest::newRow("empty token") << QString();
    }

    void insideInfoSnippets()
    {
        QFETCH(QString, token);
        const InsideInfo info = MockFixtures::insideInfo(token);
        QVERIFY(info.enabled);
        QCOMPARE(info.token, token);
        // A single URL, and every snippet below must embed that same address.
        QCOMPARE(info.urls, QStringList{QStringLiteral("http://10.211.55.2:7865/mcp")});
        // Snippet keys come back sorted, so gemini sits before json.
        QCOMPARE(info.snippets.keys(), (QStringList{QStringLiteral("claude-code"), QStringLiteral("codex"),
                                                    QStringLiteral("gemini"), QStringLiteral("json")}));
        QCOMPARE(info.snippets[QStringLiteral("claude-code")],
                 QStringLiteral("claude mcp add --transport http quorvex http://10.211.55.2:7865/mcp --header "
                                "\"Authorization: Bearer ")
                     + token + QStringLiteral("\""));
        QCOMPARE(info.snippets[QStringLiteral("codex")],
                 QStringLiteral("[mcp_servers.quorvex]\nurl = \"http://10.211.55.2:7865/mcp\"\nhttp_headers = { "
                                "Authorization = \"Bearer ")
                     + token + QStringLiteral("\" }"));
        QCOMPARE(info.snippets[QStringLiteral("json")],
                 QStringLiteral("{\n  \"mcpServers\": {\n    \"quorvex\": {\n      \"type\": \"http\",\n      "
                                "\"url\": \"http://10.211.55.2:7865/mcp\",\n      \"headers\": { "
                                "\"Authorization\": \"Bearer ")
                     + token + QStringLiteral("\" }\n    }\n  }\n}"));
        // Only the URL line and the tail of the gemini snippet are pinned, so its middle may
        // change without failing this test.
        QVERIFY(info.snippets[QStringLiteral("gemini")].contains(QStringLiteral("\"httpUrl\": \"http://10.211.55.2:7865/mcp\"")));
        QVERIFY(info.snippets[QStringLiteral("gemini")].endsWith(QStringLiteral("Bearer ") + token
                                                                 + QStringLiteral("\" }\n    }\n  }\n}")));
    }

    void doctorReport()
    {
        // With no VM name, the doctor returns host checks only.
        const DoctorReport host = MockFixtures::doctor(std::nullopt);
        // The warning at index 5 alone is enough to make allOK false here.
        QVERIFY(!host.allOK);
        QCOMPARE(host.hostChecks.size(), 6);
        QVERIFY(host.guestChecks.isEmpty());
        QCOMPARE(host.hostChecks[5].status, QStringLiteral("warn"));
        QCOMPARE(*host.hostChecks[5].detail,
                 QStringLiteral("VMs on Bridged networking can\u2019t reach 10.211.55.2. Use Shared networking for "
                                "an agent inside the VM."));
        QCOMPARE(*host.hostChecks[3].detail, QStringLiteral("Listening on 127.0.0.1:7865 and 10.211.55.2:7865"));

        const DoctorReport guest = MockFixtures::doctor(QStringLiteral("Ubuntu 24.04"));
        QVERIFY(!guest.allOK);
        // Naming a VM adds guest checks but leaves the host checks identical to the host-only
        // report.
        QCOMPARE(guest.hostChecks, host.hostChecks);
        QCOMPARE(guest.guestChecks.size(), 4);
        QCOMPARE(*guest.guestChecks[0].detail, QStringLiteral("Installed and responding in \u201CUbuntu 24.04\u201D"));
        QCOMPARE(*guest.guestChecks[2].detail, QStringLiteral("1280\u00D7800, 41 KB JPEG"));
        QCOMPARE(*guest.guestChecks[3].detail, QStringLiteral("Guest reaches 10.211.55.2:7865"));
    }

    void agentList()
    {
        const QList<AgentInfo> agents = MockFixtures::agents();
        QStringList ids;
        for (const AgentInfo &a : agents)
            ids << a.id;
        // The order is fixed; the index-based checks below rely on it.
        QCOMPARE(ids, (QStringList{"claude-code", "claude-desktop", "codex", "gemini", "cursor", "vscode",
                                   "windsurf", "cline", "antigravity"}));
        QCOMPARE(agents[3].name, QStringLiteral("Gemini CLI"));
        QVERIFY(agents[0].configured && agents[2].configured);
        QVERIFY(!agents[5].detected && agents[8].detected);
        QCOMPARE(agents[7].notes, QStringLiteral("VS Code extension"));
    }

    void daemonInfoIsFixedAtFirstRead()
    {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const DaemonInfo first = MockFixtures::daemonInfo();
        QCOMPARE(first.pid, 4242);
        QCOMPARE(first.port, qint64(7865));
        QCOMPARE(first.version, QStringLiteral("1.0.2"));
        QCOMPARE(first.controlToken, QStringLiteral("hwdnc_zeph"));
        QCOMPARE(first.hostToken, QStringLiteral("hwdnh_Fixture7Dummy9Value3Fixture7Dummy9Value3Fix"));
        QCOMPARE(first.mcpURLs, (QStringList{QStringLiteral("http://127.0.0.1:7865/mcp"),
                                             QStringLiteral("http://10.211.55.2:7865/mcp")}));
        const qint64 startedAt = APIDates::parse(first.startedAt)->toMSecsSinceEpoch();
        // startedAt must lie within 60 s of three hours (10800 s) before the call.
        QVERIFY(qAbs(startedAt - before.addSecs(-10800).toMSecsSinceEpoch()) < 60'000);
        // A second call must compare equal, including startedAt, so the start time is not
        // recomputed on each read.
        QCOMPARE(MockFixtures::daemonInfo(), first);
    }

    void placeholderTokens()
    {
        // Token lengths are checked without their text: 49 characters for the host token, 48 for
        // the agent token.
        QCOMPARE(QString::fromLatin1(MockFixtures::hostToken).size(), 49);
        QVERIFY(QString::fromLatin1(MockFixtures::hostToken).startsWith(QStringLiteral("hwdnh_")));
        QCOMPARE(QString::fromLatin1(MockFixtures::agentToken).size(), 48);
        QCOMPARE(MockFixtures::liveCycle()[1].summary, QStringLiteral("Clicked \u201CRun tests\u201D at (212, 96)"));
    }
};

// The GUI-less main is enough, since these fixtures are plain data and draw nothing.
QTEST_GUILESS_MAIN(MockFixturesTest)
#include "tst_mockfixtures.moc"
