/*
 * Checks how the daemon's control-reply records are read from JSON through decodeJson<T> and
 * T::fromJson, and how policy and agent patches are encoded, applied and reverted. json() parses
 * test text with parseJsonBytes and aborts the whole binary on invalid JSON, so a typo in test
 * data cannot pass as a decoding result. Most tests pin the lenient rules: flags accept words and
 * numbers, an unreadable member falls back to its own default, and lists drop elements they cannot
 * read. A non-object is still refused as a whole, and VmEntry, VMSnapshot and AgentInfo need a
 * non-empty identifier. Event and doctor-check ids are expected as their parts joined by US.
 */
#include "daemon/ControlRecords.h"

#include "support/OptionalPrinting.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QJsonValue json(const QByteArray &text)
{
    // The error details are not used here, because an undefined value alone marks a parse failure.
    DecodeError error;
    const QJsonValue value = parseJsonBytes(text, &error);
    if (value.isUndefined())
        qFatal("bad JSON in test: %s", text.constData());
    return value;
}

// ASCII unit separator U+001F. The expected ActivityEvent ids and DoctorCheck::id() values are
// built by joining their parts with it.
const QChar US(0x1F);

QString joinedKey(const QStringList &parts)
{
    // For example, {"a", "", "b"} gives "a", US, US, "b": an empty part still keeps its
    // separators, so every key for one record type has the same number of parts.
    return parts.join(US);
}

QJsonObject object(const QByteArray &text)
{
    return json(text).toObject();
}

} // namespace

class RecordsTest final : public QObject {
    Q_OBJECT
private slots:
    void nonObjectsFailAsWrongType_data();
    void nonObjectsFailAsWrongType();

    void actionResults_data();
    void actionResults();
    void setupResults_data();
    void setupResults();
    void passwordInfo();

    void vmEntryWithOnlyUuid();
    void vmEntryFields_data();
    void vmEntryFields();
    void vmEntryWithoutUuidFails_data();
    void vmEntryWithoutUuidFails();
    void vmAgentFlags();

    void statusSkipsBadVMs();
    void statusFallsBackPerMember_data();
    void statusFallsBackPerMember();
    void statusFullyRead();
    void policyKeepsOddIntegers();

    void activityEventDefaults();
    void activityEventIntegers_data();
    void activityEventIntegers();
    void activityEventFullyRead();
    void contentKeyIgnoresDisplayFields();
    void activityEventMadeInCode();
    void activityResponseSkipsBadEvents();

    void snapshots_data();
    void snapshots();
    void snapshotListFromBytes();
    void agents_data();
    void agents();

    void insideInfo();
    void doctorChecks();
    void doctorReports_data();
    void doctorReports();
    void apiErrorBodies_data();
    void apiErrorBodies();

    void patchEncoding_data();
    void patchEncoding();
    void policyPatchApplied();
    void policyPatchReverted();
    void vmAgentPatchApplied();
    void vmAgentPatchReverted();

    void powerActions();
};

void RecordsTest::nonObjectsFailAsWrongType_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("list") << "[]"_ba;
    QTest::newRow("text") << R"("ok")"_ba;
    QTest::newRow("number") << "1"_ba;
    QTest::newRow("flag") << "true"_ba;
    QTest::newRow("null") << "null"_ba;
}

void RecordsTest::nonObjectsFailAsWrongType()
{
    QFETCH(QByteArray, bytes);
    // Both checks apply to every record type: the failure is a type mismatch, and an empty coding
    // path means it was detected at the top level, not inside a member.
    const auto check = [](const DecodeError &error) {
        QCOMPARE(error.kind, DecodeError::Kind::typeMismatch);
        QVERIFY(error.codingPath.isEmpty());
    };
    // Every reply record refuses a non-object as a whole, even those whose
    // every field has a default.
    { const auto r = decodeJson<StatusResponse>(bytes); QVERIFY(!r); check(r.error()); }
    { const auto r = decodeJson<ActionResult>(bytes); QVERIFY(!r); check(r.error()); }
    { const auto r = decodeJson<SetupResult>(bytes); QVERIFY(!r); check(r.error()); }
    { const auto r = decodeJson<Policy>(bytes); QVERIFY(!r); check(r.error()); }
    { const auto r = decodeJson<VmAgent>(bytes); QVERIFY(!r); check(r.error()); }
    { const auto r = decodeJson<ActivityResponse>(bytes); QVERIFY(!r); check(r.error()); }
    { const auto r = decodeJson<InsideInfo>(bytes); QVERIFY(!r); check(r.error()); }
    { const auto r = decodeJson<PasswordInfo>(bytes); QVERIFY(!r); check(r.error()); }
    { const auto r = decodeJson<DoctorReport>(bytes); QVERIFY(!r); check(r.error()); }
    { const auto r = decodeJson<APIErrorBody>(bytes); QVERIFY(!r); check(r.error()); }
}

void RecordsTest::actionResults_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<std::optional<QString>>("message");

    const std::optional<QString> none;
    // An absent "ok" means success. Every row below that is not a recognised flag keeps this
    // default of true.
    QTest::newRow("empty object means success") << "{}"_ba << true << none;
    QTest::newRow("ok text yes") << R"({"ok": "yes"})"_ba << true << none;
    // Numbers count as flags, and 0 reads as false.
    QTest::newRow("ok number 0") << R"({"ok": 0})"_ba << false << none;
    // A word outside the recognised set is treated like a missing member, not as an error and not
    // as false.
    QTest::newRow("ok text maybe keeps the default") << R"({"ok": "maybe"})"_ba << true << none;
    QTest::newRow("ok false with message")
        << R"({"ok": false, "message": "VM is locked"})"_ba << false << std::optional(u"VM is locked"_s);
    // null for "ok" keeps the default, and an empty message text is reported as no message at all.
    QTest::newRow("ok null") << R"({"ok": null, "message": ""})"_ba << true << none;
    // A number where text is expected is turned into its decimal text.
    QTest::newRow("message as number") << R"({"message": 404})"_ba << true << std::optional(u"404"_s);
}

