#include "model/ToolSafety.h"

#include "daemon/DaemonDiscovery.h"
#include "daemon/OtherWriters.h"
#include "model/AppModel.h"

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <optional>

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

// An entry passed on the way to the file: `folder` holds `entry`. Both are
// paths without symbolic links.
struct Step {
    QString folder;
    QString entry;

    bool operator==(const Step &) const = default;
};

struct Way {
    QList<Step> steps; // in the order they are passed, each once
    QString file;      // where the way ends
};

// The way the system takes from `path` to the file it names, entry by entry,
// following every symbolic link wherever it lies. None when the way breaks
// off or holds more links than the system would follow.
std::optional<Way> wayTo(const QString &path)
{
    constexpr int linkLimit = 40;
    const QString root = QStringLiteral("/");
    // Not cleaned: ".." after a link leads where the link leads, not back.
    const QString absolute = path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
    QStringList pending = absolute.split(u'/', Qt::SkipEmptyParts);
    QString current = root;
    Way way;
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        // `current` holds no link, so its parent is the one the system takes.
        if (name == QLatin1String("..")) {
            current = QFileInfo(current).path();
            continue;
        }
        const QString next = current == root ? root + name : current + u'/' + name;
        const QByteArray encoded = QFile::encodeName(next);
        struct stat info {};
        if (::lstat(encoded.constData(), &info) != 0)
            return std::nullopt;
        if (const Step step{current, next}; !way.steps.contains(step))
            way.steps.append(step);
        if (S_ISLNK(info.st_mode)) {
            if (++links > linkLimit)
                return std::nullopt;
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length = ::readlink(encoded.constData(), target.data(), size_t(target.size()));
            if (length <= 0 || length >= target.size())
                return std::nullopt;
            target.truncate(length);
            if (target.startsWith('/'))
                current = root;
            pending = QFile::decodeName(target).split(u'/', Qt::SkipEmptyParts) + pending;
            continue;
        }
        if (!pending.isEmpty() && !S_ISDIR(info.st_mode))
            return std::nullopt;
        current = next;
    }
    way.file = current;
    return way;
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
    if (QFileInfo(chosenPath).canonicalFilePath().isEmpty())
        return chosenPath;

    const uid_t user = ::geteuid();
    const std::optional<Way> way = wayTo(chosenPath);
    const QString resolved = way ? way->file : QFileInfo(chosenPath).canonicalFilePath();
    const QString name = QFileInfo(resolved).fileName();
    const QString fileRefused = quoted(name) + QStringLiteral(" can be changed by other users, so the app won’t run it. "
                                                              "Choose a file that only you or the system can change.");
    struct stat info {};
    if (!way || ::stat(QFile::encodeName(resolved).constData(), &info) != 0)
        return std::unexpected(fileRefused);
    if (const OtherWriters writers = writersOf(info, user); !writers.isEmpty())
        return std::unexpected(fileRefused + whoElse(writers, QStringLiteral("it")));
    // Whoever may write a folder on the way can swap the file, a link or a
    // folder below for another. Above the file's own folder a shared folder
    // with the sticky bit (such as /tmp) is fine: nobody but the owner of an
    // entry in it, or the folder's owner, may rename or remove that entry.
    // Nearest the file first, so that a refusal names the folder that
    // matters most.
    for (qsizetype at = way->steps.size() - 1; at >= 0; --at) {
        const Step &step = way->steps.at(at);
        const bool ownFolder = step.entry == resolved;
        // The entry this folder holds, not the file at the end: a link, or a
        // folder on the way, is what others could swap there.
        const QString folderRefused = quoted(QFileInfo(step.entry).fileName())
                                      + QStringLiteral(" is in a folder that other users can change (") + step.folder
                                      + QStringLiteral("), so the app won’t run it. "
                                                       "Choose a file in a folder that only you or the system can change.");
        struct stat folderInfo {};
        struct stat entryInfo {};
        const bool known = ::stat(QFile::encodeName(step.folder).constData(), &folderInfo) == 0
            && ::lstat(QFile::encodeName(step.entry).constData(), &entryInfo) == 0;
        if (!known)
            return std::unexpected(folderRefused);
        OtherWriters writers = writersOf(folderInfo, user);
        if (!writers.isEmpty() && !ownFolder && (folderInfo.st_mode & S_ISVTX)) {
            writers = otherWriters(folderInfo.st_uid, folderInfo.st_gid, 0, user);
            writers.accounts += otherWriters(entryInfo.st_uid, entryInfo.st_gid, 0, user).accounts;
            writers.accounts.sort();
            writers.accounts.removeDuplicates();
        }
        if (!writers.isEmpty())
            return std::unexpected(folderRefused + whoElse(writers, QStringLiteral("that folder")));
    }
    return resolved;
}

std::optional<QString> refusal(const CLILocation &tool)
{
    // Only a tool the user picked: the others were never judged by these
    // rules, and a picked path may be a link that was re-pointed since.
    if (tool.source != CLILocation::Source::userChoice)
        return std::nullopt;
    const std::expected<QString, QString> vetted = vet(tool.path);
    if (vetted)
        return std::nullopt;
    return vetted.error();
}

void choose(AppModel &model, const QString &chosenPath)
{
    if (!DaemonDiscovery::isExecutable(chosenPath)) {
        model.chooseCLI(chosenPath);
        return;
    }
    // Kept as picked: a link stays a link, so that a tool whose link is
    // re-pointed (a new version behind it) is still the one found.
    if (const std::expected<QString, QString> vetted = vet(chosenPath); !vetted) {
        model.showError(ErrorScope::cli(), vetted.error());
        return;
    }
    model.chooseCLI(chosenPath);
}

}
