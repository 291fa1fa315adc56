/*
 * Renders the sample VM page and three sheets into images with Theme::render in each colour
 * scheme, using a snapshot-mode harness whose data comes from prepareForSnapshots. Some rows first
 * change a VM's state or file an error in the inside scope through the test-access internals, then
 * build the page. The checks only require a non-null image of sufficient height. Files are written
 * only when the directory variable is set.
 */
#include "support/AppModelTestAccess.h"
#include "tst_vm_fixture.h"

#include "mock/MockFixtures.h"
#include "vm/SnapshotsSection.h"
#include "vm/VMAgentSections.h"
#include "vm/VMDetailView.h"
#include "widgets/Theme.h"

#include <QCoro/QCoroTask>

#include <QDir>
#include <QScrollArea>

using namespace VMTest;

// Renders the VM page of the sample data (a running VM with its inside
// agent, a stopped and a suspended one) in both schemes. Every render must
// produce a page; with QUORVEX_VM_RENDER_DIR set, the images are written
// there to be looked at.
class TestVMRender : public QObject
{
    Q_OBJECT

private slots:
    void rendersEveryState_data();
    void rendersEveryState();
    void rendersTheSheets();
};

void TestVMRender::rendersEveryState_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("insideError");
    QTest::newRow("running") << QString(MockFixtures::ubuntuUuid) << QString() << QString();
    QTest::newRow("stopped") << QString(MockFixtures::macUuid) << QString() << QString();
    QTest::newRow("suspended") << QString(MockFixtures::windowsUuid) << QString("suspended") << QString();
    // What a setup leaves behind when its section went away while it ran.
    QTest::newRow("running, setup failed unseen")
        << QString(MockFixtures::ubuntuUuid) << QString()
        << QString("Couldn’t set up Claude Code: the guest tools aren’t running, so the config can’t be written.");
}

void TestVMRender::rendersEveryState()
{
    QFETCH(QString, uuid);
    QFETCH(QString, state);
    QFETCH(QString, insideError);
    ModelTest::Harness h(AppModel::Mode::snapshot, false);
    // waitFor blocks until the prepareForSnapshots coroutine finishes, so the model holds the
    // sample data before any page is built.
    QCoro::waitFor(h.model->prepareForSnapshots());
    if (!insideError.isEmpty())
        internals(*h.model).setError(ErrorScope::inside(uuid), insideError);
    // Copies the current status, changes only the matching VM, and applies the copy through
    // internals, so the page receives the new state as an ordinary status update.
    if (!state.isEmpty()) {
        StatusResponse changed = *h.status();
        for (VmEntry &vm : changed.vms) {
            if (vm.uuid == uuid)
                vm.state = state;
        }
        internals(*h.model).apply(changed);
    }
    VMDetailView page(*h.model, uuid);
    QVERIFY(page.showsVM());
    page.resize(860, 700);
    // Grab the whole form, not only what the scroll area shows.
    QWidget *content = page.findChild<QScrollArea *>()->widget();
    for (Theme::Scheme scheme : {Theme::Scheme::light, Theme::Scheme::dark}) {
        page.show();
        // The content takes its size-hint height in each pass, which is what lets the rendered
        // image exceed 600 pixels.
        content->resize(content->width(), content->sizeHint().height());
        const QImage image = Theme::render(content, scheme);
        QVERIFY(!image.isNull());
        QVERIFY(image.height() > 600);
        const QString dir = qEnvironmentVariable("QUORVEX_VM_RENDER_DIR");
        if (!dir.isEmpty()) {
            // The data tag has ", " and spaces turned into hyphens, so "running, setup failed
            // unseen" in light becomes vm-running-setup-failed-unseen-light.png.
            const QString name = QString("vm-%1-%2.png")
                                     .arg(QString::fromLatin1(QTest::currentDataTag()).replace(", ", "-").replace(' ', '-'),
                                          scheme == Theme::Scheme::light ? "light" : "dark");
            QVERIFY(image.save(QDir(dir).filePath(name)));
        }
    }
}

void TestVMRender::rendersTheSheets()
{
    ModelTest::Harness h(AppModel::Mode::snapshot, false);
    QCoro::waitFor(h.model->prepareForSnapshots());
    const VmEntry vm = *h.model->vm(QString(MockFixtures::ubuntuUuid));
    SnapshotsSection snapshots(*h.model, vm);
    PasswordSection password(*h.model, vm);
    internals(*h.model).setError(ErrorScope::snapshots(vm.uuid), "The snapshot couldn’t be taken: not enough disk space.");
    TakeSnapshotSheet *take = snapshots.openTakeSheet();
    // Set again after openTakeSheet, so the error is certainly in the model when the take sheet is
    // rendered.
    internals(*h.model).setError(ErrorScope::snapshots(vm.uuid), "The snapshot couldn’t be taken: not enough disk space.");
    PasswordSheet *sign = password.openSheet();
    // The setup log contains several lines, one of them an Authorization bearer line, so the
    // render covers multi-line output with such a line in it.
    SetupResultSheet result(SetupReport{QUuid::createUuid(), "Codex", vm.name,
                                        SetupResult{true, std::nullopt,
                                                    QString("Connecting to the guest…\nAuthorization: Bearer qvx_abc\n"
                                                            "Wrote ~/.codex/config.toml\nDone.")}},
                            {});
    const QList<QPair<QString, QWidget *>> sheets = {{"take", take}, {"password", sign}, {"setup", &result}};
    for (const auto &[name, sheet] : sheets) {
        for (Theme::Scheme scheme : {Theme::Scheme::light, Theme::Scheme::dark}) {
            const QImage image = Theme::render(sheet, scheme);
            QVERIFY(!image.isNull());
            const QString dir = qEnvironmentVariable("QUORVEX_VM_RENDER_DIR");
            if (!dir.isEmpty())
                QVERIFY(image.save(QDir(dir).filePath(
                    QString("sheet-%1-%2.png").arg(name, scheme == Theme::Scheme::light ? "light" : "dark"))));
        }
    }
}

QTEST_MAIN(TestVMRender)
#include "tst_vmrender.moc"
