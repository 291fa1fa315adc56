/*
 * Tests HTTPControlClient against StandInDaemon, a scripted local server that records each
 * request, and against ForeignPeer, a bare TCP listener that sends fixed bytes. Every operation is
 * reduced by call and errorOf to "which ControlAPIError, if any", so one table from
 * addOperationRows can drive the wire-format, time-limit and no-resend tests alike. Each task runs
 * to completion in a nested event loop through QCoro::waitFor. All clients share m_session, the
 * session NetworkAccess hands out, and some tests find the HTTPExchange and QTcpSocket objects a
 * client creates among its children. Log and warning capture swap Qt's global message handler and
 * category filter, and put the old ones back before any check can return early.
 */
#include "daemon/AppLog.h"
#include "daemon/HTTPControlClient.h"
#include "daemon/HTTPSession.h"
#include "daemon/NetworkAccess.h"
#include "support/StandInDaemon.h"

#include <QJsonDocument>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

#include <sys/socket.h>

using namespace StandIn;
using namespace std::chrono_literals;

namespace {

// The control token every client in these tests is built with; operationsOnTheWire and
// logsMethodAndPathOnly check that it shows up only in the Authorization header, never in a
// target, a log line or a display message.
const QString token = QStringLiteral("qvx_control-Token.123~");

// Every operation, reduced to "which error, if any" so that one table can
// drive all nineteen.
using Call = std::function<QCoro::Task<std::optional<ControlAPIError>>(HTTPControlClient &)>;

// Awaits the operation and drops its value, so that operations with different result types compare
// the same way: success gives nullopt and failure gives the error.
template<class T>
QCoro::Task<std::optional<ControlAPIError>> errorOf(QCoro::Task<ControlResult<T>> task)
{
    auto result = co_await std::move(task);
    if (result)
        co_return std::nullopt;
    co_return result.error();
}

// The lambda is captured by value, so the Call can be stored in a test row and invoked many times,
// each invocation starting a fresh task on whichever client it is given.
template<class F>
Call call(F f)
{
    return [f](HTTPControlClient &client) { return errorOf(f(client)); };
}

// Blocks in a nested event loop until the task ends and keeps the whole ControlResult, for tests
// that look at the decoded value and not only at the error.
template<class T>
ControlResult<T> run(QCoro::Task<ControlResult<T>> task)
{
    return QCoro::waitFor(std::move(task));
}


QString describeError(const std::optional<ControlAPIError> &error)
{
    if (!error)
        return QStringLiteral("success");
    return QStringLiteral("case %1, detail “%2”, message “%3”, status %4")
        .arg(int(error->kind()))
        .arg(error->detail(), error->message().value_or(QStringLiteral("<none>")))
        .arg(error->status());
}

// Names which per-operation limit a row of addOperationRows expects to govern its operation.
enum class Limit { standard, screen, longOperation };

// Every limit starts at a minute, and the fourth member at two minutes, and only the named one is
// replaced; for example (Limit::screen, 150ms) leaves standard and longOperation at 60 s and sets
// screen to 150 ms, so only a client that used the screen limit gives up quickly.
HTTPTimeLimits limitsWithShort(Limit which, std::chrono::milliseconds shortLimit)
{
    // The fourth member bounds a whole load, as wholeLoadCeiling shows by shortening it alone.
    HTTPTimeLimits limits{60s, 60s, 60s, 120s};
    switch (which) {
    case Limit::standard: limits.standard = shortLimit; break;
    case Limit::screen: limits.screen = shortLimit; break;
    case Limit::longOperation: limits.longOperation = shortLimit; break;
    }
    return limits;
}

// One operation under way, and when it started, timed out and ended on a
// shared clock; and when a precise timer of the same length, started once the
// request was out, fired.
struct TimedLoad {
    // The same length is used for all three per-operation limits of this load's client and for its
    // reference timer.
    std::chrono::milliseconds limit{};
    // Each load has a client of its own, so the limits of one cannot affect another.
    std::unique_ptr<HTTPControlClient> client;
    // Nanoseconds on the shared clock, taken just before the operation is called.
    qint64 startedAt = 0; // ns
    // Set when the HTTPExchange matched to this load emits settled; stays empty if no exchange was
    // matched, which fails the last check of limitsEndOnTime.
    std::optional<qint64> settledAt;
    // When the precise reference timer fired; limitsEndOnTime waits until every load has one.
    std::optional<qint64> referenceAt;
    // Taken once the operation's task has returned.
    std::optional<qint64> endedAt;
    // The operation's outcome, which limitsEndOnTime expects to be a time-out.
    std::optional<ControlAPIError> error;
};

// The load and the clock are passed by pointer and must outlive the task; limitsEndOnTime keeps
// both alive until every task has been waited for.
QCoro::Task<> timed(Call operation, TimedLoad *load, const QElapsedTimer *clock)
{
    load->startedAt = clock->nsecsElapsed();
    load->error = co_await operation(*load->client);
    load->endedAt = clock->nsecsElapsed();
}

// Fixed bytes used as a small image body, and as the start of the bytes in screenRule and
// nothingAfterAnAnswerIsRead.
QByteArray pngBytes()
{
    return QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
}

// Captures what the client writes to its logger.
struct LogCapture {
    // One captured message, with its severity, so that logsMethodAndPathOnly can check the level
    // as well as the text.
    struct Line {
        QtMsgType type;
        QString text;
    };
    // Static and shared by every test; init empties it before each test so only the current test's
    // lines remain.
    static inline QList<Line> lines;
    // The handler that was installed before; messages of other categories go on to it.
    static inline QtMessageHandler previous = nullptr;
    // The filter that was installed before, called first so that its rules still apply to every
    // category.
    static inline QLoggingCategory::CategoryFilter previousFilter = nullptr;

    // Categories are compared by name bytes. Lines of the http category are kept and not passed
    // on; everything else goes to the previous handler, if any.
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (QByteArrayView(context.category) == QByteArrayView(AppLog::http().categoryName()))
            lines.append({type, text});
        else if (previous)
            previous(type, context, text);
    }
    // The previous filter runs first, and only then are debug and info turned on for the http
    // category, so whatever the earlier rules said, the client's debug lines reach the handler.
    // Reversing the order would let the earlier filter switch them off again.
    static void filter(QLoggingCategory *category)
    {
        if (previousFilter)
            previousFilter(category);
        if (QByteArrayView(category->categoryName()) == QByteArrayView(AppLog::http().categoryName())) {
            category->setEnabled(QtDebugMsg, true);
            category->setEnabled(QtInfoMsg, true);
        }
    }
};

// How ForeignPeer ends a connection once a request is in: an orderly close, or a reset.
enum class Ending { close, reset };

// Whatever listens on the daemon's port, the daemon or something else: it
// sends `bytes`, either as soon as a connection opens or once a request has
// come, and when the request is in ends the connection, with a close or a
// reset.
class ForeignPeer final : public QObject
{
public:
    // Listens on the loopback address on a port the system picks; port() gives it to the client.
    ForeignPeer(QByteArray bytes, bool speaksFirst, Ending ending = Ending::close)
    {
        m_server.listen(QHostAddress::LocalHost);
        // Each new connection gets the same script: bytes, Ending and speaksFirst are copied into
        // the lambdas.
        connect(&m_server, &QTcpServer::newConnection, this, [this, bytes, speaksFirst, ending] {
            // Takes every pending connection, since one newConnection signal can stand for
            // several.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Parented to the peer, so sockets are deleted together with it at the end of the
                // test.
                socket->setParent(this);
                if (speaksFirst)
                    socket->write(bytes);
                // The readyRead lambda is copied into the connection, so the bytes received so far
                // live in a shared buffer that every readyRead call appends to.
                auto received = std::make_shared<QByteArray>();
                // The socket is the context object, so the connection goes away with the socket.
                connect(socket, &QTcpSocket::readyRead, socket, [socket, received, bytes, speaksFirst, ending] {
                    *received += socket->readAll();
                    // Waits only for the blank line that ends the request head; the status request
                    // these tests send has no body.
                    if (!received->contains("\r\n\r\n"))
                        return;
                    // Here a peer that does not speak first answers only after the whole request
                    // head has arrived.
                    if (!speaksFirst)
                        socket->write(bytes);
                    // disconnectFromHost writes out what is still buffered and then closes the
                    // connection with a FIN.
                    if (ending == Ending::close) {
                        socket->disconnectFromHost();
                        return;
                    }
                    // The bytes go out first; a close that lingers for no
                    // time then sends a reset instead of a FIN.
                    socket->flush();
                    // A linger time of zero makes the close that abort performs send a reset
                    // rather than a FIN.
                    const linger abortive{.l_onoff = 1, .l_linger = 0};
                    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                    // abort closes the descriptor at once; the data was already flushed above, so
                    // the client gets the bytes and then the reset.
                    socket->abort();
                });
            }
        });
    }
    // Valid only after listen succeeded in the constructor.
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// Records what Qt itself warns about while it is installed.
class QtWarnings final
{
public:
    // Saves whatever handler was installed and empties lines left by an earlier instance; lines
    // lives in a static member because a message handler is a plain function.
    QtWarnings() { s_previous = qInstallMessageHandler(record); s_lines.clear(); }
    // Puts the previous handler back when the object leaves scope, so the recording lasts exactly
    // as long as the object.
    ~QtWarnings() { qInstallMessageHandler(s_previous); }
    // Returns a copy, taken at the time of the call.
    QStringList lines() const { return s_lines; }

private:
    // Warnings and critical messages are recorded and still passed on, so the usual output is not
    // lost.
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtWarningMsg || type == QtCriticalMsg)
            s_lines.append(text);
        if (s_previous)
            s_previous(type, context, text);
    }
    // Static because record is a free function pointer and can hold no object of its own.
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

}

// These declarations let the types be used as QTest columns and read back with QFETCH.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(Limit)
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(std::optional<ControlAPIError>)
Q_DECLARE_METATYPE(std::optional<SetupResult>)
Q_DECLARE_METATYPE(std::optional<qint64>)

class HTTPClientTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void operationsOnTheWire_data();
    void operationsOnTheWire();
    void operationTimeLimits_data();
    void operationTimeLimits();
    void limitsEndOnTime();

    void operationResults();
    void identifiersAreEncodedPerSegment_data();
    void identifiersAreEncodedPerSegment();
    void queryValuesAreEncoded_data();
    void queryValuesAreEncoded();

    void statusMapping_data();
    void statusMapping();
    void errorBodies_data();
    void errorBodies();
    void actionRule_data();
    void actionRule();
    void screenRule_data();
    void screenRule();
    void setupRule_data();
    void setupRule();
    void listReplies_data();
    void listReplies();

    void transportFailures_data();
    void transportFailures();
    void cancellation();
    void cancelledAfterTheConnectionBroke();
    void actionsReachTheDaemonOnce_data();
    void actionsReachTheDaemonOnce();
    void everyRequestReachesTheDaemonOnce_data();
    void everyRequestReachesTheDaemonOnce();
    void answersThatAreNotHTTP_data();
    void answersThatAreNotHTTP();
    void answersCutShort_data();
    void answersCutShort();
    void answerFraming_data();
    void answerFraming();
    void interimReplies_data();
    void interimReplies();
    void answerSizeLimit_data();
    void answerSizeLimit();
    void nothingIsKept();
    void connectionsTheDaemonCloses_data();
    void connectionsTheDaemonCloses();
    void nothingAfterAnAnswerIsRead_data();
    void nothingAfterAnAnswerIsRead();
    void wholeLoadCeiling();
    void refusedRequestsSendNothing_data();
    void refusedRequestsSendNothing();

    void logsMethodAndPathOnly_data();
    void logsMethodAndPathOnly();
    void sharedSessionKeepsNoCookiesAndUsesNoProxy();
    void droppedClientLetsRequestsFinish();
    void concurrentRequests();
    void describesDecodingErrors_data();
    void describesDecodingErrors();