void RecordsTest::actionResults()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(std::optional<QString>, message);
    const auto result = decodeJson<ActionResult>(bytes);
    QVERIFY(result);
    QCOMPARE(*result, (ActionResult{ok, message}));
}

void RecordsTest::setupResults_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<SetupResult>("expected");

    // Unlike ActionResult, SetupResult defaults to failure when "ok" is absent.
    QTest::newRow("empty object fails") << "{}"_ba << SetupResult{false, std::nullopt, std::nullopt};
    // A log given as a list of strings is joined with newlines into one text.
    QTest::newRow("all members") << R"({"ok": true, "message": "Installed", "log": ["line 1", "line 2"]})"_ba
                                 << SetupResult{true, u"Installed"_s, u"line 1\nline 2"_s};
    // "on" is one of the words read as true.
    QTest::newRow("ok word on") << R"({"ok": "on"})"_ba << SetupResult{true, std::nullopt, std::nullopt};
}

void RecordsTest::setupResults()
{
    QFETCH(QByteArray, bytes);
    QFETCH(SetupResult, expected);
    const auto result = decodeJson<SetupResult>(bytes);
    QVERIFY(result);
    QCOMPARE(*result, expected);
}

void RecordsTest::passwordInfo()
{
    // With no "user" the user stays absent, and has_password 1 reads as true through the same
    // number-to-flag rule.
    QCOMPARE(*PasswordInfo::fromJson(json("{}")), (PasswordInfo{std::nullopt, false}));
    QCOMPARE(*PasswordInfo::fromJson(json(R"({"user": "admin", "has_password": 1})")),
             (PasswordInfo{u"admin"_s, true}));
}

void RecordsTest::vmEntryWithOnlyUuid()
{
    // The numeric uuid becomes the text "42", and name falls back to the uuid. The other members
    // take their defaults: "unknown" for state and tools, "other" for osFamily, and a default
    // VmAgent.
    const auto entry = VmEntry::fromJson(json(R"({"uuid": 42})"));
    QVERIFY(entry);
    QCOMPARE(entry->uuid, u"42"_s);
    QCOMPARE(entry->name, u"42"_s);
    QCOMPARE(entry->state, u"unknown"_s);
    QCOMPARE(entry->osFamily, u"other"_s);
    QCOMPARE(entry->tools, u"unknown"_s);
    QCOMPARE(entry->os, std::optional<QString>());
    QCOMPARE(entry->ip, std::optional<QString>());
    QCOMPARE(entry->agent, VmAgent{});
    QVERIFY(!entry->lastActivity);
}

void RecordsTest::vmEntryFields_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected"); // "<none>" for an absent optional

    // Only the exact text "-" means no address. " -" with a leading space is kept as it stands.
    QTest::newRow("ip dash is none") << R"({"uuid": "a", "ip": "-"})"_ba << u"ip"_s << u"<none>"_s;
    QTest::newRow("ip dash with blank stays") << R"({"uuid": "a", "ip": " -"})"_ba << u"ip"_s << u" -"_s;
    QTest::newRow("ip address") << R"({"uuid": "a", "ip": "10.211.55.3"})"_ba << u"ip"_s << u"10.211.55.3"_s;
    // state, osFamily and tools are lower-cased (Unicode-aware, as "ÄRGER" shows) but not trimmed.
    // An empty state falls back to "unknown".
    QTest::newRow("state lower-cased") << R"({"uuid": "a", "state": "Running"})"_ba << u"state"_s << u"running"_s;
    QTest::newRow("state not trimmed") << R"({"uuid": "a", "state": " Stopped"})"_ba << u"state"_s << u" stopped"_s;
    QTest::newRow("state unicode lower-casing") << R"({"uuid": "a", "state": "ÄRGER"})"_ba << u"state"_s << u"ärger"_s;
    QTest::newRow("state empty text gives default") << R"({"uuid": "a", "state": ""})"_ba << u"state"_s << u"unknown"_s;
    QTest::newRow("os family lower-cased") << R"({"uuid": "a", "os_family": "Windows"})"_ba << u"osFamily"_s << u"windows"_s;
    QTest::newRow("tools lower-cased") << R"({"uuid": "a", "tools": "Not_Installed"})"_ba << u"tools"_s << u"not_installed"_s;
    QTest::newRow("os kept as sent") << R"({"uuid": "a", "os": "Ubuntu 24.04"})"_ba << u"os"_s << u"Ubuntu 24.04"_s;
    QTest::newRow("name as number") << R"({"uuid": "a", "name": 7})"_ba << u"name"_s << u"7"_s;
    // A null name is treated like a missing one, so it falls back to the uuid text.
    QTest::newRow("name null defaults to uuid") << R"({"uuid": "{ABC}", "name": null})"_ba << u"name"_s << u"{ABC}"_s;
    // uuid is taken verbatim, spaces and mixed case included. A flag value is stringified to
    // "true".
    QTest::newRow("uuid kept exactly") << R"({"uuid": " {AbC} "})"_ba << u"uuid"_s << u" {AbC} "_s;
    QTest::newRow("uuid from a flag") << R"({"uuid": true})"_ba << u"uuid"_s << u"true"_s;
}

void RecordsTest::vmEntryFields()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    const auto entry = decodeJson<VmEntry>(bytes);
    QVERIFY(entry);
    const auto shown = [](const std::optional<QString> &text) { return text.value_or(u"<none>"_s); };
    const QMap<QString, QString> fields{
        {u"uuid"_s, entry->uuid},   {u"name"_s, entry->name},         {u"state"_s, entry->state},
        {u"os"_s, shown(entry->os)}, {u"osFamily"_s, entry->osFamily}, {u"ip"_s, shown(entry->ip)},
        {u"tools"_s, entry->tools},
    };
    QCOMPARE(fields.value(field), expected);
}

