#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"

#include "support/NetworkSettling.h"

#include "daemon/HTTPControlClient.h"
#include "daemon/NetworkAccess.h"
#include "support/TempHome.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QtTest>

#include <QCoro/QCoroTask>

namespace ModelTest {

QByteArray jpegBytes()
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

QByteArray policyBody(const Policy &p)
{
    // QJsonObject keeps its keys sorted, so the serialized body lists them alphabetically rather
    // than in this order.
    const QJsonObject o{{"manage_all_vms", p.manageAllVMs},
                        {"agents_paused", p.agentsPaused},
                        {"default_agent_control", p.defaultAgentControl},
                        {"show_menu_bar", p.showMenuBar},
                        {"notify_on_agent_start", p.notifyOnAgentStart},
                        {"screenshot_max_width", p.screenshotMaxWidth},
                        {"screenshot_max_height", p.screenshotMaxHeight},
                        {"daemon_port", p.daemonPort}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject bodyOf(const StandIn::Request &request)
{
    // A body that is not a JSON object yields an empty object rather than a failure.
    return QJsonDocument::fromJson(request.body).object();
}

QList<QByteArray> requestLines(const StandIn::StandInDaemon &daemon)
{
    QList<QByteArray> lines;
    const auto requests = daemon.requests();
    for (const auto &r : requests)
        lines.append(r.method + ' ' + r.target);
    return lines;
}

Harness::Harness(AppModel::Mode mode, bool connectToStandIn)
{
    AppModel::Services services;
    services.timeSource = clock;
    auto preferences = std::make_unique<MemoryPreferences>();
    // prefs is a raw pointer to preferences the model owns after the move, so it is valid only
    // while model lives.
    prefs = preferences.get();
    services.preferences = std::move(preferences);
    services.postAgentStarted = [](const ActivityEvent &, const QString &, const QList<AgentInfo> &) -> QCoro::Task<> {
        co_return;
    };
    services.homeDirectory = state.path();
    const ProcessEnvironment environment{{QStringLiteral("QUORVEX_HOME"), state.path()}};
    model = std::make_unique<AppModel>(mode, environment, std::move(services));
    if (!connectToStandIn)
        return;
    installClient();
    const auto decoded = decodeJson<StatusResponse>(StandIn::statusBody(2));
    internals(*model).apply(*decoded);
}

Harness::~Harness()
{
    model.reset();
    // Wake every pause still pending, so that its task finds the model gone
    // and ends instead of waiting for good; requests still waiting for the
    // stand-in (a delayed answer) end as dropped connections.
    clock->advance(std::chrono::hours(1));
    daemon.closeConnections();
    // This runs the loop until the shared session has nothing under way, so those tasks end before
    // the next test.
    settleNetwork();
}

void Harness::installClient()
{
    // Uses the shared session, which settleNetwork() watches.
    internals(*model).setControlClient(
        std::make_shared<HTTPControlClient>(daemon.port(), controlToken, NetworkAccess::sharedSession()));
}

void Harness::setVMState(int index, const QString &state)
{
    // A status must already be present, and index must name an existing VM (0 or 1 for the seeded
    // status).
    StatusResponse changed = *status();
    changed.vms[index].state = state;
    internals(*model).apply(changed);
}

std::chrono::milliseconds Harness::fastPollRemaining() const
{
    // The result is negative once the window has passed: with the window ending 5 s ahead and the
    // clock advanced 7 s, it gives -2000 ms.
    return std::chrono::duration_cast<std::chrono::milliseconds>(internals(*model).fastPollUntil() - clock->monotonicNow());
}

bool Harness::writeDaemonJson() const
{
    const QJsonObject info{{"pid", QCoreApplication::applicationPid()},
                           {"port", daemon.port()},
                           {"version", "9.9.9"},
                           {"control_token", controlToken},
                           {"mcp_urls", QJsonArray{"http://127.0.0.1:7865/mcp"}}};
    return TempHome::writeFile(QDir(state.path()).filePath(QStringLiteral("daemon.json")),
                               QJsonDocument(info).toJson(QJsonDocument::Compact));
}

void Harness::expectNoRequestSent()
{
    // A request of its own, sent after anything the model may have sent:
    // once it is answered, an earlier one has reached the stand-in too.
    HTTPControlClient probe(daemon.port(), controlToken, NetworkAccess::sharedSession());
    // waitFor runs the event loop until the probe is answered.
    QVERIFY(QCoro::waitFor(probe.status()));
    QCOMPARE(requestLines(), QList<QByteArray>{"GET /api/status"});
}

} // namespace ModelTest
