#pragma once

#include "daemon/ControlRecords.h"

#include <QString>

class AppModel;
class QWidget;

// The application's own views that the scenes show outside the page
// factory: the main window's detail column, the sheets and the sample setup
// report. Each gives a new widget the caller owns.
namespace SceneViews {

// The main window's detail column (notices above the page the model's
// selection and connection choose).
QWidget *detailView(AppModel &model);

QWidget *takeSnapshotSheet(AppModel &model, const VmEntry &vm);
QWidget *passwordSheet(AppModel &model, const VmEntry &vm);
QWidget *diagnosticsSheet(AppModel &model);

// The result sheet of a successful sample setup of Claude Code inside the
// Ubuntu sample VM, made anew (with a fresh identifier) on every call.
QWidget *sampleSetupResultSheet();

// The log of that sample setup, four lines with the bearer token masked.
QString sampleSetupLog();

} // namespace SceneViews
