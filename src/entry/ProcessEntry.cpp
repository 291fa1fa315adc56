#include "entry/ProcessEntry.h"

#include "daemon/ProcessRunner.h"
#include "entry/BenchHooks.h"
#include "entry/DesktopApplication.h"
#include "entry/SingleInstance.h"
#include "entry/TerminationSignal.h"
#include "model/AppVersion.h"
#include "model/LaunchOptions.h"
#include "screenshots/SnapshotRenderer.h"
#include "shell/Application.h"
#include "widgets/IconTiles.h"
#include "widgets/ItemViewAccessible.h"
#include "widgets/ScrollAreaAccessible.h"
#include "widgets/Theme.h"

#include <cstdio>

namespace ProcessEntry {

namespace {

void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// sysexits: command line usage error; a service unavailable.
constexpr int usageError = 64;
constexpr int unavailable = 69;

// Qt's own warnings that tell the person running Quorvex nothing they could
// act on, and that a working start would otherwise print every time.
constexpr QLatin1String qtNoise[] = {
    // Started outside a login session (a terminal over ssh, a cron job):
    // Qt picks a private folder in the temporary directory itself.
    QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"),
    // The offscreen platform has no window manager to raise or resize for.
    QLatin1String("This plugin does not support"),
};

QtMessageHandler g_nextHandler = nullptr;

void dropQtNoise(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only Qt's uncategorised warnings; the application's loggers all have categories.
    const bool uncategorised = !context.category || qstrcmp(context.category, "default") == 0;
    if (type == QtWarningMsg && uncategorised)
        for (const QLatin1String noise : qtNoise)
            if (message.startsWith(noise))
                return;
    if (g_nextHandler)
        g_nextHandler(type, context, message);
}

// The line a start that gave up on the running application leaves with.
QString whyNotHandedOver(SingleInstance::Start start, const SingleInstance &instance)
{
    const qint64 limit = SingleInstance::answerLimit.count();
    switch (start) {
    case SingleInstance::Start::stillStarting:
        return QStringLiteral("Quorvex is already running but still starting after %1 seconds.").arg(limit);
    case SingleInstance::Start::quitting:
        return QStringLiteral("Quorvex is quitting but has not ended after %1 seconds.").arg(limit);
    case SingleInstance::Start::cannotListen:
        return QStringLiteral("Quorvex is already running but cannot listen at %1 (%2).")
            .arg(instance.path(), instance.runningAppsFailure());
    case SingleInstance::Start::unreachable:
        return QStringLiteral("Quorvex is already running but cannot be reached at %1.").arg(instance.path());
    case SingleInstance::Start::noAnswer:
    case SingleInstance::Start::first:
    case SingleInstance::Start::handedOver:
        break;
    }
    return QStringLiteral("Quorvex is already running but did not answer within %1 seconds.").arg(limit);
}

} // namespace

int run(int argc, char **argv)
{
    // First, so that both the windowed start and the rendering start (whose
    // own filter hands on to this one) leave the noise out.
    g_nextHandler = qInstallMessageHandler(dropQtNoise);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // Before the options are parsed, so --version wins over everything.
    if (arguments.mid(1).contains(QStringLiteral("--version"))) {
        write(stdout, AppVersion::commandVersion(AppVersion::applicationInfo()) + QLatin1Char('\n'));
        return 0;
    }
    const LaunchOptions options(arguments);
    if (!options.errors.isEmpty()) {
        for (const QString &error : options.errors)
            write(stderr, QStringLiteral("quorvex: ") + error + QLatin1Char('\n'));
        return usageError;
    }
    if (options.snapshotDirectory)
        return SnapshotRenderer::run(options, argc, argv);

    DesktopApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setDesktopFileName(QStringLiteral("com.quorvex.app"));
    QApplication::setWindowIcon(AppIconImage::icon());
    // Before any widget is built: with a screen reader listening, Qt makes a
    // scroll area's interface while the scroll area is being built, and keeps
    // the one it made then; an item view's likewise once it is built.
    installScrollAreaAccessible();
    installItemViewAccessible();

    // A second start shows the running one's window and leaves, so the tray
    // is never doubled and a second daemon never supervised; a start on
    // sample data runs beside one on the daemon. One the running application
    // does not answer builds nothing either.
    SingleInstance instance(options.mock ? SingleInstance::Data::sample : SingleInstance::Data::live);
    const SingleInstance::Start start = instance.claimOrHandOver();
    if (start == SingleInstance::Start::handedOver)
        return 0;
    if (start != SingleInstance::Start::first) {
        write(stderr, QStringLiteral("quorvex: %1\n").arg(whyNotHandedOver(start, instance)));
        return unavailable;
    }

    Theme::apply(Theme::desktopPreference().value_or(Theme::Scheme::light));
    auto model = std::make_unique<AppModel>(options.mock ? AppModel::Mode::mock : AppModel::Mode::live,
                                            ProcessRunner::applicationEnvironment());
    ApplicationShell shell(std::move(model));
    QObject::connect(&instance, &SingleInstance::showRequested, &shell, [&shell] { shell.model().showMainWindow(); });
    BenchHooks::install(shell.mainWindow());
    // SIGTERM quits the way the Quit command does. The signal is only read
    // by the event loop, so it is answered once launching has finished; set
    // up before the launch, a SIGTERM that comes while the model starts the
    // daemon no longer ends the process and leaves that daemon behind.
    auto *termination = new TerminationSignal(&shell);
    QObject::connect(termination, &TerminationSignal::received, &shell, &ApplicationShell::quit);
    // Whichever way the quit comes, later starts are no longer answered: they
    // wait for this application to end and then start anew.
    QObject::connect(&app, &DesktopApplication::quitting, &instance, &SingleInstance::stopAnswering);
    shell.launch();
    // Last, so that a later start is answered once the window it asks for
    // exists. One that cannot be made leaves this application running, but
    // out of a later start's reach.
    if (const std::optional<QString> failure = instance.listen())
        write(stderr, QStringLiteral("quorvex: Later starts of Quorvex cannot reach this one: cannot listen at %1 (%2).\n")
                          .arg(instance.path(), *failure));
    return app.exec();
}

} // namespace ProcessEntry
