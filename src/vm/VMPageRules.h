#pragma once

#include "daemon/ControlRecords.h"
#include "daemon/PowerState.h"

#include <QDateTime>
#include <QMap>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

// The decisions of the VM page that do not need a widget: which power verbs a
// state allows, the texts derived from daemon values, and the masking of
// secrets in texts the page displays. Kept apart so each rule reads in one
// place and can be checked without building the page.
namespace VMPageRules {

// Whether a VM in `state` accepts `action`.
bool allows(const PowerState &state, PowerAction action);

// The tooltip of a power verb: what it does when the state allows it ("" for
// pause and kill, whose menu items carry no help), else why it is off.
QString powerHelp(PowerAction action, const PowerState &state);

// A date in the abbreviated date style with the short time, in the user's
// locale and time zone ("Dec 14, 2026, 3:04 PM").
QString dateTimeText(const QDateTime &date);

// A snapshot row's date line. Dates newer than 48 hours (and future ones)
// also get the relative age.
QString snapshotDateText(const std::optional<QString> &date, const QDateTime &now);

// The preview's width-to-height ratio for an image of `size`.
double previewAspect(std::optional<QSizeF> imageSize);

// The keys of the manual-setup snippets in display order: the well-known
// agents first, then the rest by character code.
QStringList snippetKeys(const QMap<QString, QString> &snippets);
// The picker label of a snippet key.
QString snippetKeyName(const QString &key);
// The key whose snippet is shown for a selection.
QString shownSnippetKey(const QMap<QString, QString> &snippets, const QString &selection);

// `text` with every known secret and every "Bearer <token>" replaced by
// bullets, for display only; empty secrets are ignored.
QString maskSecrets(QString text, const QStringList &secrets);

// Trimming of typed texts. A snapshot's name loses white space except line
// breaks; its description loses all white space at the ends (empty: none);
// a sign-in account loses spaces and tabs only.
QString trimmedSnapshotName(const QString &name);
std::optional<QString> trimmedSnapshotDescription(const QString &description);
QString trimmedAccount(const QString &account);

} // namespace VMPageRules
