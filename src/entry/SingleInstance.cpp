#include "entry/SingleInstance.h"

#include "daemon/AppLog.h"
#include "entry/TerminationSignal.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <limits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// A file beside the socket, named as the socket with another ending.
QString besideSocket(const QString &socketPath, QLatin1String ending)
{
    QString path = socketPath;
    path.chop(qsizetype(std::strlen(".socket")));
    return path + ending;
}

QString lockPathFor(const QString &socketPath)
{
    return besideSocket(socketPath, QLatin1String(".lock"));
}

// Where the socket is made before it is renamed into place; shorter than the
// socket's own path, so it fits wherever that does.
QString bindingPathFor(const QString &socketPath)
{
    return besideSocket(socketPath, QLatin1String(".new"));
}

// The longest socket path a start can connect to. Qt's connect keeps room in
// sun_path for a zero before the name and one after it (a name in the
// abstract namespace begins with a zero), so it refuses a path of one byte
// less than sun_path holds, which bind() would still take.
constexpr size_t longestReachablePath = sizeof(sockaddr_un::sun_path) - 2;

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, std::numeric_limits<int>::max()));
}

// What the application holding the lock is doing, as it writes it into the
// lock file: one line, the cannot-listen phase followed by the reason.
const QByteArray startingPhase = "starting";
const QByteArray listeningPhase = "listening";
const QByteArray cannotListenPhase = "cannot-listen";
const QByteArray quittingPhase = "quitting";

struct Phase {
    QByteArray name;
    QString reason;
};

// The phase in the lock file `lock`; an empty name when there is none yet,
// or a line is half written.
Phase readPhase(int lock)
{
    char buffer[1024];
    const ssize_t size = ::pread(lock, buffer, sizeof buffer, 0);
    if (size <= 0)
        return {};
    const QByteArray text(buffer, qsizetype(size));
    const qsizetype end = text.indexOf('\n');
    if (end < 0)
        return {};
    const QByteArray line = text.left(end);
    if (line.startsWith(cannotListenPhase + ' '))
        return {cannotListenPhase, AppLog::escaped(QString::fromUtf8(line.mid(cannotListenPhase.size() + 1)))};
    return {line, {}};
}

// Binds a socket at `path` that the user alone may connect to, and listens.
// Whatever is at the path goes first: with the lock held, only an
// application that has gone can have left it. The error number on failure.
std::expected<int, int> listeningSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof address.sun_path)
        return std::unexpected(ENAMETOOLONG);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return std::unexpected(errno);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return std::unexpected(errno);
    if (::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(socket);
        return std::unexpected(error);
    }
    // Nobody can connect before listen(), so the mode is set in time.
    if (::chmod(name.constData(), 0600) != 0 || ::listen(socket, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(socket);
        ::unlink(name.constData());
        return std::unexpected(error);
    }
    return socket;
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
    // makes its own at the same path.
    if (m_server) {
        removeSocketFile();
        delete m_server;
        m_server = nullptr;
    }
    if (m_lock >= 0)
        ::close(m_lock);
}

void SingleInstance::removeSocketFile()
{
    ::unlink(QFile::encodeName(m_socketPath).constData());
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
            tellPhase(startingPhase);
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
            // What the application says it is doing now tells why; one that
            // says it listens either took the connection or is not there.
            const Phase phase = readPhase(lock);
            ::close(lock);
            if (phase.name == startingPhase)
                return Start::stillStarting;
            if (phase.name == quittingPhase)
                return Start::quitting;
            if (phase.name == cannotListenPhase) {
                m_runningAppsFailure = phase.reason;
                return Start::cannotListen;
            }
            return reached ? Start::noAnswer : Start::unreachable;
        }
        QThread::msleep(retryPauseMs);
    }
}

std::optional<QString> SingleInstance::listen()
{
    if (m_lock < 0)
        return std::nullopt;
    const auto cannotListen = [this](int error) {
        const QString reason = QString::fromLocal8Bit(std::strerror(error));
        tellPhase(cannotListenPhase + ' ' + reason.toUtf8());
        return reason;
    };
    // A path no start could connect to is refused here, where it can be said.
    const QByteArray finalName = QFile::encodeName(m_socketPath);
    if (size_t(finalName.size()) > longestReachablePath)
        return cannotListen(ENAMETOOLONG);
    // Made private and listening under a name of its own, then renamed into
    // place: a start that finds the socket at its path can connect, and
    // finds this application saying it listens. Bound by hand to learn why
    // it fails: Qt's listen reports most errors by number alone.
    const QString binding = bindingPathFor(m_socketPath);
    const std::expected<int, int> socket = listeningSocket(binding);
    if (!socket)
        return cannotListen(socket.error());
    // A new server takes a listening socket over as it is. It knows the
    // socket by the name it was bound to, and removes only that name when it
    // closes: the socket's path is removed here.
    m_server = new QLocalServer(this);
    m_server->listen(qintptr(*socket));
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
                // The window comes at once; only the answer waits for a
                // quit that may be on its way.
                if (!quitOnItsWay()) {
                    qCInfo(AppLog::connection()).noquote() << QStringLiteral("Reopen: showing the main window");
                    emit showRequested();
                }
                QTimer::singleShot(settleTime, socket, [this, socket] { answerOnceSettled(socket, queuedTurns); });
            });
        }
    });
    tellPhase(listeningPhase);
    if (::rename(QFile::encodeName(binding).constData(), finalName.constData()) != 0) {
        const int error = errno;
        delete m_server;
        m_server = nullptr;
        return cannotListen(error);
    }
    return std::nullopt;
}

void SingleInstance::answerOnceSettled(QLocalSocket *socket, int turnsLeft)
{
    // Dropped: the start that asked reads the end of the connection, tries
    // again until this application has gone, and is the next one.
    if (quitOnItsWay()) {
        socket->abort();
        return;
    }
    if (turnsLeft > 0) {
        // Behind whatever was queued to this thread by now.
        QMetaObject::invokeMethod(
            socket, [this, socket, turnsLeft] { answerOnceSettled(socket, turnsLeft - 1); }, Qt::QueuedConnection);
        return;
    }
    socket->write(shownAnswer);
    socket->flush();
    socket->disconnectFromServer();
}

bool SingleInstance::quitOnItsWay() const
{
    return m_quitting || TerminationSignal::pending();
}

void SingleInstance::stopAnswering()
{
    if (m_quitting)
        return;
    m_quitting = true;
    tellPhase(quittingPhase);
    if (!m_server)
        return;
    // Once the socket is gone and closed, the kernel ends the connections
    // still waiting to be accepted: a start that asked, or asks from now on,
    // tries again until this application has gone and its lock is free. The
    // connections already taken end unanswered, which it reads the same way.
    removeSocketFile();
    m_server->close();
    for (QLocalSocket *socket : m_server->findChildren<QLocalSocket *>(Qt::FindDirectChildrenOnly))
        socket->abort();
}

void SingleInstance::tellPhase(const QByteArray &phase)
{
    if (m_lock < 0)
        return;
    // Over the old line, then cut to length: a start reading meanwhile finds
    // the new line before whatever is left of the old one.
    const QByteArray line = phase + '\n';
    if (::pwrite(m_lock, line.constData(), size_t(line.size()), 0) == ssize_t(line.size())) {
        [[maybe_unused]] const int cut = ::ftruncate(m_lock, line.size());
    }
}
