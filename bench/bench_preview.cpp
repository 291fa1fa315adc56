#include "mock/MockScreenRenderer.h"
#include "model/AppModel.h"
#include "support/ModelHarness.h"
#include "vm/ScreenPreviewView.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <ctime>

// The live preview's work for one refresh: fetch a 960-pixel JPEG screen from
// the daemon (here the loopback stand-in, whose serving runs in this process
// and is counted too), decode it in the model, and paint the preview at the
// size the VM page gives it. It runs once a second, so the CPU time of one
// cycle in milliseconds divided by 10 is the share of one core in percent.
namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

static void BM_PreviewRefreshCycle(benchmark::State &state)
{
    ModelTest::Harness h(AppModel::Mode::live, true);
    internals(*h.model).setConnection(ConnectionState::connected());
    // The benchmark drives the fetches itself, one per iteration.
    h.model->setMainWindowKey(false);
    static const char *const families[] = {"windows", "macos", "linux"};
    const QString family = QString::fromLatin1(families[state.range(0)]);
    state.SetLabel(family.toStdString());
    const QByteArray jpeg = *MockScreenRenderer::jpeg(family, QStringLiteral("VM"), 960,
                                                      QDateTime::fromMSecsSinceEpoch(1'740'000'000'000, Qt::UTC));
    h.daemon.setRoute("GET", ModelTest::vm1Path + "/screen",
                      StandIn::Reply::withType("image/jpeg", jpeg));

    ScreenPreview preview(*h.model, h.status()->vms.first());
    preview.resize(820, preview.heightForWidth(820));
    QImage target(preview.size(), QImage::Format_ARGB32_Premultiplied);
    const QString vm = ModelTest::vm1;

    double cpu = 0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        QCoro::waitFor(h.model->refreshScreen(vm));
        QPainter painter(&target);
        preview.render(&painter);
        painter.end();
        cpu += processCpuSeconds() - before;
        if (!preview.isShowingImage())
            state.SkipWithError("no image shown");
    }
    state.counters["process_cpu_ms"] =
        benchmark::Counter(cpu * 1000.0 / double(state.iterations()));
    state.counters["core_share_percent_at_1Hz"] =
        benchmark::Counter(cpu * 100.0 / double(state.iterations()));
}
BENCHMARK(BM_PreviewRefreshCycle)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
