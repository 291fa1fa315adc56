/*
 * Tests the text helpers behind the pages: the activity report and source wording, shell quoting
 * and install hints for onboarding, the activity search and VM filter, and the overview tiles.
 * Each slot with a _data twin is table-driven: the twin declares columns and adds rows, and QtTest
 * runs the slot once per row, where QFETCH reads that row's values. Model-backed checks build a
 * fresh Harness in live mode and push state through internals(model) with calls such as apply,
 * setFeed, setClock, setAgentsActive and setRecentAgentVMs. Each assertion reads an OverviewTexts
 * function, so it reflects only the state pushed before it. makeEvent fills every event field with
 * a fixed default so that each row changes only what it tests.
 */
#include "model/AppModel.h"
#include "model/ModelRules.h"
#include "pages/ActivityFilter.h"
#include "pages/ActivityReport.h"
#include "pages/OnboardingTexts.h"
#include "pages/OverviewTexts.h"
#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"

#include <QtTest>

using namespace ModelTest;

namespace {

// Defaults give a successful event from source "mac" in session s1 with pid 42 at a fixed UTC
// time. The client is always "claude-code", the action "vm_click" and the summary "Clicked OK".
ActivityEvent makeEvent(std::optional<QString> vm, std::optional<QString> vmName, QString source = QStringLiteral("mac"),
                    std::optional<QString> error = std::nullopt, std::optional<qint64> durationMs = std::nullopt,
                    QString session = QStringLiteral("s1"), qint64 pid = 42, QString ts = QStringLiteral("2026-03-02T09:58:00Z"))
{
    // The success flag is !error, so passing any error string turns the event into a failure; the
    // report rows below rely on this to show "Result: failed".
    return ActivityEvent::make(ts, session, pid, source, QStringLiteral("claude-code"), vm, vmName,
                               QStringLiteral("vm_click"), QStringLiteral("Clicked OK"), !error, error, durationMs);
}

} // namespace

// Groups the checks for the wording helpers: activity report, onboarding texts, activity filter
// and overview texts.
class TestPagesTexts : public QObject
{
    Q_OBJECT

private slots:
    void report_data();
    void report();
    void sourceDetail_data();
    void sourceDetail();
    void shellQuote_data();
    void shellQuote();
    void installCommandAndPlaces();
    void searchQuery_data();
    void searchQuery();
    void vmFilterComparesKeys();
    void findEventFallsBackToHistory();
    void overviewTiles();
    void overviewFailuresCountOnlyTodaysAgentFailures();
    void actionsTodayMayBeIncomplete();
    void parallelsRows_data();
    void parallelsRows();
    void chooseVM();
};

void TestPagesTexts::report_data()
{
    // The client column carries the agent's display name separately from the event, because the
    // report does not read it from the event's client id.
    QTest::addColumn<ActivityEvent>("event");
    QTest::addColumn<std::optional<QString>>("client");
    QTest::addColumn<QString>("expected");

    const QString vm = QStringLiteral("{AB-1}");
    // With neither error nor duration the report has eight lines; Error and Duration lines are
    // added only when present, between Result and Session.
    QTest::newRow("no error, no duration: eight lines")
        << makeEvent(vm, QStringLiteral("Win"), QStringLiteral("mac")) << std::optional<QString>(QStringLiteral("Claude Code"))
        << QStringLiteral("Time: 2026-03-02T09:58:00Z\nVM: Win ({AB-1})\nAgent: Claude Code\nSource: mac\n"
                          "Action: vm_click\nSummary: Clicked OK\nResult: succeeded\nSession: s1, pid 42");
    // A duration of 1500 ms is printed as "1.5 s", and the error text follows "Error: " as given.
    QTest::newRow("error and duration: ten lines")
        << makeEvent(vm, QStringLiteral("Win"), QStringLiteral("mac"), QStringLiteral("boom"), 1500)
        << std::optional<QString>(QStringLiteral("Claude Code"))
        << QStringLiteral("Time: 2026-03-02T09:58:00Z\nVM: Win ({AB-1})\nAgent: Claude Code\nSource: mac\n"
                          "Action: vm_click\nSummary: Clicked OK\nResult: failed\nError: boom\nDuration: 1.5 s\n"
                          "Session: s1, pid 42");
    // Without a VM name the identifier stands in for the name, so it appears twice; an absent
    // client reads "None".
    QTest::newRow("identifier without a name shows it twice")
        << makeEvent(vm, std::nullopt) << std::optional<QString>()
        << QStringLiteral("Time: 2026-03-02T09:58:00Z\nVM: {AB-1} ({AB-1})\nAgent: None\nSource: mac\n"
                          "Action: vm_click\nSummary: Clicked OK\nResult: succeeded\nSession: s1, pid 42");
    // A timestamp that does not parse is printed as it came; an empty session still keeps the ",
    // pid 0" part, so the line starts with "Session: ,".
    QTest::newRow("no VM, empty session, pid 0, unparsed time")
        << makeEvent(std::nullopt, std::nullopt, QStringLiteral("user"), std::nullopt, std::nullopt, QString(), 0,
                 QStringLiteral("yesterday-ish"))
        << std::optional<QString>()
        << QStringLiteral("Time: yesterday-ish\nVM: None\nAgent: None\nSource: user\n"
                          "Action: vm_click\nSummary: Clicked OK\nResult: succeeded\nSession: , pid 0");
}

