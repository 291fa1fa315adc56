/*
 * Checks StandInDaemon, a local HTTP server that tests aim their clients at. Real requests go to
 * it through QNetworkAccessManager or a raw QTcpSocket, and each check then reads back what the
 * daemon recorded and how it answered. Each test builds its own daemon, so recorded requests and
 * handlers never carry over between tests. The checks cover request recording, the order in which
 * replies are chosen (queue, handler, route, built-in default), delayed, dropped and
 * never-answered replies, and connection numbering.
 */
#include "support/StandInDaemon.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QtTest>

using namespace StandIn;

// The stand-in daemon is what every HTTP test trusts to report what went over
// the wire, so its own recording and replies are checked with a bare client.
class StandInDaemonTest : public QObject
{
    Q_OBJECT

private slots:
    void recordsTheRequestAsSent();
    void answersInOrderQueueHandlerRouteDefault();
    void delayedReplyArrivesLater();
    void droppedAndNeverAnsweredRequests();
    void numbersConnections();

private:
    // Appends the target to the base URL as raw text, so escapes such as %2F and %26 arrive as
    // written; recordsTheRequestAsSent relies on this.
    QNetworkReply *send(StandInDaemon &daemon, const QByteArray &method, const QByteArray &target,
                        const QByteArray &body = {});
    QNetworkAccessManager m_manager;
};

QNetworkReply *StandInDaemonTest::send(StandInDaemon &daemon, const QByteArray &method, const QByteArray &target,
                                       const QByteArray &body)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(daemon.port()) + QString::fromLatin1(target)));
    // Only requests with a body get a JSON Content-Type, so bodiless GETs carry no content header.
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Every request carries this header so header lookup on the recorded request can be checked.
    request.setRawHeader("X-Probe", "one");
    // sendCustomRequest takes any verb; the caller owns the reply, which every test wraps in a
    // unique_ptr.
    return m_manager.sendCustomRequest(request, method, body);
}

