/*
 * Checks the tolerant JSON readers, the date parser and formatter, and the power, doctor and
 * connection state types through Qt Test data-driven slots. Each _data slot builds a table of
 * rows. JSON fragments in those rows are wrapped by holder() into an object under the key "k". The
 * matching slot then reads "k" both from the bare value and in place from the object, so both
 * overloads must give the same answers. initTestCase fixes the process time zone before any date
 * is parsed, because local date forms are read in the zone current at first use. Date rows are
 * compared as milliseconds since the epoch, not as QDateTime values.
 */
#include "daemon/ConnectionState.h"
#include "daemon/PowerState.h"
#include "daemon/TolerantDecoding.h"

#include "support/OptionalPrinting.h"

#include <QtTest>

#include <cstdlib>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// {"k": <fragment>}; a null fragment gives an object without "k".
QJsonObject holder(const char *fragment)
{
    // A null fragment returns an empty object, so value("k") is undefined. This is how rows mark a
    // missing key, as distinct from the fragment "null", which gives a JSON null.
    if (!fragment)
        return QJsonObject();
    QJsonParseError error;
    // The fragment is spliced into raw bytes, so it must be a complete JSON value on its own; for
    // example "2.0" becomes {"k": 2.0}. A parse error means the table itself is wrong, so qFatal
    // aborts the whole run instead of failing one row.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(R"({"k": )") + fragment + '}', &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad JSON fragment in test: %s", fragment);
    return document.object();
}

// The member "k" of {"k": <fragment>}; a null fragment means the key is missing.
QJsonValue member(const char *fragment)
{
    // Gives an undefined value for a null fragment and a JSON null for the fragment "null";
    // several rows rely on that difference.
    return holder(fragment).value("k"_L1);
}

// A record with a required identity, to see LossyArray skip the bad ones.
struct Named {
    QString name;
    bool operator==(const Named &) const = default;
    // Fails on anything but an object, and on an object whose "name" gives no text through
    // lenientText. Per the readsTexts rows, an empty string gives no text, so {"name": ""} is
    // dropped in the lossy-array rows.
    static Decoded<Named> fromJson(const QJsonValue &value)
    {
        if (!value.isObject())
            return std::unexpected(DecodeError::typeMismatch(u"not an object"_s));
        auto name = lenientText(value.toObject(), "name"_L1);
        if (!name)
            return std::unexpected(DecodeError::keyNotFound(u"name"_s, u"no name"_s));
        return Named{*name};
    }
};

// A function-local static builds the zone once, on first call. The date tables build their
// expected local times in it, so it must name the same zone that initTestCase puts into TZ.
const QTimeZone &testZone()
{
    static const QTimeZone zone("Europe/Berlin");
    return zone;
}

} // namespace

class DecodingTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void readsFlags_data();
    void readsFlags();
    void readsIntegers_data();
    void readsIntegers();
    void readsTexts_data();
    void readsTexts();
    void readsTextLists_data();
    void readsTextLists();
    void readsTextDictionaries();
    void lossyArraySkipsBadElements_data();
    void lossyArraySkipsBadElements();
    void lossyArrayRefusesNonLists();
    void topLevelBytes_data();
    void topLevelBytes();
    void codingKeys();

    void parsesDates_data();
    void parsesDates();
    void fractionalFormatting_data();
    void fractionalFormatting();
    void datesFromManyThreads();

    void powerStates_data();
    void powerStates();
    void powerStateEquality();
    void doctorStatuses_data();
    void doctorStatuses();

    void connectionStateEquality_data();
    void connectionStateEquality();
    void connectionLogDescriptions_data();
    void connectionLogDescriptions();
};

void DecodingTest::initTestCase()
{
    // The local date forms are read in the zone current at first use; a zone
    // away from UTC shows that they are not taken as UTC.
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C library read TZ again at once, so later local-time conversions in this
    // process use the new zone.
    tzset();
    // An invalid zone would turn every expected local time into an invalid QDateTime. parsesDates
    // reads an invalid expectation as "absent", so those rows would test the wrong thing; this
    // check stops the run first.
    QVERIFY(testZone().isValid());
}

