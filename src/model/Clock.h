#pragma once

#include "daemon/CancellationToken.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QTimeZone>

#include <QCoro/QCoroTask>

#include <chrono>
#include <limits>
#include <vector>

// Time as the model sees it: the wall clock (for event times and the coarse
// `clock` property) and a monotonic clock that keeps counting while the
// machine sleeps (for the loops' pauses and the relaunch throttle). The loops
// never wait on anything else, so a test clock can drive them without
// waiting real seconds.
class Clock {
public:
    using Instant = std::chrono::nanoseconds; // since boot, suspend included

    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    virtual Instant monotonicNow() const = 0;

    // Resumes after `duration` of monotonic time, or soon after `token` is
    // cancelled, whichever comes first (at once when it already is). Always
    // resumes from the event loop, never from inside the call that ends it.
    // One token can stop both a loop's request and its pause.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken token = {}) = 0;

    // A point before anything the clock can report; the start value of the
    // model's fast-poll window and of the last automatic relaunch.
    static constexpr Instant distantPast() { return Instant(std::numeric_limits<Instant::rep>::min() / 2); }
};

// The real clock: CLOCK_BOOTTIME for pauses (CLOCK_MONOTONIC, which QTimer
// uses, stops while the machine is suspended), measured by a timerfd.
class BootClock final : public Clock {
public:
    QDateTime now() const override;
    Instant monotonicNow() const override;
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken token = {}) override;
};

// One pending pause; finished() fires once, by the timer or by cancellation.
class ClockSleeper final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        emit finished();
    }
    bool isFinished() const { return m_finished; }

signals:
    void finished();

private:
    bool m_finished = false;
};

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
        QPointer<ClockSleeper> sleeper;
        Instant deadline;
        std::chrono::milliseconds duration;
    };
    Instant m_monotonic{std::chrono::hours(1)}; // before m_wallStart, which is derived from it
    QDateTime m_wallStart;
    std::vector<Pending> m_pending;
};
