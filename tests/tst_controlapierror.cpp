/*
 * Checks ControlAPIError's user-facing text, equality and cancellation flag, the words used for
 * screen formats, and how CancellationToken notifies listeners. Errors are built through static
 * factory functions, and the data-driven slots pair each one with the exact text or partner value
 * expected. The token tests establish that copies share one cancelled state, and that a callback
 * registered with a QObject context fires once, fires at once if the token is already cancelled,
 * and does not fire once its context is gone.
 */
#include "daemon/CancellationToken.h"
#include "daemon/ControlAPI.h"
#include "daemon/ControlAPIError.h"

#include <QObject>
#include <QtTest>

// Each private slot becomes a test function, and each _data slot supplies the rows for the slot of
// the same name.
class ControlAPIErrorTest : public QObject
{
    Q_OBJECT

private slots:
    void userTexts_data();
    void userTexts();
    void equalityIsMemberwise_data();
    void equalityIsMemberwise();
    void onlyCancellationIsCancellation();
    void emptyMessageCountsAsAbsent();
    void screenFormatWords();
    void tokenCancelsOnceAndNotifies();
    void tokenNotifiesAtOnceWhenAlreadyCancelled();
    void tokenNotificationEndsWithContext();
};

void ControlAPIErrorTest::userTexts_data()
{
    QTest::addColumn<ControlAPIError>("error");
    QTest::addColumn<QString>("text");

    // unreachable puts a fixed sentence in front of its detail.
    QTest::newRow("unreachable") << ControlAPIError::unreachable(QStringLiteral("The request timed out."))
                                 << QStringLiteral("Couldn’t reach the Quorvex daemon. The request timed out.");
    QTest::newRow("unauthorized default") << ControlAPIError::unauthorized()
                                          << QStringLiteral("The daemon didn’t accept this app’s access token. It may have restarted.");
    // For cases with an optional message, a given message replaces the default text entirely.
    QTest::newRow("unauthorized message") << ControlAPIError::unauthorized(QStringLiteral("bad token"))
                                          << QStringLiteral("bad token");
    QTest::newRow("notFound default") << ControlAPIError::notFound()
                                      << QStringLiteral("The daemon doesn’t know that item. It may have been removed.");
    QTest::newRow("notFound message") << ControlAPIError::notFound(QStringLiteral("no such VM"))
                                      << QStringLiteral("no such VM");
    QTest::newRow("conflict default") << ControlAPIError::conflict()
                                      << QStringLiteral("That can’t be done in the VM’s current state.");
    QTest::newRow("conflict message") << ControlAPIError::conflict(QStringLiteral("VM is stopped"))
                                      << QStringLiteral("VM is stopped");
    QTest::newRow("server 503 default") << ControlAPIError::server(503)
                                        << QStringLiteral("The daemon reported an error (HTTP 503).");
    QTest::newRow("server 500 default") << ControlAPIError::server(500)
                                        << QStringLiteral("The daemon reported an error (HTTP 500).");
    // Without a message the server case shows its status code; with one, the code disappears from
    // the text.
    QTest::newRow("server message hides status") << ControlAPIError::server(503, QStringLiteral("busy"))
                                                 << QStringLiteral("busy");
    // badResponse puts its detail in parentheses after a fixed sentence instead of replacing that
    // sentence.
    QTest::newRow("badResponse") << ControlAPIError::badResponse(QStringLiteral("not an HTTP response"))
                                 << QStringLiteral("The daemon sent a response this app couldn’t read (not an HTTP response).");
    QTest::newRow("actionFailed default") << ControlAPIError::actionFailed()
                                          << QStringLiteral("The daemon couldn’t complete that action.");
    QTest::newRow("actionFailed message") << ControlAPIError::actionFailed(QStringLiteral("VM is locked"))
                                          << QStringLiteral("VM is locked");
}

void ControlAPIErrorTest::userTexts()
{
    QFETCH(ControlAPIError, error);
    QFETCH(QString, text);
    // errorDescription and displayMessage agree for each row, and no row counts as cancellation.
    QCOMPARE(error.errorDescription(), text);
    QCOMPARE(error.displayMessage(), text);
    QVERIFY(!error.isCancellation());
}

