/*
 * Drives the notification service through scripted fakes and through a real D-Bus exchange.
 * FakeCenter stands in for the platform center: tests set its authorization answers, count status
 * reads and prompts, and capture each posted request. StandInServer answers Notify and
 * GetCapabilities on a private session bus, so texts, replacement ids and accepted clicks can be
 * checked as they travel. Each test builds its own service and calls install() where listening or
 * the first status read matters. It then awaits notifyAgentStarted() with QCoro::waitFor so
 * posting has finished before the assertions run.
 */
#include "model/DesktopNotifications.h"
#include "model/NotificationService.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <signal.h>

// Registers these types with the meta-type system so QTest::addColumn and QFETCH can carry them as
// data-table cells.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(NotificationAuthorization)

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Builds one agent activity with a fixed timestamp and the action vm_click, which is what the body
// falls back to when the summary is empty; session and VM together decide the notification
// identifier and whether a post replaces an earlier one.
ActivityEvent agentEvent(const QString &source, std::optional<QString> client, std::optional<QString> vm,
                         const QString &summary = QStringLiteral("Clicked Start"),
                         const QString &session = QStringLiteral("s1"))
{
    return ActivityEvent::make(QStringLiteral("2025-03-01T09:30:00Z"), session, 7, source, std::move(client),
                               std::move(vm), std::nullopt, QStringLiteral("vm_click"), summary, true, std::nullopt,
                               std::nullopt);
}

// The single agent id claude with the display name that the title rows expect whenever the client
// is claude.
const QList<AgentInfo> kAgents{AgentInfo{QStringLiteral("claude"), QStringLiteral("Claude Code")}};

// A center that answers from fields and records what it is asked.
class FakeCenter final : public NotificationCenter {
public:
    // A desktop without a notification server reads as denied.
    bool offered = true;
    // Returned by authorizationStatus() while offered is true; requestAuthorization() overwrites
    // it with statusAfterPrompt.
    NotificationAuthorization status = NotificationAuthorization::authorized;
    // What the status becomes once the user has answered the prompt.
    NotificationAuthorization statusAfterPrompt = NotificationAuthorization::authorized;
    // What requestAuthorization() reports, kept apart from statusAfterPrompt so a row can answer
    // yes while the status stays undetermined, or no while it reads authorized.
    bool grant = true;

    // Counters that let a test prove the service never reached the center, as when it is
    // suppressed or the source is never announced.
    int statusReads = 0;
    int prompts = 0;
    int settingsOpened = 0;
    bool delegate = false;
    // Every request handed to add(), in order; add() reports success each time.
    QList<NotificationRequest> posted;

    void becomeDelegate() override { delegate = true; }
    QCoro::Task<NotificationAuthorization> authorizationStatus() override
    {
        ++statusReads;
        co_return offered ? status : NotificationAuthorization::denied;
    }
    QCoro::Task<bool> requestAuthorization() override
    {
        ++prompts;
        // The prompt changes the status before returning, so a status read made after it sees the
        // user's answer.
        status = statusAfterPrompt;
        co_return grant;
    }
    QCoro::Task<bool> add(NotificationRequest request) override
    {
        posted << request;
        co_return true;
    }
    void openSettings() override { ++settingsOpened; }
    // Emits responded as if the user had clicked, synchronously, so a test can assert right after
    // the call.
    void click(const QVariantMap &userInfo) { emit responded(userInfo); }
};

// Answers Notify like a desktop notification server and records every call.
class StandInServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // The Notify arguments the tests check; app icon, hints and timeout are dropped.
    struct Call {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Call> calls;
    // Fresh ids are pre-incremented from 41, so the first fresh Notify returns 42 and the next 43;
    // tests find their ids as nextId minus an offset.
    uint nextId = 41;

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        calls << Call{appName, replacesId, summary, body, actions};
        // A non-zero replacesId is echoed back without consuming an id, so post, replace, post
        // yields 42, 42, 43.
        return replacesId != 0 ? replacesId : ++nextId;
    }
    QStringList GetCapabilities() { return capabilities; }

