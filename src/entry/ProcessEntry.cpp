#include "entry/ProcessEntry.h"

#include "daemon/ProcessRunner.h"
#include "entry/BenchHooks.h"
#include "entry/SingleInstance.h"
#include "entry/TerminationSignal.h"
#include "model/AppVersion.h"
#include "model/LaunchOptions.h"
#include "screenshots/SnapshotRenderer.h"
#include "shell/Application.h"
#include "widgets/IconTiles.h"
#include "widgets/Theme.h"

#include <QApplication>

#include <cstdio>

namespace ProcessEntry {

namespace {

void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// sysexits: command line usage error.
constexpr int usageError = 64;

} // namespace

int run(int argc, char **argv)
{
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

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setDesktopFileName(QStringLiteral("com.quorvex.app"));
    QApplication::setWindowIcon(AppIconImage::icon());

    // A second start shows the running one's window and leaves, so the tray
    // is never doubled and a second daemon never supervised.
    SingleInstance instance;
    if (instance.handOver())
        return 0;
    instance.listen();

    Theme::apply(Theme::desktopPreference().value_or(Theme::Scheme::light));
    auto model = std::make_unique<AppModel>(options.mock ? AppModel::Mode::mock : AppModel::Mode::live,
                                            ProcessRunner::applicationEnvironment());
    ApplicationShell shell(std::move(model));
    QObject::connect(&instance, &SingleInstance::showRequested, &shell, [&shell] { shell.model().showMainWindow(); });
    BenchHooks::install(shell.mainWindow());
    shell.launch();
    // SIGTERM quits the way the Quit command does, once everything is up.
    auto *termination = new TerminationSignal(&shell);
    QObject::connect(termination, &TerminationSignal::received, &shell, &ApplicationShell::quit);
    return app.exec();
}

} // namespace ProcessEntry
