/*
 * Tests how the command-line tool is found and vetted, on real files with real permissions. Each
 * run gets a fresh temporary home, made by init() and dropped by cleanup(). Helpers plant
 * executables, plain files, folders, Mach-O headers and links from compact "path:kind" strings.
 * candidates() builds the search list from the tool names and three home folders that stand in for
 * the standard ones. Other slots read kernel socket tables from a temporary folder, ask whether a
 * process listens on a loopback port, and check the refusal texts ToolSafety::vet builds from
 * modes, links and group membership.
 */
#include "daemon/DaemonDiscovery.h"
#include "daemon/DaemonPeer.h"
#include "model/ToolSafety.h"
#include "support/AccountFixture.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Registers the two column types with the meta-type system so the data tables can hold them.
Q_DECLARE_METATYPE(std::optional<quint64>)
Q_DECLARE_METATYPE(AccountFixture::Setup)

// Finding the command-line tool on real files with real permissions in a
// temporary home. The two system folders of the standard candidates are
// replaced by folders of the test ("brew" and "local") so that nothing
// outside the temporary home is touched.
class DiscoveryTest final : public QObject {
    Q_OBJECT

private:
    // Replaced by init() before each run, data rows included, and destroyed by cleanup(), so files
    // planted for one row never reach the next.
    std::unique_ptr<TempHome> m_home;

    // Home-relative path with a leading tilde for the home itself.
    QString at(const QString &relative) const { return relative.isEmpty() ? QString() : m_home->filePath(relative); }

    // For each tool name, in the order toolNames() gives, lists .local/bin, brew and local under
    // the home. Every name is tried in all three folders before the next name, so the second path
    // is the first name in brew.
    QStringList candidates() const
    {
        QStringList list;
        for (const QString &name : DaemonDiscovery::toolNames()) {
            for (const char *folder : {".local/bin", "brew", "local"})
                list.append(m_home->filePath(QLatin1String(folder) + QLatin1Char('/') + name));
        }
        return list;
    }

    // Plants one file: "x" an executable script, "r" a plain readable file,
    // "d" a folder, "m" an executable Mach-O file, "l" a symbolic link to the
    // script "bin/target", "L" a dangling link.
    void plant(const QString &relative, QChar kind)
    {
        const QString path = m_home->filePath(relative);
        switch (kind.unicode()) {
        case 'x':
            // Mode 0755 makes the script executable, while 0644 for the "r" kind leaves a readable
            // file that fails any execute check.
            QVERIFY(TempHome::writeScript(path, "echo tool", 0755));
            break;
        case 'r':
            QVERIFY(TempHome::writeFile(path, "#!/bin/sh\n", 0644));
            break;
        case 'd':
            QVERIFY(QDir().mkpath(path));
            break;
        case 'm':
            // The header bytes get mode 0755, so only the file's content tells it apart from an
            // executable script.
            QVERIFY(TempHome::writeFile(path, QByteArray::fromHex("CFFAEDFE07000001"), 0755));
            break;
        case 'l':
            // The target is written and the link's folder created before linking, since the link
            // is made inside that folder.
            QVERIFY(TempHome::writeScript(m_home->filePath(QStringLiteral("bin/target")), "echo tool", 0755));
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QVERIFY(QFile::link(m_home->filePath(QStringLiteral("bin/target")), path));
            break;
        case 'L':
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            // bin/nothing is never created, so this link dangles.
            QVERIFY(QFile::link(m_home->filePath(QStringLiteral("bin/nothing")), path));
            break;
        default:
            // QFAIL returns from plant() only, so callers must check QTest::currentTestFailed()
            // themselves.
            QFAIL("unknown kind");
        }
    }