public:
    // Advertising body-markup makes the client escape the body; textsFollowTheServer removes it to
    // get a plain-text server.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
};

// Builds a signal on the notification path and interface: broadcast when target is empty,
// otherwise addressed only to the unique name target.
QDBusMessage notificationSignal(const QString &name, const QVariantList &arguments, const QString &target = {})
{
    QDBusMessage message = target.isEmpty()
        ? QDBusMessage::createSignal(kPath, kService, name)
        : QDBusMessage::createTargetedSignal(target, kPath, kService, name);
    message.setArguments(arguments);
    return message;
}

// Makes sure every message the connection sent before has been routed by the
// bus: the bus answers a call only after handling what came before it.
void flush(QDBusConnection &connection)
{
    // The bus answers this round trip only after routing everything this connection sent earlier,
    // so signals sent before it reach the client ahead of anything the test then sends from other
    // connections.
    QVERIFY(connection.interface()->isServiceRegistered(QStringLiteral("org.example.Nobody")).isValid());
}

} // namespace

class NotificationsTest final : public QObject {
    Q_OBJECT
private slots:
    // With suppressed set, every entry point does nothing: no status read, no prompt, no delegate,
    // no post, and authorization stays notDetermined.
    void suppressedServiceNeverTouchesTheCenter()
    {
        auto *center = new FakeCenter;
        NotificationService service(center, /*suppressed*/ true);
        QVERIFY(!service.isAvailable());
        service.install();
        QCoro::waitFor(service.refreshAuthorization());
        QCoro::waitFor(service.notifyAgentStarted(agentEvent("mac", "claude", "vm-a"), "Win", kAgents));
        QCOMPARE(center->statusReads, 0);
        QCOMPARE(center->prompts, 0);
        QVERIFY(!center->delegate);
        QVERIFY(center->posted.isEmpty());
        QCOMPARE(service.authorization(), NotificationAuthorization::notDetermined);
    }

    // offered false makes the center report denied, so the service stops before prompting or
    // posting.
    void nothingPostedWithoutADesktopService()
    {
        auto *center = new FakeCenter;
        center->offered = false;
        NotificationService service(center, false);
        service.install();
        QCoro::waitFor(service.notifyAgentStarted(agentEvent("mac", "claude", "vm-a"), "Win", kAgents));
        QCOMPARE(service.authorization(), NotificationAuthorization::denied);
        QCOMPARE(center->prompts, 0);
        QVERIFY(center->posted.isEmpty());
    }

    // install() makes the service the delegate at once but reads the status asynchronously, hence
    // QTRY_COMPARE; the move from notDetermined to denied emits authorizationChanged exactly once.
    void installListensAndReadsAuthorization()
    {
        auto *center = new FakeCenter;
        center->status = NotificationAuthorization::denied;
        NotificationService service(center, false);
        QVERIFY(service.isAvailable());
        QSignalSpy changed(&service, &NotificationService::authorizationChanged);
        service.install();
        QVERIFY(center->delegate);
        QTRY_COMPARE(service.authorization(), NotificationAuthorization::denied);
        QCOMPARE(changed.count(), 1);
    }

    // The rows spell out the rule: authorized and provisional post without asking; denied and
    // ephemeral neither ask nor post; notDetermined asks once and posts only if the prompt returns
    // true and the status then reads authorized. For example, grant true with statusAfterPrompt
    // notDetermined asks and posts nothing.
    void authorization_data()
    {
        QTest::addColumn<NotificationAuthorization>("status");
        QTest::addColumn<bool>("grant");
        QTest::addColumn<NotificationAuthorization>("statusAfterPrompt");
        QTest::addColumn<bool>("prompted");
        QTest::addColumn<bool>("posted");
        using A = NotificationAuthorization;
        QTest::newRow("authorised") << A::authorized << false << A::authorized << false << true;
        QTest::newRow("provisional") << A::provisional << false << A::provisional << false << true;
        QTest::newRow("denied: no prompt") << A::denied << true << A::authorized << false << false;
        QTest::newRow("ephemeral") << A::ephemeral << true << A::authorized << false << false;
        QTest::newRow("asked and allowed") << A::notDetermined << true << A::authorized << true << true;
        QTest::newRow("asked and refused") << A::notDetermined << false << A::denied << true << false;
        QTest::newRow("granted but still undetermined") << A::notDetermined << true << A::notDetermined << true << false;
        QTest::newRow("refused yet authorised") << A::notDetermined << false << A::authorized << true << false;
    }

