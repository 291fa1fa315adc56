#pragma once

#include <QProcess>
#include <QString>

// An X server of its own for one test (Xvfb), for what only a real display
// platform does: Qt puts the tray icon on the session bus on xcb, never on
// the offscreen platform. It picks a free display number itself.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        // -displayfd 1: the number it took comes on standard output once
        // it accepts clients.
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("1280x800x24")});
        if (!m_server.waitForStarted(30000))
            return;
        QByteArray out;
        while (!out.contains('\n') && m_server.waitForReadyRead(30000))
            out += m_server.readAllStandardOutput();
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (ok)
            m_name = QStringLiteral(":%1").arg(number);
    }

    ~VirtualDisplay()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(30000))
                m_server.kill();
        }
    }

    bool isValid() const { return !m_name.isEmpty(); }
    // What DISPLAY says for a client of this server.
    QString name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};
