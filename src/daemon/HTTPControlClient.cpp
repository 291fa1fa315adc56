/*
 * Turns each control operation into a request built by the transport, plus a chain of coroutines
 * that reads its answer. A public method names the HTTP method, path, query, body and time limit.
 * json() builds the request with a compact JSON body and sends it, and jsonTask decodes the answer
 * body into the wanted type. Small wrapper coroutines then reshape the decoded value: actionTask
 * turns a reply that is not ok into a failure, and elementsTask, policyTask and eventsTask each
 * take one member out of a reply. screen and setUpInside build their requests by hand, because
 * they read the content type or the body of a failed answer.
 */
#include "daemon/HTTPControlClient.h"

#include <QJsonDocument>

#include <variant>

namespace {

using Method = HTTPTransport::Method;
using Answer = HTTPTransport::Answer;
using HTTPFailure = HTTPTransport::HTTPFailure;
using SendFailure = HTTPTransport::SendFailure;

// The compact form has no indentation or line breaks; every JSON body sent from this file goes
// through it.
QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Wraps an error in a coroutine that finishes at once, so a public method returns the same Task
// type whether or not its request could be built.
template<class T>
QCoro::Task<ControlResult<T>> failed(ControlAPIError error)
{
    co_return std::unexpected(std::move(error));
}

template<class T>
ControlResult<T> decode(const QByteArray &body)
{
    // A body that does not decode becomes a badResponse whose text comes from describe, so the
    // caller learns where in the body decoding stopped.
    auto decoded = decodeJson<T>(body);
    if (!decoded)
        return std::unexpected(ControlAPIError::badResponse(HTTPControlClient::describe(decoded.error())));
    return std::move(*decoded);
}

template<class T>
QCoro::Task<ControlResult<T>> jsonTask(QCoro::Task<ControlResult<Answer>> sent)
{
    // The send task is taken by value and awaited here, so the chain owns it. A transport error
    // passes through unchanged, and only a delivered answer's body is decoded.
    auto answer = co_await std::move(sent);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return decode<T>(answer->body);
}

// An action that the daemon reports as not ok is a failure for the caller.
QCoro::Task<ControlResult<ActionResult>> actionTask(QCoro::Task<ControlResult<ActionResult>> decoded)
{
    auto result = co_await std::move(decoded);
    // An error from decoding passes through as it is; only a decoded result with ok false is
    // rewritten, and the daemon's message goes into actionFailed.
    if (result && !result->ok)
        co_return std::unexpected(ControlAPIError::actionFailed(result->message));
    co_return result;
}

template<class T>
QCoro::Task<ControlResult<QList<T>>> elementsTask(QCoro::Task<ControlResult<LossyArray<T>>> decoded)
{
    // Unwraps the decoded LossyArray to its elements list and passes any error through unchanged.
    auto result = co_await std::move(decoded);
    if (!result)
        co_return std::unexpected(result.error());
    co_return std::move(result->elements);
}

QCoro::Task<ControlResult<std::optional<Policy>>> policyTask(QCoro::Task<ControlResult<PolicyReply>> decoded)
{
    // The reply's policy member is optional, so a successful update can yield nullopt, and that
    // still counts as a success.
    auto result = co_await std::move(decoded);
    if (!result)
        co_return std::unexpected(result.error());
    co_return std::move(result->policy);
}

QCoro::Task<ControlResult<QList<ActivityEvent>>> eventsTask(QCoro::Task<ControlResult<ActivityResponse>> decoded)
{
    // Hands the caller only the events list of the decoded reply, or the error unchanged.
    auto result = co_await std::move(decoded);
    if (!result)
        co_return std::unexpected(result.error());
    co_return std::move(result->events);
}

QCoro::Task<ControlResult<ScreenImage>> screenTask(QCoro::Task<ControlResult<Answer>> sent)
{
    auto answer = co_await std::move(sent);
    if (!answer)
        co_return std::unexpected(answer.error());
    // The content type is compared in lower case. An empty type, any image/ type or a generic byte
    // stream is accepted: "Image/PNG" passes, while "application/json" fails and its type is named
    // in the message.
    const QString type = QString::fromLatin1(answer->contentType).toLower();
    if (type.isEmpty() || type.startsWith(QLatin1String("image/"))
        || type.startsWith(QLatin1String("application/octet-stream")))
        co_return ScreenImage{std::move(answer->body)};
    co_return std::unexpected(ControlAPIError::badResponse(QStringLiteral("expected an image, got ") + type));
}

QCoro::Task<ControlResult<SetupResult>> setupTask(QCoro::Task<std::expected<Answer, SendFailure>> sent)
{
    // The answer comes from sendAllowingFailure, so an HTTP error status arrives as an HTTPFailure
    // that still holds its body, not as an error that was already converted.
    auto answer = co_await std::move(sent);
    if (answer)
        co_return decode<SetupResult>(answer->body);
    if (auto *failure = std::get_if<HTTPFailure>(&answer.error())) {
        // A failed setup still reports what happened when its body says so;
        // whatever "ok" it carries, a failure status never reads as success.
        if (auto result = decodeJson<SetupResult>(failure->body); result && (result->message || result->log)) {
            result->ok = false;
            co_return std::move(*result);
        }
        // A failure body that does not decode, or that has neither a message nor a log, falls back
        // to the error that the failure itself maps to.
        co_return std::unexpected(failure->apiError());
    }
    // The other alternative of the failure variant is already a ControlAPIError and is passed on
    // as it is.
    co_return std::unexpected(std::get<ControlAPIError>(answer.error()));
}

}