void TestPagesTexts::report()
{
    QFETCH(ActivityEvent, event);
    QFETCH(std::optional<QString>, client);
    QFETCH(QString, expected);
    // The whole multi-line string is compared, so line order and separators are part of what is
    // tested.
    QCOMPARE(ActivityReport::report(event, client), expected);
}

void TestPagesTexts::sourceDetail_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    // A source that starts with "inside:" and has more after the colon is described as an agent
    // inside the VM, whatever follows.
    QTest::newRow("inside") << "inside:claude" << "An agent inside the VM";
    QTest::newRow("mac") << "mac" << "An agent on this computer";
    QTest::newRow("user") << "user" << "You";
    QTest::newRow("cli") << "cli" << "The command line";
    // A source with no known wording is shown verbatim rather than mapped to a generic label.
    QTest::newRow("other kept as it came") << "mcp_http" << "mcp_http";
    // The bare word "inside" without its colon does not count as the inside prefix and passes
    // through unchanged.
    QTest::newRow("prefix alone is not inside") << "inside" << "inside";
}

void TestPagesTexts::sourceDetail()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // Only the source varies here; the VM fields are left empty because sourceDetail reads nothing
    // else.
    QCOMPARE(ActivityReport::sourceDetail(makeEvent(std::nullopt, std::nullopt, source)), expected);
}

void TestPagesTexts::shellQuote_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // Letters, digits, slash, dot, dash and underscore need no quoting, so such a path comes back
    // untouched.
    QTest::newRow("plain") << "/home/ana/src/quorvex-2.0_x" << "/home/ana/src/quorvex-2.0_x";
    // An empty path gives an empty string, not a pair of quotes.
    QTest::newRow("empty") << "" << "";
    QTest::newRow("space") << "/home/ana/my src" << "'/home/ana/my src'";
    // An apostrophe closes the quoted run, is escaped with a backslash and reopens it: it's
    // becomes 'it'\''s'.
    QTest::newRow("apostrophe") << "/home/ana/it's" << "'/home/ana/it'\\''s'";
    // A leading tilde is quoted, so the shell will not expand it to a home directory.
    QTest::newRow("tilde is quoted") << "~/src" << "'~/src'";
    // Any character outside the plain ASCII set, such as an accented letter, forces the whole path
    // into quotes.
    QTest::newRow("accented letter is quoted") << QStringLiteral("/home/zoë/src") << QStringLiteral("'/home/zoë/src'");
    QTest::newRow("semicolon") << "/a;rm -rf b" << "'/a;rm -rf b'";
    // Inside single quotes $(x) and backticks are literal, so no command substitution can run.
    QTest::newRow("dollar and backtick") << "/a/$(x)`y`" << "'/a/$(x)`y`'";
    // A letter that starts a grapheme cluster together with the next
    // character must not carry that character past the test.
    QTest::newRow("prepend letter before semicolon") << QStringLiteral("/a/\u0D4E;b") << QStringLiteral("'/a/\u0D4E;b'");
    // A line feed is kept raw inside the quotes rather than escaped.
    QTest::newRow("line feed") << "/a\nb" << "'/a\nb'";
}

