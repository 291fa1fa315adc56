/*
 * Builds the sample data the mock daemon starts from: daemon info, three VMs, a backdated event
 * history, snapshot trees, inside-agent connection details, a doctor report, the agent list and a
 * repeating cycle of live steps. History and snapshot times are offsets from a `now` the caller
 * passes, so the data always looks recent, whenever it is built. daemonInfo and liveCycle build
 * their values once and keep them in function statics. The other public functions build fresh
 * copies on each call, so a caller may change what it gets back. The helpers in the unnamed
 * namespace share the VM uuids and the shared network address among these builders.
 */
#include "mock/MockFixtures.h"

#include "daemon/TolerantDecoding.h"

#include <QHash>
#include <QLocale>

namespace MockFixtures {
namespace {

QString shared() { return QString::fromLatin1(sharedNetworkAddress); }

// The endpoint an agent inside a VM uses: the shared address on port 7865 with path /mcp. It is
// the second of the daemon's MCP URLs and the address the guest check reports as reachable.
QString insideUrl() { return QStringLiteral("http://") + shared() + QStringLiteral(":7865/mcp"); }

// Events of one session share one pid within a run, like one agent process.
qint64 pidFor(const QString &session, const QString &source)
{
    // The person at the host gets 4242, the same pid daemonInfo reports for the daemon itself.
    if (source == QLatin1String("user"))
        return 4242;
    // Any other source gets a pid from 51000 to 51899, because the hash is taken modulo 900.
    return 51000 + qint64(qHash(session) % 900);
}

// Every entry reports its tools as "installed". Pass std::nullopt as `ip` for a VM without an
// address.
VmEntry entry(const char *uuid, const QString &name, const char *state, const char *os, const char *family,
              std::optional<QString> ip)
{
    VmEntry e;
    e.uuid = QString::fromLatin1(uuid);
    e.name = name;
    e.state = QString::fromLatin1(state);
    e.os = QString::fromLatin1(os);
    e.osFamily = QString::fromLatin1(family);
    e.ip = std::move(ip);
    e.tools = QStringLiteral("installed");
    return e;
}

// Any uuid other than the Windows and Ubuntu ones falls through to the macOS name, including one
// that matches no VM.
QString vmName(const char *uuid)
{
    const QString id = QString::fromLatin1(uuid);
    if (id == QLatin1String(windowsUuid))
        return QStringLiteral("Windows 11");
    if (id == QLatin1String(ubuntuUuid))
        return QStringLiteral("Ubuntu 24.04");
    return QStringLiteral("macOS Sequoia");
}

}

const DaemonInfo &daemonInfo()
{
    // The lambda runs on the first call only, so startedAt is fixed at three hours (10800 s)
    // before that call and then never moves.
    static const DaemonInfo info = [] {
        DaemonInfo d;
        d.pid = 4242;
        d.port = 7865;
        d.startedAt = APIDates::formatFractional(QDateTime::currentDateTimeUtc().addSecs(-10800));
        d.version = QStringLiteral("1.0.2");
        d.controlToken = QString::fromLatin1(controlToken);
        d.hostToken = QString::fromLatin1(hostToken);
        // Loopback comes first, then the shared address that insideUrl also builds.
        d.mcpURLs = {QStringLiteral("http://127.0.0.1:7865/mcp"),
                     QStringLiteral("http://") + shared() + QStringLiteral(":7865/mcp")};
        return d;
    }();
    return info;
}

// Windows has a sign-in user with hasPassword set and a stored password. Ubuntu runs the inside
// agent and holds a token. The Mac VM is stopped and has agent control off.
QList<VMRecord> vms()
{
    VMRecord windows;
    windows.entry = entry(windowsUuid, QStringLiteral("Windows 11"), "running", "win-11", "windows",
                          QStringLiteral("10.211.55.3"));
    windows.entry.agent.agentControl = true;
    windows.entry.agent.adminExec = true;
    windows.entry.agent.autoCheckpoint = true;
    windows.entry.agent.signinUser = QStringLiteral("dana");
    windows.entry.agent.hasPassword = true;
    windows.password = QStringLiteral("••••");

    VMRecord ubuntu;
    ubuntu.entry = entry(ubuntuUuid, QStringLiteral("Ubuntu 24.04"), "running", "ubuntu", "linux",
                         QStringLiteral("10.211.55.5"));
    ubuntu.entry.agent.agentControl = true;
    ubuntu.entry.agent.adminExec = true;
    ubuntu.entry.agent.insideAgent = true;
    ubuntu.entry.agent.insideSelfManage = true;
    // Ubuntu is the only VM given a token, which matches it being the only one with insideAgent
    // set.
    ubuntu.token = QString::fromLatin1(agentToken);

    VMRecord mac;
    // The Mac VM has no IP because it is stopped. With control off, it is the target of the
    // refused start in history.
    mac.entry = entry(macUuid, QStringLiteral("macOS Sequoia"), "stopped", "macosx", "macos", std::nullopt);
    mac.entry.agent.agentControl = false;
    mac.entry.agent.adminExec = false;

    return {windows, ubuntu, mac};
}

// Each row's offset is in seconds before `now`. The rows run oldest first, from 2460 s (41 min)
// ago to 4 s ago.
QList<ActivityEvent> history(const QDateTime &now)
{
    struct Row {
        qint64 offset;
        const char *session;
        QString source;
        std::optional<QString> client;
        const char *vm;
        const char *action;
        QString summary;
        qint64 durationMs;
        std::optional<QString> error;
    };
    // The codex rows use this source to mark an agent running inside the Ubuntu VM rather than on
    // the host.
    const QString insideU = QStringLiteral("inside:") + QLatin1String(ubuntuUuid);
    const QString mac = QStringLiteral("mac");
    const QString claude = QStringLiteral("claude-code");
    const QString codex = QStringLiteral("codex");
    // This is the error text of the refused Cursor start at -600. It names the Mac uuid in the
    // command that would allow control.
    const QString notAllowed =
        QStringLiteral("Agent control is turned off for 'macOS Sequoia'. Ask the user to allow it in Quorvex › VM › "
                       "AI Agents, or to run: quorvex agent set ")
        + QLatin1String(macUuid) + QStringLiteral(" --control on");
    // The -300 snapshot_create row lines up with the "Before Claude Code session" snapshot, which
    // snapshots() dates 300 s ago.
    const QList<Row> rows = {
        {-2460, "app00001", QStringLiteral("user"), std::nullopt, ubuntuUuid, "vm_start",
         QStringLiteral("Started “Ubuntu 24.04”"), 4200, std::nullopt},
        {-2280, "c11e0001", QStringLiteral("cli"), std::nullopt, windowsUuid, "snapshot_list",
         QStringLiteral("Listed 3 snapshots"), 380, std::nullopt},
        {-1500, "c0dexa11", insideU, codex, ubuntuUuid, "vm_exec",
         QStringLiteral("Ran apt list --upgradable (exit 0)"), 2100, std::nullopt},
        {-1440, "c0dexa11", insideU, codex, ubuntuUuid, "vm_read_file",
         QStringLiteral("Read /etc/nginx/nginx.conf (2.1 KB)"), 140, std::nullopt},
        {-1380, "c0dexa11", insideU, codex, ubuntuUuid, "vm_write_file",
         QStringLiteral("Wrote /etc/nginx/sites-available/app (840 B)"), 95, std::nullopt},
        {-1320, "c0dexa11", insideU, codex, ubuntuUuid, "vm_exec",
         QStringLiteral("Ran sudo systemctl reload nginx (exit 0)"), 860, std::nullopt},
        {-600, "cur50r01", mac, QStringLiteral("cursor"), macUuid, "vm_start",
         QStringLiteral("Tried to start “macOS Sequoia”"), 12, notAllowed},
        {-300, "a1b2c3d4", mac, claude, windowsUuid, "snapshot_create",
         QStringLiteral("Took snapshot “Before Claude Code session” (automatic)"), 5400, std::nullopt},
        {-240, "a1b2c3d4", mac, claude, windowsUuid, "vm_screenshot",
         QStringLiteral("Took a screenshot (1280×800)"), 310, std::nullopt},
        {-200, "a1b2c3d4", mac, claude, windowsUuid, "vm_click", QStringLiteral("Clicked at (640, 412)"), 85,
         std::nullopt},
        {-180, "a1b2c3d4", mac, claude, windowsUuid, "vm_type_text", QStringLiteral("Typed 24 characters"), 420,
         std::nullopt},
        {-150, "a1b2c3d4", mac, claude, windowsUuid, "vm_exec",
         QStringLiteral("Ran npm test in C:\\src\\app (exit 1)"), 18300,
         QStringLiteral("Command exited with status 1: 2 of 48 tests failed (src/api.test.ts).")},
        {-60, "a1b2c3d4", mac, claude, windowsUuid, "vm_send_keys", QStringLiteral("Pressed Ctrl+S"), 60,
         std::nullopt},
        {-4, "a1b2c3d4", mac, claude, windowsUuid, "vm_screenshot", QStringLiteral("Took a screenshot (1280×800)"),
         290, std::nullopt},
    };

    QList<ActivityEvent> events;
    events.reserve(rows.size());
    for (const Row &row : rows) {
        const QString session = QString::fromLatin1(row.session);
        // ok is true only when the row has no error. Here that makes the -600 start and the -150
        // npm test the two failures. The VM name comes from the uuid, not from the row.
        events.append(ActivityEvent::make(APIDates::formatFractional(now.addSecs(row.offset)), session,
                                          pidFor(session, row.source), row.source, row.client,
                                          QString::fromLatin1(row.vm), vmName(row.vm),
                                          QString::fromLatin1(row.action), row.summary, !row.error.has_value(),
                                          row.error, row.durationMs));
    }
    return events;
}

QMap<QString, QList<VMSnapshot>> snapshots(const QDateTime &now)
{
    // `age` is in seconds before `now`. Pass a null `parent` for a root snapshot, which leaves
    // parentID unset.
    auto snapshot = [&](const char *id, const char *name, qint64 age, bool current, const char *parent) {
        VMSnapshot s;
        s.id = QString::fromLatin1(id);
        s.name = QString::fromUtf8(name);
        // Snapshot dates use the C locale and local time in "yyyy-MM-dd HH:mm:ss", unlike the
        // fractional UTC-style stamps on events.
        s.date = QLocale::c().toString(now.addSecs(-age).toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        s.current = current;
        if (parent)
            s.parentID = QString::fromLatin1(parent);
        return s;
    };
    QMap<QString, QList<VMSnapshot>> map;
    // The ages are 30 days (2'592'000 s), 12 days (1'036'800 s) and 5 minutes. Each snapshot's
    // parent is the one before it, and only the newest is current.
    map.insert(QString::fromLatin1(windowsUuid),
               {snapshot("6b1f2e3d-0000-4000-8000-00000000000a", "Clean install", 2'592'000, false, nullptr),
                snapshot("6b1f2e3d-0000-4000-8000-00000000000b", "Visual Studio 2022 installed", 1'036'800, false,
                         "6b1f2e3d-0000-4000-8000-00000000000a"),
                snapshot("6b1f2e3d-0000-4000-8000-00000000000c", "Before Claude Code session", 300, true,
                         "6b1f2e3d-0000-4000-8000-00000000000b")});
    // The ages are 60 days and 2 days. The newer snapshot is current and its parent is the older
    // one.
    map.insert(QString::fromLatin1(ubuntuUuid),
               {snapshot("7c2a3b4c-0000-4000-8000-00000000000a", "Fresh 24.04", 5'184'000, false, nullptr),
                snapshot("7c2a3b4c-0000-4000-8000-00000000000b", "nginx configured", 172'800, true,
                         "7c2a3b4c-0000-4000-8000-00000000000a")});
    // The Mac VM gets an empty list, so it is still present as a key with no snapshots.
    map.insert(QString::fromLatin1(macUuid), {});
    return map;
}

// Each snippet puts the same URL and the same token as a Bearer Authorization header into one
// client's config syntax: a CLI command, TOML, or two JSON forms. Passing a new token therefore
// changes every snippet together.
InsideInfo insideInfo(const QString &token)
{
    const QString url = insideUrl();
    InsideInfo info;
    info.enabled = true;
    info.token = token;
    info.urls = {url};
    info.snippets.insert(QStringLiteral("claude-code"),
                         QStringLiteral("claude mcp add --transport http quorvex ") + url
                             + QStringLiteral(" --header \"Authorization: Bearer ") + token + QStringLiteral("\""));
    info.snippets.insert(QStringLiteral("codex"),
                         QStringLiteral("[mcp_servers.quorvex]\nurl = \"") + url
                             + QStringLiteral("\"\nhttp_headers = { Authorization = \"Bearer ") + token
                             + QStringLiteral("\" }"));
    info.snippets.insert(QStringLiteral("gemini"),
                         QStringLiteral("{\n  \"mcpServers\": {\n    \"quorvex\": {\n      \"httpUrl\": \"") + url
                             + QStringLiteral("\",\n      \"headers\": { \"Authorization\": \"Bearer ") + token
                             + QStringLiteral("\" }\n    }\n  }\n}"));
    info.snippets.insert(QStringLiteral("json"),
                         QStringLiteral("{\n  \"mcpServers\": {\n    \"quorvex\": {\n      \"type\": \"http\",\n"
                                        "      \"url\": \"")
                             + url + QStringLiteral("\",\n      \"headers\": { \"Authorization\": \"Bearer ") + token
                             + QStringLiteral("\" }\n    }\n  }\n}"));
    return info;
}

// allOK is always false, because the Bridged VMs host check is a warning. Guest checks are added
// only when a VM name is given.
DoctorReport doctor(const std::optional<QString> &vmName)
{
    auto check = [](QString name, const char *status, QString detail) {
        DoctorCheck c;
        c.name = std::move(name);
        c.status = QString::fromLatin1(status);
        c.detail = std::move(detail);
        return c;
    };
    DoctorReport report;
    report.allOK = false;
    report.hostChecks = {
        check(QStringLiteral("Parallels Desktop"), "ok", QStringLiteral("26.1.1 (57300), Pro Edition")),
        check(QStringLiteral("prlctl"), "ok", QStringLiteral("/usr/local/bin/prlctl")),
        check(QStringLiteral("Virtualization SDK"), "ok", QStringLiteral("prlsdkapi loaded")),
        check(QStringLiteral("Daemon"), "ok",
              QStringLiteral("Listening on 127.0.0.1:7865 and ") + shared() + QStringLiteral(":7865")),
        check(QStringLiteral("Sign-in passwords"), "ok", QStringLiteral("1 sign-in password stored")),
        check(QStringLiteral("Bridged VMs"), "warn",
              QStringLiteral("VMs on Bridged networking can’t reach ") + shared()
                  + QStringLiteral(". Use Shared networking for an agent inside the VM.")),
    };
    // Without a VM name, guestChecks keeps its default value.
    if (vmName) {
        report.guestChecks = {
            check(QStringLiteral("Parallels Tools"), "ok",
                  QStringLiteral("Installed and responding in “") + *vmName + QStringLiteral("”")),
            check(QStringLiteral("Run commands"), "ok", QStringLiteral("prlctl exec answered in 140 ms")),
            check(QStringLiteral("Screen capture"), "ok", QStringLiteral("1280×800, 41 KB JPEG")),
            check(QStringLiteral("Shared network"), "ok",
                  QStringLiteral("Guest reaches ") + shared() + QStringLiteral(":7865")),
        };
    }
    return report;
}

// The flags are, in order: detected, configured, supportsInside. Only claude-code and codex are
// configured, and each has a config path in its notes.
QList<AgentInfo> agents()
{
    auto agent = [](const char *id, const char *name, bool detected, bool configured, bool supportsInside,
                    std::optional<QString> notes) {
        AgentInfo a;
        a.id = QString::fromLatin1(id);
        a.name = QString::fromLatin1(name);
        a.detected = detected;
        a.configured = configured;
        a.supportsInside = supportsInside;
        a.notes = std::move(notes);
        return a;
    };
    return {
        agent("claude-code", "Claude Code", true, true, true, QStringLiteral("~/.claude.json")),
        agent("claude-desktop", "Claude Desktop", true, false, false, std::nullopt),
        agent("codex", "Codex", true, true, true, QStringLiteral("~/.codex/config.toml")),
        agent("gemini", "Gemini CLI", true, false, true, std::nullopt),
        agent("cursor", "Cursor", true, false, true, std::nullopt),
        agent("vscode", "VS Code", false, false, true, std::nullopt),
        agent("windsurf", "Windsurf", false, false, false, std::nullopt),
        agent("cline", "Cline", false, false, false, QStringLiteral("VS Code extension")),
        agent("antigravity", "Antigravity", true, false, false, std::nullopt),
    };
}

// Each step is an action name, a summary and a duration in milliseconds. The array is built on the
// first call and then shared by reference.
const std::array<LiveStep, 8> &liveCycle()
{
    static const std::array<LiveStep, 8> cycle{{
        {QStringLiteral("vm_screenshot"), QStringLiteral("Took a screenshot (1280×800)"), 300},
        {QStringLiteral("vm_click"), QStringLiteral("Clicked “Run tests” at (212, 96)"), 80},
        {QStringLiteral("vm_wait"), QStringLiteral("Waited for the window to settle"), 1200},
        {QStringLiteral("vm_screenshot"), QStringLiteral("Took a screenshot (1280×800)"), 290},
        {QStringLiteral("vm_type_text"), QStringLiteral("Typed 31 characters"), 450},
        {QStringLiteral("vm_send_keys"), QStringLiteral("Pressed Enter"), 50},
        {QStringLiteral("vm_exec"), QStringLiteral("Ran git status --short (exit 0)"), 640},
        {QStringLiteral("vm_ocr"), QStringLiteral("Read the text on screen (42 lines)"), 900},
    }};
    return cycle;
}

}