void RecordsTest::vmEntryWithoutUuidFails_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Every row yields the same keyNotFound error for "uuid". Empty, null, object and mixed-list
    // values count as missing, and the key is matched case-sensitively, so "UUID" is not found.
    QTest::newRow("no uuid") << R"({"name": "Windows 11"})"_ba;
    QTest::newRow("empty uuid") << R"({"uuid": ""})"_ba;
    QTest::newRow("null uuid") << R"({"uuid": null})"_ba;
    QTest::newRow("object uuid") << R"({"uuid": {"id": 1}})"_ba;
    // A list of strings would be joined into text, but one non-text element makes the whole list
    // unreadable.
    QTest::newRow("list uuid with a number") << R"({"uuid": ["a", 1]})"_ba;
    QTest::newRow("uuid key in capitals") << R"({"UUID": "a"})"_ba;
}

void RecordsTest::vmEntryWithoutUuidFails()
{
    QFETCH(QByteArray, bytes);
    const auto entry = decodeJson<VmEntry>(bytes);
    QVERIFY(!entry);
    QCOMPARE(entry.error().kind, DecodeError::Kind::keyNotFound);
    QCOMPARE(entry.error().key, u"uuid"_s);
    QCOMPARE(entry.error().description, u"A VM entry has no uuid"_s);
    QVERIFY(entry.error().codingPath.isEmpty());
}

void RecordsTest::vmAgentFlags()
{
    // Unreadable "agent" members fall back to the default permissions.
    for (const char *agent : {R"("text")", "3", "null", "[]"}) {
        const auto entry = decodeJson<VmEntry>(QByteArray(R"({"uuid": "a", "agent": )") + agent + '}');
        QVERIFY(entry);
        QCOMPARE(entry->agent, VmAgent{});
        QCOMPARE(entry->agent.agentControl, true);
        QCOMPARE(entry->agent.adminExec, true);
    }
    // A number for last_activity is unreadable, so there is no last activity. The agent flags read
    // "yes", "on", "TRUE" and 1 as true and 0 as false.
    const auto entry = decodeJson<VmEntry>(R"({"uuid": "a", "last_activity": 12, "agent": {
        "agent_control": false, "paused": "yes", "admin_exec": 0, "inside_agent": true,
        "inside_self_manage": "on", "auto_checkpoint": 1, "confirm_destructive": "TRUE",
        "signin_user": "admin", "has_password": true}})"_ba);
    QVERIFY(entry);
    QVERIFY(!entry->lastActivity);
    // The expected aggregate lists the agent's members in the same order as the JSON keys above,
    // ending with signinUser and hasPassword.
    QCOMPARE(entry->agent, (VmAgent{false, true, false, true, true, true, true, u"admin"_s, true}));

    // Each flag reads its own key: flipping one member changes only that field.
    const auto partly = decodeJson<VmAgent>(R"({"paused": true, "has_password": "yes", "confirm_destructive": "maybe"})"_ba);
    QVERIFY(partly);
    VmAgent expected;
    expected.paused = true;
    expected.hasPassword = true;
    QCOMPARE(*partly, expected);
}

void RecordsTest::statusSkipsBadVMs()
{
    const auto status = decodeJson<StatusResponse>(
        R"({"vms": [{"uuid": "a"}, {"name": "no uuid"}, 5, {"uuid": "b", "agent": "x"}, null, {"uuid": ""}]})"_ba);
    QVERIFY(status);
    QCOMPARE(status->vms.size(), 2);
    QCOMPARE(status->vms.at(0).uuid, u"a"_s);
    QCOMPARE(status->vms.at(1).uuid, u"b"_s);
}

void RecordsTest::statusFallsBackPerMember_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<StatusResponse>("expected");

    StatusResponse empty;
    QTest::newRow("empty object") << "{}"_ba << empty;
    // Each row has a member of the wrong type or null, and every such member falls back to its
    // default on its own. The response as a whole still decodes.
    QTest::newRow("vms as object") << R"({"vms": {"uuid": "a"}})"_ba << empty;
    QTest::newRow("policy as text") << R"({"policy": "strict"})"_ba << empty;
    QTest::newRow("daemon and parallels as lists") << R"({"daemon": [], "parallels": [1]})"_ba << empty;
    QTest::newRow("null members") << R"({"version": null, "daemon": null, "parallels": null, "policy": null, "vms": null})"_ba
                                  << empty;

    StatusResponse versionOnly;
    versionOnly.version = u"1.4.0"_s;
    // version is kept even though vms and policy beside it are unreadable.
    QTest::newRow("bad members leave the rest") << R"({"version": "1.4.0", "vms": 3, "policy": false})"_ba << versionOnly;

    StatusResponse badUrls;
    // The fields are pid, port, startedAt and the MCP URLs. The text "7865" is accepted as the
    // port number.
    badUrls.daemon = DaemonStatus{4242, 7865, std::nullopt, {}};
    // Unlike the VM list, the URL list is all or nothing: the single number 3 empties it instead
    // of being skipped.
    QTest::newRow("one bad MCP url empties the list")
        << R"({"daemon": {"pid": 4242, "port": "7865", "mcp_urls": ["http://127.0.0.1:7865/mcp", 3]}})"_ba << badUrls;
}

void RecordsTest::statusFallsBackPerMember()
{
    QFETCH(QByteArray, bytes);
    QFETCH(StatusResponse, expected);
    const auto status = decodeJson<StatusResponse>(bytes);
    QVERIFY(status);
    QCOMPARE(*status, expected);
}