void TestPagesTexts::shellQuote()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(OnboardingTexts::shellQuote(path), expected);
}

void TestPagesTexts::installCommandAndPlaces()
{
    // Without a repository path the command assumes the current directory; with one it first
    // changes into the quoted path.
    QCOMPARE(OnboardingTexts::installCommand(std::nullopt), QStringLiteral("./scripts/install.sh"));
    QCOMPARE(OnboardingTexts::installCommand(QStringLiteral("/home/ana/my repo")),
             QStringLiteral("cd '/home/ana/my repo' && ./scripts/install.sh"));

    const QString home = QStringLiteral("/home/ana");
    // The home prefix becomes "~" only at a path boundary: "/home/ana" itself gives "~", while
    // "/home/anabel" is not under "/home/ana" and is left whole.
    QCOMPARE(OnboardingTexts::abbreviateHome(QStringLiteral("/home/ana/src"), home), QStringLiteral("~/src"));
    QCOMPARE(OnboardingTexts::abbreviateHome(QStringLiteral("/home/ana"), home), QStringLiteral("~"));
    QCOMPARE(OnboardingTexts::abbreviateHome(QStringLiteral("/home/anabel/src"), home), QStringLiteral("/home/anabel/src"));

    // The list starts with the chosen location, then the installer record under the state
    // directory, then further fixed places.
    const QStringList withChoice =
        OnboardingTexts::searchedLocations(QStringLiteral("/home/ana/bin/qv"), QStringLiteral("/home/ana/.quorvex"), home);
    QCOMPARE(withChoice.value(0), QStringLiteral("~/bin/qv  (your choice)"));
    QCOMPARE(withChoice.value(1), QStringLiteral("~/.quorvex/install.json  (installer record)"));
    QVERIFY(withChoice.size() > 2);
    QVERIFY(withChoice.contains(QStringLiteral("~/.local/bin/quorvex")));

    const QStringList withEmptyChoice =
        OnboardingTexts::searchedLocations(QString(), QStringLiteral("/srv/state"), home);
    // An empty choice still produces its row, with nothing before the two-space marker.
    QCOMPARE(withEmptyChoice.value(0), QStringLiteral("  (your choice)"));
    QCOMPARE(withEmptyChoice.value(1), QStringLiteral("/srv/state/install.json  (installer record)"));

    const QStringList without = OnboardingTexts::searchedLocations(std::nullopt, QStringLiteral("/srv/state"), home);
    QCOMPARE(without.value(0), QStringLiteral("/srv/state/install.json  (installer record)"));
    // Without a choice its row is simply dropped: the remaining entries equal those after the
    // first two of withChoice.
    QCOMPARE(without.mid(1), withChoice.mid(2));
}

void TestPagesTexts::searchQuery_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("matches");
    // Matching ignores case and looks at summary, action, VM name, client display name, source
    // label and error text.
    QTest::newRow("summary, capitals") << "CLICKED" << true;
    QTest::newRow("action") << "vm_cl" << true;
    QTest::newRow("vm name") << "windows" << true;
    // The event stores only "claude-code", so this row can match only through the agents list
    // below.
    QTest::newRow("client display name") << "claude code" << true;
    // "computer" matches the label shown for the source "mac", not the raw value.
    QTest::newRow("source label") << "computer" << true;
    QTest::newRow("error") << "denied" << true;
    // Blanks and tabs at both ends are trimmed from the query, but a line feed is not, so
    // "clicked\n" then finds nothing.
    QTest::newRow("blanks and tabs trimmed") << " \tclicked\t " << true;
    QTest::newRow("a line break is not trimmed") << "clicked\n" << false;
    QTest::newRow("nothing") << "zebra" << false;
    // A query of only blanks trims to nothing and lets every event through.
    QTest::newRow("only blanks filters nothing") << "   " << true;
}