HTTPControlClient::HTTPControlClient(qint64 port, QString token, HTTPSession *session,
                                     HTTPTimeLimits limits)
    : m_transport(port, std::move(token), session, limits)
{
}

QString HTTPControlClient::describe(const DecodeError &error)
{
    // Joins the coding keys with dots and shows integer keys as indexes. For example, the keys
    // "vms", 3 and "name" give "vms.[3].name".
    QString path;
    for (const AnyCodingKey &key : error.codingPath) {
        if (!path.isEmpty())
            path += QLatin1Char('.');
        path += key.intValue ? QStringLiteral("[%1]").arg(*key.intValue) : key.stringValue;
    }
    // An error at the root has no keys, so it reads "top level".
    if (path.isEmpty())
        path = QStringLiteral("top level");
    switch (error.kind) {
    case DecodeError::Kind::typeMismatch:
    case DecodeError::Kind::valueNotFound:
        return QStringLiteral("unexpected value at ") + path;
    case DecodeError::Kind::keyNotFound:
        return QStringLiteral("missing “") + error.key + QStringLiteral("” at ") + path;
    case DecodeError::Kind::dataCorrupted:
        return error.description;
    }
    // Reached only when the kind matches none of the cases above, since each listed case returns.
    return QStringLiteral("unreadable JSON");
}

template<class T>
QCoro::Task<ControlResult<T>> HTTPControlClient::json(Method method, const QStringList &path,
                                                      const QueryPairs &query, std::optional<QJsonObject> body,
                                                      Milliseconds timeout, CancellationToken cancel) const
{
    // When a body is given it goes out as compact JSON, and "application/json" is passed as the
    // answer type wanted. The transport decides whether the request can be built at all.
    auto request = m_transport.makeRequest(method, path, query,
                                           body ? std::optional(compactJson(*body)) : std::nullopt,
                                           QStringLiteral("application/json"), timeout);
    if (!request)
        return failed<T>(request.error());
    return jsonTask<T>(m_transport.send(std::move(*request), std::move(cancel)));
}

QCoro::Task<ControlResult<ActionResult>> HTTPControlClient::action(Method method, const QStringList &path,
                                                                   std::optional<QJsonObject> body,
                                                                   CancellationToken cancel) const
{
    // Every action sends no query and runs under the long-operation time limit. Its answer goes
    // through actionTask, so a reply with ok false reaches the caller as an error.
    return actionTask(json<ActionResult>(method, path, {}, std::move(body), limits().longOperation, std::move(cancel)));
}

QCoro::Task<ControlResult<StatusResponse>> HTTPControlClient::status(CancellationToken cancel)
{
    return json<StatusResponse>(Method::GET, {QStringLiteral("status")}, {}, std::nullopt, limits().standard,
                                std::move(cancel));
}

