/*
 * Decodes the daemon's control-API replies into the records of ControlRecords.h and encodes the
 * two patch types back to JSON. Every fromJson first opens the value with openObject. It fails
 * only when the value is not an object, or when a required identity (uuid or id) reads as no text.
 * Every other member is read leniently and keeps the record's initialiser when it is missing or
 * unreadable. Nested records and lists arrive as plain optionals and lists, so a parent never
 * fails because of a nested value. applied() and reverted() produce a Policy or VmAgent with the
 * patch's fields set, or taken back from an earlier copy.
 */
#include "daemon/ControlRecords.h"

#include "daemon/PowerState.h"

#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <iterator>

using namespace Qt::StringLiterals;

namespace {

// The first step of every fromJson: only a JSON object passes, and arrays, strings, numbers, null
// and undefined all fail with typeMismatch.
Decoded<QJsonObject> openObject(const QJsonValue &value)
{
    if (!value.isObject())
        return std::unexpected(DecodeError::typeMismatch(u"Expected a JSON object."_s));
    return value.toObject();
}

// The fallback is used whenever lenientText yields nothing. Callers pass either the record's own
// initialiser, moved out of the fresh record, or another field, as name falls back to the uuid.
QString textOr(const QJsonObject &object, QLatin1StringView key, QString fallback)
{
    auto text = lenientText(object, key);
    return text ? std::move(*text) : std::move(fallback);
}

// Lower-cases only text read from the object; the fallback is returned as given, so each default
// passed in must already be lower-case.
QString lowerTextOr(const QJsonObject &object, QLatin1StringView key, QString fallback)
{
    auto text = lenientText(object, key);
    return text ? text->toLower() : std::move(fallback);
}

// Used for nested records that must exist. When nestedRecord yields nothing, the result is all
// defaults: a VM without a readable "agent" gets VmAgent{}, with agentControl and adminExec true.
template<class T>
T recordOrDefault(const QJsonValue &value)
{
    auto decoded = nestedRecord<T>(value);
    return decoded ? std::move(*decoded) : T{};
}

// An unset flag leaves the key out instead of writing null, which is how toJson sends only the
// fields the patch sets.
void putFlag(QJsonObject &object, QLatin1StringView key, const std::optional<bool> &flag)
{
    if (flag)
        object.insert(key, *flag);
}

void putInteger(QJsonObject &object, QLatin1StringView key, const std::optional<qint64> &integer)
{
    if (integer)
        object.insert(key, *integer);
}

// Overwrites the field only when the patch sets it; an unset optional leaves the copied value in
// place.
template<class T>
void take(T &field, const std::optional<T> &patched)
{
    if (patched)
        field = *patched;
}

// The patch's own value is ignored here; its presence only marks which field to take back from
// earlier.
template<class T>
void takeBack(T &field, const std::optional<T> &patched, const T &earlier)
{
    if (patched)
        field = earlier;
}

} // namespace

// No member is required, so an empty object decodes to empty optionals and no URLs.
Decoded<DaemonStatus> DaemonStatus::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    DaemonStatus status;
    status.pid = lenientInt(*object, "pid"_L1);
    status.port = lenientInt(*object, "port"_L1);
    status.startedAt = lenientText(*object, "started_at"_L1);
    status.mcpUrls = textList(object->value("mcp_urls"_L1));
    return status;
}

Decoded<ParallelsStatus> ParallelsStatus::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    ParallelsStatus status;
    status.version = lenientText(*object, "version"_L1);
    status.edition = lenientText(*object, "edition"_L1);
    status.sdk = lenientBool(*object, "sdk"_L1, false);
    status.sdkError = lenientText(*object, "sdk_error"_L1);
    return status;
}

