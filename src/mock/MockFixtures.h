#pragma once

#include "daemon/ControlRecords.h"
#include "daemon/DaemonInfo.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <array>
#include <optional>

// The fixed sample data from which the sample-data backend builds its state:
// three VMs, an activity history, snapshot trees, the MCP clients on the host,
// an inside-agent description and a diagnostics report. Pure functions of the
// given time; nothing reads files, the network or the environment.
//
// The tokens here are placeholders that only look like the daemon's; they
// belong to no daemon and must never be sent anywhere.
namespace MockFixtures {

// One sample VM as the backend keeps it.
struct VMRecord {
    VmEntry entry;
    bool rawPaused = false;                 // the VM's own agent pause switch
    std::optional<QString> token;           // the inside agent's token
    std::optional<QString> password;        // a mask standing for a stored password, never the password

    bool operator==(const VMRecord &) const = default;
};

// One row of the cycle that the simulated agent on the host repeats.
struct LiveStep {
    QString action;
    QString summary;
    qint64 durationMs = 0;

    bool operator==(const LiveStep &) const = default;
};

// The host as a VM sees it on the hypervisor's shared network.
inline constexpr char sharedNetworkAddress[] = "10.211.55.2";

inline constexpr char controlToken[] = "hwdnc_zeph";
inline constexpr char hostToken[] = "hwdnh_Fixture7Dummy9Value3Fixture7Dummy9Value3Fix";
inline constexpr char agentToken[] = "hwdn_Fixture7Dummy9Value3Fixture7Dummy9Value3Fix";

inline constexpr char windowsUuid[] = "5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a";
inline constexpr char ubuntuUuid[] = "a1f3c2d4-7b8e-4c5d-9e0f-1a2b3c4d5e6f";
inline constexpr char macUuid[] = "c9e8d7f6-5a4b-4c3d-8e2f-0a1b2c3d4e5f";

// The sample daemon's description; its start time is three hours before the
// first read and stays fixed for the life of the process.
const DaemonInfo &daemonInfo();

// The three sample VMs (Windows 11, Ubuntu 24.04, macOS Sequoia), new each call.
QList<VMRecord> vms();

// Fourteen events of the last 41 minutes before `now`, oldest first.
QList<ActivityEvent> history(const QDateTime &now);

// Each sample VM's snapshots, oldest first, keyed by the VM's uuid.
QMap<QString, QList<VMSnapshot>> snapshots(const QDateTime &now);

// The inside agent of a VM that has it on, with client snippets for `token`.
InsideInfo insideInfo(const QString &token);

// Six host checks, plus four guest checks when a VM name is given.
DoctorReport doctor(const std::optional<QString> &vmName);

// The nine MCP clients on the host.
QList<AgentInfo> agents();

// The eight actions that the simulated agent on the host repeats.
const std::array<LiveStep, 8> &liveCycle();

}
