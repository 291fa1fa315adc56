#include "settings/FileDesktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace {
std::unique_ptr<FileDesktop> &installed()
{
    static std::unique_ptr<FileDesktop> desktop;
    return desktop;
}

void openFolderOf(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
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

void FreedesktopFiles::reveal(const QString &path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *busInterface = bus.isConnected() ? bus.interface() : nullptr;
    const bool offered = busInterface
        && (busInterface->isServiceRegistered(fileManagerService).value()
            || busInterface->activatableServiceNames().value().contains(fileManagerService));
    if (!offered) {
        openFolderOf(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       fileManagerService, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, path] {
        if (watcher->isError())
            openFolderOf(path);
        watcher->deleteLater();
    });
}

std::optional<QString> FreedesktopFiles::chooseExistingFile(QWidget *parent, const QString &title, const QString &prompt,
                                                            const QString &startFolder)
{
    QFileDialog dialog(parent, title, startFolder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    return files.first();
}
