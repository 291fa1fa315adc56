/*
 * Checks how AppModel seeds itself for snapshot pages, either from built-in sample data or by
 * adopting a running daemon. The live tests route the daemon's HTTP endpoints to canned JSON,
 * await prepareForLiveSnapshots with QCoro::waitFor, and then compare the exact request lines in
 * order. That order is status first, then the global activity and agents requests, then every VM's
 * own requests one VM at a time. Further cases check that a status with no VMs leads to only the
 * three global requests, and that seeding reports failure when there is no daemon state file or
 * the status request is refused.
 */
#include "mock/MockFixtures.h"
#include "model/AppModel.h"
#include "daemon/VmKey.h"
#include "support/ModelHarness.h"
#include "support/StandInDaemon.h"

#include <QtTest>

#include <QCoro/QCoroTask>

using namespace StandIn;
using namespace ModelTest;

namespace {

// Two VMs: the first running with its inside agent on, the second stopped.
const QByteArray liveStatus =
    R"({"version":"2.0.0","daemon":{"port":7865,"mcp_urls":[]},"policy":{},"vms":[)"
    R"({"uuid":"{AAAA-1}","name":"Runner","state":"running","agent":{"inside_agent":true}},)"
    R"({"uuid":"bbbb-2","name":"Sleeper","state":"stopped","agent":{"inside_agent":false}}]})";

// An agent session in the daemon's history, a few seconds before the clock.
QByteArray recentHistory(const QDateTime &now)
{
    // Three seconds before the harness clock, with milliseconds, so the session is recent when
    // seeding ends and Runner appears among the recent agent VMs.
    const QByteArray ts = now.addSecs(-3).toUTC().toString(Qt::ISODateWithMs).toUtf8();
    return R"({"events":[{"ts":")" + ts
        + R"(","session":"s9","source":"mac","client":"claude-code","vm":"{AAAA-1}","action":"vm_click"}]})";
}

} // namespace

class TestAppModelSeeding : public QObject
{
    Q_OBJECT

private slots:
    void sampleDataFillsEveryPage();
    void liveDaemonSeedsInExactOrder();
    void liveDaemonWithoutVMs();
    void noDaemonToAdopt();
};

void TestAppModelSeeding::sampleDataFillsEveryPage()
{
    // Snapshot mode without the live flag: prepareForSnapshots fills the model from MockFixtures
    // rather than asking the daemon.
    Harness h(AppModel::Mode::snapshot, false);
    AppModel &model = *h.model;
    // waitFor runs the event loop until the coroutine finishes, so every assertion below sees the
    // fully seeded model.
    QCoro::waitFor(model.prepareForSnapshots());

    QCOMPARE(model.connection(), ConnectionState::connected());
    QCOMPARE(model.daemonInfo(), std::optional(MockFixtures::daemonInfo()));
    QVERIFY(model.status());
    QCOMPARE(model.status()->vms.size(), 3);
    QVERIFY(!model.feed().events().isEmpty());
    QVERIFY(model.agentsLoaded());
    // Every fixture VM, stopped or running, gets both its snapshot list and its history.
    for (const char *uuid : {MockFixtures::windowsUuid, MockFixtures::ubuntuUuid, MockFixtures::macUuid}) {
        const QString vm = QString::fromLatin1(uuid);
        QVERIFY2(model.snapshotsState(vm).loaded, uuid);
        QVERIFY2(model.vmHistory().contains(vmKey(vm)), uuid);
    }
    // Only the VM with the inside agent on has its information; only the
    // running VMs have a screen.
    QCOMPARE(model.inside().keys(), QList<QString>{vmKey(QString::fromLatin1(MockFixtures::ubuntuUuid))});
    QVERIFY(model.screenFrame(QString::fromLatin1(MockFixtures::windowsUuid)));
    QVERIFY(model.screenFrame(QString::fromLatin1(MockFixtures::ubuntuUuid)));
    QVERIFY(!model.screenFrame(QString::fromLatin1(MockFixtures::macUuid)));
    QVERIFY(model.screenProblems().isEmpty());
    QVERIFY(model.errors().isEmpty());
    QVERIFY(model.busy().isEmpty());
    // The sample path does not mark the snapshot as live, unlike prepareForLiveSnapshots below.
    QVERIFY(!model.liveSnapshot());
}

