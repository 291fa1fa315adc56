#pragma once

#include "daemon/Clock.h"

#include <QDateTime>
#include <QList>
#include <QPointer>

#include <chrono>
#include <vector>

// A clock for tests: time moves only when advance() is called, and pauses
// that end within the advanced span resume (from the event loop, not from
// inside advance()).
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC));

    QDateTime now() const override;
    Instant monotonicNow() const override { return m_monotonic; }
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken token = {}) override;

    void advance(std::chrono::milliseconds by);
    // Moves the wall clock only (the user changed the time).
    void setWallTime(QDateTime time) { m_wallStart = time.addMSecs(-std::chrono::duration_cast<std::chrono::milliseconds>(m_monotonic).count()); }

    // Durations of the pauses that are waiting now, in the order they began.
    QList<std::chrono::milliseconds> pendingSleeps() const;

private:
    struct Pending {
        QPointer<Completion> sleeper;
        Instant deadline;
        std::chrono::milliseconds duration;
    };
    Instant m_monotonic{std::chrono::hours(1)}; // before m_wallStart, which is derived from it
    QDateTime m_wallStart;
    std::vector<Pending> m_pending;
};
