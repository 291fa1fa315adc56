// The rendering mode as a user runs it: quorvex-app --render-snapshots DIR,
// its report, its images and its exit statuses.

#include "support/ModelHarness.h"
#include "support/StandInDaemon.h"
#include "support/TempHome.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace StandIn;

namespace {

// Outcome of one run of the application: status stays -1 when the run timed out or did not exit
// normally, so a status comparison then fails instead of matching a real exit code.
struct Result {
    int status = -1;
    QString out;
    QString err;
};

// What the first 24 bytes of a file say about it as a PNG; all fields keep their defaults when the
// file can't be opened, and the sizes stay 0 when it is shorter than 24 bytes.
struct PNGInfo {
    bool signature = false;
    int width = 0;
    int height = 0;
};

// Reads width and height from the IHDR chunk, which the PNG standard places right after the 8-byte
// signature and the chunk's own length and type fields, at offsets 16 and 20.
PNGInfo pngInfo(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(24);
    PNGInfo info;
    info.signature = head.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8));
    if (head.size() == 24) {
        auto be32 = [&](int at) {
            // Each byte is cast to uchar before shifting so a byte of 0x80 or above is not
            // sign-extended; for example, bytes 00 00 01 CC give 460.
            return (uchar(head[at]) << 24) | (uchar(head[at + 1]) << 16) | (uchar(head[at + 2]) << 8) | uchar(head[at + 3]);
        };
        info.width = int(be32(16));
        info.height = int(be32(20));
    }
    return info;
}

// Each scene yields its light image and then its dark one, in scene order: {"09-menu-bar"} gives
// "09-menu-bar-light.png", "09-menu-bar-dark.png"; tests rely on this order, as sizes[i / 2] pairs
// image i with its scene.
QStringList imagesOf(const QStringList &scenes)
{
    QStringList names;
    for (const QString &scene : scenes)
        names << scene + QStringLiteral("-light.png") << scene + QStringLiteral("-dark.png");
    return names;
}

// Builds the exact standard output expected from a successful or partly failed run, one indented
// full path per image.
QString report(const QString &engine, const QString &directory, const QStringList &images)
{
    // The first arg fills %1 with the count, then the two-string arg fills %2 and %3; two images
    // from appkit into D give "Rendered 2 snapshots (appkit) into D" followed by the two lines "
    // D/<image>".
    QString text = QStringLiteral("Rendered %1 snapshots (%2) into %3\n").arg(images.size()).arg(engine, directory);
    for (const QString &image : images)
        text += QStringLiteral("  ") + directory + QLatin1Char('/') + image + QLatin1Char('\n');
    return text;
}

} // namespace

// Each slot starts the real application binary in its own workspace and judges it only by exit
// status, the two output streams and the files left on disk.
class TestScreenshotsRun : public QObject
{
    Q_OBJECT

private:
    // A fresh working folder with its own state folder for the model.
    struct Workspace {
        QTemporaryDir dir;
        // With no argument it returns the folder itself; otherwise the path below it, which need
        // not exist.
        QString path(const QString &relative = {}) const
        {
            return relative.isEmpty() ? dir.path() : dir.filePath(relative);
        }
        QString state() const { return dir.filePath(QStringLiteral("state")); }
        // The temporary folder already exists when the body runs, because the member is built
        // first; the whole tree, state folder included, is removed with the workspace.
        Workspace() { QDir(dir.path()).mkpath(QStringLiteral("state")); }
    };