void RecordsTest::statusFullyRead()
{
    // Everything is filled here. Unknown keys such as "unknown_key" are ignored, and a number
    // given as text ("1080") or with a fraction (7900.7) still fills an integer field.
    const auto status = decodeJson<StatusResponse>(R"({
        "version": "1.4.0",
        "daemon": {"pid": 4242, "port": 7865, "started_at": "2025-03-01T09:00:00Z",
                   "mcp_urls": ["http://127.0.0.1:7865/mcp", "http://10.211.55.2:7865/mcp"]},
        "parallels": {"version": "20.1.0", "edition": "pro", "sdk": true, "sdk_error": ""},
        "policy": {"manage_all_vms": true, "agents_paused": true, "default_agent_control": false,
                   "show_menu_bar": false, "notify_on_agent_start": "no", "screenshot_max_width": 1920,
                   "screenshot_max_height": "1080", "daemon_port": 7900.7},
        "vms": [{"uuid": "{1}", "name": "Win", "state": "RUNNING", "os": "Windows 11", "os_family": "windows",
                 "ip": "10.0.0.2", "tools": "installed",
                 "last_activity": {"ts": "2025-03-01T09:30:15.250Z", "session": "s1", "pid": 10, "source": "mcp",
                                   "vm": "{1}", "action": "screenshot", "summary": "Took a screenshot"}}],
        "unknown_key": [1, 2, 3]
    })"_ba);
    QVERIFY(status);
    QCOMPARE(status->version, std::optional(u"1.4.0"_s));
    QCOMPARE(*status->daemon, (DaemonStatus{4242, 7865, u"2025-03-01T09:00:00Z"_s,
                                            {u"http://127.0.0.1:7865/mcp"_s, u"http://10.211.55.2:7865/mcp"_s}}));
    // An empty sdk_error text is read as absent.
    QCOMPARE(*status->parallels, (ParallelsStatus{u"20.1.0"_s, u"pro"_s, true, std::nullopt}));
    // 7900.7 is cut to 7900, not rounded, and "no" for notify_on_agent_start reads as false.
    QCOMPARE(status->policy, (Policy{true, true, false, false, false, 1920, 1080, 7900}));
    QCOMPARE(status->vms.size(), 1);
    const VmEntry &vm = status->vms.first();
    QCOMPARE(vm.state, u"running"_s);
    QVERIFY(vm.lastActivity);
    QCOMPARE(vm.lastActivity->action, u"screenshot"_s);
    // The timestamp's milliseconds and Z suffix give a UTC date with 250 ms.
    QCOMPARE(vm.lastActivity->date,
             std::optional(QDateTime(QDate(2025, 3, 1), QTime(9, 30, 15, 250), QTimeZone::utc())));
}

void RecordsTest::policyKeepsOddIntegers()
{
    // Integers are not range-checked: -5 and 0 are kept as given. 1e30 cannot fit, so daemon_port
    // falls back to 7865.
    const auto policy = decodeJson<Policy>(R"({"screenshot_max_width": -5, "screenshot_max_height": 0,
                                                "daemon_port": 1e30, "agents_paused": 2})"_ba);
    QVERIFY(policy);
    QCOMPARE(policy->screenshotMaxWidth, -5);
    QCOMPARE(policy->screenshotMaxHeight, 0);
    QCOMPARE(policy->daemonPort, 7865);
    // The number 2 reads as true, so a flag from a number is not limited to 0 and 1.
    QCOMPARE(policy->agentsPaused, true);

    const Policy defaults = *decodeJson<Policy>("{}"_ba);
    // The defaults in field order are false, false, true, true, true, then a 1280×800 screenshot
    // limit and port 7865.
    QCOMPARE(defaults, (Policy{false, false, true, true, true, 1280, 800, 7865}));
}

void RecordsTest::activityEventDefaults()
{
    const auto event = decodeJson<ActivityEvent>("{}"_ba);
    QVERIFY(event);
    QCOMPARE(event->ts, QString());
    QCOMPARE(event->session, QString());
    QCOMPARE(event->summary, QString());
    QCOMPARE(event->pid, 0);
    QCOMPARE(event->source, u"mcp"_s);
    QCOMPARE(event->action, u"unknown"_s);
    QCOMPARE(event->ok, true);
    QVERIFY(!event->date);
    QVERIFY(!event->client && !event->vm && !event->vmName && !event->error && !event->durationMs);
    // The key parts are ts, session, pid, source, vm, action, summary and ok as "1" or "0". An
    // absent vm contributes an empty part.
    const QString key = joinedKey({QString(), QString(), u"0"_s, u"mcp"_s, QString(), u"unknown"_s, QString(), u"1"_s});
    QCOMPARE(event->id, key);
    QCOMPARE(event->contentKey(), key);
    // Eight parts give seven separators, which proves no part was skipped even when it is empty.
    QCOMPARE(key.count(US), 7);
}

void RecordsTest::activityEventIntegers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<std::optional<qint64>>("durationMs");

    // Text is accepted for an integer only if it is a whole number. A JSON number with a fraction
    // is cut toward zero, so 17.9 becomes 17.
    QTest::newRow("pid text 17") << R"({"pid": "17"})"_ba << qint64(17) << std::optional<qint64>();
    QTest::newRow("pid 17.9") << R"({"pid": 17.9})"_ba << qint64(17) << std::optional<qint64>();
    // "17.9" as text is unreadable, so pid falls back to 0 rather than being cut.
    QTest::newRow("pid text 17.9") << R"({"pid": "17.9"})"_ba << qint64(0) << std::optional<qint64>();
    QTest::newRow("duration abc") << R"({"duration_ms": "abc"})"_ba << qint64(0) << std::optional<qint64>();
    QTest::newRow("duration 1500") << R"({"duration_ms": 1500})"_ba << qint64(0) << std::optional<qint64>(1500);
    // Negative values are allowed: "-3" as text gives -3.
    QTest::newRow("duration text -3") << R"({"duration_ms": "-3"})"_ba << qint64(0) << std::optional<qint64>(-3);
    // A flag is not converted to a number, so pid stays 0.
    QTest::newRow("pid flag") << R"({"pid": true})"_ba << qint64(0) << std::optional<qint64>();
}