void ControlAPIErrorTest::equalityIsMemberwise_data()
{
    QTest::addColumn<ControlAPIError>("a");
    QTest::addColumn<ControlAPIError>("b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same unreachable detail") << ControlAPIError::unreachable(QStringLiteral("x"))
                                             << ControlAPIError::unreachable(QStringLiteral("x")) << true;
    QTest::newRow("different unreachable detail") << ControlAPIError::unreachable(QStringLiteral("x"))
                                                  << ControlAPIError::unreachable(QStringLiteral("y")) << false;
    QTest::newRow("server statuses differ") << ControlAPIError::server(500) << ControlAPIError::server(503) << false;
    QTest::newRow("server same") << ControlAPIError::server(500, QStringLiteral("m"))
                                 << ControlAPIError::server(500, QStringLiteral("m")) << true;
    // A message makes the error unequal to the same case built with its default text.
    QTest::newRow("message vs none") << ControlAPIError::notFound(QStringLiteral("m")) << ControlAPIError::notFound()
                                     << false;
    QTest::newRow("cases differ, same message") << ControlAPIError::notFound(QStringLiteral("m"))
                                                << ControlAPIError::conflict(QStringLiteral("m")) << false;
    // The same detail under two cases still differs, so the case is part of equality.
    QTest::newRow("detail cases differ") << ControlAPIError::unreachable(QStringLiteral("d"))
                                         << ControlAPIError::badResponse(QStringLiteral("d")) << false;
}

void ControlAPIErrorTest::equalityIsMemberwise()
{
    QFETCH(ControlAPIError, a);
    QFETCH(ControlAPIError, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
}

void ControlAPIErrorTest::onlyCancellationIsCancellation()
{
    const ControlAPIError cancelled = ControlAPIError::cancelled();
    QVERIFY(cancelled.isCancellation());
    // Cancellation still has display text, though its wording is not pinned here.
    QVERIFY(!cancelled.displayMessage().isEmpty());
    // A time-out is a failure the user sees, not a cancellation.
    QVERIFY(!ControlAPIError::unreachable(QStringLiteral("The request timed out.")).isCancellation());
    QVERIFY(cancelled != ControlAPIError::unreachable(QStringLiteral("The request timed out.")));
}

void ControlAPIErrorTest::emptyMessageCountsAsAbsent()
{
    // An empty QString counts as no message: it equals the default-built error and, for server,
    // brings back the status text.
    QCOMPARE(ControlAPIError::actionFailed(QString()), ControlAPIError::actionFailed());
    QCOMPARE(ControlAPIError::server(500, QString()).displayMessage(),
             QStringLiteral("The daemon reported an error (HTTP 500)."));
}

void ControlAPIErrorTest::screenFormatWords()
{
    // Each format maps to its lowercase name.
    QCOMPARE(screenFormatText(ScreenFormat::jpeg), QStringLiteral("jpeg"));
    QCOMPARE(screenFormatText(ScreenFormat::png), QStringLiteral("png"));
}

void ControlAPIErrorTest::tokenCancelsOnceAndNotifies()
{
    CancellationToken token;
    // The copy shares the original's state, so cancelling token is seen through copy and fires the
    // callback registered on copy.
    const CancellationToken copy = token;
    QObject context;
    int calls = 0;
    copy.onCancelled(&context, [&] { ++calls; });
    QVERIFY(!token.isCancelled());
    token.cancel();
    // A second cancel() neither notifies again nor resets anything, so the count stays at 1.
    token.cancel();
    QVERIFY(copy.isCancelled());
    QCOMPARE(calls, 1);
    // A fresh token shares nothing with the cancelled one.
    QVERIFY(!CancellationToken().isCancelled());
}

void ControlAPIErrorTest::tokenNotifiesAtOnceWhenAlreadyCancelled()
{
    CancellationToken token;
    token.cancel();
    QObject context;
    int calls = 0;
    // Registering on an already cancelled token runs the callback before onCancelled returns.
    token.onCancelled(&context, [&] { ++calls; });
    QCOMPARE(calls, 1);
}

void ControlAPIErrorTest::tokenNotificationEndsWithContext()
{
    CancellationToken token;
    int calls = 0;
    {
        // The context is destroyed at the closing brace, which ends the registration, so the later
        // cancel() calls nothing.
        QObject context;
        token.onCancelled(&context, [&] { ++calls; });
    }
    token.cancel();
    QCOMPARE(calls, 0);
}

// Creates a QCoreApplication and runs every test slot.
QTEST_GUILESS_MAIN(ControlAPIErrorTest)
#include "tst_controlapierror.moc"