    // Runs the application the way a terminal would, with no display at all.
    Result run(const Workspace &space, const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Nor a login session: no runtime folder named, so Qt picks one of
        // its own in the (private) temporary folder.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
            environment.remove(QString::fromLatin1(name));
        // Points the application's temporary files into the workspace, so they are removed along
        // with it.
        environment.insert(QStringLiteral("TMPDIR"), space.path());
        environment.insert(QStringLiteral("QUORVEX_HOME"), space.state());
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(space.path());
        // Waiting through the spy instead of waitForFinished lets this process keep serving HTTP
        // while the child runs.
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(QUORVEX_APP_PATH), arguments);
        // The event loop keeps running while we wait: the stand-in daemon
        // answers from this process.
        if (!finished.wait(240000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        Result result;
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // Writes state/daemon.json in the shape the application reads; the pid decides whether it
    // believes a daemon is alive, and the port is where it sends requests.
    static void writeDaemonJson(const Workspace &space, qint64 pid, quint16 port)
    {
        QVERIFY(TempHome::writeFile(QDir(space.state()).filePath(QStringLiteral("daemon.json")),
                                    QStringLiteral("{\"pid\": %1, \"port\": %2, \"control_token\": \"%3\", \"version\": \"9.9\"}")
                                        .arg(pid)
                                        .arg(port)
                                        .arg(ModelTest::controlToken)
                                        .toUtf8()));
    }

private slots:
    void filteredScenesReport_data();
    void filteredScenesReport();
    void refusedRuns_data();
    void refusedRuns();
    void plantedLinkFailsOnlyItsImage();
    void liveWithoutDaemonSendsNothing();
    void liveRunAgainstDaemon();
};

void TestScreenshotsRun::filteredScenesReport_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("scenes");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QList<QSize>>("sizes"); // per scene, in points

    const QStringList sheets{QStringLiteral("16-sheet-take-snapshot"), QStringLiteral("17-sheet-password"),
                             QStringLiteral("18-sheet-diagnostics"), QStringLiteral("19-sheet-setup-result")};
    const QList<QSize> sheetSizes{{460, 260}, {440, 250}, {600, 540}, {520, 330}};
    // The same four sheet scenes under both engines: window grabs come out at 1× and the image
    // engine at 2×, so 460×260 points gives 920×520 pixels.
    QTest::newRow("sheets, window grab") << "appkit" << "sheet" << sheets << 1 << sheetSizes;
    QTest::newRow("sheets, image") << "imagerenderer" << "sheet" << sheets << 2 << sheetSizes;
    // A growing scene keeps its size with the image engine.
    QTest::newRow("overview, image")
        << "imagerenderer" << "01-overview" << QStringList{QStringLiteral("01-overview")} << 2
        << QList<QSize>{{1200, 800}};
    // The filter "menu-bar" matches the scene "09-menu-bar" without its number prefix, so it
    // selects by part of the name.
    QTest::newRow("menu bar, window grab")
        << "appkit" << "menu-bar" << QStringList{QStringLiteral("09-menu-bar")} << 1 << QList<QSize>{{700, 470}};
}

void TestScreenshotsRun::filteredScenesReport()
{
    QFETCH(QString, engine);
    QFETCH(QString, filter);
    QFETCH(QStringList, scenes);
    QFETCH(int, scale);
    QFETCH(QList<QSize>, sizes);

    Workspace space;
    // A relative directory is reported as the full path it resolves to, and
    // missing parents are made.
    const Result result = run(space, {QStringLiteral("--render-snapshots"), QStringLiteral("shots/today"),
                                      QStringLiteral("--snapshot-engine"), engine, QStringLiteral("--snapshot-only"), filter});
    QCOMPARE(result.err, QString());
    QCOMPARE(result.status, 0);
    const QString directory = space.path(QStringLiteral("shots/today"));
    const QStringList images = imagesOf(scenes);
    // An empty error stream, a zero status and the exact report together mean no warning or extra
    // line was printed.
    QCOMPARE(result.out, report(engine, directory, images));

    QStringList sorted = images;
    sorted.sort();
    // Only the expected images may be present; the copy is sorted because entryList returns names
    // in order, while imagesOf keeps scene order.
    QCOMPARE(QDir(directory).entryList(QDir::Files, QDir::Name), sorted);
    for (int i = 0; i < images.size(); ++i) {
        const PNGInfo info = pngInfo(QDir(directory).filePath(images[i]));
        QVERIFY2(info.signature, qPrintable(images[i]));
        const QSize points = sizes[i / 2];
        // Pixel size is the scene's point size times the row's scale, for example 1200×800 at 2
        // giving 2400×1600.
        QCOMPARE(QSize(info.width, info.height), points * scale);
    }
}

void TestScreenshotsRun::refusedRuns_data()
{
    QTest::addColumn<QStringList>("arguments"); // after the program; "DIR" is the output path
    QTest::addColumn<bool>("plantFile");        // a plain file stands where DIR goes
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");         // "DIR" stands for the full output path
    QTest::addColumn<bool>("directoryMade");

    const QString dir = QStringLiteral("DIR");
    // Status 64 with the directory still made shows the output folder is created before the scene
    // filter is checked, and is left empty.
    QTest::newRow("filter is case-sensitive")
        << QStringList{QStringLiteral("--render-snapshots"), dir, QStringLiteral("--snapshot-only"), QStringLiteral("Overview")}
        << false << 64 << QStringLiteral("No snapshot scene matches “Overview”.\n") << true;
    QTest::newRow("empty filter matches nothing")
        << QStringList{QStringLiteral("--render-snapshots"), dir, QStringLiteral("--snapshot-only"), QString()} << false << 64
        << QStringLiteral("No snapshot scene matches “”.\n") << true;
    // Status 73 with no folder made: the message carries the system error text after the resolved
    // full path.
    QTest::newRow("output path is a file")
        << QStringList{QStringLiteral("--render-snapshots"), dir} << true << 73
        << QStringLiteral("Couldn’t create DIR: File exists\n") << false;
    // The directory is looked at before the filter.
    QTest::newRow("file and bad filter")
        << QStringList{QStringLiteral("--render-snapshots"), dir, QStringLiteral("--snapshot-only"), QStringLiteral("zzz")}
        << true << 73 << QStringLiteral("Couldn’t create DIR: File exists\n") << false;
    // Here "out" itself is the planted file, so creating out/inner fails beneath it with a
    // different system error.
    QTest::newRow("parent is a file")
        << QStringList{QStringLiteral("--render-snapshots"), dir + QStringLiteral("/inner")} << true << 73
        << QStringLiteral("Couldn’t create DIR/inner: Not a directory\n") << false;
}

void TestScreenshotsRun::refusedRuns()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, plantFile);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(bool, directoryMade);

    Workspace space;
    const QString output = space.path(QStringLiteral("out"));
    if (plantFile)
        QVERIFY(TempHome::writeFile(output, "not a folder"));
    // Rows write the output location as the literal text DIR; every occurrence, including the one
    // inside DIR/inner, becomes the workspace's absolute "out" path.
    arguments.replaceInStrings(QStringLiteral("DIR"), output);
    const Result result = run(space, arguments);
    QCOMPARE(result.status, status);
    QCOMPARE(result.err, QString(error).replace(QStringLiteral("DIR"), output));
    QCOMPARE(result.out, QString());
    // Checks both that the folder exists exactly when the row expects, and that a refused run
    // leaves no image in it.
    QCOMPARE(QFileInfo(output).isDir(), directoryMade);
    if (directoryMade)
        QCOMPARE(QDir(output).entryList(QDir::Files), QStringList());
}

