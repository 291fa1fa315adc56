/*
 * Stateless helpers that the activity page uses to turn search text into a query, test an event
 * against the VM filter and the text query, and find an event by id. The page's filter proxy calls
 * query() when the search text changes, and calls the two match functions for each source row it
 * filters. findEvent serves the detail pane, which may show an event that no longer appears in the
 * table.
 */
#include "pages/ActivityFilter.h"

#include "daemon/ActivityTexts.h"
#include "daemon/VmKey.h"

namespace ActivityFilter {

QString query(const QString &search)
{
    qsizetype begin = 0;
    qsizetype end = search.size();
    // Only spaces and tabs count as blanks: for example " foo\n " becomes "foo\n", because the
    // line break stops the trimming from the end.
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(search.at(begin)))
        ++begin;
    while (end > begin && blank(search.at(end - 1)))
        --end;
    return search.mid(begin, end - begin).toLower();
}

bool matchesVM(const ActivityEvent &event, const std::optional<QString> &vmFilter)
{
    // With no filter, every event passes, including events that have no VM.
    if (!vmFilter)
        return true;
    // The filter is stored as a key already; only the event's side is normalised.
    return event.vm && vmKey(*event.vm) == *vmFilter;
}

bool matchesQuery(const ActivityEvent &event, const QString &query, const QList<AgentInfo> &agents)
{
    if (query.isEmpty())
        return true;
    // Case-insensitive containment instead of lower-cased copies: the same
    // answer for the texts agents write, without six allocations per row on
    // every keystroke.
    auto has = [&query](const QString &text) { return text.contains(query, Qt::CaseInsensitive); };
    // Checks short-circuit in this order, so the client name is looked up only when the summary,
    // action and VM label all miss.
    if (has(event.summary) || has(event.action) || has(vmLabel(event)))
        return true;
    if (const auto client = clientName(event, agents); client && has(*client))
        return true;
    if (has(sourceLabel(event)))
        return true;
    // An event without an error cannot match on it.
    return event.error && has(*event.error);
}

std::optional<ActivityEvent> findEvent(const QString &id, const QList<ActivityEvent> &feed,
                                       const QHash<QString, QList<ActivityEvent>> &vmHistory,
                                       const std::optional<QString> &preferredVM)
{
    // The feed is searched first, so an id found both in the feed and in a history returns the
    // feed's copy.
    for (const ActivityEvent &event : feed) {
        if (event.id == id)
            return event;
    }
    auto search = [&id](const QList<ActivityEvent> &events) -> std::optional<ActivityEvent> {
        for (const ActivityEvent &event : events) {
            if (event.id == id)
                return event;
        }
        return std::nullopt;
    };
    if (preferredVM) {
        // value() returns an empty list for an unknown key, so a preferred VM without history
        // simply falls through.
        if (auto found = search(vmHistory.value(*preferredVM)))
            return found;
    }
    // The remaining histories are visited in QHash order, which is unspecified, so the first match
    // among several VMs is not fixed.
    for (auto it = vmHistory.cbegin(); it != vmHistory.cend(); ++it) {
        if (auto found = search(it.value()))
            return found;
    }
    return std::nullopt;
}

} // namespace ActivityFilter
