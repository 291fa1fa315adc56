#include "settings/FileDesktop.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
