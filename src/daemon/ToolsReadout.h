#pragma once

#include "daemon/ControlRecords.h"

#include <QString>

// The guest-tools line of the VM page. The daemon can only read the tools'
// state while a VM runs, so the last word seen while running is remembered
// for the rest of the process and shown, marked as such, while it is not.
namespace ToolsReadout {

struct Display {
    QString text;            // the short status
    bool isWarning = false;  // shown in a warning colour
    QString help;            // the tooltip

    bool operator==(const Display &) const = default;
};

// Reads the VM's tools state and, for a running VM with "installed" or
// "outdated" tools, remembers that word under its VM key. Main thread only:
// the memory has no lock.
Display describe(const VmEntry &vm);

} // namespace ToolsReadout
