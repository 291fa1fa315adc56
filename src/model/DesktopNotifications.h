#pragma once

#include "model/NotificationCenter.h"

#include <QDBusConnection>
#include <QHash>

#include <optional>

class QDBusMessage;
class QDBusServiceWatcher;

// Notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus).
//
// Nothing here touches the bus before one of its operations is called, so a
// process started with notifications suppressed never talks to it, and no
// operation waits for the bus synchronously: a hung session bus delays
// notifications, never the window.
//
// Any client on the session bus can emit ActionInvoked, so a click is accepted
// only for an id this process posted and only when it comes from the unique
// name that currently owns the service (the one that answered our Notify).
class DesktopNotifications final : public NotificationCenter {
    Q_OBJECT
public:
    // The user's session bus, opened at the first operation.
    explicit DesktopNotifications(QObject *parent = nullptr);
    explicit DesktopNotifications(const QDBusConnection &bus, QObject *parent = nullptr);
    ~DesktopNotifications() override;

    void becomeDelegate() override;
    QCoro::Task<NotificationAuthorization> authorizationStatus() override;
    QCoro::Task<bool> requestAuthorization() override;
    QCoro::Task<bool> add(NotificationRequest request) override;
    void openSettings() override;
    // The current desktop has a settings command and its program is on PATH;
    // looked up once, as the settings page asks on every change of the model.
    bool canOpenSettings() const override;

    // The command that opens the notification settings of the given desktop
    // (the XDG_CURRENT_DESKTOP value), program first; empty when there is none.
    static QStringList settingsCommand(const QString &currentDesktop);

private slots:
    void onActionInvoked(uint id, const QString &actionKey, const QDBusMessage &message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage &message);
    void onOwnerChanged(const QString &service, const QString &oldOwner, const QString &newOwner);

private:
    void forgetPosted();
    QCoro::Task<> listenOnceTheBusAnswers();
    QDBusConnection &bus();

    std::optional<QDBusConnection> m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_listening = false;
    // Unique bus name of the notification server our posts went to.
    QString m_owner;
    // Server id → what we posted under it.
    QHash<uint, NotificationRequest> m_posted;
    // Request identifier → server id, so a repost replaces the shown notification.
    QHash<QString, uint> m_idsByIdentifier;
    mutable std::optional<bool> m_canOpenSettings;
};