void TestPagesTexts::searchQuery()
{
    QFETCH(QString, search);
    QFETCH(bool, matches);
    const QList<AgentInfo> agents{AgentInfo{QStringLiteral("claude-code"), QStringLiteral("Claude Code")}};
    const ActivityEvent e = makeEvent(QStringLiteral("x"), QStringLiteral("Windows 11"), QStringLiteral("mac"),
                                  QStringLiteral("Access denied"));
    // query() normalizes the raw search text once; matchesQuery expects that normalized form.
    QCOMPARE(ActivityFilter::matchesQuery(e, ActivityFilter::query(search), agents), matches);
}

void TestPagesTexts::vmFilterComparesKeys()
{
    // The key is lower case without braces; VM identifiers are compared after trimming, dropping
    // braces and lowering case.
    const auto key = std::optional<QString>(QStringLiteral("ab-1"));
    QVERIFY(ActivityFilter::matchesVM(makeEvent(QStringLiteral(" {AB-1}\t"), std::nullopt), key));
    QVERIFY(!ActivityFilter::matchesVM(makeEvent(QStringLiteral("ab-2"), std::nullopt), key));
    // An event without a VM never matches a set key, while no key at all lets every event pass.
    QVERIFY(!ActivityFilter::matchesVM(makeEvent(std::nullopt, std::nullopt), key));
    QVERIFY(ActivityFilter::matchesVM(makeEvent(std::nullopt, std::nullopt), std::nullopt));
    // "None" is the label of an event without a VM, not of one without a client.
    const ActivityEvent noVM = makeEvent(std::nullopt, std::nullopt);
    ActivityEvent noClient = makeEvent(QStringLiteral("ab-1"), QStringLiteral("Win"));
    // The event keeps its VM but loses its client, so the "none" search below can only come from
    // the VM label.
    noClient.client.reset();
    QVERIFY(ActivityFilter::matchesQuery(noVM, QStringLiteral("none"), {}));
    QVERIFY(!ActivityFilter::matchesQuery(noClient, QStringLiteral("none"), {}));
}

void TestPagesTexts::findEventFallsBackToHistory()
{
    const ActivityEvent inFeed = makeEvent(QStringLiteral("ab-1"), std::nullopt);
    const ActivityEvent onlyHistory = makeEvent(QStringLiteral("ab-1"), std::nullopt, QStringLiteral("cli"));
    const QHash<QString, QList<ActivityEvent>> history{{QStringLiteral("ab-1"), {onlyHistory}}};
    // findEvent looks in the feed first; an id found there is returned even without a VM key.
    QCOMPARE(ActivityFilter::findEvent(inFeed.id, {inFeed}, history, std::nullopt), std::optional(inFeed));
    // An id that is only in the history is found under the given VM's key, and also without a key,
    // as the next line shows.
    QCOMPARE(ActivityFilter::findEvent(onlyHistory.id, {inFeed}, history, QStringLiteral("ab-1")), std::optional(onlyHistory));
    QCOMPARE(ActivityFilter::findEvent(onlyHistory.id, {inFeed}, history, std::nullopt), std::optional(onlyHistory));
    // An id in neither the feed nor the history yields an empty optional.
    QVERIFY(!ActivityFilter::findEvent(QStringLiteral("gone"), {inFeed}, history, std::nullopt));
}

