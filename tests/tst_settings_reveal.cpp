#include "settings/FileDesktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
// A session bus of the test's own, with none of the machine's services.
class PrivateBus {
public:
    PrivateBus()
    {
        if (!m_dir.isValid())
            return;
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig>\n"
                                    "  <type>session</type>\n"
                                    "  <listen>unix:dir=%1</listen>\n"
                                    "  <auth>EXTERNAL</auth>\n"
                                    "  <policy context=\"default\">\n"
                                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                    "    <allow eavesdrop=\"true\"/>\n"
                                    "    <allow own=\"*\"/>\n"
                                    "  </policy>\n"
                                    "</busconfig>\n")
                         .arg(m_dir.path())
                         .toUtf8());
        config.close();
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                        QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        if (!m_daemon.waitForStarted(30000))
            return;
        QByteArray out;
        while (!out.contains('\n') && m_daemon.waitForReadyRead(30000))
            out += m_daemon.readAllStandardOutput();
        m_address = QString::fromUtf8(out).trimmed();
    }
    ~PrivateBus()
    {
        for (const QString &name : std::as_const(m_connections))
            QDBusConnection::disconnectFromBus(name);
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(30000);
        }
    }
    bool isValid() const { return !m_address.isEmpty(); }
    QDBusConnection connect(const QString &name)
    {
        const QString full = name + QString::number(quintptr(this));
        m_connections << full;
        return QDBusConnection::connectToBus(m_address, full);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};
}

// The file manager's side: records what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QString startupId = QStringLiteral("unset");

public slots:
    void ShowItems(const QStringList &uris, const QString &startup)
    {
        shown << uris;
        startupId = startup;
    }
};

class TestSettingsReveal : public QObject {
    Q_OBJECT

private slots:
    void reveal_data();
    void reveal();
};

void TestSettingsReveal::reveal_data()
{
    QTest::addColumn<bool>("serviceOnBus");
    QTest::addColumn<bool>("objectAnswers");
    QTest::newRow("file manager answers") << true << true;
    QTest::newRow("no file manager: folder opens") << false << false;
    QTest::newRow("file manager fails: folder opens") << true << false;
}

void TestSettingsReveal::reveal()
{
    QFETCH(bool, serviceOnBus);
    QFETCH(bool, objectAnswers);
    PrivateBus bus;
    if (!bus.isValid())
        QSKIP("dbus-daemon is not available");
    QDBusConnection fileManagerSide = bus.connect(QStringLiteral("file-manager"));
    QDBusConnection appSide = bus.connect(QStringLiteral("app"));
    QVERIFY(fileManagerSide.isConnected() && appSide.isConnected());
    FakeFileManager manager;
    if (objectAnswers)
        QVERIFY(fileManagerSide.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                               QDBusConnection::ExportAllSlots));
    if (serviceOnBus)
        QVERIFY(fileManagerSide.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    QStringList opened;
    FreedesktopFiles desktop(appSide, [&opened](const QString &folder) { opened << folder; });
    const QString tool = QStringLiteral("/home/someone/.local/bin/quorvex tool");
    desktop.reveal(tool);
    if (serviceOnBus && objectAnswers) {
        QTRY_COMPARE(manager.shown, QStringList{QStringLiteral("file:///home/someone/.local/bin/quorvex%20tool")});
        QCOMPARE(manager.startupId, QString());
        QVERIFY(opened.isEmpty());
    } else {
        QTRY_COMPARE(opened, QStringList{QStringLiteral("/home/someone/.local/bin")});
        QVERIFY(manager.shown.isEmpty());
    }
}

QTEST_MAIN(TestSettingsReveal)
#include "tst_settings_reveal.moc"
