#include "daemon/HTTPSession.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace {

// Longest status line and header section read before the answer counts as
// something else than HTTP: a peer that streams bytes without a line break
// would otherwise fill memory. The room for the header section holds every
// interim reply before the answer too, so that they cannot come without end.
constexpr qsizetype maxStatusLine = 1024;
constexpr qsizetype maxHeaderSection = 64 * 1024;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "HTTP/1.x SP three digits", then the end or SP and a reason phrase.
// The status is exactly three digits: "+200" or "0200" is not a status.
bool parseStatusLine(const QByteArray &line, int &status)
{
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ')
        return false;
    if (!isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]))
        return false;
    if (line.size() > 12 && line[12] != ' ')
        return false;
    status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    return true;
}

// Whether `bytes`, the whole of what came before the connection ended, can
// be the beginning of a status line that parseStatusLine takes: an answer
// cut short, where anything else is some other protocol.
bool beginsStatusLine(const QByteArray &bytes)
{
    if (bytes.endsWith('\r')) {
        int status = 0;
        return parseStatusLine(bytes.chopped(1), status);
    }
    static constexpr QByteArrayView shape = "HTTP/1.# ###"; // '#': a digit
    for (qsizetype i = 0; i < std::min(bytes.size(), shape.size()); ++i) {
        if (shape[i] == '#' ? !isDigit(bytes[i]) : bytes[i] != shape[i])
            return false;
    }
    return bytes.size() <= shape.size() || bytes[shape.size()] == ' ';
}

// A non-negative decimal number, digits only.
std::optional<qint64> parseLength(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<qint64> parseChunkSize(QByteArray line)
{
    const qsizetype extension = line.indexOf(';');
    if (extension >= 0)
        line.truncate(extension);
    line = line.trimmed();
    if (line.isEmpty() || line.size() > 15)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : std::as_const(line)) {
        int digit = 0;
        if (isDigit(c))
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

}

QByteArray HTTPExchange::Answer::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HTTPSession::HTTPSession(QObject *parent)
    : QObject(parent)
{
}

HTTPSession::~HTTPSession() = default;

HTTPExchange *HTTPSession::send(quint16 port, QByteArray request)
{
    return new HTTPExchange(this, port, std::move(request));
}

bool HTTPSession::hasExchangesUnderWay() const
{
    const auto exchanges = findChildren<HTTPExchange *>(Qt::FindDirectChildrenOnly);
    return std::any_of(exchanges.cbegin(), exchanges.cend(),
                       [](const HTTPExchange *exchange) { return !exchange->m_delivered; });
}

HTTPExchange::HTTPExchange(HTTPSession *session, quint16 port, QByteArray request)
    : QObject(session)
    , m_request(std::move(request))
    , m_headRoom(maxHeaderSection)
{
    m_socket = new QTcpSocket(this);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_connected = true;
        m_socket->write(std::exchange(m_request, {}));
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &HTTPExchange::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HTTPExchange::progressed);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &HTTPExchange::onError);
    connect(m_socket, &QTcpSocket::disconnected, this, &HTTPExchange::onClosed);
    m_socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
}

void HTTPExchange::abort()
{
    settle(Outcome::aborted);
}

void HTTPExchange::onReadyRead()
{
    read();
}

void HTTPExchange::onError()
{
    if (isFinished())
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    if (!m_connected) {
        if (error == QAbstractSocket::ConnectionRefusedError || error == QAbstractSocket::HostNotFoundError)
            settle(Outcome::refused);
        else if (error == QAbstractSocket::RemoteHostClosedError)
            settle(Outcome::dropped);
        else
            settle(Outcome::failed, m_socket->errorString());
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onClosed();
        return;
    }
    read();
    if (isFinished())
        return;
    if (m_stage == Stage::statusLine && !m_buffer.isEmpty() && !beginsStatusLine(m_buffer))
        settle(Outcome::notHTTP);
    else
        settle(Outcome::failed, m_socket->errorString());
}

void HTTPExchange::onClosed()
{
    if (isFinished())
        return;
    read();
    if (isFinished())
        return;
    switch (m_stage) {
    case Stage::statusLine:
        // Nothing at all (or nothing after an interim reply), or a status
        // line cut short, is a connection that closed under the request;
        // bytes that no status line begins with are some other protocol.
        settle(m_buffer.isEmpty() || beginsStatusLine(m_buffer) ? Outcome::dropped : Outcome::notHTTP);
        return;
    case Stage::bodyUntilClose:
        // read() has taken every byte into the body.
        settle(Outcome::answered);
        return;
    default:
        settle(Outcome::dropped);
        return;
    }
}

void HTTPExchange::read()
{
    if (isFinished() || !m_socket)
        return;
    const QByteArray data = m_socket->readAll();
    if (data.isEmpty())
        return;
    m_buffer += data;
    emit progressed();
    if (!isFinished())
        parse();
}

void HTTPExchange::takeBody(qsizetype count)
{
    if (count == m_buffer.size()) {
        m_answer.body += std::exchange(m_buffer, {});
        return;
    }
    m_answer.body.append(QByteArrayView(m_buffer).first(count));
    m_buffer.remove(0, count);
}

bool HTTPExchange::takeLine(QByteArray &line)
{
    const qsizetype end = m_buffer.indexOf('\n');
    if (end < 0)
        return false;
    line = m_buffer.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    m_buffer.remove(0, end + 1);
    return true;
}

