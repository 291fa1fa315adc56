/*
 * Derives each overview text from the AppModel on each call, holding no state; a missing status
 * gives zeros, "Unknown" or nothing. The pause policy outranks activity in the third tile, and
 * showsSampleData decides both the status wording and its purple tone.
 */
#include "pages/OverviewTexts.h"

#include "daemon/DaemonConnectionPresentation.h"
#include "daemon/PowerState.h"
#include "daemon/TolerantDecoding.h"
#include "model/ModelRules.h"

namespace OverviewTexts {

namespace {

bool paused(const AppModel &model)
{
    // False while there is no status.
    return model.status() && model.status()->policy.agentsPaused;
}

} // namespace

QString vmCountText(const AppModel &model)
{
    return QString::number(model.status() ? model.status()->vms.size() : 0);
}

QString vmTitle(const AppModel &model)
{
    // Singular only for exactly one VM; zero and no status both read "Virtual machines".
    return model.status() && model.status()->vms.size() == 1 ? QStringLiteral("Virtual machine")
                                                              : QStringLiteral("Virtual machines");
}

QString runningText(const AppModel &model)
{
    qsizetype running = 0;
    if (model.status()) {
        // Each VM's state string is parsed and only the running kind counted, e.g. 3 of 5 gives "3
        // running".
        for (const VmEntry &vm : model.status()->vms)
            running += PowerState::parse(vm.state).kind() == PowerState::Kind::running ? 1 : 0;
    }
    return running == 0 ? QStringLiteral("None running") : QString::number(running) + QStringLiteral(" running");
}

QString actionsTodayText(const AppModel &model)
{
    // E.g. 12 actions with a count that may be incomplete gives "12+".
    return QString::number(model.agentActionsToday())
        + (model.agentActionsTodayMayBeIncomplete() ? QStringLiteral("+") : QString());
}

QString failedTodayText(const AppModel &model)
{
    // The whole feed, not a walk that stops at the first older event: the
    // tile must not depend on the daemon sending events oldest first.
    const QDateTime start = ModelRules::startOfDay(model.clock());
    qsizetype failed = 0;
    for (const ActivityEvent &event : model.feed().events()) {
        // Successful events, events that aren't agent actions and events without a date are never
        // counted.
        if (event.ok || !ActivityFeed::isAgentAction(event) || !event.date)
            continue;
        if (*event.date >= start)
            ++failed;
    }
    return failed == 0 ? QStringLiteral("No failures") : QString::number(failed) + QStringLiteral(" failed");
}

QString activeValue(const AppModel &model)
{
    // Paused is checked first, so a paused daemon shows "Paused" even with active VMs.
    if (paused(model))
        return QStringLiteral("Paused");
    const QStringList names = model.activeVMNames();
    if (!names.isEmpty())
        return QString::number(names.size()) + (names.size() > 1 ? QStringLiteral(" VMs") : QStringLiteral(" VM"));
    return model.agentsActive() ? QStringLiteral("Active") : QStringLiteral("Idle");
}

QString activeDetail(const AppModel &model)
{
    if (paused(model))
        return QStringLiteral("All agents paused");
    const QStringList names = model.activeVMNames();
    if (!names.isEmpty())
        return names.join(QStringLiteral(", "));
    return model.agentsActive() ? QStringLiteral("In the last few seconds") : QStringLiteral("No agent activity right now");
}

bool activeHighlight(const AppModel &model)
{
    return model.agentsActive() && !paused(model);
}

bool showsSampleData(const AppModel &model)
{
    // Mock mode always counts as sample data; snapshot mode only when the snapshot isn't live.
    return model.mode() == AppModel::Mode::mock || (model.mode() == AppModel::Mode::snapshot && !model.liveSnapshot());
}

QString statusText(const AppModel &model)
{
    std::optional<QDateTime> startedAt;
    // A start time is passed only when the status names a daemon; otherwise the label gets none.
    if (model.status() && model.status()->daemon)
        startedAt = APIDates::parse(model.status()->daemon->startedAt);
    return DaemonConnectionPresentation::statusLabel(model.connection(), showsSampleData(model), startedAt);
}

StatusTone statusTone(const AppModel &model)
{
    switch (model.connection().kind()) {
    case ConnectionState::Kind::checking:
    case ConnectionState::Kind::starting:
        return StatusTone::blue;
    case ConnectionState::Kind::connected:
        // A connection to sample data is purple, one to a real daemon green.
        return showsSampleData(model) ? StatusTone::purple : StatusTone::green;
    case ConnectionState::Kind::noCLI:
    case ConnectionState::Kind::notRunning:
        // Falls out of the switch to orange, as does any kind the switch doesn't name.
        break;
    }
    return StatusTone::orange;
}

QString parallelsVersion(const AppModel &model)
{
    if (!model.status() || !model.status()->parallels || !model.status()->parallels->version)
        return QStringLiteral("Unknown");
    const QString &version = *model.status()->parallels->version;
    // Drops a leading "Desktop " (8 characters); any other text is kept whole.
    return version.startsWith(u"Desktop ") ? version.mid(8) : version;
}

QString parallelsEdition(const AppModel &model)
{
    if (!model.status() || !model.status()->parallels || !model.status()->parallels->edition)
        return QStringLiteral("Unknown");
    const QString edition = capitalizedFirstGrapheme(*model.status()->parallels->edition);
    // The suffix check ignores case: an edition ending in "edition" is kept, otherwise " Edition"
    // is appended.
    return edition.toLower().endsWith(u"edition") ? edition : edition + QStringLiteral(" Edition");
}

std::optional<QString> vmToChoose(const AppModel &model)
{
    if (!model.status() || model.status()->vms.isEmpty())
        return std::nullopt;
    // List order decides: the first running VM, else the first VM at all.
    for (const VmEntry &vm : model.status()->vms) {
        if (PowerState::parse(vm.state).kind() == PowerState::Kind::running)
            return vm.uuid;
    }
    return model.status()->vms.first().uuid;
}

} // namespace OverviewTexts