void TestScreenshotsRun::plantedLinkFailsOnlyItsImage()
{
    Workspace space;
    const QString output = space.path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(output));
    const QString victim = space.path(QStringLiteral("precious.txt"));
    QVERIFY(TempHome::writeFile(victim, "keep me", 0644));
    // The dark image's path is a symbolic link to a file outside the output folder; the run must
    // not write through it.
    QVERIFY(QFile::link(victim, QDir(output).filePath(QStringLiteral("09-menu-bar-dark.png"))));
    // An older image of the same name is replaced in place.
    const QString older = QDir(output).filePath(QStringLiteral("09-menu-bar-light.png"));
    QVERIFY(TempHome::writeFile(older, "old picture", 0644));
    struct stat before {};
    // Records the inode of the old light image; an unchanged inode afterwards shows the file was
    // rewritten rather than swapped for a new one.
    QCOMPARE(::stat(QFile::encodeName(older).constData(), &before), 0);

    const Result result = run(space, {QStringLiteral("--render-snapshots"), output, QStringLiteral("--snapshot-only"),
                                      QStringLiteral("09-menu-bar"), QStringLiteral("--snapshot-engine"),
                                      QStringLiteral("imagerenderer")});
    // A partial failure exits with 1: the report counts and lists only the image that was written,
    // and the failed name goes to standard error.
    QCOMPARE(result.status, 1);
    QCOMPARE(result.out, report(QStringLiteral("imagerenderer"), output, {QStringLiteral("09-menu-bar-light.png")}));
    QCOMPARE(result.err, QStringLiteral("Failed: 09-menu-bar-dark.png\n"));

    QFile kept(victim);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep me"));
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(older).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    // The rewritten file now carries a PNG signature, so it no longer holds the old text.
    QVERIFY(pngInfo(older).signature);
}

