/*
 * Exercises how the daemon's state folder is chosen and claimed, how daemon.json and install.json
 * are decoded, when loading them from disk is refused, and how the account tables behind that
 * refusal are read. Every test gets a fresh temporary home from init and loses it in cleanup.
 * Before comparison, expected paths written with a leading tilde are rewritten to that home.
 * Data-driven tests pair a *_data method, which fills a table, with a test method that fetches one
 * row at a time through QFETCH. Checks on disk use real folders, symbolic links, FIFOs and file
 * modes under that home.
 */
#include "daemon/DaemonInfo.h"
#include "daemon/OtherWriters.h"
#include "daemon/StatePaths.h"
#include "support/AccountFixture.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Registers the fixture's setup enum as a Qt meta-type so it can be a column in the data tables of
// daemonFilesOnDisk and groupWritableDaemonFiles.
Q_DECLARE_METATYPE(AccountFixture::Setup)

// The state directory, the legacy move and the daemon's files, on real
// folders in a temporary home.
class StatePathsTest final : public QObject {
    Q_OBJECT

private:
    // Recreated before each test and destroyed after it, so no file made by one test is seen by
    // the next.
    std::unique_ptr<TempHome> m_home;

    // The standard state folder under the temporary home. StatePaths::standard returns it when
    // neither environment variable gives a non-empty value.
    QString modern() const { return m_home->filePath(QStringLiteral("Library/Application Support/Quorvex")); }
    // The older folder, which the standard lookup moves into the modern one when only the older
    // folder exists.
    QString legacy() const { return m_home->filePath(QStringLiteral("Library/Application Support/Hostwarden")); }
    // QFileInfo follows symbolic links, so a dangling link and a plain file both count as not a
    // directory.
    static bool isDir(const QString &path) { return QFileInfo(path).isDir(); }
    // A leading tilde in expected values stands for the home directory of the test.
    QString resolve(QString text) const { return text.startsWith(QLatin1Char('~')) ? m_home->path() + text.mid(1) : text; }

private slots:
    // Fails the test at once if the temporary home could not be made, since every later path is
    // built on it.
    void init()
    {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
    }
    void cleanup() { m_home.reset(); }

    // Each row gives an environment, the expected directory and whether it counts as an override.
    // resolve turns a tilde in the expected directory into the temporary home.
    void standard_data()
    {
        QTest::addColumn<ProcessEnvironment>("environment");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<bool>("isOverride");

        // The newer variable is checked first. An empty value counts as unset, so the older
        // variable or the standard folder takes over.
        const QString quorvex = QStringLiteral("QUORVEX_HOME");
        const QString hostwarden = QStringLiteral("HOSTWARDEN_HOME");
        // Both variables are set and non-empty, so the newer one wins. Its tilde is expanded,
        // which makes the expected path the home followed by /state.
        QTest::newRow("tilde path wins over the older variable")
            << ProcessEnvironment{{quorvex, QStringLiteral("~/state")}, {hostwarden, QStringLiteral("/srv/other")}} << QStringLiteral("~/state")
            << true;
        QTest::newRow("empty first variable gives way to the older one")
            << ProcessEnvironment{{quorvex, QString()}, {hostwarden, QStringLiteral("/srv/hostwarden-state")}}
            << QStringLiteral("/srv/hostwarden-state") << true;
        QTest::newRow("older variable alone") << ProcessEnvironment{{hostwarden, QStringLiteral("~/hw")}} << QStringLiteral("~/hw") << true;
        QTest::newRow("tilde alone") << ProcessEnvironment{{quorvex, QStringLiteral("~")}} << QStringLiteral("~") << true;
        QTest::newRow("absolute path kept") << ProcessEnvironment{{quorvex, QStringLiteral("/var/lib/q")}} << QStringLiteral("/var/lib/q") << true;
        // Empty values for both fall through to the standard folder, which is not an override.
        QTest::newRow("both empty") << ProcessEnvironment{{quorvex, QString()}, {hostwarden, QString()}}
                                    << QStringLiteral("~/Library/Application Support/Quorvex") << false;
        // An unrelated variable such as PATH has no effect on the lookup.
        QTest::newRow("neither set") << ProcessEnvironment{{QStringLiteral("PATH"), QStringLiteral("/usr/bin")}}
                                     << QStringLiteral("~/Library/Application Support/Quorvex") << false;
    }
    void standard()
    {
        QFETCH(ProcessEnvironment, environment);
        QFETCH(QString, directory);
        QFETCH(bool, isOverride);

        // Computing the paths must leave the file system unchanged; the checks below look for
        // folders that standard could have made.
        const StatePaths paths = StatePaths::standard(environment, m_home->path());
        QCOMPARE(paths, (StatePaths{resolve(directory), isOverride}));
        // Neither an override nor the standard folder is created.
        QVERIFY(!QFileInfo::exists(modern()));
        // Only overrides under the temporary home are checked for existence. Absolute overrides
        // such as /var/lib/q lie outside it and may already exist on the test machine.
        if (isOverride && directory.startsWith(QLatin1String("~/")))
            QVERIFY(!QFileInfo::exists(paths.directory));
    }

