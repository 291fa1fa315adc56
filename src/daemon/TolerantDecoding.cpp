/*
 * Lenient readers for JSON fields and a strict date parser. The bool, integer and text readers
 * accept several JSON types (words such as "yes", whole-valued numbers, arrays of strings) and
 * give nullopt when nothing fits; the public overloads for values and const references share the
 * same templates. parseJsonBytes turns raw bytes into a value, accepting a lone top-level scalar,
 * and reports unparsable bytes as a dataCorrupted DecodeError. APIDates::parse tries RFC 3339 with
 * a fraction, then without one, then three local wall-clock forms read in the system zone as
 * captured on first use.
 */
#include "daemon/TolerantDecoding.h"

#include <QLocale>
#include <QTimeZone>

#include <cmath>
#include <limits>

DecodeError DecodeError::typeMismatch(const QString &description)
{
    return {Kind::typeMismatch, {}, {}, description};
}

DecodeError DecodeError::keyNotFound(const QString &key, const QString &description)
{
    return {Kind::keyNotFound, {}, key, description};
}

DecodeError DecodeError::dataCorrupted(const QString &description)
{
    return {Kind::dataCorrupted, {}, {}, description};
}

namespace {

// Qt keeps JSON integers that fit 64 bits exactly, but reports every number
// as a double; toInteger() gives the default for anything with a fraction or
// out of range, so asking twice with different defaults tells them apart.
template<class Value>
std::optional<qint64> exactInteger(const Value &value)
{
    const qint64 first = value.toInteger(0);
    // A nonzero first answer is the integer itself. For 0 the second call returns 0 too, while 2.5
    // yields 0 and then 1 and so gives nullopt.
    if (first != 0 || value.toInteger(1) == 0)
        return first;
    return std::nullopt;
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Optional sign and one or more ASCII digits, nothing else, fitting 64 bits.
std::optional<qint64> parseDecimal(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    // A lone "+" or "-" and the empty string both end at the check below with nullopt.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the most negative value fits.
    qint64 accumulated = 0;
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        if (!isAsciiDigit(text[i]))
            return std::nullopt;
        const int digit = text[i].unicode() - '0';
        // Rejects any digit that would take the negative accumulator below the 64-bit minimum.
        // "-9223372036854775808" fits, while "9223372036854775808" reaches the minimum and is
        // refused when negated below.
        if (accumulated < (minimum + digit) / 10)
            return std::nullopt;
        accumulated = accumulated * 10 - digit;
    }
    if (negative)
        return accumulated;
    if (accumulated == minimum)
        return std::nullopt;
    return -accumulated;
}

std::optional<QString> nonEmpty(QString text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

template<class Value>
std::optional<bool> readBool(const Value &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        // Numbers with a fraction give nullopt; any nonzero integer, such as -3, reads as true.
        if (const auto integer = exactInteger(value))
            return *integer != 0;
        return std::nullopt;
    case QJsonValue::String: {
        // Lowercased first, so "YES" and "On" are accepted; any other word, "" and "2" included,
        // gives nullopt.
        const QString word = value.toString().toLower();
        if (word == u"true" || word == u"on" || word == u"yes" || word == u"1")
            return true;
        if (word == u"false" || word == u"off" || word == u"no" || word == u"0")
            return false;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

template<class Value>
std::optional<qint64> readInt(const Value &value)
{
    switch (value.type()) {
    case QJsonValue::Double: {
        if (const auto integer = exactInteger(value))
            return integer;
        const double number = value.toDouble();
        // 2^63 is exactly representable; the range is [-2^63, 2^63).
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(number) || number < -limit || number >= limit)
            return std::nullopt;
        // Doubles that toInteger would not take are truncated toward zero: 2.9 gives 2 and -2.9
        // gives -2. NaN, infinities and values such as 1e19 give nullopt.
        return static_cast<qint64>(std::trunc(number));
    }
    case QJsonValue::String:
        // No trimming and no other syntax: " 12", "1.5" and "0x10" all give nullopt.
        return parseDecimal(value.toString());
    default:
        return std::nullopt;
    }
}

template<class Value>
std::optional<QString> readText(const Value &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        // An empty string reads as absent, the same as null.
        return nonEmpty(value.toString());
    case QJsonValue::Double:
        if (const auto integer = exactInteger(value))
            return QString::number(*integer);
        // The shortest form that reads back as the same double, so 0.1 becomes "0.1" rather than a
        // long expansion.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // ["a","b"] gives "a\nb". A single non-string element voids the whole value, and [] or [""]
    // give nullopt.
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        QString joined;
        bool first = true;
        for (const QJsonValue &element : array) {
            if (!element.isString())
                return std::nullopt;
            if (!first)
                joined += u'\n';
            joined += element.toString();
            first = false;
        }
        return nonEmpty(std::move(joined));
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<bool> lenientBool(const QJsonValue &value)
{
    return readBool(value);
}

std::optional<bool> lenientBool(QJsonValueConstRef value)
{
    return readBool(value);
}

// Anything unreadable, not only a missing value, falls back to defaultValue.
bool lenientBool(const QJsonValue &value, bool defaultValue)
{
    return readBool(value).value_or(defaultValue);
}

std::optional<qint64> lenientInt(const QJsonValue &value)
{
    return readInt(value);
}

std::optional<qint64> lenientInt(QJsonValueConstRef value)
{
    return readInt(value);
}

std::optional<QString> lenientText(const QJsonValue &value)
{
    return readText(value);
}

std::optional<QString> lenientText(QJsonValueConstRef value)
{
    return readText(value);
}

QStringList textList(const QJsonValue &value)
{
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    QStringList texts;
    texts.reserve(array.size());
    for (const QJsonValue &element : array) {
        // All or nothing: one non-string element gives an empty list, the same as a value that is
        // not an array.
        if (!element.isString())
            return {};
        texts.append(element.toString());
    }
    return texts;
}

QMap<QString, QString> textDictionary(const QJsonObject &object)
{
    QMap<QString, QString> map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Entries that cannot be read as text (null, objects, empty strings, mixed arrays) are
        // left out instead of failing the whole map.
        if (auto text = lenientText(*it))
            map.insert(it.key(), std::move(*text));
    }
    return map;
}

QMap<QString, QString> textDictionary(const QJsonValue &value)
{
    if (!value.isObject())
        return {};
    return textDictionary(value.toObject());
}

QJsonValue parseJsonBytes(const QByteArray &bytes, DecodeError *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Qt refuses a lone scalar at the top level. Such a reply is valid JSON
        // of the wrong type, which callers report differently from garbage.
        const QJsonDocument wrapped = QJsonDocument::fromJson('[' + bytes + ']');
        if (wrapped.isArray() && wrapped.array().size() == 1)
            return wrapped.array().at(0);
        if (error)
            *error = DecodeError::dataCorrupted(
                QStringLiteral("The given data was not valid JSON (%1 at offset %2).")
                    .arg(parseError.errorString())
                    .arg(parseError.offset));
        // Undefined is the failure value; the error is written only when the caller passed a
        // pointer.
        return QJsonValue(QJsonValue::Undefined);
    }
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    if (error)
        *error = DecodeError::dataCorrupted(QStringLiteral("The given data was not valid JSON."));
    return QJsonValue(QJsonValue::Undefined);
}

// ---------------------------------------------------------------------------
// Dates. Qt's own ISO parser is more lenient than the daemon's formats allow
// (a bare date, minutes without seconds, a comma before the fraction, an
// offset without a colon), so each accepted form is matched by hand.

namespace {

struct Cursor {
    QStringView text;
    qsizetype pos = 0;

    // Each reader advances pos only on success, so a failed literal or digits call leaves the
    // cursor where it was.
    bool atEnd() const { return pos == text.size(); }
    bool literal(char16_t c)
    {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Exactly `count` ASCII digits.
    std::optional<int> digits(int count)
    {
        // Exact width: "2024-1-05" fails because "1-" is not two digits.
        if (pos + count > text.size())
            return std::nullopt;
        int result = 0;
        for (int i = 0; i < count; ++i) {
            const QChar c = text[pos + i];
            if (!isAsciiDigit(c))
                return std::nullopt;
            result = result * 10 + (c.unicode() - '0');
        }
        pos += count;
        return result;
    }
};

struct WallClock {
    QDate date;
    QTime time;
};

std::optional<QDate> readDate(Cursor &cursor)
{
    const auto year = cursor.digits(4);
    if (!year || !cursor.literal(u'-'))
        return std::nullopt;
    const auto month = cursor.digits(2);
    if (!month || !cursor.literal(u'-'))
        return std::nullopt;
    const auto day = cursor.digits(2);
    if (!day)
        return std::nullopt;
    // QDate checks the calendar, so a date such as 2023-02-29 is rejected here.
    const QDate date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// HH:mm, then :ss when `withSeconds`.
std::optional<QTime> readTime(Cursor &cursor, bool withSeconds)
{
    const auto hour = cursor.digits(2);
    if (!hour || !cursor.literal(u':'))
        return std::nullopt;
    const auto minute = cursor.digits(2);
    if (!minute)
        return std::nullopt;
    int second = 0;
    if (withSeconds) {
        if (!cursor.literal(u':'))
            return std::nullopt;
        const auto s = cursor.digits(2);
        if (!s)
            return std::nullopt;
        second = *s;
    }
    // Leap seconds such as 23:59:60 are refused.
    if (*hour > 23 || *minute > 59 || second > 59)
        return std::nullopt;
    return QTime(*hour, *minute, second);
}

qint64 epochMilliseconds(QDate date, QTime time)
{
    constexpr qint64 unixEpochJulianDay = 2440588;
    // Julian day 2440588 is 1970-01-01, so the value is computed directly as UTC with no zone
    // lookup. For example, 1970-01-02T00:00:01 gives 86400000 + 1000.
    return (date.toJulianDay() - unixEpochJulianDay) * 86400000LL + time.msecsSinceStartOfDay();
}

// RFC 3339 internet date-time: the fraction is required when `fractional`
// and forbidden otherwise, mirroring the two formatters tried in turn.
std::optional<QDateTime> parseInternet(QStringView text, bool fractional)
{
    Cursor cursor{text};
    const auto date = readDate(cursor);
    if (!date || !cursor.literal(u'T'))
        return std::nullopt;
    const auto time = readTime(cursor, true);
    if (!time)
        return std::nullopt;
    int milliseconds = 0;
    if (fractional) {
        if (!cursor.literal(u'.'))
            return std::nullopt;
        int count = 0;
        // ".123456" keeps 123: extra digits are cut off, not rounded.
        while (!cursor.atEnd() && isAsciiDigit(cursor.text[cursor.pos])) {
            // Only milliseconds survive in a QDateTime; later digits are dropped.
            if (count < 3)
                milliseconds = milliseconds * 10 + (cursor.text[cursor.pos].unicode() - '0');
            ++count;
            ++cursor.pos;
        }
        if (count == 0)
            return std::nullopt;
        // Scales short fractions to milliseconds: ".5" has one digit and becomes 5 × 10 × 10 =
        // 500.
        for (int i = count; i < 3; ++i)
            milliseconds *= 10;
    }
    int offsetSeconds = 0;
    if (!cursor.literal(u'Z')) {
        int sign = 0;
        if (cursor.literal(u'+'))
            sign = 1;
        else if (cursor.literal(u'-'))
            sign = -1;
        else
            return std::nullopt;
        const auto hours = cursor.digits(2);
        if (!hours || !cursor.literal(u':'))
            return std::nullopt;
        const auto minutes = cursor.digits(2);
        if (!minutes || *hours > 23 || *minutes > 59)
            return std::nullopt;
        // The offset is subtracted below, so "10:00:00+02:00" is 08:00 UTC.
        offsetSeconds = sign * (*hours * 3600 + *minutes * 60);
    }
    if (!cursor.atEnd())
        return std::nullopt;
    const qint64 ms = epochMilliseconds(*date, *time) + milliseconds - qint64(offsetSeconds) * 1000;
    // The result is always in UTC, whatever offset the text carried.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

enum class LocalForm { spaceSeconds, spaceMinutes, tSeconds };

std::optional<WallClock> parseLocal(QStringView text, LocalForm form)
{
    Cursor cursor{text};
    const auto date = readDate(cursor);
    // Only tSeconds takes a 'T'; both space forms take a blank, and they differ only in whether
    // seconds follow.
    if (!date || !cursor.literal(form == LocalForm::tSeconds ? u'T' : u' '))
        return std::nullopt;
    const auto time = readTime(cursor, form != LocalForm::spaceMinutes);
    if (!time || !cursor.atEnd())
        return std::nullopt;
    return WallClock{*date, *time};
}

// The zone in effect when the local forms were first needed, kept for the
// life of the process like the formatters it stands for.
const QTimeZone &localFormatsZone()
{
    // The zone is read once, so a later change of the system zone does not affect local forms
    // parsed afterwards.
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return zone;
}

bool isTrimmable(QChar c)
{
    // Unicode white space and line breaks; QChar::isSpace covers both.
    return c.isSpace();
}

} // namespace

namespace APIDates {

std::optional<QDateTime> parse(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Trims white space and line breaks at both ends; inner characters are left for the form
    // matchers to reject.
    while (begin < end && isTrimmable(text[begin]))
        ++begin;
    while (end > begin && isTrimmable(text[end - 1]))
        --end;
    const QStringView trimmed = text.sliced(begin, end - begin);
    if (trimmed.isEmpty())
        return std::nullopt;
    // The two internet forms cannot both match, since one requires a fraction and the other
    // forbids it.
    if (auto exact = parseInternet(trimmed, true))
        return exact;
    if (auto exact = parseInternet(trimmed, false))
        return exact;
    for (const LocalForm form : {LocalForm::spaceSeconds, LocalForm::spaceMinutes, LocalForm::tSeconds}) {
        if (const auto wall = parseLocal(trimmed, form)) {
            const QTimeZone &zone = localFormatsZone();
            // Without a readable system zone, Qt's own idea of local time is the best left.
            const QDateTime local = zone.isValid() ? QDateTime(wall->date, wall->time, zone)
                                                   : QDateTime(wall->date, wall->time, Qt::LocalTime);
            // An invalid constructed time moves on to the next form. The forms are mutually
            // exclusive, so in effect the result is nullopt.
            if (local.isValid())
                return local;
        }
    }
    return std::nullopt;
}

std::optional<QDateTime> parse(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return parse(QStringView(*text));
}

QString formatFractional(const QDateTime &dateTime)
{
    // Written by hand: QDateTime::toString follows locale conventions we do not want here.
    const QDateTime utc = dateTime.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    // Always UTC with exactly three fraction digits, for example "2024-03-05T07:08:09.010Z".
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", date.year(), date.month(), date.day(),
                             time.hour(), time.minute(), time.second(), time.msec());
}

} // namespace APIDates
