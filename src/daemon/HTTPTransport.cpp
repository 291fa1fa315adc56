#include "daemon/HTTPTransport.h"

#include "daemon/AppLog.h"
#include "daemon/ControlRecords.h"
#include "daemon/TolerantDecoding.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>

#include <cstring>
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

// Qt's default jar keeps what the daemon sets and sends it back; the control
// API has no use for cookies.
class NoCookieJar final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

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

// A request body that can be read once only. Qt sends a request once more
// when its connection closes without an answer, POST included; an action
// must reach the daemon at most once, and with a body it cannot rewind Qt
// reports the dropped connection instead of repeating the request.
class OneShotBody final : public QIODevice
{
public:
    explicit OneShotBody(QByteArray data)
        : m_data(std::move(data))
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_position + QIODevice::bytesAvailable(); }
    bool seek(qint64) override { return false; }
    bool reset() override { return false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, qint64(m_data.size()) - m_position);
        std::memcpy(data, m_data.constData() + m_position, size_t(count));
        m_position += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_position = 0;
};

bool isHTTPStatusError(QNetworkReply::NetworkError error)
{
    // Qt reports statuses of 400 and above as these errors; the status
    // itself decides, so they are not transport failures.
    if (error == QNetworkReply::ContentReSendError)
        return false;
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// Why the transport itself ended a load, when it did.
enum class AbortReason { none, timedOut, cancelled };

QCoro::Task<std::expected<Answer, SendFailure>> load(QPointer<QNetworkAccessManager> session, Request request,
                                                     Milliseconds wholeLoad, CancellationToken cancel)
{
    if (cancel.isCancelled())
        co_return std::unexpected(ControlAPIError::cancelled());
    if (!session)
        co_return std::unexpected(ControlAPIError::unreachable(nothingListening));

    const QByteArray method = methodText(request.method);
    const QString path = request.request.url().path(QUrl::FullyEncoded);
    if (request.method == Method::GET)
        qCDebug(AppLog::http(), "GET %s", qUtf8Printable(path));
    else
        qCInfo(AppLog::http(), "%s %s", method.constData(), qUtf8Printable(path));

    QNetworkReply *reply = nullptr;
    switch (request.method) {
    case Method::GET:
        reply = session->get(request.request);
        break;
    case Method::POST: {
        const QByteArray body = request.body.value_or(QByteArray());
        QNetworkRequest unrepeatable = request.request;
        unrepeatable.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        unrepeatable.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto *device = new OneShotBody(body);
        reply = session->post(unrepeatable, device);
        device->setParent(reply);
        break;
    }
    case Method::DELETE:
        reply = request.body ? session->sendCustomRequest(request.request, method, *request.body)
                             : session->deleteResource(request.request);
        break;
    }

    // The reply owns everything below, so nothing outlives the load.
    auto reason = std::make_shared<AbortReason>(AbortReason::none);
    auto stop = [reply, reason](AbortReason why) {
        if (*reason != AbortReason::none || reply->isFinished())
            return;
        // Qt reports a failure and the end of the load as two separate
        // events; a reply between them must not be aborted, or it fails a
        // second time. A cancellation still decides the outcome.
        if (reply->error() != QNetworkReply::NoError) {
            if (why == AbortReason::cancelled)
                *reason = why;
            return;
        }
        *reason = why;
        reply->abort();
    };
    // Qt's own transfer time-out ends a load as "Operation canceled", the
    // same as a cancellation, so the client keeps time itself: one timer,
    // armed for the nearer of the time limit since the last data and the
    // ceiling of the whole load. Data only notes the time; the timer re-arms
    // itself when it finds that data came meanwhile.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto lastData = std::make_shared<qint64>(0);
    const qint64 limit = request.timeLimit.count();
    const qint64 ceiling = wholeLoad.count();
    QObject::connect(timer, &QTimer::timeout, reply, [timer, clock, lastData, limit, ceiling, stop] {
        const qint64 now = clock->elapsed();
        const qint64 remaining = std::min(*lastData + limit, ceiling) - now;
        if (remaining > 0)
            timer->start(int(std::min<qint64>(remaining, std::numeric_limits<int>::max())));
        else
            stop(AbortReason::timedOut);
    });
    auto noteData = [clock, lastData] { *lastData = clock->elapsed(); };
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, noteData);
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, noteData);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, noteData);
    timer->start(int(std::min<qint64>(std::min(limit, ceiling), std::numeric_limits<int>::max())));
    cancel.onCancelled(reply, [stop] { stop(AbortReason::cancelled); });

    auto finished = qCoro(reply).waitForFinished();
    co_await finished;

    timer->stop();
    reply->deleteLater();
    const QNetworkReply::NetworkError error = reply->error();

    if (*reason == AbortReason::cancelled || (*reason == AbortReason::none && error == QNetworkReply::OperationCanceledError))
        co_return std::unexpected(ControlAPIError::cancelled());
    if (*reason == AbortReason::timedOut)
        co_return std::unexpected(ControlAPIError::unreachable(timedOut));
    if (error != QNetworkReply::NoError && !isHTTPStatusError(error)) {
        switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
            co_return std::unexpected(ControlAPIError::unreachable(nothingListening));
        case QNetworkReply::TimeoutError:
            co_return std::unexpected(ControlAPIError::unreachable(timedOut));
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::ContentReSendError: // the connection closed under an action, see OneShotBody
            co_return std::unexpected(ControlAPIError::unreachable(dropped));
        default:
            co_return std::unexpected(ControlAPIError::unreachable(reply->errorString()));
        }
    }

    // Qt treats only 400 and above as errors; 1xx and 3xx must fail too.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        co_return std::unexpected(ControlAPIError::badResponse(QStringLiteral("not an HTTP response")));
    const qint64 status = statusAttribute.toLongLong();
    QByteArray body = reply->readAll();
    if (status < 200 || status > 299)
        co_return std::unexpected(HTTPFailure{status, std::move(body)});
    co_return Answer{status, std::move(body), reply->rawHeader(QByteArrayLiteral("Content-Type"))};
}