    void plantAll(const QStringList &files)
    {
        for (const QString &entry : files) {
            // The last colon splits path from kind, so a path may itself hold colons; for example
            // "bin/tool:x" gives the path bin/tool and the kind x.
            const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
            plant(entry.left(colon), entry.at(colon + 1));
            // A failed check inside plant() returns from plant alone, so the loop stops here and
            // locateCLI and the others then return early.
            if (QTest::currentTestFailed())
                return;
        }
    }

private slots:
    void listeningSocketFromTheKernelTables_data()
    {
        QTest::addColumn<QByteArray>("tcp");
        QTest::addColumn<QByteArray>("tcp6");
        QTest::addColumn<std::optional<quint64>>("inode");
        const QByteArray header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
        // Port 7865 is 1EB9.
        const QByteArray listening = "   0: 0100007F:1EB9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0 100 0 0 10 0\n";
        const QByteArray connected = "   1: 0100007F:1EB9 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 5151 1 0 20 4 30 10 -1\n";
        const QByteArray anyAddress = "   2: 00000000:1EB9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 6161 1 0 100 0 0 10 0\n";
        const QByteArray otherPort = "   3: 0100007F:1EBA 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 7171 1 0 100 0 0 10 0\n";
        // In tcp6 only the IPv4-mapped form matches; the ::1 row shows that the IPv6 loopback does
        // not count.
        const QByteArray mapped = "   0: 0000000000000000FFFF00000100007F:1EB9 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 8181 1 0 100 0 0 10 0\n";
        const QByteArray v6Loopback = "   0: 00000000000000000000000001000000:1EB9 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 9191 1 0 100 0 0 10 0\n";
        // The connected line comes first, so the search must look past a line with the right
        // address and port but the wrong state. The answer is the inode column of the listening
        // line.
        QTest::newRow("listening on 127.0.0.1") << header + connected + listening << header << std::optional<quint64>(4242);
        QTest::newRow("only a connection") << header + connected << header << std::optional<quint64>();
        QTest::newRow("another address or port") << header + anyAddress + otherPort << header << std::optional<quint64>();
        QTest::newRow("IPv4-mapped in tcp6") << header << header + mapped << std::optional<quint64>(8181);
        QTest::newRow("::1 is not 127.0.0.1") << header << header + v6Loopback << std::optional<quint64>();
        QTest::newRow("no tables") << QByteArray() << QByteArray() << std::optional<quint64>();
    }

    void listeningSocketFromTheKernelTables()
    {
        QFETCH(QByteArray, tcp);
        QFETCH(QByteArray, tcp6);
        QFETCH(std::optional<quint64>, inode);
        // A table with no content is not written at all, so the "no tables" row checks that absent
        // files give no inode.
        QTemporaryDir net;
        if (!tcp.isEmpty())
            QVERIFY(TempHome::writeFile(net.filePath(QStringLiteral("tcp")), tcp));
        if (!tcp6.isEmpty())
            QVERIFY(TempHome::writeFile(net.filePath(QStringLiteral("tcp6")), tcp6));
        // The folder holding the tables is passed in, so the answer does not depend on the
        // machine's own sockets.
        QCOMPARE(DaemonPeer::listeningSocket(7865, net.path()), inode);
    }

    void onlyTheListeningProcessHoldsThePort()
    {
        QTcpServer server;
        // Listens on a free loopback port picked by the system; serverPort() reports which one.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const qint64 self = QCoreApplication::applicationPid();
        QVERIFY(DaemonPeer::listensOnLoopback(self, server.serverPort()));
        // Another process of the same user.
        QProcess other;
        // A second process of the same user listens on nothing and must not be reported as holding
        // the port.
        other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        QVERIFY(other.waitForStarted());
        QVERIFY(!DaemonPeer::listensOnLoopback(other.processId(), server.serverPort()));
        other.kill();
        other.waitForFinished();
        // Ports that cannot be, or where nothing listens any more.
        QVERIFY(!DaemonPeer::listensOnLoopback(self, 0));
        QVERIFY(!DaemonPeer::listensOnLoopback(self, 70000));
        const quint16 port = server.serverPort();
        server.close();
        // After close() nothing listens any more, so the same process and port now give false.
        QVERIFY(!DaemonPeer::listensOnLoopback(self, port));
    }

    void init()
    {
        m_home = std::make_unique<TempHome>();
        // If init() fails, Qt Test does not run the test body against an unusable home.
        QVERIFY(m_home->isValid());
    }
    void cleanup() { m_home.reset(); }

    void standardCandidates()
    {
        // The home is only a string here and nothing on disk is read. The list goes name by name,
        // each in the user folder first and then in the two system folders.
        const QString home = QStringLiteral("/home/someone");
        QCOMPARE(DaemonDiscovery::standardCLICandidates(home),
                 (QStringList{
                     QStringLiteral("/home/someone/.local/bin/quorvex"),
                     QStringLiteral("/opt/homebrew/bin/quorvex"),
                     QStringLiteral("/usr/local/bin/quorvex"),
                     QStringLiteral("/home/someone/.local/bin/ostrelle"),
                     QStringLiteral("/opt/homebrew/bin/ostrelle"),
                     QStringLiteral("/usr/local/bin/ostrelle"),
                     QStringLiteral("/home/someone/.local/bin/hostwarden"),
                     QStringLiteral("/opt/homebrew/bin/hostwarden"),
                     QStringLiteral("/usr/local/bin/hostwarden"),
                 }));
    }