void DecodingTest::readsFlags_data()
{
    QTest::addColumn<QByteArray>("fragment"); // empty: key missing
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");

    // Each row passes a default. Where the expected value equals the default, the input was not
    // recognised; for example "maybe" with default true gives true only by falling through.
    QTest::newRow("true") << "true"_ba << false << true;
    QTest::newRow("false") << "false"_ba << true << false;
    QTest::newRow("number 2") << "2"_ba << false << true;
    QTest::newRow("number -1") << "-1"_ba << false << true;
    QTest::newRow("number 0") << "0"_ba << true << false;
    // Numbers count only when integral: 2.0 reads as nonzero and so true, while 0.5 keeps whatever
    // default is passed, as the two 0.5 rows show with false and true.
    QTest::newRow("number 2.0 is an integer") << "2.0"_ba << false << true;
    QTest::newRow("number 0.5 is no integer") << "0.5"_ba << false << false;
    QTest::newRow("number 0.5, default true") << "0.5"_ba << true << true;
    // Words match without regard to case but without trimming, so " yes" and "no " fall back to
    // the default. The text "2" is not a recognised word, even though the number 2 is true.
    QTest::newRow("YES in capitals") << R"("YES")"_ba << false << true;
    QTest::newRow("on") << R"("on")"_ba << false << true;
    QTest::newRow("text 1") << R"("1")"_ba << false << true;
    QTest::newRow("True mixed case") << R"("True")"_ba << false << true;
    QTest::newRow("off") << R"("off")"_ba << true << false;
    QTest::newRow("NO") << R"("NO")"_ba << true << false;
    QTest::newRow("text 0") << R"("0")"_ba << true << false;
    QTest::newRow("text false") << R"("false")"_ba << true << false;
    QTest::newRow("leading blank keeps default") << R"(" yes")"_ba << false << false;
    QTest::newRow("trailing blank keeps default") << R"("no ")"_ba << true << true;
    QTest::newRow("text 2 is no word") << R"("2")"_ba << false << false;
    QTest::newRow("maybe keeps default true") << R"("maybe")"_ba << true << true;
    QTest::newRow("empty text") << R"("")"_ba << true << true;
    // JSON null and a missing key both give the default, whichever default is passed.
    QTest::newRow("null") << "null"_ba << true << true;
    QTest::newRow("missing") << QByteArray() << true << true;
    QTest::newRow("missing, default false") << QByteArray() << false << false;
    // Containers are not looked into: [true] keeps the default false, and so does an object.
    QTest::newRow("list") << "[true]"_ba << false << false;
    QTest::newRow("object") << R"({"a": true})"_ba << false << false;
}

void DecodingTest::readsFlags()
{
    QFETCH(QByteArray, fragment);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);
    // An empty fragment column stands for a missing key, so it is mapped to a null pointer for
    // holder().
    const QJsonObject object = holder(fragment.isEmpty() ? nullptr : fragment.constData());
    QCOMPARE(lenientBool(object.value("k"_L1), defaultValue), expected);
    // Records read members in place; both ways must agree.
    QCOMPARE(lenientBool(object, "k"_L1, defaultValue), expected);
}

void DecodingTest::readsIntegers_data()
{
    QTest::addColumn<QByteArray>("fragment");
    QTest::addColumn<std::optional<qint64>>("expected");

    // An empty optional marks rows where no integer can be read.
    const std::optional<qint64> none;
    QTest::newRow("42") << "42"_ba << std::optional<qint64>(42);
    QTest::newRow("-42") << "-42"_ba << std::optional<qint64>(-42);
    // Fractions are truncated toward zero, so -42.9 gives -42, not -43.
    QTest::newRow("42.9 truncates") << "42.9"_ba << std::optional<qint64>(42);
    QTest::newRow("-42.9 truncates toward zero") << "-42.9"_ba << std::optional<qint64>(-42);
    QTest::newRow("3.0") << "3.0"_ba << std::optional<qint64>(3);
    // 2^53 + 1 cannot be held exactly in a double. This row, and the two extremes after it, pass
    // only if the number reaches lenientInt without going through a double.
    QTest::newRow("2^53 + 1 stays exact") << "9007199254740993"_ba << std::optional<qint64>(9007199254740993LL);
    QTest::newRow("largest") << "9223372036854775807"_ba << std::optional<qint64>(std::numeric_limits<qint64>::max());
    QTest::newRow("smallest") << "-9223372036854775808"_ba << std::optional<qint64>(std::numeric_limits<qint64>::min());
    // One past the largest qint64 gives no value rather than wrapping or saturating; the same
    // holds for 1e30 and -1e30.
    QTest::newRow("2^63 is out of range") << "9223372036854775808"_ba << none;
    QTest::newRow("1e30") << "1e30"_ba << none;
    QTest::newRow("-1e30") << "-1e30"_ba << none;
    // A JSON number in exponent form is still integral and reads as 1000, while the same
    // characters inside a string are refused further down.
    QTest::newRow("1e3") << "1e3"_ba << std::optional<qint64>(1000);
    // A string must be an optional sign followed by decimal digits. Leading zeros are allowed, so
    // "007" gives 7. Blanks, a decimal point, hex, an exponent or a lone or doubled sign give
    // nothing.
    QTest::newRow("text +7") << R"("+7")"_ba << std::optional<qint64>(7);
    QTest::newRow("text -7") << R"("-7")"_ba << std::optional<qint64>(-7);
    QTest::newRow("text 007") << R"("007")"_ba << std::optional<qint64>(7);
    QTest::newRow("text largest") << R"("9223372036854775807")"_ba << std::optional<qint64>(std::numeric_limits<qint64>::max());
    QTest::newRow("text smallest") << R"("-9223372036854775808")"_ba << std::optional<qint64>(std::numeric_limits<qint64>::min());
    QTest::newRow("text one past largest") << R"("9223372036854775808")"_ba << none;
    // Text beyond the qint64 range is refused rather than clipped to the limit.
    QTest::newRow("text of twenty nines") << R"("99999999999999999999")"_ba << none;
    QTest::newRow("text with leading blank") << R"(" 7")"_ba << none;
    QTest::newRow("text with trailing blank") << R"("7 ")"_ba << none;
    QTest::newRow("text 7.0") << R"("7.0")"_ba << none;
    QTest::newRow("text 17.9") << R"("17.9")"_ba << none;
    QTest::newRow("text +") << R"("+")"_ba << none;
    QTest::newRow("text -") << R"("-")"_ba << none;
    QTest::newRow("text +-1") << R"("+-1")"_ba << none;
    QTest::newRow("text 0x10") << R"("0x10")"_ba << none;
    QTest::newRow("text 1e3") << R"("1e3")"_ba << none;
    // Only ASCII digits are accepted, even though these characters are decimal digits in Unicode.
    QTest::newRow("text of Arabic-Indic digits") << "\"\xd9\xa1\xd9\xa2\""_ba << none;
    QTest::newRow("empty text") << R"("")"_ba << none;
    // Booleans, null, a missing key and lists never give an integer.
    QTest::newRow("true") << "true"_ba << none;
    QTest::newRow("null") << "null"_ba << none;
    QTest::newRow("missing") << QByteArray() << none;
    QTest::newRow("list") << "[1]"_ba << none;
}

