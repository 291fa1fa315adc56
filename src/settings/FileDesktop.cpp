#include "settings/FileDesktop.h"

#include "widgets/FileChooser.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {
std::unique_ptr<FileDesktop> &installed()
{
    static std::unique_ptr<FileDesktop> desktop;
    return desktop;
}

const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");
}

FileDesktop &FileDesktop::current()
{
    if (!installed())
        installed() = std::make_unique<FreedesktopFiles>();
    return *installed();
}

void FileDesktop::replace(std::unique_ptr<FileDesktop> desktop)
{
    installed() = std::move(desktop);
}

FreedesktopFiles::FreedesktopFiles()
    : m_openFolder(&FreedesktopFiles::openWithDesktop)
{
}

FreedesktopFiles::FreedesktopFiles(QDBusConnection bus, OpenFolder openFolder)
    : m_bus(std::move(bus))
    , m_openFolder(std::move(openFolder))
{
}

QDBusConnection &FreedesktopFiles::bus()
{
    // Connecting waits for the bus: done on first use, when the window has
    // long been connected to it for other reasons, not when the page is built.
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    return *m_bus;
}

void FreedesktopFiles::openWithDesktop(const QString &folder, std::function<void(bool opened)> answer)
{
    // The desktop's own opener, started directly: Qt's URL handler goes the
    // same way, but only complains on standard error, where a desktop user
    // never looks, and the caller tells the user instead.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        answer(false);
        return;
    }
    auto *process = new QProcess;
    process->setProgram(opener);
    process->setArguments({folder});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Answered once: by its end, by a failed start, or by the limit.
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(answer));
    auto settle = [pending](bool opened) {
        if (std::function<void(bool)> told = std::exchange(*pending, {}))
            told(opened);
    };
    QObject::connect(process, &QProcess::finished, process, [process, settle](int code, QProcess::ExitStatus status) {
        settle(status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, settle](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        settle(false);
        process->deleteLater();
    });
    // Past the limit nothing is told; the process object stays until the
    // opener ends, since deleting it would kill what the opener runs.
    QTimer::singleShot(openerMilliseconds, process, [settle] { settle(true); });
    process->start();
}

void FreedesktopFiles::reveal(const QString &path, std::function<void()> unable)
{
    const QString folder = QFileInfo(path).absolutePath();
    auto openFolder = [folder, open = m_openFolder, unable = std::move(unable)] {
        open(folder, [unable](bool opened) {
            if (!opened && unable)
                unable();
        });
    };
    if (!bus().isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       fileManagerService, QStringLiteral("ShowItems"));
    call << QStringList{QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded())} << QString();
    // Without waiting, and not for long: a session bus or a file manager that
    // does not answer must neither hold up the window nor leave the user with
    // nothing. Without a file manager the bus refuses at once.
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, answerMilliseconds));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, openFolder = std::move(openFolder)] {
                         if (watcher->isError())
                             openFolder();
                         watcher->deleteLater();
                     });
}

void FreedesktopFiles::chooseExistingFile(QWidget *parent, const QString &title, const QString &prompt,
                                          const QString &startFolder, std::function<void(const QString &path)> chosen)
{
    if (FileChooser::raiseOpenOver(parent))
        return;
    // Over the page and answered through its signal rather than a loop of its
    // own; closing it or the page going away gives it up safely.
    auto *dialog = new FileChooser(parent, title, startFolder);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFilter(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    dialog->setLabelText(QFileDialog::Accept, prompt);
    dialog->ask(std::move(chosen));
}