void HTTPExchange::parse()
{
    QByteArray line;
    while (!isFinished()) {
        switch (m_stage) {
        case Stage::statusLine: {
            // Anything that does not open with "HTTP/" is some other
            // protocol; no need to wait for the rest of its line.
            const qsizetype prefix = std::min<qsizetype>(m_buffer.size(), 5);
            if (QByteArrayView(m_buffer).first(prefix) != QByteArrayView("HTTP/").first(prefix))
                return settle(Outcome::notHTTP);
            if (!takeLine(line)) {
                if (m_buffer.size() > maxStatusLine)
                    settle(Outcome::notHTTP);
                return;
            }
            if (!parseStatusLine(line, m_answer.status))
                return settle(Outcome::notHTTP);
            m_headRoom -= line.size() + 2;
            m_stage = Stage::headers;
            break;
        }
        case Stage::headers: {
            if (!takeLine(line)) {
                if (m_buffer.size() > m_headRoom)
                    settle(Outcome::notHTTP);
                return;
            }
            m_headRoom -= line.size() + 2;
            if (m_headRoom < 0)
                return settle(Outcome::notHTTP);
            if (line.isEmpty()) {
                // An interim reply (RFC 9110, 15.2) comes before the answer,
                // any number of them; a switch to another protocol (101) is
                // nothing this client can follow, and ends the exchange as an
                // answer with that status.
                const int status = m_answer.status;
                if (status >= 100 && status < 200 && status != 101) {
                    m_answer = {};
                    m_stage = Stage::statusLine;
                    break;
                }
                if (!startBody())
                    return;
                break;
            }
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = colon > 0 ? line.left(colon) : QByteArray();
            if (name.isEmpty() || name.contains(' ') || name.contains('\t'))
                return settle(Outcome::notHTTP);
            m_answer.headers.append({name, line.mid(colon + 1).trimmed()});
            break;
        }
        case Stage::sizedBody: {
            const qsizetype count = std::min<qint64>(m_remaining, m_buffer.size());
            takeBody(count);
            m_remaining -= count;
            if (m_remaining > 0)
                return;
            return settle(Outcome::answered);
        }
        case Stage::chunkSize: {
            if (!takeLine(line)) {
                if (m_buffer.size() > maxStatusLine)
                    settle(Outcome::notHTTP);
                return;
            }
            const std::optional<qint64> size = parseChunkSize(line);
            if (!size)
                return settle(Outcome::notHTTP);
            if (*size > maxBodySize - m_answer.body.size())
                return settle(Outcome::tooLarge);
            m_remaining = *size;
            m_stage = *size == 0 ? Stage::trailers : Stage::chunkData;
            break;
        }
        case Stage::chunkData: {
            const qsizetype count = std::min<qint64>(m_remaining, m_buffer.size());
            takeBody(count);
            m_remaining -= count;
            if (m_remaining > 0 || m_buffer.size() < 2)
                return;
            if (!m_buffer.startsWith("\r\n"))
                return settle(Outcome::notHTTP);
            m_buffer.remove(0, 2);
            m_stage = Stage::chunkSize;
            break;
        }
        case Stage::trailers:
            if (!takeLine(line)) {
                if (m_buffer.size() > maxHeaderSection)
                    settle(Outcome::notHTTP);
                return;
            }
            if (line.isEmpty())
                return settle(Outcome::answered);
            break;
        case Stage::bodyUntilClose:
            if (m_buffer.size() > maxBodySize - m_answer.body.size())
                return settle(Outcome::tooLarge);
            takeBody(m_buffer.size());
            return;
        }
    }
}

bool HTTPExchange::startBody()
{
    const int status = m_answer.status;
    if (status == 101 || status == 204 || status == 304) {
        settle(Outcome::answered);
        return false;
    }
    const QByteArray transferEncoding = m_answer.header("Transfer-Encoding");
    if (!transferEncoding.isEmpty()) {
        if (transferEncoding.split(',').last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0) {
            m_stage = Stage::chunkSize;
        } else {
            m_stage = Stage::bodyUntilClose;
        }
        return true;
    }
    std::optional<qint64> length;
    for (const auto &[name, value] : std::as_const(m_answer.headers)) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        const std::optional<qint64> parsed = parseLength(value);
        // Two different lengths leave no way to tell where the answer ends.
        if (!parsed || (length && *length != *parsed)) {
            settle(Outcome::notHTTP);
            return false;
        }
        length = parsed;
    }
    if (!length) {
        m_stage = Stage::bodyUntilClose;
        return true;
    }
    if (*length > maxBodySize) {
        settle(Outcome::tooLarge);
        return false;
    }
    m_answer.body.reserve(*length);
    m_remaining = *length;
    m_stage = Stage::sizedBody;
    return true;
}

void HTTPExchange::settle(Outcome outcome, QString failureText)
{
    if (isFinished())
        return;
    m_outcome = outcome;
    m_failureText = std::move(failureText);
    // The connection ends with the answer: whatever the server sends after
    // it answers nothing that was asked, and is never read.
    if (QTcpSocket *socket = std::exchange(m_socket, nullptr)) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    m_buffer.clear();
    emit settled();
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_delivered = true;
            emit finished();
        },
        Qt::QueuedConnection);
}
