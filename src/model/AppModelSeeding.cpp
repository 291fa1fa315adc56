#include "model/AppModel.h"

#include "daemon/PowerState.h"
#include "model/DaemonConnection.h"
#include "model/NotificationService.h"

#include <QPointer>

// Rendered scenes never poll, so everything any page may show is fetched
// here once, one request after the other.

void AppModel::installSampleBackend(bool lively)
{
    SampleBackend sample = m_services.makeSampleBackend(lively);
    m_api = std::move(sample.client);
    setDaemonInfo(std::move(sample.info));
}

QCoro::Task<> AppModel::prepareForSnapshots()
{
    QPointer<AppModel> self(this);
    // Without simulated activity the backend answers at once and its data
    // holds still while the scenes render.
    installSampleBackend(false);
    setConnection(ConnectionState::connected());
    co_await refreshStatus();
    if (!self)
        co_return;
    co_await loadSceneData();
}

QCoro::Task<bool> AppModel::prepareForLiveSnapshots()
{
    QPointer<AppModel> self(this);
    // Set before adoption is tried: a scene of a failed run is still live.
    m_liveSnapshot = true;
    const bool adopted = co_await m_daemonConnection->adoptRunningDaemon();
    if (!self || !adopted)
        co_return false;
    // Adoption applied the status it fetched.
    co_return co_await loadSceneData();
}

QCoro::Task<bool> AppModel::loadSceneData()
{
    QPointer<AppModel> self(this);
    co_await refreshActivity();
    if (!self)
        co_return false;
    co_await loadAgents();
    if (!self)
        co_return false;
    co_await loadEveryVM();
    if (!self)
        co_return false;
    const std::shared_ptr<NotificationService> notifications = m_notifications;
    co_await notifications->refreshAuthorization();
    if (!self)
        co_return false;
    recomputeRecency(m_timeSource->now());
    co_return true;
}

QCoro::Task<> AppModel::loadEveryVM()
{
    QPointer<AppModel> self(this);
    const QList<VmEntry> vms = m_status ? m_status->vms : QList<VmEntry>{};
    for (const VmEntry &entry : vms) {
        co_await loadSnapshots(entry.uuid);
        if (!self)
            co_return;
        co_await loadVMHistory(entry.uuid);
        if (!self)
            co_return;
        if (entry.agent.insideAgent) {
            co_await loadInside(entry.uuid);
            if (!self)
                co_return;
        }
        if (PowerState::parse(entry.state).kind() == PowerState::Kind::running) {
            co_await refreshScreen(entry.uuid);
            if (!self)
                co_return;
        }
    }
}
