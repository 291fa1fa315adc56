#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <expected>
#include <optional>

// The daemon's JSON is read by forgiving readers that never fail: a member of
// an unexpected JSON type counts as absent and the caller's default applies.
// Only a value that is not even of the right container type fails, and that
// failure is a typed value (DecodeError) so the HTTP client can describe it.

// A key of a JSON object or an index of a JSON list, as it appears in the
// coding path of a decoding error.
struct AnyCodingKey {
    QString stringValue;
    std::optional<qint64> intValue;

    static AnyCodingKey fromString(const QString &text) { return {text, std::nullopt}; }
    static AnyCodingKey fromInt(qint64 value) { return {QString::number(value), value}; }

    bool operator==(const AnyCodingKey &) const = default;
};

inline size_t qHash(const AnyCodingKey &key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.stringValue, key.intValue.has_value(), key.intValue.value_or(0));
}

struct DecodeError {
    enum class Kind {
        typeMismatch,  // a value of the wrong JSON type where a record or list was required
        valueNotFound, // a null where a value was required
        keyNotFound,   // a required identity member is missing
        dataCorrupted, // not JSON at all
    };

    Kind kind = Kind::dataCorrupted;
    // Where it failed, outermost first; empty for the top level.
    QList<AnyCodingKey> codingPath;
    // The missing member's name (keyNotFound only).
    QString key;
    // A developer-facing description, e.g. "A VM entry has no uuid".
    QString description;

    bool operator==(const DecodeError &) const = default;

    static DecodeError typeMismatch(const QString &description);
    static DecodeError keyNotFound(const QString &key, const QString &description);
    static DecodeError dataCorrupted(const QString &description);
};

template<class T>
using Decoded = std::expected<T, DecodeError>;

// The readers. They look at one JSON value (a missing member is Undefined)
// and never fail.
std::optional<bool> lenientBool(const QJsonValue &value);
bool lenientBool(const QJsonValue &value, bool defaultValue);
std::optional<qint64> lenientInt(const QJsonValue &value);
std::optional<QString> lenientText(const QJsonValue &value);

// The same on a member in place, which spares building a QJsonValue for
// every field of every record.
std::optional<bool> lenientBool(QJsonValueConstRef value);
std::optional<qint64> lenientInt(QJsonValueConstRef value);
std::optional<QString> lenientText(QJsonValueConstRef value);

// The same, reading the member `key` of an object.
inline bool lenientBool(const QJsonObject &object, QLatin1StringView key, bool defaultValue)
{
    const auto member = object.constFind(key);
    return member == object.constEnd() ? defaultValue : lenientBool(*member).value_or(defaultValue);
}
inline std::optional<qint64> lenientInt(const QJsonObject &object, QLatin1StringView key)
{
    const auto member = object.constFind(key);
    return member == object.constEnd() ? std::nullopt : lenientInt(*member);
}
inline std::optional<QString> lenientText(const QJsonObject &object, QLatin1StringView key)
{
    const auto member = object.constFind(key);
    return member == object.constEnd() ? std::nullopt : lenientText(*member);
}

// A JSON list whose elements are all texts; anything else (absent, null, not a
// list, one element that is not a text) gives the empty list.
QStringList textList(const QJsonValue &value);

// Every member whose value reads as non-empty lenient text, under its name.
QMap<QString, QString> textDictionary(const QJsonObject &object);
// Not an object: the empty map.
QMap<QString, QString> textDictionary(const QJsonValue &value);

// A list that keeps the elements that decode and steps over the others.
// T needs `static Decoded<T> fromJson(const QJsonValue &)`.
template<class T>
struct LossyArray {
    QList<T> elements;

    bool operator==(const LossyArray &) const = default;

    static Decoded<LossyArray> fromJson(const QJsonValue &value)
    {
        if (!value.isArray())
            return std::unexpected(DecodeError::typeMismatch(QStringLiteral("Expected a JSON list.")));
        const QJsonArray array = value.toArray();
        LossyArray result;
        result.elements.reserve(array.size());
        for (const QJsonValue &element : array) {
            if (auto decoded = T::fromJson(element))
                result.elements.emplaceBack(std::move(*decoded));
        }
        return result;
    }
};

// A member read as a tolerant list: absent, null or not a list gives the empty list.
template<class T>
QList<T> tolerantList(const QJsonValue &value)
{
    auto decoded = LossyArray<T>::fromJson(value);
    return decoded ? std::move(decoded->elements) : QList<T>{};
}

// A member read as a nested record: absent, null or a failed decoding gives none.
template<class T>
std::optional<T> nestedRecord(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    auto decoded = T::fromJson(value);
    return decoded ? std::optional<T>(std::move(*decoded)) : std::nullopt;
}

// Parses the bytes of a reply and decodes the top-level value as T.
QJsonValue parseJsonBytes(const QByteArray &bytes, DecodeError *error);

template<class T>
Decoded<T> decodeJson(const QByteArray &bytes)
{
    DecodeError error;
    const QJsonValue value = parseJsonBytes(bytes, &error);
    if (value.isUndefined())
        return std::unexpected(error);
    return T::fromJson(value);
}

// The one place where the daemon's timestamps are read and the sample
// backend's are written.
namespace APIDates {
// Tries, after trimming white space: RFC 3339 with fractional seconds, RFC
// 3339 without, then the local wall-clock forms "yyyy-MM-dd HH:mm:ss",
// "yyyy-MM-dd HH:mm" and "yyyy-MM-dd'T'HH:mm:ss" in the time zone that was
// current at first use. Anything else is absent.
std::optional<QDateTime> parse(QStringView text);
std::optional<QDateTime> parse(const std::optional<QString> &text);

// RFC 3339 in UTC with three fractional digits, e.g. 2025-03-01T09:30:15.250Z.
QString formatFractional(const QDateTime &dateTime);
}
