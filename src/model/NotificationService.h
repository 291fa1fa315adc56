#pragma once

#include "daemon/ControlRecords.h"
#include "model/NotificationCenter.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Posts a desktop notification when an agent starts working on a VM, tracks
// whether notifications can be shown, and hands a click on one back to the
// model (through onOpenVM) so the VM's page opens. Lives on the main thread.
//
// With notifications suppressed on the command line the service is never
// available and never touches its center (nor, by default, the session bus).
class NotificationService final : public QObject {
    Q_OBJECT
public:
    // The desktop's notification service on the session bus; suppressed by
    // `--no-notifications` (LaunchOptions::current()).
    explicit NotificationService(QObject *parent = nullptr);
    // A given center (taken over as a child) and suppression flag, for tests
    // and for a model that swaps the desktop.
    NotificationService(NotificationCenter *center, bool suppressed, QObject *parent = nullptr);
    ~NotificationService() override;

    // Constant: notifications were not suppressed. When false every
    // operation does nothing. A desktop without a notification server reads
    // as denied authorisation.
    bool isAvailable() const { return m_available; }
    // The last status read; not determined until the first refresh.
    NotificationAuthorization authorization() const { return m_authorization; }

    // What a click on a notification calls with the VM identifier it was
    // posted for (exactly as the event carried it), or none.
    std::function<void(std::optional<QString> vm)> onOpenVM;

    // Starts listening for clicks and refreshes the authorisation in the
    // background; returns at once.
    void install();
    QCoro::Task<void> refreshAuthorization();
    // Posts the agent-start notification for one event, if allowed.
    QCoro::Task<void> notifyAgentStarted(ActivityEvent event, QString vmName, QList<AgentInfo> agents);
    // Opens the desktop's notification settings where it has a way to; else nothing.
    void openSystemSettings();
    // Whether openSystemSettings() opens anything on this desktop.
    bool canOpenSystemSettings() const;

    // The notification texts, as plain text (the center escapes and shortens
    // them as its transport needs).
    static QString title(const ActivityEvent &event, const QString &vmName, const QList<AgentInfo> &agents);
    static QString body(const ActivityEvent &event, const QList<AgentInfo> &agents);
    // "agent-start." + session + "." + VM key (or "none"): a second session
    // start on the same VM replaces the first notification.
    static QString requestIdentifier(const ActivityEvent &event);
    // Everything the posted notification carries.
    static NotificationRequest request(const ActivityEvent &event, const QString &vmName,
                                       const QList<AgentInfo> &agents);

signals:
    void authorizationChanged();

private:
    void handleResponse(const QVariantMap &userInfo);
    void setAuthorization(NotificationAuthorization authorization);

    QPointer<NotificationCenter> m_center;
    bool m_available = false;
    bool m_installed = false;
    NotificationAuthorization m_authorization = NotificationAuthorization::notDetermined;
};
