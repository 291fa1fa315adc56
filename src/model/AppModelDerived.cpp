#include "model/AppModel.h"

#include "model/ModelRules.h"

bool AppModel::hasData() const
{
    return m_status.has_value();
}

QStringList AppModel::mcpURLs() const
{
    // An empty list in the status falls back to the daemon's state file.
    if (m_status && m_status->daemon && !m_status->daemon->mcpUrls.isEmpty())
        return m_status->daemon->mcpUrls;
    if (m_daemonInfo)
        return m_daemonInfo->mcpURLs;
    return {};
}

std::optional<QString> AppModel::daemonVersion() const
{
    if (m_status && m_status->version)
        return m_status->version;
    if (m_daemonInfo && m_daemonInfo->version)
        return m_daemonInfo->version;
    return std::nullopt;
}

std::optional<qint64> AppModel::daemonPort() const
{
    if (m_status && m_status->daemon && m_status->daemon->port)
        return m_status->daemon->port;
    if (m_daemonInfo)
        return m_daemonInfo->port;
    return std::nullopt;
}

QStringList AppModel::activeVMNames() const
{
    return ModelRules::activeVMNames(m_status, m_recentAgentVMs);
}

// Counted from the start of the day of the coarse clock, which moves once a
// minute: the count does not change with every second, and a new day starts
// up to a minute after midnight.
qsizetype AppModel::agentActionsToday() const
{
    return m_feed.agentActionCount(ModelRules::startOfDay(m_clock));
}

bool AppModel::agentActionsTodayMayBeIncomplete() const
{
    return m_feed.countMayBeIncomplete(ModelRules::startOfDay(m_clock));
}

QList<ActivityEvent> AppModel::recentEvents(const QString &vm, qsizetype limit) const
{
    // The feed reads a limit of 0 as "no bound"; here it means nothing.
    if (limit <= 0)
        return {};
    return ModelRules::mergeRecentEvents(m_feed.events(vm, limit), m_vmHistory.value(vmKey(vm)), limit);
}

QString AppModel::menuHeadline() const
{
    return ModelRules::menuHeadline(m_connection, m_status, m_recentAgentVMs, m_agentsActive);
}

QString AppModel::menuBarSymbol() const
{
    return ModelRules::menuBarSymbol(m_status, m_agentsActive);
}

std::optional<ScreenFrame> AppModel::screenFrame(const QString &vm) const
{
    const auto found = m_screens.constFind(vmKey(vm));
    if (found == m_screens.cend())
        return std::nullopt;
    return *found;
}

std::optional<ScreenProblem> AppModel::screenProblem(const QString &vm) const
{
    const auto found = m_screenProblems.constFind(vmKey(vm));
    if (found == m_screenProblems.cend())
        return std::nullopt;
    return *found;
}

SnapshotsState AppModel::snapshotsState(const QString &vm) const
{
    return m_snapshots.value(vmKey(vm));
}

std::optional<InsideInfo> AppModel::insideInfo(const QString &vm) const
{
    const auto found = m_inside.constFind(vmKey(vm));
    if (found == m_inside.cend())
        return std::nullopt;
    return *found;
}
