#pragma once

#include "daemon/CancellationToken.h"
#include "daemon/ControlAPIError.h"
#include "daemon/ControlRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <expected>
#include <optional>

// The image format asked for by ControlAPI::screen.
enum class ScreenFormat { jpeg, png };

// "jpeg" or "png", as the format travels to the daemon.
QString screenFormatText(ScreenFormat format);

// One encoded image of a VM's screen, exactly as the daemon sent it. Not a
// bare QByteArray: awaiting a QCoro task of std::expected<QByteArray, …> does
// not compile with GCC 12 (a null pointer converts to QByteArray, and the
// task's handle comparison then recurses through expected's operator==).
struct ScreenImage {
    QByteArray data;

    bool operator==(const ScreenImage &) const = default;
};

template<class T>
using ControlResult = std::expected<T, ControlAPIError>;

// The one way from the application model to the daemon: the HTTP client for a
// real daemon, the sample-data backend without one. Both accept any number of
// calls at once.
//
// Every operation fails only with a ControlAPIError. When the caller cancels
// the token it passed, the operation ends with ControlAPIError::cancelled()
// (isCancellation() true) as soon as it can, and the caller shows nothing.
class ControlAPI
{
public:
    virtual ~ControlAPI() = default;

    virtual QCoro::Task<ControlResult<StatusResponse>> status(CancellationToken cancel = {}) = 0;
    // The policy after the change; none when the answer did not say it.
    virtual QCoro::Task<ControlResult<std::optional<Policy>>> updatePolicy(PolicyPatch patch, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<ControlResult<VmAgent>> updateAgent(QString vm, VmAgentPatch patch,
                                                            CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<ControlResult<ActionResult>> power(QString vm, PowerAction action,
                                                           CancellationToken cancel = {}) = 0;
    // One encoded image of the VM's screen, at most `maxWidth` pixels wide.
    virtual QCoro::Task<ControlResult<ScreenImage>> screen(QString vm, qint64 maxWidth, ScreenFormat format,
                                                          CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<ControlResult<QList<VMSnapshot>>> snapshots(QString vm, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<ControlResult<ActionResult>> createSnapshot(QString vm, QString name,
                                                                    std::optional<QString> description,
                                                                    CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<ControlResult<ActionResult>> revertSnapshot(QString vm, QString id,
                                                                    CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<ControlResult<ActionResult>> deleteSnapshot(QString vm, QString id,
                                                                    CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<ControlResult<InsideInfo>> inside(QString vm, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<ControlResult<InsideInfo>> rotateInsideToken(QString vm, CancellationToken cancel = {}) = 0;
    // Returns the SetupResult even when its `ok` is false; the caller decides.
    virtual QCoro::Task<ControlResult<SetupResult>> setUpInside(QString vm, QString agent,
                                                                CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<ControlResult<PasswordInfo>> setPassword(QString vm, QString user, QString password,
                                                                 CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<ControlResult<PasswordInfo>> removePassword(QString vm, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<ControlResult<QList<ActivityEvent>>> activity(std::optional<qint64> limit,
                                                                      std::optional<QString> vm,
                                                                      std::optional<QString> after,
                                                                      CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<ControlResult<QList<AgentInfo>>> agents(CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<ControlResult<ActionResult>> connectAgent(QString id, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<ControlResult<ActionResult>> disconnectAgent(QString id, CancellationToken cancel = {}) = 0;
    // With a VM, its checks are added to the checks of this computer.
    virtual QCoro::Task<ControlResult<DoctorReport>> doctor(std::optional<QString> vm,
                                                            CancellationToken cancel = {}) = 0;
};
