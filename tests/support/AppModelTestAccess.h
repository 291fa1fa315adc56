/*
 * Wraps a reference to an AppModel and calls model members that views cannot reach; it keeps
 * nothing besides that reference, so it must not outlive the model. Most members are generated
 * forwarders that pass arguments through and return whatever the model returns. The others reach
 * into the model's DaemonConnection, or take sets and lists by value so that braced lists convert.
 */
#pragma once

#include "model/AppModel.h"
#include "model/DaemonConnection.h"

#include <utility>

// The tests' one way to the model's private side: whole-value setters, busy
// and error plumbing, the connection life cycle and the loops' counters.
// Views have none of this; `internals(model).setStatus(...)` in a test reads
// as what it is.
class AppModelTestAccess final {
public:
    explicit AppModelTestAccess(AppModel &model)
        : m_model(model)
    {
    }

// Each use defines a const variadic template that forwards its arguments perfectly to the model
// member of the same name. Overloads resolve at the call, so one line covers all of them, and
// decltype(auto) keeps a returned reference a reference. The macro is undefined after the list, so
// it does not leak into files that include this header.
#define QUORVEX_TEST_FORWARD(name)                                                                                     \
    template<typename... Args>                                                                                         \
    decltype(auto) name(Args &&...args) const                                                                          \
    {                                                                                                                  \
        return m_model.name(std::forward<Args>(args)...);                                                             \
    }

    QUORVEX_TEST_FORWARD(setStatus)
    QUORVEX_TEST_FORWARD(setConnection)
    QUORVEX_TEST_FORWARD(setFeed)
    QUORVEX_TEST_FORWARD(setDaemonInfo)
    QUORVEX_TEST_FORWARD(setCLILocation)
    QUORVEX_TEST_FORWARD(setRepositoryHint)
    QUORVEX_TEST_FORWARD(setCLIPathOverride)
    QUORVEX_TEST_FORWARD(assignKeepRunningInBackground)
    QUORVEX_TEST_FORWARD(setCachedShowMenuBar)
    QUORVEX_TEST_FORWARD(setAgentsActive)
    QUORVEX_TEST_FORWARD(setClock)
    QUORVEX_TEST_FORWARD(insertBusy)
    QUORVEX_TEST_FORWARD(removeBusy)
    QUORVEX_TEST_FORWARD(setError)
    QUORVEX_TEST_FORWARD(removeError)
    QUORVEX_TEST_FORWARD(setAgentMessage)
    QUORVEX_TEST_FORWARD(apply)
    QUORVEX_TEST_FORWARD(updateVM)
    QUORVEX_TEST_FORWARD(setInside)
    QUORVEX_TEST_FORWARD(setSnapshots)
    QUORVEX_TEST_FORWARD(setScreen)
    QUORVEX_TEST_FORWARD(restartStatusLoop)
    QUORVEX_TEST_FORWARD(refreshStatus)
    QUORVEX_TEST_FORWARD(refreshActivity)
    QUORVEX_TEST_FORWARD(recomputeRecency)
    QUORVEX_TEST_FORWARD(api)
    QUORVEX_TEST_FORWARD(setControlClient)
    QUORVEX_TEST_FORWARD(mutationRevision)
    QUORVEX_TEST_FORWARD(fastPollUntil)
    QUORVEX_TEST_FORWARD(setFastPollUntil)
    QUORVEX_TEST_FORWARD(isStarted)
    QUORVEX_TEST_FORWARD(beginBusy)
    QUORVEX_TEST_FORWARD(reportFailure)
    QUORVEX_TEST_FORWARD(raiseMutationRevision)

#undef QUORVEX_TEST_FORWARD

    // The connection life cycle, held by the model's DaemonConnection.
    QCoro::Task<> establishConnection(bool autoStart) const { return m_model.m_daemonConnection->establish(autoStart); }
    // These dereference the model's connection anew on each call, so they act on whichever
    // connection object the model holds at that moment.
    QCoro::Task<bool> adoptRunningDaemon() const { return m_model.m_daemonConnection->adoptRunningDaemon(); }
    void daemonChildExitedUnexpectedly(const DaemonSupervisor::Exit &exit) const
    {
        m_model.m_daemonConnection->childExitedUnexpectedly(exit);
    }
    bool needsToStopDaemonOnQuit() const { return m_model.m_daemonConnection->needsToStopDaemonOnQuit(); }
    // A reference into the connection, usable only while that connection lives.
    DaemonSupervisor &supervisor() const { return m_model.m_daemonConnection->supervisor(); }
    int consecutiveFailures() const { return m_model.m_daemonConnection->consecutiveFailures(); }
    bool isTerminating() const { return m_model.m_daemonConnection->isTerminating(); }
    bool isEstablishing() const { return m_model.m_daemonConnection->isEstablishing(); }

    // Spelled out where tests pass braced lists.
    void setBusy(QSet<BusyKey> busy) const { m_model.setBusy(std::move(busy)); }
    void setRecentAgentVMs(QSet<QString> keys) const { m_model.setRecentAgentVMs(std::move(keys)); }
    void setAgents(QList<AgentInfo> agents) const { m_model.setAgents(std::move(agents)); }
    void setVMHistory(QList<ActivityEvent> events, const QString &vm) const
    {
        m_model.setVMHistory(std::move(events), vm);
    }

private:
    AppModel &m_model;
};

// Returns the wrapper by value; a copy holds only the reference, so building a temporary for each
// call costs nothing.
inline AppModelTestAccess internals(AppModel &model)
{
    return AppModelTestAccess(model);
}
