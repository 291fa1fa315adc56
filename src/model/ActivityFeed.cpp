#include "model/ActivityFeed.h"

#include "daemon/TolerantDecoding.h"
#include "daemon/VmKey.h"

#include <QHash>

ActivityFeed::ActivityFeed(qsizetype capacity) : m_capacity(capacity) {}

bool ActivityFeed::isAgentAction(const ActivityEvent &event)
{
    return event.source != QLatin1String("user") && event.source != QLatin1String("cli");
}

std::optional<QString> ActivityFeed::sessionKey(const ActivityEvent &event)
{
    if (!isAgentAction(event))
        return std::nullopt;
    if (!event.vm || event.vm->isEmpty())
        return std::nullopt;
    return event.session + u'|' + vmKey(*event.vm);
}

QList<ActivityEvent> ActivityFeed::ingest(const QList<ActivityEvent> &batch, bool isHistory,
                                          std::optional<qsizetype> requestedLimit)
{
    const bool mayBeCut = requestedLimit && !batch.isEmpty() && batch.size() >= *requestedLimit;
    if (isHistory) {
        m_hasLoadedHistory = true;
        if (mayBeCut)
            m_historyMayBeTruncated = true;
    } else if (mayBeCut) {
        // The left-out events came before the batch; a later gap bounds an
        // earlier one too, so the newest bound is all the count needs.
        const auto dated = std::find_if(batch.cbegin(), batch.cend(), [](const ActivityEvent &e) { return e.date.has_value(); });
        m_eventsMayBeMissingBefore = dated != batch.cend() ? *dated->date : QDateTime();
    }

    // The latest dated agent action per VM key, for the VMs of this batch's
    // session-less actions: held events first, then the batch as it goes.
    QHash<QString, QDateTime> lastAgentAction;
    if (!isHistory) {
        QSet<QString> wanted;
        for (const ActivityEvent &incoming : batch)
            if (incoming.session.isEmpty() && sessionKey(incoming))
                wanted.insert(vmKey(*incoming.vm));
        for (auto it = m_events.crbegin(); it != m_events.crend() && !wanted.isEmpty(); ++it) {
            if (!it->date || !isAgentAction(*it) || !it->vm)
                continue;
            if (const QString key = vmKey(*it->vm); wanted.remove(key))
                lastAgentAction.insert(key, *it->date);
        }
    }

    QList<ActivityEvent> newSessions;
    QList<ActivityEvent> added;
    added.reserve(batch.size());
    QHash<QString, int> seenInBatch;
    seenInBatch.reserve(batch.size());
    for (const ActivityEvent &incoming : batch) {
        QString key = incoming.contentKey();
        const int n = ++seenInBatch[key];
        // Identical log entries within one answer are distinct events; the same
        // entries in a later, overlapping answer get the same identifiers.
        QString id = n == 1 ? std::move(key) : key + u'#' + QString::number(n);
        const qsizetype known = m_ids.size();
        m_ids.insert(id);
        if (m_ids.size() == known)
            continue;
        ActivityEvent &event = added.emplace_back(incoming);
        event.id = std::move(id);
        const auto session = sessionKey(event);
        if (!session)
            continue;
        if (event.session.isEmpty()) {
            if (isHistory)
                continue;
            const QString vm = vmKey(*event.vm);
            const auto last = lastAgentAction.constFind(vm);
            const bool resumed = last == lastAgentAction.cend()
                                 || (event.date && last->msecsTo(*event.date) > quietGapMs);
            if (resumed)
                newSessions.append(event);
            if (event.date && (last == lastAgentAction.cend() || *last < *event.date))
                lastAgentAction.insert(vm, *event.date);
            continue;
        }
        if (!isHistory && event.date) {
            // Sessioned work keeps the VM busy for session-less actions too.
            const QString vm = vmKey(*event.vm);
            if (const auto last = lastAgentAction.constFind(vm); last == lastAgentAction.cend() || *last < *event.date)
                lastAgentAction.insert(vm, *event.date);
        }
        if (!m_knownSessions.contains(*session)) {
            m_knownSessions.insert(*session);
            if (!isHistory)
                newSessions.append(event);
        }
    }

    if (!batch.isEmpty()) {
        // The batch's last event moves the cursor even when it was a duplicate,
        // but an event older than the cursor does not move it back.
        const ActivityEvent &last = batch.constLast();
        if (!last.ts.isEmpty()) {
            bool move = !m_lastTimestamp;
            if (!move) {
                const auto cursor = APIDates::parse(m_lastTimestamp);
                move = !cursor || !last.date || *last.date >= *cursor;
            }
            if (move)
                m_lastTimestamp = last.ts;
        }
    }

    // Same result as appending everything and then cutting the oldest events
    // from the front, without growing past the bound first. Identifiers are
    // unique among the held events, so dropping those of the cut events leaves
    // exactly the identifiers of the rest.
    const qsizetype excess = std::max<qsizetype>(0, m_events.size() + added.size() - m_capacity);
    const qsizetype cutHeld = std::min(excess, m_events.size());
    const qsizetype cutAdded = excess - cutHeld;
    for (qsizetype i = 0; i < cutHeld; ++i)
        m_ids.remove(m_events.at(i).id);
    for (qsizetype i = 0; i < cutAdded; ++i)
        m_ids.remove(added.at(i).id);
    // Once full, room for twice the bound lets the list slide its window
    // forward in place; otherwise every poll would reallocate the whole list.
    const qsizetype finalSize = m_events.size() - cutHeld + added.size() - cutAdded;
    if (finalSize >= m_capacity && m_events.capacity() < 2 * m_capacity)
        m_events.reserve(2 * m_capacity);
    m_events.remove(0, cutHeld);
    for (qsizetype i = cutAdded; i < added.size(); ++i)
        m_events.append(std::move(added[i]));
    return newSessions;
}