// Each flag and number passes the struct's own initialiser as its fallback, so a missing
// "daemon_port" keeps 7865 and "{}" decodes to Policy{}.
Decoded<Policy> Policy::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    Policy policy;
    policy.manageAllVMs = lenientBool(*object, "manage_all_vms"_L1, policy.manageAllVMs);
    policy.agentsPaused = lenientBool(*object, "agents_paused"_L1, policy.agentsPaused);
    policy.defaultAgentControl = lenientBool(*object, "default_agent_control"_L1, policy.defaultAgentControl);
    policy.showMenuBar = lenientBool(*object, "show_menu_bar"_L1, policy.showMenuBar);
    policy.notifyOnAgentStart = lenientBool(*object, "notify_on_agent_start"_L1, policy.notifyOnAgentStart);
    policy.screenshotMaxWidth = lenientInt(*object, "screenshot_max_width"_L1).value_or(policy.screenshotMaxWidth);
    policy.screenshotMaxHeight = lenientInt(*object, "screenshot_max_height"_L1).value_or(policy.screenshotMaxHeight);
    policy.daemonPort = lenientInt(*object, "daemon_port"_L1).value_or(policy.daemonPort);
    return policy;
}

Decoded<PolicyReply> PolicyReply::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    // These eight keys mirror the ones Policy::fromJson reads. A field added to Policy must be
    // added here too, or a reply naming only that field would be treated as naming none.
    static const QLatin1StringView members[] = {"manage_all_vms"_L1,        "agents_paused"_L1,
                                                "default_agent_control"_L1, "show_menu_bar"_L1,
                                                "notify_on_agent_start"_L1, "screenshot_max_width"_L1,
                                                "screenshot_max_height"_L1, "daemon_port"_L1};
    // Example: "{}" or {"ok":true} gives a PolicyReply with no policy; {"agents_paused":true}
    // gives a full Policy with that flag set and every other field at its default.
    if (std::none_of(std::begin(members), std::end(members), [&](QLatin1StringView key) { return object->contains(key); }))
        return PolicyReply{};
    // Decodes the original value again; this cannot fail, since Policy::fromJson fails only on a
    // non-object and the value was already opened as one.
    auto policy = Policy::fromJson(value);
    if (!policy)
        return std::unexpected(policy.error());
    return PolicyReply{std::move(*policy)};
}

QJsonObject PolicyPatch::toJson() const
{
    QJsonObject object;
    putFlag(object, "manage_all_vms"_L1, manageAllVMs);
    putFlag(object, "agents_paused"_L1, agentsPaused);
    putFlag(object, "default_agent_control"_L1, defaultAgentControl);
    putFlag(object, "show_menu_bar"_L1, showMenuBar);
    putFlag(object, "notify_on_agent_start"_L1, notifyOnAgentStart);
    putInteger(object, "screenshot_max_width"_L1, screenshotMaxWidth);
    putInteger(object, "screenshot_max_height"_L1, screenshotMaxHeight);
    putInteger(object, "daemon_port"_L1, daemonPort);
    return object;
}

// Starts from a copy, so fields the patch leaves unset keep the policy's values; a patch with only
// daemonPort = 9000 changes just the port.
Policy PolicyPatch::applied(const Policy &policy) const
{
    Policy result = policy;
    take(result.manageAllVMs, manageAllVMs);
    take(result.agentsPaused, agentsPaused);
    take(result.defaultAgentControl, defaultAgentControl);
    take(result.showMenuBar, showMenuBar);
    take(result.notifyOnAgentStart, notifyOnAgentStart);
    take(result.screenshotMaxWidth, screenshotMaxWidth);
    take(result.screenshotMaxHeight, screenshotMaxHeight);
    take(result.daemonPort, daemonPort);
    return result;
}