void DecodingTest::readsIntegers()
{
    QFETCH(QByteArray, fragment);
    QFETCH(std::optional<qint64>, expected);
    const QJsonObject object = holder(fragment.isEmpty() ? nullptr : fragment.constData());
    QCOMPARE(lenientInt(object.value("k"_L1)), expected);
    QCOMPARE(lenientInt(object, "k"_L1), expected);
}

void DecodingTest::readsTexts_data()
{
    QTest::addColumn<QByteArray>("fragment");
    QTest::addColumn<std::optional<QString>>("expected");

    const std::optional<QString> none;
    QTest::newRow("text") << R"("abc")"_ba << std::optional(u"abc"_s);
    // An empty string counts as no text, while text made only of blanks is kept exactly as given,
    // untrimmed.
    QTest::newRow("empty text") << R"("")"_ba << none;
    QTest::newRow("single blank is kept") << R"(" ")"_ba << std::optional(u" "_s);
    QTest::newRow("blanks are not trimmed") << R"(" a ")"_ba << std::optional(u" a "_s);
    // Numbers and booleans become their text form. The large integer keeps every digit, and 0.1
    // comes out in its shortest form rather than with rounding noise.
    QTest::newRow("integer") << "12"_ba << std::optional(u"12"_s);
    QTest::newRow("negative integer") << "-12"_ba << std::optional(u"-12"_s);
    QTest::newRow("large integer stays exact") << "9007199254740993"_ba << std::optional(u"9007199254740993"_s);
    QTest::newRow("2.5") << "2.5"_ba << std::optional(u"2.5"_s);
    QTest::newRow("0.1 shortest form") << "0.1"_ba << std::optional(u"0.1"_s);
    QTest::newRow("-0.25") << "-0.25"_ba << std::optional(u"-0.25"_s);
    QTest::newRow("false") << "false"_ba << std::optional(u"false"_s);
    QTest::newRow("true") << "true"_ba << std::optional(u"true"_s);
    // A list is joined with line breaks only when every element is a string. ["", ""] joins to one
    // line break, which is not empty, so it is kept; [""] joins to an empty string and so gives no
    // text.
    QTest::newRow("list of texts") << R"(["a", "b"])"_ba << std::optional(u"a\nb"_s);
    QTest::newRow("list of one text") << R"(["a"])"_ba << std::optional(u"a"_s);
    QTest::newRow("list of empty texts") << R"(["", ""])"_ba << std::optional(u"\n"_s);
    QTest::newRow("list of one empty text") << R"([""])"_ba << none;
    QTest::newRow("empty list") << "[]"_ba << none;
    // A single non-string element, a number or null, refuses the whole list.
    QTest::newRow("list with a number") << R"(["a", 1])"_ba << none;
    QTest::newRow("list with null") << R"(["a", null])"_ba << none;
    // Objects, null and a missing key give no text.
    QTest::newRow("object") << R"({"a": "b"})"_ba << none;
    QTest::newRow("null") << "null"_ba << none;
    QTest::newRow("missing") << QByteArray() << none;
    QTest::newRow("unicode") << "\"gr\xc3\xbc\xc3\x9f\""_ba << std::optional(u"grüß"_s);
}

void DecodingTest::readsTexts()
{
    QFETCH(QByteArray, fragment);
    QFETCH(std::optional<QString>, expected);
    const QJsonObject object = holder(fragment.isEmpty() ? nullptr : fragment.constData());
    QCOMPARE(lenientText(object.value("k"_L1)), expected);
    QCOMPARE(lenientText(object, "k"_L1), expected);
}

void DecodingTest::readsTextLists_data()
{
    QTest::addColumn<QByteArray>("fragment");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("texts") << R"(["http://a", "http://b"])"_ba << QStringList{u"http://a"_s, u"http://b"_s};
    // Unlike in lenientText, empty strings inside the list stay as elements. QString() is expected
    // here, and it compares equal to an empty string.
    QTest::newRow("empty texts are kept") << R"(["", "x"])"_ba << QStringList{QString(), u"x"_s};
    // One non-string element empties the whole result rather than being dropped alone.
    QTest::newRow("one number empties all") << R"(["a", 1])"_ba << QStringList{};
    QTest::newRow("one null empties all") << R"(["a", null])"_ba << QStringList{};
    // A bare string is not wrapped into a one-element list.
    QTest::newRow("a single text is no list") << R"("a")"_ba << QStringList{};
    QTest::newRow("object") << R"({"a": "b"})"_ba << QStringList{};
    QTest::newRow("null") << "null"_ba << QStringList{};
    QTest::newRow("missing") << QByteArray() << QStringList{};
}

void DecodingTest::readsTextLists()
{
    QFETCH(QByteArray, fragment);
    QFETCH(QStringList, expected);
    // member() is used because textList takes a value, not an object and a key.
    QCOMPARE(textList(member(fragment.isEmpty() ? nullptr : fragment.constData())), expected);
}

