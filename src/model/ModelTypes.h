#pragma once

#include "daemon/ControlRecords.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

// Work in progress that pages wait on. The VM payload is the identifier
// exactly as the caller passed it (not the VM key), so callers and readers
// must pass the same text.
struct BusyKey {
    Q_GADGET
public:
    enum class Kind {
        background,
        daemonStart,
        refreshing,
        agentsLoad,
        power,
        snapshotsLoad,
        snapshotOperation,
        insideLoad,
        insideSetup,
        insideRotate,
        password,
        agent,
    };
    Q_ENUM(Kind)
    Kind kind = Kind::background;
    QString id; // empty for the cases without payload

    static BusyKey background() { return {Kind::background, {}}; }
    static BusyKey daemonStart() { return {Kind::daemonStart, {}}; }
    static BusyKey refreshing() { return {Kind::refreshing, {}}; }
    static BusyKey agentsLoad() { return {Kind::agentsLoad, {}}; }
    static BusyKey power(const QString &vm) { return {Kind::power, vm}; }
    static BusyKey snapshotsLoad(const QString &vm) { return {Kind::snapshotsLoad, vm}; }
    static BusyKey snapshotOperation(const QString &vm) { return {Kind::snapshotOperation, vm}; }
    static BusyKey insideLoad(const QString &vm) { return {Kind::insideLoad, vm}; }
    static BusyKey insideSetup(const QString &vm) { return {Kind::insideSetup, vm}; }
    static BusyKey insideRotate(const QString &vm) { return {Kind::insideRotate, vm}; }
    static BusyKey password(const QString &vm) { return {Kind::password, vm}; }
    static BusyKey agent(const QString &agentId) { return {Kind::agent, agentId}; }

    bool operator==(const BusyKey &) const = default;
};

inline size_t qHash(const BusyKey &key, size_t seed = 0)
{
    return qHashMulti(seed, static_cast<int>(key.kind), key.id);
}

// Where a failure is shown; the model keeps one display message per scope.
struct ErrorScope {
    Q_GADGET
public:
    enum class Kind {
        policy,
        activity,
        agents,
        background,
        daemon,
        cli,
        vmAgent,
        power,
        snapshots,
        inside,
        password,
        agent,
    };
    Q_ENUM(Kind)
    Kind kind = Kind::policy;
    QString id;

    static ErrorScope policy() { return {Kind::policy, {}}; }
    static ErrorScope activity() { return {Kind::activity, {}}; }
    static ErrorScope agents() { return {Kind::agents, {}}; }
    static ErrorScope background() { return {Kind::background, {}}; }
    static ErrorScope daemon() { return {Kind::daemon, {}}; }
    static ErrorScope cli() { return {Kind::cli, {}}; }
    static ErrorScope vmAgent(const QString &vm) { return {Kind::vmAgent, vm}; }
    static ErrorScope power(const QString &vm) { return {Kind::power, vm}; }
    static ErrorScope snapshots(const QString &vm) { return {Kind::snapshots, vm}; }
    static ErrorScope inside(const QString &vm) { return {Kind::inside, vm}; }
    static ErrorScope password(const QString &vm) { return {Kind::password, vm}; }
    static ErrorScope agent(const QString &agentId) { return {Kind::agent, agentId}; }

    bool operator==(const ErrorScope &) const = default;
};

inline size_t qHash(const ErrorScope &scope, size_t seed = 0)
{
    return qHashMulti(seed, static_cast<int>(scope.kind), scope.id);
}

// The main window's navigation target; `vm` carries the VM's identifier as
// the daemon reported it.
struct SidebarItem {
    Q_GADGET
public:
    enum class Kind { vm, overview, activity, agents, settings };
    Q_ENUM(Kind)
    Kind kind = Kind::overview;
    QString vmId;

    static SidebarItem vm(const QString &id) { return {Kind::vm, id}; }
    static SidebarItem overview() { return {Kind::overview, {}}; }
    static SidebarItem activity() { return {Kind::activity, {}}; }
    static SidebarItem agents() { return {Kind::agents, {}}; }
    static SidebarItem settings() { return {Kind::settings, {}}; }

    bool operator==(const SidebarItem &) const = default;
};

inline size_t qHash(const SidebarItem &item, size_t seed = 0)
{
    return qHashMulti(seed, static_cast<int>(item.kind), item.vmId);
}

// A VM's last screen image. Deliberately without equality: every store of a
// frame is news to the preview.
struct ScreenFrame {
    QImage image;
    QDateTime receivedAt;
};

// Why a VM has no fresh screen image.
struct ScreenProblem {
    Q_GADGET
public:
    enum class Kind { failed, notRunning };
    Q_ENUM(Kind)
    Kind kind = Kind::notRunning;
    QString message; // only for `failed`

    static ScreenProblem failed(const QString &message) { return {Kind::failed, message}; }
    static ScreenProblem notRunning() { return {Kind::notRunning, {}}; }

    bool operator==(const ScreenProblem &) const = default;
};

// A VM's snapshot list (newest first) and whether one has arrived.
struct SnapshotsState {
    QList<VMSnapshot> items;
    bool loaded = false;

    bool operator==(const SnapshotsState &) const = default;
};

// Values that views keep in item models (QVariant) and pass through queued
// connections.
Q_DECLARE_METATYPE(BusyKey)
Q_DECLARE_METATYPE(ErrorScope)
Q_DECLARE_METATYPE(SidebarItem)
Q_DECLARE_METATYPE(ScreenProblem)
Q_DECLARE_METATYPE(SnapshotsState)
Q_DECLARE_METATYPE(ActivityEvent)
Q_DECLARE_METATYPE(VmEntry)
Q_DECLARE_METATYPE(AgentInfo)
Q_DECLARE_METATYPE(VMSnapshot)
