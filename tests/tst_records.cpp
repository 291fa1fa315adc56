#include "daemon/ControlRecords.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QJsonValue json(const char *text)
{
    DecodeError error;
    const QJsonValue value = parseJsonBytes(QByteArray(text), &error);
    if (value.isUndefined())
        qFatal("bad JSON in test: %s", text);
    return value;
}

} // namespace

class RecordsTest final : public QObject {
    Q_OBJECT
private slots:
    void vmEntryWithOnlyUuid();
};

void RecordsTest::vmEntryWithOnlyUuid()
{
    const auto entry = VmEntry::fromJson(json(R"({"uuid": 42})"));
    QVERIFY(entry);
    VmEntry expected;
    expected.uuid = u"42"_s;
    expected.name = u"42"_s;
    QCOMPARE(*entry, expected);
    QCOMPARE(entry->state, u"unknown"_s);
    QCOMPARE(entry->osFamily, u"other"_s);
    QCOMPARE(entry->agent, VmAgent{});
}

QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
