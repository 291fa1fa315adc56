#pragma once

#include "daemon/CancellationToken.h"
#include "daemon/ControlAPIError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <optional>
#include <variant>

class HTTPSession;

// How long a control request may wait for data (the operation's limit), and
// the longest a whole load may take. Tests shorten them.
struct HTTPTimeLimits {
    std::chrono::milliseconds standard{15'000};
    std::chrono::milliseconds screen{8'000};
    std::chrono::milliseconds longOperation{600'000};
    std::chrono::milliseconds wholeLoad{600'000};
};

// Carries control requests to the daemon on 127.0.0.1 with its bearer token:
// builds a request, sends it at most once within its time limits, and turns
// network failures and failure statuses into ControlAPIErrors. What a request
// asks for and what its answer means are the control client's business.
//
// The requests travel through HTTPSession, the project's own HTTP/1.1
// client, and not through QNetworkAccessManager, for two reasons. An
// operation must reach the daemon at most once, yet Qt sends a request again
// by itself when a kept-alive connection closes before the answer (a delete
// the daemon carried out before it dropped the connection would be sent a
// second time), and only a POST with a body it cannot rewind escapes that.
// And Qt reports an answer that is not HTTP (an SSH banner, bare JSON) as a
// dropped connection and reads a status such as "+200" as 200, where such an
// answer is unreadable. So a dropped connection is reported as dropped and
// never sent again, and only a well-formed status line counts as HTTP.
//
// Requests that could go somewhere else than the daemon, or carry something
// else than the token in the Authorization header, are never built: a port
// outside 1–65535 fails as `unreachable`, a token that is not visible ASCII
// as `unauthorized`, and an identifier that is empty, "." or ".." (servers
// resolve those path segments) as `badResponse`.
//
// Immutable after construction. A load under way keeps nothing of the
// transport, so it finishes on its own when the transport is dropped.
class HTTPTransport final
{
public:
    enum class Method { GET, POST, DELETE };

    using Milliseconds = std::chrono::milliseconds;

    using QueryPairs = QList<QPair<QString, QString>>;

    // An answer with a status outside 200–299.
    struct HTTPFailure {
        qint64 status = 0;
        QByteArray body;

        // The daemon's message from the body ("error", else "message", else
        // "detail"), mapped by status.
        ControlAPIError apiError() const;
    };

    // A request ready to send.
    struct Request {
        Method method = Method::GET;
        quint16 port = 0;
        QByteArray path;   // percent-encoded, without the query
        QByteArray target; // the path and the query, as on the request line
        QList<QPair<QByteArray, QByteArray>> headers;
        std::optional<QByteArray> body;
        Milliseconds timeLimit{15'000};
    };

    // An answer with any HTTP status.
    struct Answer {
        qint64 status = 0;
        QByteArray body;
        QByteArray contentType; // as sent, not lower-cased; empty when missing
    };

    // Why a load failed: on the way, or with a failure status whose body the
    // caller may still want to read.
    using SendFailure = std::variant<ControlAPIError, HTTPFailure>;

    HTTPTransport(qint64 port, QString token, HTTPSession *session, HTTPTimeLimits limits = {});

    const HTTPTimeLimits &timeLimits() const { return m_limits; }

    // A request for /api/<path…>?<query>; without `timeout` it may wait for
    // data as long as the standard limit allows. A body is sent as JSON.
    std::expected<Request, ControlAPIError> makeRequest(Method method, const QStringList &path,
                                                        const QueryPairs &query, std::optional<QByteArray> body,
                                                        const QString &accept,
                                                        std::optional<Milliseconds> timeout) const;

    // Sends `request`; an answer with a failure status fails as its
    // HTTPFailure.
    QCoro::Task<std::expected<Answer, SendFailure>> sendAllowingFailure(Request request,
                                                                        CancellationToken cancel) const;

    // Sends `request`; an answer with a failure status fails as its mapped
    // ControlAPIError.
    QCoro::Task<std::expected<Answer, ControlAPIError>> send(Request request, CancellationToken cancel) const;

private:
    qint64 m_port;
    QString m_token;
    QPointer<HTTPSession> m_session;
    HTTPTimeLimits m_limits;
};