private:
    std::unique_ptr<HTTPControlClient> clientFor(const StandInDaemon &daemon, HTTPTimeLimits limits = {});
    void addOperationRows();

    // The session from NetworkAccess, set once in initTestCase; HTTPExchange and QTcpSocket
    // objects are looked for among its children.
    HTTPSession *m_session = nullptr;
};

// Tests that search m_session's children for exchanges and sockets depend on every client using
// this one session, so the test checks that a second call gives back the same pointer.
void HTTPClientTest::initTestCase()
{
    m_session = NetworkAccess::sharedSession();
    QVERIFY(m_session);
    QCOMPARE(NetworkAccess::sharedSession(), m_session);
}

void HTTPClientTest::cleanupTestCase()
{
}

// Runs before each test function and before each of its data rows, so captured lines never carry
// over from one row to the next.
void HTTPClientTest::init()
{
    LogCapture::lines.clear();
}

// The daemon has to outlive the client, since only its port is passed on.
std::unique_ptr<HTTPControlClient> HTTPClientTest::clientFor(const StandInDaemon &daemon, HTTPTimeLimits limits)
{
    return std::make_unique<HTTPControlClient>(daemon.port(), token, m_session, limits);
}

// One row per operation and per argument shape that changes the request.
// "none" as body: no body and no Content-Type.
void HTTPClientTest::addOperationRows()
{
    // The columns are shared by operationsOnTheWire, operationTimeLimits and
    // everyRequestReachesTheDaemonOnce; each of them fetches only the columns it needs.
    QTest::addColumn<Call>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<Limit>("limit");
    QTest::addColumn<Reply>("reply");

    const QByteArray json = "application/json";
    // An empty object is the reply for most rows: it decodes as success, and for the actions a
    // missing ok counts as success (actionRule).
    const Reply empty = Reply::json("{}");
    // The snapshot and agent lists decode from an empty JSON array.
    const Reply list = Reply::json("[]");

    // The reply is statusBody(2) and not an empty object, because the status result needs its
    // fields to decode.
    QTest::newRow("status") << call([](auto &c) { return c.status(); }) << QByteArray("GET")
                            << QByteArray("/api/status") << QByteArray("none") << json << Limit::standard
                            << Reply::json(statusBody(2));
    // Only the member that is set goes into the body; the row below shows that an empty patch
    // still sends {} and not an absent body.
    QTest::newRow("updatePolicy") << call([](auto &c) { return c.updatePolicy(PolicyPatch{.agentsPaused = true}); })
                                  << QByteArray("POST") << QByteArray("/api/policy")
                                  << QByteArray(R"({"agents_paused":true})") << json << Limit::standard << empty;
    QTest::newRow("updatePolicy nothing set")
        << call([](auto &c) { return c.updatePolicy(PolicyPatch{}); }) << QByteArray("POST")
        << QByteArray("/api/policy") << QByteArray("{}") << json << Limit::standard << empty;
    // The slash and the blank are percent-encoded inside the single segment: "a/b c" becomes
    // a%2Fb%20c, so the identifier cannot add a path level.
    QTest::newRow("updateAgent")
        << call([](auto &c) { return c.updateAgent(QStringLiteral("a/b c"), VmAgentPatch{.paused = false}); })
        << QByteArray("POST") << QByteArray("/api/vms/a%2Fb%20c/agent") << QByteArray(R"({"paused":false})") << json
        << Limit::standard << empty;
    // Braces are escaped as %7B and %7D. Power is one of the operations that runs under the
    // long-operation limit.
    QTest::newRow("power") << call([](auto &c) { return c.power(QStringLiteral("{X}"), PowerAction::stop); })
                           << QByteArray("POST") << QByteArray("/api/vms/%7BX%7D/power")
                           << QByteArray(R"({"action":"stop"})") << json << Limit::longOperation << empty;
    QTest::newRow("power kill") << call([](auto &c) { return c.power(QStringLiteral("vm"), PowerAction::kill); })
                                << QByteArray("POST") << QByteArray("/api/vms/vm/power")
                                << QByteArray(R"({"action":"kill"})") << json << Limit::longOperation << empty;
    QTest::newRow("screen jpeg")
        << call([](auto &c) { return c.screen(QStringLiteral("vm"), 960, ScreenFormat::jpeg); }) << QByteArray("GET")
        << QByteArray("/api/vms/vm/screen?max_width=960&format=jpeg") << QByteArray("none") << QByteArray("image/*")
        << Limit::screen << Reply::withType("image/jpeg", "\xff\xd8\xff");
    // A width of -1 is passed through as it is; the client does not range-check it.
    QTest::newRow("screen png")
        << call([](auto &c) { return c.screen(QStringLiteral("vm"), -1, ScreenFormat::png); }) << QByteArray("GET")
        << QByteArray("/api/vms/vm/screen?max_width=-1&format=png") << QByteArray("none") << QByteArray("image/*")
        << Limit::screen << Reply::withType("image/png", pngBytes());
    QTest::newRow("snapshots") << call([](auto &c) { return c.snapshots(QStringLiteral("vm")); })
                               << QByteArray("GET") << QByteArray("/api/vms/vm/snapshots") << QByteArray("none")
                               << json << Limit::standard << list;
    QTest::newRow("createSnapshot")
        << call([](auto &c) { return c.createSnapshot(QStringLiteral("vm"), QStringLiteral("Before"), QStringLiteral("d")); })
        << QByteArray("POST") << QByteArray("/api/vms/vm/snapshots")
        << QByteArray(R"({"name":"Before","description":"d"})") << json << Limit::longOperation << empty;
    // Leaving out the description, as here, or giving an empty one, as in the next row, both send
    // no description member at all.
    QTest::newRow("createSnapshot without description")
        << call([](auto &c) { return c.createSnapshot(QStringLiteral("vm"), QStringLiteral("n"), std::nullopt); })
        << QByteArray("POST") << QByteArray("/api/vms/vm/snapshots") << QByteArray(R"({"name":"n"})") << json
        << Limit::longOperation << empty;
    QTest::newRow("createSnapshot empty description")
        << call([](auto &c) { return c.createSnapshot(QStringLiteral("vm"), QStringLiteral("n"), QString()); })
        << QByteArray("POST") << QByteArray("/api/vms/vm/snapshots") << QByteArray(R"({"name":"n"})") << json
        << Limit::longOperation << empty;
    // An empty name is still sent, as "", and a description of a single blank is kept: only an
    // empty or missing description is left out.
    QTest::newRow("createSnapshot blank description")
        << call([](auto &c) { return c.createSnapshot(QStringLiteral("vm"), QString(), QStringLiteral(" ")); })
        << QByteArray("POST") << QByteArray("/api/vms/vm/snapshots")
        << QByteArray(R"({"name":"","description":" "})") << json << Limit::longOperation << empty;
    // A revert carries an empty object as its body, so it has a Content-Type even though it has no
    // fields.
    QTest::newRow("revertSnapshot")
        << call([](auto &c) { return c.revertSnapshot(QStringLiteral("vm"), QStringLiteral("{S-1}")); })
        << QByteArray("POST") << QByteArray("/api/vms/vm/snapshots/%7BS-1%7D/revert") << QByteArray("{}") << json
        << Limit::longOperation << empty;
    // DELETE has no body and no Content-Type, as the "none" marker requires.
    QTest::newRow("deleteSnapshot")
        << call([](auto &c) { return c.deleteSnapshot(QStringLiteral("vm"), QStringLiteral("s1")); })
        << QByteArray("DELETE") << QByteArray("/api/vms/vm/snapshots/s1") << QByteArray("none") << json
        << Limit::longOperation << empty;
    QTest::newRow("inside") << call([](auto &c) { return c.inside(QStringLiteral("vm")); }) << QByteArray("GET")
                            << QByteArray("/api/vms/vm/inside") << QByteArray("none") << json << Limit::standard
                            << empty;
    // Rotate is a POST with {} as its body, like revert.
    QTest::newRow("rotateInsideToken") << call([](auto &c) { return c.rotateInsideToken(QStringLiteral("vm")); })
                                       << QByteArray("POST") << QByteArray("/api/vms/vm/inside/rotate")
                                       << QByteArray("{}") << json << Limit::standard << empty;
    // setUpInside takes the long-operation limit and expects a SetupResult, here one with ok set.
    QTest::newRow("setUpInside")
        << call([](auto &c) { return c.setUpInside(QStringLiteral("vm"), QStringLiteral("claude-code")); })
        << QByteArray("POST") << QByteArray("/api/vms/vm/inside/setup") << QByteArray(R"({"agent":"claude-code"})")
        << json << Limit::longOperation << Reply::json(R"({"ok":true})");
    QTest::newRow("setPassword")
        << call([](auto &c) { return c.setPassword(QStringLiteral("vm"), QStringLiteral("dev"), QStringLiteral("s3cret pw")); })
        << QByteArray("POST") << QByteArray("/api/vms/vm/password")
        << QByteArray(R"({"user":"dev","password":"s3cret pw"})") << json << Limit::standard << empty;
    // The password removal sends DELETE with no body.
    QTest::newRow("removePassword") << call([](auto &c) { return c.removePassword(QStringLiteral("vm")); })
                                    << QByteArray("DELETE") << QByteArray("/api/vms/vm/password")
                                    << QByteArray("none") << json << Limit::standard << empty;
    // With all three arguments missing there is no query at all, not even a "?".
    QTest::newRow("activity without arguments")
        << call([](auto &c) { return c.activity(std::nullopt, std::nullopt, std::nullopt); }) << QByteArray("GET")
        << QByteArray("/api/activity") << QByteArray("none") << json << Limit::standard
        << Reply::json(R"({"events":[]})");
    // Query values are encoded so that the colons in the time turn into %3A; the parameters keep
    // the order limit, vm, after.
    QTest::newRow("activity limit and after")
        << call([](auto &c) { return c.activity(500, std::nullopt, QStringLiteral("2025-03-01T09:30:15.250Z")); })
        << QByteArray("GET") << QByteArray("/api/activity?limit=500&after=2025-03-01T09%3A30%3A15.250Z")
        << QByteArray("none") << json << Limit::standard << Reply::json(R"({"events":[]})");
    // A limit of 0 is still sent; & and = in the vm value are escaped so that they cannot split it
    // into another parameter: "a&b=c" becomes a%26b%3Dc.
    QTest::newRow("activity all three")
        << call([](auto &c) { return c.activity(0, QStringLiteral("a&b=c"), QStringLiteral("x y")); })
        << QByteArray("GET") << QByteArray("/api/activity?limit=0&vm=a%26b%3Dc&after=x%20y") << QByteArray("none")
        << json << Limit::standard << Reply::json(R"({"events":[]})");
    // An empty string differs from a missing value: it is sent as an empty "vm=" parameter.
    QTest::newRow("activity empty vm")
        << call([](auto &c) { return c.activity(std::nullopt, QString(), std::nullopt); }) << QByteArray("GET")
        << QByteArray("/api/activity?vm=") << QByteArray("none") << json << Limit::standard
        << Reply::json(R"({"events":[]})");
    QTest::newRow("agents") << call([](auto &c) { return c.agents(); }) << QByteArray("GET")
                            << QByteArray("/api/agents") << QByteArray("none") << json << Limit::standard << list;
    // Connecting and disconnecting agents are long operations and send {}.
    QTest::newRow("connectAgent") << call([](auto &c) { return c.connectAgent(QStringLiteral("claude-code")); })
                                  << QByteArray("POST") << QByteArray("/api/agents/claude-code/connect")
                                  << QByteArray("{}") << json << Limit::longOperation << empty;
    QTest::newRow("disconnectAgent") << call([](auto &c) { return c.disconnectAgent(QStringLiteral("a b")); })
                                     << QByteArray("POST") << QByteArray("/api/agents/a%20b/disconnect")
                                     << QByteArray("{}") << json << Limit::longOperation << empty;
    // Without a VM, doctor sends no query; with one, it sends vm=, with the blank in "vm 1"
    // encoded as %20.
    QTest::newRow("doctor") << call([](auto &c) { return c.doctor(std::nullopt); }) << QByteArray("GET")
                            << QByteArray("/api/doctor") << QByteArray("none") << json << Limit::longOperation
                            << empty;
    QTest::newRow("doctor for a VM") << call([](auto &c) { return c.doctor(QStringLiteral("vm 1")); })
                                     << QByteArray("GET") << QByteArray("/api/doctor?vm=vm%201")
                                     << QByteArray("none") << json << Limit::longOperation << empty;
}

