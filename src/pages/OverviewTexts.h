#pragma once

#include "model/AppModel.h"

#include <QColor>
#include <QString>

#include <optional>

// The overview's computed texts, all read from the model on every call.
namespace OverviewTexts {

// Tile 1: the VM count, its title and how many run.
QString vmCountText(const AppModel &model);
QString vmTitle(const AppModel &model);
QString runningText(const AppModel &model);
// Tile 2: today's agent actions ("+" when the count may miss some) and failures.
QString actionsTodayText(const AppModel &model);
QString failedTodayText(const AppModel &model);
// Tile 3.
QString activeValue(const AppModel &model);
QString activeDetail(const AppModel &model);
bool activeHighlight(const AppModel &model);

// Whether the model presents sample data rather than a daemon's.
bool showsSampleData(const AppModel &model);
// The daemon's status line and its dot.
QString statusText(const AppModel &model);
enum class StatusTone { blue, green, purple, orange };
StatusTone statusTone(const AppModel &model);

// Parallels Desktop rows: "Unknown" when the status does not say.
QString parallelsVersion(const AppModel &model);
QString parallelsEdition(const AppModel &model);

// The VM that "Choose a VM" opens: the first running one, else the first.
std::optional<QString> vmToChoose(const AppModel &model);

} // namespace OverviewTexts