void StandInDaemonTest::recordsTheRequestAsSent()
{
    StandInDaemon daemon;
    QVERIFY(daemon.isListening());
    QSignalSpy received(&daemon, &StandInDaemon::requestReceived);
    // The escaped slash in the path and the escaped ampersand in the query check that the daemon
    // splits at '?' without decoding either part.
    std::unique_ptr<QNetworkReply> reply(send(daemon, "POST", "/api/vms/a%2Fb/power?x=1&y=%26", R"({"action":"stop"})"));
    // QTRY keeps the event loop spinning, which the daemon needs to serve requests on this same
    // thread.
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(received.count(), 1);
    const Request request = daemon.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/api/vms/a%2Fb/power?x=1&y=%26"));
    QCOMPARE(request.path, QByteArray("/api/vms/a%2Fb/power"));
    QCOMPARE(request.query, QByteArray("x=1&y=%26"));
    QVERIFY(request.hasQuery);
    // The header was sent as X-Probe, so this lowercase lookup expects header() to ignore case.
    QCOMPARE(request.header("x-probe"), QByteArray("one"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.body, QByteArray(R"({"action":"stop"})"));
}

void StandInDaemonTest::answersInOrderQueueHandlerRouteDefault()
{
    StandInDaemon daemon;
    daemon.setRoute("GET", "/api/agents", Reply::json("[]"));
    // /api/status has no route here, so the built-in default answers, and its body lists the vms.
    std::unique_ptr<QNetworkReply> status(send(daemon, "GET", "/api/status"));
    QTRY_VERIFY_WITH_TIMEOUT(status->isFinished(), 10000);
    QVERIFY(status->readAll().contains("\"vms\":[]"));

    std::unique_ptr<QNetworkReply> routed(send(daemon, "GET", "/api/agents"));
    QTRY_VERIFY_WITH_TIMEOUT(routed->isFinished(), 10000);
    QCOMPARE(routed->readAll(), QByteArray("[]"));

    // This path has no route and no default, so the daemon answers 404.
    std::unique_ptr<QNetworkReply> unknown(send(daemon, "GET", "/api/nothing"));
    QTRY_VERIFY_WITH_TIMEOUT(unknown->isFinished(), 10000);
    QCOMPARE(unknown->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

    daemon.setHandler([](const Request &) { return Reply::withType("text/plain", "handled", 418); });
    // The queued reply wins over the handler and is used up by one request, so the next request
    // falls to the handler, which in turn wins over the route.
    daemon.enqueue(Reply::json("{}", 201));
    std::unique_ptr<QNetworkReply> queued(send(daemon, "GET", "/api/agents"));
    QTRY_VERIFY_WITH_TIMEOUT(queued->isFinished(), 10000);
    QCOMPARE(queued->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    std::unique_ptr<QNetworkReply> handled(send(daemon, "GET", "/api/agents"));
    QTRY_VERIFY_WITH_TIMEOUT(handled->isFinished(), 10000);
    QCOMPARE(handled->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 418);
    QCOMPARE(handled->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("text/plain"));
    QCOMPARE(handled->readAll(), QByteArray("handled"));
}

void StandInDaemonTest::delayedReplyArrivesLater()
{
    StandInDaemon daemon;
    daemon.enqueue(Reply::json("{}").after(std::chrono::milliseconds(300)));
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(send(daemon, "GET", "/api/status"));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    // Checks 250 ms rather than 300 to allow for timer slack.
    QVERIFY(clock.elapsed() >= 250);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
}

void StandInDaemonTest::droppedAndNeverAnsweredRequests()
{
    StandInDaemon daemon;
    daemon.setHandler([](const Request &) { return Reply::drop(); });
    std::unique_ptr<QNetworkReply> dropped(send(daemon, "GET", "/api/status"));
    QTRY_VERIFY_WITH_TIMEOUT(dropped->isFinished(), 10000);
    // A dropped request closes the socket without an answer, which Qt reports as
    // RemoteHostClosedError.
    QCOMPARE(dropped->error(), QNetworkReply::RemoteHostClosedError);

    daemon.setHandler([](const Request &) { return Reply::never(); });
    std::unique_ptr<QNetworkReply> waiting(send(daemon, "GET", "/api/status"));
    // Waits until the GET is recorded while the client is still unanswered, which shows never()
    // holds the connection open.
    QTRY_COMPARE_WITH_TIMEOUT(daemon.requestCount() > 0 && daemon.lastRequest().method == "GET"
                                  && !waiting->isFinished(), true, 10000);
    // Qt sends a request once more when its connection closes unanswered.
    daemon.setHandler([](const Request &) { return Reply::drop(); });
    daemon.closeConnections();
    QTRY_VERIFY_WITH_TIMEOUT(waiting->isFinished(), 10000);
    QVERIFY(waiting->error() != QNetworkReply::NoError);
}

void StandInDaemonTest::numbersConnections()
{
    StandInDaemon daemon;
    // A bare HTTP/1.1 request keeps the connection alive, so the same socket can send again.
    const QByteArray request = "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n";
    QTcpSocket first;
    QTcpSocket second;
    first.connectToHost(QHostAddress::LocalHost, daemon.port());
    first.write(request);
    QTRY_COMPARE_WITH_TIMEOUT(daemon.requestCount(), 1, 10000);
    second.connectToHost(QHostAddress::LocalHost, daemon.port());
    second.write(request);
    QTRY_COMPARE_WITH_TIMEOUT(daemon.requestCount(), 2, 10000);
    // The third request reuses the first socket, so it keeps connection number 1, while the second
    // socket got 2.
    first.write(request);
    QTRY_COMPARE_WITH_TIMEOUT(daemon.requestCount(), 3, 10000);
    QCOMPARE(daemon.requests().at(0).connection, 1);
    QCOMPARE(daemon.requests().at(1).connection, 2);
    QCOMPARE(daemon.requests().at(2).connection, 1);
}

QTEST_GUILESS_MAIN(StandInDaemonTest)
#include "tst_standindaemon.moc"