QCoro::Task<ControlResult<std::optional<Policy>>> HTTPControlClient::updatePolicy(PolicyPatch patch, CancellationToken cancel)
{
    // The patch supplies its own JSON body; the reply is narrowed to its optional policy by
    // policyTask.
    return policyTask(json<PolicyReply>(Method::POST, {QStringLiteral("policy")}, {}, patch.toJson(), limits().standard,
                                        std::move(cancel)));
}

QCoro::Task<ControlResult<VmAgent>> HTTPControlClient::updateAgent(QString vm, VmAgentPatch patch,
                                                                   CancellationToken cancel)
{
    return json<VmAgent>(Method::POST, {QStringLiteral("vms"), vm, QStringLiteral("agent")}, {}, patch.toJson(),
                         limits().standard, std::move(cancel));
}

QCoro::Task<ControlResult<ActionResult>> HTTPControlClient::power(QString vm, PowerAction powerAction,
                                                                  CancellationToken cancel)
{
    // The body has a single "action" member, holding the word for the chosen power action.
    return action(Method::POST, {QStringLiteral("vms"), vm, QStringLiteral("power")},
                  QJsonObject{{QStringLiteral("action"), powerActionWord(powerAction)}}, std::move(cancel));
}

QCoro::Task<ControlResult<ScreenImage>> HTTPControlClient::screen(QString vm, qint64 maxWidth, ScreenFormat format,
                                                                 CancellationToken cancel)
{
    auto request = m_transport.makeRequest(Method::GET, {QStringLiteral("vms"), vm, QStringLiteral("screen")},
                                           {{QStringLiteral("max_width"), QString::number(maxWidth)},
                                            {QStringLiteral("format"), screenFormatText(format)}},
                                           std::nullopt, QStringLiteral("image/*"), limits().screen);
    if (!request)
        return failed<ScreenImage>(request.error());
    return screenTask(m_transport.send(std::move(*request), std::move(cancel)));
}

QCoro::Task<ControlResult<QList<VMSnapshot>>> HTTPControlClient::snapshots(QString vm, CancellationToken cancel)
{
    // Decoded as a LossyArray and then reduced to a plain list by elementsTask.
    return elementsTask(json<LossyArray<VMSnapshot>>(Method::GET, {QStringLiteral("vms"), vm, QStringLiteral("snapshots")},
                                                     {}, std::nullopt, limits().standard, std::move(cancel)));
}

QCoro::Task<ControlResult<ActionResult>> HTTPControlClient::createSnapshot(QString vm, QString name,
                                                                           std::optional<QString> description,
                                                                           CancellationToken cancel)
{
    QJsonObject body{{QStringLiteral("name"), name}};
    // The description is left out both when it is absent and when it is empty, so an empty string
    // never reaches the daemon as a description.
    if (description && !description->isEmpty())
        body.insert(QStringLiteral("description"), *description);
    return action(Method::POST, {QStringLiteral("vms"), vm, QStringLiteral("snapshots")}, body, std::move(cancel));
}

QCoro::Task<ControlResult<ActionResult>> HTTPControlClient::revertSnapshot(QString vm, QString id,
                                                                           CancellationToken cancel)
{
    // Sends an empty JSON object as the body, unlike deleteSnapshot, which sends no body at all.
    return action(Method::POST, {QStringLiteral("vms"), vm, QStringLiteral("snapshots"), id, QStringLiteral("revert")},
                  QJsonObject{}, std::move(cancel));
}

QCoro::Task<ControlResult<ActionResult>> HTTPControlClient::deleteSnapshot(QString vm, QString id,
                                                                           CancellationToken cancel)
{
    return action(Method::DELETE, {QStringLiteral("vms"), vm, QStringLiteral("snapshots"), id}, std::nullopt,
                  std::move(cancel));
}

QCoro::Task<ControlResult<InsideInfo>> HTTPControlClient::inside(QString vm, CancellationToken cancel)
{
    return json<InsideInfo>(Method::GET, {QStringLiteral("vms"), vm, QStringLiteral("inside")}, {}, std::nullopt,
                            limits().standard, std::move(cancel));
}

