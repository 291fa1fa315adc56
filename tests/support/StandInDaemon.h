#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>

#include <chrono>
#include <functional>

class QTcpSocket;
class QTimer;

// A small HTTP/1.1 server on 127.0.0.1 that plays the daemon for tests: it
// records every request it reads and answers each one as the test says.
//
// How a request is answered, first match wins:
//   1. the next reply queued with enqueue();
//   2. the handler set with setHandler();
//   3. the reply set for its method and path with setRoute();
//   4. GET /api/status answers a small status object (no VMs); anything else
//      answers 404 with {"error": "not found"}.
namespace StandIn {

struct Request {
    QByteArray method;
    QByteArray target; // path and query exactly as sent on the request line
    QByteArray path;   // target up to "?"
    QByteArray query;  // after "?", raw; empty when there is none
    bool hasQuery = false;
    QList<QPair<QByteArray, QByteArray>> headers; // in the order sent, names as sent
    QByteArray body;
    int connection = 0; // which connection it came on: 1 for the first the stand-in accepted, and so on

    // Case-insensitive header lookup; the first occurrence wins.
    bool hasHeader(QByteArrayView name) const;
    QByteArray header(QByteArrayView name) const;
    int headerCount(QByteArrayView name) const;
};

struct Reply {
    enum class Kind {
        answer, // status line, headers, body
        never,  // read the request, then say nothing and keep the connection open
        drop,   // read the request, then close the connection without a word
        raw,    // write `body` as it stands (not HTTP at all, if so wanted) and close
        stream, // write the head, then `streamBytes` bytes of body as fast as they are read, and close
    };

    Kind kind = Kind::answer;
    int status = 200;
    QByteArray contentType = "application/json"; // empty: no Content-Type header
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // added after Content-Type
    std::chrono::milliseconds delay{0};           // wait this long before acting
    qint64 streamBytes = 0;
    // Bytes written as soon as the request is in, before the answer and its
    // delay: interim replies ("100 Continue"), say.
    QByteArray interim;
    // Bytes written unasked on the same connection after the answer, that
    // long after it: stray bytes, or a second answer nobody asked for.
    QByteArray following;
    std::chrono::milliseconds followingDelay{0};

    static Reply json(QByteArray body, int status = 200);
    static Reply withType(QByteArray contentType, QByteArray body, int status = 200);
    static Reply never();
    static Reply drop();
    static Reply raw(QByteArray bytes);
    // `bytes` of body, as many as a body that never ends would send before
    // anyone gave up: nothing says how long it is unless a header added says
    // so; with "Transfer-Encoding: chunked" it goes in chunks.
    static Reply stream(qint64 bytes, QByteArray contentType = "image/png");
    Reply after(std::chrono::milliseconds wait) const;
    Reply withHeader(QByteArray name, QByteArray value) const;
    Reply precededBy(QByteArray bytes) const;
    Reply followedBy(QByteArray bytes, std::chrono::milliseconds wait = {}) const;
};

// The body of a status reply with `vmCount` VMs, each with an agent and a
// last activity, shaped as a running daemon sends it.
QByteArray statusBody(int vmCount);

class StandInDaemon final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<Reply(const Request &)>;

    // Listens at once on 127.0.0.1, on `port` or, with 0, on a free port.
    explicit StandInDaemon(quint16 port = 0, QObject *parent = nullptr);
    ~StandInDaemon() override;

    bool isListening() const;
    quint16 port() const;

    void enqueue(Reply reply);
    void setHandler(Handler handler);
    void setRoute(const QByteArray &method, const QByteArray &path, Reply reply);

    QList<Request> requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    Request lastRequest() const { return m_requests.isEmpty() ? Request{} : m_requests.last(); }
    void clearRequests() { m_requests.clear(); }

    // Closes every open connection, including those left waiting by never().
    void closeConnections();
    // Connections accepted and not yet closed by either side.
    int openConnectionCount() const { return int(m_connections.size()); }
    // Body bytes that stream() replies have written so far.
    qint64 streamedBytes() const { return m_streamedBytes; }

    // As HTTP/1.1 allows a server: closes a connection on which no request
    // has been waiting for `idle` (zero: never). Applies to connections
    // accepted from then on.
    void closeIdleConnectionsAfter(std::chrono::milliseconds idle) { m_idleLimit = idle; }
    // As HTTP/1.1 allows a server too: closes the connection after each
    // answer without saying so in the answer, `after` that long; a request
    // that comes meanwhile is never read.
    void setClosesAfterEachAnswer(bool closes, std::chrono::milliseconds after = {})
    {
        m_closesAfterEachAnswer = closes;
        m_closeDelay = after;
    }

signals:
    void requestReceived(const StandIn::Request &request);
    // An idle connection has just been closed (closeIdleConnectionsAfter).
    void closedIdleConnection();

private:
    struct Connection {
        int number = 0;
        QByteArray buffer;
        bool busy = false; // a reply is pending (delayed or never sent)
        bool closing = false; // closes once its answer or stream is out; reads nothing more
        QTimer *idle = nullptr; // closes the connection once it has been idle too long
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    bool takeRequest(Connection &connection, Request &request, bool &malformed);
    Reply replyFor(const Request &request);
    void act(QTcpSocket *socket, const Reply &reply);
    void write(QTcpSocket *socket, const Reply &reply);
    void closeIdle(QTcpSocket *socket);
    void stream(QTcpSocket *socket, const Reply &reply);

    QTcpServer m_server;
    QHash<QTcpSocket *, Connection> m_connections;
    QList<Reply> m_queue;
    Handler m_handler;
    QHash<QByteArray, Reply> m_routes;
    QList<Request> m_requests;
    int m_connectionsAccepted = 0;
    std::chrono::milliseconds m_idleLimit{0};
    bool m_closesAfterEachAnswer = false;
    std::chrono::milliseconds m_closeDelay{0};
    qint64 m_streamedBytes = 0;
};

}
