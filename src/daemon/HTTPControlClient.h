#pragma once

#include "daemon/ControlAPI.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

// How long a control request may wait for data (the operation's limit), and
// the longest a whole load may take. Tests shorten them.
struct HTTPTimeLimits {
    std::chrono::milliseconds standard{15'000};
    std::chrono::milliseconds screen{8'000};
    std::chrono::milliseconds longOperation{600'000};
    std::chrono::milliseconds wholeLoad{600'000};
};

// The control API of a running daemon, over HTTP on 127.0.0.1 with the
// daemon's bearer token. Immutable after construction: any number of
// operations may run at once, and a request in flight when the client is
// dropped finishes on its own (the operations keep nothing of the client).
//
// Requests that could go somewhere else than the daemon, or carry something
// else than the token in the Authorization header, are never sent: a port
// outside 1–65535 fails as `unreachable`, a token that is not visible ASCII
// as `unauthorized`, and an identifier that is empty, "." or ".." (Qt
// resolves those path segments, even percent-encoded) as `badResponse`.
class HTTPControlClient final : public ControlAPI
{
public:
    enum class Method { GET, POST, DELETE };

    using Milliseconds = std::chrono::milliseconds;

    using TimeLimits = HTTPTimeLimits;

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

    HTTPControlClient(qint64 port, QString token, QNetworkAccessManager *session, TimeLimits limits = {});

    // Settings for the manager that carries the control requests: no cache,
    // cookies neither kept nor sent, no proxy, redirects not followed.
    static void makeSession(QNetworkAccessManager *session);

    std::expected<Request, ControlAPIError> makeRequest(Method method, const QStringList &path,
                                                        const QueryPairs &query, std::optional<QByteArray> body,
                                                        const QString &accept,
                                                        std::optional<Milliseconds> timeout) const;

    static QString describe(const DecodeError &error);

    qint64 port() const { return m_port; }
    const TimeLimits &timeLimits() const { return m_limits; }

    QCoro::Task<ControlResult<StatusResponse>> status(CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<std::optional<Policy>>> updatePolicy(PolicyPatch patch, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<VmAgent>> updateAgent(QString vm, VmAgentPatch patch,
                                                    CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> power(QString vm, PowerAction action,
                                                   CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ScreenImage>> screen(QString vm, qint64 maxWidth, ScreenFormat format,
                                                  CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<QList<VMSnapshot>>> snapshots(QString vm, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> createSnapshot(QString vm, QString name,
                                                            std::optional<QString> description,
                                                            CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> revertSnapshot(QString vm, QString id,
                                                            CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> deleteSnapshot(QString vm, QString id,
                                                            CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<InsideInfo>> inside(QString vm, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<InsideInfo>> rotateInsideToken(QString vm, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<SetupResult>> setUpInside(QString vm, QString agent,
                                                        CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<PasswordInfo>> setPassword(QString vm, QString user, QString password,
                                                         CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<PasswordInfo>> removePassword(QString vm, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<QList<ActivityEvent>>> activity(std::optional<qint64> limit,
                                                              std::optional<QString> vm,
                                                              std::optional<QString> after,
                                                              CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<QList<AgentInfo>>> agents(CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> connectAgent(QString id, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<ActionResult>> disconnectAgent(QString id, CancellationToken cancel = {}) override;
    QCoro::Task<ControlResult<DoctorReport>> doctor(std::optional<QString> vm, CancellationToken cancel = {}) override;

private:
    template<class T>
    QCoro::Task<ControlResult<T>> json(Method method, const QStringList &path, const QueryPairs &query,
                                       std::optional<QJsonObject> body, Milliseconds timeout,
                                       CancellationToken cancel) const;
    QCoro::Task<ControlResult<ActionResult>> action(Method method, const QStringList &path,
                                                    std::optional<QJsonObject> body, CancellationToken cancel) const;

    qint64 m_port;
    QString m_token;
    QPointer<QNetworkAccessManager> m_session;
    TimeLimits m_limits;
};
