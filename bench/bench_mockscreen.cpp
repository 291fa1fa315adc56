#include "mock/MockScreenRenderer.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

// The live preview asks for a screen every second; drawing plus JPEG encoding
// of one 960-pixel sample screen should stay within 2 % of that (20 ms).
static void BM_SampleScreenJpeg960(benchmark::State &state)
{
    static const char *const families[] = {"windows", "macos", "linux"};
    const QString family = QString::fromLatin1(families[state.range(0)]);
    state.SetLabel(family.toStdString());
    qint64 msecs = 1'740'000'000'000;
    for (auto _ : state) {
        // A new instant each time, as the preview's once-a-second requests do.
        msecs += 1000;
        auto data = MockScreenRenderer::jpeg(family, QStringLiteral("VM"), 960,
                                             QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
        if (!data)
            state.SkipWithError("no image");
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_SampleScreenJpeg960)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
