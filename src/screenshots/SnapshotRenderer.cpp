#include "screenshots/SnapshotRenderer.h"

#include "daemon/ProcessRunner.h"
#include "model/AppModel.h"
#include "daemon/Clock.h"
#include "screenshots/SnapshotScenes.h"
#include "widgets/CopyableValues.h"
#include "widgets/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SnapshotRenderer {

namespace {

void writeTo(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The scene's view at a fixed size on the window background, in the colours
// of an active window: the pictures never have a focused window, and Qt
// would otherwise draw selections in the inactive colours.
QWidget *makeRoot(QWidget *view, QSize size)
{
    auto *root = new QWidget;
    QPalette palette = QApplication::palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = QPalette::ColorRole(role);
        palette.setColor(QPalette::Inactive, r, palette.color(QPalette::Active, r));
    }
    root->setPalette(palette);
    root->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view);
    root->resize(size);
    return root;
}

// The widgets' pending layout work, done now rather than on the next turn.
// A widget that was never shown ignores its layout requests (Qt activates a
// layout on request only while its widget is visible), so every layout of
// the tree is activated here, parents first; a second round takes in what
// the first changed (a scroll area resizing its content, a row's new text).
void layOut(QWidget *root)
{
    for (int round = 0; round < 2; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (root->layout())
            root->layout()->activate();
        const QList<QWidget *> widgets = root->findChildren<QWidget *>();
        for (QWidget *widget : widgets) {
            if (widget->layout())
                widget->layout()->activate();
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// The clock is the run's model's, which render() keeps until every capture
// it awaited has ended.
QCoro::Task<> settle(QPointer<QWidget> root, Clock &clock) // NOLINT(cppcoreguidelines-avoid-reference-coroutine-parameters)
{
    if (!root)
        co_return;
    layOut(root);
    co_await clock.sleep(settlePause);
    if (!root)
        co_return;
    layOut(root);
    root->repaint();
}

QCoro::Task<> runToEnd(LaunchOptions options)
{
    const int status = co_await render(options.snapshotDirectory.value_or(QString()), options.snapshotEngine,
                                       options.snapshotFilter, options.snapshotLive);
    QCoreApplication::exit(status);
}

// Standard output and standard error carry the report and the run's own
// messages and nothing else: the model's informational log lines and the
// offscreen platform's notes on window features it lacks stay out of them.
QtMessageHandler g_previousHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

bool hasDisplay()
{
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    return false;
}

} // namespace

int run(const LaunchOptions &options, int &argc, char **argv)
{
    if (!hasDisplay())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    g_previousHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setDesktopFileName(QStringLiteral("com.quorvex.app"));
    // The capture windows come and go; their closing must not end the run.
    QApplication::setQuitOnLastWindowClosed(false);

    // Started from the loop, so that exit() finds a loop to end even when the
    // run finishes without ever waiting.
    std::optional<QCoro::Task<>> task;
    QTimer::singleShot(0, &app, [&task, &options] { task.emplace(runToEnd(options)); });
    return app.exec();
}

QCoro::Task<int> render(QString outputDirectory, LaunchOptions::SnapshotEngine engine,
                        std::optional<QString> filter, bool live)
{
    const QString directory = QDir::cleanPath(QFileInfo(outputDirectory).absoluteFilePath());
    if (const auto error = createDirectory(directory, live)) {
        writeTo(stderr, QStringLiteral("Couldn’t create ") + directory + QStringLiteral(": ") + *error
                            + QLatin1Char('\n'));
        co_return cannotCreate;
    }

    auto model = std::make_unique<AppModel>(AppModel::Mode::snapshot, ProcessRunner::applicationEnvironment());
    QList<SnapshotScene> scenes;
    if (live) {
        const bool adopted = co_await model->prepareForLiveSnapshots();
        if (!adopted) {
            writeTo(stderr, QStringLiteral("No running daemon answered (daemon.json, pid and GET /api/status).\n"));
            co_return unavailable;
        }
        scenes = SnapshotScenes::live(*model);
    } else {
        co_await model->prepareForSnapshots();
        scenes = SnapshotScenes::all();
    }

    if (filter) {
        QList<SnapshotScene> kept;
        for (const SnapshotScene &scene : std::as_const(scenes))
            if (matchesFilter(scene.name, filter))
                kept.append(scene);
        scenes = kept;
    }
    if (scenes.isEmpty()) {
        writeTo(stderr, QStringLiteral("No snapshot scene matches “") + filter.value_or(QString())
                            + QStringLiteral("”.\n"));
        co_return usage;
    }

    QStringList written;
    QStringList failed;
    for (const SnapshotScene &scene : std::as_const(scenes)) {
        for (const bool dark : {false, true}) {
            // The scheme goes on before the view is built, so every widget
            // starts out in the picture's colours.
            Theme::apply(dark ? Theme::Scheme::dark : Theme::Scheme::light);
            scene.prepare(*model);
            QWidget *view = scene.makeView(*model);
            const QString fileName = scene.name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
            const QString target = directory + QLatin1Char('/') + fileName;
            CaptureSettings settings{scene.size, scene.growToFit, live};
            std::optional<QImage> image;
            if (engine == LaunchOptions::SnapshotEngine::imageRenderer) {
                image = captureAsImage(view, settings);
            } else {
                Clock &clock = model->timeSource();
                image = co_await captureInWindow(view, settings, clock);
            }
            scene.cleanUp(*model);
            const QByteArray png = image ? encodePNG(*image) : QByteArray();
            if (!png.isEmpty() && writeFile(target, png, live))
                written.append(target);
            else
                failed.append(fileName);
        }
    }

    QString report = QStringLiteral("Rendered ") + QString::number(written.size()) + QStringLiteral(" snapshots (")
        + LaunchOptions::rawValue(engine) + QStringLiteral(") into ") + directory + QLatin1Char('\n');
    for (const QString &path : std::as_const(written))
        report += QStringLiteral("  ") + path + QLatin1Char('\n');
    writeTo(stdout, report);
    if (!failed.isEmpty()) {
        writeTo(stderr, QStringLiteral("Failed: ") + failed.join(QStringLiteral(", ")) + QLatin1Char('\n'));
        co_return imageFailed;
    }
    co_return succeeded;
}

void maskSecrets(QWidget *root)
{
    // Live pictures may be shared: a token shows as bullets alone, without
    // the prefix and last characters the window shows.
    static const QString bullets(16, QChar(0x2022));
    for (SecretField *field : root->findChildren<SecretField *>()) {
        field->setRevealed(false);
        field->setSecret(bullets);
    }
}

bool matchesFilter(const QString &name, const std::optional<QString> &filter)
{
    if (!filter)
        return true;
    // QString::contains finds the empty text in every name; here it matches none.
    return !filter->isEmpty() && name.contains(*filter, Qt::CaseSensitive);
}

std::optional<QString> createDirectory(const QString &path, bool privateMode)
{
    // Walk up to the nearest existing folder, then make the missing ones
    // top-down, so that only folders made here get the private mode.
    QStringList missing;
    QString current = QDir::cleanPath(path);
    while (true) {
        struct stat st {};
        if (::stat(QFile::encodeName(current).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return errorText(current == QDir::cleanPath(path) ? EEXIST : ENOTDIR);
            break;
        }
        if (errno != ENOENT)
            return errorText(errno);
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString &folder : std::as_const(missing)) {
        const QByteArray encoded = QFile::encodeName(folder);
        if (::mkdir(encoded.constData(), privateMode ? 0700 : 0777) != 0) {
            const int error = errno;
            struct stat st {};
            if (error == EEXIST && ::stat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
            return errorText(error);
        }
        if (privateMode && ::chmod(encoded.constData(), 0700) != 0)
            return errorText(errno);
    }
    return std::nullopt;
}

bool writeFile(const QString &path, const QByteArray &data, bool privateMode)
{
    // No O_TRUNC yet: a planted FIFO or device must not be touched, and
    // O_NONBLOCK keeps a FIFO without a reader from hanging the run.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                          privateMode ? 0600 : 0666);
    if (fd < 0)
        return false;
    auto fail = [fd] {
        ::close(fd);
        return false;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail();
    // The mode changes before any byte is written, so an older, more open
    // file never holds the new picture.
    if (privateMode && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
        return fail();
    if (::ftruncate(fd, 0) != 0)
        return fail();
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail();
        done += n;
    }
    return ::close(fd) == 0;
}

std::optional<int> overflow(const QWidget *root)
{
    std::optional<int> best;
    auto consider = [&best](int difference) {
        if (best ? difference > *best : difference > 0)
            best = difference;
    };
    QList<const QWidget *> widgets{root};
    for (const QWidget *child : root->findChildren<const QWidget *>())
        widgets.append(child);
    for (const QWidget *widget : std::as_const(widgets)) {
        // A scroll area that is not part of the picture does not make it grow.
        if (widget != root && !widget->isVisibleTo(root))
            continue;
        if (const auto *area = qobject_cast<const QScrollArea *>(widget)) {
            if (area->widget())
                consider(area->widget()->height() - area->viewport()->height());
        } else if (const auto *view = qobject_cast<const QAbstractItemView *>(widget)) {
            if (view->verticalScrollMode() == QAbstractItemView::ScrollPerPixel)
                consider(view->verticalScrollBar()->maximum());
        }
    }
    return best;
}

// The clock belongs to the caller's model, which outlives the capture it awaits.
QCoro::Task<std::optional<QImage>> captureInWindow(QWidget *view, CaptureSettings settings, Clock &clock) // NOLINT(cppcoreguidelines-avoid-reference-coroutine-parameters)
{
    QPointer<QWidget> root = makeRoot(view, settings.size);
    root->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    root->setAttribute(Qt::WA_DontShowOnScreen);
    root->move(-30000, -30000);
    root->resize(settings.size);
    root->show();
    co_await settle(root, clock);
    if (!root)
        co_return std::nullopt;

    if (settings.growToFit) {
        const std::optional<int> extra = overflow(root);
        if (extra && *extra > 1) {
            root->resize(settings.size.width(), std::min(settings.size.height() + *extra, maximumHeight));
            co_await settle(root, clock);
            if (!root)
                co_return std::nullopt;
        }
    }

    if (settings.maskSecrets)
        maskSecrets(root);
    const QImage image = root->grab().toImage();
    root->hide();
    delete root.data();
    if (image.isNull())
        co_return std::nullopt;
    co_return image;
}

std::optional<QImage> captureAsImage(QWidget *view, CaptureSettings settings)
{
    std::unique_ptr<QWidget> root(makeRoot(view, settings.size));
    root->setAttribute(Qt::WA_DontShowOnScreen);
    root->ensurePolished();
    layOut(root.get());
    if (settings.maskSecrets)
        maskSecrets(root.get());

    QImage image(settings.size * 2, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.setDevicePixelRatio(2);
    image.fill(root->palette().color(QPalette::Active, QPalette::Window));
    QPainter painter(&image);
    root->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter.end();
    return image;
}

QByteArray encodePNG(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

} // namespace SnapshotRenderer
