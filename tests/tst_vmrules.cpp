/*
 * Tests the pure rules behind the VM page, which turn plain values into page decisions and texts
 * without any widgets. Power states are parsed from text and checked against every action, both
 * for whether it is allowed and for its help text. Snapshot dates, preview aspect ratios, snippet
 * ordering and naming, secret masking and field trimming are checked on literal inputs. Timezone
 * and locale are fixed before any test so formatted times match, and the one test that changes the
 * locale sets it back before comparing.
 */
#include "vm/VMPageRules.h"

#include <QtTest>

using namespace VMPageRules;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QSizeF>)

namespace {
using A = PowerAction;
// Each state row checks all seven actions, so an action allowed by mistake fails just as a missing
// one does.
const QList<A> allActions = {A::start, A::stop, A::suspend, A::resume, A::restart, A::pause, A::kill};
}

class TestVMRules : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every test; UTC and US English make the formatted dates and times match the
    // expected strings.
    void initTestCase() { qputenv("TZ", "UTC"); QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void powerVerbsPerState_data();
    void powerVerbsPerState();
    void powerHelpNamesTheState_data();
    void powerHelpNamesTheState();
    void snapshotDateLine_data();
    void snapshotDateLine();
    void snapshotDateInEveryLocale_data();
    void snapshotDateInEveryLocale();
    void previewAspect_data();
    void previewAspect();
    void snippetOrderAndNames_data();
    void snippetOrderAndNames();
    void shownSnippetFallsBackWithoutChangingTheSelection();
    void maskingHidesEveryKnownSecret_data();
    void maskingHidesEveryKnownSecret();
    void trimmingRulesDifferPerField();
};

// "hibernating" is not a known state and still allows start, stop and kill, while a transitioning
// state allows only kill.
void TestVMRules::powerVerbsPerState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QList<A>>("allowed");
    QTest::newRow("running") << "running" << QList<A>{A::stop, A::suspend, A::restart, A::pause, A::kill};
    QTest::newRow("paused") << "paused" << QList<A>{A::stop, A::resume, A::kill};
    QTest::newRow("stopped") << "stopped" << QList<A>{A::start};
    QTest::newRow("suspended") << "suspended" << QList<A>{A::resume};
    QTest::newRow("transitioning") << "starting" << QList<A>{A::kill};
    QTest::newRow("unknown word") << "hibernating" << QList<A>{A::start, A::stop, A::kill};
}

void TestVMRules::powerVerbsPerState()
{
    QFETCH(QString, state);
    QFETCH(QList<A>, allowed);
    const PowerState parsed = PowerState::parse(state);
    for (A action : allActions)
        QCOMPARE(allows(parsed, action), allowed.contains(action));
}

// An unavailable action names the state, such as "shut down" for stopped or "starting…" for a
// transitioning VM. An available one describes what it does, and kill while running has empty
// help.
void TestVMRules::powerHelpNamesTheState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<A>("action");
    QTest::addColumn<QString>("help");
    QTest::newRow("start while running") << "running" << A::start << "Not available while the VM is running";
    QTest::newRow("stop while stopped") << "stopped" << A::stop << "Not available while the VM is shut down";
    QTest::newRow("resume while starting") << "starting" << A::resume << "Not available while the VM is starting…";
    QTest::newRow("resume while suspended") << "suspended" << A::resume << "Continue where the VM left off";
    QTest::newRow("suspend while running") << "running" << A::suspend << "Save the VM’s memory to disk and stop it";
    QTest::newRow("kill while running") << "running" << A::kill << "";
    QTest::newRow("pause while stopped") << "stopped" << A::pause << "Not available while the VM is shut down";
}

void TestVMRules::powerHelpNamesTheState()
{
    QFETCH(QString, state);
    QFETCH(A, action);
    QFETCH(QString, help);
    QCOMPARE(powerHelp(action, PowerState::parse(state)), help);
}

