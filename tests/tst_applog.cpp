/*
 * Checks the app's logging in three ways. Each of the three categories logs info and warnings but
 * no debug lines unless a filter rule turns them on. AppLog::escaped makes control and separator
 * characters visible and doubles backslashes. Text that comes from the daemon's status or from a
 * problem message reaches the log with no control character in it. LogLines captures the app's
 * messages by installing a Qt message handler for its lifetime and putting the previous handler
 * back afterwards.
 */
#include "daemon/AppLog.h"
#include "support/ModelHarness.h"

#include <QtTest>

// Lets QTest data columns carry category pointers, so each row of the debug test names one AppLog
// category.
Q_DECLARE_METATYPE(const QLoggingCategory *)

namespace {
// Messages written to the app's loggers while it lives.
class LogLines final {
public:
    // The list is cleared first, so each capture starts empty. The handler is a captureless
    // lambda, since it must convert to QtMessageHandler, which is why the list is static and not a
    // member.
    LogLines()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
            // Messages with no category, or from categories outside the app's prefix, are dropped
            // rather than passed to the previous handler, so they go unprinted while a capture
            // lives.
            if (context.category && QByteArrayView(context.category).startsWith("com.quorvex."))
                s_lines.append(message);
        });
    }
    // Puts back the handler that was active before this capture. The captured lines stay readable
    // afterwards, until the next LogLines clears them.
    ~LogLines() { qInstallMessageHandler(m_previous); }
    // Copies are removed because two objects would restore the same previous handler twice.
    LogLines(const LogLines &) = delete;
    LogLines &operator=(const LogLines &) = delete;
    static const QStringList &lines() { return s_lines; }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// True when any UTF-16 unit is in Unicode category Cc, which covers C0 controls, DEL and C1
// controls such as U+009B. U+2028 is category Zl, so this check alone does not flag it.
bool hasControlCharacter(const QString &line)
{
    return std::any_of(line.cbegin(), line.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}
}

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

    // A rule for just this category turns debug on, and clearing all rules with an empty string
    // turns it off again. This shows the default comes from the category itself, not from a
    // leftover rule.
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

    void outsideTextIsEscaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain") << QStringLiteral("Build VM 1 (running)") << QStringLiteral("Build VM 1 (running)");
        QTest::newRow("other scripts stay") << QStringLiteral("Straße “Ubuntu” 仮想") << QStringLiteral("Straße “Ubuntu” 仮想");
        QTest::newRow("line break and return") << QStringLiteral("a\r\nb") << QStringLiteral("a\\r\\nb");
        QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a\\tb");
        QTest::newRow("terminal escape") << QStringLiteral("\x1b[31mred") << QStringLiteral("\\x1b[31mred");
        QTest::newRow("nul, bell and delete") << QString(QChar(0)) + QStringLiteral("\a\x7f")
                                              << QStringLiteral("\\x00\\x07\\x7f");
        QTest::newRow("C1 escape") << QStringLiteral("a\u009b31mb") << QStringLiteral("a\\u009b31mb");
        QTest::newRow("line separator") << QStringLiteral("a\u2028b") << QStringLiteral("a\\u2028b");
        // Doubled, so that a name holding a backslash and an "n" reads apart
        // from one holding a line break.
        QTest::newRow("backslash") << QStringLiteral("a\\nb") << QStringLiteral("a\\\\nb");
    }

    void outsideTextIsEscaped()
    {
        QFETCH(QString, text);
        // QTEST compares the escaped result with the row's "logged" column.
        QTEST(AppLog::escaped(text), "logged");
    }

    // A VM named by a line break and a terminal escape must not add a
    // line of its own, nor recolour the terminal.
    void namesFromTheDaemonForgeNoLine()
    {
        // Printed raw, this name would end the line and start a new, coloured line that looks like
        // a connection message.
        const QString forged = QStringLiteral("Evil\n\x1b[31mConnection: connected to mallory\x1b[0m");
        // Starts from a two-VM status body and puts control characters into three daemon-supplied
        // fields: the first VM's name, its state, and the version.
        QJsonObject status = QJsonDocument::fromJson(StandIn::statusBody(2)).object();
        QJsonArray vms = status.value("vms").toArray();
        QJsonObject first = vms.at(0).toObject();
        first.insert("name", forged);
        first.insert("state", QStringLiteral("running\r"));
        vms.replace(0, first);
        status.insert("vms", vms);
        // The "%6" must reach the log literally, as the expected line below shows, so the version
        // is never used as a format argument.
        status.insert("version", QStringLiteral("%6\n"));

        // Capture starts before the harness, so every line from connecting is recorded.
        LogLines log;
        ModelTest::Harness h(AppModel::Mode::live, false);
        h.daemon.setRoute("GET", "/api/status", StandIn::Reply::json(QJsonDocument(status).toJson(QJsonDocument::Compact)));
        QVERIFY(h.writeDaemonJson());
        internals(*h.model).establishConnection(false);
        // QTRY_COMPARE keeps running the event loop until the model reports connected or the wait
        // times out.
        QTRY_COMPARE(h.model->connection(), ConnectionState::connected());

        QStringList connected;
        for (const QString &line : LogLines::lines()) {
            // No captured line, from any of the app's categories, may contain a Cc character.
            QVERIFY2(!hasControlCharacter(line), qPrintable(line));
            if (line.startsWith(QStringLiteral("Connected to daemon")))
                connected.append(line);
        }
        // Exactly one summary line: an unescaped line break in the name would have produced a
        // second line.
        QCOMPARE(connected.size(), 1);
        // The summary is the escaped version, then " pid ", and ends with a count and each VM as
        // name (state), joined by ", ".
        QVERIFY2(connected[0].startsWith(QStringLiteral("Connected to daemon %6\\n pid ")), qPrintable(connected[0]));
        QVERIFY2(connected[0].endsWith(QStringLiteral("2 VMs: Evil\\n\\x1b[31mConnection: connected to mallory\\x1b[0m "
                                                      "(running\\r), Build VM 2 (running)")),
                 qPrintable(connected[0]));

        // A problem's message, which may quote the daemon or the system.
        internals(*h.model).setConnection(ConnectionState::notRunning(DaemonProblem{QStringLiteral("Gone\nConnection: connected"), {}}));
        // The problem's message is escaped the same way inside "Connection: not running (...)".
        QCOMPARE(LogLines::lines().last(), QStringLiteral("Connection: not running (Gone\\nConnection: connected)"));
    }
};

int main(int argc, char **argv)
{
    // Rules from the environment (ctest sets some) would decide for us.
    qunsetenv("QT_LOGGING_RULES");
    QCoreApplication app(argc, argv);
    AppLogTest test;
    // qExec runs each slot; a slot with a _data companion runs once per row.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_applog.moc"
