#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

// The two time texts of snapshot rows and activity views. Both measure from
// the `now` they are given, never from the system clock, so a still scene
// rendered at a fixed time reads the same every time. Dates are shown in the
// local time zone; clock texts follow the default QLocale (the system
// locale unless the application sets another).
namespace RelativeTime {

// The age of a date. No date (or an invalid one): "None". Under 5 s, dates
// after `now` included: "now". Under 60 s: whole seconds, "12 s ago".
// Beyond, the largest whole calendar unit that has passed, numeric with
// abbreviated unit names:
//   "1 min. ago" … "59 min. ago", "1 hr. ago" … "23 hr. ago",
//   "1 day ago", "2 days ago" … "6 days ago", "1 wk. ago" … "4 wk. ago",
//   "1 mo. ago" … "11 mo. ago", "1 yr. ago", "2 yr. ago", …
// Days, months and years are counted on the local calendar (a day is from a
// time to the same wall-clock time the next day).
// Named shortText because "short" is taken by the language.
QString shortText(const std::optional<QDateTime> &date, const QDateTime &now);

// A point in time for a table column. No date: "None". On the same local day
// as `now`: the time with seconds ("3:04:05 PM"). On the day before:
// "Yesterday " and the short time ("Yesterday 11:59 PM"). Otherwise the
// abbreviated month, day and short time in the locale's day/month order
// ("Dec 14, 3:04 PM", "14 Dec, 15:04").
QString clock(const std::optional<QDateTime> &date, const QDateTime &now);

// The locale's short time format with hours and minutes only: Qt's short
// format of some locales carries seconds (the C locale's is "HH:mm:ss"),
// which a short time never shows.
QString shortTimeFormat(const QLocale &locale);

} // namespace RelativeTime