// now is 10:00 UTC. Taken 47 hours before, the date gets "· 1 day ago". At exactly 48 hours the
// relative part is dropped. A later time says "now". Absent, empty or unparsable text gives "Date
// unknown".
void TestVMRules::snapshotDateLine_data()
{
    const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    QTest::addColumn<std::optional<QString>>("date");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absent") << std::optional<QString>() << now << "Date unknown";
    QTest::newRow("empty text") << std::optional<QString>(QString()) << now << "Date unknown";
    QTest::newRow("unreadable") << std::optional<QString>("last tuesday") << now << "Date unknown";
    QTest::newRow("47 hours") << std::optional<QString>("2026-02-28T11:00:00Z") << now
                              << "Feb 28, 2026, 11:00 AM · 1 day ago";
    QTest::newRow("exactly 48 hours") << std::optional<QString>("2026-02-28T10:00:00Z") << now
                                      << "Feb 28, 2026, 10:00 AM";
    QTest::newRow("future") << std::optional<QString>("2026-03-02T11:00:00Z") << now << "Mar 2, 2026, 11:00 AM · now";
}

void TestVMRules::snapshotDateLine()
{
    QFETCH(std::optional<QString>, date);
    QFETCH(QDateTime, now);
    QFETCH(QString, expected);
    QCOMPARE(snapshotDateText(date, now), expected);
}

void TestVMRules::snapshotDateInEveryLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected");
    // The short time never shows seconds, whatever the locale's own short
    // format holds (Qt's C locale has "HH:mm:ss").
    QTest::newRow("C") << QLocale::c() << "28 Feb 2026, 11:05 · 1 day ago";
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "Feb 28, 2026, 11:05 AM · 1 day ago";
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "28 Feb. 2026, 11:05 · 1 day ago";
}

// The default is restored before either QCOMPARE, because a failing comparison returns early and
// would leave later tests in the wrong locale. The second comparison ties snapshotDateText to
// dateTimeText plus the suffix, and the 42 seconds never appear.
void TestVMRules::snapshotDateInEveryLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    QLocale::setDefault(locale);
    const QString text = snapshotDateText(QStringLiteral("2026-02-28T11:05:42Z"), now);
    const QString proposed = dateTimeText(QDateTime(QDate(2026, 2, 28), QTime(11, 5, 42), Qt::UTC));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(text, expected);
    QCOMPARE(proposed + QStringLiteral(" · 1 day ago"), expected);
}

// Ratios are clamped to the range 1.0 to 2.4: 800x1200 gives 1.0 and 3000x1000, a ratio of 3.0,
// gives 2.4. A zero side or no image gives 1.6.
void TestVMRules::previewAspect_data()
{
    QTest::addColumn<std::optional<QSizeF>>("size");
    QTest::addColumn<double>("ratio");
    QTest::newRow("wide") << std::optional(QSizeF(1600, 900)) << 1600.0 / 900.0;
    QTest::newRow("square") << std::optional(QSizeF(1000, 1000)) << 1.0;
    QTest::newRow("portrait") << std::optional(QSizeF(800, 1200)) << 1.0;
    QTest::newRow("very wide") << std::optional(QSizeF(3000, 1000)) << 2.4;
    QTest::newRow("zero width") << std::optional(QSizeF(0, 900)) << 1.6;
    QTest::newRow("zero height") << std::optional(QSizeF(900, 0)) << 1.6;
    QTest::newRow("no image") << std::optional<QSizeF>() << 1.6;
}

void TestVMRules::previewAspect()
{
    QFETCH(std::optional<QSizeF>, size);
    QFETCH(double, ratio);
    QCOMPARE(VMPageRules::previewAspect(size), ratio);
}

void TestVMRules::snippetOrderAndNames_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QStringList>("names");
    // claude-code and json lead in the first row, and codex in the second; the rest follow in
    // code-point order, so "Zed" comes before "aider".
    QTest::newRow("preferred first") << QStringList{"json", "zed", "claude-code", "cursor"}
                                     << QStringList{"claude-code", "json", "cursor", "zed"}
                                     << QStringList{"Claude Code", "JSON", "Cursor", "Zed"};
    QTest::newRow("upper case sorts first") << QStringList{"aider", "Zed", "codex"}
                                            << QStringList{"codex", "Zed", "aider"}
                                            << QStringList{"Codex", "Zed", "Aider"};
}

