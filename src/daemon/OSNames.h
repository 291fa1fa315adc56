#pragma once

#include "daemon/ControlRecords.h"

#include <QString>

#include <optional>

// Names of guest operating systems as the daemon reports them ("win-11",
// "ubuntu", …), turned into the names the pages show.
namespace OSNames {

// The display name of a known operating-system key, compared after Unicode
// lower-casing (no trimming: "win-11 " is not known).
std::optional<QString> name(const QString &key);

// A readable title for any key: split at "-" and "_", empty pieces dropped,
// the first character of each piece upper-cased, pieces joined by one blank.
// Also the last fallback for agent names and activity sources.
QString prettify(const QString &key);

} // namespace OSNames

// The name of a VM's operating system: the known name of its `os`, else the
// family's name ("Windows", "macOS", "Linux"), else `os` made readable, else
// "Other OS". A known family wins over an unlisted key: an unlisted Linux
// distribution reads "Linux".
QString osDisplayName(const VmEntry &vm);

// The symbol of a VM's tile: "pc", "apple.logo" (or what the catalogue has
// instead), "terminal" or "shippingbox", by its family.
QString osSymbol(const VmEntry &vm);
