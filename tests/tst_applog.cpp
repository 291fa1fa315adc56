#include "daemon/AppLog.h"

#include <QtTest>

Q_DECLARE_METATYPE(const QLoggingCategory *)

// The loggers' levels as a user gets them: without any logging rules. The
// test therefore starts from an environment without QT_LOGGING_RULES.
class AppLogTest final : public QObject {
    Q_OBJECT
private slots:
    void debugLinesAreOffUnlessRulesTurnThemOn_data()
    {
        QTest::addColumn<const QLoggingCategory *>("category");
        QTest::newRow("connection") << &AppLog::connection();
        QTest::newRow("daemon") << &AppLog::daemon();
        QTest::newRow("http") << &AppLog::http();
    }

    void debugLinesAreOffUnlessRulesTurnThemOn()
    {
        QFETCH(const QLoggingCategory *, category);
        QVERIFY(!category->isDebugEnabled());
        QVERIFY(category->isInfoEnabled());
        QVERIFY(category->isWarningEnabled());

        QLoggingCategory::setFilterRules(QString::fromLatin1(category->categoryName()) + QStringLiteral(".debug=true"));
        QVERIFY(category->isDebugEnabled());
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(!category->isDebugEnabled());
    }
};

int main(int argc, char **argv)
{
    // Rules from the environment (ctest sets some) would decide for us.
    qunsetenv("QT_LOGGING_RULES");
    QCoreApplication app(argc, argv);
    AppLogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_applog.moc"
