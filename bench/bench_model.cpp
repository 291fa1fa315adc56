// recomputeRecency runs every second from the clock loop; it must stay far
// below the loop's period even with a full feed and many VMs.

#include "model/AppModel.h"
#include "support/AppModelTestAccess.h"
#include "support/ManualClock.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {
constexpr int vmCount = 50;

std::unique_ptr<AppModel> modelWithFullFeed(const QDateTime &now, int recentSeconds)
{
    AppModel::Services services;
    services.timeSource = std::make_shared<ManualClock>(now);
    services.preferences = std::make_unique<MemoryPreferences>();
    services.findBundledCLI = [] { return std::optional<QString>(); };
    services.applicationPath = QStringLiteral("/nonexistent");
    services.homeDirectory = QStringLiteral("/nonexistent");
    auto model = std::make_unique<AppModel>(AppModel::Mode::snapshot,
                                            ProcessEnvironment{{QStringLiteral("QUORVEX_HOME"), QStringLiteral("/nonexistent")}},
                                            std::move(services));
    StatusResponse status;
    for (int i = 0; i < vmCount; ++i) {
        VmEntry vm;
        vm.uuid = QStringLiteral("{VM-%1}").arg(i);
        vm.name = QStringLiteral("VM %1").arg(i);
        vm.agent.paused = i % 7 == 0;
        status.vms.append(vm);
    }
    internals(*model).setStatus(status);

    // Oldest first, the last `recentSeconds` of them inside the window.
    QList<ActivityEvent> events;
    const int count = int(ActivityFeed::modelCapacity);
    for (int i = 0; i < count; ++i) {
        const QDateTime at = now.addMSecs(-qint64(count - 1 - i) * 1000 * recentSeconds / count);
        events.append(ActivityEvent::make(at.toString(Qt::ISODateWithMs), QStringLiteral("s%1").arg(i % 40), 1,
                                          i % 5 == 0 ? QStringLiteral("user") : QStringLiteral("mac"), QStringLiteral("claude"),
                                          QStringLiteral("{VM-%1}").arg(i % vmCount), std::nullopt, QStringLiteral("vm_click"),
                                          QStringLiteral("clicked"), true, std::nullopt, 5));
    }
    ActivityFeed feed;
    feed.ingest(events, true, events.size());
    internals(*model).setFeed(feed);
    return model;
}

void recompute(benchmark::State &state, int spreadSeconds)
{
    const QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);
    auto model = modelWithFullFeed(now, spreadSeconds);
    for (auto _ : state) {
        internals(*model).recomputeRecency(now);
        benchmark::DoNotOptimize(model->agentsActive());
    }
}

// The feed spans an hour: the walk stops after the last 10 seconds.
void BM_recomputeRecency_typicalFeed(benchmark::State &state)
{
    recompute(state, 3600);
}
BENCHMARK(BM_recomputeRecency_typicalFeed)->Unit(benchmark::kMicrosecond);

// Every one of the 5,000 events lies inside the window: the whole feed is walked.
void BM_recomputeRecency_allRecent(benchmark::State &state)
{
    recompute(state, 9);
}
BENCHMARK(BM_recomputeRecency_allRecent)->Unit(benchmark::kMicrosecond);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