void DecodingTest::readsTextDictionaries()
{
    // Each member is read as by lenientText: "b" becomes "3", "d" becomes "true", "e" is joined
    // with a line break, and " " is kept. "c" (empty), "f" (null), "g" (an object) and "j" (a list
    // holding a number) give no text and are left out.
    const QMap<QString, QString> map = textDictionary(member(
        R"({"a": "x", "b": 3, "c": "", "d": true, "e": ["p", "q"], "f": null, "g": {"h": "i"}, "j": [1], "k": " "})"));
    const QMap<QString, QString> expected{
        {u"a"_s, u"x"_s}, {u"b"_s, u"3"_s}, {u"d"_s, u"true"_s}, {u"e"_s, u"p\nq"_s}, {u"k"_s, u" "_s}};
    QCOMPARE(map, expected);

    // A later member of the same name wins.
    QCOMPARE(textDictionary(member(R"({"a": "first", "a": "second"})")), (QMap<QString, QString>{{u"a"_s, u"second"_s}}));

    // Anything but an object gives an empty map: a list, a string, or a missing member.
    QVERIFY(textDictionary(member(R"(["a", "b"])")).isEmpty());
    QVERIFY(textDictionary(member(R"("text")")).isEmpty());
    QVERIFY(textDictionary(member(nullptr)).isEmpty());
}

void DecodingTest::lossyArraySkipsBadElements_data()
{
    QTest::addColumn<QByteArray>("fragment");
    QTest::addColumn<QStringList>("expected");

    // A number, and an object without "name", each fail Named::fromJson and are dropped, while the
    // good records on either side stay.
    QTest::newRow("good, number, no identity, good")
        << R"([{"name": "a"}, 1, {"other": "x"}, {"name": "b"}])"_ba << QStringList{u"a"_s, u"b"_s};
    // {"name": ""} is dropped as well, because an empty string gives no text; bad elements at the
    // first and last places are skipped just like inner ones.
    QTest::newRow("bad elements at both ends")
        << R"([null, {"name": "a"}, "text", [], {"name": ""}, {"name": "b"}, false])"_ba << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("only bad elements") << R"([1, 2, null])"_ba << QStringList{};
    QTest::newRow("empty list") << "[]"_ba << QStringList{};
    // Skipping must not reorder anything: the survivors keep their source order.
    QTest::newRow("order kept") << R"([{"name": "c"}, {"name": "a"}, {"name": "b"}])"_ba
                                << QStringList{u"c"_s, u"a"_s, u"b"_s};
}

void DecodingTest::lossyArraySkipsBadElements()
{
    QFETCH(QByteArray, fragment);
    QFETCH(QStringList, expected);
    // Every row here is a list, so the decode itself must succeed; only single elements are
    // dropped, never the whole array.
    const auto decoded = LossyArray<Named>::fromJson(member(fragment.constData()));
    QVERIFY(decoded);
    QStringList names;
    for (const Named &named : decoded->elements)
        names.append(named.name);
    QCOMPARE(names, expected);
}

void DecodingTest::lossyArrayRefusesNonLists()
{
    // An object, a string, a number and null each fail the whole decode as a type mismatch. The
    // coding path is empty, because the fault is at the top and not in an element.
    for (const char *fragment : {R"({"name": "a"})", R"("a")", "1", "null"}) {
        const auto decoded = LossyArray<Named>::fromJson(member(fragment));
        QVERIFY2(!decoded, fragment);
        QCOMPARE(decoded.error().kind, DecodeError::Kind::typeMismatch);
        QVERIFY(decoded.error().codingPath.isEmpty());
    }
    // A missing member fails too; its error kind is not fixed by this test.
    const auto missing = LossyArray<Named>::fromJson(member(nullptr));
    QVERIFY(!missing);
    // tolerantList turns the same refusal into an empty list instead of an error.
    QVERIFY(tolerantList<Named>(member(R"({"name": "a"})")).isEmpty());
}

void DecodingTest::topLevelBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("decodes");
    // The error kind is checked only on failing rows; on rows that decode, the column is filled
    // but not read.
    QTest::addColumn<DecodeError::Kind>("errorKind");

    using Kind = DecodeError::Kind;
    // Any well-formed top-level list decodes, with surrounding whitespace allowed. A well-formed
    // value that is not a list is a type mismatch. Bytes that are not one whole JSON value are
    // reported as corrupted data.
    QTest::newRow("list") << R"([{"name": "a"}])"_ba << true << Kind::dataCorrupted;
    QTest::newRow("list with blanks around") << " \n [] \n"_ba << true << Kind::dataCorrupted;
    QTest::newRow("object") << R"({"name": "a"})"_ba << false << Kind::typeMismatch;
    QTest::newRow("number") << "5"_ba << false << Kind::typeMismatch;
    QTest::newRow("text") << R"("a")"_ba << false << Kind::typeMismatch;
    QTest::newRow("null") << "null"_ba << false << Kind::typeMismatch;
    // An empty body counts as corrupted data, not as a missing value.
    QTest::newRow("empty body") << QByteArray() << false << Kind::dataCorrupted;
    QTest::newRow("garbage") << "<html>"_ba << false << Kind::dataCorrupted;
    QTest::newRow("two values") << "1, 2"_ba << false << Kind::dataCorrupted;
    QTest::newRow("cut short") << R"([{"name": )"_ba << false << Kind::dataCorrupted;
    // Bytes after a complete value, as in "1]" or "1, 2", are rejected rather than ignored.
    QTest::newRow("a closing bracket smuggled in") << "1]"_ba << false << Kind::dataCorrupted;
}

