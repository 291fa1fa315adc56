#include "model/ToolSafety.h"

#include "daemon/DaemonDiscovery.h"
#include "daemon/OtherWriters.h"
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

// Who else can change the file or folder, for the end of a refusal;
// `subject` names it ("it", "that folder").
QString whoElse(const OtherWriters &writers, const QString &subject)
{
    if (writers.everyone)
        return QStringLiteral(" Every account on this computer can change ") + subject + u'.';
    QString text;
    if (!writers.accounts.isEmpty())
        text += QStringLiteral(" Other accounts that can change ") + subject + QStringLiteral(": ")
                + writers.accounts.join(QStringLiteral(", ")) + u'.';
    if (writers.group)
        text += QStringLiteral(" Every member of the group ") + quoted(*writers.group) + QStringLiteral(" can change ") + subject
                + u'.';
    return text;
}

// Who besides the user and the system may change what `info` describes;
// the account tables are read only when the mode alone does not settle it.
OtherWriters writersOf(const struct stat &info, uid_t user)
{
    if (isGuarded(info.st_uid, info.st_mode, user))
        return {};
    return otherWriters(info.st_uid, info.st_gid, info.st_mode, user);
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
    const QString fileRefused = quoted(name) + QStringLiteral(" can be changed by other users, so the app won’t run it. "
                                                              "Choose a file that only you or the system can change.");
    struct stat info {};
    if (::stat(QFile::encodeName(resolved).constData(), &info) != 0)
        return std::unexpected(fileRefused);
    if (const OtherWriters writers = writersOf(info, user); !writers.isEmpty())
        return std::unexpected(fileRefused + whoElse(writers, QStringLiteral("it")));
    // Whoever may write a folder on the way can swap the file, or a folder
    // below, for another. Above the file's own folder a shared folder with the
    // sticky bit (such as /tmp) is fine: nobody but the owner of an entry in
    // it, or the folder's owner, may rename or remove that entry.
    QString child = resolved;
    QString folder = QFileInfo(resolved).absolutePath();
    bool ownFolder = true;
    while (true) {
        const QString folderRefused = quoted(name) + QStringLiteral(" is in a folder that other users can change (") + folder
                                      + QStringLiteral("), so the app won’t run it. "
                                                       "Choose a file in a folder that only you or the system can change.");
        struct stat folderInfo {};
        struct stat childInfo {};
        const bool known = ::stat(QFile::encodeName(folder).constData(), &folderInfo) == 0
            && ::lstat(QFile::encodeName(child).constData(), &childInfo) == 0;
        if (!known)
            return std::unexpected(folderRefused);
        OtherWriters writers = writersOf(folderInfo, user);
        if (!writers.isEmpty() && !ownFolder && (folderInfo.st_mode & S_ISVTX)) {
            writers = otherWriters(folderInfo.st_uid, folderInfo.st_gid, 0, user);
            writers.accounts += otherWriters(childInfo.st_uid, childInfo.st_gid, 0, user).accounts;
            writers.accounts.sort();
            writers.accounts.removeDuplicates();
        }
        if (!writers.isEmpty())
            return std::unexpected(folderRefused + whoElse(writers, QStringLiteral("that folder")));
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