void TestPagesTexts::overviewTiles()
{
    Harness h(AppModel::Mode::live, false);
    AppModel &model = *h.model;
    using namespace OverviewTexts;
    // A fresh model has no VMs: the count is "0" and the title stays plural.
    QCOMPARE(vmCountText(model), QStringLiteral("0"));
    QCOMPARE(vmTitle(model), QStringLiteral("Virtual machines"));
    QCOMPARE(runningText(model), QStringLiteral("None running"));
    QCOMPARE(activeValue(model), QStringLiteral("Idle"));
    QCOMPARE(activeDetail(model), QStringLiteral("No agent activity right now"));

    StatusResponse status;
    status.vms = {VmEntry{QStringLiteral("a"), QStringLiteral("Alpha"), QStringLiteral("running")}};
    internals(model).apply(status);
    QCOMPARE(vmCountText(model), QStringLiteral("1"));
    // The title is singular only for exactly one VM; adding a second brings the plural back.
    QCOMPARE(vmTitle(model), QStringLiteral("Virtual machine"));
    QCOMPARE(runningText(model), QStringLiteral("1 running"));

    status.vms << VmEntry{QStringLiteral("b"), QStringLiteral("Beta"), QStringLiteral("stopped")};
    internals(model).apply(status);
    QCOMPARE(vmTitle(model), QStringLiteral("Virtual machines"));

    // Activity without known VMs shows the generic "Active"; once recent VMs are set, the value
    // counts them and the detail lists their names from the status.
    internals(model).setAgentsActive(true);
    QCOMPARE(activeValue(model), QStringLiteral("Active"));
    QCOMPARE(activeDetail(model), QStringLiteral("In the last few seconds"));
    QVERIFY(activeHighlight(model));
    internals(model).setRecentAgentVMs({QStringLiteral("a")});
    QCOMPARE(activeValue(model), QStringLiteral("1 VM"));
    QCOMPARE(activeDetail(model), QStringLiteral("Alpha"));
    internals(model).setRecentAgentVMs({QStringLiteral("a"), QStringLiteral("b")});
    QCOMPARE(activeValue(model), QStringLiteral("2 VMs"));
    QCOMPARE(activeDetail(model), QStringLiteral("Alpha, Beta"));

    // Pausing agents overrides any activity and turns the highlight off.
    status.policy.agentsPaused = true;
    internals(model).apply(status);
    QCOMPARE(activeValue(model), QStringLiteral("Paused"));
    QCOMPARE(activeDetail(model), QStringLiteral("All agents paused"));
    QVERIFY(!activeHighlight(model));
}

void TestPagesTexts::overviewFailuresCountOnlyTodaysAgentFailures()
{
    Harness h(AppModel::Mode::live, false);
    AppModel &model = *h.model;
    const QDateTime now = h.clock->now();
    // The model's clock is pinned to the harness clock, so "today" means the same day for the
    // events and for the count.
    internals(model).setClock(now);
    // at() stamps events with UTC ISO time including milliseconds; the action is "a" plus the
    // source, so events differ.
    auto at = [&](QDateTime when, QString source, bool ok) {
        return ActivityEvent::make(when.toUTC().toString(Qt::ISODateWithMs), QStringLiteral("s"), 1, source,
                                   std::nullopt, std::nullopt, std::nullopt, QStringLiteral("a") + source,
                                   when.toString(), ok, std::nullopt, std::nullopt);
    };
    const QDateTime today = now.addSecs(-60);
    // One second before the start of today falls on yesterday.
    const QDateTime yesterday = ModelRules::startOfDay(now).addSecs(-1);
    ActivityFeed feed;
    ActivityEvent undated = at(today, QStringLiteral("mac"), false);
    undated.ts = QStringLiteral("garbage");
    // Replacing ts alone is not enough; derived fields such as the date are recomputed so the
    // event counts as undated.
    undated.computeDerived();
    // None of these count: yesterday's failure, failures from "user" and "cli", a success, and an
    // undated failure, hence "No failures".
    feed.ingest({at(yesterday, QStringLiteral("mac"), false), at(today, QStringLiteral("user"), false),
                 at(today, QStringLiteral("cli"), false), at(today, QStringLiteral("mac"), true), undated},
                true);
    internals(model).setFeed(feed);
    QCOMPARE(OverviewTexts::failedTodayText(model), QStringLiteral("No failures"));
    // An "inside:" failure and a "mac" failure, both today, are agent failures, giving "2 failed".
    feed.ingest({at(today.addSecs(1), QStringLiteral("inside:x"), false), at(today.addSecs(2), QStringLiteral("mac"), false)},
                false);
    // The feed is set again after each ingest so the model reads the added events.
    internals(model).setFeed(feed);
    QCOMPARE(OverviewTexts::failedTodayText(model), QStringLiteral("2 failed"));
}

