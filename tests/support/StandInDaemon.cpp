/*
 * Runs a scripted HTTP/1.1 server over a QTcpServer. Each accepted socket gets a Connection record
 * in m_connections, keyed by the socket. onReadyRead adds incoming bytes to that record's buffer,
 * takeRequest cuts whole requests off its front, and each request is logged and announced by
 * signal. replyFor then picks the reply, and act carries it out at once or after the reply's
 * delay. A connection serves one request at a time through its busy flag, and its closing flag
 * makes it throw away later input.
 */
#include "support/StandInDaemon.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace StandIn {

namespace {

// Any status not listed gets the generic phrase, so 418 goes out as "HTTP/1.1 418 Status". The
// code on that line is all a client needs to read.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Statuses whose replies carry no body by the rules of HTTP/1.1.
bool bodyless(int status)
{
    // The write step leaves out both the Content-Length header and the body for these statuses, so
    // a 204 reply built with a body still goes out empty.
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// The status line and the headers, without the blank line that ends them.
QByteArray head(const Reply &reply)
{
    // Header order is fixed: status line, Content-Type when set, then the added headers in the
    // order they were added. Callers append Content-Length or the blank line themselves.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    return out;
}

}

bool Request::hasHeader(QByteArrayView name) const
{
    // Counting matches, not only the first, so a header sent with an empty value still counts as
    // present. header() alone cannot tell that apart from absence.
    return headerCount(name) > 0;
}

// Returns an empty array when no header matches, and the value of the first one when the name is
// sent more than once.
QByteArray Request::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Counts repeats, so a request carrying two "Host" lines gives 2. This lets a test check for
// duplicated headers.
int Request::headerCount(QByteArrayView name) const
{
    int count = 0;
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

// Keeps the default kind (answer) and the default Content-Type of application/json.
Reply Reply::json(QByteArray body, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

Reply Reply::withType(QByteArray contentType, QByteArray body, int status)
{
    Reply reply;
    reply.status = status;
    reply.contentType = std::move(contentType);
    reply.body = std::move(body);
    return reply;
}

// Both this and drop() leave the status and body at their defaults, which act ignores for these
// kinds.
Reply Reply::never()
{
    Reply reply;
    reply.kind = Kind::never;
    return reply;
}

Reply Reply::drop()
{
    Reply reply;
    reply.kind = Kind::drop;
    return reply;
}

Reply Reply::raw(QByteArray bytes)
{
    Reply reply;
    reply.kind = Kind::raw;
    reply.body = std::move(bytes);
    return reply;
}

// The head gets no Content-Length header, so the client can only find the end of the body when the
// connection closes or the chunked terminator arrives.
Reply Reply::stream(qint64 bytes, QByteArray contentType)
{
    Reply reply;
    reply.kind = Kind::stream;
    reply.contentType = std::move(contentType);
    reply.streamBytes = bytes;
    return reply;
}

// Each chaining method copies `*this` and changes one field. A stored reply therefore stays the
// same, and calls can be strung together, as in json(body).after(wait).withHeader(name, value).
Reply Reply::after(std::chrono::milliseconds wait) const
{
    Reply reply = *this;
    reply.delay = wait;
    return reply;
}

Reply Reply::withHeader(QByteArray name, QByteArray value) const
{
    Reply reply = *this;
    reply.headers.append(qMakePair(std::move(name), std::move(value)));
    return reply;
}

Reply Reply::precededBy(QByteArray bytes) const
{
    Reply reply = *this;
    reply.interim = std::move(bytes);
    return reply;
}

Reply Reply::followedBy(QByteArray bytes, std::chrono::milliseconds wait) const
{
    Reply reply = *this;
    reply.following = std::move(bytes);
    reply.followingDelay = wait;
    return reply;
}

// Entries are numbered from 1. For i = 0, n is "1": the name ends in "1", the id ends in "01"
// after padding to two digits, and the same n ends the address and the session. With vmCount 0 the
// "vms" array is empty, which is what replyFor sends by default.
QByteArray statusBody(int vmCount)
{
    QByteArray vms;
    for (int i = 0; i < vmCount; ++i) {
        if (i > 0)
            vms += ',';
        const QByteArray n = QByteArray::number(i + 1);
        vms += R"({"uuid":"{6f1c2d3e-0000-4000-8000-0000000000)" + n.rightJustified(2, '0')
            + R"(}","name":"Build VM )" + n
            + R"(","state":"running","os":"Ubuntu 24.04","os_family":"linux","ip":"10.211.55.)" + n
            + R"(","tools":"installed","agent":{"agent_control":true,"paused":false,"admin_exec":true,)"
              R"("inside_agent":false,"inside_self_manage":false,"auto_checkpoint":true,)"
              R"("confirm_destructive":false,"signin_user":"dev","has_password":true},)"
              R"("last_activity":{"ts":"2025-03-01T09:30:15.250Z","session":"s-)" + n
            + R"(","pid":4242,"source":"mcp","client":"claude-code","vm":"Build VM )" + n
            + R"(","action":"screenshot","summary":"Took a screenshot","ok":true,"duration_ms":120}})";
    }
    return R"({"version":"1.4.0","daemon":{"pid":4242,"port":7865,"started_at":"2025-03-01T09:00:00Z",)"
           R"("mcp_urls":["http://127.0.0.1:7865/mcp"]},"parallels":{"version":"20.1.0","edition":"pro","sdk":true},)"
           R"("policy":{"manage_all_vms":false,"agents_paused":false,"default_agent_control":true,)"
           R"("show_menu_bar":true,"notify_on_agent_start":true,"screenshot_max_width":1280,)"
           R"("screenshot_max_height":800,"daemon_port":7865},"vms":[)"
        + vms + "]}";
}

