#pragma once

#include "model/AppModel.h"
#include "daemon/Clock.h"
#include "model/Preferences.h"
#include "support/AppModelTestAccess.h"
#include "support/StandInDaemon.h"
#include "support/ManualClock.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

// What the model's action, derived-value and seeding tests share: a model
// that is not started (no loops), on a manual clock, in-memory preferences
// and a private state directory, talking to a stand-in daemon.
namespace ModelTest {

inline const QString controlToken = QStringLiteral("qvx_test-token");
// The identifiers of StandIn::statusBody(): braced, in lower case.
inline const QString vm1 = QStringLiteral("{6f1c2d3e-0000-4000-8000-000000000001}");
inline const QString vm2 = QStringLiteral("{6f1c2d3e-0000-4000-8000-000000000002}");
inline const QByteArray vm1Path = "/api/vms/%7B6f1c2d3e-0000-4000-8000-000000000001%7D";

inline QByteArray snapshotsPath() { return vm1Path + "/snapshots"; }
inline QByteArray insidePath() { return vm1Path + "/inside"; }
inline QByteArray passwordPath() { return vm1Path + "/password"; }

// A small valid JPEG.
QByteArray jpegBytes();
// The policy as the daemon sends it.
QByteArray policyBody(const Policy &policy);
QJsonObject bodyOf(const StandIn::Request &request);
// "METHOD target" of every request the stand-in received, in order.
QList<QByteArray> requestLines(const StandIn::StandInDaemon &daemon);

struct Harness {
    StandIn::StandInDaemon daemon;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    MemoryPreferences *prefs = nullptr;
    QTemporaryDir state;
    std::unique_ptr<AppModel> model;

    // With `connectToStandIn`, holds an HTTP client of the stand-in and its
    // status with two VMs.
    explicit Harness(AppModel::Mode mode = AppModel::Mode::live, bool connectToStandIn = true);
    ~Harness();
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    const std::optional<StatusResponse> &status() const { return model->status(); }
    qint64 revision() const { return internals(*model).mutationRevision(); }
    const QSet<BusyKey> &busy() const { return model->busy(); }
    const QHash<ErrorScope, QString> &errors() const { return model->errors(); }
    void installClient();
    void dropClient() { internals(*model).setControlClient(nullptr); }
    void clearStatus() { internals(*model).setStatus(std::nullopt); }
    void setConnection(ConnectionState state) { internals(*model).setConnection(std::move(state)); }
    void setError(const ErrorScope &scope, const QString &text) { internals(*model).setError(scope, text); }
    void setVMState(int index, const QString &state);
    std::chrono::milliseconds fastPollRemaining() const;
    QList<QByteArray> requestLines() const { return ModelTest::requestLines(daemon); }
    // Writes daemon.json for the stand-in, naming this process as the daemon.
    bool writeDaemonJson() const;

    // Fails the test when anything reached the stand-in before a status
    // request sent now (by the harness, so it works without the model's
    // client too).
    void expectNoRequestSent();
};

} // namespace ModelTest
