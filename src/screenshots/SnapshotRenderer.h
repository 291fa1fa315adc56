#pragma once

#include "model/LaunchOptions.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class Clock;
class QWidget;

// The headless rendering mode: it builds its own model, seeds it from the
// sample backend or a running daemon, draws every scene of the catalogue as
// a light and a dark PNG image, prints its report and gives the exit status.
// No window is ever shown and no tray icon created.
namespace SnapshotRenderer {

// Exit statuses (sysexits for the three failures before any capture).
inline constexpr int succeeded = 0;
inline constexpr int imageFailed = 1;
inline constexpr int usage = 64;       // the filter leaves no scene
inline constexpr int unavailable = 69; // live data asked for, no daemon answered
inline constexpr int cannotCreate = 73; // the output directory cannot be made

// The whole rendering mode, for the process entry once the options are
// known to be free of errors and to name an output directory. It creates the
// application object (on the offscreen platform when the process has no
// display), runs the event loop until the run is over and returns the exit
// status for main() to return.
int run(const LaunchOptions &options, int &argc, char **argv);

// The run itself; needs a running event loop and the application object.
QCoro::Task<int> render(QString outputDirectory, LaunchOptions::SnapshotEngine engine,
                        std::optional<QString> filter, bool live);

// ---- the pieces of a run, open for tests

// Case-sensitive substring match; an empty filter matches no name.
bool matchesFilter(const QString &name, const std::optional<QString> &filter);

// Creates the directory and any missing parents; with `privateMode` each
// directory made here gets mode 0700. Gives the error text on failure.
std::optional<QString> createDirectory(const QString &path, bool privateMode);

// Writes `data` to `path`, refusing to follow a symbolic link in the last
// component and to write into anything but a regular file; an existing file
// is replaced in place. With `privateMode` the file ends with mode 0600.
bool writeFile(const QString &path, const QByteArray &data, bool privateMode);

// The largest amount by which a visible scroll area in `root` scrolls
// vertically, or none when nothing overflows.
std::optional<int> overflow(const QWidget *root);

// The window-grab engine: the view in a frameless top-level widget that is
// never shown on screen, laid out and left to settle, grown once when
// `growToFit` and something scrolls, then grabbed. Takes ownership of `view`.
struct CaptureSettings {
    QSize size;
    bool growToFit = false;
    bool maskSecrets = false; // secret fields show bullets only
};
QCoro::Task<std::optional<QImage>> captureInWindow(QWidget *view, CaptureSettings settings, Clock &clock);

// The image engine: the view rendered at scale 2 into an image, without a
// window and without waiting. Takes ownership of `view`.
std::optional<QImage> captureAsImage(QWidget *view, CaptureSettings settings);

// Puts bullets alone into every secret field under `root` (no prefix, no
// last characters), for pictures that may leave the machine.
void maskSecrets(QWidget *root);

// PNG bytes of an image; empty when encoding failed.
QByteArray encodePNG(const QImage &image);

// How long a freshly installed view is given to lay itself out and draw.
inline constexpr std::chrono::milliseconds settlePause{450};
// The tallest picture the grow step makes.
inline constexpr int maximumHeight = 6000;

} // namespace SnapshotRenderer
