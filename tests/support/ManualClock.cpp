/*
 * Keeps a monotonic instant that only advance() moves, and derives wall time as a fixed offset
 * from it. sleep() registers a stack Completion with its deadline and awaits its finished signal.
 * advance() drops finished or destroyed sleepers, then finishes the due ones earliest deadline
 * first, with equal deadlines kept in the order they began.
 */
#include "support/ManualClock.h"

#include <QCoro/QCoroSignal>

#include <algorithm>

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
    Completion sleeper;
    // Cancelling finishes the sleeper early, so pendingSleeps() skips it at once.
    token.onCancelled(&sleeper, [&sleeper] { sleeper.finish(); });
    m_pending.push_back({&sleeper, m_monotonic + duration, duration});
    auto finished = qCoro(&sleeper, &Completion::finished);
    co_await finished;
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    m_monotonic += by;
    std::erase_if(m_pending, [](const Pending &p) { return !p.sleeper || p.sleeper->isFinished(); });
    std::vector<Pending> due;
    std::erase_if(m_pending, [&](const Pending &p) {
        if (p.deadline > m_monotonic)
            return false;
        due.push_back(p);
        return true;
    });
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
