// What the control client adds to a status request: 1,000 sequential status
// calls (20 VMs) through HTTPControlClient beside 1,000 bare GETs of the same
// bytes on a QNetworkAccessManager, both against the loopback stand-in
// daemon, served from a thread of its own as the daemon serves from a process
// of its own: its accepting and answering run beside the client, not inside
// each call. The client's share is its own HTTP session (a new connection for
// every request, where Qt's manager keeps one open), request building,
// logging, the time-limit timers, status and error mapping, and decoding.

#include "daemon/HTTPControlClient.h"
#include "daemon/NetworkAccess.h"
#include "support/StandInDaemon.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QThread>

#include <benchmark/benchmark.h>

#include <future>

#include <sys/socket.h>

namespace {

// The stand-in daemon, with the routes the benchmarks ask for, served from
// the event loop of a thread of its own.
class StandInThread final : public QThread
{
public:
    quint16 port() { return m_port.get_future().get(); }

protected:
    void run() override
    {
        StandIn::StandInDaemon standIn;
        standIn.setRoute("GET", "/api/status", StandIn::Reply::json(StandIn::statusBody(20)));
        standIn.setRoute("GET", "/api/vms/vm/inside", StandIn::Reply::json("{}"));
        m_port.set_value(standIn.port());
        exec();
    }

private:
    std::promise<quint16> m_port;
};

quint16 standInPort = 0;
QNetworkAccessManager *bareManager = nullptr;

void clientStatus(benchmark::State &state)
{
    HTTPControlClient client(standInPort, QStringLiteral("qvx_bench_token"), NetworkAccess::sharedSession());
    for (auto _ : state) {
        auto result = QCoro::waitFor(client.status());
        if (!result || result->vms.size() != 20) {
            state.SkipWithError("status failed");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}

// The client's request machinery without decoding weight: an empty object.
void clientSmallReply(benchmark::State &state)
{
    HTTPControlClient client(standInPort, QStringLiteral("qvx_bench_token"), NetworkAccess::sharedSession());
    for (auto _ : state) {
        auto result = QCoro::waitFor(client.inside(QStringLiteral("vm")));
        if (!result) {
            state.SkipWithError("inside failed");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}

void bareGet(benchmark::State &state, const char *path)
{
    QNetworkAccessManager *manager = bareManager;
    const QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(standInPort) + QLatin1String(path)));
    for (auto _ : state) {
        QNetworkReply *reply = manager->get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        QByteArray body = reply->readAll();
        if (reply->error() != QNetworkReply::NoError || body.isEmpty()) {
            state.SkipWithError("GET failed");
            break;
        }
        benchmark::DoNotOptimize(body);
        reply->deleteLater();
    }
}

// The share of each call that is its connection: opening one that the
// stand-in accepts, and closing it at both ends. Each waits for the
// stand-in's close, as a request waits for its answer: connections opened
// faster than the stand-in's thread accepts them would overflow its listen
// backlog, and the kernel would drop the next one's opening, retried only a
// second later.
void loopbackConnection(benchmark::State &state)
{
    for (auto _ : state) {
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        QEventLoop loop;
        QObject::connect(&socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), standInPort);
        if (socket.state() != QAbstractSocket::ConnectedState)
            loop.exec();
        if (socket.state() != QAbstractSocket::ConnectedState) {
            state.SkipWithError("connection failed");
            break;
        }
        // Nothing more to send: the stand-in reads the end and closes.
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
        loop.exec();
        if (socket.error() != QAbstractSocket::RemoteHostClosedError) {
            state.SkipWithError("the stand-in did not close");
            break;
        }
    }
}

// The share of the status call that is decoding alone.
void statusDecodingOnly(benchmark::State &state)
{
    const QByteArray body = StandIn::statusBody(20);
    for (auto _ : state) {
        auto r = decodeJson<StatusResponse>(body);
        benchmark::DoNotOptimize(r);
    }
}

}

BENCHMARK(clientStatus)->Iterations(1000)->Repetitions(5)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(bareGet, status, "/api/status")->Iterations(1000)->Repetitions(5)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);
BENCHMARK(clientSmallReply)->Iterations(1000)->Repetitions(5)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(bareGet, smallReply, "/api/vms/vm/inside")->Iterations(1000)->Repetitions(5)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);

BENCHMARK(loopbackConnection)->Iterations(1000)->Repetitions(5)->Unit(benchmark::kMicrosecond)->ReportAggregatesOnly(true);
BENCHMARK(statusDecodingOnly)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    StandInThread standIn;
    standIn.start();
    standInPort = standIn.port();
    QNetworkAccessManager manager;
    bareManager = &manager;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    standIn.quit();
    standIn.wait();
    return 0;
}
