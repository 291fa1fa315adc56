#include "entry/SingleInstance.h"

#include "daemon/AppLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/file.h>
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
const QByteArray shownAnswer = "ok\n";

// Between tries while the application holding the lock is not listening yet:
// it listens once its window is built.
constexpr unsigned long retryPauseMs = 50;

QString lockPathFor(const QString &socketPath)
{
    QString path = socketPath;
    path.chop(qsizetype(std::strlen(".socket")));
    return path + QStringLiteral(".lock");
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, std::numeric_limits<int>::max()));
}

// Asks the application listening at `path` to show its window: true once it
// said it did. False when nobody listens, the connection ends unanswered, or
// the deadline passes.
bool askToShow(const QString &path, const QDeadlineTimer &deadline)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(remainingMs(deadline)))
        return false;
    socket.write(showRequest);
    // A held-up application has not accepted yet, but the request waits in
    // the socket's queue and is read once it goes on.
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(remainingMs(deadline)))
            return false;
        answer += socket.readAll();
    }
    return answer == shownAnswer;
}

} // namespace

SingleInstance::SingleInstance(Data data, QObject *parent) : QObject(parent), m_data(data) {}

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock: once the lock is free the next start
    // listens at the same path, and a server closing removes whatever file
    // is there by then.
    delete m_server;
    m_server = nullptr;
    if (m_lock >= 0)
        ::close(m_lock);
}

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

SingleInstance::Start SingleInstance::claimOrHandOver()
{
    m_socketPath = socketPath(m_data);
    if (m_socketPath.isEmpty()) {
        qCWarning(AppLog::connection()).noquote() << QStringLiteral("Reopen: no private folder for the instance socket");
        return Start::first;
    }
    // Close-on-exec: a daemon or tool started later must not hold the lock
    // past this application's end.
    const int lock = ::open(QFile::encodeName(lockPathFor(m_socketPath)).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        qCWarning(AppLog::connection()).noquote()
            << QStringLiteral("Reopen: cannot open the instance lock: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return Start::first;
    }
    const QDeadlineTimer deadline(answerLimit);
    for (;;) {
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            m_lock = lock;
            return Start::first;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            qCWarning(AppLog::connection()).noquote()
                << QStringLiteral("Reopen: cannot lock the instance lock: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            ::close(lock);
            return Start::first;
        }
        // Held: a live application has it. Once that application has gone,
        // the next turn takes the lock.
        if (askToShow(m_socketPath, deadline)) {
            ::close(lock);
            return Start::handedOver;
        }
        if (deadline.hasExpired()) {
            ::close(lock);
            return Start::noAnswer;
        }
        QThread::msleep(retryPauseMs);
    }
}

bool SingleInstance::listen()
{
    if (m_lock < 0)
        return false;
    // Holding the lock, whatever is at the path was left by an application
    // that has gone.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        qCWarning(AppLog::connection()).noquote()
            << QStringLiteral("Reopen: cannot listen for later starts: %1").arg(m_server->errorString());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() == showRequest) {
                    qCInfo(AppLog::connection()).noquote() << QStringLiteral("Reopen: showing the main window");
                    // Shown before the answer: the start that asked leaves
                    // once it reads it.
                    emit showRequested();
                    socket->write(shownAnswer);
                    socket->flush();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}
