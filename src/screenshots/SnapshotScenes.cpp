/*
 * Builds the lists of scenes the screenshot renderer draws, each a name, a size and three
 * callbacks: prepare stages the shared model, makeView builds the widget and cleanUp undoes the
 * staging. The helpers window, page and vmPage put a page inside a drawn main-window frame,
 * emptyState stages a missing or starting daemon, and sheet and bare show a widget on its own.
 * Window and sheet scenes record their model in g_snapshotModel so that sheetVM can look up a VM.
 * emptyState and the no-VMs scene keep the real status in g_stash until their cleanUp restores it,
 * so that cleanUp has to run before the next scene that stashes.
 */
#include "screenshots/SnapshotScenes.h"

#include "daemon/DaemonDiscovery.h"
#include "mock/MockFixtures.h"
#include "model/AppModel.h"
#include "model/SceneStaging.h"
#include "screenshots/MenuBarSnapshot.h"
#include "screenshots/SceneViews.h"
#include "screenshots/SnapshotWindowFrame.h"
#include "shell/PageFactory.h"

#include <QCoreApplication>
#include <QDateTime>

namespace SnapshotScenes {

namespace {

const QString kWindows = QStringLiteral("5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a");
const QString kUbuntu = QStringLiteral("a1f3c2d4-7b8e-4c5d-9e0f-1a2b3c4d5e6f");
const QString kMacOS = QStringLiteral("c9e8d7f6-5a4b-4c3d-8e2f-0a1b2c3d4e5f");

// Every window and empty-state scene uses this size; sheet and bare scenes pass their own.
const QSize kWindowSize(1200, 800);

// Shared by the scenes of one run: the model the last window or sheet scene
// saw (the sheets look their VM up in it) and the status an empty-state
// scene put aside.
QPointer<AppModel> g_snapshotModel;
std::optional<StatusResponse> g_stash;

using Step = std::function<void(AppModel &)>;
using Content = std::function<QWidget *(AppModel &)>;

// The default prepare and cleanUp step, for scenes that need no staging.
void nothing(AppModel &) {}

// Wraps content in a SnapshotWindowFrame with detail chrome, so the notice stack sits above the
// page; content is called only when makeView runs.
SnapshotScene window(const QString &name, const SidebarItem &selection, bool growToFit, Content content,
                     Step prepare = nothing, Step cleanUp = nothing)
{
    SnapshotScene scene;
    scene.name = name;
    scene.size = kWindowSize;
    scene.growToFit = growToFit;
    // The selection is set before the scene's own step, so that step runs with the sidebar item
    // already chosen.
    scene.prepare = [selection, prepare](AppModel &model) {
        g_snapshotModel = &model;
        model.setSelection(selection);
        prepare(model);
    };
    scene.cleanUp = cleanUp;
    scene.makeView = [selection, content](AppModel &model) -> QWidget * {
        return new SnapshotWindowFrame(model, selection, true, content(model));
    };
    return scene;
}

// Passes the selection's vmId on to PageFactory, so a VM page knows which VM to show.
SnapshotScene page(const QString &name, const SidebarItem &selection, bool growToFit, PageFactory::Page page,
                   Step prepare = nothing, Step cleanUp = nothing)
{
    return window(name, selection, growToFit,
                  [page, selection](AppModel &model) { return PageFactory::createPage(page, model, selection.vmId); },
                  prepare, cleanUp);
}

SnapshotScene vmPage(const QString &name, const QString &uuid, Step prepare = nothing, Step cleanUp = nothing)
{
    // VM pages always grow to fit and always select the VM by its identifier.
    return page(name, SidebarItem::vm(uuid), true, PageFactory::Page::vm, prepare, cleanUp);
}

SnapshotScene emptyState(const QString &name, const ConnectionState &connection)
{
    SnapshotScene scene;
    scene.name = name;
    scene.size = kWindowSize;
    scene.prepare = [connection](AppModel &model) {
        // The real status is kept so that cleanUp can put it back after the scene has shown a
        // model with no status.
        g_stash = model.status();
        SceneStaging::setConnection(model, connection);
        SceneStaging::setStatus(model, std::nullopt);
        // Recency is recomputed against the current time after each staged change, as every
        // staging step in this file does.
        SceneStaging::recomputeRecency(model, QDateTime::currentDateTimeUtc());
        // Only the no-CLI scene gets a repository hint, looked up from the model's paths and the
        // running executable's directory.
        if (connection.kind() == ConnectionState::Kind::noCLI)
            SceneStaging::setRepositoryHint(
                model, DaemonDiscovery::repositoryHint(model.paths(), QCoreApplication::applicationDirPath()));
        model.setSelection(SidebarItem::overview());
    };
    // Returns the model to connected whatever its connection was before prepare, and restores the
    // stashed status.
    scene.cleanUp = [](AppModel &model) {
        SceneStaging::setStatus(model, g_stash);
        SceneStaging::setConnection(model, ConnectionState::connected());
        SceneStaging::recomputeRecency(model, QDateTime::currentDateTimeUtc());
    };
    scene.makeView = [](AppModel &model) -> QWidget * {
        // The detail column draws its own notices, so the frame adds none.
        return new SnapshotWindowFrame(model, SidebarItem::overview(), false, SceneViews::detailView(model));
    };
    return scene;
}

// A sheet shows its widget without the frame; its prepare only records the model so that sheetVM
// can find the VM in it.
SnapshotScene sheet(const QString &name, QSize size, Content content)
{
    SnapshotScene scene;
    scene.name = name;
    scene.size = size;
    scene.prepare = [](AppModel &model) { g_snapshotModel = &model; };
    scene.makeView = content;
    return scene;
}

// Has no prepare at all, so g_snapshotModel keeps whatever model the previous scene recorded.
SnapshotScene bare(const QString &name, QSize size, bool growToFit, Content content)
{
    SnapshotScene scene;
    scene.name = name;
    scene.size = size;
    scene.growToFit = growToFit;
    scene.makeView = content;
    return scene;
}

// The sheets' VM: the Windows sample VM, or the first fixture VM when the
// model does not know it.
VmEntry sheetVM()
{
    // g_snapshotModel is a QPointer, so it reads null once its model is destroyed, and then the
    // fixture VM is used.
    if (g_snapshotModel)
        if (const auto vm = g_snapshotModel->vm(kWindows))
            return *vm;
    return MockFixtures::vms().first().entry;
}

// Every agent paused (the policy and each VM), or every one resumed.
void setAllPaused(AppModel &model, bool paused)
{
    // With no status there is nothing to pause, and the model is left as it is.
    if (!model.status())
        return;
    // The status is copied, edited and then staged back as a whole.
    StatusResponse status = *model.status();
    status.policy.agentsPaused = paused;
    for (VmEntry &vm : status.vms)
        vm.agent.paused = paused;
    SceneStaging::setStatus(model, status);
    SceneStaging::recomputeRecency(model, QDateTime::currentDateTimeUtc());
}

// The newest failed event an agent caused (not the user, not the tool).
void selectNewestFailedAgentEvent(AppModel &model)
{
    const QList<ActivityEvent> &events = model.feed().events();
    // Walks back from the end of the feed, the end selectNewestEvent also treats as newest, and
    // skips successful events and those whose source is "user" or "cli"; if nothing matches, the
    // selection is cleared.
    for (auto it = events.crbegin(); it != events.crend(); ++it) {
        if (it->ok || it->source == QLatin1String("user") || it->source == QLatin1String("cli"))
            continue;
        model.setActivitySelection(it->id);
        return;
    }
    model.setActivitySelection(std::nullopt);
}

void selectNewestEvent(AppModel &model)
{
    const QList<ActivityEvent> &events = model.feed().events();
    // An empty feed clears the selection; otherwise the id of the last event is selected.
    model.setActivitySelection(events.isEmpty() ? std::nullopt : std::optional<QString>(events.last().id));
}

void clearActivitySelection(AppModel &model)
{
    model.setActivitySelection(std::nullopt);
}

QWidget *menuBar(AppModel &model)
{
    return new MenuBarSnapshot(model);
}

QWidget *settingsAlone(AppModel &model)
{
    // The settings page with no selection, for the stand-alone settings window.
    return PageFactory::createPage(PageFactory::Page::settings, model);
}

QWidget *diagnostics(AppModel &model)
{
    return SceneViews::diagnosticsSheet(model);
}

} // namespace

// Returns the catalogue, whose name prefixes keep the images in order. Each staging scene pairs
// its change with a cleanUp: 10 pauses every agent, 11 loses the daemon but keeps the status, 12
// to 14 hide the status, and 15 empties the VM list.
QList<SnapshotScene> all()
{
    using Page = PageFactory::Page;
    QList<SnapshotScene> scenes;
    scenes << page(QStringLiteral("01-overview"), SidebarItem::overview(), true, Page::overview);
    scenes << vmPage(QStringLiteral("02-vm-windows-running"), kWindows);
    scenes << vmPage(QStringLiteral("03-vm-ubuntu-inside-agent"), kUbuntu);
    scenes << vmPage(QStringLiteral("04-vm-macos-stopped"), kMacOS);
    scenes << page(QStringLiteral("05-activity"), SidebarItem::activity(), false, Page::activity,
                   selectNewestFailedAgentEvent, clearActivitySelection);
    scenes << page(QStringLiteral("06-agents"), SidebarItem::agents(), true, Page::agents);
    scenes << page(QStringLiteral("07-settings"), SidebarItem::settings(), true, Page::settings);
    scenes << bare(QStringLiteral("08-settings-window"), QSize(580, 640), true, settingsAlone);
    scenes << bare(QStringLiteral("09-menu-bar"), QSize(700, 470), false, menuBar);
    // cleanUp sets every agent to resumed; it does not restore the pause values they had before
    // prepare.
    scenes << page(
        QStringLiteral("10-overview-agents-paused"), SidebarItem::overview(), true, Page::overview,
        [](AppModel &model) { setAllPaused(model, true); }, [](AppModel &model) { setAllPaused(model, false); });
    scenes << vmPage(
        QStringLiteral("11-daemon-lost-stale-data"), kWindows,
        [](AppModel &model) {
            // The status and its data stay: that is the stale data.
            const QString detail = QStringList{
                QStringLiteral("Traceback (most recent call last):"),
                QStringLiteral("  File \"hostwarden/daemon.py\", line 88, in serve"),
                QStringLiteral("OSError: [Errno 48] Address already in use"),
            }.join(QLatin1Char('\n'));
            SceneStaging::setConnection(
                model,
                ConnectionState::notRunning(DaemonProblem{QStringLiteral("The daemon quit unexpectedly (status 1)."), detail}));
            SceneStaging::recomputeRecency(model, QDateTime::currentDateTimeUtc());
        },
        [](AppModel &model) {
            SceneStaging::setConnection(model, ConnectionState::connected());
            SceneStaging::recomputeRecency(model, QDateTime::currentDateTimeUtc());
        });
    scenes << emptyState(QStringLiteral("12-daemon-not-running"),
                         ConnectionState::notRunning(DaemonProblem{QStringLiteral("The daemon isn’t running"), std::nullopt}));
    scenes << emptyState(QStringLiteral("13-onboarding-no-cli"), ConnectionState::noCLI());
    scenes << emptyState(QStringLiteral("14-starting-daemon"), ConnectionState::starting());
    scenes << page(
        QStringLiteral("15-no-vms"), SidebarItem::overview(), true, Page::overview,
        [](AppModel &model) {
            // The stash is taken before the null check, so with no status cleanUp restores the
            // same empty status it found.
            g_stash = model.status();
            if (!model.status())
                return;
            StatusResponse status = *model.status();
            // Only the VM list is emptied; the policy and the rest of the status stay as they
            // were.
            status.vms.clear();
            SceneStaging::setStatus(model, status);
            SceneStaging::recomputeRecency(model, QDateTime::currentDateTimeUtc());
        },
        [](AppModel &model) { SceneStaging::setStatus(model, g_stash); });
    // sheetVM is read when the view is built, using the model this sheet's prepare recorded.
    scenes << sheet(QStringLiteral("16-sheet-take-snapshot"), QSize(460, 260),
                    [](AppModel &model) { return SceneViews::takeSnapshotSheet(model, sheetVM()); });
    scenes << sheet(QStringLiteral("17-sheet-password"), QSize(440, 250),
                    [](AppModel &model) { return SceneViews::passwordSheet(model, sheetVM()); });
    scenes << sheet(QStringLiteral("18-sheet-diagnostics"), QSize(600, 540), diagnostics);
    scenes << sheet(QStringLiteral("19-sheet-setup-result"), QSize(520, 330),
                    [](AppModel &) { return SceneViews::sampleSetupResultSheet(); });
    return scenes;
}

// Reads the model's status once, when called, so a VM that appears later gets no scene. The VM
// scenes all share the live-02 number and are told apart by position.
QList<SnapshotScene> live(AppModel &model)
{
    using Page = PageFactory::Page;
    QList<SnapshotScene> scenes;
    scenes << page(QStringLiteral("live-01-overview"), SidebarItem::overview(), true, Page::overview);
    // With no status no VM scenes are added, and the list holds only the six fixed scenes.
    if (model.status()) {
        int position = 0;
        for (const VmEntry &vm : model.status()->vms)
            scenes << vmPage(liveVMSceneName(++position, vm.name), vm.uuid);
    }
    scenes << page(QStringLiteral("live-03-activity"), SidebarItem::activity(), false, Page::activity,
                   selectNewestEvent, clearActivitySelection);
    scenes << page(QStringLiteral("live-04-agents"), SidebarItem::agents(), true, Page::agents);
    scenes << page(QStringLiteral("live-05-settings"), SidebarItem::settings(), true, Page::settings);
    scenes << bare(QStringLiteral("live-06-menu-bar"), QSize(700, 470), false, menuBar);
    scenes << sheet(QStringLiteral("live-07-sheet-diagnostics"), QSize(600, 540), diagnostics);
    return scenes;
}

QString liveVMSceneName(int position, const QString &vmName)
{
    const QString prefix = QStringLiteral("live-02-vm-") + QString::number(position) + QLatin1Char('-');
    // The longer of the two image suffixes decides how much room is left.
    const int room = maximumFileNameBytes - int(QStringLiteral("-light.png").size()) - int(prefix.toUtf8().size());
    QString slug;
    int bytes = 0;
    const QString lower = vmName.toLower();
    // One dash per character, not per UTF-16 unit: a symbol outside the
    // basic plane is one character.
    const QList<uint> characters = lower.toUcs4();
    // Example: "Ubuntu 24.04" becomes "ubuntu-24-04", giving "live-02-vm-3-ubuntu-24-04". The loop
    // stops at the first character that would overflow room and does not skip ahead to a shorter
    // one.
    for (const uint code : characters) {
        const char32_t c = code;
        // A letter or number keeps its own UTF-8 width, so "é" counts 2 bytes; any other character
        // becomes a one-byte "-".
        const QString piece = QChar::isLetterOrNumber(c) ? QString::fromUcs4(&c, 1) : QStringLiteral("-");
        const int size = int(piece.toUtf8().size());
        if (bytes + size > room)
            break;
        slug += piece;
        bytes += size;
    }
    return prefix + slug;
}

} // namespace SnapshotScenes
