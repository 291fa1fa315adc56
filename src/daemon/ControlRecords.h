#pragma once

#include "daemon/TolerantDecoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The records of the daemon's control API. Replies are only decoded, the two
// patches only encoded. Each field's initialiser is the value decoding uses
// when the member is missing or unreadable, so a default-constructed record is
// what an empty JSON object decodes to (the identity of VmEntry, VMSnapshot
// and AgentInfo aside, which decoding requires).
//
// Every decodable record has `static Decoded<T> fromJson(const QJsonValue &)`:
// a value that is not a JSON object fails with DecodeError::Kind::typeMismatch;
// nothing else fails except a missing identity. Top-level bytes go through
// decodeJson<T>(bytes) of TolerantDecoding.h.
//
// No record has a debug or log form: InsideInfo carries an access token.

struct DaemonStatus {
    std::optional<qint64> pid;
    std::optional<qint64> port;
    std::optional<QString> startedAt;
    QStringList mcpUrls;

    bool operator==(const DaemonStatus &) const = default;
    static Decoded<DaemonStatus> fromJson(const QJsonValue &value);
};

struct ParallelsStatus {
    std::optional<QString> version;
    std::optional<QString> edition;
    bool sdk = false;
    std::optional<QString> sdkError;

    bool operator==(const ParallelsStatus &) const = default;
    static Decoded<ParallelsStatus> fromJson(const QJsonValue &value);
};

struct Policy {
    bool manageAllVMs = false;
    bool agentsPaused = false;
    bool defaultAgentControl = true;
    bool showMenuBar = true;
    bool notifyOnAgentStart = true;
    qint64 screenshotMaxWidth = 1280;
    qint64 screenshotMaxHeight = 800;
    qint64 daemonPort = 7865;

    bool operator==(const Policy &) const = default;
    static Decoded<Policy> fromJson(const QJsonValue &value);
};

// The daemon's answer to a policy change: its policy, or none when the
// answer names none of the policy's fields (read tolerantly, "{}" would be
// every default, and every switch would flip).
struct PolicyReply {
    std::optional<Policy> policy;

    bool operator==(const PolicyReply &) const = default;
    static Decoded<PolicyReply> fromJson(const QJsonValue &value);
};

// A change to the policy; unset fields are left as they are.
struct PolicyPatch {
    std::optional<bool> manageAllVMs;
    std::optional<bool> agentsPaused;
    std::optional<bool> defaultAgentControl;
    std::optional<bool> showMenuBar;
    std::optional<bool> notifyOnAgentStart;
    std::optional<qint64> screenshotMaxWidth;
    std::optional<qint64> screenshotMaxHeight;
    std::optional<qint64> daemonPort;

    bool operator==(const PolicyPatch &) const = default;

    // Only the set fields, under the policy's keys; nothing set gives {}.
    QJsonObject toJson() const;
    // The policy with every set field replaced by the patch's value.
    Policy applied(const Policy &policy) const;
    // The current policy with every set field taken back from `earlier`,
    // so that changes made meanwhile to other fields survive an undo.
    Policy reverted(const Policy &current, const Policy &earlier) const;
};

struct VmAgent {
    bool agentControl = true;
    bool paused = false;
    bool adminExec = true;
    bool insideAgent = false;
    bool insideSelfManage = false;
    bool autoCheckpoint = false;
    bool confirmDestructive = false;
    std::optional<QString> signinUser;
    bool hasPassword = false;

    bool operator==(const VmAgent &) const = default;
    static Decoded<VmAgent> fromJson(const QJsonValue &value);
};

// A change to a VM's agent permissions. The sign-in user and password have
// their own operations and cannot be patched.
struct VmAgentPatch {
    std::optional<bool> agentControl;
    std::optional<bool> paused;
    std::optional<bool> adminExec;
    std::optional<bool> insideAgent;
    std::optional<bool> insideSelfManage;
    std::optional<bool> autoCheckpoint;
    std::optional<bool> confirmDestructive;

    bool operator==(const VmAgentPatch &) const = default;

    QJsonObject toJson() const;
    VmAgent applied(const VmAgent &agent) const;
    // The current settings with every set field taken back from `earlier`,
    // so that changes made meanwhile to other fields survive an undo.
    VmAgent reverted(const VmAgent &current, const VmAgent &earlier) const;
};

// One logged action of an agent, the user or the command line.
struct ActivityEvent {
    QString ts;
    QString session;
    qint64 pid = 0;
    QString source = QStringLiteral("mcp");
    std::optional<QString> client;
    std::optional<QString> vm;
    std::optional<QString> vmName;
    QString action = QStringLiteral("unknown");
    QString summary;
    bool ok = true;
    std::optional<QString> error;
    std::optional<qint64> durationMs;
    // Derived from the fields above when the event is made (make() or
    // fromJson()); whoever fills the fields by hand calls computeDerived().
    std::optional<QDateTime> date;
    QString id;

    bool operator==(const ActivityEvent &) const = default;