void TestScreenshotsRun::liveWithoutDaemonSendsNothing()
{
    Workspace space;
    StandInDaemon daemon;
    QVERIFY(daemon.isListening());
    // daemon.json names a process that has ended: nobody to ask.
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    QVERIFY(ended.waitForFinished());
    // After /bin/true has ended its pid names no running process; when no positive id is given
    // back, 999999 is written instead.
    const qint64 deadPid = ended.processId();
    writeDaemonJson(space, deadPid > 0 ? deadPid : 999999, daemon.port());

    const QString output = space.path(QStringLiteral("live"));
    // The filter would match nothing, but the daemon is looked for first.
    const Result result = run(space, {QStringLiteral("--render-snapshots"), output, QStringLiteral("--snapshot-source"),
                                      QStringLiteral("LIVE"), QStringLiteral("--snapshot-only"), QStringLiteral("zzz")});
    // Status 69 even though the capitalised source "LIVE" was given, so the source name is
    // accepted regardless of case, unlike the scene filter.
    QCOMPARE(result.status, 69);
    QCOMPARE(result.err, QStringLiteral("No running daemon answered (daemon.json, pid and GET /api/status).\n"));
    QCOMPARE(result.out, QString());
    // No request reached the listening port, so the dead pid alone ended the lookup.
    QCOMPARE(daemon.requestCount(), 0);
    // Live output is private from the start.
    QCOMPARE(TempHome::mode(output), 0700);
}