    // With a legacy folder holding daemon.json and no modern folder, the standard lookup moves the
    // folder. The file then shows up in the modern folder and the legacy path disappears.
    void legacyFolderMovedOnceThroughStandard()
    {
        QVERIFY(TempHome::writeFile(legacy() + QStringLiteral("/daemon.json"), "{}"));
        const StatePaths first = StatePaths::standard({}, m_home->path());
        QCOMPARE(first, (StatePaths{modern(), false}));
        QVERIFY(QFile::exists(modern() + QStringLiteral("/daemon.json")));
        QVERIFY(!QFileInfo::exists(legacy()));

        // A legacy folder that turns up again later stays where it is.
        QVERIFY(QDir().mkpath(legacy()));
        // The modern folder now exists, so the second lookup returns the same paths, makes no move
        // and leaves the recreated legacy folder in place.
        QCOMPARE(StatePaths::standard({}, m_home->path()), first);
        QVERIFY(isDir(legacy()));
    }

    // Each row sets up the legacy folder, what stands at the modern path and whether that path's
    // parent can be made, and picks how the injected move behaves. It then states which path is
    // returned, how many times the move was called and whether the legacy folder remains.
    void claimStateDirectory_data()
    {
        QTest::addColumn<bool>("legacyExists");
        QTest::addColumn<QString>("modernKind");   // none, dir, file, dangling link
        QTest::addColumn<bool>("parentBlocked");   // "Library/Application Support" is a plain file
        QTest::addColumn<QString>("moveBehaviour"); // real, fail, failWhileModernAppears, failLosingLegacy
        QTest::addColumn<QString>("result");       // modern or legacy
        QTest::addColumn<int>("moves");
        QTest::addColumn<bool>("legacyAfter");

        // Only the legacy folder exists: the modern folder's parents are created, the move is
        // called once and the modern path is returned.
        QTest::newRow("only legacy: moved, parent made") << true << "none" << false << "real" << "modern" << 1 << false;
        QTest::newRow("both exist: nothing moved") << true << "dir" << false << "real" << "modern" << 0 << true;
        // Anything at the modern path that is not a directory, here a plain file or in the next
        // row a link to nothing, blocks the move. The legacy folder is returned and the object at
        // the modern path is not replaced.
        QTest::newRow("modern is a plain file: legacy used") << true << "file" << false << "real" << "legacy" << 0 << true;
        QTest::newRow("modern is a dangling link: legacy used") << true << "dangling" << false << "real" << "legacy" << 0 << true;
        QTest::newRow("neither exists: modern, not created") << false << "none" << false << "real" << "modern" << 0 << false;
        QTest::newRow("only modern") << false << "dir" << false << "real" << "modern" << 0 << false;
        // A failed move that leaves both folders as before returns the legacy folder. The move is
        // called only once and never retried.
        QTest::newRow("move fails, legacy still there: no second attempt") << true << "none" << false << "fail" << "legacy" << 1 << true;
        // After a failed move the modern folder is checked again. Here the injected move created
        // it, so it is returned even though the move reported failure and the legacy folder still
        // exists.
        QTest::newRow("move fails but modern appeared meanwhile") << true << "none" << false << "failWhileModernAppears" << "modern" << 1 << true;
        // The injected move deletes the legacy folder and then reports failure; with no legacy
        // folder left, the modern path is returned.
        QTest::newRow("move fails and legacy is gone: modern") << true << "none" << false << "failLosingLegacy" << "modern" << 1 << false;
        // The modern folder's parent is a plain file and cannot be made, so the move is never
        // attempted and the legacy folder is used.
        QTest::newRow("parent cannot be made: legacy used, no move") << true << "none" << true << "real" << "legacy" << 0 << true;
    }
    void claimStateDirectory()
    {
        QFETCH(bool, legacyExists);
        QFETCH(QString, modernKind);
        QFETCH(bool, parentBlocked);
        QFETCH(QString, moveBehaviour);
        QFETCH(QString, result);
        QFETCH(int, moves);
        QFETCH(bool, legacyAfter);

        // Folders that sit elsewhere than the standard ones, so the parent
        // blocking below does not touch the legacy folder.
        const QString modernPath = m_home->filePath(QStringLiteral("Library/Application Support/Quorvex"));
        const QString legacyPath = m_home->filePath(QStringLiteral("Old/Hostwarden"));
        if (legacyExists)
            QVERIFY(TempHome::writeFile(legacyPath + QStringLiteral("/install.json"), "{\"cli\":\"x\"}"));
        // Writing a file in place of Library/Application Support makes it impossible to create the
        // modern folder's parent.
        if (parentBlocked)
            QVERIFY(TempHome::writeFile(m_home->filePath(QStringLiteral("Library/Application Support")), "not a folder"));
        if (modernKind == QLatin1String("dir"))
            QVERIFY(QDir().mkpath(modernPath));
        else if (modernKind == QLatin1String("file"))
            QVERIFY(TempHome::writeFile(modernPath, "plain"));
        else if (modernKind == QLatin1String("dangling")) {
            // A dangling link needs an existing parent folder; the link points at a path in the
            // home that is never created.
            QVERIFY(QDir().mkpath(QFileInfo(modernPath).path()));
            QVERIFY(QFile::link(m_home->filePath(QStringLiteral("nowhere")), modernPath));
        }

        // Counts calls to the injected move, to be compared with the row's expected number
        // afterwards.
        int calls = 0;
        // Stands in for the move operation. The real mode renames the folder. The three failure
        // modes all return false, two of them after first changing the folders to act like another
        // process working at the same time.
        const auto move = [&](const QString &from, const QString &to) {
            ++calls;
            if (moveBehaviour == QLatin1String("real"))
                return QDir().rename(from, to);
            // Creates the modern folder, with any missing parents, before reporting failure.
            if (moveBehaviour == QLatin1String("failWhileModernAppears"))
                QDir().mkpath(to);
            // Deletes the legacy folder and all its contents before reporting failure.
            if (moveBehaviour == QLatin1String("failLosingLegacy"))
                QDir(from).removeRecursively();
            return false;
        };

        const QString claimed = StatePaths::claimStateDirectory(modernPath, legacyPath, move);
        QCOMPARE(claimed, result == QLatin1String("modern") ? modernPath : legacyPath);
        QCOMPARE(calls, moves);
        QCOMPARE(isDir(legacyPath), legacyAfter);
        // A real successful move carries the legacy folder's contents, so install.json must now be
        // inside the modern folder.
        if (moveBehaviour == QLatin1String("real") && moves == 1)
            QVERIFY(QFile::exists(modernPath + QStringLiteral("/install.json")));
        // A plain file at the modern path must survive the claim untouched.
        if (modernKind == QLatin1String("file"))
            QVERIFY(QFileInfo(modernPath).isFile());
        // With neither folder present, claiming must not even create the modern folder's parent.
        if (!legacyExists && modernKind == QLatin1String("none"))
            QVERIFY(!QFileInfo::exists(QFileInfo(modernPath).path()));
    }