// Example: a patch that sets agentsPaused, with current {agentsPaused true, showMenuBar false} and
// earlier {agentsPaused false, showMenuBar true}, gives agentsPaused false and showMenuBar false.
Policy PolicyPatch::reverted(const Policy &current, const Policy &earlier) const
{
    Policy result = current;
    takeBack(result.manageAllVMs, manageAllVMs, earlier.manageAllVMs);
    takeBack(result.agentsPaused, agentsPaused, earlier.agentsPaused);
    takeBack(result.defaultAgentControl, defaultAgentControl, earlier.defaultAgentControl);
    takeBack(result.showMenuBar, showMenuBar, earlier.showMenuBar);
    takeBack(result.notifyOnAgentStart, notifyOnAgentStart, earlier.notifyOnAgentStart);
    takeBack(result.screenshotMaxWidth, screenshotMaxWidth, earlier.screenshotMaxWidth);
    takeBack(result.screenshotMaxHeight, screenshotMaxHeight, earlier.screenshotMaxHeight);
    takeBack(result.daemonPort, daemonPort, earlier.daemonPort);
    return result;
}

Decoded<VmAgent> VmAgent::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    VmAgent agent;
    agent.agentControl = lenientBool(*object, "agent_control"_L1, agent.agentControl);
    agent.paused = lenientBool(*object, "paused"_L1, agent.paused);
    agent.adminExec = lenientBool(*object, "admin_exec"_L1, agent.adminExec);
    agent.insideAgent = lenientBool(*object, "inside_agent"_L1, agent.insideAgent);
    agent.insideSelfManage = lenientBool(*object, "inside_self_manage"_L1, agent.insideSelfManage);
    agent.autoCheckpoint = lenientBool(*object, "auto_checkpoint"_L1, agent.autoCheckpoint);
    agent.confirmDestructive = lenientBool(*object, "confirm_destructive"_L1, agent.confirmDestructive);
    agent.signinUser = lenientText(*object, "signin_user"_L1);
    agent.hasPassword = lenientBool(*object, "has_password"_L1, agent.hasPassword);
    return agent;
}

// Uses the same keys as VmAgent::fromJson; signin_user and has_password are never written.
QJsonObject VmAgentPatch::toJson() const
{
    QJsonObject object;
    putFlag(object, "agent_control"_L1, agentControl);
    putFlag(object, "paused"_L1, paused);
    putFlag(object, "admin_exec"_L1, adminExec);
    putFlag(object, "inside_agent"_L1, insideAgent);
    putFlag(object, "inside_self_manage"_L1, insideSelfManage);
    putFlag(object, "auto_checkpoint"_L1, autoCheckpoint);
    putFlag(object, "confirm_destructive"_L1, confirmDestructive);
    return object;
}

// signinUser and hasPassword always pass through from agent, since the patch has no such fields.
VmAgent VmAgentPatch::applied(const VmAgent &agent) const
{
    VmAgent result = agent;
    take(result.agentControl, agentControl);
    take(result.paused, paused);
    take(result.adminExec, adminExec);
    take(result.insideAgent, insideAgent);
    take(result.insideSelfManage, insideSelfManage);
    take(result.autoCheckpoint, autoCheckpoint);
    take(result.confirmDestructive, confirmDestructive);
    return result;
}

VmAgent VmAgentPatch::reverted(const VmAgent &current, const VmAgent &earlier) const
{
    VmAgent result = current;
    takeBack(result.agentControl, agentControl, earlier.agentControl);
    takeBack(result.paused, paused, earlier.paused);
    takeBack(result.adminExec, adminExec, earlier.adminExec);
    takeBack(result.insideAgent, insideAgent, earlier.insideAgent);
    takeBack(result.insideSelfManage, insideSelfManage, earlier.insideSelfManage);
    takeBack(result.autoCheckpoint, autoCheckpoint, earlier.autoCheckpoint);
    takeBack(result.confirmDestructive, confirmDestructive, earlier.confirmDestructive);
    return result;
}