void HTTPClientTest::operationsOnTheWire_data()
{
    addOperationRows();
}

// Sends one operation against a single enqueued reply and checks the request byte by byte as the
// daemon saw it.
void HTTPClientTest::operationsOnTheWire()
{
    QFETCH(Call, operation);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, accept);
    QFETCH(Reply, reply);

    StandInDaemon daemon;
    daemon.enqueue(reply);
    auto client = clientFor(daemon);
    // A failure here would point at the reply column rather than at the request.
    const auto error = QCoro::waitFor(operation(*client));
    QVERIFY2(!error, qPrintable(describeError(error)));

    // Exactly one request: the client neither resent nor split the operation.
    QCOMPARE(daemon.requestCount(), 1);
    const Request sent = daemon.lastRequest();
    QCOMPARE(sent.method, method);
    QCOMPARE(sent.target, target);
    // Counted as well as compared, so a second Authorization header would fail even if the first
    // were right.
    QCOMPARE(sent.headerCount("Authorization"), 1);
    QCOMPARE(sent.header("Authorization"), "Bearer " + token.toLatin1());
    QCOMPARE(sent.header("Accept"), accept);
    // The token must never appear in the target, where it could end up in logs.
    QVERIFY(!sent.target.contains(token.toLatin1()));
    // "none" marks rows with no body, which must also carry no Content-Type.
    if (body == "none") {
        QVERIFY(sent.body.isEmpty());
        QVERIFY(!sent.hasHeader("Content-Type"));
    } else {
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        // Members of an object carry no order.
        QCOMPARE(QJsonDocument::fromJson(sent.body), QJsonDocument::fromJson(body));
        // Needed because two texts that fail to parse both give a null document, and the
        // comparison above would pass.
        QVERIFY(!QJsonDocument::fromJson(sent.body).isNull());
    }
}

void HTTPClientTest::operationTimeLimits_data()
{
    addOperationRows();
}

// Each operation gets a daemon that never answers and a client whose limit
// for that operation's class is short while the others are a minute: only
// the right limit ends the wait in time.
void HTTPClientTest::operationTimeLimits()
{
    // Only the operation and its expected limit class are used here; the reply column is ignored,
    // since the daemon never answers.
    QFETCH(Call, operation);
    QFETCH(Limit, limit);

    StandInDaemon daemon;
    // Reply::never keeps every request unanswered, so only a time limit can end the wait.
    daemon.setHandler([](const Request &) { return Reply::never(); });
    // 150 ms for the row's limit class and a minute for the others.
    auto client = clientFor(daemon, limitsWithShort(limit, 150ms));
    auto task = operation(*client);
    QElapsedTimer clock;
    clock.start();
    const auto error = QCoro::waitFor(std::move(task));
    // The bound is far below the 60 s of the wrong limits, yet loose enough for a slow machine: if
    // the wrong limit were used, the wait would take at least a minute and fail here.
    QVERIFY(clock.elapsed() < 30'000);
    // A time-out is reported as unreachable, with this detail.
    QCOMPARE(error, std::optional(ControlAPIError::unreachable(QStringLiteral("The request timed out."))));
}

// Qt's default timers fire up to 5 % off their interval, early or late, to
// land on round fractions of a second: whether a limit ends late depends on
// when in the second it started. Twenty-one loads under way together, their
// limits 50 ms apart from 2 s to 3 s, meet every such start; each must end
// no earlier than its limit, and time out no later than a precise timer of
// the same length started once its request was out. On a busy machine every
// timer fires late, the reference as much as the limit's own, so no margin
// of time is allowed for it.
void HTTPClientTest::limitsEndOnTime()
{
    // One operation for each limit class; the loads cycle through them.
    const QList<Call> operations{
        call([](auto &c) { return c.status(); }),
        call([](auto &c) { return c.screen(QStringLiteral("vm"), 960, ScreenFormat::jpeg); }),
        call([](auto &c) { return c.power(QStringLiteral("vm"), PowerAction::stop); }),
    };
    // The daemon never answers, so every load ends by its own limit.
    StandInDaemon daemon;
    daemon.setHandler([](const Request &) { return Reply::never(); });
    QElapsedTimer clock;
    clock.start();
    // Sized once and never resized, so the references to loads captured by the lambdas below stay
    // valid throughout.
    std::vector<TimedLoad> loads(21);
    std::vector<QCoro::Task<>> tasks;
    QObject context;
    QSet<const HTTPExchange *> seen;
    for (size_t i = 0; i < loads.size(); ++i) {
        TimedLoad &load = loads[i];
        // The limits run from 2000 ms in steps of 50 ms; load 4, for example, gets 2200 ms and
        // load 20 gets 3000 ms.
        load.limit = 2000ms + 50ms * i;
        // All three per-operation limits equal the load's limit, while the whole-load ceiling is
        // kept at a minute so it cannot interfere.
        load.client = clientFor(daemon, {load.limit, load.limit, load.limit, 60s});
        // A limit runs from the last bytes sent or received, the request's
        // included: the next load starts once this one's request is out.
        // The reference starts when the request has arrived, after the
        // client saw it go out.
        auto *reference = new QTimer(&context);
        // A single-shot precise timer does not shift its interval as the default coarse timers
        // can, so it serves as the yardstick.
        reference->setSingleShot(true);
        reference->setTimerType(Qt::PreciseTimer);
        reference->setInterval(load.limit);
        // Records the moment the reference fires, on the same clock as the load.
        connect(reference, &QTimer::timeout, &context, [&load, &clock] { load.referenceAt = clock.nsecsElapsed(); });
        // Because each load waits for its request to arrive before the next one starts, the only
        // exchange among the session's direct children not yet seen belongs to this load; it is
        // marked as seen and its settled signal is tied to this load.
        const auto arrived = connect(&daemon, &StandInDaemon::requestReceived, &context, [&] {
            reference->start();
            // Only direct children of the session are searched.
            for (HTTPExchange *exchange : m_session->findChildren<HTTPExchange *>(Qt::FindDirectChildrenOnly)) {
                if (seen.contains(exchange))
                    continue;
                seen.insert(exchange);
                connect(exchange, &HTTPExchange::settled, &context,
                        [&load, &clock] { load.settledAt = clock.nsecsElapsed(); });
            }
        });
        // The spy exists before the operation starts, so an arrival that happens during the call
        // is not missed.
        QSignalSpy received(&daemon, &StandInDaemon::requestReceived);
        // i % 3 cycles status, screen and power, so each limit class gets seven loads.
        tasks.push_back(timed(operations[i % operations.size()], &load, &clock));
        // The next load is created only once this request has arrived, keeping each load's
        // exchange apart from the others.
        QVERIFY(received.wait());
        // Disconnected, so later arrivals neither restart this reference nor attach other
        // exchanges to this load.
        disconnect(arrived);
    }
    // Waited for in an event loop of their own: QTRY's waits look at events
    // only every 10 ms.
    for (QCoro::Task<> &task : tasks)
        QCoro::waitFor(std::move(task));
    // A reference starts only after its request has arrived, so it can fire after the load has
    // already ended; this waits for every reference.
    QTRY_VERIFY(std::all_of(loads.cbegin(), loads.cend(), [](const TimedLoad &load) { return load.referenceAt; }));

    // Turns a span in nanoseconds into fractional milliseconds for the message.
    const auto ms = [](qint64 ns) {
        return std::chrono::duration<double, std::milli>(std::chrono::nanoseconds(ns)).count();
    };
    for (const TimedLoad &load : loads) {
        // Measured from the call, before the request went out, to the end of the task.
        const auto took = std::chrono::nanoseconds(*load.endedAt - load.startedAt);
        const QString what = QStringLiteral("limit %1 ms, timed out after %2 ms, the reference fired after %3 ms, "
                                            "ended after %4 ms")
                                 .arg(load.limit.count())
                                 .arg(load.settledAt ? ms(*load.settledAt - load.startedAt) : -1, 0, 'f', 1)
                                 .arg(ms(*load.referenceAt - load.startedAt), 0, 'f', 1)
                                 .arg(ms(took.count()), 0, 'f', 1);
        QVERIFY2(load.error == ControlAPIError::unreachable(QStringLiteral("The request timed out.")),
                 qPrintable(what + QStringLiteral(": ") + describeError(load.error)));
        // Ending early is never allowed: the time from call to end must reach the limit.
        QVERIFY2(took >= load.limit, qPrintable(what));
        // No margin: the client's own time-out must come no later than the precise reference of
        // the same length.
        QVERIFY2(load.settledAt && *load.settledAt <= *load.referenceAt, qPrintable(what));
    }
}

// One daemon and one client; each enqueued reply is taken by the next request, so every enqueue
// must come right before its call.
void HTTPClientTest::operationResults()
{
    StandInDaemon daemon;
    auto client = clientFor(daemon);

    daemon.enqueue(Reply::json(statusBody(20)));
    const auto status = run(client->status());
    QVERIFY(status);
    // The status result keeps every VM of the reply and the version that statusBody carries.
    QCOMPARE(status->vms.size(), 20);
    QCOMPARE(status->version, std::optional(QStringLiteral("1.4.0")));

    daemon.enqueue(Reply::json(R"({"agents_paused":true,"screenshot_max_width":960})"));
    const auto policy = run(client->updatePolicy(PolicyPatch{.agentsPaused = true}));
    // updatePolicy yields an optional policy inside the result: the outer check is success and the
    // inner one that a policy came back.
    QVERIFY(policy && *policy);
    QVERIFY((*policy)->agentsPaused);
    QCOMPARE((*policy)->screenshotMaxWidth, 960);
    // An answer that names none of the policy's fields says nothing about it
    // (read tolerantly, it would be every default).
    for (const QByteArray &body : {QByteArray("{}"), QByteArray(R"({"ok":true})")}) {
        daemon.enqueue(Reply::json(body));
        const auto unsaid = run(client->updatePolicy(PolicyPatch{.agentsPaused = true}));
        QVERIFY(unsaid);
        // Success, but with no policy: neither an empty object nor {"ok":true} is read as a policy
        // of defaults.
        QCOMPARE(*unsaid, std::optional<Policy>());
    }

    // The second event has no time stamp and is still decoded, so both events count.
    daemon.enqueue(Reply::json(R"({"events":[{"ts":"2025-03-01T09:30:15Z","action":"click"},{"action":"type"}]})"));
    const auto events = run(client->activity(500, std::nullopt, std::nullopt));
    QVERIFY(events);
    QCOMPARE(events->size(), 2);
    QCOMPARE(events->at(1).action, QStringLiteral("type"));

    daemon.enqueue(Reply::json(R"({"ok":true,"message":"Stopped"})"));
    const auto power = run(client->power(QStringLiteral("vm"), PowerAction::stop));
    QVERIFY(power);
    // The power result carries the daemon's message.
    QCOMPARE(power->message, std::optional(QStringLiteral("Stopped")));

    daemon.enqueue(Reply::json(R"({"user":"dev","has_password":true})"));
    const auto password = run(client->setPassword(QStringLiteral("vm"), QStringLiteral("dev"), QStringLiteral("pw")));
    QVERIFY(password);
    QCOMPARE(password->user, std::optional(QStringLiteral("dev")));
    // The password result holds the user and the has_password flag.
    QVERIFY(password->hasPassword);

    daemon.enqueue(Reply::json(R"({"all_ok":false,"host_checks":[{"name":"SDK","status":"fail"}]})"));
    const auto report = run(client->doctor(std::nullopt));
    QVERIFY(report);
    // all_ok false and one host check come through as they were sent.
    QVERIFY(!report->allOK);
    QCOMPARE(report->hostChecks.size(), 1);
}

void HTTPClientTest::identifiersAreEncodedPerSegment_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QByteArray>("segment");

    // Each row pairs an identifier with the one path segment it must become.
    QTest::newRow("slash and blank") << QStringLiteral("a/b c") << QByteArray("a%2Fb%20c");
    QTest::newRow("tilde and full stop stay") << QStringLiteral("a~b.c-d_e") << QByteArray("a~b.c-d_e");
    QTest::newRow("braces") << QStringLiteral("{6F1C}") << QByteArray("%7B6F1C%7D");
    QTest::newRow("not trimmed or lower-cased") << QStringLiteral(" {Ab} ") << QByteArray("%20%7BAb%7D%20");
    QTest::newRow("sub-delimiters") << QStringLiteral("!$&'()*+,;=:@") << QByteArray("%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A%40");
    QTest::newRow("query and fragment marks") << QStringLiteral("?#[]") << QByteArray("%3F%23%5B%5D");
    // A percent sign is itself escaped, so text that looks already encoded is not passed through:
    // "%41" becomes %2541.
    QTest::newRow("percent sign") << QStringLiteral("%41%2F") << QByteArray("%2541%252F");
    // Non-ASCII characters are written as UTF-8 and every byte percent-encoded: é becomes %C3%A9.
    QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("Ubuntu é·…") << QByteArray("Ubuntu%20%C3%A9%C2%B7%E2%80%A6");
    // Only "." and ".." on their own are refused (refusedRequestsSendNothing); three full stops,
    // or two followed by more, are ordinary text.
    QTest::newRow("three full stops") << QStringLiteral("...") << QByteArray("...");
    QTest::newRow("dots with more") << QStringLiteral("..a") << QByteArray("..a");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QByteArray("a%5Cb");
}

