/*
 * Checks how LaunchOptions turns a command line into its fields. A default-constructed value, one
 * parsed from the program path alone and one parsed from an empty list must all match. Each
 * parse_data row pairs arguments with the complete expected LaunchOptions, built by editing a
 * default. Together the rows pin down the rules of the walk: option names match exact-case,
 * unknown words are skipped, and options that take a value use the next argument. Each faulty
 * occurrence adds one error, in command-line order. Other slots cover the engine's raw-value round
 * trip and check that current() is parsed once from QCoreApplication::arguments().
 */
#include "model/LaunchOptions.h"

#include <QDir>
#include <QtTest>

using Engine = LaunchOptions::SnapshotEngine;

Q_DECLARE_METATYPE(std::optional<QString>)

class LaunchOptionsTest final : public QObject {
    Q_OBJECT

    static QStringList withProgram(const QStringList &arguments)
    {
        // Prepends a program path so the list has the same shape as QCoreApplication::arguments().
        // The path matches no option, so it adds nothing to the result even though the walk reads
        // it like any other argument.
        return QStringList{QStringLiteral("/usr/bin/quorvex")} + arguments;
    }

private slots:
    void defaults()
    {
        const LaunchOptions options(withProgram({}));
        // Equality with a default covers every field at once. The checks below name each default,
        // so a changed default is named in the failure.
        QCOMPARE(options, LaunchOptions());
        QVERIFY(!options.mock);
        QCOMPARE(options.snapshotDirectory, std::nullopt);
        QCOMPARE(options.snapshotEngine, Engine::appKit);
        QCOMPARE(options.snapshotFilter, std::nullopt);
        QVERIFY(!options.snapshotLive);
        QVERIFY(!options.suppressNotifications);
        QVERIFY(options.errors.isEmpty());
        // A list with no program path at all, not even an empty one, must parse without errors.
        QVERIFY(LaunchOptions(QStringList{}).errors.isEmpty());
    }

    // Each row: the arguments after the program path and the complete value
    // they must give, so a stray field or an extra error shows up too.
    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<LaunchOptions>("expected");

        const QString home = QDir::homePath();
        // make starts from a default LaunchOptions and applies the lambda's edits, so each row
        // states only the fields that differ from the defaults.
        auto make = [](auto edit) {
            LaunchOptions o;
            edit(o);
            return o;
        };

        QTest::newRow("mock") << QStringList{"--mock"} << make([](LaunchOptions &o) { o.mock = true; });
        QTest::newRow("mock twice") << QStringList{"--mock", "--mock"}
                                    << make([](LaunchOptions &o) { o.mock = true; });
        // Matching is exact-case, so both spellings are unknown words. They are skipped and every
        // field keeps its default.
        QTest::newRow("option names are case-sensitive")
            << QStringList{"--MOCK", "--No-Notifications"} << LaunchOptions();
        QTest::newRow("unknown arguments and --version are ignored")
            << QStringList{"--version", "-psn_0_1234", "stray"} << LaunchOptions();
        QTest::newRow("no notifications")
            << QStringList{"--no-notifications"} << make([](LaunchOptions &o) { o.suppressNotifications = true; });

        // A leading tilde is replaced by QDir::homePath(). With a home of /home/x, "~/shots" gives
        // "/home/x/shots" and a lone "~" gives "/home/x".
        QTest::newRow("render into home folder")
            << QStringList{"--render-snapshots", "~/shots"}
            << make([&](LaunchOptions &o) { o.snapshotDirectory = home + "/shots"; });
        QTest::newRow("render into home itself")
            << QStringList{"--render-snapshots", "~"} << make([&](LaunchOptions &o) { o.snapshotDirectory = home; });
        QTest::newRow("tilde only expands at the start")
            << QStringList{"--render-snapshots", "/tmp/~/x"}
            << make([](LaunchOptions &o) { o.snapshotDirectory = QStringLiteral("/tmp/~/x"); });
        // The directory value is taken without checking whether it looks like an option, so
        // "--mock" becomes the directory and mock stays false.
        QTest::newRow("render takes an option-like value")
            << QStringList{"--render-snapshots", "--mock"}
            << make([](LaunchOptions &o) { o.snapshotDirectory = QStringLiteral("--mock"); });
        // A value missing at the end records an error; options read before it keep their effect.
        QTest::newRow("render without directory")
            << QStringList{"--mock", "--render-snapshots"} << make([](LaunchOptions &o) {
                   o.mock = true;
                   o.errors = {QStringLiteral("--render-snapshots needs a directory")};
               });

        QTest::newRow("filter takes the next argument whatever it is")
            << QStringList{"--snapshot-only", "--mock"}
            << make([](LaunchOptions &o) { o.snapshotFilter = QStringLiteral("--mock"); });
        QTest::newRow("later filter wins")
            << QStringList{"--snapshot-only", "Overview", "--snapshot-only", "Agents"}
            << make([](LaunchOptions &o) { o.snapshotFilter = QStringLiteral("Agents"); });
        QTest::newRow("filter without value")
            << QStringList{"--snapshot-only"} << make([](LaunchOptions &o) {
                   o.errors = {QStringLiteral("--snapshot-only needs part of a scene name")};
               });

