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
    : FreedesktopFiles(QDBusConnection::sessionBus(),
                       [](const QString &folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); })
{
}

FreedesktopFiles::FreedesktopFiles(QDBusConnection bus, OpenFolder openFolder)
    : m_bus(std::move(bus))
    , m_openFolder(std::move(openFolder))
{
}

void FreedesktopFiles::reveal(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDBusConnectionInterface *busInterface = m_bus.isConnected() ? m_bus.interface() : nullptr;
    const bool offered = busInterface
        && (busInterface->isServiceRegistered(fileManagerService).value()
            || busInterface->activatableServiceNames().value().contains(fileManagerService));
    if (!offered) {
        m_openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       fileManagerService, QStringLiteral("ShowItems"));
    call << QStringList{QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded())} << QString();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder, open = m_openFolder] {
        if (watcher->isError())
            open(folder);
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