void TestVMRules::snippetOrderAndNames()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, order);
    QFETCH(QStringList, names);
    // QMap orders keys by itself, so the listed order of keys cannot affect snippetKeys.
    QMap<QString, QString> snippets;
    for (const QString &key : keys)
        snippets.insert(key, key + " snippet");
    QCOMPARE(snippetKeys(snippets), order);
    QStringList shownNames;
    for (const QString &key : order)
        shownNames.append(snippetKeyName(key));
    QCOMPARE(shownNames, names);
}

// If the selected key has no snippet, another available key is returned, here "codex" rather than
// "gemini". A present key is returned unchanged, and an empty map gives an empty string.
void TestVMRules::shownSnippetFallsBackWithoutChangingTheSelection()
{
    const QMap<QString, QString> snippets{{"gemini", "g"}, {"codex", "c"}};
    QCOMPARE(shownSnippetKey(snippets, "claude-code"), QString("codex"));
    QCOMPARE(shownSnippetKey(snippets, "gemini"), QString("gemini"));
    QCOMPARE(shownSnippetKey({}, "claude-code"), QString());
}

// Every occurrence of each listed secret is replaced with the same twelve bullets, whatever the
// secret's length. The value after "Authorization: Bearer" is masked even when it is not listed,
// in any letter case and inside quotes.
void TestVMRules::maskingHidesEveryKnownSecret_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("secrets");
    QTest::addColumn<QString>("expected");
    const QString bullets = "••••••••••••";
    QTest::newRow("inside token in a snippet")
        << R"({"headers":{"X-Token":"qvxi_abc123"}})" << QStringList{"qvxi_abc123"}
        << R"({"headers":{"X-Token":")" + bullets + R"("}})";
    QTest::newRow("every occurrence of every secret")
        << "a=qvxi_abc b=qvx_host a=qvxi_abc" << QStringList{"qvxi_abc", "qvx_host"}
        << "a=" + bullets + " b=" + bullets + " a=" + bullets;
    QTest::newRow("bearer of an unknown token") << "Authorization: Bearer sk-unknown-99\nok" << QStringList{}
                                                << "Authorization: Bearer " + bullets + "\nok";
    QTest::newRow("bearer in quotes, any case") << R"("authorization": "bearer xyz")" << QStringList{}
                                                << R"("authorization": "bearer )" + bullets + R"(")";
    QTest::newRow("empty secret changes nothing") << "plain text" << QStringList{""} << "plain text";
}

void TestVMRules::maskingHidesEveryKnownSecret()
{
    QFETCH(QString, text);
    QFETCH(QStringList, secrets);
    QFETCH(QString, expected);
    QCOMPARE(maskSecrets(text, secrets), expected);
}

// Snapshot names and accounts lose surrounding spaces and tabs but keep line breaks. Descriptions
// are trimmed of all outer whitespace, newlines included, and a blank one becomes nullopt.
void TestVMRules::trimmingRulesDifferPerField()
{
    QCOMPARE(trimmedSnapshotName(" \tBefore upgrade  "), QString("Before upgrade"));
    QCOMPARE(trimmedSnapshotName("\nname\n"), QString("\nname\n"));
    QCOMPARE(trimmedSnapshotDescription(" \n\t "), std::optional<QString>());
    QCOMPARE(trimmedSnapshotDescription("\n first line\nsecond \n"), std::optional<QString>("first line\nsecond"));
    QCOMPARE(trimmedAccount(" \tdev user\t "), QString("dev user"));
    QCOMPARE(trimmedAccount("\ndev\n"), QString("\ndev\n"));
}

// No widgets are used, so QTEST_GUILESS_MAIN's non-GUI application is enough.
QTEST_GUILESS_MAIN(TestVMRules)
#include "tst_vmrules.moc"
