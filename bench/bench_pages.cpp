#include "daemon/TolerantDecoding.h"
#include "model/AppModel.h"
#include "pages/ActivityPage.h"
#include "support/ModelHarness.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QLineEdit>

#include <benchmark/benchmark.h>

// The activity page at the feed's bound of 5,000 events, shown (offscreen),
// newest first. A keystroke in the search field and an activity refresh of
// 500 events should each fit in one frame at 60 Hz: 16 ms, layout and the
// deferred work of the view included (the event loop runs before the clock
// stops).

namespace {

QList<ActivityEvent> makeEvents(const QDateTime &base, int first, int count)
{
    static const QStringList clients{QStringLiteral("claude-code"), QStringLiteral("codex"), QStringLiteral("cursor")};
    static const QStringList actions{QStringLiteral("vm_screenshot"), QStringLiteral("vm_click"), QStringLiteral("vm_exec"),
                                     QStringLiteral("vm_type_text")};
    QList<ActivityEvent> events;
    events.reserve(count);
    for (int i = first; i < first + count; ++i) {
        const bool ok = i % 11 != 0;
        events << ActivityEvent::make(APIDates::formatFractional(base.addMSecs(i * 250LL)),
                                      QStringLiteral("session-%1").arg(i % 40), 4000 + i % 7,
                                      i % 5 == 0 ? QStringLiteral("user") : QStringLiteral("mac"), clients.at(i % 3),
                                      QStringLiteral("{6A1F0C3E-2B7D-4C1A-9E55-%1}").arg(i % 8, 12, 10, QChar(u'0')),
                                      QStringLiteral("VM %1").arg(i % 8), actions.at(i % 4),
                                      QStringLiteral("Step %1 of the build: took a screenshot of the desktop").arg(i), ok,
                                      ok ? std::nullopt : std::optional<QString>(QStringLiteral("exit status 2")),
                                      120 + i % 300);
    }
    return events;
}

struct Scene {
    ModelTest::Harness harness{AppModel::Mode::live, false};
    QDateTime base = harness.clock->now().addDays(-1);
    ActivityFeed feed;
    std::unique_ptr<ActivityPage> page;

    Scene()
    {
        feed.ingest(makeEvents(base, 0, ActivityFeed::modelCapacity), true, 500);
        internals(*harness.model).setFeed(feed);
        page = std::make_unique<ActivityPage>(*harness.model);
        page->resize(1000, 760);
        page->show();
        QCoreApplication::processEvents();
    }
};

// Types a query one character at a time and deletes it again, so narrowing
// and widening keystrokes alternate as a user's would.
void BM_SearchKeystroke(benchmark::State &state)
{
    Scene scene;
    const QString query = QStringLiteral("took a screenshot 12");
    QStringList texts;
    for (qsizetype n = 1; n <= query.size(); ++n)
        texts << query.left(n);
    for (qsizetype n = query.size() - 1; n >= 0; --n)
        texts << query.left(n);
    qsizetype next = 0;
    for (auto _ : state) {
        scene.page->searchField()->setText(texts.at(next));
        QCoreApplication::processEvents();
        next = (next + 1) % texts.size();
    }
    state.counters["rows"] = scene.page->rows()->rowCount();
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// One activity refresh at the bound: 500 new events in, the 500 oldest out.
void BM_Refresh500IntoFullTable(benchmark::State &state)
{
    Scene scene;
    int next = ActivityFeed::modelCapacity;
    for (auto _ : state) {
        state.PauseTiming();
        scene.feed.ingest(makeEvents(scene.base, next, 500), false, 500);
        next += 500;
        ActivityFeed refreshed = scene.feed;
        state.ResumeTiming();
        internals(*scene.harness.model).setFeed(std::move(refreshed));
        QCoreApplication::processEvents();
    }
    if (scene.page->rows()->rowCount() != ActivityFeed::modelCapacity)
        state.SkipWithError("table not full");
}
BENCHMARK(BM_Refresh500IntoFullTable)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::apply(Theme::Scheme::light);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