void DecodingTest::topLevelBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, decodes);
    QFETCH(DecodeError::Kind, errorKind);
    const auto decoded = decodeJson<LossyArray<Named>>(bytes);
    QCOMPARE(decoded.has_value(), decodes);
    if (!decodes) {
        QCOMPARE(decoded.error().kind, errorKind);
        // Every failure must carry a non-empty description, whatever its kind.
        QVERIFY(!decoded.error().description.isEmpty());
    }
}

void DecodingTest::codingKeys()
{
    // A key made from an integer carries both its decimal text and the integer. A key made from
    // text carries only the text, even when that text is digits, so the two "3" keys differ.
    const AnyCodingKey index = AnyCodingKey::fromInt(3);
    QCOMPARE(index.stringValue, u"3"_s);
    QCOMPARE(index.intValue, std::optional<qint64>(3));
    const AnyCodingKey name = AnyCodingKey::fromString(u"3"_s);
    QCOMPARE(name.intValue, std::optional<qint64>());
    QVERIFY(index != name);
    QCOMPARE(AnyCodingKey::fromInt(-7).stringValue, u"-7"_s);
    // Keys that compare equal must hash alike to be usable in hashed containers.
    QCOMPARE(qHash(AnyCodingKey::fromString(u"a"_s)), qHash(AnyCodingKey::fromString(u"a"_s)));
}

void DecodingTest::parsesDates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: absent

    // Expected values are built in UTC or in testZone() and compared as instants, so a row's zone
    // matters only through the offset it implies.
    const auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
    };
    const auto local = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), testZone());
    };
    const QDateTime absent;

    QTest::newRow("whole, Z") << u"2025-03-01T09:30:15Z"_s << utc(2025, 3, 1, 9, 30, 15);
    QTest::newRow("fractional, Z") << u"2025-03-01T09:30:15.500Z"_s << utc(2025, 3, 1, 9, 30, 15, 500);
    QTest::newRow("fractional, one digit") << u"2025-03-01T09:30:15.2Z"_s << utc(2025, 3, 1, 9, 30, 15, 200);
    // Digits past milliseconds are truncated, not rounded: .123456 gives 123 ms. A single digit is
    // a tenth, so .2 means 200 ms.
    QTest::newRow("fractional, six digits") << u"2025-03-01T09:30:15.123456Z"_s << utc(2025, 3, 1, 9, 30, 15, 123);
    // An offset is subtracted to reach UTC: 10:30:15+01:00 is 09:30:15Z.
    QTest::newRow("positive offset") << u"2025-03-01T10:30:15+01:00"_s << utc(2025, 3, 1, 9, 30, 15);
    // 23:00 at -05:30 adds five and a half hours. That reaches 04:30 of the next day, and in 2025
    // February 28 rolls into March 1.
    QTest::newRow("negative offset across midnight") << u"2025-02-28T23:00:00-05:30"_s << utc(2025, 3, 1, 4, 30, 0);
    QTest::newRow("fraction with offset") << u"2025-03-01T10:30:15.250+01:00"_s << utc(2025, 3, 1, 9, 30, 15, 250);
    QTest::newRow("leap day") << u"2024-02-29T00:00:00Z"_s << utc(2024, 2, 29, 0, 0, 0);
    QTest::newRow("trimmed") << u" \t2025-03-01T09:30:15Z\n"_s << utc(2025, 3, 1, 9, 30, 15);
    // Forms without a zone are local and are read in the zone set in initTestCase. They may use a
    // space or a T and may leave out seconds with the space, but they never take a fraction.
    QTest::newRow("local with seconds") << u"2025-03-01 09:30:15"_s << local(2025, 3, 1, 9, 30, 15);
    QTest::newRow("local with seconds, blanks and line break around")
        << u"  2025-03-01 09:30:15 \n"_s << local(2025, 3, 1, 9, 30, 15);
    // July falls in summer time in the test zone, so this row shows that the offset in force on
    // that date is used, not the winter one.
    QTest::newRow("local in summer time") << u"2025-07-01 12:00:00"_s << local(2025, 7, 1, 12, 0, 0);
    QTest::newRow("local without seconds") << u"2025-03-01 09:30"_s << local(2025, 3, 1, 9, 30, 0);
    QTest::newRow("local with T") << u"2025-03-01T09:30:15"_s << local(2025, 3, 1, 9, 30, 15);

    // The rows from here on expect no result, marked by the invalid QDateTime.
    QTest::newRow("empty") << QString() << absent;
    QTest::newRow("three blanks") << u"   "_s << absent;
    QTest::newRow("date alone") << u"2025-03-01"_s << absent;
    QTest::newRow("day first") << u"01/03/2025"_s << absent;
    // Seconds may be left out only with the space separator; the T form without seconds is
    // refused, with or without Z.
    QTest::newRow("T without seconds") << u"2025-03-01T09:30"_s << absent;
    QTest::newRow("T without seconds, Z") << u"2025-03-01T09:30Z"_s << absent;
    // Only the exact ISO shapes pass. A comma before the fraction, an offset without a colon or of
    // hours only, a point with no digits, and a fraction without a zone are all refused.
    QTest::newRow("comma before fraction") << u"2025-03-01T09:30:15,250Z"_s << absent;
    QTest::newRow("offset without colon") << u"2025-03-01T09:30:15+0100"_s << absent;
    QTest::newRow("offset of hours only") << u"2025-03-01T09:30:15+01"_s << absent;
    QTest::newRow("point without digits") << u"2025-03-01T09:30:15.Z"_s << absent;
    QTest::newRow("fraction without zone") << u"2025-03-01T09:30:15.250"_s << absent;
    QTest::newRow("local with fraction") << u"2025-03-01 09:30:15.250"_s << absent;
    // A space-separated time with a zone is refused, because the space form is local only.
    QTest::newRow("blank with zone") << u"2025-03-01 09:30:15Z"_s << absent;
    // Out-of-range fields are refused rather than normalised: month 13, 30 February, hour 24 and
    // second 60.
    QTest::newRow("month 13") << u"2025-13-01T09:30:15Z"_s << absent;
    QTest::newRow("30 February") << u"2025-02-30 10:00:00"_s << absent;
    QTest::newRow("hour 24") << u"2025-03-01T24:00:00Z"_s << absent;
    QTest::newRow("second 60") << u"2025-03-01T23:59:60Z"_s << absent;
    // Every field needs its full width, so a single-digit month or hour, or a two-digit year,
    // fails.
    QTest::newRow("single-digit month") << u"2025-3-01 09:30:15"_s << absent;
    QTest::newRow("single-digit hour") << u"2025-03-01 9:30:15"_s << absent;
    QTest::newRow("two-digit year") << u"25-03-01T09:30:15Z"_s << absent;
    // Only surrounding whitespace is trimmed. Trailing words, an inner line break or full-width
    // digits make the text unreadable.
    QTest::newRow("trailing text") << u"2025-03-01T09:30:15Z now"_s << absent;
    QTest::newRow("inner line break") << u"2025-03-01\n09:30:15"_s << absent;
    QTest::newRow("full-width digits") << u"２０２５-03-01T09:30:15Z"_s << absent;
    QTest::newRow("text") << u"yesterday"_s << absent;
}

