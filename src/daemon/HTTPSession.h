#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QTcpSocket;
class HTTPExchange;

// Carries HTTP/1.1 exchanges with servers on 127.0.0.1, each on a connection
// of its own that ends with its answer; nothing is kept between exchanges. A
// server may close a kept-alive connection whenever it likes (after an idle
// time, or right after an answer without saying so), and a request written
// before that close has come in is lost, since none is ever sent twice; and
// whatever a server wrote after an answer would be read as the next
// request's answer. A loopback connection costs about a tenth of a
// millisecond, against a status poll every few seconds.
// Never uses a proxy, keeps no cookies and caches nothing. Each request goes
// out exactly once: whatever happens to its connection, the exchange reports
// it and nothing is sent again.
//
// Main thread only. Exchanges are children of the session; deleting the
// session ends them all and closes their connections.
class HTTPSession final : public QObject
{
    Q_OBJECT

public:
    explicit HTTPSession(QObject *parent = nullptr);
    ~HTTPSession() override;

    // Sends `request` (head and body, as they go on the wire; its head says
    // "Connection: close") to `port` on a new connection. The caller deletes
    // the exchange after its finished().
    HTTPExchange *send(quint16 port, QByteArray request);

    // Whether an exchange has not yet delivered its finished().
    bool hasExchangesUnderWay() const;
};

// One request and its answer.
class HTTPExchange final : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        underWay,
        answered, // a whole HTTP answer, any status but an interim one (1xx other than 101)
        refused,  // nothing accepted the connection
        dropped,  // the connection closed before the whole answer, with nothing or a part of it
        notHTTP,  // what came back is not HTTP (no status line, a malformed status or framing)
        tooLarge, // the answer's body is longer than maxBodySize
        failed,   // any other transport failure; see failureText()
        aborted,
    };

    // The longest answer body read. The largest real answer is a screen
    // image: an 8K display (7680 × 4320) at four bytes a pixel without any
    // compression is 126.6 MiB; the longest JSON answers (500 activity
    // events, the status of a hundred VMs) stay under a megabyte. A longer
    // body fails at once, before it is read when its length is given, and
    // its connection closes; memory stays bounded by it.
    static constexpr qint64 maxBodySize = qint64(128) * 1024 * 1024;

    struct Answer {
        int status = 0;
        QList<QPair<QByteArray, QByteArray>> headers; // in the order sent
        QByteArray body;

        // The first header of that name, compared without regard to case.
        QByteArray header(QByteArrayView name) const;
    };

    Outcome outcome() const { return m_outcome; }
    bool isFinished() const { return m_outcome != Outcome::underWay; }
    const Answer &answer() const { return m_answer; }
    QString failureText() const { return m_failureText; }

    // Ends the exchange at once and closes its connection; nothing when it
    // has already ended. An exchange closes its connection as soon as its
    // outcome is known, and reads nothing that came after the answer.
    void abort();

signals:
    // Data went out or came in.
    void progressed();
    // The outcome is known; finished() follows from the event loop.
    void settled();
    // Delivered once, never from inside a socket's own signal.
    void finished();

private:
    friend class HTTPSession;

    enum class Stage { statusLine, headers, sizedBody, chunkSize, chunkData, trailers, bodyUntilClose };

    HTTPExchange(HTTPSession *session, quint16 port, QByteArray request);

    void onReadyRead();
    void onError();
    void onClosed();
    void read();
    void parse();
    bool takeLine(QByteArray &line);
    void takeBody(qsizetype count);
    bool startBody();
    void settle(Outcome outcome, QString failureText = {});

    QByteArray m_request;
    QTcpSocket *m_socket = nullptr;
    bool m_connected = false;
    bool m_delivered = false;
    Stage m_stage = Stage::statusLine;
    QByteArray m_buffer;
    qint64 m_remaining = 0;
    qint64 m_headRoom; // what is left of the room for every head, interim replies' included
    Outcome m_outcome = Outcome::underWay;
    QString m_failureText;
    Answer m_answer;
};
