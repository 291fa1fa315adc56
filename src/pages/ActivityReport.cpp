/*
 * Builds the two plain texts for one activity event: a line-per-fact report for copying, and the
 * event's source described in words.
 */
#include "pages/ActivityReport.h"

#include "daemon/ActivityTexts.h"

#include <QStringList>

namespace ActivityReport {

QString report(const ActivityEvent &event, const std::optional<QString> &client)
{
    QStringList lines;
    // The raw timestamp, not a formatted date: the report is for pasting into
    // a bug report or a chat, where the daemon's own spelling is what helps.
    lines << QStringLiteral("Time: ") + event.ts;
    // The VM's label comes first; when the event carries a VM key, the raw key follows in
    // parentheses.
    QString vm = QStringLiteral("VM: ") + vmLabel(event);
    if (event.vm)
        vm += QStringLiteral(" (") + *event.vm + QStringLiteral(")");
    lines << vm;
    // An event with no client still gets its Agent line, reading "Agent: None".
    lines << QStringLiteral("Agent: ") + client.value_or(QStringLiteral("None"));
    lines << QStringLiteral("Source: ") + event.source;
    lines << QStringLiteral("Action: ") + event.action;
    lines << QStringLiteral("Summary: ") + event.summary;
    lines << QStringLiteral("Result: ") + (event.ok ? QStringLiteral("succeeded") : QStringLiteral("failed"));
    if (event.error)
        lines << QStringLiteral("Error: ") + *event.error;
    // The Duration line appears only when durationDescription yields a value for this event.
    if (const auto duration = durationDescription(event))
        lines << QStringLiteral("Duration: ") + *duration;
    lines << QStringLiteral("Session: ") + event.session + QStringLiteral(", pid ") + QString::number(event.pid);
    return lines.join(QLatin1Char('\n'));
}

QString sourceDetail(const ActivityEvent &event)
{
    // Any source starting with "inside:" matches, whatever follows the prefix. The other sources
    // must match exactly, and an unknown source is returned unchanged.
    if (event.source.startsWith(u"inside:"))
        return QStringLiteral("An agent inside the VM");
    if (event.source == u"mac")
        return QStringLiteral("An agent on this computer");
    if (event.source == u"user")
        return QStringLiteral("You");
    if (event.source == u"cli")
        return QStringLiteral("The command line");
    return event.source;
}

} // namespace ActivityReport