void HTTPClientTest::identifiersAreEncodedPerSegment()
{
    QFETCH(QString, identifier);
    QFETCH(QByteArray, segment);

    StandInDaemon daemon;
    daemon.setHandler([](const Request &) { return Reply::json("{}"); });
    auto client = clientFor(daemon);
    // The same identifier is used for the VM and for the snapshot, so both segments are checked in
    // one request.
    QVERIFY(run(client->deleteSnapshot(identifier, identifier)));
    QCOMPARE(daemon.lastRequest().target, "/api/vms/" + segment + "/snapshots/" + segment);
}

void HTTPClientTest::queryValuesAreEncoded_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("query");

    // Each row pairs a vm value with the whole query it must produce.
    QTest::newRow("ampersand and equals") << QStringLiteral("a&b=c") << QByteArray("vm=a%26b%3Dc");
    // A plus sign becomes %2B and a blank %20, so neither can be read as the other.
    QTest::newRow("plus and blank") << QStringLiteral("a+b c") << QByteArray("vm=a%2Bb%20c");
    QTest::newRow("braces and hash") << QStringLiteral("{X}#1") << QByteArray("vm=%7BX%7D%231");
    QTest::newRow("slash and question mark") << QStringLiteral("a/b?c") << QByteArray("vm=a%2Fb%3Fc");
    QTest::newRow("full stops") << QStringLiteral("..") << QByteArray("vm=..");
}

void HTTPClientTest::queryValuesAreEncoded()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, query);

    StandInDaemon daemon;
    daemon.enqueue(Reply::json("{}"));
    auto client = clientFor(daemon);
    QVERIFY(run(client->doctor(value)));
    // The path stays /api/doctor whatever the value holds; only the query changes.
    QCOMPARE(daemon.lastRequest().path, QByteArray("/api/doctor"));
    QCOMPARE(daemon.lastRequest().query, query);
}

// Statuses 200 to 299 succeed; 401 and 403 map to unauthorized, 404 to notFound, 409 to conflict,
// and every other status to a server error that carries it.
void HTTPClientTest::statusMapping_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<std::optional<ControlAPIError>>("expected");

    const std::optional<ControlAPIError> success;
    QTest::newRow("200") << Reply::json("{}", 200) << success;
    QTest::newRow("299") << Reply::json("{}", 299) << success;
    // The expected error comes from the same decoder and describe, so the row follows their
    // wording: a 204 still has its empty body decoded, and that fails.
    QTest::newRow("204 empty fails in decoding")
        << Reply::json("", 204)
        << std::optional(ControlAPIError::badResponse(HTTPControlClient::describe(decodeJson<StatusResponse>("").error())));
    // Below 200 only a protocol switch ends an exchange; every other 1xx is
    // an interim reply before the answer (interimReplies).
    QTest::newRow("101") << Reply::json("{}", 101) << std::optional(ControlAPIError::server(101));
    QTest::newRow("300") << Reply::json("{}", 300) << std::optional(ControlAPIError::server(300));
    // The Location header is ignored: the redirect is an error, and statusMapping's request count
    // shows that no second request went out.
    QTest::newRow("301 is not followed")
        << Reply::json("{}", 301).withHeader("Location", "/api/elsewhere") << std::optional(ControlAPIError::server(301));
    QTest::newRow("400") << Reply::json("{}", 400) << std::optional(ControlAPIError::server(400));
    QTest::newRow("401") << Reply::json("{}", 401) << std::optional(ControlAPIError::unauthorized());
    QTest::newRow("403") << Reply::json("{}", 403) << std::optional(ControlAPIError::unauthorized());
    QTest::newRow("404") << Reply::json("{}", 404) << std::optional(ControlAPIError::notFound());
    QTest::newRow("409") << Reply::json("{}", 409) << std::optional(ControlAPIError::conflict());
    QTest::newRow("418") << Reply::json("{}", 418) << std::optional(ControlAPIError::server(418));
    QTest::newRow("500") << Reply::json("{}", 500) << std::optional(ControlAPIError::server(500));
    QTest::newRow("503") << Reply::json("{}", 503) << std::optional(ControlAPIError::server(503));
    QTest::newRow("200 not JSON")
        << Reply::withType("text/html", "<html>")
        << std::optional(ControlAPIError::badResponse(HTTPControlClient::describe(decodeJson<StatusResponse>("<html>").error())));
    // A list where an object was expected fails with the top-level wording from describe.
    QTest::newRow("200 JSON list") << Reply::json("[]")
                                   << std::optional(ControlAPIError::badResponse(QStringLiteral("unexpected value at top level")));
}

void HTTPClientTest::statusMapping()
{
    QFETCH(Reply, reply);
    QFETCH(std::optional<ControlAPIError>, expected);

    StandInDaemon daemon;
    daemon.enqueue(reply);
    auto client = clientFor(daemon);
    // Every row runs the status operation.
    const auto error = QCoro::waitFor(errorOf(client->status()));
    QVERIFY2(error == expected, qPrintable(describeError(error)));
    // One request per row, redirects included.
    QCOMPARE(daemon.requestCount(), 1);
}

// Members are tried in the order error, message, detail; an empty error falls through to the next
// one, a number is turned into text, and a body that is empty, not JSON or not an object gives no
// message.
void HTTPClientTest::errorBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<QString>>("message");

    const std::optional<QString> none;
    QTest::newRow("error") << QByteArray(R"({"error":"VM not found","message":"m"})") << std::optional(QStringLiteral("VM not found"));
    QTest::newRow("only message") << QByteArray(R"({"message":"m"})") << std::optional(QStringLiteral("m"));
    QTest::newRow("only detail") << QByteArray(R"({"detail":"d"})") << std::optional(QStringLiteral("d"));
    QTest::newRow("empty error, then message") << QByteArray(R"({"error":"","message":"m"})") << std::optional(QStringLiteral("m"));
    QTest::newRow("detail as number") << QByteArray(R"({"detail":5})") << std::optional(QStringLiteral("5"));
    QTest::newRow("empty error only") << QByteArray(R"({"error":""})") << none;
    QTest::newRow("empty body") << QByteArray() << none;
    QTest::newRow("not JSON") << QByteArray("Internal error") << none;
    QTest::newRow("a list") << QByteArray(R"(["error"])") << none;
}

void HTTPClientTest::errorBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(std::optional<QString>, message);

    // The message is read the same way for every failing status; at 500 it is also carried inside
    // the server error itself.
    for (const int status : {401, 404, 409, 500}) {
        StandInDaemon daemon;
        daemon.enqueue(Reply::json(body, status));
        auto client = clientFor(daemon);
        // inside is a GET, so the message rule is seen apart from the rule for actions.
        const auto result = run(client->inside(QStringLiteral("vm")));
        QVERIFY(!result);
        QCOMPARE(result.error().message(), message);
        if (status == 500)
            QCOMPARE(result.error(), ControlAPIError::server(500, message));
    }
}

void HTTPClientTest::actionRule_data()
{
    QTest::addColumn<Call>("operation");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<ControlAPIError>>("expected");

    // The six actions whose bodies are judged by their ok member.
    const QList<QPair<const char *, Call>> actions = {
        {"power", call([](auto &c) { return c.power(QStringLiteral("vm"), PowerAction::stop); })},
        {"createSnapshot", call([](auto &c) { return c.createSnapshot(QStringLiteral("vm"), QStringLiteral("n"), std::nullopt); })},
        {"revertSnapshot", call([](auto &c) { return c.revertSnapshot(QStringLiteral("vm"), QStringLiteral("s")); })},
        {"deleteSnapshot", call([](auto &c) { return c.deleteSnapshot(QStringLiteral("vm"), QStringLiteral("s")); })},
        {"connectAgent", call([](auto &c) { return c.connectAgent(QStringLiteral("a")); })},
        {"disconnectAgent", call([](auto &c) { return c.disconnectAgent(QStringLiteral("a")); })},
    };
    const std::optional<ControlAPIError> success;
    // Five rows per action, thirty in all.
    for (const auto &[name, operation] : actions) {
        QTest::addRow("%s: not ok with message", name)
            << operation << QByteArray(R"({"ok":false,"message":"The VM is locked."})")
            << std::optional(ControlAPIError::actionFailed(QStringLiteral("The VM is locked.")));
        // ok set to false, or to the string "no" in the next row, fails without a message; a
        // missing ok or ok set to true succeeds.
        QTest::addRow("%s: not ok", name) << operation << QByteArray(R"({"ok":false})")
                                          << std::optional(ControlAPIError::actionFailed());
        QTest::addRow("%s: ok as the word no", name) << operation << QByteArray(R"({"ok":"no"})")
                                                     << std::optional(ControlAPIError::actionFailed());
        QTest::addRow("%s: empty object", name) << operation << QByteArray("{}") << success;
        QTest::addRow("%s: ok with message", name) << operation << QByteArray(R"({"ok":true,"message":"done"})") << success;
    }
}

void HTTPClientTest::actionRule()
{
    QFETCH(Call, operation);
    QFETCH(QByteArray, body);
    QFETCH(std::optional<ControlAPIError>, expected);

    StandInDaemon daemon;
    daemon.enqueue(Reply::json(body));
    auto client = clientFor(daemon);
    const auto error = QCoro::waitFor(operation(*client));
    QVERIFY2(error == expected, qPrintable(describeError(error)));
    if (error)
        QCOMPARE(error->displayMessage(), expected->message().value_or(QStringLiteral("The daemon couldn’t complete that action.")));
}

