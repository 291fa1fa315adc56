#include "model/ToolSafety.h"

#include "daemon/DaemonDiscovery.h"
#include "model/AppModel.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace ToolSafety {

namespace {
QString quoted(const QString &text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}
}

bool isGuarded(uint ownerId, uint mode, uint userId)
{
    if (ownerId != userId && ownerId != 0)
        return false;
    return (mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::expected<QString, QString> vet(const QString &chosenPath)
{
    const QString resolved = QFileInfo(chosenPath).canonicalFilePath();
    if (resolved.isEmpty())
        return chosenPath;

    const uid_t user = ::geteuid();
    const QString name = QFileInfo(resolved).fileName();
    struct stat info {};
    if (::stat(QFile::encodeName(resolved).constData(), &info) != 0 || !isGuarded(info.st_uid, info.st_mode, user)) {
        return std::unexpected(quoted(name) + QStringLiteral(" can be changed by other users, so the app won’t run it. "
                                                             "Choose a file that only you or the system can change."));
    }
    // Whoever may write a folder on the way can swap the file, or a folder
    // below, for another. Above the file's own folder a shared folder with the
    // sticky bit (such as /tmp) is fine: nobody but the owner of an entry in
    // it, or the folder's owner, may rename or remove that entry.
    QString child = resolved;
    QString folder = QFileInfo(resolved).absolutePath();
    bool ownFolder = true;
    while (true) {
        struct stat folderInfo {};
        struct stat childInfo {};
        const bool known = ::stat(QFile::encodeName(folder).constData(), &folderInfo) == 0
            && ::lstat(QFile::encodeName(child).constData(), &childInfo) == 0;
        bool safe = known && isGuarded(folderInfo.st_uid, folderInfo.st_mode, user);
        if (known && !safe && !ownFolder && (folderInfo.st_mode & S_ISVTX))
            safe = isGuarded(folderInfo.st_uid, 0, user) && isGuarded(childInfo.st_uid, 0, user);
        if (!safe) {
            return std::unexpected(quoted(name) + QStringLiteral(" is in a folder that other users can change (")
                                   + folder + QStringLiteral("), so the app won’t run it. "
                                                             "Choose a file in a folder that only you or the system can change."));
        }
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        child = folder;
        folder = parent;
        ownFolder = false;
    }
    return resolved;
}

void choose(AppModel &model, const QString &chosenPath)
{
    if (!DaemonDiscovery::isExecutable(chosenPath)) {
        model.chooseCLI(chosenPath);
        return;
    }
    const std::expected<QString, QString> vetted = vet(chosenPath);
    if (!vetted) {
        model.showError(ErrorScope::cli(), vetted.error());
        return;
    }
    model.chooseCLI(*vetted);
}

}
