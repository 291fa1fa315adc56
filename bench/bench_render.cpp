// The whole sample catalogue, light and dark, with each capture engine, in
// one run: total and per-image time, against capturing an empty widget of the
// same size the same way in the same run. The window-grab engine's settle
// pauses are fixed waits, so they are measured and reported apart.

#include "model/AppModel.h"
#include "screenshots/SnapshotRenderer.h"
#include "screenshots/SnapshotScenes.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <cstdio>

namespace {

// The real clock, counting how long the captures spent waiting in it.
class CountingClock final : public Clock {
public:
    QDateTime now() const override { return m_clock.now(); }
    Instant monotonicNow() const override { return m_clock.monotonicNow(); }
    // Times the awaited sleep with a wall-clock timer and adds the elapsed time to m_slept. The
    // figure therefore includes any delay in resuming, not just the requested duration.
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken token = {}) override
    {
        QElapsedTimer timer;
        timer.start();
        co_await m_clock.sleep(duration, token);
        m_slept += timer.nsecsElapsed();
    }
    qint64 sleptNs() const { return m_slept; }
    // Called before each capture, so sleptNs covers that capture alone.
    void reset() { m_slept = 0; }

private:
    BootClock m_clock;
    qint64 m_slept = 0;
};

// Totals across all scenes and both themes. The scene fields and the empty fields are summed
// separately so that print can subtract one from the other.
struct Figures {
    int images = 0;
    qint64 sceneNs = 0;
    qint64 sceneSleptNs = 0;
    qint64 emptyNs = 0;
    qint64 emptySleptNs = 0;
    int failed = 0;
};

// Only the window engine is handed the clock, so imageRenderer runs record no settle time.
QCoro::Task<std::optional<QImage>> capture(LaunchOptions::SnapshotEngine engine, QWidget *view,
                                           SnapshotRenderer::CaptureSettings settings, Clock &clock)
{
    if (engine == LaunchOptions::SnapshotEngine::imageRenderer)
        co_return SnapshotRenderer::captureAsImage(view, settings);
    co_return co_await SnapshotRenderer::captureInWindow(view, settings, clock);
}

QCoro::Task<Figures> measure(AppModel &model, LaunchOptions::SnapshotEngine engine, CountingClock &clock)
{
    Figures figures;
    QElapsedTimer timer;
    for (const SnapshotScene &scene : SnapshotScenes::all()) {
        for (const bool dark : {false, true}) {
            Theme::apply(dark ? Theme::Scheme::dark : Theme::Scheme::light);
            const SnapshotRenderer::CaptureSettings settings{scene.size, scene.growToFit, false};

            clock.reset();
            // The timed span covers prepare, view creation, capture, clean-up and PNG encoding.
            timer.start();
            scene.prepare(model);
            QWidget *view = scene.makeView(model);
            const std::optional<QImage> image = co_await capture(engine, view, settings, clock);
            scene.cleanUp(model);
            const QByteArray png = image ? SnapshotRenderer::encodePNG(*image) : QByteArray();
            figures.sceneNs += timer.nsecsElapsed();
            figures.sceneSleptNs += clock.sleptNs();
            // A capture that produced no image, or one that encoded to an empty PNG, counts as a
            // failure.
            figures.failed += png.isEmpty() ? 1 : 0;
            ++figures.images;

            clock.reset();
            timer.start();
            // The baseline uses the same engine and settings, and its PNG is encoded too, so the
            // two spans differ only by the scene's own work.
            const std::optional<QImage> empty = co_await capture(engine, new QWidget, settings, clock);
            [[maybe_unused]] const QByteArray emptyPNG = empty ? SnapshotRenderer::encodePNG(*empty) : QByteArray();
            figures.emptyNs += timer.nsecsElapsed();
            figures.emptySleptNs += clock.sleptNs();
        }
    }
    co_return figures;
}

void print(const char *engine, const Figures &f)
{
    auto ms = [](qint64 ns) { return double(ns) / 1e6; };
    std::printf("%-14s %3d images  scenes %8.0f ms (%6.1f ms/image, of which settle %6.1f ms/image)\n", engine,
                f.images, ms(f.sceneNs), ms(f.sceneNs) / f.images, ms(f.sceneSleptNs) / f.images);
    std::printf("%-14s %3s         empty  %8.0f ms (%6.1f ms/image, of which settle %6.1f ms/image)\n", "", "",
                ms(f.emptyNs), ms(f.emptyNs) / f.images, ms(f.emptySleptNs) / f.images);
    // Subtracts the settle time from each side, then the empty baseline. For example, with 20
    // images, scenes of 1200 ms (400 settle) and empty of 500 ms (400 settle): (800 − 100) / 20 =
    // 35 ms/image.
    std::printf("%-14s %3s         work beyond the empty widget, settle excluded: %6.1f ms/image%s\n", "", "",
                (ms(f.sceneNs - f.sceneSleptNs) - ms(f.emptyNs - f.emptySleptNs)) / f.images,
                f.failed ? "  (SOME IMAGES FAILED)" : "");
}

QCoro::Task<> run(int &status)
{
    QTemporaryDir state;
    // Points the model's home at a temporary directory, so snapshot state goes there and is
    // removed afterwards.
    auto model = std::make_unique<AppModel>(AppModel::Mode::snapshot,
                                            ProcessEnvironment{{QStringLiteral("QUORVEX_HOME"), state.path()}});
    co_await model->prepareForSnapshots();
    CountingClock clock;
    const Figures window = co_await measure(*model, LaunchOptions::SnapshotEngine::appKit, clock);
    const Figures image = co_await measure(*model, LaunchOptions::SnapshotEngine::imageRenderer, clock);
    print("appkit", window);
    print("imagerenderer", image);
    // The status is 1 if any image from either engine failed.
    status = window.failed || image.failed ? 1 : 0;
    // Ends app.exec in main, which then returns this status.
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Captures open and close windows, and without this the last one closing could quit the
    // application mid-run.
    QApplication::setQuitOnLastWindowClosed(false);
    int status = 0;
    // The optional holds the task so its coroutine stays alive while the event loop runs.
    std::optional<QCoro::Task<>> task;
    // Starting it from a zero-delay timer means run begins only once app.exec is processing
    // events, which the awaited captures need.
    QTimer::singleShot(0, &app, [&] { task.emplace(run(status)); });
    app.exec();
    return status;
}
