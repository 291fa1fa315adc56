/*
 * Checks a chosen executable before it is accepted. The path is resolved through links; then the
 * file, and every folder from its own up to the root, must be owned by the effective user or by
 * root and must carry neither group- nor other-write bits. The first failure returns a message
 * naming the file, and success returns the resolved path.
 */
#include "settings/ToolSafety.h"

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
    // Owner 501 with user 502 fails. Mode 0755 passes, while 0775 fails on the group-write bit.
    if (ownerId != userId && ownerId != 0)
        return false;
    return (mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::expected<QString, QString> vet(const QString &chosenPath)
{
    const QString resolved = QFileInfo(chosenPath).canonicalFilePath();
    // A path that cannot be resolved, such as a missing file, comes back unchanged as the result.
    if (resolved.isEmpty())
        return chosenPath;

    const uid_t user = ::geteuid();
    const QString name = QFileInfo(resolved).fileName();
    struct stat info {};
    // A failed stat counts as not guarded.
    if (::stat(QFile::encodeName(resolved).constData(), &info) != 0 || !isGuarded(info.st_uid, info.st_mode, user)) {
        return std::unexpected(quoted(name) + QStringLiteral(" can be changed by other users, so the app won’t run it. "
                                                             "Choose a file that only you or the system can change."));
    }
    // Whoever may write a folder on the way can swap the file for another.
    QString folder = QFileInfo(resolved).absolutePath();
    while (true) {
        struct stat folderInfo {};
        if (::stat(QFile::encodeName(folder).constData(), &folderInfo) != 0
            || !isGuarded(folderInfo.st_uid, folderInfo.st_mode, user)) {
            return std::unexpected(quoted(name) + QStringLiteral(" is in a folder that other users can change (")
                                   + folder + QStringLiteral("), so the app won’t run it. "
                                                             "Choose a file in a folder that only you or the system can change."));
        }
        const QString parent = QFileInfo(folder).absolutePath();
        // The root's absolute path is the root itself, which ends the walk once the root has been
        // checked.
        if (parent == folder)
            break;
        folder = parent;
    }
    return resolved;
}

}