void HTTPClientTest::screenRule_data()
{
    // Each row gives the Content-Type value, the header name to send it under, and the expected
    // failure text.
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("headerName");
    QTest::addColumn<QString>("failure"); // empty: the bytes come back unchanged

    const QByteArray standard = "Content-Type";
    QTest::newRow("jpeg") << QByteArray("image/jpeg") << standard << QString();
    // The media type is compared without regard to case.
    QTest::newRow("capitals") << QByteArray("IMAGE/PNG") << standard << QString();
    // octet-stream and a missing type are accepted like an image type.
    QTest::newRow("octet stream") << QByteArray("application/octet-stream") << standard << QString();
    QTest::newRow("missing") << QByteArray() << standard << QString();
    // A refused type is quoted in lower case with its parameters: "Text/HTML; charset=utf-8" shows
    // up as text/html; charset=utf-8.
    QTest::newRow("html") << QByteArray("Text/HTML; charset=utf-8") << standard
                          << QStringLiteral("The daemon sent a response this app couldn’t read (expected an image, got text/html; charset=utf-8).");
    QTest::newRow("json") << QByteArray("application/json") << standard
                          << QStringLiteral("The daemon sent a response this app couldn’t read (expected an image, got application/json).");
    // The header is found whatever the case of its name.
    QTest::newRow("header name in lower case") << QByteArray("text/plain") << QByteArray("content-type")
                                               << QStringLiteral("The daemon sent a response this app couldn’t read (expected an image, got text/plain).");
}

void HTTPClientTest::screenRule()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, headerName);
    QFETCH(QString, failure);

    // Bytes that are no valid JSON nor a complete image: the client must not look inside.
    const QByteArray bytes = pngBytes() + QByteArray(1, '\0') + "\xff{";
    // Starts from a reply with an empty type and adds the header only when the row gives one, so
    // the "missing" row sends none.
    Reply reply = Reply::withType({}, bytes);
    if (!contentType.isEmpty())
        reply = reply.withHeader(headerName, contentType);
    StandInDaemon daemon;
    daemon.enqueue(reply);
    auto client = clientFor(daemon);
    const auto result = run(client->screen(QStringLiteral("vm"), 960, ScreenFormat::jpeg));
    if (failure.isEmpty()) {
        QVERIFY2(result, qPrintable(describeError(result ? std::nullopt : std::optional(result.error()))));
        // An accepted image comes back as the exact bytes sent.
        QCOMPARE(result->data, bytes);
    } else {
        QVERIFY(!result);
        QCOMPARE(result.error().kind(), ControlAPIError::Case::badResponse);
        QCOMPARE(result.error().displayMessage(), failure);
    }
}

void HTTPClientTest::setupRule_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<std::optional<SetupResult>>("result");
    QTest::addColumn<std::optional<ControlAPIError>>("error");

    // For each row exactly one of the result and the error is set.
    const std::optional<SetupResult> noResult;
    const std::optional<ControlAPIError> noError;
    QTest::newRow("200 ok") << Reply::json(R"({"ok":true,"log":"done"})")
                            << std::optional(SetupResult{true, std::nullopt, QStringLiteral("done")}) << noError;
    QTest::newRow("200 not ok is returned") << Reply::json(R"({"ok":false,"message":"No agent"})")
                                            << std::optional(SetupResult{false, QStringLiteral("No agent"), std::nullopt})
                                            << noError;
    QTest::newRow("200 empty object") << Reply::json("{}") << std::optional(SetupResult{}) << noError;
    QTest::newRow("200 unreadable") << Reply::json("oops") << noResult
                                    << std::optional(ControlAPIError::badResponse(
                                           HTTPControlClient::describe(decodeJson<SetupResult>("oops").error())));
    // A 500 whose body reads as a setup result is still returned as a result, so its log can be
    // shown.
    QTest::newRow("500 with result") << Reply::json(R"({"ok":false,"message":"Guest unreachable","log":"l"})", 500)
                                     << std::optional(SetupResult{false, QStringLiteral("Guest unreachable"), QStringLiteral("l")})
                                     << noError;
    QTest::newRow("500 only message reads as a result")
        << Reply::json(R"({"message":"m"})", 500) << std::optional(SetupResult{false, QStringLiteral("m"), std::nullopt})
        << noError;
    // A 500 never counts as success: its ok reads as false even when the body says true.
    QTest::newRow("500 claiming ok is still a failure")
        << Reply::json(R"({"ok":true,"log":"partial"})", 500)
        << std::optional(SetupResult{false, std::nullopt, QStringLiteral("partial")}) << noError;
    // A 500 body with only an error member is no setup result: it becomes a server error carrying
    // the text.
    QTest::newRow("500 only error") << Reply::json(R"({"error":"boom"})", 500) << noResult
                                    << std::optional(ControlAPIError::server(500, QStringLiteral("boom")));
    // A 409 keeps its own mapping to conflict, even with an ok member in the body.
    QTest::newRow("409 without texts") << Reply::json(R"({"ok":false})", 409) << noResult
                                       << std::optional(ControlAPIError::conflict());
    QTest::newRow("500 not JSON") << Reply::json("Internal error", 500) << noResult
                                  << std::optional(ControlAPIError::server(500));
    // Transport failures are unchanged by the setup rule.
    QTest::newRow("dropped") << Reply::drop() << noResult
                             << std::optional(ControlAPIError::unreachable(QStringLiteral("The connection was dropped.")));
}

void HTTPClientTest::setupRule()
{
    QFETCH(Reply, reply);
    QFETCH(std::optional<SetupResult>, result);
    QFETCH(std::optional<ControlAPIError>, error);

    StandInDaemon daemon;
    // A handler answers every request with the row's reply, unlike enqueue, which serves one
    // request.
    daemon.setHandler([reply](const Request &) { return reply; });
    auto client = clientFor(daemon);
    const auto outcome = run(client->setUpInside(QStringLiteral("vm"), QStringLiteral("codex")));
    if (result) {
        QVERIFY2(outcome, qPrintable(describeError(outcome ? std::nullopt : std::optional(outcome.error()))));
        // SetupResult compares as a whole, so ok, message and log must all match.
        QCOMPARE(*outcome, *result);
    } else {
        QVERIFY(!outcome);
        QVERIFY2(outcome.error() == *error, qPrintable(describeError(outcome.error())));
    }
}

void HTTPClientTest::listReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    // An empty list of ids with a failure text means the call must fail.
    QTest::addColumn<QStringList>("ids"); // empty with failure set: fails
    QTest::addColumn<QString>("failure");

    // Entries that cannot be decoded or are not objects are skipped; the others keep their order.
    QTest::newRow("one unreadable among three")
        << QByteArray(R"([{"id":"a"},{"name":"no id"},{"id":"b"}])") << QStringList{"a", "b"} << QString();
    QTest::newRow("not objects skipped") << QByteArray(R"([1,{"id":"a"},null,"x"])") << QStringList{"a"} << QString();
    QTest::newRow("empty list") << QByteArray("[]") << QStringList{} << QString();
    // A top-level object fails both calls, even though it holds a list.
    QTest::newRow("an object") << QByteArray(R"({"snapshots":[]})") << QStringList{}
                               << QStringLiteral("unexpected value at top level");
}

void HTTPClientTest::listReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, ids);
    QFETCH(QString, failure);

    StandInDaemon daemon;
    daemon.setHandler([body](const Request &) { return Reply::json(body); });
    auto client = clientFor(daemon);

    // Both lists are decoded from the same body, so one rule covers snapshots and agents.
    const auto snapshots = run(client->snapshots(QStringLiteral("vm")));
    const auto agents = run(client->agents());
    if (!failure.isEmpty()) {
        QVERIFY(!snapshots && !agents);
        QCOMPARE(snapshots.error(), ControlAPIError::badResponse(failure));
        QCOMPARE(agents.error(), ControlAPIError::badResponse(failure));
        return;
    }
    QVERIFY(snapshots && agents);
    QStringList snapshotIDs, agentIDs;
    for (const auto &snapshot : *snapshots)
        snapshotIDs << snapshot.id;
    for (const auto &agent : *agents)
        agentIDs << agent.id;
    QCOMPARE(snapshotIDs, ids);
    QCOMPARE(agentIDs, ids);
}

// Every row runs under limits of 3 s; an empty text means success.
void HTTPClientTest::transportFailures_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("text");

    QTest::newRow("time-out") << Reply::never() << QStringLiteral("Couldn’t reach the Quorvex daemon. The request timed out.");
    QTest::newRow("dropped") << Reply::drop() << QStringLiteral("Couldn’t reach the Quorvex daemon. The connection was dropped.");
    // Content-Length promises 100 bytes but fewer arrive before the close, which counts as a drop.
    QTest::newRow("body cut short")
        << Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"vms\":")
        << QStringLiteral("Couldn’t reach the Quorvex daemon. The connection was dropped.");
    // An answer 8 s late exceeds the 3 s limit; an answer 50 ms late is within it.
    QTest::newRow("answer slower than the limit") << Reply::json("{}").after(8s)
                                                  << QStringLiteral("Couldn’t reach the Quorvex daemon. The request timed out.");
    QTest::newRow("answer within the limit") << Reply::json("{}").after(50ms) << QString();
}

void HTTPClientTest::transportFailures()
{
    QFETCH(Reply, reply);
    QFETCH(QString, text);

    StandInDaemon daemon;
    daemon.setHandler([reply](const Request &) { return reply; });
    auto client = clientFor(daemon, {3s, 3s, 3s, 60s});
    const auto error = QCoro::waitFor(errorOf(client->status()));
    if (text.isEmpty()) {
        QVERIFY2(!error, qPrintable(describeError(error)));
        return;
    }
    QVERIFY(error);
    // Transport failures are unreachable and never cancellations.
    QCOMPARE(error->kind(), ControlAPIError::Case::unreachable);
    QCOMPARE(error->displayMessage(), text);
    QVERIFY(!error->isCancellation());
}

void HTTPClientTest::cancellation()
{
    // Refused: nothing listens on a port that a closed server just held.
    quint16 closedPort = 0;
    {
        StandInDaemon gone;
        closedPort = gone.port();
    }
    HTTPControlClient refused(closedPort, token, m_session);
    const auto refusedError = QCoro::waitFor(errorOf(refused.status()));
    // A refused connection gets its own detail.
    QCOMPARE(refusedError, std::optional(ControlAPIError::unreachable(QStringLiteral("Nothing is listening on the daemon’s port."))));
    QCOMPARE(refusedError->displayMessage(),
             QStringLiteral("Couldn’t reach the Quorvex daemon. Nothing is listening on the daemon’s port."));

    // Cancelled while the daemon holds the request: a cancellation, never
    // `unreachable`, even with a short time limit still running.
    StandInDaemon daemon;
    daemon.setHandler([](const Request &) { return Reply::never(); });
    // A 5 s limit is still running when the cancellation comes.
    auto client = clientFor(daemon, {5s, 5s, 5s, 60s});
    // From here on, token names this CancellationToken, not the control token above; the lambda
    // below holds a copy of it, and the test relies on that copy cancelling the operation given
    // this token.
    CancellationToken token;
    connect(&daemon, &StandInDaemon::requestReceived, this, [token] { token.cancel(); });
    const auto cancelled = QCoro::waitFor(errorOf(client->power(QStringLiteral("vm"), PowerAction::start, token)));
    QVERIFY(cancelled);
    QVERIFY(cancelled->isCancellation());
    // The request did go out before the cancellation.
    QCOMPARE(daemon.requestCount(), 1);

    // Cancelled before it starts: nothing is sent.
    daemon.disconnect(this);
    daemon.clearRequests();
    CancellationToken early;
    early.cancel();
    // A token cancelled before the call ends the operation before anything is sent; the count of 1
    // below, after clearRequests, shows that only the later status reached the daemon.
    const auto before = QCoro::waitFor(errorOf(client->status(early)));
    QVERIFY(before && before->isCancellation());
    daemon.setHandler([](const Request &) { return Reply::json("{}"); });
    QVERIFY(run(client->status()));
    QCOMPARE(daemon.requestCount(), 1);
}

