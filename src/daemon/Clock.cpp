/*
 * The real clock reports wall time in UTC and CLOCK_BOOTTIME readings. Its coroutine pause ends on
 * a boot-time timerfd, a QTimer fallback or the token, whichever first finishes a local
 * Completion.
 */
#include "daemon/Clock.h"

#include <QSocketNotifier>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

QDateTime BootClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

Clock::Instant BootClock::monotonicNow() const
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

QCoro::Task<> BootClock::sleep(std::chrono::milliseconds duration, CancellationToken token)
{
    if (token.isCancelled())
        co_return;
    Completion sleeper;
    // Completion::finish ignores repeated calls, so a cancel racing the timer ends the wait only
    // once. The connection's context is sleeper, so it ends with the coroutine's frame.
    token.onCancelled(&sleeper, [&sleeper] { sleeper.finish(); });

    const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    std::unique_ptr<QSocketNotifier> notifier;
    if (fd >= 0) {
        const auto total = std::max(std::chrono::nanoseconds(duration), std::chrono::nanoseconds(1)); // 0 would disarm
        itimerspec spec{};
        spec.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(total).count();
        // For example, 1,500 ms gives tv_sec 1 and tv_nsec 500,000,000.
        spec.it_value.tv_nsec = (total % std::chrono::seconds(1)).count();
        timerfd_settime(fd, 0, &spec, nullptr);
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &sleeper, [fd, &sleeper] {
            quint64 expirations = 0;
            // The read drains the expiration count so that the same expiry does not make the
            // notifier fire again.
            [[maybe_unused]] const auto n = ::read(fd, &expirations, sizeof expirations);
            sleeper.finish();
        });
    } else {
        // Without a timerfd a suspended machine stretches the pause; better
        // than no pause at all.
        QTimer::singleShot(duration, &sleeper, &Completion::finish);
    }
    // `finished` fires once, so awaiting the signal is safe.
    auto finished = qCoro(&sleeper, &Completion::finished);
    co_await finished;
    // The notifier is destroyed before the descriptor it watches is closed.
    notifier.reset();
    if (fd >= 0)
        ::close(fd);
}