void TestAppModelSeeding::liveDaemonSeedsInExactOrder()
{
    Harness h(AppModel::Mode::snapshot, false);
    // The state file has to be written first; without it there is no daemon to adopt and no
    // request goes out, as noDaemonToAdopt shows.
    QVERIFY(h.writeDaemonJson());
    h.daemon.setRoute("GET", "/api/status", Reply::json(liveStatus));
    h.daemon.setRoute("GET", "/api/activity", Reply::json(recentHistory(h.clock->now())));
    h.daemon.setRoute("GET", "/api/agents", Reply::json(R"([{"id":"claude-code"}])"));
    // The braces of {AAAA-1} are percent-encoded in the path, so routes must be registered in
    // their encoded form.
    h.daemon.setRoute("GET", "/api/vms/%7BAAAA-1%7D/snapshots", Reply::json(R"([{"id":"s1"}])"));
    h.daemon.setRoute("GET", "/api/vms/bbbb-2/snapshots", Reply::json("[]"));
    h.daemon.setRoute("GET", "/api/vms/%7BAAAA-1%7D/inside", Reply::json(R"({"enabled":true})"));
    // Inside and screen are routed only for Runner, the running VM with its inside agent on; the
    // request list shows Sleeper never asks for them.
    h.daemon.setRoute("GET", "/api/vms/%7BAAAA-1%7D/screen", Reply::withType("image/jpeg", jpegBytes()));

    QVERIFY(QCoro::waitFor(h.model->prepareForLiveSnapshots()));
    // The global activity request asks for 500 events and each per-VM history request for 20, and
    // each VM's requests finish before the next VM's begin.
    QCOMPARE(h.requestLines(), (QList<QByteArray>{
                                   "GET /api/status",
                                   "GET /api/activity?limit=500",
                                   "GET /api/agents",
                                   "GET /api/vms/%7BAAAA-1%7D/snapshots",
                                   "GET /api/activity?limit=20&vm=%7BAAAA-1%7D",
                                   "GET /api/vms/%7BAAAA-1%7D/inside",
                                   "GET /api/vms/%7BAAAA-1%7D/screen?max_width=960&format=jpeg",
                                   "GET /api/vms/bbbb-2/snapshots",
                                   "GET /api/activity?limit=20&vm=bbbb-2",
                               }));
    QVERIFY(h.model->liveSnapshot());
    QCOMPARE(h.model->connection(), ConnectionState::connected());
    // Lookups accept another spelling of the uuid, here lowercase with braces.
    QVERIFY(h.model->screenFrame(QStringLiteral("{aaaa-1}")));
    QVERIFY(h.model->insideInfo(QStringLiteral("{AAAA-1}")));
    // Recency as of the end of seeding.
    QCOMPARE(h.model->recentAgentVMs(), QSet<QString>{QStringLiteral("aaaa-1")});
    QVERIFY(h.model->agentsActive());
}

void TestAppModelSeeding::liveDaemonWithoutVMs()
{
    Harness h(AppModel::Mode::snapshot, false);
    QVERIFY(h.writeDaemonJson());
    // Only activity and agents are routed here; the status that is served carries no VMs, so no
    // per-VM request follows.
    h.daemon.setRoute("GET", "/api/activity", Reply::json(R"({"events":[]})"));
    h.daemon.setRoute("GET", "/api/agents", Reply::json("[]"));
    QVERIFY(QCoro::waitFor(h.model->prepareForLiveSnapshots()));
    QCOMPARE(h.requestLines(),
             (QList<QByteArray>{"GET /api/status", "GET /api/activity?limit=500", "GET /api/agents"}));
    QVERIFY(h.model->status());
    QVERIFY(h.model->agentsLoaded());
    // With no VMs, the per-VM tables stay empty rather than holding blank entries.
    QVERIFY(h.model->snapshots().isEmpty());
    QVERIFY(h.model->vmHistory().isEmpty());
}

void TestAppModelSeeding::noDaemonToAdopt()
{
    Harness h(AppModel::Mode::snapshot, false);
    // No state file has been written, so seeding returns false without sending a single request.
    QVERIFY(!QCoro::waitFor(h.model->prepareForLiveSnapshots()));
    // liveSnapshot is set even when adoption fails.
    QVERIFY(h.model->liveSnapshot());
    QVERIFY(!h.model->status());
    QCOMPARE(h.daemon.requestCount(), 0);

    // A daemon that refuses the status request is no daemon either.
    QVERIFY(h.writeDaemonJson());
    // A 503 answer with an error body counts as a refusal.
    h.daemon.setRoute("GET", "/api/status", Reply::json(R"({"error":"starting up"})", 503));
    QVERIFY(!QCoro::waitFor(h.model->prepareForLiveSnapshots()));
    // Seeding stops right after the failed status request; agents and activity are never asked
    // for.
    QCOMPARE(h.requestLines(), QList<QByteArray>{"GET /api/status"});
    QVERIFY(!h.model->agentsLoaded());
}

QTEST_MAIN(TestAppModelSeeding)
#include "tst_appmodel_seeding.moc"
