#include "entry/SingleInstance.h"

#include "daemon/AppLog.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder only this user can reach: ours, a real directory, mode 0700.
bool isPrivateDirectory(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

const QByteArray showRequest = "show\n";

} // namespace

SingleInstance::SingleInstance(Data data, QObject *parent) : QObject(parent), m_data(data) {}

QString SingleInstance::socketPath(Data data)
{
    const QString suffix = data == Data::sample ? QStringLiteral("-mock") : QString();
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateDirectory(runtime))
        return QDir(runtime).filePath(QStringLiteral("quorvex-app%1.socket").arg(suffix));
    const QString folder = QDir::temp().filePath(QStringLiteral("quorvex-app-%1").arg(::getuid()));
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    if (!isPrivateDirectory(folder))
        return {};
    return QDir(folder).filePath(QStringLiteral("app%1.socket").arg(suffix));
}

bool SingleInstance::handOver()
{
    const QString path = socketPath(m_data);
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(showRequest);
    if (!socket.waitForBytesWritten(1000))
        return false;
    // The answer tells that the running one read the request.
    return socket.waitForReadyRead(2000) && socket.readAll().startsWith("ok");
}

bool SingleInstance::listen()
{
    const QString path = socketPath(m_data);
    if (path.isEmpty()) {
        qCWarning(AppLog::connection()).noquote() << QStringLiteral("Reopen: no private folder for the instance socket");
        return false;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        // Only a socket that refuses connections is left from a crashed
        // instance; a live one that was merely slow to answer keeps its place.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(1000) || probe.error() != QLocalSocket::ConnectionRefusedError) {
            qCWarning(AppLog::connection()).noquote() << QStringLiteral("Reopen: another instance holds the socket");
            return false;
        }
        QLocalServer::removeServer(path);
        if (!m_server->listen(path))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() == showRequest) {
                    socket->write("ok\n");
                    socket->flush();
                    qCInfo(AppLog::connection()).noquote() << QStringLiteral("Reopen: showing the main window");
                    emit showRequested();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}