void DecodingTest::parsesDates()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    // This slot uses the optional<QString> overload and fractionalFormatting uses the QStringView
    // one, so both entry points are covered.
    const std::optional<QDateTime> parsed = APIDates::parse(std::optional<QString>(text));
    if (!expected.isValid()) {
        // When a result comes back that should not, the parsed instant is printed with
        // milliseconds so the failure shows what was read.
        QVERIFY2(!parsed, qPrintable(parsed ? parsed->toString(Qt::ISODateWithMs) : QString()));
        return;
    }
    QVERIFY(parsed);
    // Milliseconds since the epoch ignore the zone the result is expressed in, so a UTC result and
    // a local one for the same instant compare equal.
    QCOMPARE(parsed->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

void DecodingTest::fractionalFormatting_data()
{
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<QString>("expected");

    QTest::newRow("UTC with milliseconds")
        << QDateTime(QDate(2025, 3, 1), QTime(9, 30, 15, 250), QTimeZone::utc()) << u"2025-03-01T09:30:15.250Z"_s;
    // Milliseconds are always written, three digits even when they are zero.
    QTest::newRow("whole second gets .000")
        << QDateTime(QDate(2025, 3, 1), QTime(9, 30, 15), QTimeZone::utc()) << u"2025-03-01T09:30:15.000Z"_s;
    // A local time is converted before writing: 00:15:00.007 on March 1, one hour ahead of UTC in
    // winter, is 23:15:00.007 on February 28 in UTC.
    QTest::newRow("local time is written in UTC")
        << QDateTime(QDate(2025, 3, 1), QTime(0, 15, 0, 7), testZone()) << u"2025-02-28T23:15:00.007Z"_s;
}

void DecodingTest::fractionalFormatting()
{
    QFETCH(QDateTime, dateTime);
    QFETCH(QString, expected);
    const QString text = APIDates::formatFractional(dateTime);
    QCOMPARE(text, expected);
    // Each formatted text must parse back to the same instant, so the formatter and the parser
    // agree on the shape.
    const auto parsed = APIDates::parse(QStringView(text));
    QVERIFY(parsed);
    QCOMPARE(parsed->toMSecsSinceEpoch(), dateTime.toMSecsSinceEpoch());
}

void DecodingTest::datesFromManyThreads()
{
    // The model and the sample backend parse and format at the same time.
    QList<QThread *> threads;
    // Failures inside the workers are counted in an atomic and checked once on the main thread,
    // after every worker has been joined.
    QAtomicInt failures = 0;
    for (int t = 0; t < 4; ++t) {
        threads.append(QThread::create([&failures, t] {
            for (int i = 0; i < 500; ++i) {
                // Each thread makes 500 distinct instants: thread t starts t × 1,000,003 ms past
                // the base and steps by 997 ms. Its last step adds only 497,503 ms, so no two
                // threads share a value; for example, thread 1, step 2 is 1,700,001,001,997 ms.
                const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL + t * 1'000'003LL + i * 997LL,
                                                                      QTimeZone::utc());
                const auto parsed = APIDates::parse(QStringView(APIDates::formatFractional(when)));
                // The local short form is parsed in the same loop, so the local-zone path runs
                // concurrently with the UTC one.
                const auto local = APIDates::parse(QStringView(u"2025-03-01 09:30"));
                if (!parsed || *parsed != when || !local)
                    failures.fetchAndAddRelaxed(1);
            }
        }));
    }
    // All threads are created first and then started in a tight loop, so their work overlaps.
    for (QThread *thread : threads)
        thread->start();
    for (QThread *thread : threads) {
        // Each wait is limited to sixty seconds, so a deadlock fails the test instead of hanging
        // it.
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    QCOMPARE(failures.loadRelaxed(), 0);
}

void DecodingTest::powerStates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<PowerState::Kind>("kind");
    QTest::addColumn<QString>("attached");
    QTest::addColumn<QString>("label");

    using Kind = PowerState::Kind;
    // Known words match without regard to case and carry no text.
    QTest::newRow("running") << u"running"_s << Kind::running << QString() << u"Running"_s;
    QTest::newRow("RUNNING") << u"RUNNING"_s << Kind::running << QString() << u"Running"_s;
    QTest::newRow("Running") << u"Running"_s << Kind::running << QString() << u"Running"_s;
    QTest::newRow("stopped") << u"stopped"_s << Kind::stopped << QString() << u"Shut down"_s;
    QTest::newRow("suspended") << u"Suspended"_s << Kind::suspended << QString() << u"Suspended"_s;
    QTest::newRow("paused") << u"paused"_s << Kind::paused << QString() << u"Paused"_s;
    // There is no trimming: blanks make the word unknown. The kept text is lower-cased, while the
    // label keeps the input as given, blanks included.
    QTest::newRow("leading blank") << u" running"_s << Kind::unknown << u" running"_s << u" running"_s;
    QTest::newRow("trailing blank") << u"Stopped "_s << Kind::unknown << u"stopped "_s << u"Stopped "_s;
    // Both spellings of snapshotting count as transitioning. Each keeps its own spelling as text,
    // and both share one label.
    QTest::newRow("Snapshotting") << u"Snapshotting"_s << Kind::transitioning << u"snapshotting"_s
                                  << u"Taking snapshot…"_s;
    QTest::newRow("snapshoting") << u"snapshoting"_s << Kind::transitioning << u"snapshoting"_s
                                 << u"Taking snapshot…"_s;
    // For the other transition words, the label is the word with its first letter upper-cased and
    // an ellipsis added, for example "starting" becomes "Starting…".
    const QStringList words{u"starting"_s,   u"stopping"_s,  u"suspending"_s, u"resuming"_s,  u"restarting"_s,
                            u"resetting"_s,  u"pausing"_s,   u"continuing"_s, u"reverting"_s, u"migrating"_s,
                            u"deleting"_s};
    for (const QString &word : words) {
        QTest::addRow("%s", qPrintable(word))
            << word << Kind::transitioning << word << QString(word.at(0).toUpper() + word.mid(1) + u'…');
    }
    QTest::newRow("STARTING") << u"STARTING"_s << Kind::transitioning << u"starting"_s << u"Starting…"_s;
    // An empty text is unknown, with no text and the label Unknown. The word "unknown" in any case
    // keeps its lower-cased text but gets the same label.
    QTest::newRow("empty") << QString() << Kind::unknown << QString() << u"Unknown"_s;
    QTest::newRow("UNKNOWN") << u"UNKNOWN"_s << Kind::unknown << u"unknown"_s << u"Unknown"_s;
    // Unknown words are labelled by upper-casing their first letter: "powering off" becomes
    // "Powering off".
    QTest::newRow("other word") << u"Hibernated"_s << Kind::unknown << u"hibernated"_s << u"Hibernated"_s;
    QTest::newRow("two words") << u"powering off"_s << Kind::unknown << u"powering off"_s << u"Powering off"_s;
    // The first character is upper-cased as a whole: ß grows to SS, a combining accent stays
    // behind its e, and a leading digit is left alone.
    QTest::newRow("sharp s grows") << u"ßtate"_s << Kind::unknown << u"ßtate"_s << u"SState"_s;
    QTest::newRow("combining mark stays with its letter")
        << u"e\u0301tat"_s << Kind::unknown << u"e\u0301tat"_s << u"E\u0301tat"_s;
    QTest::newRow("digit first") << u"3d"_s << Kind::unknown << u"3d"_s << u"3d"_s;
}