// A daemon that goes away fails every load on it, and adopting the next one
// cancels the loops that made them: a cancellation that comes after the
// failure but before the load has ended is still just a cancellation.
void HTTPClientTest::cancelledAfterTheConnectionBroke()
{
    StandInDaemon daemon;
    // The daemon drops every connection, so the exchange fails and its settled signal fires.
    daemon.setHandler([](const Request &) { return Reply::drop(); });
    auto client = clientFor(daemon);
    // Warnings are recorded from here until the end of the test.
    QtWarnings warnings;
    CancellationToken cancel;
    auto task = client->power(QStringLiteral("vm"), PowerAction::start, cancel);
    // The exchange must already be among the session's children when power returns, or no handler
    // would be attached to it.
    for (HTTPExchange *exchange : m_session->findChildren<HTTPExchange *>())
        connect(exchange, &HTTPExchange::settled, this, [cancel] { cancel.cancel(); });
    // The cancellation is requested when the exchange settles after the drop; the result must
    // still be a cancellation.
    const auto error = QCoro::waitFor(errorOf(std::move(task)));
    QVERIFY(error);
    QVERIFY(error->isCancellation());
    QCOMPARE(daemon.requestCount(), 1);
    // Cancelling after the failure must make Qt print no warning.
    QCOMPARE(warnings.lines(), QStringList());
}

void HTTPClientTest::actionsReachTheDaemonOnce_data()
{
    QTest::addColumn<Call>("operation");

    // Four actions, each sent as a POST with a body.
    QTest::newRow("power") << call([](auto &c) { return c.power(QStringLiteral("vm"), PowerAction::restart); });
    QTest::newRow("createSnapshot")
        << call([](auto &c) { return c.createSnapshot(QStringLiteral("vm"), QStringLiteral("n"), std::nullopt); });
    QTest::newRow("setUpInside") << call([](auto &c) { return c.setUpInside(QStringLiteral("vm"), QStringLiteral("a")); });
    QTest::newRow("setPassword")
        << call([](auto &c) { return c.setPassword(QStringLiteral("vm"), QStringLiteral("u"), QStringLiteral("p")); });
}

// HTTP clients (Qt's among them) repeat a request whose connection closes
// unanswered, most readily on a connection that served an earlier request. A
// POST is an action the daemon may already have carried out, so it must not
// be sent twice.
void HTTPClientTest::actionsReachTheDaemonOnce()
{
    QFETCH(Call, operation);

    StandInDaemon daemon;
    auto client = clientFor(daemon);
    // A first request succeeds, so a connection exists that an HTTP stack could try to reuse.
    QVERIFY(run(client->status()));
    daemon.setHandler([](const Request &) { return Reply::drop(); });
    const auto error = QCoro::waitFor(operation(*client));
    QCOMPARE(error, std::optional(ControlAPIError::unreachable(QStringLiteral("The connection was dropped."))));
    // Two requests in all: the status and one try at the action, not sent again after the drop.
    QCOMPARE(daemon.requestCount(), 2);
    QCOMPARE(daemon.lastRequest().method, QByteArray("POST"));
    // The body goes with a Content-Length equal to its size and no chunked framing.
    QCOMPARE(daemon.lastRequest().header("Content-Length"), QByteArray::number(daemon.lastRequest().body.size()));
    QVERIFY(!daemon.lastRequest().hasHeader("Transfer-Encoding"));

    // The next action on the same client goes through as usual.
    daemon.setHandler([](const Request &) { return Reply::json(R"({"ok":true})"); });
    // The failure leaves the client usable: the next action succeeds.
    QVERIFY(!QCoro::waitFor(operation(*client)));
}

void HTTPClientTest::everyRequestReachesTheDaemonOnce_data()
{
    addOperationRows();
}

// Whatever its method, an operation the daemon may have carried out before
// the connection closed is reported as dropped, never sent again; and it
// goes on a connection of its own, not on one that the poll before it left.
void HTTPClientTest::everyRequestReachesTheDaemonOnce()
{
    QFETCH(Call, operation);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(Reply, reply);

    StandInDaemon daemon;
    auto client = clientFor(daemon);
    // A successful poll first, as in actionsReachTheDaemonOnce.
    QVERIFY(run(client->status()));
    daemon.setHandler([](const Request &) { return Reply::drop(); });
    const auto error = QCoro::waitFor(operation(*client));
    QCOMPARE(error, std::optional(ControlAPIError::unreachable(QStringLiteral("The connection was dropped."))));
    QCOMPARE(error->displayMessage(), QStringLiteral("Couldn’t reach the Quorvex daemon. The connection was dropped."));
    QCOMPARE(daemon.requestCount(), 2);
    QCOMPARE(daemon.lastRequest().method, method);
    QCOMPARE(daemon.lastRequest().target, target);
    // Each connection has an id; the dropped request did not use the poll's connection.
    QVERIFY(daemon.lastRequest().connection != daemon.requests().first().connection);

    daemon.setHandler([reply](const Request &) { return reply; });
    const auto next = QCoro::waitFor(operation(*client));
    QVERIFY2(!next, qPrintable(describeError(next)));
    // Three requests: the poll, the dropped try and this one; nothing was sent twice.
    QCOMPARE(daemon.requestCount(), 3);
}

void HTTPClientTest::answersThatAreNotHTTP_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("speaksFirst");

    const QByteArray body = statusBody(1);
    // Builds a complete answer with a correct body whose only fault is its status line.
    const auto withStatusLine = [&body](const QByteArray &line) {
        return line + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n\r\n" + body;
    };
    // The same banner sent once the request is in, and in the next row as soon as the connection
    // opens.
    QTest::newRow("SSH banner") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << false;
    QTest::newRow("SSH banner on connecting") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << true;
    QTest::newRow("bare JSON") << QByteArray(R"({"ok":true})") << false;
    QTest::newRow("bare JSON with a line break") << QByteArray("{\"ok\":true}\n") << false;
    QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << false;
    // A status must be exactly three digits, with no sign and no leading zero beyond three digits;
    // the version must read HTTP/ followed by a number.
    QTest::newRow("status +200") << withStatusLine("HTTP/1.1 +200 OK") << false;
    QTest::newRow("status 0200") << withStatusLine("HTTP/1.1 0200 OK") << false;
    QTest::newRow("status of two digits") << withStatusLine("HTTP/1.1 20 OK") << false;
    QTest::newRow("status of four digits") << withStatusLine("HTTP/1.1 2000 OK") << false;
    QTest::newRow("no version") << withStatusLine("HTTP 200 OK") << false;
}

// Bytes came back, but no HTTP status line: whatever answers on the port is
// not the daemon, and the connection did not merely drop.
void HTTPClientTest::answersThatAreNotHTTP()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, speaksFirst);

    // The peer answers once the request head is in and then closes the connection.
    ForeignPeer peer(bytes, speaksFirst);
    HTTPControlClient client(peer.port(), token, m_session);
    const auto error = QCoro::waitFor(errorOf(client.status()));
    // Any answer without a valid status line is badResponse, not a drop.
    QCOMPARE(error, std::optional(ControlAPIError::badResponse(QStringLiteral("not an HTTP response"))));
    QCOMPARE(error->displayMessage(),
             QStringLiteral("The daemon sent a response this app couldn’t read (not an HTTP response)."));
}

void HTTPClientTest::answersCutShort_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<ControlAPIError>("expected");

    const auto dropped = ControlAPIError::unreachable(QStringLiteral("The connection was dropped."));
    const auto notHTTP = ControlAPIError::badResponse(QStringLiteral("not an HTTP response"));
    // A prefix that a valid HTTP/1.x status line could still grow from counts as dropped; anything
    // no status line can begin with is not HTTP, even if it is cut short.
    const QList<QPair<QByteArray, ControlAPIError>> cuts{
        // The beginning of an HTTP answer, whichever byte it stops at.
        {"H", dropped},
        {"HTTP/1.1", dropped},
        {"HTTP/1.1 20", dropped},
        {"HTTP/1.1 200", dropped},
        {"HTTP/1.1 200 O", dropped},
        {"HTTP/1.1 200 OK\r", dropped},
        // Nothing an HTTP/1.x status line can begin with.
        {"SSH-2.0-OpenSSH_9.2\r\n", notHTTP},
        {"SSH-2.0-Open", notHTTP},
        {"HTTP/1.1 2x", notHTTP},
        {"HTTP/1.1 2000", notHTTP},
        {"HTTP/1.1 20\r", notHTTP},
        {"HTTP/2", notHTTP},
        {"HTTP/1.1  200", notHTTP},
        {R"({"ok":)", notHTTP},
    };
    // Each cut is tried with a close and with a reset, thirty rows in all; the way the connection
    // ends does not change the verdict.
    for (const auto &[bytes, expected] : cuts) {
        // Carriage returns and line feeds are shown as \r and \n so the row names stay on one
        // line.
        const QByteArray shown = QByteArray(bytes).replace("\r", "\\r").replace("\n", "\\n");
        QTest::addRow("“%s”, then a close", shown.constData()) << bytes << Ending::close << expected;
        QTest::addRow("“%s”, then a reset", shown.constData()) << bytes << Ending::reset << expected;
    }
}

// A connection that ends inside the status line brought the beginning of an
// HTTP answer: it dropped, as one that ends anywhere after the status line
// does. Only bytes that no HTTP status line begins with are something else
// than the daemon.
void HTTPClientTest::answersCutShort()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Ending, ending);
    QFETCH(ControlAPIError, expected);

    // speaksFirst is false: the bytes come only after the request.
    ForeignPeer peer(bytes, false, ending);
    HTTPControlClient client(peer.port(), token, m_session);
    const auto error = QCoro::waitFor(errorOf(client.status()));
    QVERIFY2(error == expected, qPrintable(describeError(error)));
}

void HTTPClientTest::answerFraming_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::optional<ControlAPIError>>("expected");

    const QByteArray body = statusBody(2);
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const std::optional<ControlAPIError> success;
    const auto unreadable = std::optional(ControlAPIError::badResponse(QStringLiteral("not an HTTP response")));

    // The body goes in 100-byte chunks with hexadecimal sizes; for a 250-byte body that gives
    // sizes 64, 64 and 32. The first chunk carries an extension, and a trailer follows the last.
    QByteArray chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    for (qsizetype at = 0; at < body.size(); at += 100) {
        const QByteArray piece = body.mid(at, 100);
        chunked += QByteArray::number(piece.size(), 16) + (at == 0 ? ";note=1" : "") + "\r\n" + piece + "\r\n";
    }
    QTest::newRow("chunked") << chunked + "0\r\nX-Trailer: 1\r\n\r\n" << success;
    // Without a length or chunking, the body runs until the connection closes.
    QTest::newRow("body until the connection closes") << head + "\r\n" + body << success;
    // An HTTP/1.0 status line and a status line without a reason phrase are both accepted.
    QTest::newRow("HTTP/1.0") << "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body
                              << success;
    QTest::newRow("no reason phrase") << "HTTP/1.1 200\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body
                                      << success;
    // A chunk size that is not hexadecimal, two lengths that differ, and a header line with no
    // name all make the answer unreadable.
    QTest::newRow("chunk size not hexadecimal") << head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"
                                                << unreadable;
    QTest::newRow("two different lengths")
        << head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{} " << unreadable;
    QTest::newRow("header line without a name") << head + ": x\r\nContent-Length: 2\r\n\r\n{}" << unreadable;
    // A framing that stops partway, in a chunk or in the head, counts as a drop.
    QTest::newRow("chunked body cut short")
        << head + "Transfer-Encoding: chunked\r\n\r\n10\r\n{\"vms\""
        << std::optional(ControlAPIError::unreachable(QStringLiteral("The connection was dropped.")));
    QTest::newRow("headers cut short") << head + "Content-Len"
                                       << std::optional(ControlAPIError::unreachable(QStringLiteral("The connection was dropped.")));
}

