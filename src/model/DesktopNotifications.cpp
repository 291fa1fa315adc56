#include "model/DesktopNotifications.h"

#include "daemon/AppIdentity.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <qcoro/qcorodbus.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus, QObject *parent)
    : NotificationCenter(parent), m_bus(bus)
{
}

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::isOffered()
{
    if (!m_bus.isConnected())
        return false;
    QDBusConnectionInterface *bus = m_bus.interface();
    if (!bus)
        return false;
    if (bus->isServiceRegistered(kService).value())
        return true;
    // Many notification servers start on demand through bus activation.
    return bus->activatableServiceNames().value().contains(kService);
}

void DesktopNotifications::becomeDelegate()
{
    if (m_listening || !m_bus.isConnected())
        return;
    m_listening = true;
    // Naming the service (not an empty sender) makes Qt match only signals
    // from its current owner; the slots check the sender once more.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
    m_watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DesktopNotifications::onOwnerChanged);
}

QCoro::Task<NotificationAuthorization> DesktopNotifications::authorizationStatus()
{
    // The freedesktop service has no per-application permission to read: a
    // running (or startable) server means notifications can be shown.
    if (!m_bus.isConnected())
        co_return NotificationAuthorization::denied;
    QPointer self(this);
    const QDBusMessage hasOwner = co_await m_bus.asyncCall(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"))
                                                           << kService);
    if (!self)
        co_return NotificationAuthorization::denied;
    if (hasOwner.type() == QDBusMessage::ReplyMessage && hasOwner.arguments().value(0).toBool())
        co_return NotificationAuthorization::authorized;
    const QDBusMessage activatable = co_await m_bus.asyncCall(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    if (activatable.type() == QDBusMessage::ReplyMessage
        && activatable.arguments().value(0).toStringList().contains(kService))
        co_return NotificationAuthorization::authorized;
    co_return NotificationAuthorization::denied;
}

QCoro::Task<bool> DesktopNotifications::requestAuthorization()
{
    // There is no prompt to show; the answer is whether a server is there.
    co_return co_await authorizationStatus() == NotificationAuthorization::authorized;
}

QCoro::Task<bool> DesktopNotifications::add(NotificationRequest request)
{
    if (!m_bus.isConnected())
        co_return false;

    const uint replaces = m_idsByIdentifier.value(request.identifier, 0);
    // Servers that support "body-markup" read the body as markup, and some
    // read the summary too; both carry text from agents and the daemon.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QString::fromLatin1(AppIdentity::productName) << replaces << QString()
         << request.title.toHtmlEscaped() << request.body.toHtmlEscaped()
         << QStringList{kDefaultAction, QString()} << QVariantMap() << qint32(-1);

    QPointer self(this);
    const QDBusMessage reply = co_await m_bus.asyncCall(call);
    if (!self)
        co_return false;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1
        || reply.arguments().first().metaType() != QMetaType::fromType<uint>())
        co_return false;

    const uint id = reply.arguments().first().toUInt();
    if (reply.service() != m_owner) {
        // Another server answered: ids of the previous one mean nothing now.
        forgetPosted();
        m_owner = reply.service();
    }
    if (replaces != 0 && replaces != id)
        m_posted.remove(replaces);
    m_idsByIdentifier.insert(request.identifier, id);
    m_posted.insert(id, std::move(request));
    co_return true;
}

void DesktopNotifications::onActionInvoked(uint id, const QString &actionKey, const QDBusMessage &message)
{
    if (m_owner.isEmpty() || message.service() != m_owner)
        return;
    if (actionKey != kDefaultAction)
        return;
    const auto posted = m_posted.constFind(id);
    if (posted == m_posted.constEnd())
        return;
    emit responded(posted->userInfo);
}

void DesktopNotifications::onNotificationClosed(uint id, uint, const QDBusMessage &message)
{
    if (m_owner.isEmpty() || message.service() != m_owner)
        return;
    const auto posted = m_posted.find(id);
    if (posted == m_posted.end())
        return;
    if (m_idsByIdentifier.value(posted->identifier) == id)
        m_idsByIdentifier.remove(posted->identifier);
    m_posted.erase(posted);
}

void DesktopNotifications::onOwnerChanged(const QString &, const QString &, const QString &newOwner)
{
    if (newOwner == m_owner)
        return;
    forgetPosted();
    m_owner = newOwner;
}

void DesktopNotifications::forgetPosted()
{
    m_posted.clear();
    m_idsByIdentifier.clear();
}

QStringList DesktopNotifications::settingsCommand(const QString &currentDesktop)
{
    const QStringList desktops = currentDesktop.split(u':', Qt::SkipEmptyParts);
    for (const QString &desktop : desktops) {
        if (desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return {QStringLiteral("gnome-control-center"), QStringLiteral("notifications")};
        if (desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return {QStringLiteral("systemsettings"), QStringLiteral("kcm_notifications")};
    }
    return {};
}

void DesktopNotifications::openSettings()
{
    QStringList command = settingsCommand(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    if (command.isEmpty())
        return;
    const QString program = QStandardPaths::findExecutable(command.takeFirst());
    if (program.isEmpty())
        return;
    QProcess::startDetached(program, command);
}