// computeDerived runs last because both date and id are read from the fields set above.
ActivityEvent ActivityEvent::make(QString ts, QString session, qint64 pid, QString source,
                                  std::optional<QString> client, std::optional<QString> vm,
                                  std::optional<QString> vmName, QString action, QString summary, bool ok,
                                  std::optional<QString> error, std::optional<qint64> durationMs)
{
    ActivityEvent event;
    event.ts = std::move(ts);
    event.session = std::move(session);
    event.pid = pid;
    event.source = std::move(source);
    event.client = std::move(client);
    event.vm = std::move(vm);
    event.vmName = std::move(vmName);
    event.action = std::move(action);
    event.summary = std::move(summary);
    event.ok = ok;
    event.error = std::move(error);
    event.durationMs = durationMs;
    event.computeDerived();
    return event;
}

// source and action fall back to their initialisers ("mcp" and "unknown"); a missing pid reads as
// 0 and a missing ok as true.
Decoded<ActivityEvent> ActivityEvent::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    ActivityEvent event;
    event.ts = textOr(*object, "ts"_L1, {});
    event.session = textOr(*object, "session"_L1, {});
    event.pid = lenientInt(*object, "pid"_L1).value_or(0);
    event.source = textOr(*object, "source"_L1, std::move(event.source));
    event.client = lenientText(*object, "client"_L1);
    event.vm = lenientText(*object, "vm"_L1);
    event.vmName = lenientText(*object, "vm_name"_L1);
    event.action = textOr(*object, "action"_L1, std::move(event.action));
    event.summary = textOr(*object, "summary"_L1, {});
    event.ok = lenientBool(*object, "ok"_L1, true);
    event.error = lenientText(*object, "error"_L1);
    event.durationMs = lenientInt(*object, "duration_ms"_L1);
    // Must follow every field read, so that an event missing ts or summary still gets its id from
    // the remaining fields.
    event.computeDerived();
    return event;
}

QString ActivityEvent::contentKey() const
{
    // Every event of every reply gets a key, so it is written in place into
    // one allocation rather than appended piece by piece.
    constexpr char16_t separator = 0x1F;
    // 24 chars hold any qint64: at most 19 digits plus a minus sign.
    char pidDigits[24];
    const auto pidEnd = std::to_chars(std::begin(pidDigits), std::end(pidDigits), pid).ptr;
    const qsizetype pidLength = pidEnd - pidDigits;
    // A missing vm and an empty vm both give an empty field, so the two yield the same key.
    const QStringView vmText = vm ? QStringView(*vm) : QStringView();
    const QStringView texts[] = {ts, session, source, vmText, action, summary};
    // There are seven separators: one after each of the six texts and one after the pid. Example:
    // pid 42, all texts empty and ok true give 2 + 1 + 7 = 10 characters, with "42" after the
    // second separator and "1" at the end.
    qsizetype length = pidLength + 1 + 7; // the pid, the ok flag and seven separators
    for (const QStringView text : texts)
        length += text.size();

    // Uninitialized leaves the buffer unfilled, so every one of the length characters must be
    // written below; the assert checks the count.
    QString key(length, Qt::Uninitialized);
    // Writes UTF-16 units straight into the string's own buffer instead of appending.
    char16_t *out = reinterpret_cast<char16_t *>(key.data());
    const auto put = [&out](QStringView text) {
        std::copy(text.utf16(), text.utf16() + text.size(), out);
        out += text.size();
        *out++ = separator;
    };
    put(ts);
    put(session);
    // The pid's ASCII digits widen one by one from char to char16_t. The separator after them is
    // written here because put() takes only a QStringView.
    out = std::copy(std::begin(pidDigits), pidEnd, out);
    *out++ = separator;
    put(source);
    put(vmText);
    put(action);
    put(summary);
    *out++ = ok ? u'1' : u'0';
    Q_ASSERT(out == reinterpret_cast<char16_t *>(key.data()) + length);
    return key;
}

void ActivityEvent::computeDerived()
{
    // id is the content key, so two events with equal ts, session, pid, source, vm, action,
    // summary and ok share an id; client, vmName, error and durationMs do not count.
    date = APIDates::parse(QStringView(ts));
    id = contentKey();
}

