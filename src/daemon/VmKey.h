#pragma once

#include <QString>
#include <QStringView>

// The daemon and the pages may spell one VM's identifier with or without
// braces, in either case and with stray whitespace. Everything that is keyed by
// VM (the model's per-VM tables, the activity feed's VM queries, notification
// grouping) compares this key instead of the identifier.
//
// Trims "{", "}", space, line feed and tab from both ends (repeatedly; inner
// characters stay), then lower-cases. Other whitespace such as a carriage
// return is deliberately kept: it is not part of the rule.
QString vmKey(QStringView identifier);
