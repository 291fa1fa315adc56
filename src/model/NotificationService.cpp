/*
 * Decides whether and how to post a desktop notification when an agent starts work on a VM. The
 * constructor connects the center's responded signal to handleResponse. install makes the center
 * the delegate and starts a background authorisation read. notifyAgentStarted reads the status
 * again, prompts the user once when it is not determined, then posts a request built by the static
 * text helpers. The status is cached in m_authorization, and authorizationChanged fires only when
 * it changes.
 */
#include "model/NotificationService.h"

#include "daemon/ActivityTexts.h"
#include "model/ActivityFeed.h"
#include "model/DesktopNotifications.h"
#include "model/LaunchOptions.h"
#include "daemon/VmKey.h"

#include <QDBusConnection>

namespace {

// The userInfo key that request() writes and handleResponse() reads back; both sides depend on
// this one constant.
const QString kVmInfoKey = QStringLiteral("vm");

// Events whose source begins with "inside:" get their own title, and their body is prefixed with
// the client's name.
bool isInsideAgent(const ActivityEvent &event)
{
    return event.source.startsWith(QLatin1String("inside:"));
}

// Only authorized and provisional let a notification through; notDetermined, denied and ephemeral
// do not.
bool allowsPosting(NotificationAuthorization authorization)
{
    return authorization == NotificationAuthorization::authorized
        || authorization == NotificationAuthorization::provisional;
}

} // namespace

// When suppressed, no DesktopNotifications is created, so m_center stays null and every center
// call is skipped.
NotificationService::NotificationService(QObject *parent)
    : NotificationService(LaunchOptions::current().suppressNotifications
                              ? nullptr
                              // A suppressed service must not touch the bus at
                              // all; the desktop's center opens it on first use.
                              : new DesktopNotifications(),
                          LaunchOptions::current().suppressNotifications, parent)
{
}

NotificationService::NotificationService(NotificationCenter *center, bool suppressed, QObject *parent)
    : QObject(parent), m_center(center)
{
    // As a child, the center is deleted with the service; the QPointer also turns null if the
    // center is destroyed first.
    if (center) {
        center->setParent(this);
        connect(center, &NotificationCenter::responded, this, &NotificationService::handleResponse);
    }
    // Whether the desktop offers notifications at all is learnt from the
    // authorisation read, asynchronously: asking the bus here would let a
    // hung session bus stall start-up.
    m_available = !suppressed && center;
}

NotificationService::~NotificationService() = default;

void NotificationService::install()
{
    // A second install, or one on an unavailable service, does nothing.
    if (!m_available || m_installed)
        return;
    m_installed = true;
    m_center->becomeDelegate();
    // The coroutine is started but not awaited, so install returns at once; the QPointer copy lets
    // it notice if the service was destroyed before it runs.
    [](QPointer<NotificationService> self) -> QCoro::Task<void> {
        if (self)
            co_await self->refreshAuthorization();
    }(this);
}

QCoro::Task<void> NotificationService::refreshAuthorization()
{
    if (!m_available || !m_center)
        co_return;
    // While the read is pending the service may be destroyed; self then turns null and the result
    // is dropped.
    QPointer self(this);
    const NotificationAuthorization status = co_await m_center->authorizationStatus();
    if (!self)
        co_return;
    setAuthorization(status);
}

QCoro::Task<void> NotificationService::notifyAgentStarted(ActivityEvent event, QString vmName,
                                                          QList<AgentInfo> agents)
{
    // Events that ActivityFeed::isAgentAction rejects post nothing.
    if (!m_available || !ActivityFeed::isAgentAction(event))
        co_return;
    QPointer self(this);
    // Reads the status afresh, so the switch below acts on the current value rather than the one
    // cached at install.
    co_await refreshAuthorization();
    if (!self || !m_center)
        co_return;

    switch (m_authorization) {
    // The only place the user is prompted. Posting continues only if the prompt was granted and
    // the status read afterwards also allows posting.
    case NotificationAuthorization::notDetermined: {
        const bool granted = co_await m_center->requestAuthorization();
        if (!self || !m_center)
            co_return;
        co_await refreshAuthorization();
        if (!self || !m_center)
            co_return;
        if (!granted || !allowsPosting(m_authorization))
            co_return;
        break;
    }
    case NotificationAuthorization::authorized:
    case NotificationAuthorization::provisional:
        break;
    // denied and ephemeral end here without posting.
    default:
        co_return;
    }

    // A failure to post is not shown or retried.
    auto posted = m_center->add(request(event, vmName, agents));
    co_await posted;
}

void NotificationService::openSystemSettings()
{
    // Opening settings is harmless, but a suppressed service keeps off the bus.
    if (m_center)
        m_center->openSettings();
}

// False when suppressed (no center) or when the center knows no way to open settings.
bool NotificationService::canOpenSystemSettings() const
{
    return m_center && m_center->canOpenSettings();
}

// With agents naming the client "Builder" and vmName "dev", this gives Builder is using “dev”;
// with no name found, An agent is using “dev”.
QString NotificationService::title(const ActivityEvent &event, const QString &vmName, const QList<AgentInfo> &agents)
{
    if (isInsideAgent(event))
        return QStringLiteral("The agent inside “") + vmName + QStringLiteral("” started working");
    const QString agent = clientName(event, agents).value_or(QStringLiteral("An agent"));
    return agent + QStringLiteral(" is using “") + vmName + QStringLiteral("”");
}

QString NotificationService::body(const ActivityEvent &event, const QList<AgentInfo> &agents)
{
    // The summary is preferred, and the action is used when it is empty. For inside-agent events a
    // found client name is prefixed, as in "Builder: ran tests".
    const QString text = event.summary.isEmpty() ? event.action : event.summary;
    if (isInsideAgent(event)) {
        if (const auto name = clientName(event, agents))
            return *name + QStringLiteral(": ") + text;
    }
    return text;
}

// For session "s1", an event without a VM gives "agent-start.s1.none".
QString NotificationService::requestIdentifier(const ActivityEvent &event)
{
    return QStringLiteral("agent-start.") + event.session + u'.'
        + (event.vm ? vmKey(*event.vm) : QStringLiteral("none"));
}

NotificationRequest NotificationService::request(const ActivityEvent &event, const QString &vmName,
                                                 const QList<AgentInfo> &agents)
{
    NotificationRequest request;
    request.identifier = requestIdentifier(event);
    request.title = title(event, vmName, agents);
    request.body = body(event, agents);
    // The thread uses the VM key to group notifications, while userInfo carries the identifier
    // exactly as the event had it.
    if (event.vm) {
        request.threadIdentifier = vmKey(*event.vm);
        request.userInfo.insert(kVmInfoKey, *event.vm);
    }
    return request;
}

void NotificationService::handleResponse(const QVariantMap &userInfo)
{
    const QVariant vm = userInfo.value(kVmInfoKey);
    std::optional<QString> identifier;
    // A missing key or a non-string value yields no identifier; onOpenVM is still called, with
    // none.
    if (vm.metaType() == QMetaType::fromType<QString>())
        identifier = vm.toString();
    if (onOpenVM)
        onOpenVM(identifier);
}

void NotificationService::setAuthorization(NotificationAuthorization authorization)
{
    // authorizationChanged fires only on a real change, not on every refresh.
    if (m_authorization == authorization)
        return;
    m_authorization = authorization;
    emit authorizationChanged();
}