Decoded<VmEntry> VmEntry::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    // The uuid is the only required member; without it the entry fails with keyNotFound.
    auto uuid = lenientText(*object, "uuid"_L1);
    if (!uuid)
        return std::unexpected(DecodeError::keyNotFound(u"uuid"_s, u"A VM entry has no uuid"_s));
    VmEntry entry;
    entry.uuid = std::move(*uuid);
    // name is read after the uuid is moved into entry, so the fallback copies the stored uuid.
    entry.name = textOr(*object, "name"_L1, entry.uuid);
    entry.state = lowerTextOr(*object, "state"_L1, std::move(entry.state));
    entry.os = lenientText(*object, "os"_L1);
    entry.osFamily = lowerTextOr(*object, "os_family"_L1, std::move(entry.osFamily));
    entry.ip = lenientText(*object, "ip"_L1);
    // True only when ip holds exactly "-"; a missing ip stays none.
    if (entry.ip == u"-"_s)
        entry.ip.reset();
    entry.tools = lowerTextOr(*object, "tools"_L1, std::move(entry.tools));
    // agent always gets a value, with defaults when unreadable. lastActivity stays optional and is
    // none when it cannot be read.
    entry.agent = recordOrDefault<VmAgent>(object->value("agent"_L1));
    entry.lastActivity = nestedRecord<ActivityEvent>(object->value("last_activity"_L1));
    return entry;
}

Decoded<StatusResponse> StatusResponse::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    StatusResponse status;
    status.version = lenientText(*object, "version"_L1);
    status.daemon = nestedRecord<DaemonStatus>(object->value("daemon"_L1));
    status.parallels = nestedRecord<ParallelsStatus>(object->value("parallels"_L1));
    // policy is not optional: a missing or unreadable "policy" gives Policy{} instead of failing
    // the status.
    status.policy = recordOrDefault<Policy>(object->value("policy"_L1));
    status.vms = tolerantList<VmEntry>(object->value("vms"_L1));
    return status;
}

Decoded<ActivityResponse> ActivityResponse::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    ActivityResponse response;
    response.events = tolerantList<ActivityEvent>(object->value("events"_L1));
    return response;
}

Decoded<VMSnapshot> VMSnapshot::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    // Same pattern as VmEntry: the id is required, and name falls back to the struct's "Untitled
    // snapshot".
    auto id = lenientText(*object, "id"_L1);
    if (!id)
        return std::unexpected(DecodeError::keyNotFound(u"id"_s, u"A snapshot has no id"_s));
    VMSnapshot snapshot;
    snapshot.id = std::move(*id);
    snapshot.name = textOr(*object, "name"_L1, std::move(snapshot.name));
    snapshot.date = lenientText(*object, "date"_L1);
    snapshot.current = lenientBool(*object, "current"_L1, false);
    snapshot.parentID = lenientText(*object, "parent_id"_L1);
    return snapshot;
}

Decoded<InsideInfo> InsideInfo::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    InsideInfo info;
    info.enabled = lenientBool(*object, "enabled"_L1, false);
    info.token = lenientText(*object, "token"_L1);
    info.urls = textList(object->value("urls"_L1));
    info.snippets = textDictionary(object->value("snippets"_L1));
    return info;
}

Decoded<SetupResult> SetupResult::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    SetupResult result;
    // Unlike ActionResult, a missing ok here reads as failure.
    result.ok = lenientBool(*object, "ok"_L1, false);
    result.message = lenientText(*object, "message"_L1);
    result.log = lenientText(*object, "log"_L1);
    return result;
}

Decoded<PasswordInfo> PasswordInfo::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    PasswordInfo info;
    info.user = lenientText(*object, "user"_L1);
    info.hasPassword = lenientBool(*object, "has_password"_L1, false);
    return info;
}