    // No install() here, so the authorised rows only pass if notifyAgentStarted reads the status
    // itself before deciding to post.
    void authorization()
    {
        QFETCH(NotificationAuthorization, status);
        QFETCH(bool, grant);
        QFETCH(NotificationAuthorization, statusAfterPrompt);
        QFETCH(bool, prompted);
        QFETCH(bool, posted);
        auto *center = new FakeCenter;
        center->status = status;
        center->grant = grant;
        center->statusAfterPrompt = statusAfterPrompt;
        NotificationService service(center, false);
        QCoro::waitFor(service.notifyAgentStarted(agentEvent("mac", "claude", "vm-a"), "Win", kAgents));
        QCOMPARE(center->prompts, prompted ? 1 : 0);
        QCOMPARE(center->posted.size(), posted ? 1 : 0);
    }

    void userAndCommandLineAreNeverAnnounced_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("user") << "user";
        QTest::newRow("cli") << "cli";
    }

    // Events whose source is user or cli are dropped before the status is even read, so
    // statusReads stays zero.
    void userAndCommandLineAreNeverAnnounced()
    {
        QFETCH(QString, source);
        auto *center = new FakeCenter;
        NotificationService service(center, false);
        QCoro::waitFor(service.notifyAgentStarted(agentEvent(source, "claude", "vm-a"), "Win", kAgents));
        QVERIFY(center->posted.isEmpty());
        QCOMPARE(center->statusReads, 0);
    }

    // The identifier is agent-start, the session and a VM key that is lower-cased with braces
    // removed, or none without a VM; the thread is that key, while userInfo keeps the raw VM id.
    // For example, {AB-12} in session sess gives agent-start.sess.ab-12. Sources starting with
    // inside: get the inside title, and with a known client the body starts with the client name.
    // Other sources name the client, or say An agent when there is none.
    void request_data()
    {
        QTest::addColumn<ActivityEvent>("event");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<std::optional<QString>>("thread");
        QTest::addColumn<QVariantMap>("userInfo");

        QTest::newRow("agent inside the VM, no client")
            << agentEvent("inside:codex", std::nullopt, "vm-a", "Installed updates")
            << "agent-start.s1.vm-a" << QStringLiteral("The agent inside “Win 11” started working")
            << "Installed updates" << std::optional<QString>("vm-a") << QVariantMap{{"vm", "vm-a"}};
        QTest::newRow("agent inside the VM with a known client")
            << agentEvent("inside:codex", "claude", "vm-a", "Installed updates") << "agent-start.s1.vm-a"
            << QStringLiteral("The agent inside “Win 11” started working") << "Claude Code: Installed updates"
            << std::optional<QString>("vm-a") << QVariantMap{{"vm", "vm-a"}};
        QTest::newRow("agent on the machine, empty summary shows the action")
            << agentEvent("mac", "claude", "vm-a", "") << "agent-start.s1.vm-a"
            << QStringLiteral("Claude Code is using “Win 11”") << "vm_click" << std::optional<QString>("vm-a")
            << QVariantMap{{"vm", "vm-a"}};
        QTest::newRow("no client")
            << agentEvent("mac", std::nullopt, "vm-a") << "agent-start.s1.vm-a"
            << QStringLiteral("An agent is using “Win 11”") << "Clicked Start" << std::optional<QString>("vm-a")
            << QVariantMap{{"vm", "vm-a"}};
        QTest::newRow("no VM")
            << agentEvent("mcp", "claude", std::nullopt) << "agent-start.s1.none"
            << QStringLiteral("Claude Code is using “Win 11”") << "Clicked Start" << std::optional<QString>()
            << QVariantMap{};
        QTest::newRow("braces and capitals: key in the identifier, raw in the user info")
            << agentEvent("mcp", "claude", "{AB-12}", "x", "sess") << "agent-start.sess.ab-12"
            << QStringLiteral("Claude Code is using “Win 11”") << "x" << std::optional<QString>("ab-12")
            << QVariantMap{{"vm", "{AB-12}"}};
    }

    // Every row uses the VM name Win 11 and kAgents, so titles differ only by source and client;
    // the no VM row still shows that name.
    void request()
    {
        QFETCH(ActivityEvent, event);
        QFETCH(QString, identifier);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(std::optional<QString>, thread);
        QFETCH(QVariantMap, userInfo);

        auto *center = new FakeCenter;
        NotificationService service(center, false);
        QCoro::waitFor(service.notifyAgentStarted(event, QStringLiteral("Win 11"), kAgents));
        QCOMPARE(center->posted.size(), 1);
        const NotificationRequest &posted = center->posted.first();
        QCOMPARE(posted.identifier, identifier);
        QCOMPARE(posted.title, title);
        QCOMPARE(posted.body, body);
        QCOMPARE(posted.threadIdentifier, thread);
        QCOMPARE(posted.userInfo, userInfo);
    }

    // A string vm entry reaches the callback unchanged; a missing entry or one that is not a
    // string, even the number 12, yields nullopt.
    void clickOpensTheVm_data()
    {
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addColumn<std::optional<QString>>("vm");
        QTest::newRow("VM as posted") << QVariantMap{{"vm", "{AB-12}"}} << std::optional<QString>("{AB-12}");
        QTest::newRow("no VM") << QVariantMap{} << std::optional<QString>();
        QTest::newRow("VM that is no text") << QVariantMap{{"vm", 12}} << std::optional<QString>();
    }

    void clickOpensTheVm()
    {
        QFETCH(QVariantMap, userInfo);
        QFETCH(std::optional<QString>, vm);
        auto *center = new FakeCenter;
        NotificationService service(center, false);
        QList<std::optional<QString>> opened;
        service.onOpenVM = [&](std::optional<QString> id) { opened << id; };
        center->click(userInfo);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first(), vm);

        service.onOpenVM = nullptr;
        center->click(userInfo); // no callback set: nothing happens
    }

    // The desktop string can list several names joined by colons: ubuntu:GNOME selects the GNOME
    // command, and unknown or empty desktops get an empty list.
    void settingsCommands_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("command");
        QTest::newRow("GNOME") << "ubuntu:GNOME" << QStringList{"gnome-control-center", "notifications"};
        QTest::newRow("KDE") << "KDE" << QStringList{"systemsettings", "kcm_notifications"};
        QTest::newRow("other") << "XFCE" << QStringList{};
        QTest::newRow("none") << "" << QStringList{};
    }

    void settingsCommands()
    {
        QFETCH(QString, desktop);
        QFETCH(QStringList, command);
        QCOMPARE(DesktopNotifications::settingsCommand(desktop), command);
    }

    // ---- Against a notification server on a private session bus ----

    void authorizedWhenRegisteredOrActivatable()
    {
        {
            // With nobody owning the notification name the status reads denied; once another
            // connection owns it, the same center reads authorized, so the status is read afresh
            // on each call.
            PrivateBus bus;
            QVERIFY(bus.isValid());
            DesktopNotifications center(bus.connect("client"));
            QCOMPARE(QCoro::waitFor(center.authorizationStatus()), NotificationAuthorization::denied);

            QDBusConnection server = bus.connect("server");
            QVERIFY(server.registerService(kService));
            QCOMPARE(QCoro::waitFor(center.authorizationStatus()), NotificationAuthorization::authorized);
        }
        {
            // Here the name is only passed to PrivateBus and never owned by any connection, yet
            // the status reads authorized.
            PrivateBus bus(QStringList{QStringLiteral("org.freedesktop.Notifications")});
            QVERIFY(bus.isValid());
            DesktopNotifications center(bus.connect("client"));
            QCOMPARE(QCoro::waitFor(center.authorizationStatus()), NotificationAuthorization::authorized);
        }
        // No bus at all.
        DesktopNotifications offline(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                   QStringLiteral("offline")));
        // Connecting to a socket that does not exist gives a disconnected connection, which must
        // read as denied.
        QCOMPARE(QCoro::waitFor(offline.authorizationStatus()), NotificationAuthorization::denied);
        // Removes the named connection so the name offline is free again.
        QDBusConnection::disconnectFromBus(QStringLiteral("offline"));
    }

    void hungBusDoesNotStallStartUp()
    {
        PrivateBus bus;
        QVERIFY(bus.isValid());
        QDBusConnection client = bus.connect("client");
        QVERIFY(client.isConnected());
        // The bus stops answering (its calls would wait 25 s each).
        QVERIFY(bus.pause());
        QElapsedTimer elapsed;
        elapsed.start();
        {
            // Construction, install() and destruction all happen inside this scope, so the
            // measured time covers teardown as well.
            NotificationService service(new DesktopNotifications(client), false);
            QVERIFY(service.isAvailable());
            service.install();
        }
        const qint64 took = elapsed.elapsed();
        // Resumed before the verdict, because a failing QVERIFY2 returns from the test at once.
        bus.resume();
        QVERIFY2(took < 5000, qPrintable(QStringLiteral("start-up waited %1 ms for the bus").arg(took)));
    }

    void postsTextsAndReplacesBySession()
    {
        PrivateBus bus;
        QVERIFY(bus.isValid());
        QDBusConnection server = bus.connect("server");
        StandInServer standIn;
        QVERIFY(server.registerObject(kPath, &standIn, QDBusConnection::ExportAllSlots));
        QVERIFY(server.registerService(kService));

        NotificationService service(new DesktopNotifications(bus.connect("client")), false);
        QVERIFY(service.isAvailable());
        service.install();
        QTRY_COMPARE(service.authorization(), NotificationAuthorization::authorized);

        // An agent name, VM name and summary full of markup show which texts are escaped.
        const QList<AgentInfo> agents{AgentInfo{QStringLiteral("evil"), QStringLiteral("<b>Boss</b>")}};
        const ActivityEvent event = agentEvent("mac", "evil", "vm-a", QStringLiteral("<a href=\"http://x\">click</a> & run"));
        QCoro::waitFor(service.notifyAgentStarted(event, QStringLiteral("Dev <i>VM</i>"), agents));
        QCOMPARE(standIn.calls.size(), 1);
        const StandInServer::Call first = standIn.calls.first();
        QCOMPARE(first.appName, QStringLiteral("Quorvex"));
        QCOMPARE(first.replacesId, 0u);
        // The summary is plain text; the body is markup for this server.
        QCOMPARE(first.summary, QStringLiteral("<b>Boss</b> is using “Dev <i>VM</i>”"));
        // In the body each <, >, " and & becomes its entity.
        QCOMPARE(first.body, QStringLiteral("&lt;a href=&quot;http://x&quot;&gt;click&lt;/a&gt; &amp; run"));
        QVERIFY(first.actions.contains(QStringLiteral("default")));

        // The same session on the same VM replaces the shown notification;
        // another session gets its own.
        QCoro::waitFor(service.notifyAgentStarted(agentEvent("mac", "evil", "{VM-A}", "again"), "Dev", agents));
        // Ids: the first post got 42; the {VM-A} post normalises to the same key in session s1 and
        // replaces 42 without taking an id; s2 gets 43, so calls.at(1) carries nextId - 1, which
        // is 42.
        QCoro::waitFor(service.notifyAgentStarted(agentEvent("mac", "evil", "vm-a", "other", "s2"), "Dev", agents));
        QCOMPARE(standIn.calls.size(), 3);
        QCOMPARE(standIn.calls.at(1).replacesId, standIn.nextId - 1);
        QCOMPARE(standIn.calls.at(2).replacesId, 0u);
    }

    void textsFollowTheServer_data()
    {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("vmName");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("expectedSummary");
        QTest::addColumn<QString>("expectedBody");
        // The expected summary is exactly 120 characters: the 22-character prefix, 97 x's and the
        // ellipsis, so the VM name loses its closing quote. The body is cut to 400: 399 x's and
        // the ellipsis.
        const QString longText = QString(500, u'x');
        QTest::newRow("markup server") << true << "Dev & Test" << "a < b & c"
                                       << "Claude Code is using “Dev & Test”" << "a &lt; b &amp; c";
        QTest::newRow("plain server") << false << "Dev & Test" << "a < b & c"
                                      << "Claude Code is using “Dev & Test”" << "a < b & c";
        QTest::newRow("long texts are cut")
            << true << longText << longText
            << QStringLiteral("Claude Code is using “") + QString(120 - 23, u'x') + QChar(0x2026)
            << QString(399, u'x') + QChar(0x2026);
        // Each emoji takes two UTF-16 units, so 398 x's plus the first emoji would put its high
        // surrogate in the 399th slot; the cut backs off to keep the pair whole and leaves 398 x's
        // and the ellipsis.
        QTest::newRow("cut never splits a character")
            << false << "VM" << QString(398, u'x') + QStringLiteral("\U0001F600\U0001F600")
            << "Claude Code is using “VM”" << QString(398, u'x') + QChar(0x2026);
    }

    void textsFollowTheServer()
    {
        QFETCH(bool, markup);
        QFETCH(QString, vmName);
        QFETCH(QString, summary);
        QFETCH(QString, expectedSummary);
        QFETCH(QString, expectedBody);
        PrivateBus bus;
        QVERIFY(bus.isValid());
        QDBusConnection server = bus.connect("server");
        StandInServer standIn;
        if (!markup)
            standIn.capabilities = {QStringLiteral("body"), QStringLiteral("actions")};
        QVERIFY(server.registerObject(kPath, &standIn, QDBusConnection::ExportAllSlots));
        QVERIFY(server.registerService(kService));

        NotificationService service(new DesktopNotifications(bus.connect("client")), false);
        service.install();
        QCoro::waitFor(service.notifyAgentStarted(agentEvent("mac", "claude", "vm-a", summary), vmName, kAgents));
        QCOMPARE(standIn.calls.size(), 1);
        QCOMPARE(standIn.calls.first().summary, expectedSummary);
        QCOMPARE(standIn.calls.first().body, expectedBody);
    }

    // Each post uses its own session, so all three ids are fresh: A is 42, B 43 and C 44.
    void acceptsClicksOnlyFromTheServerForItsOwnIds()
    {
        PrivateBus bus;
        QVERIFY(bus.isValid());
        QDBusConnection server = bus.connect("server");
        StandInServer standIn;
        QVERIFY(server.registerObject(kPath, &standIn, QDBusConnection::ExportAllSlots));
        QVERIFY(server.registerService(kService));
        QDBusConnection intruder = bus.connect("intruder");
        QDBusConnection client = bus.connect("client");

        NotificationService service(new DesktopNotifications(client), false);
        service.install();
        QList<std::optional<QString>> opened;
        service.onOpenVM = [&](std::optional<QString> vm) { opened << vm; };

        QCoro::waitFor(service.notifyAgentStarted(agentEvent("mac", "claude", "{VM-A}"), "A", kAgents));
        QCoro::waitFor(service.notifyAgentStarted(agentEvent("mac", "claude", "vm-b", "x", "s2"), "B", kAgents));
        QCoro::waitFor(service.notifyAgentStarted(agentEvent("mac", "claude", "vm-c", "x", "s3"), "C", kAgents));
        QCOMPARE(standIn.calls.size(), 3);
        const uint idA = standIn.nextId - 2, idB = standIn.nextId - 1, idC = standIn.nextId;

        // Forged clicks: broadcast and sent straight to us from another
        // connection, and the server's own click on an id we never posted.
        intruder.send(notificationSignal("ActionInvoked", {idA, QStringLiteral("default")}));
        intruder.send(notificationSignal("ActionInvoked", {idA, QStringLiteral("default")}, client.baseService()));
        flush(intruder);
        // These come from the name's owner yet must be dropped: an unknown id, an action other
        // than default, and, after the close, a click on C.
        server.send(notificationSignal("ActionInvoked", {idC + 100, QStringLiteral("default")}));
        server.send(notificationSignal("ActionInvoked", {idA, QStringLiteral("other-action")}));
        // A closed notification's id is forgotten.
        server.send(notificationSignal("NotificationClosed", {idC, 2u}));
        server.send(notificationSignal("ActionInvoked", {idC, QStringLiteral("default")}));
        // The real click comes last; everything before it has been handled by then.
        server.send(notificationSignal("ActionInvoked", {idB, QStringLiteral("default")}));
        // A single entry equal to vm-b shows every earlier signal was ignored, since signals from
        // one connection arrive in the order sent.
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first(), std::optional<QString>("vm-b"));

        // Closing C did not forget A: its click still opens, and the callback gets the VM id as
        // posted, braces and capitals included.
        server.send(notificationSignal("ActionInvoked", {idA, QStringLiteral("default")}));
        QTRY_COMPARE(opened.size(), 2);
        QCOMPARE(opened.at(1), std::optional<QString>("{VM-A}"));
    }

    void anotherServerDoesNotInheritTheIds()
    {
        PrivateBus bus;
        QVERIFY(bus.isValid());
        QDBusConnection first = bus.connect("first");
        StandInServer standIn;
        QVERIFY(first.registerObject(kPath, &standIn, QDBusConnection::ExportAllSlots));
        QVERIFY(first.registerService(kService));
        QDBusConnection client = bus.connect("client");
        NotificationService service(new DesktopNotifications(client), false);
        service.install();
        QList<std::optional<QString>> opened;
        service.onOpenVM = [&](std::optional<QString> vm) { opened << vm; };
        QCoro::waitFor(service.notifyAgentStarted(agentEvent("mac", "claude", "vm-a"), "A", kAgents));
        // id is 42, the one fresh id the first server handed out.
        const uint id = standIn.nextId;

        // The first server goes away and another takes the name: it cannot
        // click what the first one showed.
        QVERIFY(first.unregisterService(kService));
        QDBusConnection second = bus.connect("second");
        StandInServer replacement;
        // Starting the replacement at 500 keeps its ids apart from the first server's, so its
        // click on 42 can only refer to the first server's notification.
        replacement.nextId = 500;
        QVERIFY(second.registerObject(kPath, &replacement, QDBusConnection::ExportAllSlots));
        QVERIFY(second.registerService(kService));
        // The new owner clicks an id the first owner issued; it must not open vm-a.
        second.send(notificationSignal("ActionInvoked", {id, QStringLiteral("default")}));

        QCoro::waitFor(service.notifyAgentStarted(agentEvent("mac", "claude", "vm-b", "x", "s2"), "B", kAgents));
        QCOMPARE(replacement.calls.size(), 1);
        QCOMPARE(replacement.calls.first().replacesId, 0u);
        // replacement.nextId is now 501, the id the replacement just returned, and the client
        // accepts this click.
        second.send(notificationSignal("ActionInvoked", {replacement.nextId, QStringLiteral("default")}));
        // The earlier click was sent first from the same connection, so a single vm-b entry shows
        // it was dropped.
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first(), std::optional<QString>("vm-b"));
    }
};

QTEST_GUILESS_MAIN(NotificationsTest)
#include "tst_notifications.moc"
