#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// Symbol names (the system symbol names of the original platform, such as
// "pause.circle.fill") are the application's vocabulary for icons. Which names
// exist is decided by the application's own catalogue: the views draw an
// icon for every name in it.
namespace Symbols {

// Every symbol name the application can draw.
const QSet<QString> &catalogue();

bool exists(const QString &name);

// Whether the icon is drawn in its own colours instead of tinted.
bool keepsColours(const QString &name);

// The first candidate that the catalogue holds, else the fallback. The
// fallback itself is not checked: it is what the caller settles for.
QString first(const QStringList &candidates, const QString &fallback);

// The same over another catalogue, so callers can be shown a system where
// none of the candidates exists.
QString first(const QStringList &candidates, const QString &fallback, const QSet<QString> &available);

} // namespace Symbols