void TestPagesTexts::actionsTodayMayBeIncomplete()
{
    Harness h(AppModel::Mode::live, false);
    AppModel &model = *h.model;
    internals(model).setClock(h.clock->now());
    auto agentAction = [&](int secondsAgo) {
        return ActivityEvent::make(h.clock->now().addSecs(-secondsAgo).toUTC().toString(Qt::ISODateWithMs),
                                   QStringLiteral("s"), 1, QStringLiteral("mac"), std::nullopt, std::nullopt,
                                   std::nullopt, QStringLiteral("a%1").arg(secondsAgo), QString(), true, std::nullopt,
                                   std::nullopt);
    };
    ActivityFeed complete;
    // A limit of 500 is far above the two events returned, so the count "2" is exact.
    complete.ingest({agentAction(20), agentAction(10)}, true, 500);
    internals(model).setFeed(complete);
    QCOMPARE(OverviewTexts::actionsTodayText(model), QStringLiteral("2"));
    // A first fetch cut at its limit may have missed earlier events of today.
    ActivityFeed cut;
    // Here the limit of 2 equals the two events returned, so the count is marked "2+".
    cut.ingest({agentAction(20), agentAction(10)}, true, 2);
    internals(model).setFeed(cut);
    QCOMPARE(OverviewTexts::actionsTodayText(model), QStringLiteral("2+"));
}

void TestPagesTexts::parallelsRows_data()
{
    QTest::addColumn<std::optional<QString>>("version");
    QTest::addColumn<std::optional<QString>>("edition");
    QTest::addColumn<QString>("shownVersion");
    QTest::addColumn<QString>("shownEdition");
    using S = std::optional<QString>;
    // A leading "Desktop " is removed from the version, and "pro" becomes "Pro Edition" with a
    // capital and the word added.
    QTest::newRow("Desktop prefix dropped") << S("Desktop 20.1.0") << S("pro") << "20.1.0" << "Pro Edition";
    QTest::newRow("other version unchanged") << S("20.1.0") << S("Business Edition") << "20.1.0" << "Business Edition";
    // The prefix is dropped only as "Desktop", so "desktop 20" stays; an edition already ending in
    // "edition" in any case gets only its first letter raised.
    QTest::newRow("edition in any case") << S("desktop 20") << S("standard EDITION") << "desktop 20" << "Standard EDITION";
    // A missing version or edition is shown as "Unknown".
    QTest::newRow("missing") << S() << S() << "Unknown" << "Unknown";
}

void TestPagesTexts::parallelsRows()
{
    QFETCH(std::optional<QString>, version);
    QFETCH(std::optional<QString>, edition);
    QFETCH(QString, shownVersion);
    QFETCH(QString, shownEdition);
    Harness h(AppModel::Mode::live, false);
    StatusResponse status;
    status.parallels = ParallelsStatus{version, edition};
    internals(*h.model).apply(status);
    QCOMPARE(OverviewTexts::parallelsVersion(*h.model), shownVersion);
    QCOMPARE(OverviewTexts::parallelsEdition(*h.model), shownEdition);
}

void TestPagesTexts::chooseVM()
{
    Harness h(AppModel::Mode::live, false);
    QVERIFY(!OverviewTexts::vmToChoose(*h.model));
    StatusResponse status;
    status.vms = {VmEntry{QStringLiteral("{A}"), QStringLiteral("A"), QStringLiteral("stopped")},
                  VmEntry{QStringLiteral("{B}"), QStringLiteral("B"), QStringLiteral("running")}};
    internals(*h.model).apply(status);
    // The running VM is chosen even though a stopped one comes first in the list.
    QCOMPARE(OverviewTexts::vmToChoose(*h.model), std::optional<QString>(QStringLiteral("{B}")));
    status.vms[1].state = QStringLiteral("suspended");
    internals(*h.model).apply(status);
    // A suspended VM does not count as running, so with none running the choice moves to "{A}".
    QCOMPARE(OverviewTexts::vmToChoose(*h.model), std::optional<QString>(QStringLiteral("{A}")));
}

// Runs the tests with a core application and no GUI, as none of these checks shows a widget.
QTEST_GUILESS_MAIN(TestPagesTexts)
#include "tst_pages_texts.moc"
