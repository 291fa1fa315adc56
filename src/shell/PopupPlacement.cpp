#include "shell/PopupPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace PopupPlacement {

namespace {

// Where a span of `length` starting at `value` begins once moved inside
// [low, high]; a span longer than the range starts at its low end, so its
// beginning stays on the screen.
int clampSpan(int value, int length, int low, int high)
{
    return qMax(low, qMin(value, high - length + 1));
}

} // namespace

QPoint position(QSize size, const QRect &anchor, const QRect &available, Side preferred, int gap)
{
    const int x = clampSpan(anchor.x() + (anchor.width() - size.width()) / 2, size.width(), available.left(),
                            available.right());
    const int above = anchor.top() - gap - size.height();
    const int below = anchor.bottom() + 1 + gap;
    const bool fitsAbove = above >= available.top();
    const bool fitsBelow = below + size.height() - 1 <= available.bottom();
    int y = 0;
    if (preferred == Side::above)
        y = fitsAbove || !fitsBelow ? above : below;
    else
        y = fitsBelow || !fitsAbove ? below : above;
    // Neither side has room: the side with more of it, pulled inside.
    if (!fitsAbove && !fitsBelow) {
        const int roomAbove = anchor.top() - gap - available.top();
        const int roomBelow = available.bottom() - (anchor.bottom() + gap);
        y = roomAbove > roomBelow ? above : below;
    }
    return {x, clampSpan(y, size.height(), available.top(), available.bottom())};
}

void place(QWidget *popup, const QWidget *anchor, Side preferred, int gap)
{
    const QScreen *screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QRect available = screen ? screen->availableGeometry() : anchorRect;
    // A platform window knows its frame (none for a popup as a rule); created
    // now, the frame is counted and the whole window placed.
    popup->winId();
    popup->move(position(popup->frameGeometry().size(), anchorRect, available, preferred, gap));
}

} // namespace PopupPlacement
