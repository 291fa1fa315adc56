#pragma once

#include "daemon/ControlRecords.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The agent activity the daemon reported, as one plain value (copied on
// assignment). Batches come from the control API oldest first, so `events`
// is in time order with the newest last; the time-based queries rely on that
// and stop at the first event older than their cut-off, which keeps the
// once-a-second recency computation proportional to the recent events only.
class ActivityFeed {
public:
    // The most events the model keeps.
    static constexpr qsizetype modelCapacity = 5000;

    explicit ActivityFeed(qsizetype capacity = modelCapacity);

    // Takes one fetched batch: gives every event a stable identifier (its
    // content key, with "#2", "#3", … for repeats within the batch), drops the
    // ones already held, keeps at most `capacity` events and moves the cursor.
    // Returns the events that opened an agent session not seen before, in batch
    // order; a history batch (the first fetch) records its sessions but returns
    // none, so work already under way at start-up is not announced.
    QList<ActivityEvent> ingest(const QList<ActivityEvent> &batch, bool isHistory,
                                std::optional<qsizetype> requestedLimit = std::nullopt);

    // How an event list changed: `dropped` events left the front, then
    // `appended` events joined at the back.
    struct Change {
        qsizetype dropped = 0;
        qsizetype appended = 0;

        bool operator==(const Change &) const = default;
    };
    // How this feed's events came from `earlier`'s: every ingest only cuts
    // the oldest events and adds new ones at the back, so the events both
    // hold are a tail of `earlier` and a head of this feed. None when this
    // feed's events are some other list (a replaced feed). Lists without a
    // common event give everything dropped and everything appended.
    std::optional<Change> changeSince(const ActivityFeed &earlier) const;

    // session + "|" + VM key, for agent actions that name a non-empty VM.
    static std::optional<QString> sessionKey(const ActivityEvent &event);
    // Everything but the person at the machine ("user") and the command line ("cli").
    static bool isAgentAction(const ActivityEvent &event);

    const QList<ActivityEvent> &events() const { return m_events; }
    // The held events of one VM (compared by VM key), newest first; a limit of
    // 0 or less sets no bound.
    QList<ActivityEvent> events(QStringView forVM, qsizetype limit) const;
    // VM keys with an agent action dated at or after `since`.
    QSet<QString> vmsWithAgentActivity(const QDateTime &since) const;
    // Whether an agent action dated at or after `since` names no VM or a VM
    // outside `excludingVMs` (VM keys).
    bool hasAgentActivity(const QDateTime &since, const QSet<QString> &excludingVMs) const;
    qsizetype agentActionCount(const QDateTime &since) const;
    // Whether the count since that time may miss events because the history
    // batch was cut at the requested limit.
    bool countMayBeIncomplete(const QDateTime &since) const;

    // The `ts` of the newest event seen, exactly as sent: the cursor of the
    // next incremental fetch.
    const std::optional<QString> &lastTimestamp() const { return m_lastTimestamp; }
    bool hasLoadedHistory() const { return m_hasLoadedHistory; }
    bool historyMayBeTruncated() const { return m_historyMayBeTruncated; }
    const QSet<QString> &ids() const { return m_ids; }
    // Every session key ever ingested; never trimmed with the events, so a
    // session is announced at most once.
    const QSet<QString> &knownSessions() const { return m_knownSessions; }
    qsizetype capacity() const { return m_capacity; }

    bool operator==(const ActivityFeed &) const = default;

private:
    QList<ActivityEvent> m_events;
    std::optional<QString> m_lastTimestamp;
    bool m_hasLoadedHistory = false;
    bool m_historyMayBeTruncated = false;
    QSet<QString> m_ids;
    QSet<QString> m_knownSessions;
    qsizetype m_capacity;
};
