#pragma once

#include "daemon/ControlAPI.h"
#include "daemon/HTTPTransport.h"

class HTTPSession;

// The control API of a running daemon, over HTTP on 127.0.0.1 with the
// daemon's bearer token: what each operation sends and how its answer is
// read. Immutable after construction: any number of operations may run at
// once, and a request in flight when the client is dropped finishes on its
// own (the operations keep nothing of the client). Where a request may go and
// what it may carry is the transport's rule (HTTPTransport).
class HTTPControlClient final : public ControlAPI
{
public:
    HTTPControlClient(qint64 port, QString token, HTTPSession *session, HTTPTimeLimits limits = {});

    // Why a body did not decode, as the text of a `badResponse`.
    static QString describe(const DecodeError &error);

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
    using Method = HTTPTransport::Method;
    using Milliseconds = HTTPTransport::Milliseconds;
    using QueryPairs = HTTPTransport::QueryPairs;

    const HTTPTimeLimits &limits() const { return m_transport.timeLimits(); }

    template<class T>
    QCoro::Task<ControlResult<T>> json(Method method, const QStringList &path, const QueryPairs &query,
                                       std::optional<QJsonObject> body, Milliseconds timeout,
                                       CancellationToken cancel) const;
    QCoro::Task<ControlResult<ActionResult>> action(Method method, const QStringList &path,
                                                    std::optional<QJsonObject> body, CancellationToken cancel) const;

    HTTPTransport m_transport;
};