        // Source values match in any case. "mock" sets snapshotLive back to false, so a later mock
        // undoes an earlier live and the result equals the defaults.
        QTest::newRow("source live in capitals")
            << QStringList{"--snapshot-source", "LIVE"} << make([](LaunchOptions &o) { o.snapshotLive = true; });
        QTest::newRow("source mock after live")
            << QStringList{"--snapshot-source", "live", "--snapshot-source", "Mock"} << LaunchOptions();
        // An unknown source word, or no word at the end, records the same error and leaves
        // snapshotLive at its default.
        QTest::newRow("source with another word: error, word ignored")
            << QStringList{"--snapshot-source", "real"} << make([](LaunchOptions &o) {
                   o.errors = {QStringLiteral("--snapshot-source takes mock or live")};
               });
        QTest::newRow("source at the end")
            << QStringList{"--snapshot-source"} << make([](LaunchOptions &o) {
                   o.errors = {QStringLiteral("--snapshot-source takes mock or live")};
               });

        // Engine values on the command line ignore case, unlike snapshotEngineFromRawValue, which
        // engineRawValues shows is exact-case.
        QTest::newRow("engine in any case")
            << QStringList{"--snapshot-engine", "ImageRenderer"}
            << make([](LaunchOptions &o) { o.snapshotEngine = Engine::imageRenderer; });
        // A rejected engine value is not consumed. The walk then reads "--mock" as an option, so
        // mock is set alongside the error.
        QTest::newRow("engine rejects an option, which is then read as one")
            << QStringList{"--snapshot-engine", "--mock"} << make([](LaunchOptions &o) {
                   o.mock = true;
                   o.errors = {QStringLiteral("--snapshot-engine takes appkit or imagerenderer")};
               });
        // Same rule: "--snapshot-source" is rejected as an engine, then parsed as an option that
        // takes "live".
        QTest::newRow("rejected value that is a valid option value elsewhere")
            << QStringList{"--snapshot-engine", "--snapshot-source", "live"} << make([](LaunchOptions &o) {
                   o.snapshotLive = true;
                   o.errors = {QStringLiteral("--snapshot-engine takes appkit or imagerenderer")};
               });

        // Errors are appended, never merged, so the two bad engine values give two identical
        // messages. The trailing --snapshot-only adds a fourth.
        QTest::newRow("every faulty occurrence reports, in command-line order")
            << QStringList{"--snapshot-engine", "metal", "--snapshot-source", "x", "--snapshot-engine", "gl",
                           "--snapshot-only"}
            << make([](LaunchOptions &o) {
                   o.errors = {QStringLiteral("--snapshot-engine takes appkit or imagerenderer"),
                               QStringLiteral("--snapshot-source takes mock or live"),
                               QStringLiteral("--snapshot-engine takes appkit or imagerenderer"),
                               QStringLiteral("--snapshot-only needs part of a scene name")};
               });
        QTest::newRow("everything at once")
            << QStringList{"--render-snapshots", "/out", "--snapshot-engine", "imagerenderer", "--snapshot-only",
                           "VM", "--snapshot-source", "live", "--no-notifications", "--mock"}
            << make([](LaunchOptions &o) {
                   o.mock = true;
                   o.snapshotDirectory = QStringLiteral("/out");
                   o.snapshotEngine = Engine::imageRenderer;
                   o.snapshotFilter = QStringLiteral("VM");
                   o.snapshotLive = true;
                   o.suppressNotifications = true;
               });
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(LaunchOptions, expected);
        // Comparing errors and the optional fields first gives a readable failure message. The
        // final == catches any other field that differs.
        const LaunchOptions options(withProgram(arguments));
        QCOMPARE(options.errors, expected.errors);
        QCOMPARE(options.snapshotDirectory, expected.snapshotDirectory);
        QCOMPARE(options.snapshotFilter, expected.snapshotFilter);
        QVERIFY(options == expected);
    }

    void programPathIsAnArgumentLikeAnyOther()
    {
        // The walk starts at the first element: a "program path" that happens
        // to be an option is read as one.
        QVERIFY(LaunchOptions(QStringList{"--mock"}).mock);
    }

    void engineRawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("engine");
        // Raw values are the exact lower-case spellings, and any other case yields no engine. For
        // valid rows the round trip through rawValue must give back the same text.
        QTest::newRow("appkit") << "appkit" << true << int(Engine::appKit);
        QTest::newRow("imagerenderer") << "imagerenderer" << true << int(Engine::imageRenderer);
        // Invalid rows hold 0 only to fill the engine column; it is compared only when valid is
        // true.
        QTest::newRow("AppKit") << "AppKit" << false << 0;
        QTest::newRow("appkiT") << "appkiT" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
    }

    void engineRawValues()
    {
        QFETCH(QString, raw);
        QFETCH(bool, valid);
        QFETCH(int, engine);
        const auto parsed = LaunchOptions::snapshotEngineFromRawValue(raw);
        QCOMPARE(parsed.has_value(), valid);
        if (valid) {
            QCOMPARE(int(*parsed), engine);
            QCOMPARE(LaunchOptions::rawValue(*parsed), raw);
        }
    }

    void currentIsTheProcessCommandLine()
    {
        // current() must equal a fresh parse of the process arguments and return the same object
        // on every call, so it is built once and kept.
        const LaunchOptions &first = LaunchOptions::current();
        QCOMPARE(first, LaunchOptions(QCoreApplication::arguments()));
        QCOMPARE(&LaunchOptions::current(), &first);
    }
};

QTEST_GUILESS_MAIN(LaunchOptionsTest)
#include "tst_launchoptions.moc"
