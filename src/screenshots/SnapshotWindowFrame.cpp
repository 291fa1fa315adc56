/*
 * Draws a still imitation of the main window around a real page, for screenshots.
 * SnapshotWindowFrame stacks a SnapshotTitleBar and a hairline above a row made of a
 * SnapshotSidebar, a vertical hairline and the detail column, with an optional NoticeStack above
 * the content. The title bar paints everything itself on each repaint, reading its title, subtitle
 * and pause state from the model. The sidebar instead rebuilds its child widgets, among them real
 * VMSidebarRow and SidebarFooter widgets, whenever the VM list model or the connection changes,
 * and records its entries and its selected entry as text so they can be checked without pixels.
 */
#include "screenshots/SnapshotWindowFrame.h"

#include "daemon/OSNames.h"
#include "daemon/PowerState.h"
#include "model/AppModel.h"
#include "model/VMListModel.h"
#include "shell/MainWindow.h"
#include "shell/Notices.h"
#include "shell/Sidebar.h"
#include "widgets/FormLayout.h"
#include "widgets/SymbolIcon.h"
#include "widgets/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

const QString kSampleData = QStringLiteral("Sample data");
const QString kEvents = QStringLiteral(" events");
const QString kVirtualMachinesHeader = QStringLiteral("Virtual Machines");
const QString kSetupHeader = QStringLiteral("Setup");
const QString kNoVirtualMachines = QStringLiteral("No virtual machines");
const QString kWaitingForDaemon = QStringLiteral("Waiting for the daemon");

// A hairline in the label colour at a tenth of its strength.
class Rule final : public QWidget {
public:
    explicit Rule(Qt::Orientation orientation, QWidget *parent = nullptr) : QWidget(parent)
    {
        // The line is one pixel across; its length follows the layout.
        if (orientation == Qt::Horizontal)
            setFixedHeight(1);
        else
            setFixedWidth(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::withAlpha(Theme::color(Theme::Color::label), 0.1));
    }
};

QColor underPageBackground()
{
    // Fixed greys for the area behind pages, picked by the current scheme; the sidebar paints this
    // at 55% alpha.
    return Theme::current() == Theme::Scheme::light ? QColor(0xdc, 0xdc, 0xe0) : QColor(0x1a, 0x1a, 0x1c);
}

void paintWhite(QWidget *content)
{
    // A VMSidebarRow is switched to its own selected look instead of being recoloured from
    // outside.
    if (auto *vmRow = qobject_cast<VMSidebarRow *>(content)) {
        vmRow->setSelected(true);
        return;
    }
    // Everything in a selected row reads white on the accent.
    auto whiten = [](QWidget *widget) {
        QPalette p = widget->palette();
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(role, Qt::white);
        widget->setPalette(p);
    };
    whiten(content);
    // Every QLabel and SymbolView anywhere below content is recoloured directly, not only content
    // itself.
    for (QLabel *label : content->findChildren<QLabel *>())
        whiten(label);
    for (SymbolView *symbol : content->findChildren<SymbolView *>())
        symbol->setTint(QColor(Qt::white));
    // findChildren does not return content itself, so a bare SymbolView is tinted here.
    if (auto *symbol = qobject_cast<SymbolView *>(content))
        symbol->setTint(QColor(Qt::white));
}

// One sidebar row: its content on a rounded accent background when selected.
class SidebarRow final : public QWidget {
public:
    SidebarRow(bool selected, QWidget *content, QWidget *parent = nullptr) : QWidget(parent), m_selected(selected)
    {
        auto *layout = new QHBoxLayout(this);
        // Pads the content inside the accent shape; a selected row whitens its content once, here
        // in the constructor.
        layout->setContentsMargins(8, 5, 8, 5);
        layout->addWidget(content);
        if (selected)
            paintWhite(content);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // An unselected row paints nothing, so the sidebar background shows through.
        if (!m_selected)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The accent fills the whole row, with 6-pixel corners.
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, Theme::color(Theme::Color::accent));
    }

private:
    bool m_selected;
};

