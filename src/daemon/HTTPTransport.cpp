#include "daemon/HTTPTransport.h"

#include "daemon/AppLog.h"
#include "daemon/ControlRecords.h"
#include "daemon/HTTPSession.h"
#include "daemon/TolerantDecoding.h"

#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroSignal>

#include <limits>

namespace {

using Method = HTTPTransport::Method;
using Request = HTTPTransport::Request;
using Answer = HTTPTransport::Answer;
using HTTPFailure = HTTPTransport::HTTPFailure;
using SendFailure = HTTPTransport::SendFailure;
using Milliseconds = HTTPTransport::Milliseconds;

const QString nothingListening = QStringLiteral("Nothing is listening on the daemon’s port.");
const QString timedOut = QStringLiteral("The request timed out.");
const QString dropped = QStringLiteral("The connection was dropped.");
const QString notHTTP = QStringLiteral("not an HTTP response");
const QString tooLarge =
    QStringLiteral("answer larger than %1 MiB").arg(HTTPExchange::maxBodySize / (1024 * 1024));

QByteArray methodText(Method method)
{
    switch (method) {
    case Method::GET:
        return QByteArrayLiteral("GET");
    case Method::POST:
        return QByteArrayLiteral("POST");
    case Method::DELETE:
        return QByteArrayLiteral("DELETE");
    }
    return QByteArrayLiteral("GET");
}

// RFC 3986 unreserved characters stay, everything else becomes %XX of its
// UTF-8 bytes; QUrl's default exclusion set is exactly that.
QByteArray encoded(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

// A bearer token goes into a header as it stands, so anything outside visible
// ASCII (a line break above all) would change the request.
bool isVisibleASCII(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

QByteArray wireRequest(const Request &request)
{
    // The session opens a connection for each request; the daemon is told
    // that it ends with the answer.
    QByteArray wire = methodText(request.method) + ' ' + request.target + " HTTP/1.1\r\nHost: 127.0.0.1:"
        + QByteArray::number(request.port) + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : request.headers)
        wire += name + ": " + value + "\r\n";
    if (request.body)
        wire += "Content-Length: " + QByteArray::number(request.body->size()) + "\r\n";
    wire += "\r\n";
    if (request.body)
        wire += *request.body;
    return wire;
}

// Why the transport itself ended a load, when it did.
enum class AbortReason { none, timedOut, cancelled };

QCoro::Task<std::expected<Answer, SendFailure>> load(QPointer<HTTPSession> session, Request request,
                                                     Milliseconds wholeLoad, CancellationToken cancel)
{
    if (cancel.isCancelled())
        co_return std::unexpected(ControlAPIError::cancelled());
    if (!session)
        co_return std::unexpected(ControlAPIError::unreachable(nothingListening));

    if (request.method == Method::GET)
        qCDebug(AppLog::http(), "GET %s", request.path.constData());
    else
        qCInfo(AppLog::http(), "%s %s", methodText(request.method).constData(), request.path.constData());

    HTTPExchange *exchange = session->send(request.port, wireRequest(request));

    // The exchange owns everything below, so nothing outlives the load.
    auto reason = std::make_shared<AbortReason>(AbortReason::none);
    auto stop = [exchange, reason](AbortReason why) {
        if (*reason != AbortReason::none)
            return;
        // Once the outcome is known only a cancellation still changes what
        // the caller hears; the exchange is not ended a second time.
        if (exchange->isFinished() && why != AbortReason::cancelled)
            return;
        *reason = why;
        exchange->abort();
    };
    // Two timers, each armed at the moment its time starts to run: the time
    // limit, restarted whenever data goes out or comes in, and the ceiling of
    // the whole load. A deadline worked out from a clock reading and armed
    // afterwards would end late by however long the process was held up in
    // between, on a busy machine a preemption of many milliseconds. Precise
    // ones: Qt's default coarse timer may fire up to 5 % late (a screen's 8 s
    // as 8.4 s), and from 20 s on at the nearest whole second.
    const auto armed = [exchange, stop](Milliseconds length) {
        auto *timer = new QTimer(exchange);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(int(std::min<qint64>(length.count(), std::numeric_limits<int>::max())));
        QObject::connect(timer, &QTimer::timeout, exchange, [stop] { stop(AbortReason::timedOut); });
        QObject::connect(exchange, &HTTPExchange::settled, timer, &QTimer::stop);
        timer->start();
        return timer;
    };
    QTimer *sinceData = armed(request.timeLimit);
    armed(wholeLoad);
    QObject::connect(exchange, &HTTPExchange::progressed, sinceData, qOverload<>(&QTimer::start));
    cancel.onCancelled(exchange, [stop] { stop(AbortReason::cancelled); });

    // The exchange delivers finished() from the event loop, never at once.
    co_await qCoro(exchange, &HTTPExchange::finished);

    exchange->deleteLater();
    if (*reason == AbortReason::cancelled)
        co_return std::unexpected(ControlAPIError::cancelled());
    if (*reason == AbortReason::timedOut)
        co_return std::unexpected(ControlAPIError::unreachable(timedOut));
    switch (exchange->outcome()) {
    case HTTPExchange::Outcome::underWay:
    case HTTPExchange::Outcome::aborted:
        co_return std::unexpected(ControlAPIError::cancelled());
    case HTTPExchange::Outcome::refused:
        co_return std::unexpected(ControlAPIError::unreachable(nothingListening));
    case HTTPExchange::Outcome::dropped:
        co_return std::unexpected(ControlAPIError::unreachable(dropped));
    case HTTPExchange::Outcome::notHTTP:
        co_return std::unexpected(ControlAPIError::badResponse(notHTTP));
    case HTTPExchange::Outcome::tooLarge:
        co_return std::unexpected(ControlAPIError::badResponse(tooLarge));
    case HTTPExchange::Outcome::failed:
        co_return std::unexpected(ControlAPIError::unreachable(exchange->failureText()));
    case HTTPExchange::Outcome::answered:
        break;
    }

    const HTTPExchange::Answer &answer = exchange->answer();
    if (answer.status < 200 || answer.status > 299)
        co_return std::unexpected(HTTPFailure{answer.status, answer.body});
    co_return Answer{answer.status, answer.body, answer.header("Content-Type")};
}

QCoro::Task<std::expected<Answer, ControlAPIError>> loadMappingFailure(QPointer<HTTPSession> session,
                                                                     Request request, Milliseconds wholeLoad,
                                                                     CancellationToken cancel)
{
    auto loading = load(std::move(session), std::move(request), wholeLoad, std::move(cancel));
    auto answer = co_await std::move(loading);
    if (answer)
        co_return std::move(*answer);
    if (auto *failure = std::get_if<HTTPFailure>(&answer.error()))
        co_return std::unexpected(failure->apiError());
    co_return std::unexpected(std::get<ControlAPIError>(answer.error()));
}

}

ControlAPIError HTTPTransport::HTTPFailure::apiError() const
{
    std::optional<QString> message;
    if (auto decoded = decodeJson<APIErrorBody>(body))
        message = decoded->error;
    switch (status) {
    case 401:
    case 403:
        return ControlAPIError::unauthorized(std::move(message));
    case 404:
        return ControlAPIError::notFound(std::move(message));
    case 409:
        return ControlAPIError::conflict(std::move(message));
    default:
        return ControlAPIError::server(status, std::move(message));
    }
}

HTTPTransport::HTTPTransport(qint64 port, QString token, HTTPSession *session, HTTPTimeLimits limits)
    : m_port(port)
    , m_token(std::move(token))
    , m_session(session)
    , m_limits(limits)
{
}

std::expected<HTTPTransport::Request, ControlAPIError> HTTPTransport::makeRequest(
    Method method, const QStringList &path, const QueryPairs &query, std::optional<QByteArray> body,
    const QString &accept, std::optional<Milliseconds> timeout) const
{
    // A port that does not fit in 16 bits would wrap around and send the
    // request (and the token) to some other port.
    if (m_port < 1 || m_port > 65535)
        return std::unexpected(ControlAPIError::unreachable(
            QStringLiteral("The daemon’s port %1 isn’t a valid TCP port.").arg(m_port)));

    QByteArray encodedPath = QByteArrayLiteral("/api");
    for (const QString &segment : path) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return std::unexpected(
                ControlAPIError::badResponse(QStringLiteral("unusable identifier “%1”").arg(segment)));
        encodedPath += '/' + encoded(segment);
    }
    if (!isVisibleASCII(m_token))
        return std::unexpected(ControlAPIError::unauthorized());

    QByteArray target = encodedPath;
    if (!query.isEmpty()) {
        target += '?';
        for (qsizetype i = 0; i < query.size(); ++i) {
            if (i > 0)
                target += '&';
            target += encoded(query[i].first) + '=' + encoded(query[i].second);
        }
    }

    Request result;
    result.method = method;
    result.port = quint16(m_port);
    result.path = encodedPath;
    result.target = target;
    result.timeLimit = timeout.value_or(m_limits.standard);
    result.headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + m_token.toLatin1()});
    result.headers.append({QByteArrayLiteral("Accept"), accept.toUtf8()});
    if (body) {
        result.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        result.body = std::move(body);
    }
    return result;
}

QCoro::Task<std::expected<HTTPTransport::Answer, HTTPTransport::SendFailure>> HTTPTransport::sendAllowingFailure(
    Request request, CancellationToken cancel) const
{
    return load(m_session, std::move(request), m_limits.wholeLoad, std::move(cancel));
}

QCoro::Task<std::expected<HTTPTransport::Answer, ControlAPIError>> HTTPTransport::send(Request request,
                                                                                       CancellationToken cancel) const
{
    return loadMappingFailure(m_session, std::move(request), m_limits.wholeLoad, std::move(cancel));
}
