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
// Servers show a few lines at most; agent summaries and VM names can be
// arbitrarily long.
constexpr qsizetype summaryLimit = 120;
constexpr qsizetype bodyLimit = 400;

QDBusMessage busCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

QString capped(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype cut = limit - 1;
    // Never split a surrogate pair.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus, QObject *parent)
    : NotificationCenter(parent), m_bus(bus)
{
}

DesktopNotifications::DesktopNotifications(QObject *parent)
    : NotificationCenter(parent)
{
}

QDBusConnection &DesktopNotifications::bus()
{
    // Connecting to the session bus waits for the bus to answer: done at the
    // first operation, not when the application builds its model.
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    return *m_bus;
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::becomeDelegate()
{
    if (m_listening || !bus().isConnected())
        return;
    m_listening = true;
    listenOnceTheBusAnswers();
}

QCoro::Task<> DesktopNotifications::listenOnceTheBusAnswers()
{
    // Subscribing to a named service's signals makes Qt ask the bus for the
    // name's owner synchronously: done only after the bus has answered a
    // call that does not block, so a hung bus cannot stall start-up.
    QPointer self(this);
    QDBusPendingCall ping = bus().asyncCall(busCall(QStringLiteral("GetId")));
    const QDBusMessage answer = co_await ping;
    if (!self || answer.type() != QDBusMessage::ReplyMessage)
        co_return;
    // Naming the service (not an empty sender) makes Qt match only signals
    // from its current owner; the slots check the sender once more.
    bus().connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    bus().connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
    m_watcher = new QDBusServiceWatcher(kService, bus(), QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DesktopNotifications::onOwnerChanged);
}

QCoro::Task<NotificationAuthorization> DesktopNotifications::authorizationStatus()
{
    // The freedesktop service has no per-application permission to read: a
    // running (or startable) server means notifications can be shown. Asked
    // without blocking, so a hung session bus cannot stall the window.
    if (!bus().isConnected())
        co_return NotificationAuthorization::denied;
    QPointer self(this);
    QDBusMessage hasOwnerCall = busCall(QStringLiteral("NameHasOwner"));
    hasOwnerCall << kService;
    QDBusPendingCall hasOwnerReply = bus().asyncCall(hasOwnerCall);
    const QDBusMessage hasOwner = co_await hasOwnerReply;
    if (!self)
        co_return NotificationAuthorization::denied;
    if (hasOwner.type() == QDBusMessage::ReplyMessage && hasOwner.arguments().value(0).toBool())
        co_return NotificationAuthorization::authorized;
    QDBusPendingCall activatableReply = bus().asyncCall(busCall(QStringLiteral("ListActivatableNames")));
    const QDBusMessage activatable = co_await activatableReply;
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
    if (!bus().isConnected())
        co_return false;
    QPointer self(this);

    // The notification protocol reads the summary as plain text, and the
    // body as markup only where the server says so; and then the outside text in it must
    // be escaped (a VM called "Dev & Test" must not read "Dev &amp; Test"
    // anywhere else).
    QDBusPendingCall capabilitiesReply =
        bus().asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")));
    const QDBusMessage capabilities = co_await capabilitiesReply;
    if (!self)
        co_return false;
    const bool bodyMarkup = capabilities.type() == QDBusMessage::ReplyMessage
        && capabilities.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
    const QString summary = capped(request.title, summaryLimit);
    QString body = capped(request.body, bodyLimit);
    if (bodyMarkup)
        body = body.toHtmlEscaped();

    const uint replaces = m_idsByIdentifier.value(request.identifier, 0);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QString::fromLatin1(AppIdentity::productName) << replaces << QString() << summary << body
         << QStringList{kDefaultAction, QString()} << QVariantMap() << qint32(-1);

    QDBusPendingCall pending = bus().asyncCall(call);
    const QDBusMessage reply = co_await pending;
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

namespace {
// The settings command of the current desktop with its program found on
// PATH; empty when there is none.
QStringList installedSettingsCommand()
{
    QStringList command = DesktopNotifications::settingsCommand(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    if (command.isEmpty())
        return {};
    command.first() = QStandardPaths::findExecutable(command.first());
    if (command.first().isEmpty())
        return {};
    return command;
}
}

void DesktopNotifications::openSettings()
{
    QStringList command = installedSettingsCommand();
    if (command.isEmpty())
        return;
    const QString program = command.takeFirst();
    QProcess::startDetached(program, command);
}

bool DesktopNotifications::canOpenSettings() const
{
    if (!m_canOpenSettings)
        m_canOpenSettings = !installedSettingsCommand().isEmpty();
    return *m_canOpenSettings;
}