QCoro::Task<std::expected<Answer, ControlAPIError>> loadMappingFailure(QPointer<QNetworkAccessManager> session,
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

HTTPTransport::HTTPTransport(qint64 port, QString token, QNetworkAccessManager *session, HTTPTimeLimits limits)
    : m_port(port)
    , m_token(std::move(token))
    , m_session(session)
    , m_limits(limits)
{
}

void HTTPTransport::makeSession(QNetworkAccessManager *session)
{
    session->setCookieJar(new NoCookieJar(session));
    session->setCache(nullptr);
    session->setProxy(QNetworkProxy::NoProxy);
    session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    session->setStrictTransportSecurityEnabled(false);
}

std::expected<HTTPTransport::Request, ControlAPIError> HTTPTransport::makeRequest(
    Method method, const QStringList &path, const QueryPairs &query, std::optional<QByteArray> body,
    const QString &accept, std::optional<Milliseconds> timeout) const
{
    // QUrl drops a port it cannot hold, which would send the request (and the
    // token) to port 80.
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

    QByteArray url = QByteArrayLiteral("http://127.0.0.1:") + QByteArray::number(m_port) + encodedPath;
    if (!query.isEmpty()) {
        url += '?';
        for (qsizetype i = 0; i < query.size(); ++i) {
            if (i > 0)
                url += '&';
            url += encoded(query[i].first) + '=' + encoded(query[i].second);
        }
    }

    Request result;
    result.method = method;
    result.timeLimit = timeout.value_or(m_limits.standard);
    result.request.setUrl(QUrl::fromEncoded(url, QUrl::StrictMode));
    result.request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + m_token.toLatin1());
    result.request.setRawHeader(QByteArrayLiteral("Accept"), accept.toUtf8());
    if (body) {
        result.request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
        result.body = std::move(body);
    }
    // The same rules as the session's, whatever manager carries the request.
    result.request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    result.request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    result.request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    result.request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    result.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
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
