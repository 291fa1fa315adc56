#include "shell/TrayAvailability.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

enum class Reply { answer, noWatcher, none };

Reply kindOf(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Reply::answer;
    switch (QDBusError(reply).type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::Disconnected:
        return Reply::none;
    case QDBusError::ServiceUnknown:
        return Reply::noWatcher;
    default:
        break;
    }
    // The bus could not start a watcher it knows of.
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || reply.errorName().startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        return Reply::noWatcher;
    // The watcher answered, but cannot tell: as good as no host.
    return Reply::answer;
}

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// A tray of the older kind on X11 (XEmbed). Asked only while the bus has no
// watcher: Qt then asks the bus daemon and the X server alone, where with a
// watcher it would ask the watcher and wait for it.
bool olderTrayShown()
{
    return onX11() && QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace

DesktopTrayAvailability::DesktopTrayAvailability(QObject *parent) : TrayAvailability(parent)
{
    m_again = new QTimer(this);
    m_again->setSingleShot(true);
    m_again->setInterval(retryPause);
    connect(m_again, &QTimer::timeout, this, &DesktopTrayAvailability::send);
}

DesktopTrayAvailability::DesktopTrayAvailability(const QDBusConnection &bus, QObject *parent)
    : DesktopTrayAvailability(parent)
{
    m_bus = bus;
}

DesktopTrayAvailability::~DesktopTrayAvailability() = default;

QDBusConnection &DesktopTrayAvailability::bus()
{
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    return *m_bus;
}

void DesktopTrayAvailability::ask()
{
    // The question on its way, or the one waiting to be asked again after a
    // question went unanswered, answers this one too.
    if (m_waiting || m_again->isActive())
        return;
    send();
}

void DesktopTrayAvailability::onHostsChanged()
{
    if (m_waiting)
        m_askAgain = true;
    else
        send();
}

void DesktopTrayAvailability::send()
{
    m_again->stop();
    if (!bus().isConnected()) {
        emit answered(olderTrayShown());
        return;
    }
    m_waiting = true;
    m_askAgain = false;
    if (!m_subscribed) {
        call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
             &DesktopTrayAvailability::onBusAnswered);
        return;
    }
    QDBusMessage question = QDBusMessage::createMethodCall(watcherService, watcherPath,
                                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    question << watcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    call(question, &DesktopTrayAvailability::onWatcherAnswered);
}

void DesktopTrayAvailability::call(const QDBusMessage &message, void (DesktopTrayAvailability::*handle)(const QDBusMessage &))
{
    auto *pending = new QDBusPendingCallWatcher(bus().asyncCall(message, int(answerLimit.count())), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, handle] {
        pending->deleteLater();
        (this->*handle)(pending->reply());
    });
}

void DesktopTrayAvailability::onBusAnswered(const QDBusMessage &reply)
{
    if (kindOf(reply) == Reply::none) {
        m_waiting = false;
        m_again->start();
        return;
    }
    // The bus answers, so the owner look-ups that subscribing makes are
    // answered at once. Subscribed before the watcher is asked, so that no
    // change after its answer goes unseen.
    m_subscribed = true;
    auto *owner = new QDBusServiceWatcher(watcherService, bus(), QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, &DesktopTrayAvailability::onHostsChanged);
    for (const QString &signal : {QStringLiteral("StatusNotifierHostRegistered"), QStringLiteral("StatusNotifierHostUnregistered")})
        bus().connect(watcherService, watcherPath, watcherInterface, signal, this, SLOT(onHostsChanged()));
    m_waiting = false;
    send();
}

void DesktopTrayAvailability::onWatcherAnswered(const QDBusMessage &reply)
{
    m_waiting = false;
    if (m_askAgain) {
        // The answer may already be out of date.
        send();
        return;
    }
    switch (kindOf(reply)) {
    case Reply::none:
        m_again->start();
        return;
    case Reply::noWatcher: {
        const bool older = olderTrayShown();
        if (!older && onX11())
            m_again->start();
        emit answered(older);
        return;
    }
    case Reply::answer:
        emit answered(reply.type() == QDBusMessage::ReplyMessage
                      && reply.arguments().value(0).value<QDBusVariant>().variant().toBool());
        return;
    }
}