void DecodingTest::powerStates()
{
    QFETCH(QString, text);
    QFETCH(PowerState::Kind, kind);
    QFETCH(QString, attached);
    QFETCH(QString, label);
    const PowerState state = PowerState::parse(text);
    QCOMPARE(state.kind(), kind);
    QCOMPARE(state.text(), attached);
    QCOMPARE(state.label(), label);
}

void DecodingTest::powerStateEquality()
{
    // Equality takes the kind into account as well as the text, so the same text under two kinds
    // differs.
    QVERIFY(PowerState::transitioning(u"x"_s) != PowerState::unknown(u"x"_s));
    QVERIFY(PowerState::unknown(u"x"_s) == PowerState::unknown(u"x"_s));
    QVERIFY(PowerState::unknown(u"x"_s) != PowerState::unknown(u"y"_s));
    // parse() gives values equal to the named constructors, with the transitioning text
    // lower-cased.
    QVERIFY(PowerState::parse(u"RUNNING"_s) == PowerState::running());
    QVERIFY(PowerState::parse(u"Starting"_s) == PowerState::transitioning(u"starting"_s));
    QVERIFY(PowerState::running() != PowerState::stopped());
}

void DecodingTest::doctorStatuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<DoctorStatus>("expected");

    // Each word is tried as written and in capitals. Matching ignores case but not blanks, and
    // words outside these lists, such as "okay" or "unknown", give other.
    const QList<std::pair<DoctorStatus, QStringList>> classes{
        {DoctorStatus::pass, {u"ok"_s, u"pass"_s, u"passed"_s, u"success"_s, u"good"_s, u"true"_s}},
        {DoctorStatus::warn, {u"warn"_s, u"warning"_s, u"degraded"_s}},
        {DoctorStatus::fail, {u"fail"_s, u"failed"_s, u"error"_s, u"bad"_s, u"false"_s, u"missing"_s}},
        {DoctorStatus::skip, {u"skip"_s, u"skipped"_s, u"info"_s, u"n/a"_s, u"na"_s}},
    };
    for (const auto &[status, words] : classes) {
        for (const QString &word : words) {
            QTest::addRow("%s", qPrintable(word)) << word << status;
            QTest::addRow("%s in capitals", qPrintable(word)) << word.toUpper() << status;
        }
    }
    // Mixed case matches too: "Missing" is fail.
    QTest::newRow("Missing") << u"Missing"_s << DoctorStatus::fail;
    QTest::newRow("trailing blank") << u"ok "_s << DoctorStatus::other;
    QTest::newRow("leading blank") << u" fail"_s << DoctorStatus::other;
    QTest::newRow("unknown") << u"unknown"_s << DoctorStatus::other;
    QTest::newRow("empty") << QString() << DoctorStatus::other;
    QTest::newRow("okay") << u"okay"_s << DoctorStatus::other;
}