    // Without a move operation the claim uses its default one. That moves the whole tree,
    // subfolder included, and leaves no legacy path behind.
    void claimWithoutMoveOperationRenames()
    {
        QVERIFY(QDir().mkpath(legacy() + QStringLiteral("/sub")));
        QCOMPARE(StatePaths::claimStateDirectory(modern(), legacy()), modern());
        QVERIFY(isDir(modern() + QStringLiteral("/sub")));
        QVERIFY(!QFileInfo::exists(legacy()));
    }

    void appDaemonLog()
    {
        // An override that begins with a tilde is expanded to the temporary home. The app's daemon
        // log, daemon.json and install.json then all sit directly in that folder.
        const StatePaths overridden = StatePaths::standard({{QStringLiteral("QUORVEX_HOME"), QStringLiteral("~/state")}}, m_home->path());
        QCOMPARE(overridden.appDaemonLog(), m_home->filePath(QStringLiteral("state/daemon-started-by-app.log")));
        QCOMPARE(overridden.daemonInfoFile(), m_home->filePath(QStringLiteral("state/daemon.json")));
        QCOMPARE(overridden.installInfoFile(), m_home->filePath(QStringLiteral("state/install.json")));

        // Without an override the log follows the user's real home, not
        // the home the state paths were computed for.
        const StatePaths standard = StatePaths::standard({}, QStringLiteral("/elsewhere"));
        QCOMPARE(standard.appDaemonLog(), m_home->filePath(QStringLiteral("Library/Logs/Quorvex/daemon-started-by-app.log")));
    }