void TestScreenshotsRun::liveRunAgainstDaemon()
{
    Workspace space;
    StandInDaemon daemon;
    QVERIFY(daemon.isListening());
    // Uses this test's own pid, which is alive, and the daemon object listens inside this same
    // process.
    writeDaemonJson(space, QCoreApplication::applicationPid(), daemon.port());

    // A VM name long enough to pass the file-name limit, made of two-byte
    // letters so that a cut in the middle of one would show.
    const QString longName = QString(200, QChar(0x00E9)) + QStringLiteral(" VM");
    // The first VM's uuid has braces, which must appear percent-encoded as %7B and %7D in request
    // paths; the second VM is stopped and has no agent inside.
    const QByteArray status =
        "{\"version\":\"2.0.0\",\"daemon\":{\"port\":7865,\"mcp_urls\":[\"http://127.0.0.1:7865/mcp\"]},\"policy\":{},\"vms\":["
        "{\"uuid\":\"{AAAA-1}\",\"name\":\"" + longName.toUtf8()
        + "\",\"state\":\"running\",\"agent\":{\"inside_agent\":true}},"
          "{\"uuid\":\"bbbb-2\",\"name\":\"Ubuntu 24.04\",\"state\":\"stopped\",\"agent\":{\"inside_agent\":false}}]}";
    daemon.setRoute("GET", "/api/status", Reply::json(status));
    daemon.setRoute("GET", "/api/activity", Reply::json("{\"events\":[]}"));
    daemon.setRoute("GET", "/api/agents", Reply::json("[{\"id\":\"claude-code\",\"name\":\"Claude Code\"}]"));
    daemon.setRoute("GET", "/api/vms/%7BAAAA-1%7D/snapshots", Reply::json("[{\"id\":\"s1\",\"name\":\"Clean\"}]"));
    daemon.setRoute("GET", "/api/vms/bbbb-2/snapshots", Reply::json("[]"));
    daemon.setRoute("GET", "/api/vms/%7BAAAA-1%7D/inside",
                    Reply::json("{\"enabled\":true,\"token\":\"qvx_live-secret-9876\",\"mcp_urls\":[]}"));
    // Only the running VM gets inside and screen routes; the expected requests show none asked for
    // the stopped one.
    daemon.setRoute("GET", "/api/vms/%7BAAAA-1%7D/screen", Reply::withType("image/jpeg", ModelTest::jpegBytes()));

    const QString output = space.path(QStringLiteral("live/shots"));
    const Result result = run(space, {QStringLiteral("--render-snapshots"), output, QStringLiteral("--snapshot-source"),
                                      QStringLiteral("live"), QStringLiteral("--snapshot-engine"),
                                      QStringLiteral("imagerenderer")});
    QCOMPARE(result.err, QString());
    QCOMPARE(result.status, 0);

    // The long name is cut so that both images still fit the limit, at a
    // character boundary.
    QString longScene = QStringLiteral("live-02-vm-1-");
    // Adds é (two UTF-8 bytes) while the light name stays within 255 bytes: 13 bytes of prefix
    // plus 116 é gives 245, so "-light.png" reaches exactly 255 and "-dark.png" 254, and " VM" is
    // cut off.
    while ((longScene + QChar(0x00E9) + QStringLiteral("-light.png")).toUtf8().size() <= 255)
        longScene += QChar(0x00E9);
    // VM scenes are numbered by their place in the status list; "Ubuntu 24.04" becomes
    // "ubuntu-24-04".
    const QStringList scenes{QStringLiteral("live-01-overview"), longScene, QStringLiteral("live-02-vm-2-ubuntu-24-04"),
                             QStringLiteral("live-03-activity"), QStringLiteral("live-04-agents"),
                             QStringLiteral("live-05-settings"), QStringLiteral("live-06-menu-bar"),
                             QStringLiteral("live-07-sheet-diagnostics")};
    const QStringList images = imagesOf(scenes);
    QCOMPARE(result.out, report(QStringLiteral("imagerenderer"), output, images));

    // Seeding asks in a fixed order, one request at a time.
    const QList<QByteArray> seeding{
        "GET /api/status",
        "GET /api/activity?limit=500",
        "GET /api/agents",
        "GET /api/vms/%7BAAAA-1%7D/snapshots",
        "GET /api/activity?limit=20&vm=%7BAAAA-1%7D",
        "GET /api/vms/%7BAAAA-1%7D/inside",
        "GET /api/vms/%7BAAAA-1%7D/screen?max_width=960&format=jpeg",
        "GET /api/vms/bbbb-2/snapshots",
        "GET /api/activity?limit=20&vm=bbbb-2",
    };
    const QList<QByteArray> lines = ModelTest::requestLines(daemon);
    // Only the opening requests are held to this order; any made later are checked just for their
    // method.
    QCOMPARE(lines.mid(0, seeding.size()), seeding);
    // Drawing the scenes changes nothing on the daemon.
    for (const StandIn::Request &request : daemon.requests())
        QCOMPARE(request.method, QByteArray("GET"));

    // The pictures may show a guest's screen: private folders and files.
    QCOMPARE(TempHome::mode(space.path(QStringLiteral("live"))), 0700);
    // Both the new parent "live" and the output folder below it are made 0700, not only the last
    // one.
    QCOMPARE(TempHome::mode(output), 0700);
    for (const QString &image : images) {
        QCOMPARE(TempHome::mode(QDir(output).filePath(image)), 0600);
        QVERIFY(pngInfo(QDir(output).filePath(image)).signature);
    }
}

// Runs the tests under a QCoreApplication with no GUI; its event loop is what the signal spy's
// wait drives.
QTEST_GUILESS_MAIN(TestScreenshotsRun)
#include "tst_screenshots_run.moc"
