#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

// Whether the user lets the application show notifications, in the terms the
// settings page shows.
enum class NotificationAuthorization { notDetermined, denied, authorized, provisional, ephemeral };

// One notification as the application means it; the center decides how it
// travels to the desktop.
struct NotificationRequest {
    // Posting again with the same identifier replaces the earlier notification.
    QString identifier;
    QString title;
    QString body;
    // Groups the notifications of one VM where the desktop supports grouping.
    std::optional<QString> threadIdentifier;
    // Handed back unchanged when the user clicks the notification.
    QVariantMap userInfo;

    bool operator==(const NotificationRequest &) const = default;
};

// The desktop's notification service, behind a narrow interface so that tests
// and the model can swap it. Every asynchronous operation resolves on the
// thread the center lives on and never throws.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts listening for clicks; until then `responded` never fires.
    virtual void becomeDelegate() = 0;
    // Denied too when the desktop offers no notifications at all.
    virtual QCoro::Task<NotificationAuthorization> authorizationStatus() = 0;
    // Asks the user where the desktop has such a prompt; true when granted.
    virtual QCoro::Task<bool> requestAuthorization() = 0;
    // True when the desktop accepted the notification.
    virtual QCoro::Task<bool> add(NotificationRequest request) = 0;
    // Opens the desktop's notification settings where it has a way to; else nothing.
    virtual void openSettings() = 0;
    // Whether openSettings() opens anything here. A center that knows no way
    // says no, so no one offers a button that does nothing.
    virtual bool canOpenSettings() const { return false; }

signals:
    // The user clicked a notification this center posted; carries its userInfo.
    void responded(const QVariantMap &userInfo);
};
