#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a popup the app positions itself opens: centred on its anchor, on the
// preferred side of it, turned to the other side when the preferred one has
// no room on the anchor's screen, and kept inside that screen's available
// area (a window at the top of the screen would otherwise push a popup above
// it off the screen).
namespace PopupPlacement {

enum class Side { above, below };

// The top-left corner for a popup of `size` beside `anchor` (global
// coordinates), `gap` pixels away from it, within `available`.
QPoint position(QSize size, const QRect &anchor, const QRect &available, Side preferred, int gap = 4);

// Moves the top-level `popup` beside `anchor` within the available geometry
// of the anchor's screen.
void place(QWidget *popup, const QWidget *anchor, Side preferred, int gap = 4);

} // namespace PopupPlacement
