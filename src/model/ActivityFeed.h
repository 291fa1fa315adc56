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
    // An agent action without a session id cannot be told apart from the
    // actions before it, so it counts as new work when no agent action on its
    // VM came in the `quietGapMs` before it; such actions are never remembered
    // as a session, or only the first one per VM would ever be reported.
    // A batch as long as `requestedLimit` may have left out older events: a
    // history batch sets `historyMayBeTruncated`, a later one notes the gap.
    QList<ActivityEvent> ingest(const QList<ActivityEvent> &batch, bool isHistory,
                                std::optional<qsizetype> requestedLimit = std::nullopt);
    // Forgets the sessions of events that `ingest` reported but that could not
    // be announced, so that the session's next action is reported again.
    void forgetSessions(const QList<ActivityEvent> &reported);

    // How long agents on a VM stay quiet before a session-less action counts
    // as new work: the recency window, so it is new exactly when the VM was
    // not shown as worked on.
    static constexpr qint64 quietGapMs = 10'000;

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
    // Whether the count since that time may miss events: the history batch
    // was cut at the requested limit and the oldest event held is later, or
    // a later batch was cut and its oldest event is later (the left-out
    // events lie before it).
    bool countMayBeIncomplete(const QDateTime &since) const;

    // The `ts` of the newest event seen, exactly as sent: the cursor of the
    // next incremental fetch.
    const std::optional<QString> &lastTimestamp() const { return m_lastTimestamp; }
    bool hasLoadedHistory() const { return m_hasLoadedHistory; }
    bool historyMayBeTruncated() const { return m_historyMayBeTruncated; }
    // Set when an incremental batch came back as long as its limit: events
    // dated before this instant may never have been fetched. Holds an invalid
    // date when that batch had no dated event: the gap could lie anywhere, so
    // every count may be incomplete.
    const std::optional<QDateTime> &eventsMayBeMissingBefore() const { return m_eventsMayBeMissingBefore; }
    const QSet<QString> &ids() const { return m_ids; }
    // Every session key ever ingested (session-less actions excepted); never
    // trimmed with the events, so a session is announced at most once.
    const QSet<QString> &knownSessions() const { return m_knownSessions; }
    qsizetype capacity() const { return m_capacity; }

    bool operator==(const ActivityFeed &) const = default;

private:
    QList<ActivityEvent> m_events;
    std::optional<QString> m_lastTimestamp;
    bool m_hasLoadedHistory = false;
    bool m_historyMayBeTruncated = false;
    std::optional<QDateTime> m_eventsMayBeMissingBefore;
    QSet<QString> m_ids;
    QSet<QString> m_knownSessions;
    qsizetype m_capacity;
};