void DecodingTest::doctorStatuses()
{
    QFETCH(QString, text);
    QFETCH(DoctorStatus, expected);
    QCOMPARE(parseDoctorStatus(text), expected);
}

void DecodingTest::connectionStateEquality_data()
{
    QTest::addColumn<ConnectionState>("left");
    QTest::addColumn<ConnectionState>("right");
    QTest::addColumn<bool>("equal");

    // The three problems share their message and differ only in detail, so the rows can show that
    // the detail takes part in equality, an absent detail included.
    const DaemonProblem lost{u"Lost the connection to the daemon."_s, u"timed out"_s};
    const DaemonProblem lostOtherDetail{u"Lost the connection to the daemon."_s, u"refused"_s};
    const DaemonProblem lostNoDetail{u"Lost the connection to the daemon."_s, std::nullopt};

    // A state without a problem differs from the same state with one.
    QTest::newRow("without and with a problem")
        << ConnectionState::notRunning() << ConnectionState::notRunning(lost) << false;
    QTest::newRow("same message, other detail")
        << ConnectionState::notRunning(lost) << ConnectionState::notRunning(lostOtherDetail) << false;
    QTest::newRow("same message, one without detail")
        << ConnectionState::notRunning(lost) << ConnectionState::notRunning(lostNoDetail) << false;
    QTest::newRow("equal problems") << ConnectionState::notRunning(lost) << ConnectionState::notRunning(lost) << true;
    QTest::newRow("both without a problem") << ConnectionState::notRunning() << ConnectionState::notRunning() << true;
    QTest::newRow("connected") << ConnectionState::connected() << ConnectionState::connected() << true;
    QTest::newRow("starting") << ConnectionState::starting() << ConnectionState::starting() << true;
    QTest::newRow("connected and starting") << ConnectionState::connected() << ConnectionState::starting() << false;
    // A default-constructed state equals checking().
    QTest::newRow("new state is checking") << ConnectionState() << ConnectionState::checking() << true;
    // Different kinds are unequal even when neither carries a problem.
    QTest::newRow("noCLI and notRunning") << ConnectionState::noCLI() << ConnectionState::notRunning() << false;
}

void DecodingTest::connectionStateEquality()
{
    QFETCH(ConnectionState, left);
    QFETCH(ConnectionState, right);
    QFETCH(bool, equal);
    // Both orders are compared, so equality must be symmetric.
    QCOMPARE(left == right, equal);
    QCOMPARE(right == left, equal);
}

void DecodingTest::connectionLogDescriptions_data()
{
    QTest::addColumn<ConnectionState>("state");
    QTest::addColumn<QString>("expected");

    QTest::newRow("notRunning") << ConnectionState::notRunning() << u"not running"_s;
    // The problem's message is added in parentheses, while its detail is left out of the log line.
    QTest::newRow("notRunning with a problem")
        << ConnectionState::notRunning(DaemonProblem{u"Lost the connection to the daemon."_s, u"log tail"_s})
        << u"not running (Lost the connection to the daemon.)"_s;
    QTest::newRow("checking") << ConnectionState::checking() << u"checking"_s;
    QTest::newRow("starting") << ConnectionState::starting() << u"starting"_s;
    QTest::newRow("connected") << ConnectionState::connected() << u"connected"_s;
    QTest::newRow("noCLI") << ConnectionState::noCLI() << u"command-line tool not installed"_s;
}

void DecodingTest::connectionLogDescriptions()
{
    QFETCH(ConnectionState, state);
    QFETCH(QString, expected);
    QCOMPARE(state.logDescription(), expected);
}

QTEST_GUILESS_MAIN(DecodingTest)
#include "tst_decoding.moc"
