#include "model/VmKey.h"

#include <QtTest>

class ActivityFeedTest final : public QObject {
    Q_OBJECT
private slots:
    void vmKeys_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("key");
        const QString k = QStringLiteral("3f2a-9b");
        QTest::newRow("upper case in braces") << "{3F2A-9B}" << k;
        QTest::newRow("plain") << "3f2a-9b" << k;
        QTest::newRow("leading space, trailing line feed") << " 3f2a-9b\n" << k;
        QTest::newRow("two pairs of braces") << "{{3F2A-9B}}" << k;
        QTest::newRow("tabs and braces mixed") << "\t{ {3f2a-9b} }\t" << k;
        QTest::newRow("inner blank stays") << "{A B}" << "a b";
        QTest::newRow("inner braces stay") << "a}{b" << "a}{b";
        QTest::newRow("carriage return is not trimmed") << "abc\r" << "abc\r";
        QTest::newRow("no-break space is not trimmed") << QStringLiteral("\u00A0abc") << QStringLiteral("\u00A0abc");
        QTest::newRow("only trimmed characters") << "{ }\n\t" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("full Unicode lower case") << QStringLiteral("ÄÖÜ-ΣΑ") << QStringLiteral("äöü-σα");
    }

    void vmKeys()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, key);
        QCOMPARE(vmKey(identifier), key);
    }
};

QTEST_GUILESS_MAIN(ActivityFeedTest)
#include "tst_activityfeed.moc"
