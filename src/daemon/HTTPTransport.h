#pragma once

#include "daemon/CancellationToken.h"
#include "daemon/ControlAPIError.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <optional>
#include <variant>

class QNetworkAccessManager;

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
// Requests that could go somewhere else than the daemon, or carry something
// else than the token in the Authorization header, are never built: a port
// outside 1–65535 fails as `unreachable`, a token that is not visible ASCII
// as `unauthorized`, and an identifier that is empty, "." or ".." (Qt
// resolves those path segments, even percent-encoded) as `badResponse`.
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
        QNetworkRequest request;
        Method method = Method::GET;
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

    HTTPTransport(qint64 port, QString token, QNetworkAccessManager *session, HTTPTimeLimits limits = {});

    // Settings for the manager that carries the control requests: no cache,
    // cookies neither kept nor sent, no proxy, redirects not followed.
    static void makeSession(QNetworkAccessManager *session);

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
    QPointer<QNetworkAccessManager> m_session;
    HTTPTimeLimits m_limits;
};