void RecordsTest::activityEventIntegers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, pid);
    QFETCH(std::optional<qint64>, durationMs);
    const auto event = decodeJson<ActivityEvent>(bytes);
    QVERIFY(event);
    QCOMPARE(event->pid, pid);
    QCOMPARE(event->durationMs, durationMs);
}

void RecordsTest::activityEventFullyRead()
{
    const auto event = decodeJson<ActivityEvent>(R"({"ts": "2025-03-01T10:30:15+01:00", "session": "s-9",
        "pid": -4, "source": "inside:{1}", "client": "claude-code", "vm": "{1}", "vm_name": "Win",
        "action": "run_command", "summary": "ran dir", "ok": "false", "error": "exit 1", "duration_ms": 12.5})"_ba);
    QVERIFY(event);
    // The arguments follow the field order: ts, session, pid, source, client, vm, vmName, action,
    // summary, ok, error, durationMs. The decoded event must equal the one make() builds, derived
    // fields included.
    const ActivityEvent expected = ActivityEvent::make(
        u"2025-03-01T10:30:15+01:00"_s, u"s-9"_s, -4, u"inside:{1}"_s, u"claude-code"_s, u"{1}"_s, u"Win"_s,
        u"run_command"_s, u"ran dir"_s, false, u"exit 1"_s, 12);
    QCOMPARE(*event, expected);
    // The +01:00 offset is applied, so 10:30:15 local becomes 09:30:15 UTC. The id keeps ts
    // exactly as sent.
    QCOMPARE(event->date, std::optional(QDateTime(QDate(2025, 3, 1), QTime(9, 30, 15), QTimeZone::utc())));
    // "false" as text reads as false and shows up as "0", the last part of the id.
    QCOMPARE(event->id, joinedKey({u"2025-03-01T10:30:15+01:00"_s, u"s-9"_s, u"-4"_s, u"inside:{1}"_s, u"{1}"_s,
                                   u"run_command"_s, u"ran dir"_s, u"0"_s}));
}

void RecordsTest::contentKeyIgnoresDisplayFields()
{
    const auto first = decodeJson<ActivityEvent>(
        R"({"ts": "t", "session": "s", "vm": "v", "action": "a", "summary": "x", "client": "c1", "vm_name": "n1", "error": "e1", "duration_ms": 1})"_ba);
    const auto second = decodeJson<ActivityEvent>(
        R"({"ts": "t", "session": "s", "vm": "v", "action": "a", "summary": "x", "client": "c2", "vm_name": "n2", "duration_ms": 2})"_ba);
    QVERIFY(first && second);
    QCOMPARE(first->id, second->id);
    // client, vmName, error and durationMs are left out of the id but still count for equality.
    QVERIFY(*first != *second);

    // Fields that are part of the key tell events apart, even where the
    // joined texts would otherwise line up.
    const auto shifted = decodeJson<ActivityEvent>(
        R"({"ts": "t", "session": "s", "vm": "v", "action": "a", "summary": "x", "ok": false})"_ba);
    QVERIFY(shifted->id != first->id);
    const auto noVm = decodeJson<ActivityEvent>(R"({"ts": "t", "session": "s", "action": "a"})"_ba);
    const auto emptyVm = decodeJson<ActivityEvent>(R"({"ts": "t", "session": "s", "vm": "", "action": "a"})"_ba);
    // A missing vm and an empty vm give the same id, because both join as an empty part.
    QCOMPARE(noVm->id, emptyVm->id);
}

void RecordsTest::activityEventMadeInCode()
{
    // The ts text here has a space, not "T", yet it still yields a date.
    ActivityEvent event = ActivityEvent::make(u"2025-03-01 09:30"_s, u"s"_s, 1, u"user"_s, std::nullopt, u"{1}"_s,
                                              std::nullopt, u"start"_s, u"Started"_s, true, std::nullopt, std::nullopt);
    QVERIFY(event.date);
    QCOMPARE(event.id, event.contentKey());

    // Filling fields by hand and deriving afterwards gives the same event.
    ActivityEvent byHand;
    byHand.ts = u"2025-03-01 09:30"_s;
    byHand.session = u"s"_s;
    byHand.pid = 1;
    byHand.source = u"user"_s;
    byHand.vm = u"{1}"_s;
    byHand.action = u"start"_s;
    byHand.summary = u"Started"_s;
    // Fields set by hand do not update id and date by themselves. computeDerived() must be called
    // before the record is compared or used.
    byHand.computeDerived();
    QCOMPARE(byHand, event);
}

void RecordsTest::activityResponseSkipsBadEvents()
{
    const auto response = decodeJson<ActivityResponse>(
        R"({"events": [{"action": "a"}, "not an event", 3, null, {"action": "b"}, []]})"_ba);
    QVERIFY(response);
    QCOMPARE(response->events.size(), 2);
    QCOMPARE(response->events.at(0).action, u"a"_s);
    QCOMPARE(response->events.at(1).action, u"b"_s);

    // An "events" member that is not a list, or no member at all, gives an empty list rather than
    // an error.
    QVERIFY(decodeJson<ActivityResponse>(R"({"events": {"action": "a"}})"_ba)->events.isEmpty());
    QVERIFY(decodeJson<ActivityResponse>("{}"_ba)->events.isEmpty());
}