StandInDaemon::StandInDaemon(quint16 port, QObject *parent)
    : QObject(parent)
{
    // Connected before listen() so that no pending connection can arrive without the slot in
    // place. If listen fails, only isListening() shows it.
    connect(&m_server, &QTcpServer::newConnection, this, &StandInDaemon::onNewConnection);
    // Binds to the loopback address only. Port 0 lets the system choose a free port, which port()
    // reports afterwards.
    m_server.listen(QHostAddress::LocalHost, port);
}

StandInDaemon::~StandInDaemon()
{
    // Tears down every socket before the server and the maps go away, so no socket signal reaches
    // lambdas that capture this object.
    closeConnections();
}

bool StandInDaemon::isListening() const
{
    return m_server.isListening();
}

quint16 StandInDaemon::port() const
{
    return m_server.serverPort();
}

void StandInDaemon::enqueue(Reply reply)
{
    // The queue is first-in first-out, and replyFor removes each reply as it uses it, so every
    // queued reply answers exactly one request.
    m_queue.append(std::move(reply));
}

void StandInDaemon::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void StandInDaemon::setRoute(const QByteArray &method, const QByteArray &path, Reply reply)
{
    // The key is method, space, path, matching what replyFor builds. The path excludes the query,
    // and a second call for the same pair replaces the first reply. A route is not used up: it
    // answers every matching request.
    m_routes.insert(method + ' ' + path, std::move(reply));
}

