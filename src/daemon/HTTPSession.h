#pragma once

#include <QByteArray>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QPair>
#include <QString>

class QTcpSocket;
class HTTPExchange;

// Carries HTTP/1.1 exchanges with servers on 127.0.0.1 and keeps their
// connections open between exchanges, so periodic requests do not open a
// connection each time. Never uses a proxy, keeps no cookies and caches
// nothing. Each request goes out exactly once: whatever happens to its
// connection, the exchange reports it and nothing is sent again.
//
// Main thread only. Exchanges are children of the session; deleting the
// session ends them all and closes every connection.
class HTTPSession final : public QObject
{
    Q_OBJECT

public:
    explicit HTTPSession(QObject *parent = nullptr);
    ~HTTPSession() override;

    // Sends `request` (head and body, as they go on the wire) to `port`, on
    // a kept connection when there is one. The caller deletes the exchange
    // after its finished().
    HTTPExchange *send(quint16 port, QByteArray request);

    // Whether an exchange has not yet delivered its finished().
    bool hasExchangesUnderWay() const;

private:
    friend class HTTPExchange;

    QTcpSocket *takeConnection(quint16 port);
    void keepConnection(quint16 port, QTcpSocket *socket);
    void forgetConnection(QTcpSocket *socket);

    QMultiHash<quint16, QTcpSocket *> m_idle;
};

// One request and its answer.
class HTTPExchange final : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        underWay,
        answered, // a whole HTTP answer, any status
        refused,  // nothing accepted the connection
        dropped,  // the connection closed before the whole answer, with nothing or a part of it
        notHTTP,  // what came back is not HTTP (no status line, a malformed status or framing)
        failed,   // any other transport failure; see failureText()
        aborted,
    };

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
    // has already ended.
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

    void attach();
    void onReadyRead();
    void onError();
    void onClosed();
    void read();
    void parse();
    bool takeLine(QByteArray &line);
    bool startBody();
    void settle(Outcome outcome, QString failureText = {});

    HTTPSession *m_session;
    quint16 m_port;
    QByteArray m_request;
    QTcpSocket *m_socket = nullptr;
    bool m_connected = false;
    bool m_anythingReceived = false;
    bool m_delivered = false;
    bool m_keepAlive = false;
    Stage m_stage = Stage::statusLine;
    QByteArray m_buffer;
    qint64 m_remaining = 0;
    Outcome m_outcome = Outcome::underWay;
    QString m_failureText;
    Answer m_answer;
};