void RecordsTest::snapshots_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::optional<VMSnapshot>>("expected");

    // The fields are id, name, date, current and parentId. A missing name becomes "Untitled
    // snapshot".
    QTest::newRow("only id") << R"({"id": "s1"})"_ba
                             << std::optional(VMSnapshot{u"s1"_s, u"Untitled snapshot"_s, std::nullopt, false, std::nullopt});
    // A numeric id becomes "9", "yes" marks the snapshot as current, and date stays as the raw
    // text.
    QTest::newRow("all members")
        << R"({"id": 9, "name": "Before update", "date": "2025-03-01 09:30:15", "current": "yes", "parent_id": "s0"})"_ba
        << std::optional(VMSnapshot{u"9"_s, u"Before update"_s, u"2025-03-01 09:30:15"_s, true, u"s0"_s});
    QTest::newRow("no id") << R"({"name": "x"})"_ba << std::optional<VMSnapshot>();
    // An empty id is treated like a missing one, with the same keyNotFound error.
    QTest::newRow("empty id") << R"({"id": ""})"_ba << std::optional<VMSnapshot>();
}

void RecordsTest::snapshots()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<VMSnapshot>, expected);
    const auto snapshot = decodeJson<VMSnapshot>(bytes);
    QCOMPARE(snapshot.has_value(), expected.has_value());
    if (expected) {
        QCOMPARE(*snapshot, *expected);
    } else {
        QCOMPARE(snapshot.error().kind, DecodeError::Kind::keyNotFound);
        QCOMPARE(snapshot.error().key, u"id"_s);
        QCOMPARE(snapshot.error().description, u"A snapshot has no id"_s);
    }
}

void RecordsTest::snapshotListFromBytes()
{
    // LossyArray also works at the top level: of the four elements, the one with no id and the
    // number are dropped.
    const auto list = decodeJson<LossyArray<VMSnapshot>>(R"([{"id": "a"}, {"name": "no id"}, 1, {"id": "b"}])"_ba);
    QVERIFY(list);
    QCOMPARE(list->elements.size(), 2);
    QCOMPARE(list->elements.at(0).id, u"a"_s);
    QCOMPARE(list->elements.at(1).id, u"b"_s);

    // Only a top-level list is accepted. An object at the root is a type mismatch, not an empty
    // list.
    const auto notAList = decodeJson<LossyArray<VMSnapshot>>(R"({"id": "a"})"_ba);
    QVERIFY(!notAList);
    QCOMPARE(notAList.error().kind, DecodeError::Kind::typeMismatch);
}

void RecordsTest::agents_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::optional<AgentInfo>>("expected");

    QTest::newRow("only id") << R"({"id": "claude-code"})"_ba
                             << std::optional(AgentInfo{u"claude-code"_s, u"claude-code"_s, false, false, false,
                                                        std::nullopt, std::nullopt});
    QTest::newRow("all members")
        << R"({"id": "cursor", "name": "Cursor", "detected": 1, "configured": "true", "supports_inside": true,
               "notes": "restart needed", "config_path": "~/.cursor/mcp.json"})"_ba
        << std::optional(AgentInfo{u"cursor"_s, u"Cursor"_s, true, true, true, u"restart needed"_s,
                                   u"~/.cursor/mcp.json"_s});
    QTest::newRow("no id") << R"({"name": "Cursor"})"_ba << std::optional<AgentInfo>();
    // A list holding a number cannot become text, so the id counts as missing.
    QTest::newRow("id as list of a number") << R"({"id": [1]})"_ba << std::optional<AgentInfo>();
}

void RecordsTest::agents()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<AgentInfo>, expected);
    const auto agent = decodeJson<AgentInfo>(bytes);
    QCOMPARE(agent.has_value(), expected.has_value());
    if (expected) {
        QCOMPARE(*agent, *expected);
    } else {
        QCOMPARE(agent.error().kind, DecodeError::Kind::keyNotFound);
        QCOMPARE(agent.error().key, u"id"_s);
        QCOMPARE(agent.error().description, u"An agent has no id"_s);
    }
}

void RecordsTest::insideInfo()
{
    // Snippets become a map of texts. Numbers and flags are stringified, a list of strings is
    // joined with newlines, and the empty text under "c" is dropped.
    const auto info = decodeJson<InsideInfo>(R"({"enabled": true, "token": "hwdn_x",
        "urls": ["http://10.211.55.2:7865/mcp"],
        "snippets": {"a": "x", "b": 3, "c": "", "d": true, "e": ["p", "q"]}})"_ba);
    QVERIFY(info);
    QCOMPARE(*info, (InsideInfo{true, u"hwdn_x"_s, {u"http://10.211.55.2:7865/mcp"_s},
                                {{u"a"_s, u"x"_s}, {u"b"_s, u"3"_s}, {u"d"_s, u"true"_s}, {u"e"_s, u"p\nq"_s}}}));

    // "off" reads as false. A snippets list instead of an object, and a URL list holding a number,
    // both fall back to empty, so the whole record equals the default.
    const auto odd = decodeJson<InsideInfo>(R"({"enabled": "off", "snippets": ["a"], "urls": ["a", 1]})"_ba);
    QVERIFY(odd);
    QCOMPARE(*odd, InsideInfo{});
}

void RecordsTest::doctorChecks()
{
    const auto empty = decodeJson<DoctorCheck>("{}"_ba);
    QVERIFY(empty);
    // The defaults are name "Check" and status "unknown", with no detail.
    QCOMPARE(*empty, (DoctorCheck{u"Check"_s, u"unknown"_s, std::nullopt}));
    // The id joins name, status and detail with US. An absent detail leaves a trailing separator,
    // so the id always has three parts.
    QCOMPARE(empty->id(), u"Check"_s + US + u"unknown"_s + US);

    const auto full = decodeJson<DoctorCheck>(R"({"name": "Parallels SDK", "status": "PASS", "detail": "20.1"})"_ba);
    QVERIFY(full);
    // status is lower-cased, and the id uses the lower-cased form.
    QCOMPARE(full->status, u"pass"_s);
    QCOMPARE(full->id(), u"Parallels SDK"_s + US + u"pass"_s + US + u"20.1"_s);
}