void ActivityFeed::forgetSessions(const QList<ActivityEvent> &reported)
{
    for (const ActivityEvent &event : reported)
        if (const auto session = sessionKey(event))
            m_knownSessions.remove(*session);
}

std::optional<ActivityFeed::Change> ActivityFeed::changeSince(const ActivityFeed &earlier) const
{
    const QList<ActivityEvent> &before = earlier.m_events;
    if (m_events.isEmpty() || before.isEmpty())
        return Change{before.size(), m_events.size()};
    // Identifiers are unique within a feed, so the first event held here
    // marks where the kept part of the earlier list begins; it is near the
    // front unless the batch was large.
    const QString &firstId = m_events.constFirst().id;
    qsizetype dropped = 0;
    while (dropped < before.size() && before.at(dropped).id != firstId)
        ++dropped;
    const qsizetype kept = before.size() - dropped;
    if (kept == 0)
        return Change{before.size(), m_events.size()};
    if (kept > m_events.size())
        return std::nullopt;
    for (qsizetype i = 0; i < kept; ++i)
        if (!(before.at(dropped + i) == m_events.at(i)))
            return std::nullopt;
    return Change{dropped, m_events.size() - kept};
}

QList<ActivityEvent> ActivityFeed::events(QStringView forVM, qsizetype limit) const
{
    const QString key = vmKey(forVM);
    QList<ActivityEvent> result;
    for (auto it = m_events.crbegin(); it != m_events.crend(); ++it) {
        if (limit > 0 && result.size() >= limit)
            break;
        if (it->vm && vmKey(*it->vm) == key)
            result.append(*it);
    }
    return result;
}

QSet<QString> ActivityFeed::vmsWithAgentActivity(const QDateTime &since) const
{
    QSet<QString> result;
    for (auto it = m_events.crbegin(); it != m_events.crend(); ++it) {
        if (!it->date)
            continue;
        if (*it->date < since)
            break;
        if (isAgentAction(*it) && it->vm)
            result.insert(vmKey(*it->vm));
    }
    return result;
}

bool ActivityFeed::hasAgentActivity(const QDateTime &since, const QSet<QString> &excludingVMs) const
{
    for (auto it = m_events.crbegin(); it != m_events.crend(); ++it) {
        if (!it->date)
            continue;
        if (*it->date < since)
            return false;
        if (!isAgentAction(*it))
            continue;
        if (!it->vm || excludingVMs.isEmpty() || !excludingVMs.contains(vmKey(*it->vm)))
            return true;
    }
    return false;
}

qsizetype ActivityFeed::agentActionCount(const QDateTime &since) const
{
    qsizetype count = 0;
    for (auto it = m_events.crbegin(); it != m_events.crend(); ++it) {
        if (!it->date)
            continue;
        if (*it->date < since)
            break;
        if (isAgentAction(*it))
            ++count;
    }
    return count;
}

bool ActivityFeed::countMayBeIncomplete(const QDateTime &since) const
{
    if (m_eventsMayBeMissingBefore && (!m_eventsMayBeMissingBefore->isValid() || *m_eventsMayBeMissingBefore > since))
        return true;
    if (!m_historyMayBeTruncated || m_events.isEmpty())
        return false;
    const auto &oldest = m_events.constFirst().date;
    return oldest && *oldest > since;
}
