#include "daemon/RelativeTime.h"

#include <QLocale>

namespace {

QString ago(qint64 count, const QString &unit)
{
    return QString::number(count) + u' ' + unit + QStringLiteral(" ago");
}

// Whole calendar months from `from` to `to` (never negative).
int wholeMonths(const QDateTime &from, const QDateTime &to)
{
    int months = (to.date().year() - from.date().year()) * 12 + (to.date().month() - from.date().month());
    while (months > 0 && from.addMonths(months) > to)
        --months;
    return qMax(months, 0);
}

// Whole local days from `from` to `to`: across a daylight-saving change a
// day is still the step to the same wall-clock time.
qint64 wholeDays(const QDateTime &from, const QDateTime &to)
{
    qint64 days = from.date().daysTo(to.date());
    while (days > 0 && from.addDays(days) > to)
        --days;
    return qMax<qint64>(days, 0);
}

// Drops the unquoted fields written with one of `letters` from a Qt
// date-time format, each with the characters before it that `separates`
// accepts.
QString withoutFields(const QString &format, QStringView letters, bool (*separates)(QChar))
{
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && letters.contains(c)) {
            while (!out.isEmpty() && separates(out.back()))
                out.chop(1);
            continue;
        }
        out.append(c);
    }
    return out.trimmed();
}

// Drops the time-zone field ("t") with the blank before it: the locale's
// long time without the zone is what the platform calls the standard
// (medium) time style.
QString withoutTimeZone(const QString &format)
{
    QString out = withoutFields(format, u"t", [](QChar c) { return c.isSpace(); });
    out.remove(QStringLiteral("()"));
    return out.trimmed();
}

// Drops the seconds and fraction fields with the separator written before them.
QString withoutSeconds(const QString &format)
{
    return withoutFields(format, u"sz", [](QChar c) { return !c.isLetter() && c != u'\''; });
}

bool dayBeforeMonth(const QString &dateFormat)
{
    bool quoted = false;
    for (const QChar c : dateFormat) {
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && c == u'd')
            return true;
        else if (!quoted && c == u'M')
            return false;
    }
    return false;
}

} // namespace

namespace RelativeTime {

QString shortText(const std::optional<QDateTime> &date, const QDateTime &now)
{
    if (!date || !date->isValid())
        return QStringLiteral("None");
    const qint64 elapsedMs = date->msecsTo(now);
    if (elapsedMs < 5000)
        return QStringLiteral("now");
    if (elapsedMs < 60000)
        return QString::number(elapsedMs / 1000) + QStringLiteral(" s ago");

    const QDateTime from = date->toLocalTime();
    const QDateTime to = now.toLocalTime();
    if (const int months = wholeMonths(from, to); months >= 12)
        return ago(months / 12, QStringLiteral("yr."));
    else if (months >= 1)
        return ago(months, QStringLiteral("mo."));
    if (const qint64 days = wholeDays(from, to); days >= 7)
        return ago(days / 7, QStringLiteral("wk."));
    else if (days == 1)
        return QStringLiteral("1 day ago");
    else if (days > 1)
        return ago(days, QStringLiteral("days"));
    const qint64 elapsedSeconds = elapsedMs / 1000;
    if (elapsedSeconds >= 3600)
        return ago(elapsedSeconds / 3600, QStringLiteral("hr."));
    return ago(elapsedSeconds / 60, QStringLiteral("min."));
}

QString clock(const std::optional<QDateTime> &date, const QDateTime &now)
{
    if (!date || !date->isValid())
        return QStringLiteral("None");
    const QLocale locale;
    const QDateTime local = date->toLocalTime();
    const QDate today = now.toLocalTime().date();
    if (local.date() == today)
        return locale.toString(local.time(), withoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
    if (local.date() == today.addDays(-1))
        return QStringLiteral("Yesterday ") + locale.toString(local.time(), shortTimeFormat(locale));
    const QString monthDay = dayBeforeMonth(locale.dateFormat(QLocale::ShortFormat))
        ? QStringLiteral("d MMM, ")
        : QStringLiteral("MMM d, ");
    return locale.toString(local, monthDay + shortTimeFormat(locale));
}

QString shortTimeFormat(const QLocale &locale)
{
    return withoutSeconds(locale.timeFormat(QLocale::ShortFormat));
}

} // namespace RelativeTime