Decoded<AgentInfo> AgentInfo::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    auto id = lenientText(*object, "id"_L1);
    if (!id)
        return std::unexpected(DecodeError::keyNotFound(u"id"_s, u"An agent has no id"_s));
    AgentInfo agent;
    agent.id = std::move(*id);
    // name is read after the id is moved into agent, so the fallback copies the stored id.
    agent.name = textOr(*object, "name"_L1, agent.id);
    agent.detected = lenientBool(*object, "detected"_L1, false);
    agent.configured = lenientBool(*object, "configured"_L1, false);
    agent.supportsInside = lenientBool(*object, "supports_inside"_L1, false);
    agent.notes = lenientText(*object, "notes"_L1);
    agent.configPath = lenientText(*object, "config_path"_L1);
    return agent;
}

Decoded<DoctorCheck> DoctorCheck::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    DoctorCheck check;
    check.name = textOr(*object, "name"_L1, std::move(check.name));
    check.status = lowerTextOr(*object, "status"_L1, std::move(check.status));
    check.detail = lenientText(*object, "detail"_L1);
    return check;
}

QString DoctorCheck::id() const
{
    // A missing detail and an empty detail give the same id; name "Disk", status "ok" and no
    // detail give "Disk", U+001F, "ok", U+001F.
    constexpr QChar separator(0x1F);
    return name + separator + status + separator + detail.value_or(QString());
}

Decoded<DoctorReport> DoctorReport::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    DoctorReport report;
    report.hostChecks = tolerantList<DoctorCheck>(object->value("host_checks"_L1));
    report.guestChecks = tolerantList<DoctorCheck>(object->value("guest_checks"_L1));
    // Statuses were lower-cased during decoding, so "FAIL" and "fail" reach parseDoctorStatus as
    // the same text.
    const auto failed = [](const DoctorCheck &check) { return parseDoctorStatus(check.status) == DoctorStatus::fail; };
    const bool anyFailed = std::any_of(report.hostChecks.cbegin(), report.hostChecks.cend(), failed)
                           || std::any_of(report.guestChecks.cbegin(), report.guestChecks.cend(), failed);
    // The computed value is only the fallback: a readable "all_ok" flag wins even when it
    // disagrees with the checks. Example: with no "all_ok" and one guest check that parses as
    // fail, allOK is false.
    report.allOK = lenientBool(*object, "all_ok"_L1, !anyFailed);
    return report;
}

Decoded<ActionResult> ActionResult::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    ActionResult result;
    // A missing ok reads as success.
    result.ok = lenientBool(*object, "ok"_L1, true);
    result.message = lenientText(*object, "message"_L1);
    return result;
}

Decoded<APIErrorBody> APIErrorBody::fromJson(const QJsonValue &value)
{
    const auto object = openObject(value);
    if (!object)
        return std::unexpected(object.error());
    APIErrorBody body;
    // lenientText never gives an empty text, so each step falls through on "".
    body.error = lenientText(*object, "error"_L1);
    if (!body.error)
        body.error = lenientText(*object, "message"_L1);
    if (!body.error)
        body.error = lenientText(*object, "detail"_L1);
    return body;
}

// These words are what the daemon receives, and powerActionFromWord matches against them, so
// changing one changes both directions.
QString powerActionWord(PowerAction action)
{
    switch (action) {
    case PowerAction::start:
        return u"start"_s;
    case PowerAction::stop:
        return u"stop"_s;
    case PowerAction::suspend:
        return u"suspend"_s;
    case PowerAction::resume:
        return u"resume"_s;
    case PowerAction::restart:
        return u"restart"_s;
    case PowerAction::pause:
        return u"pause"_s;
    case PowerAction::kill:
        return u"kill"_s;
    }
    // Reached only for a value outside the seven enumerators; this empty word matches no action in
    // powerActionFromWord.
    return {};
}

std::optional<PowerAction> powerActionFromWord(QStringView word)
{
    // Builds each of the seven words and compares exactly: "stop" gives PowerAction::stop, while
    // "Stop" or " stop" gives none.
    for (const PowerAction action : allPowerActions) {
        if (word == powerActionWord(action))
            return action;
    }
    return std::nullopt;
}
