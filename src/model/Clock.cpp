/*
 * Implements both clocks. BootClock reads UTC wall time and CLOCK_BOOTTIME, and pauses on a
 * timerfd armed against CLOCK_BOOTTIME and watched by a QSocketNotifier. ManualClock keeps a
 * monotonic counter that only advance() moves, and derives its wall time from that counter. Both
 * pause by awaiting a ClockSleeper's finished signal, which expiry or token cancellation triggers;
 * the first one wins and later ones do nothing.
 */
#include "model/Clock.h"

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
    ClockSleeper sleeper;
    // Cancellation calls the same finish() as expiry, so the first event resumes the coroutine and
    // the other is ignored.
    token.onCancelled(&sleeper, [&sleeper] { sleeper.finish(); });

    const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    std::unique_ptr<QSocketNotifier> notifier;
    if (fd >= 0) {
        const auto total = std::max(std::chrono::nanoseconds(duration), std::chrono::nanoseconds(1)); // 0 would disarm
        itimerspec spec{};
        spec.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(total).count();
        // Example: 1500 ms gives tv_sec 1 and tv_nsec 500000000; it_interval stays zero, so the
        // timer fires once.
        spec.it_value.tv_nsec = (total % std::chrono::seconds(1)).count();
        timerfd_settime(fd, 0, &spec, nullptr);
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &sleeper, [fd, &sleeper] {
            quint64 expirations = 0;
            // Reading drains the expiration count, so the descriptor stops reporting readable.
            [[maybe_unused]] const auto n = ::read(fd, &expirations, sizeof expirations);
            sleeper.finish();
        });
    } else {
        // Without a timerfd a suspended machine stretches the pause; better
        // than no pause at all.
        QTimer::singleShot(duration, &sleeper, &ClockSleeper::finish);
    }
    // `finished` fires once, so awaiting the signal is safe.
    auto finished = qCoro(&sleeper, &ClockSleeper::finished);
    co_await finished;
    // The notifier is dropped before the close, so it never watches a closed descriptor.
    notifier.reset();
    if (fd >= 0)
        ::close(fd);
}

ManualClock::ManualClock(QDateTime start)
    : m_wallStart(start.addMSecs(-std::chrono::duration_cast<std::chrono::milliseconds>(m_monotonic).count()))
{
}

QDateTime ManualClock::now() const
{
    return m_wallStart.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(m_monotonic).count());
}

QCoro::Task<> ManualClock::sleep(std::chrono::milliseconds duration, CancellationToken token)
{
    if (token.isCancelled())
        co_return;
    ClockSleeper sleeper;
    token.onCancelled(&sleeper, [&sleeper] { sleeper.finish(); });
    // The deadline is measured on the manual monotonic counter; only advance() reaches it.
    m_pending.push_back({&sleeper, m_monotonic + duration, duration});
    auto finished = qCoro(&sleeper, &ClockSleeper::finished);
    co_await finished;
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    m_monotonic += by;
    // Entries whose sleeper is destroyed, or already finished by cancellation, are dropped first.
    std::erase_if(m_pending, [](const Pending &p) { return !p.sleeper || p.sleeper->isFinished(); });
    std::vector<Pending> due;
    std::erase_if(m_pending, [&](const Pending &p) {
        if (p.deadline > m_monotonic)
            return false;
        due.push_back(p);
        return true;
    });
    // Due pauses resume in deadline order. The stable sort keeps start order when deadlines are
    // equal.
    std::stable_sort(due.begin(), due.end(), [](const Pending &a, const Pending &b) { return a.deadline < b.deadline; });
    for (const auto &p : due)
        if (p.sleeper)
            p.sleeper->finish();
}

QList<std::chrono::milliseconds> ManualClock::pendingSleeps() const
{
    QList<std::chrono::milliseconds> result;
    for (const auto &p : m_pending)
        if (p.sleeper && !p.sleeper->isFinished())
            result.append(p.duration);
    return result;
}