void RecordsTest::doctorReports_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("allOK");
    QTest::addColumn<int>("hostCount");
    QTest::addColumn<int>("guestCount");

    QTest::newRow("empty object") << "{}"_ba << true << 0 << 0;
    // Without all_ok, the report computes it from the checks. "FAIL" counts as a failure after
    // lower-casing, and so do "missing" and "error" in the rows below.
    QTest::newRow("FAIL in capitals, no all_ok") << R"({"host_checks": [{"status": "FAIL"}]})"_ba << false << 1 << 0;
    QTest::newRow("failing guest check") << R"({"host_checks": [{"status": "ok"}], "guest_checks": [{"status": "missing"}]})"_ba
                                         << false << 1 << 1;
    // A readable all_ok always overrides the computed value, in either direction. "no" reads as
    // false.
    QTest::newRow("all_ok true wins over a failure")
        << R"({"all_ok": true, "host_checks": [{"status": "FAIL"}]})"_ba << true << 1 << 0;
    QTest::newRow("all_ok false wins over passes")
        << R"({"all_ok": "no", "host_checks": [{"status": "ok"}]})"_ba << false << 1 << 0;
    // An unreadable all_ok is treated as absent, so the computed value is used.
    QTest::newRow("unreadable all_ok gives the computed value")
        << R"({"all_ok": "perhaps", "host_checks": [{"status": "error"}]})"_ba << false << 1 << 0;
    QTest::newRow("only a warning") << R"({"host_checks": [{"status": "warn"}]})"_ba << true << 1 << 0;
    // Status words are lower-cased but not trimmed, so "fail " matches no failure word. "warn" is
    // not a failure either.
    QTest::newRow("failure with a blank is no failure") << R"({"host_checks": [{"status": "fail "}]})"_ba << true << 1 << 0;
    // Non-object checks are dropped, and guest_checks given as an object counts as no checks.
    QTest::newRow("bad checks skipped")
        << R"({"host_checks": [1, {"status": "ok"}, "x"], "guest_checks": {"status": "fail"}})"_ba << true << 1 << 0;
}

void RecordsTest::doctorReports()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, allOK);
    QFETCH(int, hostCount);
    QFETCH(int, guestCount);
    const auto report = decodeJson<DoctorReport>(bytes);
    QVERIFY(report);
    QCOMPARE(report->allOK, allOK);
    QCOMPARE(report->hostChecks.size(), hostCount);
    QCOMPARE(report->guestChecks.size(), guestCount);
}

void RecordsTest::apiErrorBodies_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::optional<QString>>("expected");

    // The error text comes from the first of error, message and detail that is present and
    // non-empty.
    QTest::newRow("error") << R"({"error": "VM not found", "message": "m"})"_ba << std::optional(u"VM not found"_s);
    QTest::newRow("empty error falls to message") << R"({"error": "", "message": "m"})"_ba << std::optional(u"m"_s);
    QTest::newRow("null error falls to message") << R"({"error": null, "message": "m"})"_ba << std::optional(u"m"_s);
    QTest::newRow("only detail as number") << R"({"detail": 5})"_ba << std::optional(u"5"_s);
    // A list under detail is joined with newlines, just as a number under detail is stringified.
    QTest::newRow("empty message falls to detail")
        << R"({"message": "", "detail": ["a", "b"]})"_ba << std::optional(u"a\nb"_s);
    QTest::newRow("empty object") << "{}"_ba << std::optional<QString>();
    // When all three are empty or absent, no error text is reported.
    QTest::newRow("all empty") << R"({"error": "", "message": "", "detail": ""})"_ba << std::optional<QString>();
}

void RecordsTest::apiErrorBodies()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<QString>, expected);
    const auto body = decodeJson<APIErrorBody>(bytes);
    QVERIFY(body);
    QCOMPARE(body->error, expected);
}

void RecordsTest::patchEncoding_data()
{
    QTest::addColumn<QJsonObject>("encoded");
    QTest::addColumn<QJsonObject>("expected");

    PolicyPatch pause;
    pause.agentsPaused = true;
    // toJson writes only the fields the patch sets. A patch with no fields set encodes to an empty
    // object.
    QTest::newRow("policy: agents paused only") << pause.toJson() << object(R"({"agents_paused": true})");

    PolicyPatch size;
    size.screenshotMaxWidth = 1920;
    size.screenshotMaxHeight = 1080;
    QTest::newRow("policy: screenshot size")
        << size.toJson() << object(R"({"screenshot_max_width": 1920, "screenshot_max_height": 1080})");

    // The positional order matches Policy: manage_all_vms, agents_paused, default_agent_control,
    // show_menu_bar, notify_on_agent_start, width, height and port, as the expected object shows.
    // -1 and 0 go out as given.
    const PolicyPatch everything{true, false, true, false, true, -1, 0, 7866};
    QTest::newRow("policy: every field")
        << everything.toJson()
        << object(R"({"manage_all_vms": true, "agents_paused": false, "default_agent_control": true,
                      "show_menu_bar": false, "notify_on_agent_start": true, "screenshot_max_width": -1,
                      "screenshot_max_height": 0, "daemon_port": 7866})");
    QTest::newRow("policy: nothing set") << PolicyPatch{}.toJson() << QJsonObject();

    VmAgentPatch unpause;
    unpause.paused = false;
    QTest::newRow("agent: paused false only") << unpause.toJson() << object(R"({"paused": false})");
    // The seven VmAgentPatch flags follow the same key order as VmAgent's flags.
    const VmAgentPatch allFlags{true, false, true, false, true, false, true};
    QTest::newRow("agent: every flag")
        << allFlags.toJson()
        << object(R"({"agent_control": true, "paused": false, "admin_exec": true, "inside_agent": false,
                      "inside_self_manage": true, "auto_checkpoint": false, "confirm_destructive": true})");
    QTest::newRow("agent: nothing set") << VmAgentPatch{}.toJson() << QJsonObject();
}