void HTTPClientTest::answerFraming()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<ControlAPIError>, expected);

    StandInDaemon daemon;
    daemon.enqueue(Reply::raw(bytes));
    auto client = clientFor(daemon);
    const auto result = QCoro::waitFor(client->status());
    // Turns the result into an optional error so it can be compared with the row's expectation.
    const std::optional<ControlAPIError> error = result ? std::nullopt : std::optional(result.error());
    QVERIFY2(error == expected, qPrintable(describeError(error)));
    // The body was framed correctly only if both VMs came through.
    if (result)
        QCOMPARE(result->vms.size(), 2);
}

void HTTPClientTest::interimReplies_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<std::optional<ControlAPIError>>("expected");

    const Reply answer = Reply::json(statusBody(2));
    const QByteArray proceed = "HTTP/1.1 100 Continue\r\n\r\n";
    // An interim reply with a header of its own, which must be skipped along with it.
    const QByteArray hints = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
    const std::optional<ControlAPIError> success;
    // precededBy places the interim replies ahead of the real answer on the same connection.
    QTest::newRow("100 Continue") << answer.precededBy(proceed) << success;
    QTest::newRow("103 Early Hints") << answer.precededBy(hints) << success;
    QTest::newRow("100, then 103, then 102") << answer.precededBy(proceed + hints + "HTTP/1.1 102 Processing\r\n\r\n")
                                           << success;
    QTest::newRow("100, the answer later") << answer.precededBy(proceed).after(50ms) << success;
    // A 1xx status the client does not know counts as 100 (RFC 9110, 15).
    QTest::newRow("199") << answer.precededBy("HTTP/1.1 199 Whatever\r\nX-Note: 1\r\n\r\n") << success;
    // A connection that ends after an interim reply is a drop.
    QTest::newRow("100, then the connection drops")
        << Reply::raw(proceed) << std::optional(ControlAPIError::unreachable(QStringLiteral("The connection was dropped.")));
    // A protocol switch that was never asked for is a server error, not a reply to skip.
    QTest::newRow("101 Switching Protocols is no answer")
        << answer.precededBy("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n")
        << std::optional(ControlAPIError::server(101));
}

// An interim reply (1xx) comes before the answer and is read past; a
// protocol switch that nobody asked for is no answer at all.
void HTTPClientTest::interimReplies()
{
    QFETCH(Reply, reply);
    QFETCH(std::optional<ControlAPIError>, expected);

    StandInDaemon daemon;
    daemon.enqueue(reply);
    auto client = clientFor(daemon);
    const auto result = run(client->status());
    const std::optional<ControlAPIError> error = result ? std::nullopt : std::optional(result.error());
    QVERIFY2(error == expected, qPrintable(describeError(error)));
    if (result)
        QCOMPARE(result->vms.size(), 2);
    // Skipping interim replies never sends the request again.
    QCOMPARE(daemon.requestCount(), 1);
}

void HTTPClientTest::answerSizeLimit_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("fits");
    // The upper bound on body bytes the daemon may have written by the time the test ends.
    QTest::addColumn<qint64>("mostStreamed"); // body bytes the daemon may have written by the end

    constexpr qint64 MiB = 1024 * 1024;
    // 128 MiB is 134217728 bytes; the expected error below names this size.
    constexpr qint64 limit = 128 * MiB; // as the README gives it
    // Longer than any answer may be: a client that reads on takes it all.
    constexpr qint64 endless = limit + 64 * MiB;
    // What a loopback connection holds in flight, in the kernel and in Qt.
    constexpr qint64 inFlight = 16 * MiB;
    // An endless body, closed or chunked, may stream up to the limit plus what is in flight: the
    // client reads until it reaches the limit and then gives up.
    QTest::newRow("a body until the close that does not end") << Reply::stream(endless) << false << limit + inFlight;
    QTest::newRow("a chunked body that does not end")
        << Reply::stream(endless).withHeader("Transfer-Encoding", "chunked") << false << limit + inFlight;
    // A declared length over the limit fails before any body is read, so only what is already in
    // flight may have been written.
    QTest::newRow("a length over the limit")
        << Reply::stream(endless).withHeader("Content-Length", "10000000000") << false << inFlight;
    // One byte over the limit, 134217729, is already refused.
    QTest::newRow("a length one byte over the limit")
        << Reply::stream(limit + 1).withHeader("Content-Length", QByteArray::number(limit + 1)) << false << inFlight;
    // A body exactly at the limit fits, so every byte is streamed and kept.
    QTest::newRow("an image as long as the limit")
        << Reply::stream(limit).withHeader("Content-Length", QByteArray::number(limit)) << true << limit;
}

// An answer longer than the largest real one (a screen image of the largest
// display) fails at once, and its connection closes: memory stays bounded
// whatever the daemon sends, and a length over the limit reads no body.
void HTTPClientTest::answerSizeLimit()
{
    QFETCH(Reply, reply);
    QFETCH(bool, fits);
    QFETCH(qint64, mostStreamed);

    StandInDaemon daemon;
    daemon.enqueue(reply);
    auto client = clientFor(daemon);
    // The width asks for a large image; the reply is the same whatever the query says.
    const auto result = run(client->screen(QStringLiteral("vm"), 7680, ScreenFormat::png));
    const std::optional<ControlAPIError> error = result ? std::nullopt : std::optional(result.error());
    if (fits) {
        QVERIFY2(result, qPrintable(describeError(error)));
        QCOMPARE(result->data.size(), mostStreamed);
    } else {
        QVERIFY2(error == ControlAPIError::badResponse(QStringLiteral("answer larger than 128 MiB")),
                 qPrintable(describeError(error)));
        QCOMPARE(error->displayMessage(),
                 QStringLiteral("The daemon sent a response this app couldn’t read (answer larger than 128 MiB)."));
    }
    // Memory stays bounded: the daemon wrote no more than the row allows.
    QVERIFY2(daemon.streamedBytes() <= mostStreamed, qPrintable(QString::number(daemon.streamedBytes())));
    // The connection is closed in every case, whether or not the answer fit.
    QTRY_COMPARE(daemon.openConnectionCount(), 0);
}

// Each request goes on a connection of its own, says so with "Connection:
// close", and its connection ends with the answer, whatever the answer says
// about keeping it.
void HTTPClientTest::nothingIsKept()
{
    StandInDaemon daemon;
    // The agents answer asks for keep-alive; the client must close anyway.
    daemon.setRoute("GET", "/api/agents", Reply::json("[]").withHeader("Connection", "keep-alive"));
    auto client = clientFor(daemon);
    QVERIFY(run(client->status()));
    QVERIFY(run(client->agents()));
    QVERIFY(run(client->status()));
    QVERIFY(run(client->agents()));

    QCOMPARE(daemon.requestCount(), 4);
    QSet<int> connections;
    for (const Request &request : daemon.requests()) {
        // Each request says Connection: close exactly once.
        QCOMPARE(request.headerCount("Connection"), 1);
        QCOMPARE(request.header("Connection"), QByteArray("close"));
        connections.insert(request.connection);
    }
    // Four requests on four different connections.
    QCOMPARE(connections.size(), 4);
    QTRY_COMPARE(daemon.openConnectionCount(), 0);
    // The session keeps no sockets afterwards.
    QTRY_VERIFY(m_session->findChildren<QTcpSocket *>().isEmpty());
}

void HTTPClientTest::connectionsTheDaemonCloses_data()
{
    // Each row gives how long the daemon lets a connection idle, or whether it closes after each
    // answer, how long it waits before that close, and how many rounds to run.
    QTest::addColumn<int>("idleLimit"); // in ms; -1: closes after each answer instead
    QTest::addColumn<int>("closeDelay"); // in ms, after each answer
    QTest::addColumn<int>("rounds");

    // The app pauses as long between polls as the daemon lets a connection
    // idle: the daemon's close and the next poll are due at once.
    QTest::newRow("idle connections closed at the poll interval") << 40 << 0 << 20;
    // The next request goes out as soon as an answer is in, as the model's
    // do; the close that follows the answer may not have arrived yet.
    QTest::newRow("closed right after each answer, requests back to back") << -1 << 0 << 100;
    QTest::newRow("closed soon after each answer, requests back to back") << -1 << 20 << 100;
}

// HTTP/1.1 lets a server close a kept-alive connection whenever it likes.
// A healthy daemon that does so must answer every request.
void HTTPClientTest::connectionsTheDaemonCloses()
{
    QFETCH(int, idleLimit);
    QFETCH(int, closeDelay);
    QFETCH(int, rounds);

    StandInDaemon daemon;
    // Either idle connections are closed after the limit, or every connection is closed after its
    // answer, after the given delay.
    if (idleLimit > 0)
        daemon.closeIdleConnectionsAfter(std::chrono::milliseconds(idleLimit));
    else
        daemon.setClosesAfterEachAnswer(true, std::chrono::milliseconds(closeDelay));
    auto client = clientFor(daemon);
    for (int round = 0; round < rounds; ++round) {
        const auto result = run(client->status());
        QVERIFY2(result, qPrintable(QStringLiteral("round %1: ").arg(round)
                                    + describeError(result ? std::nullopt : std::optional(result.error()))));
        if (idleLimit > 0) {
            // The pause ends when it is over, or at once when the daemon
            // closes an idle connection first.
            QSignalSpy closed(&daemon, &StandInDaemon::closedIdleConnection);
            // The wait times out after idleLimit if no idle close comes first; both cases are
            // fine.
            closed.wait(idleLimit);
        }
    }
    QCOMPARE(daemon.requestCount(), rounds);
    QSet<int> connections;
    for (const Request &request : daemon.requests())
        connections.insert(request.connection);
    // Every round used a connection of its own.
    QCOMPARE(connections.size(), rounds);
}

void HTTPClientTest::nothingAfterAnAnswerIsRead_data()
{
    QTest::addColumn<QByteArray>("following");

    // The length is passed explicitly because the bytes contain NULs; counted, "\r\n", two NULs,
    // "garbage" and "\r\n" give 13.
    QTest::newRow("stray bytes") << QByteArray("\r\n\0\0garbage\r\n", 13);
    // A full second answer that nobody asked for, framed correctly with the same fixed bytes.
    QTest::newRow("an unasked second answer")
        << "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + QByteArray::number(pngBytes().size())
            + "\r\n\r\n" + pngBytes();
}

// Bytes that a daemon sends after an answer, unasked, answer no request:
// not the one that goes out right after it, nor the one after that.
void HTTPClientTest::nothingAfterAnAnswerIsRead()
{
    QFETCH(QByteArray, following);

    StandInDaemon daemon;
    // The extra bytes follow the first answer after 30 ms; the second answer is held back 300 ms,
    // so the extra bytes arrive while the second request waits.
    daemon.enqueue(Reply::json(statusBody(1)).followedBy(following, 30ms));
    daemon.enqueue(Reply::json(statusBody(3)).after(300ms));
    daemon.enqueue(Reply::json(statusBody(2)));
    auto client = clientFor(daemon);
    // VM counts 1, 3, 2 confirm that each request got its own answer and not the extra bytes.
    for (const int vms : {1, 3, 2}) {
        const auto result = run(client->status());
        QVERIFY2(result, qPrintable(describeError(result ? std::nullopt : std::optional(result.error()))));
        QCOMPARE(result->vms.size(), vms);
    }
    QCOMPARE(daemon.requestCount(), 3);
}

void HTTPClientTest::wholeLoadCeiling()
{
    // A trickle of data keeps a load alive; the ceiling ends it anyway.
    StandInDaemon daemon;
    daemon.setHandler([](const Request &) { return Reply::never(); });
    // The per-operation limits are a minute, the ceiling 200 ms; doctor is a long operation, so
    // only the ceiling can end it in time.
    auto client = clientFor(daemon, {60s, 60s, 60s, 200ms});
    const auto error = QCoro::waitFor(errorOf(client->doctor(std::nullopt)));
    QCOMPARE(error, std::optional(ControlAPIError::unreachable(QStringLiteral("The request timed out."))));
}