// A fixed entry's label: its symbol in a 20-pixel column, then its title.
QWidget *destinationLabel(const QString &title, const QString &symbol)
{
    auto *label = new QWidget;
    auto *layout = new QHBoxLayout(label);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    auto *icon = new SymbolView(symbol, 16, Theme::Color::accent);
    // The symbol draws at 16 but sits in a 20-pixel column, so the titles line up.
    icon->setFixedWidth(20);
    layout->addWidget(icon);
    layout->addWidget(plainLabel(title), 1);
    return label;
}

QLabel *header(const QString &text)
{
    auto *label = plainLabel(text);
    label->setFont(Theme::font(Theme::TextStyle::caption, QFont::DemiBold));
    Theme::setForeground(label, Theme::Color::secondaryLabel);
    // The 14-pixel top margin separates each section from the rows above it.
    label->setContentsMargins(10, 14, 10, 2);
    return label;
}

} // namespace

// ---- title bar

SnapshotTitleBar::SnapshotTitleBar(AppModel &model, const SidebarItem &selection, QWidget *parent)
    : QWidget(parent), m_model(&model), m_selection(selection)
{
    setFixedHeight(barHeight);
    // The title, subtitle and pause symbol are read during each paint, so any status, feed or
    // connection change triggers a repaint; qOverload picks the argument-less update.
    for (auto signal : {&AppModel::statusChanged, &AppModel::feedChanged, &AppModel::connectionChanged})
        connect(&model, signal, this, qOverload<>(&QWidget::update));
}

QString SnapshotTitleBar::title() const
{
    // Empty once the model is gone, since a QPointer reads null after its object is destroyed.
    return m_model ? DetailView::title(*m_model, m_selection) : QString();
}

QString SnapshotTitleBar::subtitle() const
{
    if (!m_model)
        return {};
    // A VM selection whose VM the model does not know falls through to the sample-data rule below.
    if (m_selection.kind == SidebarItem::Kind::vm) {
        if (const auto vm = m_model->vm(m_selection.vmId))
            return osDisplayName(*vm) + QStringLiteral(" · ") + PowerState::parse(vm->state).label();
    }
    if (m_selection.kind == SidebarItem::Kind::activity)
        return QString::number(m_model->feed().events().size()) + kEvents;
    // "Sample data" appears in mock mode, or in snapshot mode when the snapshot is not live, and
    // then only while the daemon is reachable; otherwise the subtitle is empty.
    const bool sampleData = m_model->mode() == AppModel::Mode::mock
        || (m_model->mode() == AppModel::Mode::snapshot && !m_model->liveSnapshot());
    return sampleData && m_model->isDaemonReachable() ? kSampleData : QString();
}

QString SnapshotTitleBar::pauseSymbol() const
{
    // Each check guards the next: no model or no status reads as not paused.
    const bool paused = m_model && m_model->status() && m_model->status()->policy.agentsPaused;
    return paused ? QStringLiteral("play.circle") : QStringLiteral("pause.circle");
}

void SnapshotTitleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The Active colour group makes the bar look like that of a focused window, whatever the focus
    // really is.
    painter.fillRect(rect(), palette().color(QPalette::Active, QPalette::Window));

    // The window buttons, in the colours they have on an active window.
    const QColor circles[] = {QColor::fromRgbF(1.0f, 0.37f, 0.34f), QColor::fromRgbF(1.0f, 0.74f, 0.18f),
                              QColor::fromRgbF(0.16f, 0.79f, 0.25f)};
    // The circles are 12 pixels, centred at y = (52 - 12) / 2 = 20 and placed at x = 14, 34 and
    // 54.
    const int circleTop = (barHeight - 12) / 2;
    int x = 14;
    painter.setPen(Qt::NoPen);
    for (const QColor &color : circles) {
        painter.setBrush(color);
        painter.drawEllipse(QRectF(x, circleTop, 12, 12));
        x += 12 + 8;
    }

    // Trailing symbols first, so the titles know where to stop.
    const int symbolSize = QFontMetrics(Theme::font(Theme::TextStyle::title3)).height();
    // Pixmaps are made at the device's pixel ratio, so the symbols stay sharp on high-density
    // output.
    const qreal dpr = painter.device()->devicePixelRatioF();
    int right = width() - 14;
    const int symbolTop = (barHeight - symbolSize) / 2;
    // The first symbol drawn is the rightmost. With width 1200 and symbol size 20, right goes
    // 1186, 1160 (refresh drawn), 1146, 1120 (pause drawn), 1106.
    for (const QString &symbol : {QStringLiteral("arrow.clockwise"), pauseSymbol()}) {
        right -= 6 + symbolSize;
        painter.drawPixmap(right, symbolTop,
                           SymbolIcon::pixmap(symbol, symbolSize, Theme::Color::secondaryLabel, dpr));
        right -= 6 + 8;
    }

    const int titleLeft = 14 + 228 + 8;
    // In that example the titles get 1106 - 250 = 856 pixels; on a narrow bar the width is clamped
    // at 0.
    const int titleWidth = std::max(0, right - titleLeft);
    const QFont titleFont = Theme::font(Theme::TextStyle::headline, QFont::DemiBold);
    const QFont subtitleFont = Theme::font(Theme::TextStyle::caption);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);
    const QString sub = subtitle();
    // The title, or the title and subtitle together, are centred as one block.
    const int blockHeight = titleMetrics.height() + (sub.isEmpty() ? 0 : subtitleMetrics.height());
    int y = (barHeight - blockHeight) / 2;
    painter.setFont(titleFont);
    painter.setPen(Theme::color(Theme::Color::label));
    // Both lines are elided on the right to fit titleWidth.
    painter.drawText(QRect(titleLeft, y, titleWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(title(), Qt::ElideRight, titleWidth));
    if (!sub.isEmpty()) {
        y += titleMetrics.height();
        painter.setFont(subtitleFont);
        painter.setPen(Theme::color(Theme::Color::secondaryLabel));
        painter.drawText(QRect(titleLeft, y, titleWidth, subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         subtitleMetrics.elidedText(sub, Qt::ElideRight, titleWidth));
    }
}

// ---- sidebar

SnapshotSidebar::SnapshotSidebar(AppModel &model, const SidebarItem &selection, QWidget *parent)
    : QWidget(parent), m_model(&model), m_selection(selection), m_vms(new VMListModel(&model, this)),
      m_layout(new QVBoxLayout(this))
{
    setFixedWidth(columnWidth);
    m_layout->setContentsMargins(10 - 6, 10, 10 - 6, 0); // the rows add 6 of their own
    m_layout->setSpacing(2);
    // Builds the column once now, then again on every signal below.
    rebuild();
    // The VM rows come from the list model, which follows the model first.
    connect(m_vms, &QAbstractItemModel::modelReset, this, &SnapshotSidebar::rebuild);
    connect(m_vms, &QAbstractItemModel::rowsInserted, this, &SnapshotSidebar::rebuild);
    connect(m_vms, &QAbstractItemModel::rowsRemoved, this, &SnapshotSidebar::rebuild);
    connect(m_vms, &QAbstractItemModel::rowsMoved, this, &SnapshotSidebar::rebuild);
    connect(m_vms, &QAbstractItemModel::layoutChanged, this, &SnapshotSidebar::rebuild);
    connect(m_vms, &QAbstractItemModel::dataChanged, this, &SnapshotSidebar::rebuild);
    // The placeholder text depends on isDaemonReachable, so connection changes rebuild the column
    // too.
    connect(&model, &AppModel::connectionChanged, this, &SnapshotSidebar::rebuild);
}

QStringList SnapshotSidebar::entries() const
{
    return m_entries;
}

std::optional<QString> SnapshotSidebar::selectedEntry() const
{
    return m_selected;
}

QWidget *SnapshotSidebar::row(const SidebarItem &item, QWidget *content, const QString &entry)
{
    // Plain items match by kind; a VM only by the very same identifier text.
    const bool selected = item == m_selection;
    // If several items match, the last one wins; a selection that matches nothing leaves
    // m_selected empty.
    if (selected)
        m_selected = entry;
    m_entries.append(entry);
    // The row is returned without a parent; adding it to the layout gives it one.
    return new SidebarRow(selected, content);
}

void SnapshotSidebar::rebuild()
{
    // Deletes every widget in the column, footer included; stretch items have no widget and are
    // deleted alone.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Entries and selection are reset so that they describe only the rows built now.
    m_entries.clear();
    m_selected.reset();
    // With the model gone the column stays empty and entries() returns an empty list.
    if (!m_model)
        return;
    const AppModel &model = *m_model;

    // The footer reaches 6 pixels further out than the rows. Layout margins
    // cannot be negative (Qt reads that as "the style's default"), so the
    // column's margin is the footer's and the rows sit 6 pixels further in.
    auto *rowsBox = new QWidget;
    auto *rows = new QVBoxLayout(rowsBox);
    rows->setContentsMargins(6, 0, 6, 0);
    rows->setSpacing(2);

    // Top destinations, then the VM section, then the setup section: the same order in which the
    // entries are appended.
    for (const auto &destination : SidebarTexts::topDestinations())
        rows->addWidget(row(destination.item, destinationLabel(destination.title, destination.systemImage),
                            destination.title));

    rows->addWidget(header(kVirtualMachinesHeader));
    m_entries.append(QStringLiteral("header: ") + kVirtualMachinesHeader);

    const int vmCount = m_vms->rowCount();
    if (vmCount == 0) {
        // The placeholder appears only when there are no VMs. It counts as an entry but is never a
        // row, so it is never selected.
        const QString text = model.isDaemonReachable() ? kNoVirtualMachines : kWaitingForDaemon;
        auto *placeholder = plainLabel(text);
        placeholder->setFont(Theme::font(Theme::TextStyle::callout));
        Theme::setForeground(placeholder, Theme::Color::secondaryLabel);
        placeholder->setContentsMargins(10, 4, 10, 4);
        rows->addWidget(placeholder);
        m_entries.append(text);
    }
    for (int i = 0; i < vmCount; ++i) {
        // The row shows what the main window's row shows: agent activity,
        // the VM's own pause unless all agents are paused, the power state.
        const QModelIndex index = m_vms->index(i, 0);
        const QString uuid = index.data(VMListModel::UuidRole).toString();
        auto *vmRow = new VMSidebarRow;
        // The row fills itself from the list model's index, as the main window's rows do.
        vmRow->update(index);
        rows->addWidget(row(SidebarItem::vm(uuid), vmRow, QStringLiteral("vm: ") + uuid));
    }

    rows->addWidget(header(kSetupHeader));
    m_entries.append(QStringLiteral("header: ") + kSetupHeader);
    for (const auto &destination : SidebarTexts::setupDestinations())
        rows->addWidget(row(destination.item, destinationLabel(destination.title, destination.systemImage),
                            destination.title));

    m_layout->addWidget(rowsBox);
    // The stretch pushes the footer to the bottom of the column.
    m_layout->addStretch(1);
    m_layout->addWidget(new SidebarFooter(*m_model));
    m_entries.append(QStringLiteral("footer"));
}

void SnapshotSidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The under-page grey at 55% alpha.
    painter.fillRect(rect(), Theme::withAlpha(underPageBackground(), 0.55));
}

// ---- frame

SnapshotWindowFrame::SnapshotWindowFrame(AppModel &model, const SidebarItem &selection, bool showsDetailChrome,
                                         QWidget *content, QWidget *parent)
    : QWidget(parent), m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    // Zero margins and spacing let the rules and columns meet edge to edge.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_titleBar = new SnapshotTitleBar(model, selection);
    layout->addWidget(m_titleBar);
    layout->addWidget(new Rule(Qt::Horizontal));

    auto *columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    m_sidebar = new SnapshotSidebar(model, selection);
    columns->addWidget(m_sidebar);
    columns->addWidget(new Rule(Qt::Vertical));

    auto *detail = new QVBoxLayout;
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(0);
    // Empty-state scenes pass false here because their detail view draws its own notices;
    // m_notices then stays null.
    if (showsDetailChrome) {
        m_notices = new NoticeStack(model);
        detail->addWidget(m_notices);
    }
    // The content takes all remaining height; the layout makes it a child of this frame, which
    // deletes it with itself.
    detail->addWidget(content, 1);
    columns->addLayout(detail, 1);
    layout->addLayout(columns, 1);
}