QCoro::Task<ControlResult<InsideInfo>> HTTPControlClient::rotateInsideToken(QString vm, CancellationToken cancel)
{
    // A POST with an empty object as its body; the answer is read as the same InsideInfo that
    // inside() returns.
    return json<InsideInfo>(Method::POST, {QStringLiteral("vms"), vm, QStringLiteral("inside"), QStringLiteral("rotate")},
                            {}, QJsonObject{}, limits().standard, std::move(cancel));
}

QCoro::Task<ControlResult<SetupResult>> HTTPControlClient::setUpInside(QString vm, QString agent,
                                                                       CancellationToken cancel)
{
    // Uses the long-operation limit, and sendAllowingFailure so that setupTask can read the body
    // of a failed setup.
    auto request = m_transport.makeRequest(
        Method::POST, {QStringLiteral("vms"), vm, QStringLiteral("inside"), QStringLiteral("setup")}, {},
        compactJson(QJsonObject{{QStringLiteral("agent"), agent}}), QStringLiteral("application/json"),
        limits().longOperation);
    if (!request)
        return failed<SetupResult>(request.error());
    return setupTask(m_transport.sendAllowingFailure(std::move(*request), std::move(cancel)));
}

QCoro::Task<ControlResult<PasswordInfo>> HTTPControlClient::setPassword(QString vm, QString user, QString password,
                                                                        CancellationToken cancel)
{
    // The user and password travel together in the JSON body under the standard time limit.
    return json<PasswordInfo>(Method::POST, {QStringLiteral("vms"), vm, QStringLiteral("password")}, {},
                              QJsonObject{{QStringLiteral("user"), user}, {QStringLiteral("password"), password}},
                              limits().standard, std::move(cancel));
}

QCoro::Task<ControlResult<PasswordInfo>> HTTPControlClient::removePassword(QString vm, CancellationToken cancel)
{
    return json<PasswordInfo>(Method::DELETE, {QStringLiteral("vms"), vm, QStringLiteral("password")}, {},
                              std::nullopt, limits().standard, std::move(cancel));
}

QCoro::Task<ControlResult<QList<ActivityEvent>>> HTTPControlClient::activity(std::optional<qint64> limit,
                                                                             std::optional<QString> vm,
                                                                             std::optional<QString> after,
                                                                             CancellationToken cancel)
{
    // Each filter is added only when given, in the order limit, vm, after; with none, the request
    // has no query. For example, a limit of 50 and a vm of "a" give limit=50 then vm=a.
    QueryPairs query;
    if (limit)
        query.append({QStringLiteral("limit"), QString::number(*limit)});
    if (vm)
        query.append({QStringLiteral("vm"), *vm});
    if (after)
        query.append({QStringLiteral("after"), *after});
    return eventsTask(json<ActivityResponse>(Method::GET, {QStringLiteral("activity")}, query, std::nullopt,
                                             limits().standard, std::move(cancel)));
}

QCoro::Task<ControlResult<QList<AgentInfo>>> HTTPControlClient::agents(CancellationToken cancel)
{
    // Same path as snapshots: a LossyArray reduced to its elements.
    return elementsTask(json<LossyArray<AgentInfo>>(Method::GET, {QStringLiteral("agents")}, {}, std::nullopt,
                                                    limits().standard, std::move(cancel)));
}

QCoro::Task<ControlResult<ActionResult>> HTTPControlClient::connectAgent(QString id, CancellationToken cancel)
{
    // Connect and disconnect differ only in the last path word, and both send an empty object as
    // the body.
    return action(Method::POST, {QStringLiteral("agents"), id, QStringLiteral("connect")}, QJsonObject{},
                  std::move(cancel));
}

QCoro::Task<ControlResult<ActionResult>> HTTPControlClient::disconnectAgent(QString id, CancellationToken cancel)
{
    return action(Method::POST, {QStringLiteral("agents"), id, QStringLiteral("disconnect")}, QJsonObject{},
                  std::move(cancel));
}

QCoro::Task<ControlResult<DoctorReport>> HTTPControlClient::doctor(std::optional<QString> vm, CancellationToken cancel)
{
    QueryPairs query;
    if (vm)
        query.append({QStringLiteral("vm"), *vm});
    // The optional vm becomes the only query pair. The report runs under the long-operation limit,
    // not the standard one.
    return json<DoctorReport>(Method::GET, {QStringLiteral("doctor")}, query, std::nullopt, limits().longOperation,
                              std::move(cancel));
}