void StandInDaemon::closeConnections()
{
    // The keys are copied and the map is cleared before any socket is touched, so the loop below
    // runs over a list that abort() cannot change.
    const auto sockets = m_connections.keys();
    m_connections.clear();
    for (QTcpSocket *socket : sockets) {
        // Cutting the links to this object first keeps abort()'s disconnected signal from reaching
        // the lambda that would remove and delete the socket a second time.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void StandInDaemon::onNewConnection()
{
    // Several connections can be pending at once, so the loop drains all of them.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // The pre-increment numbers the first accepted connection 1, the second 2, and so on.
        // Requests carry this number.
        Connection connection{.number = ++m_connectionsAccepted};
        if (m_idleLimit.count() > 0) {
            // The timer is a child of the socket, so it is deleted with it. Only connections
            // accepted while a limit is set get one.
            connection.idle = new QTimer(socket);
            connection.idle->setSingleShot(true);
            connection.idle->setInterval(m_idleLimit);
            connect(connection.idle, &QTimer::timeout, this, [this, socket] { closeIdle(socket); });
            connection.idle->start();
        }
        m_connections.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Covers a close by the client. Paths that close on this side usually erase the entry
        // first, which makes this remove() do nothing.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void StandInDaemon::onReadyRead(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // A closing connection still has its bytes read and discarded, so they neither pile up in the
    // buffer nor get parsed as requests.
    if (it->closing) {
        socket->readAll();
        return;
    }
    it->buffer += socket->readAll();
    // One request at a time per connection: a client that pipelines waits
    // until the pending reply has gone out.
    while (!it->busy) {
        Request request;
        bool malformed = false;
        // A false return with malformed unset means the request is still incomplete. The bytes
        // stay in the buffer until the next readyRead.
        if (!takeRequest(*it, request, malformed)) {
            if (malformed) {
                m_connections.erase(it);
                socket->abort();
                socket->deleteLater();
            }
            return;
        }
        request.connection = it->number;
        m_requests.append(request);
        emit requestReceived(request);
        // The signal's receivers may have closed every connection.
        it = m_connections.find(socket);
        if (it == m_connections.end())
            return;
        // Set before the reply is chosen or run, so bytes arriving during a delay, or after
        // never(), only pile up in the buffer. It also keeps closeIdle away.
        it->busy = true;
        if (it->idle)
            it->idle->stop();
        // Chosen only after requestReceived has fired, so a receiver can enqueue or set a route to
        // answer this very request.
        const Reply reply = replyFor(request);
        // Interim bytes go out at once, even when the answer itself is delayed.
        if (!reply.interim.isEmpty())
            socket->write(reply.interim);
        if (reply.delay.count() > 0) {
            // The socket is the timer's context, so the timer is dropped if the socket is deleted
            // first. The reply is copied into the lambda.
            QTimer::singleShot(reply.delay, socket, [this, socket, reply] { act(socket, reply); });
            return;
        }
        act(socket, reply);
        // Looked up again because act may have erased this connection (drop, raw), which would
        // leave `it` invalid.
        it = m_connections.find(socket);
        if (it == m_connections.end())
            return;
    }
}

bool StandInDaemon::takeRequest(Connection &connection, Request &request, bool &malformed)
{
    // Nothing is parsed until the whole head, ending in a blank line, is buffered. The body length
    // is checked after that.
    const qsizetype headEnd = connection.buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    // Split on "\n" only. The request line is trimmed below and header lines lose their "\r" one
    // by one.
    const QList<QByteArray> lines = connection.buffer.left(headEnd).split('\n');
    // Needs exactly three space-separated parts. For example, "GET /api/status?x=1 HTTP/1.1" gives
    // method GET, target "/api/status?x=1", path "/api/status" and query "x=1".
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3) {
        malformed = true;
        return false;
    }
    request.method = requestLine[0];
    request.target = requestLine[1];
    const qsizetype question = request.target.indexOf('?');
    request.hasQuery = question >= 0;
    request.path = request.hasQuery ? request.target.left(question) : request.target;
    request.query = request.hasQuery ? request.target.mid(question + 1) : QByteArray();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // Rejects lines with no colon and lines that start with one. The head ends at the first
        // blank line, so an empty header line cannot occur here.
        if (colon <= 0) {
            malformed = true;
            return false;
        }
        request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    bool ok = true;
    // Only the first Content-Length is used. With no such header the body length is 0.
    const QByteArray lengthText = request.header("Content-Length");
    const qsizetype length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
    // Text that is not a number, or is negative, marks the request malformed. onReadyRead then
    // aborts the connection.
    if (!ok || length < 0) {
        malformed = true;
        return false;
    }
    // The 4 skips the blank line. With headEnd 40 and Content-Length 2, the request takes 46
    // bytes, and anything after that stays buffered for the next pass of the loop.
    const qsizetype total = headEnd + 4 + length;
    if (connection.buffer.size() < total)
        return false;
    request.body = connection.buffer.mid(headEnd + 4, length);
    connection.buffer.remove(0, total);
    return true;
}

Reply StandInDaemon::replyFor(const Request &request)
{
    // A queued reply is used up even when a handler or a route would also match.
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    // A handler returns a reply for every request, so while one is set neither routes nor the
    // defaults are reached.
    if (m_handler)
        return m_handler(request);
    const auto route = m_routes.constFind(request.method + ' ' + request.path);
    if (route != m_routes.cend())
        return *route;
    if (request.method == "GET" && request.path == "/api/status")
        return Reply::json(statusBody(0));
    return Reply::json(R"({"error":"not found"})", 404);
}

void StandInDaemon::act(QTcpSocket *socket, const Reply &reply)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    switch (reply.kind) {
    case Reply::Kind::never:
        return; // stays busy: later requests on this connection wait forever too
    case Reply::Kind::drop:
        // The entry is erased before abort(), so reads that still arrive find no connection and
        // are ignored.
        m_connections.erase(it);
        socket->abort();
        socket->deleteLater();
        return;
    case Reply::Kind::raw:
        m_connections.erase(it);
        // Nothing is added around the bytes. disconnectFromHost sends what was written before the
        // connection closes.
        socket->write(reply.body);
        socket->disconnectFromHost();
        return;
    case Reply::Kind::stream:
        // busy stays set and closing is added, so later requests on this connection are discarded
        // rather than answered.
        it->closing = true;
        stream(socket, reply);
        return;
    case Reply::Kind::answer:
        write(socket, reply);
        // A following block with no delay has already gone out inside write(). Only a delayed one
        // gets a timer, and that timer writes only if the socket is still connected.
        if (!reply.following.isEmpty() && reply.followingDelay.count() > 0) {
            QTimer::singleShot(reply.followingDelay, socket, [socket, bytes = reply.following] {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(bytes);
            });
        }
        // Cleared only for an answer. never, drop, raw and stream all leave the connection unable
        // to take another request.
        it->busy = false;
        if (m_closesAfterEachAnswer) {
            // Flushes the answer, then closes; the answer does not say so.
            it->closing = true;
            // closing makes any request that arrives during the close delay get discarded unread.
            if (m_closeDelay.count() > 0)
                QTimer::singleShot(m_closeDelay, socket, [socket] { socket->disconnectFromHost(); });
            else
                socket->disconnectFromHost();
            return;
        }
        // The idle countdown starts again only once the connection has nothing pending.
        if (it->idle)
            it->idle->start();
        // Requests that arrived while this one was delayed.
        if (!it->buffer.isEmpty())
            QTimer::singleShot(0, socket, [this, socket] { onReadyRead(socket); });
        return;
    }
}


