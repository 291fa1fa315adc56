// What the control client adds to a status request: 1,000 sequential status
// calls (20 VMs) through HTTPControlClient beside 1,000 bare GETs of the same
// bytes on a QNetworkAccessManager, both against the loopback stand-in
// daemon. The client's share is its own HTTP session (a new connection for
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

#include <benchmark/benchmark.h>

namespace {

StandIn::StandInDaemon *standInDaemon = nullptr;
QNetworkAccessManager *bareManager = nullptr;

void clientStatus(benchmark::State &state)
{
    HTTPControlClient client(standInDaemon->port(), QStringLiteral("qvx_bench_token"), NetworkAccess::sharedSession());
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
    HTTPControlClient client(standInDaemon->port(), QStringLiteral("qvx_bench_token"), NetworkAccess::sharedSession());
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
    const QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(standInDaemon->port()) + QLatin1String(path)));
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

// The share of each call that is its connection: opening one to the
// stand-in and closing it again.
void loopbackConnection(benchmark::State &state)
{
    for (auto _ : state) {
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        QEventLoop loop;
        QObject::connect(&socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), standInDaemon->port());
        if (socket.state() != QAbstractSocket::ConnectedState)
            loop.exec();
        if (socket.state() != QAbstractSocket::ConnectedState) {
            state.SkipWithError("connection failed");
            break;
        }
        socket.abort();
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
    StandIn::StandInDaemon standIn;
    standIn.setRoute("GET", "/api/status", StandIn::Reply::json(StandIn::statusBody(20)));
    standIn.setRoute("GET", "/api/vms/vm/inside", StandIn::Reply::json("{}"));
    standInDaemon = &standIn;
    QNetworkAccessManager manager;
    bareManager = &manager;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
