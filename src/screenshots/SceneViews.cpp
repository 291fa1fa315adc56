#include "screenshots/SceneViews.h"

#include "model/AppModel.h"
#include "settings/DiagnosticsSheet.h"
#include "shell/MainWindow.h"
#include "vm/SnapshotsSection.h"
#include "vm/VMAgentSections.h"

#include <QDialog>
#include <QUuid>

namespace SceneViews {

namespace {

// A sheet drawn on its own: the dialog becomes a plain child widget so that
// the capture can place it in its picture.
QWidget *bare(QDialog *sheet)
{
    sheet->setWindowFlags(Qt::Widget);
    return sheet;
}

} // namespace

QWidget *detailView(AppModel &model)
{
    return new DetailView(model);
}

QWidget *takeSnapshotSheet(AppModel &model, const VmEntry &vm)
{
    return bare(new TakeSnapshotSheet(model, vm));
}

QWidget *passwordSheet(AppModel &model, const VmEntry &vm)
{
    return bare(new PasswordSheet(model, vm));
}

QWidget *diagnosticsSheet(AppModel &model)
{
    return bare(new DiagnosticsSheet(model));
}

QString sampleSetupLog()
{
    // The MCP address as a guest reaches the host on the hypervisor's shared
    // network; the token is never shown, not even in the sample.
    const QString url = QStringLiteral("http://10.211.55.2:7865/mcp");
    const QString config = QStringLiteral("/home/parallels/.claude.json");
    return QStringList{
        QStringLiteral("$ claude mcp add --transport http quorvex ") + url
            + QStringLiteral(" --header \"Authorization: Bearer ••••\""),
        QStringLiteral("Checked that Claude Code is installed in the guest: yes"),
        QStringLiteral("Wrote ") + config,
        QStringLiteral("Verified: ") + config + QStringLiteral(" contains server “quorvex”"),
    }.join(QLatin1Char('\n'));
}

QWidget *sampleSetupResultSheet()
{
    SetupReport report;
    report.id = QUuid::createUuid();
    report.agentName = QStringLiteral("Claude Code");
    report.vmName = QStringLiteral("Ubuntu 24.04");
    report.result.ok = true;
    report.result.message =
        QStringLiteral("Claude Code is set up inside “Ubuntu 24.04”. Restart Claude Code there to load it.");
    report.result.log = sampleSetupLog();
    return bare(new SetupResultSheet(report, {}));
}

} // namespace SceneViews