    // Memberwise construction of the twelve logged fields, with date and id computed.
    static ActivityEvent make(QString ts, QString session, qint64 pid, QString source,
                              std::optional<QString> client, std::optional<QString> vm,
                              std::optional<QString> vmName, QString action, QString summary, bool ok,
                              std::optional<QString> error, std::optional<qint64> durationMs);
    static Decoded<ActivityEvent> fromJson(const QJsonValue &value);

    // ts, session, pid, source, vm (or empty), action, summary and "1"/"0",
    // joined by U+001F.
    QString contentKey() const;
    // Sets date from ts and id from the content key.
    void computeDerived();
};

struct VmEntry {
    QString uuid;
    QString name;                                   // decoding: the uuid when missing
    QString state = QStringLiteral("unknown");      // lower-cased; see PowerState
    std::optional<QString> os;
    QString osFamily = QStringLiteral("other");     // lower-cased
    std::optional<QString> ip;                      // "-" counts as none
    QString tools = QStringLiteral("unknown");      // lower-cased
    VmAgent agent;
    std::optional<ActivityEvent> lastActivity;

    bool operator==(const VmEntry &) const = default;
    // Fails (keyNotFound "uuid") when the uuid reads as no text.
    static Decoded<VmEntry> fromJson(const QJsonValue &value);
};

struct StatusResponse {
    std::optional<QString> version;
    std::optional<DaemonStatus> daemon;
    std::optional<ParallelsStatus> parallels;
    Policy policy;
    QList<VmEntry> vms;

    bool operator==(const StatusResponse &) const = default;
    static Decoded<StatusResponse> fromJson(const QJsonValue &value);
};

struct ActivityResponse {
    QList<ActivityEvent> events;

    static Decoded<ActivityResponse> fromJson(const QJsonValue &value);
};

struct VMSnapshot {
    QString id;
    QString name = QStringLiteral("Untitled snapshot");
    std::optional<QString> date;  // kept as text; APIDates::parse where a time is needed
    bool current = false;
    std::optional<QString> parentID;

    bool operator==(const VMSnapshot &) const = default;
    // Fails (keyNotFound "id") when the id reads as no text.
    static Decoded<VMSnapshot> fromJson(const QJsonValue &value);
};

struct InsideInfo {
    bool enabled = false;
    std::optional<QString> token;  // a secret: never log it
    QStringList urls;
    QMap<QString, QString> snippets;

    bool operator==(const InsideInfo &) const = default;
    static Decoded<InsideInfo> fromJson(const QJsonValue &value);
};

struct SetupResult {
    bool ok = false;
    std::optional<QString> message;
    std::optional<QString> log;

    bool operator==(const SetupResult &) const = default;
    static Decoded<SetupResult> fromJson(const QJsonValue &value);
};

struct PasswordInfo {
    std::optional<QString> user;
    bool hasPassword = false;

    bool operator==(const PasswordInfo &) const = default;
    static Decoded<PasswordInfo> fromJson(const QJsonValue &value);
};

struct AgentInfo {
    QString id;
    QString name;  // decoding: the id when missing
    bool detected = false;
    bool configured = false;
    bool supportsInside = false;
    std::optional<QString> notes;
    std::optional<QString> configPath;

    bool operator==(const AgentInfo &) const = default;
    // Fails (keyNotFound "id") when the id reads as no text.
    static Decoded<AgentInfo> fromJson(const QJsonValue &value);
};

struct DoctorCheck {
    QString name = QStringLiteral("Check");
    QString status = QStringLiteral("unknown");  // lower-cased; see DoctorStatus
    std::optional<QString> detail;

    bool operator==(const DoctorCheck &) const = default;
    static Decoded<DoctorCheck> fromJson(const QJsonValue &value);

    // name, U+001F, status, U+001F, detail (or empty).
    QString id() const;
};

struct DoctorReport {
    // Decoding: "all_ok" when it reads as a flag, else true unless a check failed.
    bool allOK = true;
    QList<DoctorCheck> hostChecks;
    QList<DoctorCheck> guestChecks;

    bool operator==(const DoctorReport &) const = default;
    static Decoded<DoctorReport> fromJson(const QJsonValue &value);
};

struct ActionResult {
    bool ok = true;  // an empty success reply means success
    std::optional<QString> message;

    bool operator==(const ActionResult &) const = default;
    static Decoded<ActionResult> fromJson(const QJsonValue &value);
};

// The body of an error reply: the first non-empty of "error", "message", "detail".
struct APIErrorBody {
    std::optional<QString> error;

    static Decoded<APIErrorBody> fromJson(const QJsonValue &value);
};

// The VM power verbs; the word is what the daemon receives.
enum class PowerAction { start, stop, suspend, resume, restart, pause, kill };

inline constexpr std::array<PowerAction, 7> allPowerActions = {
    PowerAction::start,   PowerAction::stop,  PowerAction::suspend, PowerAction::resume,
    PowerAction::restart, PowerAction::pause, PowerAction::kill,
};

QString powerActionWord(PowerAction action);
// Exact match, case included; any other text gives none.
std::optional<PowerAction> powerActionFromWord(QStringView word);
