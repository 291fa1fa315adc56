#include "tst_vm_fixture.h"

#include "mock/MockFixtures.h"
#include "shell/Theme.h"
#include "vm/VMDetailView.h"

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
};

void TestVMRender::rendersEveryState_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("state");
    QTest::newRow("running") << QString(MockFixtures::ubuntuUuid) << QString();
    QTest::newRow("stopped") << QString(MockFixtures::macUuid) << QString();
    QTest::newRow("suspended") << QString(MockFixtures::windowsUuid) << QString("suspended");
}

void TestVMRender::rendersEveryState()
{
    QFETCH(QString, uuid);
    QFETCH(QString, state);
    ModelTest::Harness h(AppModel::Mode::snapshot, false);
    QCoro::waitFor(h.model->prepareForSnapshots());
    if (!state.isEmpty()) {
        StatusResponse changed = *h.status();
        for (VmEntry &vm : changed.vms) {
            if (vm.uuid == uuid)
                vm.state = state;
        }
        h.model->apply(changed);
    }
    VMDetailView page(*h.model, uuid);
    QVERIFY(page.showsVM());
    page.resize(860, 700);
    // Grab the whole form, not only what the scroll area shows.
    QWidget *content = page.findChild<QScrollArea *>()->widget();
    for (Theme::Scheme scheme : {Theme::Scheme::light, Theme::Scheme::dark}) {
        page.show();
        content->resize(content->width(), content->sizeHint().height());
        const QImage image = Theme::render(content, scheme);
        QVERIFY(!image.isNull());
        QVERIFY(image.height() > 600);
        const QString dir = qEnvironmentVariable("QUORVEX_VM_RENDER_DIR");
        if (!dir.isEmpty()) {
            const QString name = QString("vm-%1-%2.png")
                                     .arg(QString::fromLatin1(QTest::currentDataTag()),
                                          scheme == Theme::Scheme::light ? "light" : "dark");
            QVERIFY(image.save(QDir(dir).filePath(name)));
        }
    }
}

QTEST_MAIN(TestVMRender)
#include "tst_vmrender.moc"
