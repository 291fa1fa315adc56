#pragma once

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <signal.h>

// A private session bus for one test: none of the machine's services, and
// only the `activatable` names as services the bus would start (each one
// failing to start).
class PrivateBus {
public:
    explicit PrivateBus(const QStringList &activatable = {})
    {
        if (!m_dir.isValid())
            return;
        const QString services = m_dir.filePath(QStringLiteral("services"));
        QDir().mkpath(services);
        for (const QString &name : activatable) {
            QFile file(services + QLatin1Char('/') + name + QStringLiteral(".service"));
            file.open(QIODevice::WriteOnly);
            file.write("[D-BUS Service]\nName=" + name.toUtf8() + "\nExec=/bin/false\n");
        }
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=%1</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <servicedir>%2</servicedir>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n")
                         .arg(m_dir.path(), services)
                         .toUtf8());
        config.close();

        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--print-address"),
                        QStringLiteral("--nofork")});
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
    // What DBUS_SESSION_BUS_ADDRESS says for a process on this bus.
    QString address() const { return m_address; }
    // Stops and continues the bus daemon: a bus that hangs. Never with a pid
    // of 0, which kill() reads as the whole process group, the test's own.
    bool pause() { return m_daemon.processId() > 0 && ::kill(pid_t(m_daemon.processId()), SIGSTOP) == 0; }
    void resume()
    {
        if (m_daemon.processId() > 0)
            ::kill(pid_t(m_daemon.processId()), SIGCONT);
    }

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
