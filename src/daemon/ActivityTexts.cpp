/*
 * Turns one activity event into the short texts shown for it. Each function chooses its text by
 * exact comparison of the event's source and by whether the event carries a client, a VM name, a
 * VM identifier or a duration. Agent names come from AgentNames, and other sources are made
 * readable by OSNames::prettify.
 */
#include "daemon/ActivityTexts.h"

#include "daemon/AgentNames.h"
#include "daemon/OSNames.h"

namespace {

bool isInside(const ActivityEvent &event)
{
    return event.source.startsWith(u"inside:");
}

} // namespace

std::optional<QString> clientName(const ActivityEvent &event, const QList<AgentInfo> &agents)
{
    // A user event yields none even when it carries a client, and an empty client counts as
    // absent.
    if (event.source == u"user" || !event.client || event.client->isEmpty())
        return std::nullopt;
    return AgentNames::displayName(*event.client, agents);
}

QString sourceLabel(const ActivityEvent &event)
{
    if (isInside(event))
        return QStringLiteral("Inside VM");
    if (event.source == u"mac")
        return QStringLiteral("Computer");
    if (event.source == u"user")
        return QStringLiteral("You");
    if (event.source == u"cli")
        return QStringLiteral("CLI");
    return OSNames::prettify(event.source);
}

QString actorName(const ActivityEvent &event, const QList<AgentInfo> &agents)
{
    if (event.source == u"user")
        return QStringLiteral("You");
    // A client outranks the cli and inside: sources, so an inside event whose client is "codex"
    // names that agent and not the VM.
    if (event.client && !event.client->isEmpty())
        return AgentNames::displayName(*event.client, agents);
    if (event.source == u"cli")
        return QStringLiteral("Command line");
    if (isInside(event))
        return QStringLiteral("Agent inside the VM");
    return QStringLiteral("An agent");
}

QString vmLabel(const ActivityEvent &event)
{
    // vmName is tested for presence, not emptiness, so an empty name still beats the identifier.
    if (event.vmName)
        return *event.vmName;
    if (event.vm)
        return *event.vm;
    return QStringLiteral("None");
}

std::optional<QString> durationDescription(const ActivityEvent &event)
{
    if (!event.durationMs)
        return std::nullopt;
    const qint64 ms = *event.durationMs;
    // Worked values: 850 gives "850 ms" and 12,500 gives "12.5 s". 125,000 gives whole 125 and so
    // "2 min 5 s", because the seconds remainder is truncated, not rounded.
    if (ms <= 999)
        return QString::number(ms) + QStringLiteral(" ms");
    const double seconds = double(ms) / 1000.0;
    // asprintf is not localised: the decimal separator is always a point.
    // 59,950 ms and above round up to "60.0 s" here; the minute form starts
    // at 60,000 ms only.
    if (seconds < 60.0)
        return QString::asprintf("%.1f s", seconds);
    const qint64 whole = ms / 1000;
    return QString::number(whole / 60) + QStringLiteral(" min ") + QString::number(whole % 60) + QStringLiteral(" s");
}
