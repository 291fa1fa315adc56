/*
 * Draws a still replica of the tray menu: a row of three icon samples with captions, then a main
 * menu panel and, beside it, the first VM's submenu. mainRows() and submenuRows() turn a fresh
 * MenuBarMenuModel, built from the AppModel on every call, into flat Row lists. paintEvent hands
 * those lists to paintPanel(), which draws each row top-down. panelHeight() sizes each frame by
 * adding up the same per-row steps that paintPanel() advances by, so the frame fits its rows
 * exactly. The constructor ties the model's change signals to update(), so the picture is redrawn
 * whenever the model changes.
 */
#include "screenshots/MenuBarSnapshot.h"

#include "model/AppModel.h"
#include "shell/MenuBarMenu.h"
#include "widgets/SymbolIcon.h"
#include "widgets/Theme.h"

#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>


namespace {

// Titles of the fixed rows; kAgentWorking is appended to a VM's name while that VM's agent is
// active.
const QString kAgentWorking = QStringLiteral(", agent working");
const QString kPauseAll = QStringLiteral("Pause All Agents");
const QString kOpen = QStringLiteral("Open Quorvex…");
const QString kSettings = QStringLiteral("Settings…");
const QString kQuit = QStringLiteral("Quit Quorvex");
const QString kAllowControl = QStringLiteral("Allow Agent Control");
const QString kTakeBack = QStringLiteral("Take Back Control");
const QString kShowIn = QStringLiteral("Show in Quorvex…");

// The shortcuts as this platform's menus spell them, the same key sequences
// the real menu carries.
QString shortcutText(const QKeySequence &sequence)
{
    return sequence.toString(QKeySequence::NativeText);
}

// A separator row carries only its flag; paintPanel draws it as a faint line and moves down by
// separatorHeight.
MenuBarSnapshot::Row separator()
{
    MenuBarSnapshot::Row row;
    row.separator = true;
    return row;
}

MenuBarSnapshot::Row item(const QString &title)
{
    MenuBarSnapshot::Row row;
    row.title = title;
    return row;
}

// panelInset pads all four sides of a panel; separatorHeight is the vertical step a separator
// takes in place of a full row.
constexpr int panelInset = 5;
constexpr int separatorHeight = 9;

QFont rowFont()
{
    return Theme::font(Theme::TextStyle::body);
}

int rowHeight()
{
    // The extra 6 pixels give 3 above and 3 below the text; paintPanel uses the same split through
    // textTop and textHeight.
    return QFontMetrics(rowFont()).height() + 6;
}

int panelHeight(const QList<MenuBarSnapshot::Row> &rows)
{
    // Example: a headline, a separator and one item with a 16-pixel font height give 10 + 22 + 9 +
    // 22 = 63.
    int height = 2 * panelInset;
    for (const auto &row : rows)
        height += row.separator ? separatorHeight : rowHeight();
    return height;
}

void paintPanel(QPainter &painter, const QRect &frame, const QList<MenuBarSnapshot::Row> &rows, qreal dpr)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // A soft shadow, 4 pixels down, fading out over about 10 pixels.
    for (int i = 10; i >= 1; --i) {
        QPainterPath shadow;
        shadow.addRoundedRect(QRectF(frame).translated(0, 4).adjusted(-i, -i, i, i), 9 + i, 9 + i);
        // The rings are layered from the widest to the narrowest. At i = 10 the alpha is
        // int(0.918) = 0, and at i = 1 it is int(9.18) = 9, so the shadow darkens toward the
        // panel.
        painter.fillPath(shadow, QColor(0, 0, 0, int(255 * 0.18 * (11 - i) / 10.0 / 5.0)));
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(frame), 9, 9);
    painter.fillPath(shape, Theme::palette(Theme::current()).color(QPalette::Active, QPalette::Window));
    QPainterPath border;
    // The border is inset by half a pixel so that the 1-pixel pen falls on whole pixels inside the
    // fill.
    border.addRoundedRect(QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5), 8.5, 8.5);
    painter.setPen(QPen(Theme::withAlpha(Theme::color(Theme::Color::label), 0.14), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(border);

    const QFont font = rowFont();
    QFont checkFont = font;
    checkFont.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(font);
    const int height = rowHeight();
    int y = frame.top() + panelInset;
    const int left = frame.left() + panelInset;
    const int width = frame.width() - 2 * panelInset;
    // y advances by exactly the steps panelHeight() counted, so the last row ends panelInset above
    // the bottom of the frame.
    for (const auto &row : rows) {
        if (row.separator) {
            painter.fillRect(QRect(left + 8, y + 4, width - 16, 1), Theme::withAlpha(Theme::color(Theme::Color::label), 0.1));
            y += separatorHeight;
            continue;
        }
        const QRect box(left, y, width, height);
        if (row.highlighted) {
            QPainterPath highlight;
            highlight.addRoundedRect(QRectF(box), 5, 5);
            painter.fillPath(highlight, Theme::color(Theme::Color::accent));
        }
        // A disabled row keeps the secondary colour even when it is highlighted; only an enabled
        // highlighted row gets white ink.
        const QColor ink = row.disabled ? Theme::color(Theme::Color::secondaryLabel)
            : row.highlighted           ? QColor(Qt::white)
                                        : Theme::color(Theme::Color::label);
        int x = box.left() + 6;
        const int textTop = box.top() + 3;
        const int textHeight = height - 6;
        painter.setPen(ink);
        painter.setFont(checkFont);
        if (row.checked)
            painter.drawText(QRect(x, textTop, 12, textHeight), Qt::AlignCenter, QStringLiteral("✓"));
        // The 12-pixel check column is reserved on every row, so titles line up whether or not a
        // row is checked.
        x += 12 + 6;
        // The symbol is sized to the font's ascent and centred in an 18-pixel column; that column
        // is taken only when the row has a symbol.
        const int symbolSize = metrics.ascent();
        if (row.symbol) {
            painter.drawPixmap(x + (18 - symbolSize) / 2, textTop + (textHeight - symbolSize) / 2,
                               SymbolIcon::pixmap(*row.symbol, symbolSize, ink, dpr));
            x += 18 + 6;
        }
        // The right edge shrinks first for the chevron and then for the shortcut; the title gets
        // whatever width is left.
        int right = box.right() - 6;
        if (row.submenu) {
            const int chevron = 10;
            painter.drawPixmap(right - chevron, textTop + (textHeight - chevron) / 2,
                               SymbolIcon::pixmap(QStringLiteral("chevron.right"), chevron, ink, dpr));
            right -= chevron + 6;
        }
        painter.setFont(font);
        if (row.shortcut) {
            const int shortcutWidth = metrics.horizontalAdvance(*row.shortcut);
            painter.setPen(Theme::color(Theme::Color::secondaryLabel));
            painter.drawText(QRect(right - shortcutWidth, textTop, shortcutWidth, textHeight),
                             Qt::AlignRight | Qt::AlignVCenter, *row.shortcut);
            right -= shortcutWidth + 6;
        }
        // Example: x = 35 and right = 200 give a title width of 153. When the space runs out, the
        // width is clamped to 0 instead of going negative.
        const int titleWidth = std::max(0, right - 12 - x);
        painter.setPen(ink);
        painter.drawText(QRect(x, textTop, titleWidth, textHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(row.title, Qt::ElideRight, titleWidth));
        y += height;
    }
    painter.restore();
}

} // namespace

MenuBarSnapshot::MenuBarSnapshot(AppModel &model, QWidget *parent) : QWidget(parent), m_model(&model)
{
    // Any of these four model changes can alter a headline, a VM row or the pause state, so each
    // one schedules a repaint.
    for (auto signal : {&AppModel::statusChanged, &AppModel::recentAgentVMsChanged, &AppModel::connectionChanged,
                        &AppModel::menuHeadlineChanged})
        connect(&model, signal, this, qOverload<>(&QWidget::update));
}

QList<MenuBarSnapshot::IconSample> MenuBarSnapshot::iconSamples()
{
    return {
        {QStringLiteral("cpu"), QStringLiteral("Idle")},
        {QStringLiteral("cpu.fill"), QStringLiteral("Agents working")},
        {QStringLiteral("pause.circle"), QStringLiteral("Agents paused")},
    };
}

QList<MenuBarSnapshot::Row> MenuBarSnapshot::mainRows() const
{
    QList<Row> rows;
    // m_model is a QPointer, so it becomes null once the model is destroyed; an empty list then
    // leaves the panel without rows.
    if (!m_model)
        return rows;
    const MenuBarMenuModel menu(*m_model);
    Row headline = item(menu.headline);
    headline.disabled = true;
    rows << headline << separator();
    for (const auto &vm : menu.vms) {
        Row row = item(vm.name + (vm.agentActive ? kAgentWorking : QString()));
        row.symbol = vm.symbol;
        row.submenu = true;
        // Only the first VM is highlighted, matching the submenu that submenuRows() builds from
        // that same VM.
        row.highlighted = vm.uuid == menu.vms.first().uuid;
        rows << row;
    }
    rows << separator();
    Row pause = item(kPauseAll);
    pause.checked = menu.agentsPaused;
    rows << pause << separator();
    rows << item(kOpen);
    Row settings = item(kSettings);
    settings.shortcut = shortcutText(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    rows << settings << separator();
    Row quit = item(kQuit);
    quit.shortcut = shortcutText(QKeySequence(Qt::CTRL | Qt::Key_Q));
    rows << quit;
    return rows;
}

QList<MenuBarSnapshot::Row> MenuBarSnapshot::submenuRows() const
{
    QList<Row> rows;
    if (!m_model)
        return rows;
    const MenuBarMenuModel menu(*m_model);
    // With no VM there is no submenu; paintEvent sees the empty list and skips the second panel.
    if (menu.vms.isEmpty())
        return rows;
    const auto &vm = menu.vms.first();
    Row state = item(vm.stateLine);
    state.disabled = true;
    rows << state << separator();
    Row allow = item(kAllowControl);
    allow.checked = vm.controlAllowed;
    Row takeBack = item(kTakeBack);
    takeBack.checked = vm.paused;
    // Take Back Control stays checked whenever the VM is paused, but it is greyed out while the
    // global pause holds it.
    takeBack.disabled = vm.pauseLockedByGlobal;
    rows << allow << takeBack << separator();
    if (vm.power)
        rows << item(vm.power->title);
    rows << item(kShowIn);
    return rows;
}

void MenuBarSnapshot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The device pixel ratio is passed to SymbolIcon so the symbols are rendered at the screen's
    // real pixel density.
    const qreal dpr = painter.device()->devicePixelRatioF();
    const int margin = 20;

    // The icon samples.
    const QFont captionFont = Theme::font(Theme::TextStyle::caption);
    const QFontMetrics captionMetrics(captionFont);
    int x = margin;
    const int iconTop = margin;
    const int iconHeight = 22;
    for (const IconSample &sample : iconSamples()) {
        QPainterPath tile;
        tile.addRoundedRect(QRectF(x, iconTop, 30, iconHeight), 5, 5);
        painter.fillPath(tile, Theme::withAlpha(Theme::color(Theme::Color::label), 0.1));
        const int symbolSize = 16;
        painter.drawPixmap(x + (30 - symbolSize) / 2, iconTop + (iconHeight - symbolSize) / 2,
                           SymbolIcon::pixmap(sample.symbol, symbolSize, Theme::Color::label, dpr));
        // Each sample takes a 30-pixel tile, an 8-pixel gap, its caption, then an 18-pixel gap
        // before the next tile.
        x += 30 + 8;
        const int captionWidth = captionMetrics.horizontalAdvance(sample.caption);
        painter.setFont(captionFont);
        painter.setPen(Theme::color(Theme::Color::secondaryLabel));
        painter.drawText(QRect(x, iconTop, captionWidth, iconHeight), Qt::AlignLeft | Qt::AlignVCenter, sample.caption);
        x += captionWidth + 18;
    }

    // The open menu and the first VM's submenu beside it.
    const int menuTop = iconTop + iconHeight + 14;
    const QList<Row> main = mainRows();
    paintPanel(painter, QRect(margin, menuTop, mainPanelWidth, panelHeight(main)), main, dpr);
    const QList<Row> submenu = submenuRows();
    // The submenu sits 2 pixels right of the main panel's edge and 34 pixels lower than its top.
    if (!submenu.isEmpty())
        paintPanel(painter, QRect(margin + mainPanelWidth + 2, menuTop + 34, submenuPanelWidth, panelHeight(submenu)),
                   submenu, dpr);
}
