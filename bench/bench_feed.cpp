#include "daemon/TolerantDecoding.h"
#include "model/ActivityFeed.h"

#include <benchmark/benchmark.h>

// The activity loop ingests every 2 seconds and the model's clock loop ticks
// every second; one ingest of a busy poll (500 new events into a full feed)
// should stay within 1 ms.

namespace {

QList<ActivityEvent> makeEvents(int first, int count)
{
    const QDateTime base(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    QList<ActivityEvent> events;
    events.reserve(count);
    for (int i = first; i < first + count; ++i) {
        events << ActivityEvent::make(APIDates::formatFractional(base.addMSecs(i * 250LL)),
                                      QStringLiteral("session-%1").arg(i % 40), 4000 + i % 7,
                                      i % 5 == 0 ? QStringLiteral("user") : QStringLiteral("mcp"),
                                      QStringLiteral("claude-code"),
                                      QStringLiteral("{6A1F0C3E-2B7D-4C1A-9E55-%1}").arg(i % 50, 12, 10, QChar(u'0')),
                                      QStringLiteral("Windows 11"), QStringLiteral("vm_screenshot"),
                                      QStringLiteral("Took a screenshot of the desktop (%1)").arg(i), true,
                                      std::nullopt, 120 + i % 300);
    }
    return events;
}

ActivityFeed fullFeed()
{
    ActivityFeed feed(ActivityFeed::modelCapacity);
    feed.ingest(makeEvents(0, ActivityFeed::modelCapacity), true, 500);
    return feed;
}

// The steady state of a busy daemon: every poll brings 500 events the full
// feed has not seen (batches are reused only after they have left the feed).
void BM_Ingest500IntoFullFeed(benchmark::State &state)
{
    constexpr int batchCount = ActivityFeed::modelCapacity / 500 + 2;
    QList<QList<ActivityEvent>> batches;
    for (int b = 0; b < batchCount; ++b)
        batches << makeEvents(ActivityFeed::modelCapacity + b * 500, 500);
    ActivityFeed feed = fullFeed();
    qsizetype next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(feed.ingest(batches.at(next), false, 500));
        next = (next + 1) % batchCount;
    }
    if (feed.events().size() != ActivityFeed::modelCapacity)
        state.SkipWithError("feed not full");
}
BENCHMARK(BM_Ingest500IntoFullFeed)->Unit(benchmark::kMicrosecond);

// What the model's activity refresh does: ingest into a copy of the held feed
// (the copy shares storage until the ingest writes), then compare.
void BM_CopyIngestCompare(benchmark::State &state)
{
    const QList<ActivityEvent> batch = makeEvents(ActivityFeed::modelCapacity, 500);
    const ActivityFeed held = fullFeed();
    for (auto _ : state) {
        ActivityFeed copy = held;
        benchmark::DoNotOptimize(copy.ingest(batch, false, 500));
        benchmark::DoNotOptimize(copy == held);
    }
}
BENCHMARK(BM_CopyIngestCompare)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