void StandInDaemon::write(QTcpSocket *socket, const Reply &reply)
{
    // Builds the full answer in one buffer and writes it once. With followingDelay zero, the
    // following bytes ride in the same write as the answer.
    QByteArray out = head(reply);
    // The length is the real body size, so a body that is not sent (a bodyless status) is never
    // announced either.
    if (!bodyless(reply.status))
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "\r\n";
    if (!bodyless(reply.status))
        out += reply.body;
    if (reply.followingDelay.count() == 0)
        out += reply.following;
    socket->write(out);
}

void StandInDaemon::stream(QTcpSocket *socket, const Reply &reply)
{
    bool chunked = false;
    // Chunked framing is used when any added header named Transfer-Encoding, in any letter case,
    // has "chunked" in its value.
    for (const auto &[name, value] : reply.headers)
        chunked = chunked || (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0 && value.contains("chunked"));
    // The head ends with its blank line here, with no Content-Length.
    socket->write(head(reply) + "\r\n");
    // Written a piece at a time as the client takes them, so that the
    // stand-in holds little and counts only what went out.
    const QByteArray piece(256 * 1024, 'x');
    // Shared so that the copy of topUp held by the connection and the one called directly below
    // count down the same number.
    auto remaining = std::make_shared<qint64>(reply.streamBytes);
    const auto topUp = [this, socket, remaining, chunked, piece] {
        // A negative count marks a finished stream, so later bytesWritten signals neither write a
        // second terminator nor close again.
        if (socket->state() != QAbstractSocket::ConnectedState || *remaining < 0)
            return;
        // Tops up only while less than one piece waits in the socket, so at most about two pieces
        // are buffered at a time.
        while (*remaining > 0 && socket->bytesToWrite() < piece.size()) {
            // With 600000 bytes, the pieces are 262144, 262144 and 75712. In chunked mode their
            // size lines are "40000", "40000" and "127c0".
            const qsizetype size = qsizetype(std::min<qint64>(*remaining, piece.size()));
            if (chunked)
                socket->write(QByteArray::number(size, 16) + "\r\n");
            socket->write(piece.constData(), size);
            if (chunked)
                socket->write("\r\n");
            *remaining -= size;
            m_streamedBytes += size;
        }
        // A zero-byte stream reaches this at once: the head, then the terminator when chunked,
        // then the close.
        if (*remaining == 0) {
            *remaining = -1;
            if (chunked)
                socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
        }
    };
    // Each time the socket reports bytes written, topUp runs again and refills the socket until
    // the count runs out.
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    topUp();
}

void StandInDaemon::closeIdle(QTcpSocket *socket)
{
    const auto it = m_connections.constFind(socket);
    // A connection with a reply pending is never closed as idle, which includes one held by
    // never().
    if (it == m_connections.cend() || it->busy)
        return;
    // Erased before disconnecting, so bytes that arrive while it closes are ignored.
    m_connections.erase(it);
    socket->disconnectFromHost();
    emit closedIdleConnection();
}

}