void RecordsTest::patchEncoding()
{
    QFETCH(QJsonObject, encoded);
    QFETCH(QJsonObject, expected);
    QCOMPARE(encoded, expected);
    // Integers go out as JSON numbers without a fraction, flags as JSON flags.
    const QByteArray bytes = QJsonDocument(encoded).toJson(QJsonDocument::Compact);
    QVERIFY2(!bytes.contains("null") && !bytes.contains(".0"), bytes.constData());
    if (encoded.isEmpty())
        QCOMPARE(bytes, "{}"_ba);
}

void RecordsTest::policyPatchApplied()
{
    const Policy policy{false, false, true, true, true, 1280, 800, 7865};
    // An empty patch returns the policy unchanged. Each set field overwrites only its own member.
    QCOMPARE(PolicyPatch{}.applied(policy), policy);

    PolicyPatch patch;
    patch.showMenuBar = false;
    patch.screenshotMaxWidth = 1920;
    Policy expected = policy;
    expected.showMenuBar = false;
    expected.screenshotMaxWidth = 1920;
    QCOMPARE(patch.applied(policy), expected);

    const PolicyPatch everything{true, true, false, false, false, 1, 2, 3};
    QCOMPARE(everything.applied(policy), (Policy{true, true, false, false, false, 1, 2, 3}));
}

void RecordsTest::policyPatchReverted()
{
    PolicyPatch patch;
    patch.agentsPaused = true;
    Policy current;
    current.agentsPaused = true;
    current.showMenuBar = false; // changed meanwhile by a poll
    Policy earlier;
    earlier.agentsPaused = false;
    earlier.showMenuBar = true;
    // reverted takes the value from earlier only for fields the patch sets, and takes everything
    // else from current. So agentsPaused goes back to false while showMenuBar keeps current's
    // false instead of earlier's true.
    const Policy reverted = patch.reverted(current, earlier);
    QCOMPARE(reverted.agentsPaused, false);
    QCOMPARE(reverted.showMenuBar, false);

    const PolicyPatch everything{true, true, true, true, true, 1, 2, 3};
    const Policy other{true, true, false, false, false, 10, 20, 30};
    // When every field is set, every field comes from earlier, so current is ignored entirely.
    QCOMPARE(everything.reverted(Policy{}, other), other);
    // An empty patch leaves current as it is.
    QCOMPARE(PolicyPatch{}.reverted(current, earlier), current);
}

void RecordsTest::vmAgentPatchApplied()
{
    const VmAgent agent{true, false, true, false, false, false, false, u"admin"_s, true};
    // The patch touches only the first seven flags. signinUser and hasPassword pass through from
    // the agent unchanged.
    QCOMPARE(VmAgentPatch{}.applied(agent), agent);

    VmAgentPatch patch;
    patch.paused = true;
    patch.adminExec = false;
    VmAgent expected = agent;
    expected.paused = true;
    expected.adminExec = false;
    QCOMPARE(patch.applied(agent), expected);

    const VmAgentPatch everything{false, true, false, true, true, true, true};
    const VmAgent applied = everything.applied(agent);
    QCOMPARE(applied, (VmAgent{false, true, false, true, true, true, true, u"admin"_s, true}));
}

void RecordsTest::vmAgentPatchReverted()
{
    VmAgentPatch patch;
    patch.paused = true;
    VmAgent current;
    current.paused = true;
    current.adminExec = true; // changed meanwhile by a poll
    current.signinUser = u"admin"_s;
    VmAgent earlier;
    earlier.paused = false;
    earlier.adminExec = false;
    VmAgent expected = current;
    expected.paused = false;
    // Only paused returns to earlier's value. The adminExec change made by the poll survives.
    QCOMPARE(patch.reverted(current, earlier), expected);

    const VmAgentPatch everything{true, true, true, true, true, true, true};
    const VmAgent other{true, false, true, false, true, false, true, u"other"_s, false};
    VmAgent flagsBack = other;
    flagsBack.signinUser = current.signinUser; // not part of a patch
    flagsBack.hasPassword = current.hasPassword;
    // Even a patch that sets everything restores only the seven flags from earlier.
    QCOMPARE(everything.reverted(current, other), flagsBack);
    QCOMPARE(VmAgentPatch{}.reverted(current, earlier), current);
}

void RecordsTest::powerActions()
{
    // Words are matched exactly: case matters, spaces are not trimmed, and the empty word gives no
    // action.
    QCOMPARE(powerActionFromWord(u"stop"), std::optional(PowerAction::stop));
    QCOMPARE(powerActionFromWord(u"Stop"), std::optional<PowerAction>());
    QCOMPARE(powerActionFromWord(u" stop"), std::optional<PowerAction>());
    QCOMPARE(powerActionFromWord(u""), std::optional<PowerAction>());
    QCOMPARE(allPowerActions.front(), PowerAction::start);
    QCOMPARE(allPowerActions.back(), PowerAction::kill);

    QStringList words;
    // Each action's word must map back to that same action. The list below fixes both the words
    // and the order of allPowerActions.
    for (const PowerAction action : allPowerActions) {
        words.append(powerActionWord(action));
        QCOMPARE(powerActionFromWord(words.last()), std::optional(action));
    }
    QCOMPARE(words, (QStringList{u"start"_s, u"stop"_s, u"suspend"_s, u"resume"_s, u"restart"_s, u"pause"_s, u"kill"_s}));
}

QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
