#pragma once

#include "daemon/DaemonDiscovery.h"

#include <QString>

#include <expected>
#include <optional>

class AppModel;

// Whether a file the user picked may become the command-line tool, and may
// still run. The app runs that program at every daemon start and the login
// item runs it at login, so nobody but the user (or the system) may be able
// to replace it, nor re-point a link on the way to it.
namespace ToolSafety {

// The file's path with every symbolic link resolved, when it is safe: the
// file and every folder on the way to it, through every link, folders that
// hold a link included. Otherwise the message to show, which names who else
// could change it. A file that does not exist resolves to itself so that the
// model can refuse it in its own words.
std::expected<QString, QString> vet(const QString &chosenPath);

// Why the tool must not run now, judged by vet() on what it resolves to at
// this moment; none for a tool the user did not pick.
std::optional<QString> refusal(const CLILocation &tool);

// Owners and modes that only the user or the system can use to replace
// something, judged without asking who is in the group: the owner is the
// user or root, and neither the group nor others may write. What this
// refuses may still pass when the group is the owner's own (otherWriters).
bool isGuarded(uint ownerId, uint mode, uint userId);

// Makes a file the user picked the command-line tool, wherever it was
// picked. A file that cannot run goes to the model as it is, so that the
// model refuses it in its own words; a safe one goes as picked, a link as
// the link; any other is refused under the tool's error scope and not
// stored.
void choose(AppModel &model, const QString &chosenPath);
}
