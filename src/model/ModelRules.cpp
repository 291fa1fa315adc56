/*
 * Rules the model applies to the daemon's data to get what it shows: size limits for screenshots,
 * newest-first orders for snapshots and activity events, the wording of failed commands and agent
 * results, and the menu's headline and symbol. All the functions are stateless and take their
 * input by value or reference, so they can be called in any order.
 */
#include "model/ModelRules.h"

#include "daemon/TolerantDecoding.h"
#include "daemon/VmKey.h"

#include <algorithm>

namespace ModelRules {

qint64 clampScreenshotWidth(qint64 width)
{
    // Pulls a width outside the bounds set in the header to the nearest bound; std::clamp expects
    // the minimum not to exceed the maximum.
    return std::clamp(width, minScreenshotWidth, maxScreenshotWidth);
}

qint64 clampScreenshotHeight(qint64 height)
{
    return std::clamp(height, minScreenshotHeight, maxScreenshotHeight);
}

QList<VMSnapshot> newestFirst(QList<VMSnapshot> snapshots)
{
    // Each date is parsed once here rather than inside the comparator, which would parse it again
    // on every comparison.
    struct Keyed {
        std::optional<QDateTime> time;
        VMSnapshot snapshot;
    };
    QList<Keyed> keyed;
    keyed.reserve(snapshots.size());
    for (auto &snapshot : snapshots) {
        auto time = APIDates::parse(snapshot.date);
        keyed.append({std::move(time), std::move(snapshot)});
    }
    // An undated snapshot is never later than anything, and a dated one is
    // always later than an undated one.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (!a.time)
            return false;
        if (!b.time)
            return true;
        return *a.time > *b.time;
    });
    QList<VMSnapshot> ordered;
    ordered.reserve(keyed.size());
    for (auto &entry : keyed)
        ordered.append(std::move(entry.snapshot));
    return ordered;
}

QString describeFailure(const QString &command, const ProcessResult &result, const QString &tool)
{
    // For tool "tool", command "stop" and status 2, the first line reads “tool stop” failed
    // (status 2).
    QString text = QStringLiteral("“") + tool + QLatin1Char(' ') + command;
    if (result.timedOut)
        text += QStringLiteral("” didn’t finish in time.");
    else
        text += QStringLiteral("” failed (status ") + QString::number(result.status) + QStringLiteral(").");

    if (!result.output.isEmpty()) {
        // Keeps only the last six non-empty lines: with ten lines, mid(4) leaves lines five
        // through ten.
        QStringList lines = result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.size() > 6)
            lines = lines.mid(lines.size() - 6);
        // Output made only of newlines splits into nothing, so no trailing line break is added.
        if (!lines.isEmpty())
            text += QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
    }
    return text;
}

QString agentResultMessage(const std::optional<QString> &daemonMessage, bool connect, const QString &agentName)
{
    // A message from the daemon is shown as it is, in place of the local wording.
    if (daemonMessage)
        return *daemonMessage;
    if (connect)
        return QStringLiteral("Added. Quit and reopen ") + agentName + QStringLiteral(" to load it.");
    return QStringLiteral("Removed from ") + agentName + QStringLiteral(".");
}

QList<ActivityEvent> mergeRecentEvents(const QList<ActivityEvent> &feedEvents, const QList<ActivityEvent> &history,
                                       qsizetype limit)
{
    // A zero or negative limit gives an empty list without looking at either input.
    if (limit <= 0)
        return {};

    struct Dated {
        std::optional<QDateTime> date;
        // Points into the caller's lists, which outlive this call; events are copied out only when
        // the result is built.
        const ActivityEvent *event;
    };
    QList<Dated> kept;
    QSet<QString> seen;
    auto take = [&](const QList<ActivityEvent> &events) {
        for (const auto &event : events) {
            const QString key = event.contentKey();
            if (seen.contains(key))
                continue;
            seen.insert(key);
            kept.append({event.date, &event});
        }
    };
    // The feed goes first, so when both lists hold an event with the same contentKey, the feed's
    // copy is the one kept.
    take(feedEvents);
    take(history);

    std::stable_sort(kept.begin(), kept.end(), [](const Dated &a, const Dated &b) {
        if (!a.date)
            return false;
        if (!b.date)
            return true;
        return *a.date > *b.date;
    });

    QList<ActivityEvent> result;
    // With a limit of 20 and five distinct events, all five are returned.
    const qsizetype count = std::min<qsizetype>(limit, kept.size());
    result.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        result.append(*kept[i].event);
    return result;
}

QStringList activeVMNames(const std::optional<StatusResponse> &status, const QSet<QString> &vmKeys)
{
    QStringList names;
    if (!status)
        return names;
    for (const auto &vm : status->vms) {
        // Names come out in the order of the status's VM list; each uuid is matched through vmKey,
        // the form the keys in the set must take.
        if (vmKeys.contains(vmKey(vm.uuid)))
            names.append(vm.name);
    }
    return names;
}

QString menuHeadline(const ConnectionState &connection, const std::optional<StatusResponse> &status,
                     const QSet<QString> &recentAgentVMs, bool agentsActive)
{
    switch (connection.kind()) {
    case ConnectionState::Kind::checking:
        return QStringLiteral("Connecting…");
    case ConnectionState::Kind::starting:
        return QStringLiteral("Starting the daemon…");
    case ConnectionState::Kind::noCLI:
        return QStringLiteral("Command-line tool not installed");
    case ConnectionState::Kind::notRunning:
        return QStringLiteral("Daemon not running");
    case ConnectionState::Kind::connected:
        break;
    }

    // A pause outranks everything below it, even VMs with recent agent activity.
    if (status && status->policy.agentsPaused)
        return QStringLiteral("Agents paused");

    const QStringList names = activeVMNames(status, recentAgentVMs);
    switch (names.size()) {
    case 0:
        return agentsActive ? QStringLiteral("Agents active") : QStringLiteral("Idle");
    case 1:
        return QStringLiteral("Agents active on ") + names[0];
    case 2:
        return QStringLiteral("Agents active on ") + names[0] + QStringLiteral(" and ") + names[1];
    default:
        // Three or more VMs are counted instead of named, for example "Agents active on 3 VMs".
        return QStringLiteral("Agents active on ") + QString::number(names.size()) + QStringLiteral(" VMs");
    }
}

QString menuBarSymbol(const std::optional<StatusResponse> &status, bool agentsActive)
{
    // The paused symbol wins over the active and idle ones, just as in menuHeadline.
    if (status && status->policy.agentsPaused)
        return QStringLiteral("pause.circle");
    return agentsActive ? QStringLiteral("cpu.fill") : QStringLiteral("cpu");
}

QDateTime startOfDay(const QDateTime &time)
{
    // Converted to local time first, so the day begins at local midnight rather than at midnight
    // in the time's own zone.
    return time.toLocalTime().date().startOfDay();
}

} // namespace ModelRules