    // The rows show that only a leading tilde is expanded. ~ and ~/ forms become the home, ~name
    // forms become that user's home, and any other text comes back unchanged.
    void expandTilde_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("alone") << "~" << "~";
        QTest::newRow("with path") << "~/a/b" << "~/a/b";
        QTest::newRow("not leading") << "/a/~/b" << "/a/~/b";
        QTest::newRow("relative") << "a/b" << "a/b";
        // Expects the root account's home to be /root on the machine running the test.
        QTest::newRow("named user") << "~root/x" << "/root/x";
        // A user name the system does not know leaves the text as it is rather than failing.
        QTest::newRow("unknown user kept") << "~no-such-user-here/x" << "~no-such-user-here/x";
    }
    void expandTilde()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // Only ~ itself or a ~/ prefix stands for the test's home. So ~/a/b becomes the home
        // followed by /a/b, while ~no-such-user-here/x stays literal. The comparison holds only if
        // expandTilde sees the temporary home as the current user's home.
        const QString want = expected.startsWith(QLatin1String("~/")) || expected == QLatin1String("~") ? resolve(expected) : expected;
        QCOMPARE(::expandTilde(input), want);
    }

    // Each row is the raw JSON, whether it decodes and, when it does, the expected DaemonInfo.
    void daemonInfo_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<DaemonInfo>("expected");

        // Builds a DaemonInfo holding only a control token, so every other field keeps its
        // default; rows that expect a fallback compare against this.
        const auto token = [](QString t) {
            DaemonInfo info;
            info.controlToken = std::move(t);
            return info;
        };
        QTest::newRow("only the token: defaults") << QByteArray("{\"control_token\":\"abc\"}") << true << token(QStringLiteral("abc"));
        {
            DaemonInfo full = token(QStringLiteral("hwdnc_1"));
            full.pid = 4242;
            full.port = 7900;
            full.startedAt = QStringLiteral("2025-03-01T09:30:15Z");
            full.version = QStringLiteral("0.9.1");
            full.hostToken = QStringLiteral("hwdnh_2");
            full.mcpURLs = {QStringLiteral("http://127.0.0.1:7900/mcp"), QStringLiteral("http://10.0.0.2:7900/mcp")};
            // Every member of daemon.json is present and decoded into its field, with the URLs
            // kept in order.
            QTest::newRow("every field")
                << QByteArray("{\"pid\":4242,\"port\":7900,\"started_at\":\"2025-03-01T09:30:15Z\",\"version\":\"0.9.1\",\"control_token\":\"hwdnc_1\","
                              "\"host_token\":\"hwdnh_2\",\"mcp_urls\":[\"http://127.0.0.1:7900/mcp\",\"http://10.0.0.2:7900/mcp\"]}")
                << true << full;
        }
        {
            DaemonInfo info = token(QStringLiteral("abc"));
            info.port = 7900;
            // A port written as the text "7900" is read as the number 7900.
            QTest::newRow("port as text") << QByteArray("{\"control_token\":\"abc\",\"port\":\"7900\"}") << true << info;
        }
        // A port text that is not a number is ignored and the default port is kept, while the rest
        // still decodes.
        QTest::newRow("unreadable port falls back") << QByteArray("{\"control_token\":\"abc\",\"port\":\"seventy\"}") << true << token(QStringLiteral("abc"));
        {
            DaemonInfo info = token(QStringLiteral("abc"));
            info.pid = 2147483647;
            // A pid beyond the 32-bit range is clamped rather than rejected, so 5000000000 becomes
            // 2147483647.
            QTest::newRow("pid clamped high") << QByteArray("{\"control_token\":\"abc\",\"pid\":5000000000}") << true << info;
            // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
            // -5000000000 is clamped to this minimum.
            info.pid = -2147483647 - 1;
            QTest::newRow("pid clamped low") << QByteArray("{\"control_token\":\"abc\",\"pid\":-5000000000}") << true << info;
        }
        // A number in place of the token is accepted as its decimal digits, so 12345 becomes the
        // text "12345".
        QTest::newRow("numeric token as its digits") << QByteArray("{\"control_token\":12345}") << true << token(QStringLiteral("12345"));
        {
            DaemonInfo info = token(QStringLiteral("abc"));
            info.version = QStringLiteral("2");
            // A numeric version becomes text, so 2 gives "2". A single string given for mcp_urls
            // instead of a list leaves the URLs at their default.
            QTest::newRow("lenient texts") << QByteArray("{\"control_token\":\"abc\",\"version\":2,\"mcp_urls\":\"http://x\"}") << true << info;
        }
        // One element that is not text discards the whole list instead of keeping the two texts.
        QTest::newRow("a non-text URL drops them all") << QByteArray("{\"control_token\":\"abc\",\"mcp_urls\":[\"a\",\"b\",3]}") << true
                                                       << token(QStringLiteral("abc"));
        // Every row from here on fails. daemonInfo checks that all of them report the same
        // missing-key error, so an empty, null, malformed or multi-line token is treated exactly
        // like an absent one.
        QTest::newRow("token missing") << QByteArray("{\"pid\":1}") << false << DaemonInfo{};
        QTest::newRow("token empty") << QByteArray("{\"control_token\":\"\"}") << false << DaemonInfo{};
        QTest::newRow("token null") << QByteArray("{\"control_token\":null}") << false << DaemonInfo{};
        QTest::newRow("token with a blank") << QByteArray("{\"control_token\":\"ab cd\"}") << false << DaemonInfo{};
        // A carriage return and line feed inside the token are refused, so the token cannot add a
        // further header line to a request.
        QTest::newRow("token that would add a header") << QByteArray("{\"control_token\":\"ab\\r\\nX-Other: 1\"}") << false << DaemonInfo{};
        QTest::newRow("token from a list of lines") << QByteArray("{\"control_token\":[\"ab\",\"cd\"]}") << false << DaemonInfo{};
        // Any character outside ASCII, here an o with umlaut, makes the token invalid.
        QTest::newRow("token beyond ASCII") << QByteArray("{\"control_token\":\"t\\u00f6ken\"}") << false << DaemonInfo{};
    }
    void daemonInfo()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(DaemonInfo, expected);

        const Decoded<DaemonInfo> decoded = DaemonInfo::decode(json);
        QCOMPARE(decoded.has_value(), decodes);
        if (decodes) {
            QCOMPARE(*decoded, expected);
        } else {
            // Failure is always reported as a missing control_token at the top level, which is why
            // the coding path must be empty.
            QCOMPARE(decoded.error().kind, DecodeError::Kind::keyNotFound);
            QCOMPARE(decoded.error().key, QStringLiteral("control_token"));
            QCOMPARE(decoded.error().description, QStringLiteral("daemon.json has no control_token"));
            QVERIFY(decoded.error().codingPath.isEmpty());
        }
    }

    // Input that is not a JSON object at all: a list, a bare string, text that is not JSON, and
    // empty bytes.
    void daemonInfoNotAnObject_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("list") << QByteArray("[]");
        QTest::newRow("text") << QByteArray("\"control_token\"");
        QTest::newRow("not JSON") << QByteArray("control_token=abc");
        QTest::newRow("empty") << QByteArray();
    }
    void daemonInfoNotAnObject()
    {
        QFETCH(QByteArray, json);
        // Both decoders must refuse each of these inputs rather than return default values.
        QVERIFY(!DaemonInfo::decode(json).has_value());
        QVERIFY(!InstallInfo::decode(json).has_value());
    }

    // install.json has two optional text members. Each row gives the JSON, whether it decodes and
    // the expected paths.
    void installInfo_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<InstallInfo>("expected");

        QTest::newRow("both paths") << QByteArray("{\"cli\":\"~/.local/bin/quorvex\",\"repo\":\"/src/q\"}") << true
                                    << InstallInfo{QStringLiteral("~/.local/bin/quorvex"), QStringLiteral("/src/q")};
        // A JSON null gives an absent value for that member, not an empty text.
        QTest::newRow("null tool, text repo") << QByteArray("{\"cli\":null,\"repo\":\"/src/q\"}") << true << InstallInfo{std::nullopt, QStringLiteral("/src/q")};
        // Both members may be missing, giving an InstallInfo with neither set.
        QTest::newRow("empty object") << QByteArray("{}") << true << InstallInfo{};
        QTest::newRow("other members ignored") << QByteArray("{\"cli\":\"/x\",\"when\":5}") << true << InstallInfo{QStringLiteral("/x"), std::nullopt};
        // A wrong type in either member fails the whole decode, so a valid repo is lost when cli
        // is a number.
        QTest::newRow("number tool spoils the repo too") << QByteArray("{\"cli\":5,\"repo\":\"/src/q\"}") << false << InstallInfo{};
        QTest::newRow("list repo") << QByteArray("{\"cli\":\"/x\",\"repo\":[\"/src/q\"]}") << false << InstallInfo{};
        QTest::newRow("flag tool") << QByteArray("{\"cli\":true}") << false << InstallInfo{};
        QTest::newRow("object repo") << QByteArray("{\"repo\":{}}") << false << InstallInfo{};
    }
    void installInfo()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(InstallInfo, expected);

        const Decoded<InstallInfo> decoded = InstallInfo::decode(json);
        QCOMPARE(decoded.has_value(), decodes);
        if (decodes)
            QCOMPARE(*decoded, expected);
    }

    // Each row plants daemon.json and install.json the same way and expects both loads to agree.
    // Of these rows, only the plain regular file in a private folder loads.
    void daemonFilesOnDisk_data()
    {
        QTest::addColumn<QString>("kind"); // file, missing, symlink, directory, foreign, fifo, unreadable JSON
        QTest::addColumn<bool>("loads");

        QTest::newRow("regular file of the user") << "file" << true;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("symbolic link to a good file") << "symlink" << false;
        QTest::newRow("directory") << "directory" << false;
        QTest::newRow("owned by another user") << "foreign" << false;
        QTest::newRow("FIFO does not hang") << "fifo" << false;
        QTest::newRow("undecodable") << "garbage" << false;
        QTest::newRow("the group may write it") << "group-writable" << false;
        QTest::newRow("others may write it") << "others-writable" << false;
        QTest::newRow("others may write its folder") << "open-folder" << false;
        QTest::newRow("the group may write its folder") << "group-folder" << false;
    }
    void daemonFilesOnDisk()
    {
        QFETCH(QString, kind);
        QFETCH(bool, loads);
        // The group holds another account, so its write access counts.
        const std::unique_ptr<AccountFixture> accounts = AccountFixture::make(AccountFixture::Setup::listedByAnother);

        // An override state folder in the temporary home, passed in directly instead of through
        // the standard lookup.
        const StatePaths paths{m_home->filePath(QStringLiteral("state")), true};
        QVERIFY(QDir().mkpath(paths.directory));
        const QByteArray daemonJson = "{\"control_token\":\"abc\",\"port\":7901}";
        const QByteArray installJson = "{\"cli\":\"/opt/q\"}";
        // Plants one file according to the row's kind, writing the given bytes wherever the kind
        // needs content.
        const auto plant = [&](const QString &path, const QByteArray &bytes) {
            if (kind == QLatin1String("file") || kind == QLatin1String("foreign")) {
                QVERIFY(TempHome::writeFile(path, bytes));
                if (kind == QLatin1String("foreign")) {
                    if (::geteuid() != 0)
                        QSKIP("needs root to hand a file to another user");
                    // Hands the file to a user and group other than root's, so the ownership check
                    // is what must reject it.
                    QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
                }
            } else if (kind == QLatin1String("symlink")) {
                const QString target = path + QStringLiteral(".target");
                QVERIFY(TempHome::writeFile(target, bytes));
                QVERIFY(QFile::link(target, path));
            } else if (kind == QLatin1String("directory")) {
                QVERIFY(QDir().mkpath(path));
            } else if (kind == QLatin1String("fifo")) {
                // A FIFO at the file's path. Loading has to refuse it without waiting for a
                // writer.
                QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            } else if (kind == QLatin1String("group-writable")) {
                QVERIFY(TempHome::writeFile(path, bytes, 0620));
            } else if (kind == QLatin1String("others-writable")) {
                QVERIFY(TempHome::writeFile(path, bytes, 0602));
            } else if (kind == QLatin1String("open-folder") || kind == QLatin1String("group-folder")) {
                QVERIFY(TempHome::writeFile(path, bytes));
                // 01777 makes the state folder writable by everyone, with the sticky bit set; 0770
                // makes it writable by its group. The files themselves keep their ordinary mode.
                const mode_t mode = kind == QLatin1String("open-folder") ? 01777 : 0770;
                QCOMPARE(::chmod(QFile::encodeName(paths.directory).constData(), mode), 0);
            } else if (kind == QLatin1String("garbage")) {
                // The same truncated text, missing its closing brace, is written for both files,
                // so neither decodes.
                QVERIFY(TempHome::writeFile(path, "{\"control_token\": 5, \"cli\": 5"));
            }
        };
        // Both files go into the same state folder, so the folder kinds affect both loads.
        plant(paths.daemonInfoFile(), daemonJson);
        plant(paths.installInfoFile(), installJson);

        const std::optional<DaemonInfo> daemon = DaemonInfo::load(paths);
        const std::optional<InstallInfo> install = InstallInfo::load(paths);
        QCOMPARE(daemon.has_value(), loads);
        QCOMPARE(install.has_value(), loads);
        // Successful loads must carry the planted values, not defaults.
        if (loads) {
            QCOMPARE(daemon->port, qint64(7901));
            QCOMPARE(install->cli, QStringLiteral("/opt/q"));
        }
    }

    // daemon.json, install.json and their folder, made by a umask of 002 in
    // the user's own group, are still the user's own word.
    void groupWritableDaemonFiles_data()
    {
        using Setup = AccountFixture::Setup;
        // Each row picks which accounts the fixture provides, the mode for both files and for
        // their folder, and whether loading succeeds.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("loads");

        // File and folder are group-writable, but the group is the user's own, so both files load.
        QTest::newRow("own group may write both") << Setup::ownGroup << 0664 << 0775 << true;
        QTest::newRow("a group only the user lists") << Setup::ownListedGroup << 0664 << 0775 << true;
        // The group is listed by another account as a member. The file's group write bit alone,
        // with a 0755 folder, is enough to refuse.
        QTest::newRow("group listed by another") << Setup::listedByAnother << 0664 << 0755 << false;
        // Here the files are 0644 and only the folder is group-writable, so the refusal comes from
        // the folder's group.
        QTest::newRow("folder in another's primary group") << Setup::primaryOfAnother << 0644 << 0775 << false;
        QTest::newRow("a group without members") << Setup::noMember << 0644 << 0775 << false;
        QTest::newRow("a group nobody knows") << Setup::unknown << 0664 << 0755 << false;
        // Write access for others is refused even when the group is the user's own, for the file
        // here and for the folder in the next row.
        QTest::newRow("others may write it, own group") << Setup::ownGroup << 0666 << 0775 << false;
        QTest::newRow("others may write the folder, own group") << Setup::ownGroup << 0664 << 0777 << false;
    }

    void groupWritableDaemonFiles()
    {
        QFETCH(AccountFixture::Setup, setup);
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        QFETCH(bool, loads);
        const std::unique_ptr<AccountFixture> accounts = AccountFixture::make(setup);

        const StatePaths paths{m_home->filePath(QStringLiteral("state")), true};
        // writeFile creates the state folder on the way, so the folder exists by the time its mode
        // is set below.
        QVERIFY(TempHome::writeFile(paths.daemonInfoFile(), "{\"control_token\":\"abc\",\"port\":7901}", fileMode));
        QVERIFY(TempHome::writeFile(paths.installInfoFile(), "{\"cli\":\"/opt/q\"}", fileMode));
        QCOMPARE(::chmod(QFile::encodeName(paths.directory).constData(), mode_t(folderMode)), 0);
        QCOMPARE(DaemonInfo::load(paths).has_value(), loads);
        QCOMPARE(InstallInfo::load(paths).has_value(), loads);
    }

    // The tables as the system keeps them: comments, the "+"/"-" lines of
    // NIS and broken lines name nobody.
    void accountTablesReadLikeTheSystem()
    {
        // A scratch folder for the table files, so the system's own account tables are not read.
        QTemporaryDir dir;
        const QString passwd = dir.filePath(QStringLiteral("passwd"));
        const QString group = dir.filePath(QStringLiteral("group"));
        // The passwd lines are a comment, a valid account, a NIS + line, a line whose uid is not a
        // number, a line with too few fields, and a last line without a trailing newline.
        QVERIFY(TempHome::writeFile(passwd, "# accounts\n"
                                            "me:x:1000:1000:Me:/home/me:/bin/sh\n"
                                            "+nisuser:x:1001:1000::/home/n:/bin/sh\n"
                                            "broken:x:abc:1000::/:/bin/sh\n"
                                            "short:x:1002\n"
                                            "carol:x:1003:1000::/home/carol:/bin/sh"));
        QVERIFY(TempHome::writeFile(group, "me:x:1000:\n"
                                           "-nisgroup:x:1000:eve\n"
                                           "tools:x:1500:me,dave\n"));
        const AccountTables tables = AccountTables::fromFiles(passwd, group);
        QCOMPARE(tables.account(1000), std::optional(AccountTables::Account{QStringLiteral("me"), 1000, 1000}));
        // The + line, the line whose uid is abc and the short line yield no account, so 1001 and
        // 1002 are unknown.
        QVERIFY(!tables.account(1001));
        QVERIFY(!tables.account(1002));
        // Only valid accounts whose primary gid is 1000 count, so the + line and the broken line
        // are left out even though they name gid 1000.
        QCOMPARE(tables.primaryMembers(1000).size(), qsizetype(2)); // me and carol
        // The - line for gid 1000 is skipped, so the group keeps the name from the first line and
        // has no members.
        QCOMPARE(tables.group(1000), std::optional(AccountTables::Group{QStringLiteral("me"), 1000, {}}));
        QCOMPARE(tables.group(1500)->members, (QStringList{QStringLiteral("me"), QStringLiteral("dave")}));
        QVERIFY(!tables.group(4242));

        // The group of "me" is carol's primary group too.
        QCOMPARE(otherWriters(1000, 1000, 0664, 1000, tables), (OtherWriters{false, {QStringLiteral("carol")}, std::nullopt}));
        // Of the members listed for group 1500, dropping "me" itself leaves only dave.
        QCOMPARE(otherWriters(1000, 1500, 0664, 1000, tables), (OtherWriters{false, {QStringLiteral("dave")}, std::nullopt}));
        // Root's files and groups are the system's, but not a group it shares.
        QVERIFY(otherWriters(0, 1000, 0644, 1000, tables).isEmpty());
        // For a root-owned file, the group's listed members still count, so dave remains once "me"
        // is dropped.
        QCOMPARE(otherWriters(0, 1500, 0664, 1000, tables), (OtherWriters{false, {QStringLiteral("dave")}, std::nullopt}));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(StatePathsTest)
#include "tst_statepaths.moc"