void HTTPClientTest::refusedRequestsSendNothing_data()
{
    QTest::addColumn<std::optional<qint64>>("port"); // none: the stand-in's
    QTest::addColumn<QString>("controlToken");
    QTest::addColumn<Call>("operation");
    QTest::addColumn<ControlAPIError>("expected");

    const Call status = call([](auto &c) { return c.status(); });
    const auto badPort = [](qint64 port) {
        return ControlAPIError::unreachable(QStringLiteral("The daemon’s port %1 isn’t a valid TCP port.").arg(port));
    };
    // 0, negative values and anything above 65535 are refused, down to 2^40, which is
    // 1099511627776; the expected text names the number as given.
    for (const qint64 port : {qint64(0), qint64(-1), qint64(-5), qint64(65536), qint64(70000), qint64(1) << 40}) {
        QTest::addRow("port %lld", port) << std::optional(port) << token << status << badPort(port);
    }
    // A token with a line break, a blank, a tab or a non-ASCII character is refused as
    // unauthorized without being sent.
    for (const QString &bad : {QStringLiteral("a\nb"), QStringLiteral("a\r\nX-Injected: 1"), QStringLiteral("with blank"),
                               QStringLiteral("tök"), QStringLiteral("tab\t")}) {
        // Line breaks are escaped so that the row names stay on one line.
        QTest::addRow("token %s", qPrintable(QString(bad).replace('\n', "\\n").replace('\r', "\\r")))
            << std::optional<qint64>() << bad << status << ControlAPIError::unauthorized();
    }
    const auto unusable = [](const QString &id) {
        return ControlAPIError::badResponse(QStringLiteral("unusable identifier “%1”").arg(id));
    };
    // An empty identifier, "." or "..", in any path position, is refused as unusable before
    // sending; six operations times three identifiers give eighteen rows.
    for (const QString &id : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        QTest::addRow("VM “%s”", qPrintable(id)) << std::optional<qint64>() << token
                                                 << call([id](auto &c) { return c.inside(id); }) << unusable(id);
        QTest::addRow("snapshot “%s”", qPrintable(id))
            << std::optional<qint64>() << token << call([id](auto &c) { return c.deleteSnapshot(QStringLiteral("vm"), id); })
            << unusable(id);
        QTest::addRow("revert snapshot “%s”", qPrintable(id))
            << std::optional<qint64>() << token << call([id](auto &c) { return c.revertSnapshot(QStringLiteral("vm"), id); })
            << unusable(id);
        QTest::addRow("agent “%s”", qPrintable(id)) << std::optional<qint64>() << token
                                                    << call([id](auto &c) { return c.connectAgent(id); }) << unusable(id);
        QTest::addRow("screen of “%s”", qPrintable(id))
            << std::optional<qint64>() << token << call([id](auto &c) { return c.screen(id, 10, ScreenFormat::png); }) << unusable(id);
        QTest::addRow("setup in “%s”", qPrintable(id))
            << std::optional<qint64>() << token << call([id](auto &c) { return c.setUpInside(id, QStringLiteral("a")); }) << unusable(id);
    }
}

void HTTPClientTest::refusedRequestsSendNothing()
{
    QFETCH(std::optional<qint64>, port);
    QFETCH(QString, controlToken);
    QFETCH(Call, operation);
    QFETCH(ControlAPIError, expected);

    StandInDaemon daemon;
    // A server on port 80 would receive what a dropped port sends; the
    // stand-in cannot listen there, so the proof is the log: nothing sent.
    QLoggingCategory::CategoryFilter oldFilter = QLoggingCategory::installFilter(LogCapture::filter);
    LogCapture::previousFilter = oldFilter;
    LogCapture::previous = qInstallMessageHandler(LogCapture::handler);
    // Only the port row differs from the daemon's own port.
    HTTPControlClient client(port.value_or(daemon.port()), controlToken, m_session);
    const auto error = QCoro::waitFor(operation(client));
    // Restored before the checks, since a failed QVERIFY returns from the function.
    qInstallMessageHandler(LogCapture::previous);
    QLoggingCategory::installFilter(oldFilter);

    QVERIFY2(error == expected, qPrintable(describeError(error)));
    QVERIFY(!error->isCancellation());
    // A refused token is never repeated in the display message, unless it is empty.
    QVERIFY(!error->displayMessage().contains(controlToken) || controlToken.isEmpty());
    // Not a single line in the http category: every refusal happened before anything was sent.
    QVERIFY(LogCapture::lines.isEmpty());
    // The stand-in sees the next good request as its first.
    HTTPControlClient good(daemon.port(), token, m_session);
    QVERIFY(run(good.status()));
    QCOMPARE(daemon.requestCount(), 1);
}

void HTTPClientTest::logsMethodAndPathOnly_data()
{
    QTest::addColumn<Call>("operation");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("line");

    // GETs log at debug level and POST and DELETE at info, each as method and path.
    QTest::newRow("status") << call([](auto &c) { return c.status(); }) << int(QtDebugMsg)
                            << QStringLiteral("GET /api/status");
    QTest::newRow("power") << call([](auto &c) { return c.power(QStringLiteral("a/b"), PowerAction::start); })
                           << int(QtInfoMsg) << QStringLiteral("POST /api/vms/a%2Fb/power");
    // The query is left out of the log line.
    QTest::newRow("screen without query")
        << call([](auto &c) { return c.screen(QStringLiteral("vm"), 960, ScreenFormat::png); }) << int(QtDebugMsg)
        << QStringLiteral("GET /api/vms/vm/screen");
    // The body, with its password, is left out of the log line.
    QTest::newRow("password without body")
        << call([](auto &c) { return c.setPassword(QStringLiteral("vm"), QStringLiteral("dev"), QStringLiteral("hunter2")); })
        << int(QtInfoMsg) << QStringLiteral("POST /api/vms/vm/password");
    QTest::newRow("delete") << call([](auto &c) { return c.removePassword(QStringLiteral("vm")); }) << int(QtInfoMsg)
                            << QStringLiteral("DELETE /api/vms/vm/password");
    QTest::newRow("activity without query")
        << call([](auto &c) { return c.activity(5, QStringLiteral("vm"), std::nullopt); }) << int(QtDebugMsg)
        << QStringLiteral("GET /api/activity");
}

void HTTPClientTest::logsMethodAndPathOnly()
{
    QFETCH(Call, operation);
    QFETCH(int, type);
    QFETCH(QString, line);

    StandInDaemon daemon;
    // Every request gets a 500 with an error text, which must not be logged.
    daemon.setHandler([](const Request &) { return Reply::json(R"({"error":"nope"})", 500); });
    QLoggingCategory::CategoryFilter oldFilter = QLoggingCategory::installFilter(LogCapture::filter);
    LogCapture::previousFilter = oldFilter;
    // Installed in the same order as in refusedRequestsSendNothing and removed before any check.
    LogCapture::previous = qInstallMessageHandler(LogCapture::handler);
    auto client = clientFor(daemon);
    const auto error = QCoro::waitFor(operation(*client));
    qInstallMessageHandler(LogCapture::previous);
    QLoggingCategory::installFilter(oldFilter);

    QVERIFY(error);
    QVERIFY(!error->displayMessage().contains(token));
    // One line only: nothing about the answer or the failure.
    QCOMPARE(LogCapture::lines.size(), 1); // nothing about the answer
    QCOMPARE(int(LogCapture::lines[0].type), type);
    QCOMPARE(LogCapture::lines[0].text, line);
}

void HTTPClientTest::sharedSessionKeepsNoCookiesAndUsesNoProxy()
{
    // A proxy that nothing serves: a request that went through it would fail.
    const QNetworkProxy previousProxy = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1));

    StandInDaemon daemon;
    daemon.enqueue(Reply::json("{}").withHeader("Set-Cookie", "session=abc; Path=/"));
    daemon.enqueue(Reply::json("{}"));
    auto client = clientFor(daemon);
    const bool first = bool(run(client->status()));
    const bool second = bool(run(client->status()));
    // The proxy is restored before the checks, which may return early.
    QNetworkProxy::setApplicationProxy(previousProxy);

    QVERIFY(first && second);
    QCOMPARE(daemon.requestCount(), 2);
    // The cookie set by the first answer is not sent back with the second request.
    QVERIFY(!daemon.lastRequest().hasHeader("Cookie"));
}

void HTTPClientTest::droppedClientLetsRequestsFinish()
{
    StandInDaemon daemon;
    daemon.setHandler([](const Request &) { return Reply::json(statusBody(3)).after(150ms); });
    auto client = clientFor(daemon);
    // The task is started before the client is destroyed.
    auto task = client->status();
    client.reset();
    // The task still ends with the daemon's answer after the client is gone.
    const auto result = QCoro::waitFor(std::move(task));
    QVERIFY(result);
    QCOMPARE(result->vms.size(), 3);
}

void HTTPClientTest::concurrentRequests()
{
    StandInDaemon daemon;
    // Status is answered 200 ms late; agents is answered at once.
    daemon.setHandler([](const Request &request) {
        if (request.path == "/api/status")
            return Reply::json(statusBody(1)).after(200ms);
        return Reply::json(R"([{"id":"a"}])");
    });
    auto client = clientFor(daemon);
    auto slow = client->status();
    auto fast = client->agents();
    // The fast task is awaited first and ends while the slow one is still pending; neither blocks
    // the other.
    const auto agents = QCoro::waitFor(std::move(fast));
    const auto status = QCoro::waitFor(std::move(slow));
    QVERIFY(agents && status);
    QCOMPARE(agents->size(), 1);
    QCOMPARE(status->vms.size(), 1);
}

void HTTPClientTest::describesDecodingErrors_data()
{
    QTest::addColumn<DecodeError>("error");
    QTest::addColumn<QString>("detail");

    // The coding path is empty here, which describe shows as "at top level".
    DecodeError missing = DecodeError::keyNotFound(QStringLiteral("id"), QStringLiteral("A snapshot has no id"));
    QTest::newRow("missing key at top level") << missing << QStringLiteral("missing “id” at top level");
    DecodeError nestedMissing = missing;
    // String keys are joined by dots and integer keys shown in brackets: vms then 2 gives
    // "vms.[2]".
    nestedMissing.codingPath = {AnyCodingKey::fromString(QStringLiteral("vms")), AnyCodingKey::fromInt(2)};
    QTest::newRow("missing key inside") << nestedMissing << QStringLiteral("missing “id” at vms.[2]");
    DecodeError mismatch = DecodeError::typeMismatch(QStringLiteral("x"));
    mismatch.codingPath = {AnyCodingKey::fromString(QStringLiteral("a")), AnyCodingKey::fromString(QStringLiteral("b"))};
    QTest::newRow("type mismatch") << mismatch << QStringLiteral("unexpected value at a.b");
    DecodeError listElement = DecodeError::typeMismatch(QStringLiteral("x"));
    listElement.codingPath = {AnyCodingKey::fromString(QStringLiteral("items")), AnyCodingKey::fromInt(3)};
    QTest::newRow("list element") << listElement << QStringLiteral("unexpected value at items.[3]");
    DecodeError null = DecodeError::typeMismatch(QStringLiteral("x"));
    // A missing value is described the same way as a type mismatch.
    null.kind = DecodeError::Kind::valueNotFound;
    QTest::newRow("value not found") << null << QStringLiteral("unexpected value at top level");
    // A data-corrupted error passes its own text through unchanged.
    QTest::newRow("corrupted") << DecodeError::dataCorrupted(QStringLiteral("The given data was not valid JSON."))
                               << QStringLiteral("The given data was not valid JSON.");
}

void HTTPClientTest::describesDecodingErrors()
{
    QFETCH(DecodeError, error);
    QFETCH(QString, detail);
    // describe is static, so no client is needed.
    QCOMPARE(HTTPControlClient::describe(error), detail);
}

// Runs the tests without a GUI application object; the moc file is included for the Q_OBJECT test
// class declared in this file.
QTEST_GUILESS_MAIN(HTTPClientTest)
#include "tst_httpclient.moc"
