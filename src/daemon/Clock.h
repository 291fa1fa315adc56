#pragma once

#include "daemon/CancellationToken.h"
#include "daemon/Completion.h"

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
