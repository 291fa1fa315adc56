#pragma once

#include "daemon/StatePaths.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A found command-line tool and where it was found.
struct CLILocation {
    enum class Source {
        userChoice,       // the path the user chose
        bundled,          // shipped with the application
        installRecord,    // the "cli" of install.json
        standardLocation, // one of the standard candidates
    };

    QString path;
    Source source = Source::standardLocation;

    bool operator==(const CLILocation &) const = default;
};

// Finding the command-line tool and a source checkout it can be installed
// from. Pure functions of the file system and their arguments.
namespace DaemonDiscovery {
// The names the tool has had, looked for in this order.
const QStringList &toolNames();

// A tool shipped with the application: "cli/<name>" in the resource
// directory, else an auxiliary executable of that name that is not a
// Mach-O file; never this process's own executable, whatever its name.
std::optional<QString> bundledCLI(const std::optional<QString> &resourceDirectory,
                                  const std::function<std::optional<QString>(const QString &name)> &auxiliaryExecutable);
// The same for an application installed in `applicationDirectory`: that
// folder serves both as resource directory and as the folder of auxiliary
// executables.
std::optional<QString> bundledCLI(const QString &applicationDirectory);

// The user's choice, the tool shipped with the application, the install
// record, then the standard candidates: the first that is executable.
std::optional<CLILocation> locateCLI(const std::optional<QString> &overridePath, const StatePaths &paths,
                                     const QStringList &candidates, const std::optional<QString> &bundled);

// A source checkout: the install record's "repo", then the folder two
// levels above an application bundle ending in ".app".
std::optional<QString> repositoryHint(const StatePaths &paths, const QString &bundlePath);

// home/.local/bin, /opt/homebrew/bin and /usr/local/bin for each tool name.
QStringList standardCLICandidates(const QString &home);

// Something that is not a folder exists at `path` (following a symbolic
// link) and the current user may execute it.
bool isExecutable(const QString &path);
// The file begins with one of the Mach-O or fat-binary magic numbers.
bool isMachO(const QString &path);
// `path` leads (through any links) to the running program's executable.
bool isOwnExecutable(const QString &path);
}
