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

enum class Asked { shown, unanswered, unreached };

// Asks the application listening at `path` to show its window. Unanswered
// when the connection ends without "ok" or the deadline passes once
// connected; unreached when nobody listens there.
Asked askToShow(const QString &path, const QDeadlineTimer &deadline)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(remainingMs(deadline)))
        return Asked::unreached;
    socket.write(showRequest);
    // A held-up application has not accepted yet, but the request waits in
    // the socket's queue and is read once it goes on.
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(remainingMs(deadline)))
            return Asked::unanswered;
        answer += socket.readAll();
    }
    return answer == shownAnswer ? Asked::shown : Asked::unanswered;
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
    bool reached = false;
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
        const Asked asked = askToShow(m_socketPath, deadline);
        if (asked == Asked::shown) {
            ::close(lock);
            return Start::handedOver;
        }
        reached = reached || asked == Asked::unanswered;
        if (deadline.hasExpired()) {
            ::close(lock);
            return reached ? Start::noAnswer : Start::unreachable;
        }
        QThread::msleep(retryPauseMs);
    }
}

std::optional<QString> SingleInstance::listen()
{
    if (m_lock < 0)
        return std::nullopt;
    // Holding the lock, whatever is at the path was left by an application
    // that has gone.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        const QString reason = m_server->errorString();
        qCWarning(AppLog::connection()).noquote()
            << QStringLiteral("Reopen: cannot listen for later starts at %1: %2").arg(m_socketPath, reason);
        delete m_server;
        m_server = nullptr;
        return reason;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                // One request a connection: nothing more is read from it.
                disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
                if (socket->readLine() != showRequest) {
                    socket->disconnectFromServer();
                    return;
                }
                // Taken on the next turn of the event loop. A quit handled
                // in this turn, whether the loop read it before or after the
                // request, ends the loop first, or has dropped the
                // connection by then.
                QMetaObject::invokeMethod(
                    socket,
                    [this, socket] {
                        if (m_quitting)
                            return;
                        qCInfo(AppLog::connection()).noquote() << QStringLiteral("Reopen: showing the main window");
                        // Shown before the answer: the start that asked
                        // leaves once it reads it.
                        emit showRequested();
                        socket->write(shownAnswer);
                        socket->flush();
                        socket->disconnectFromServer();
                    },
                    Qt::QueuedConnection);
            });
        }
    });
    return std::nullopt;
}

void SingleInstance::stopAnswering()
{
    if (m_quitting)
        return;
    m_quitting = true;
    if (!m_server)
        return;
    // Closing removes the socket, and the kernel ends the connections still
    // waiting to be accepted: a start that asked, or asks from now on, tries
    // again until this application has gone and its lock is free. The
    // connections already taken end unanswered, which it reads the same way.
    m_server->close();
    for (QLocalSocket *socket : m_server->findChildren<QLocalSocket *>(Qt::FindDirectChildrenOnly))
        socket->abort();
}