    void locateCLI_data()
    {
        QTest::addColumn<QStringList>("files");      // home-relative path ":" kind, see plant()
        QTest::addColumn<QString>("overridePath");   // absolute after expansion unless it starts with a tilde
        QTest::addColumn<QString>("bundled");        // home-relative, empty for none
        QTest::addColumn<QByteArray>("installJson"); // empty for none
        QTest::addColumn<QString>("expected");       // home-relative, empty for none
        QTest::addColumn<int>("source");

        // Sources are compared as ints so the "nothing found" row can give 0 without naming a
        // source.
        const int user = int(CLILocation::Source::userChoice);
        const int bundled = int(CLILocation::Source::bundled);
        const int record = int(CLILocation::Source::installRecord);
        const int standard = int(CLILocation::Source::standardLocation);
        // With a tool in all four places, the rows below remove or spoil one place at a time to
        // show the order: user choice, bundled tool, install record, then the standard candidates.
        const QStringList everywhere = {QStringLiteral("mine/q:x"), QStringLiteral("app/cli/quorvex:x"), QStringLiteral("rec/quorvex:x"),
                                        QStringLiteral(".local/bin/quorvex:x")};
        // The row expecting rec/... shows that the record's tilde is read as the temporary home.
        const QByteArray recordJson = "{\"cli\":\"~/rec/quorvex\"}";

        // A leading @ marks a home-relative override that locateCLI() makes absolute before the
        // call; a leading tilde is left for the code under test to expand.
        QTest::newRow("user choice wins over everything") << everywhere << "@mine/q" << "app/cli/quorvex" << recordJson << "mine/q" << user;
        QTest::newRow("user choice with a tilde") << everywhere << "~/mine/q" << "app/cli/quorvex" << recordJson << "mine/q" << user;
        // A choice that is a folder, missing or not executable is passed over, and the search
        // falls through to the bundled tool instead of failing.
        QTest::newRow("choice is a folder") << (everywhere + QStringList{"dir:d"}) << "@dir" << "app/cli/quorvex" << recordJson << "app/cli/quorvex" << bundled;
        QTest::newRow("choice is missing") << everywhere << "@gone" << "app/cli/quorvex" << recordJson << "app/cli/quorvex" << bundled;
        QTest::newRow("choice not executable") << (everywhere + QStringList{"plain:r"}) << "@plain" << "app/cli/quorvex" << recordJson
                                               << "app/cli/quorvex" << bundled;
        // An empty override string counts as no choice at all.
        QTest::newRow("empty choice counts as none") << everywhere << "" << "app/cli/quorvex" << recordJson << "app/cli/quorvex" << bundled;
        QTest::newRow("install record") << everywhere << "" << "" << recordJson << "rec/quorvex" << record;
        // A record naming a missing file, or one holding a member of the wrong type, gives
        // nothing, so the standard candidates decide.
        QTest::newRow("install record names a missing file") << everywhere << "" << "" << QByteArray("{\"cli\":\"~/rec/gone\"}")
                                                             << ".local/bin/quorvex" << standard;
        QTest::newRow("malformed install record ignored") << everywhere << "" << "" << QByteArray("{\"cli\":\"~/rec/quorvex\",\"repo\":1}")
                                                          << ".local/bin/quorvex" << standard;
        // A bundled file without execute permission is skipped, and the search goes on to the
        // standard candidates.
        QTest::newRow("bundled tool not executable") << QStringList{"app/cli/quorvex:r", "local/ostrelle:x"} << "" << "app/cli/quorvex" << QByteArray()
                                                     << "local/ostrelle" << standard;
        // Standard candidates go name by name. The first name in brew wins over the second name in
        // .local/bin, and the second name in local wins over the third in .local/bin.
        QTest::newRow("candidate 2 before candidate 4") << QStringList{"brew/quorvex:x", ".local/bin/ostrelle:x"} << "" << "" << QByteArray()
                                                         << "brew/quorvex" << standard;
        QTest::newRow("name before folder") << QStringList{".local/bin/hostwarden:x", "local/ostrelle:x"} << "" << "" << QByteArray()
                                            << "local/ostrelle" << standard;
        QTest::newRow("oldest name alone") << QStringList{"brew/hostwarden:x"} << "" << "" << QByteArray() << "brew/hostwarden" << standard;
        // A folder, a plain file and a dangling link are skipped, and a link to an executable
        // script is taken.
        QTest::newRow("candidates that are no tools are skipped")
            << QStringList{".local/bin/quorvex:d", "brew/quorvex:r", "local/quorvex:L", ".local/bin/ostrelle:l"} << "" << "" << QByteArray()
            << ".local/bin/ostrelle" << standard;
        // The reported path is the chosen link itself, not the file it points to.
        QTest::newRow("user choice through a link stays the link") << (everywhere + QStringList{"mine/link:l"}) << "@mine/link"
                                                                  << "app/cli/quorvex" << recordJson << "mine/link" << user;
        // With nothing executable no location is found, so the expected path is empty and the
        // source column is unused.
        QTest::newRow("nothing found") << QStringList{"brew/quorvex:r"} << "" << "" << QByteArray() << "" << 0;
    }
    void locateCLI()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, overridePath);
        QFETCH(QString, bundled);
        QFETCH(QByteArray, installJson);
        QFETCH(QString, expected);
        QFETCH(int, source);

        plantAll(files);
        if (QTest::currentTestFailed())
            return;
        // The install record is written at the file StatePaths names, inside the temporary home.
        const StatePaths paths{m_home->filePath(QStringLiteral("state")), true};
        if (!installJson.isEmpty())
            QVERIFY(TempHome::writeFile(paths.installInfoFile(), installJson));
        // Only an @ prefix is expanded here; any other override, a tilde one included, reaches
        // locateCLI unchanged.
        if (overridePath.startsWith(QLatin1Char('@')))
            overridePath = m_home->filePath(overridePath.mid(1));

        // candidates() stands in for the standard list, so nothing outside the temporary home is
        // looked at.
        const std::optional<CLILocation> found = DaemonDiscovery::locateCLI(overridePath, paths, candidates(),
                                                                            bundled.isEmpty() ? std::nullopt : std::optional(at(bundled)));
        if (expected.isEmpty()) {
            QCOMPARE(found, std::nullopt);
        } else {
            QVERIFY(found);
            QCOMPARE(found->path, at(expected));
            QCOMPARE(int(found->source), source);
        }
    }

    void noOverrideAtAll()
    {
        // A null override, rather than an empty string, together with no bundled tool and no
        // record, still reaches the standard candidates.
        plant(QStringLiteral("local/quorvex"), QLatin1Char('x'));
        const StatePaths paths{m_home->filePath(QStringLiteral("state")), true};
        const auto found = DaemonDiscovery::locateCLI(std::nullopt, paths, candidates(), std::nullopt);
        QCOMPARE(found, (CLILocation{m_home->filePath(QStringLiteral("local/quorvex")), CLILocation::Source::standardLocation}));
    }

    void bundledCLI_data()
    {
        QTest::addColumn<QStringList>("files"); // relative to the home; "app" is the application folder
        QTest::addColumn<QString>("expected");

        // The cli subfolder is searched before the application folder itself, so any name there
        // wins over the first name beside the program.
        QTest::newRow("older name in the resource folder") << QStringList{"app/cli/ostrelle:x", "app/quorvex:x"} << "app/cli/ostrelle";
        QTest::newRow("resource tool before auxiliary one") << QStringList{"app/cli/hostwarden:x", "app/quorvex:x"} << "app/cli/hostwarden";
        // Beside the program, a Mach-O file under a tool name is passed over, while an executable
        // script is taken.
        QTest::newRow("auxiliary Mach-O passed over") << QStringList{"app/quorvex:m"} << "";
        QTest::newRow("auxiliary script taken") << QStringList{"app/quorvex:x"} << "app/quorvex";
        QTest::newRow("Mach-O passed over for a later name") << QStringList{"app/quorvex:m", "app/hostwarden:x"} << "app/hostwarden";
        // Files without execute permission, and folders, are never taken in either place.
        QTest::newRow("not executable in either place") << QStringList{"app/cli/quorvex:r", "app/ostrelle:r"} << "";
        QTest::newRow("folders do not count") << QStringList{"app/cli/quorvex:d", "app/quorvex:d"} << "";
    }
    void bundledCLI()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, expected);

        plantAll(files);
        if (QTest::currentTestFailed())
            return;
        // Only the application folder is passed; the rows show that both its cli subfolder and the
        // folder itself are searched.
        const std::optional<QString> found = DaemonDiscovery::bundledCLI(m_home->filePath(QStringLiteral("app")));
        QCOMPARE(found, expected.isEmpty() ? std::nullopt : std::optional(at(expected)));
    }

    void bundledWithoutResourceFolder()
    {
        plant(QStringLiteral("app/cli/quorvex"), QLatin1Char('x'));
        plant(QStringLiteral("aux/ostrelle"), QLatin1Char('x'));
        // With no resource folder the cli file is never looked at. The callback maps each name to
        // a path under aux, and the only planted one, under the second name, is found.
        const auto found = DaemonDiscovery::bundledCLI(std::nullopt, [this](const QString &name) -> std::optional<QString> {
            return m_home->filePath(QStringLiteral("aux/") + name);
        });
        QCOMPARE(found, std::optional(m_home->filePath(QStringLiteral("aux/ostrelle"))));
    }

    void ownExecutablePassedOver()
    {
        // Linked under the tool's names, the running program stays itself.
        const QString own = QCoreApplication::applicationFilePath();
        QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("app/cli"))));
        // Both places hold links to the running test program under the first tool name.
        // isOwnExecutable sees through such a link, so neither is taken.
        QVERIFY(QFile::link(own, m_home->filePath(QStringLiteral("app/cli/quorvex"))));
        QVERIFY(QFile::link(own, m_home->filePath(QStringLiteral("app/quorvex"))));
        QVERIFY(DaemonDiscovery::isOwnExecutable(m_home->filePath(QStringLiteral("app/quorvex"))));
        QCOMPARE(DaemonDiscovery::bundledCLI(m_home->filePath(QStringLiteral("app"))), std::nullopt);
        // A real script under another name is then found beside the program.
        plant(QStringLiteral("app/hostwarden"), QLatin1Char('x'));
        QCOMPARE(DaemonDiscovery::bundledCLI(m_home->filePath(QStringLiteral("app"))),
                 std::optional(m_home->filePath(QStringLiteral("app/hostwarden"))));
    }

    void isMachO_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("expected");

        // Each listed magic, followed by four more bytes, must be read as Mach-O.
        for (const char *magic : {"CEFAEDFE", "CFFAEDFE", "FEEDFACE", "FEEDFACF", "CAFEBABE", "BEBAFECA"})
            QTest::newRow(magic) << QByteArray::fromHex(QByteArray(magic) + "00000000") << true;
        // Four bytes are enough for a match, and three are not.
        QTest::newRow("exactly four bytes") << QByteArray::fromHex("CFFAEDFE") << true;
        // Only the listed magics count: a value next to one of them, an ELF header and a script
        // are refused.
        QTest::newRow("64-bit fat magic is not among them") << QByteArray::fromHex("CAFEBABF00000000") << false;
        QTest::newRow("ELF") << QByteArray::fromHex("7F454C4602010100") << false;
        QTest::newRow("script") << QByteArray("#!/bin/sh\n") << false;
        QTest::newRow("three bytes") << QByteArray::fromHex("CFFAED") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void isMachO()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, expected);
        const QString path = m_home->filePath(QStringLiteral("file"));
        // The bytes go to a fresh file on each row, and the empty row makes an empty file.
        QVERIFY(TempHome::writeFile(path, bytes));
        QCOMPARE(DaemonDiscovery::isMachO(path), expected);
    }

    void isMachOOfWhatCannotBeOpened()
    {
        // A missing path and a folder both give false rather than an error.
        QVERIFY(!DaemonDiscovery::isMachO(m_home->filePath(QStringLiteral("missing"))));
        QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("folder"))));
        QVERIFY(!DaemonDiscovery::isMachO(m_home->filePath(QStringLiteral("folder"))));
    }

    void repositoryHint_data()
    {
        QTest::addColumn<QStringList>("files");      // home-relative path ":" kind
        QTest::addColumn<QByteArray>("installJson"); // empty for none
        QTest::addColumn<QString>("bundle");         // home-relative
        QTest::addColumn<QString>("expected");       // home-relative, empty for none

        // In these rows the checkout is the bundle's grandparent, and its build folder holds the
        // bundle.
        const QString bundle = QStringLiteral("checkout/build/Quorvex.app");
        // A checkout is recognised by scripts/install.sh, or by pyproject.toml together with a
        // package folder named as in the row; the project file alone is not enough.
        QTest::newRow("install script next to the build") << QStringList{"checkout/scripts/install.sh:r"} << QByteArray() << bundle << "checkout";
        QTest::newRow("project file and package folder") << QStringList{"checkout/pyproject.toml:r", "checkout/hostwarden:d"} << QByteArray() << bundle
                                                         << "checkout";
        QTest::newRow("project file alone is no hint") << QStringList{"checkout/pyproject.toml:r"} << QByteArray() << bundle << "";
        // Without the .app ending, the bundle's place gives no hint.
        QTest::newRow("bundle not ending in app") << QStringList{"checkout/scripts/install.sh:r"} << QByteArray() << "checkout/build/Quorvex"
                                                  << "";
        // A record's repo is taken first when it looks like a checkout. When it does not, the
        // bundle's place still decides.
        QTest::newRow("install record first") << QStringList{"checkout/scripts/install.sh:r", "src/scripts/install.sh:r"}
                                              << QByteArray("{\"repo\":\"~/src\"}") << bundle << "src";
        QTest::newRow("install record that is no checkout") << QStringList{"checkout/scripts/install.sh:r", "src/pyproject.toml:r"}
                                                            << QByteArray("{\"repo\":\"~/src\"}") << bundle << "checkout";
        // A record with a malformed member gives nothing, so src is not offered even though it
        // holds install.sh; the bundle path has no .app ending either, so there is no hint at all.
        QTest::newRow("malformed record ignored") << QStringList{"src/scripts/install.sh:r"} << QByteArray("{\"repo\":\"~/src\",\"cli\":[]}")
                                                  << "other/Quorvex" << "";
    }
    void repositoryHint()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, installJson);
        QFETCH(QString, bundle);
        QFETCH(QString, expected);

        plantAll(files);
        if (QTest::currentTestFailed())
            return;
        const StatePaths paths{m_home->filePath(QStringLiteral("state")), true};
        if (!installJson.isEmpty())
            QVERIFY(TempHome::writeFile(paths.installInfoFile(), installJson));
        QCOMPARE(DaemonDiscovery::repositoryHint(paths, at(bundle)), expected.isEmpty() ? std::nullopt : std::optional(at(expected)));
    }

    // A picked tool, judged by who else may write it and its folders. With
    // the per-user groups and umask 002 of a usual desktop, a tool in
    // ~/.local/bin is 0775 in a 0775 folder, and nobody else can change it.
    void pickedToolJudgedByItsGroup_data()
    {
        using Setup = AccountFixture::Setup;
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QString>("refused"); // "", "file" or "folder"
        QTest::addColumn<QString>("whoElse"); // "%gid" stands for the group's id

        // A group-writable mode is refused only when someone else can use the group: an account
        // listing it, another account's primary group, a group with no known members, or an
        // unknown group id.
        QTest::newRow("own group may write both") << Setup::ownGroup << 0775 << 0775 << "" << "";
        QTest::newRow("a group only the user lists") << Setup::ownListedGroup << 0775 << 0775 << "" << "";
        QTest::newRow("group listed by another") << Setup::listedByAnother << 0775 << 0755 << "file"
                                                 << "Other accounts that can change it: alice.";
        // Without group write on file or folder, the group's members do not matter.
        QTest::newRow("group listed by another, not writable") << Setup::listedByAnother << 0755 << 0755 << "" << "";
        QTest::newRow("folder in another's primary group") << Setup::primaryOfAnother << 0755 << 0775 << "folder"
                                                           << "Other accounts that can change that folder: bob.";
        QTest::newRow("two others") << Setup::twoOthers << 0775 << 0755 << "file" << "Other accounts that can change it: alice, bob.";
        QTest::newRow("a group without members") << Setup::noMember << 0775 << 0755 << "file"
                                                 << "Every member of the group “staff” can change it.";
        QTest::newRow("a group nobody knows") << Setup::unknown << 0775 << 0755 << "file"
                                              << "Every member of the group “%gid” can change it.";
        // Write for others is refused even in the user's own group, with a message that covers
        // every account.
        QTest::newRow("others may write it, own group") << Setup::ownGroup << 0777 << 0775 << "file"
                                                        << "Every account on this computer can change it.";
        QTest::newRow("others may write the folder, own group") << Setup::ownGroup << 0775 << 0777 << "folder"
                                                                << "Every account on this computer can change that folder.";
    }

    void pickedToolJudgedByItsGroup()
    {
        QFETCH(AccountFixture::Setup, setup);
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        QFETCH(QString, refused);
        QFETCH(QString, whoElse);
        // The fixture sets up the row's group situation and is held for the whole row.
        const std::unique_ptr<AccountFixture> accounts = AccountFixture::make(setup);
        // The home is made private first, so only bin and the tool can give a reason for refusal.
        QCOMPARE(::chmod(QFile::encodeName(m_home->path()).constData(), 0700), 0);
        const QString tool = m_home->filePath(QStringLiteral("bin/quorvex"));
        QVERIFY(TempHome::writeScript(tool, "echo tool", fileMode));
        // bin gets the row's mode after the script is written, so that mode is what vet sees.
        QCOMPARE(::chmod(QFile::encodeName(m_home->filePath(QStringLiteral("bin"))).constData(), mode_t(folderMode)), 0);

        const std::expected<QString, QString> vetted = ToolSafety::vet(tool);
        if (refused.isEmpty()) {
            // An accepted tool comes back as its canonical path; on failure the refusal text is
            // printed.
            QVERIFY2(vetted, qPrintable(vetted.error()));
            QCOMPARE(*vetted, QFileInfo(tool).canonicalFilePath());
            return;
        }
        QVERIFY(!vetted);
        // %gid is replaced by the numeric group id, because an unknown group has no name to show.
        const QString tail = whoElse.replace(QStringLiteral("%gid"), QString::number(AccountFixture::myGroup()));
        // The refusal is built from a sentence about the file, or about its folder given by
        // canonical path, followed by the sentence about who else can change it; the first part
        // ends in a blank that joins the two.
        const QString expected = refused == QLatin1String("file")
            ? QStringLiteral("“quorvex” can be changed by other users, so the app won’t run it. "
                             "Choose a file that only you or the system can change. ")
            : QStringLiteral("“quorvex” is in a folder that other users can change (")
                + QFileInfo(QFileInfo(tool).canonicalFilePath()).absolutePath()
                + QStringLiteral("), so the app won’t run it. Choose a file in a folder that only you or the system can change. ");
        QCOMPARE(vetted.error(), expected + tail);
    }

    // A picked path may lead through symbolic links, each of which can be
    // re-pointed by whoever may write the folder that holds it: every folder
    // on the way counts, through every link. The tool is
    // "real/quorvex-1.4.2", and no link bears its name, so that a refusal
    // shows which entry it names; every folder is private unless a row says
    // otherwise.
    void pickedToolThroughLinks_data()
    {
        QTest::addColumn<QStringList>("links");  // "link>target", home-relative; a target starting with "~/" is made absolute
        QTest::addColumn<QStringList>("modes");  // "folder=mode", home-relative
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("refused");    // "": accepted; "file"; or the home-relative folder named
        QTest::addColumn<QString>("named");      // the entry the refusal names

        // Links inside the tool's own private folder, or reached by absolute or relative paths
        // with .. and ., are accepted.
        QTest::newRow("link beside the tool") << QStringList{"real/qv>quorvex-1.4.2"} << QStringList() << "real/qv" << "" << "";
        QTest::newRow("absolute link from another folder") << QStringList{"bin/qv>~/real/quorvex-1.4.2"} << QStringList() << "bin/qv" << ""
                                                           << "";
        QTest::newRow("relative link up and down") << QStringList{"bin/qv>../real/./quorvex-1.4.2"} << QStringList() << "bin/qv" << "" << "";
        // A folder everyone may write makes its link refusable, and the refusal names the link.
        // With the sticky bit only owners may re-point entries, so mode 1777 is accepted.
        QTest::newRow("link in a folder everyone may write") << QStringList{"drop/qv>~/real/quorvex-1.4.2"} << QStringList{"drop=777"}
                                                             << "drop/qv" << "drop" << "qv";
        QTest::newRow("link in a shared folder with the sticky bit") << QStringList{"drop/qv>~/real/quorvex-1.4.2"} << QStringList{"drop=1777"}
                                                                     << "drop/qv" << "" << "";
        // Every link of a chain counts, not only the first or the last; the refusal names the link
        // that sits in the open folder.
        QTest::newRow("second link of a chain in a folder everyone may write")
            << QStringList{"bin/qv>../drop/next", "drop/next>../real/quorvex-1.4.2"} << QStringList{"drop=777"} << "bin/qv" << "drop"
            << "next";
        QTest::newRow("middle link of a chain in a folder everyone may write")
            << QStringList{"bin/qv>../drop/next", "drop/next>~/lib/last", "lib/last>../real/quorvex-1.4.2"} << QStringList{"drop=777"}
            << "bin/qv" << "drop" << "next";
        // A folder reached through a link is judged by that link's own folder, so the refusal
        // names tools.
        QTest::newRow("folder on the way reached through a link in a folder everyone may write")
            << QStringList{"drop/tools>~/real"} << QStringList{"drop=777"} << "drop/tools/quorvex-1.4.2" << "drop" << "tools";
        // An open folder higher up the picked path counts even when the link lies deeper:
        // lib/tools is refused because of lib, naming tools.
        QTest::newRow("folder on the way in a folder everyone may write")
            << QStringList{"lib/tools/qv>~/real/quorvex-1.4.2"} << QStringList{"lib=777"} << "lib/tools/qv" << "lib" << "tools";
        // Mode 757 lets every account write the tool itself, so the message names the tool, not
        // the link.
        QTest::newRow("link to a tool everyone may write") << QStringList{"bin/qv>~/real/quorvex-1.4.2"} << QStringList{"real/quorvex-1.4.2=757"}
                                                           << "bin/qv" << "file" << "quorvex-1.4.2";
        QTest::newRow("link to a tool in a folder everyone may write")
            << QStringList{"bin/qv>~/real/quorvex-1.4.2"} << QStringList{"real=777"} << "bin/qv" << "real" << "quorvex-1.4.2";
    }

    void pickedToolThroughLinks()
    {
        QFETCH(QStringList, links);
        QFETCH(QStringList, modes);
        QFETCH(QString, picked);
        QFETCH(QString, refused);
        QFETCH(QString, named);
        // The home is made private so only the modes a row sets can cause a refusal.
        QCOMPARE(::chmod(QFile::encodeName(m_home->path()).constData(), 0700), 0);
        const QString tool = m_home->filePath(QStringLiteral("real/quorvex-1.4.2"));
        QVERIFY(TempHome::writeScript(tool, "echo tool", 0755));
        for (const QString &entry : std::as_const(links)) {
            const QString link = m_home->filePath(entry.section(u'>', 0, 0));
            QString target = entry.section(u'>', 1);
            if (target.startsWith(QStringLiteral("~/")))
                target = m_home->filePath(target.mid(2));
            QVERIFY(QDir().mkpath(QFileInfo(link).path()));
            // Each link's folder is made private before the row's modes are applied, so only the
            // listed folders are open to others.
            QCOMPARE(::chmod(QFile::encodeName(QFileInfo(link).path()).constData(), 0700), 0);
            // symlink stores the target text as given, so a relative target resolves from the
            // link's own folder.
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
        }
        for (const QString &entry : std::as_const(modes)) {
            bool ok = false;
            // Modes are read as octal; for example "1777" gives the sticky bit with read, write
            // and execute for all.
            const mode_t mode = mode_t(entry.section(u'=', 1).toUInt(&ok, 8));
            QVERIFY(ok);
            QCOMPARE(::chmod(QFile::encodeName(m_home->filePath(entry.section(u'=', 0, 0))).constData(), mode), 0);
        }

        // The picked path is passed without resolving it, so vet has to walk the links itself.
        const std::expected<QString, QString> vetted = ToolSafety::vet(m_home->filePath(picked));
        if (refused.isEmpty()) {
            QVERIFY2(vetted, qPrintable(vetted.error()));
            QCOMPARE(*vetted, QFileInfo(tool).canonicalFilePath());
            return;
        }
        QVERIFY(!vetted);
        // A folder refusal shows the folder's canonical path. Both forms end with the
        // every-account sentence, because every refusing row opens a mode to all.
        const QString expected = refused == QLatin1String("file")
            ? QStringLiteral("“") + named + QStringLiteral("” can be changed by other users, so the app won’t run it. "
                                            "Choose a file that only you or the system can change. Every account on this computer can change it.")
            : QStringLiteral("“") + named + QStringLiteral("” is in a folder that other users can change (")
                + QFileInfo(m_home->filePath(refused)).canonicalFilePath()
                + QStringLiteral("), so the app won’t run it. Choose a file in a folder that only you or the system can change. "
                                 "Every account on this computer can change that folder.");
        QCOMPARE(vetted.error(), expected);
    }

    // Another owner can always change the file, whatever its group.
    void pickedToolOfAnotherAccount()
    {
        // Changing a file's owner to another account needs root, so the test is skipped otherwise.
        if (::geteuid() != 0)
            QSKIP("needs root to hand a file to another account");
        const std::unique_ptr<AccountFixture> accounts = AccountFixture::make(AccountFixture::Setup::ownGroup);
        QCOMPARE(::chmod(QFile::encodeName(m_home->path()).constData(), 0700), 0);
        const QString tool = m_home->filePath(QStringLiteral("bin/quorvex"));
        QVERIFY(TempHome::writeScript(tool, "echo tool", 0755));
        // Only the owner is changed, while the group stays the user's own, so the owner alone
        // gives the reason to refuse.
        QCOMPARE(::chown(QFile::encodeName(tool).constData(), 4001, AccountFixture::myGroup()), 0);
        const std::expected<QString, QString> vetted = ToolSafety::vet(tool);
        QVERIFY(!vetted);
        // Only the ending is checked, since the opening sentence is the same file refusal as in
        // the group rows.
        QVERIFY2(vetted.error().endsWith(QStringLiteral(" Other accounts that can change it: alice.")), qPrintable(vetted.error()));
    }
};

QTEST_GUILESS_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
