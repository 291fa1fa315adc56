/*
 * Builds the main window's sidebar. SidebarTexts derives the footer's line, colour and tooltip
 * from the model's connection state and from whether it runs on sample data. VMSidebarRow draws
 * one VM from a VMListModel index. SidebarFooter recomputes its line on model signals and paints a
 * coloured dot beside it. SidebarView fills a QListWidget with destinations, section headers and
 * VM rows, and refills it only when the ordered VM identifiers or the placeholder change;
 * otherwise it refreshes rows in place. Selection flows both ways, guarded by m_following. A debug
 * layout line is queued and deduplicated, then written to standard error.
 */
#include "shell/Sidebar.h"

#include "daemon/OSNames.h"
#include "daemon/PowerState.h"
#include "model/AppModel.h"
#include "model/VMListModel.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FormLayout.h"
#include "widgets/StateMarks.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include <cstdio>

namespace SidebarTexts {

// Built once on first call and returned by reference. Its order is the order rebuild adds these
// rows above the VM header.
const QList<Destination> &topDestinations()
{
    static const QList<Destination> list{
        {SidebarItem::overview(), QStringLiteral("Overview"), QStringLiteral("gauge.with.dots.needle.33percent")},
        {SidebarItem::activity(), QStringLiteral("Activity"), QStringLiteral("list.bullet.rectangle.portrait")},
    };
    return list;
}

// Built once like topDestinations. rebuild places these after the Setup header, at the bottom of
// the list.
const QList<Destination> &setupDestinations()
{
    static const QList<Destination> list{
        {SidebarItem::agents(), QStringLiteral("Agents"), QStringLiteral("sparkles")},
        {SidebarItem::settings(), QStringLiteral("Settings"), QStringLiteral("gearshape")},
    };
    return list;
}

// True for the mock backend, and for snapshot mode only while the snapshot is not live. A live
// snapshot, or any other mode, counts as real data.
bool sampleData(const AppModel &model)
{
    return model.mode() == AppModel::Mode::mock || (model.mode() == AppModel::Mode::snapshot && !model.liveSnapshot());
}

// Keyed on the connection kind alone. In the connected case the sample-data check comes first, so
// mock mode never shows a daemon version.
QString footerText(const AppModel &model)
{
    switch (model.connection().kind()) {
    case ConnectionState::Kind::checking:
        return QStringLiteral("Connecting…");
    case ConnectionState::Kind::starting:
        return QStringLiteral("Starting daemon…");
    case ConnectionState::Kind::connected:
        if (sampleData(model))
            return QStringLiteral("Sample data (--mock)");
        // With a version string of "1.4" the line reads "Daemon running · v1.4". Without a
        // version, the bare text follows.
        if (const auto version = model.daemonVersion())
            return QStringLiteral("Daemon running · v") + *version;
        return QStringLiteral("Daemon running");
    case ConnectionState::Kind::noCLI:
        return QStringLiteral("Command-line tool not installed");
    case ConnectionState::Kind::notRunning:
        return QStringLiteral("Daemon not running");
    }
    return {};
}

// Mirrors footerText case for case. Checking and starting share blue, and connected splits into
// purple for sample data and green otherwise.
Theme::Color footerColor(const AppModel &model)
{
    switch (model.connection().kind()) {
    case ConnectionState::Kind::checking:
    case ConnectionState::Kind::starting:
        return Theme::Color::blue;
    case ConnectionState::Kind::connected:
        return sampleData(model) ? Theme::Color::purple : Theme::Color::green;
    case ConnectionState::Kind::noCLI:
        return Theme::Color::red;
    case ConnectionState::Kind::notRunning:
        return Theme::Color::orange;
    }
    return Theme::Color::blue;
}

QString footerHelp(const AppModel &model)
{
    if (sampleData(model))
        return QStringLiteral("Running on built-in sample data; nothing here talks to Parallels Desktop.");
    const auto port = model.daemonPort();
    if (port && model.isDaemonReachable())
        return QStringLiteral("Connected to 127.0.0.1:") + QString::number(*port);
    return footerText(model);
}

bool debugLogging()
{
    // Only the exact string "1" counts. An unset variable, "0" or "true" all leave logging off.
    return qEnvironmentVariable("QUORVEX_DEBUG_LAYOUT") == QLatin1String("1");
}

void log(const QString &line)
{
    if (!debugLogging())
        return;
    // Encoded as UTF-8 with a trailing newline and flushed at once, so each line reaches standard
    // error whole.
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace SidebarTexts

// ---- VMSidebarRow

VMSidebarRow::VMSidebarRow(QWidget *parent)
    : QWidget(parent), m_os(new SymbolView(QString(), 16)), m_name(new ElidedLabel(Qt::ElideRight)),
      m_status(new ElidedLabel(Qt::ElideRight)),
      m_sparkle(new SymbolView(QStringLiteral("sparkle"), 12, Theme::Color::accent)),
      m_pause(new SymbolView(QStringLiteral("pause.circle.fill"), 12, Theme::Color::orange)),
      m_dot(new StateDot(PowerState::unknown(QString()), 8))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 2, 6, 2);
    layout->setSpacing(8);
    layout->addWidget(m_os, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_status->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(m_status, Theme::Color::secondaryLabel);
    // A row is chosen, not read for copying: a press goes to the list.
    m_name->setTextInteractionFlags(Qt::NoTextInteraction);
    m_status->setTextInteractionFlags(Qt::NoTextInteraction);
    texts->addWidget(m_name);
    texts->addWidget(m_status);
    // Only the text column stretches (factor 1). The OS symbol, the two agent marks and the dot
    // keep their natural width at the edges.
    layout->addLayout(texts, 1);
    m_sparkle->setToolTip(QStringLiteral("An agent is working on this VM"));
    m_sparkle->setAccessibleName(QStringLiteral("Agent active"));
    m_pause->setToolTip(QStringLiteral("You’ve taken back control of this VM"));
    m_pause->setAccessibleName(QStringLiteral("Agents paused on this VM"));
    layout->addWidget(m_sparkle, 0, Qt::AlignVCenter);
    layout->addWidget(m_pause, 0, Qt::AlignVCenter);
    layout->addWidget(m_dot, 0, Qt::AlignVCenter);
    // The row is read as one element through its list item.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Reads everything from one model index. The name and power state come from the VmEntry in VMRole,
// and the rest from their own roles. Each call sets both marks' visibility, so a mark that went
// off is hidden again on the next refresh.
void VMSidebarRow::update(const QModelIndex &row)
{
    const VmEntry vm = row.data(VMListModel::VMRole).value<VmEntry>();
    m_os->setSymbol(row.data(VMListModel::SymbolRole).toString());
    // Cut with "…" rather than clipped: a clipped name reads as a whole one,
    // and two names with a long shared beginning would look the same.
    m_name->setFullText(vm.name);
    m_status->setFullText(row.data(VMListModel::StatusLineRole).toString());
    m_sparkle->setVisible(row.data(VMListModel::AgentActiveRole).toBool());
    m_pause->setVisible(row.data(VMListModel::PausedMarkRole).toBool());
    m_dot->setState(PowerState::parse(vm.state));
}

// Only colours change here. markSelectedRows calls this after every selection change, and the
// stored flag is what isSelected reports.
void VMSidebarRow::setSelected(bool selected)
{
    m_selected = selected;
    using C = Theme::Color;
    Theme::setForeground(m_name, selected ? C::onAccent : C::label);
    Theme::setForeground(m_status, selected ? C::onAccent : C::secondaryLabel);
    m_os->setTint(selected ? C::onAccent : C::label);
    m_sparkle->setTint(selected ? C::onAccent : C::accent);
    m_pause->setTint(selected ? C::onAccent : C::orange);
    m_dot->setRinged(selected);
}

QString VMSidebarRow::name() const
{
    return m_name->fullText();
}

QString VMSidebarRow::statusLine() const
{
    return m_status->fullText();
}

// Uses isHidden rather than isVisible, so the answer reflects what update set even while the row
// itself is not on screen.
bool VMSidebarRow::showsSparkle() const
{
    return !m_sparkle->isHidden();
}

bool VMSidebarRow::showsPause() const
{
    return !m_pause->isHidden();
}

// ---- SidebarFooter

SidebarFooter::SidebarFooter(AppModel &model, QWidget *parent) : QWidget(parent), m_model(&model), m_text(new QLabel)
{
    auto *layout = new QHBoxLayout(this);
    // The dot is drawn at x 16 with width 7, and a further 7-pixel gap follows it, so the text
    // starts at x 30.
    layout->setContentsMargins(16 + 7 + 7, 10, 16, 10); // room for the dot
    layout->setSpacing(7);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(m_text, Theme::Color::secondaryLabel);
    layout->addWidget(m_text, 1);
    // Any of the three signals recomputes the text, colour and tooltip together. The call below
    // fills them before any signal arrives.
    for (auto signal : {&AppModel::connectionChanged, &AppModel::statusChanged, &AppModel::daemonInfoChanged})
        connect(&model, signal, this, &SidebarFooter::refresh);
    refresh();
}

QString SidebarFooter::text() const
{
    return m_text->text();
}

void SidebarFooter::refresh()
{
    // m_model is a QPointer. Once the model is destroyed, refresh leaves the last text and colour
    // in place.
    if (!m_model)
        return;
    // At most two lines: a longer text is cut rather than pushing the list.
    const QString text = SidebarTexts::footerText(*m_model);
    m_text->setText(text);
    m_text->setMaximumHeight(QFontMetrics(m_text->font()).lineSpacing() * 2 + 2);
    m_color = SidebarTexts::footerColor(*m_model);
    setToolTip(SidebarTexts::footerHelp(*m_model));
    // The accessible description mirrors the tooltip, so the help text is also read out.
    setAccessibleDescription(toolTip());
    // Schedules a repaint, because the dot's colour is drawn in paintEvent rather than by a child
    // widget.
    update();
}

void SidebarFooter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Draws a one-pixel separator line across the top edge.
    painter.fillRect(QRect(0, 0, width(), 1), Theme::color(Theme::Color::separator));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(m_color));
    const QRect textRect = m_text->geometry();
    // Centres the dot on the first text line, not on the whole label. For a label at y 10 with a
    // font 14 high, the centre is 17, so the 7-pixel dot spans 13.5 to 20.5.
    const int firstLineMiddle = textRect.y() + QFontMetrics(m_text->font()).height() / 2;
    painter.drawEllipse(QRectF(16, firstLineMiddle - 3.5, 7, 7));
}

// ---- SidebarView

namespace {

// KindRole holds a SidebarItem::Kind as an int, or headerMarker for rows that cannot be chosen.
// VmRole holds a VM's uuid and is set on VM rows only.
enum Role { KindRole = Qt::UserRole + 1, VmRole };

// Stored in KindRole on headers and on the empty-list placeholder. The selection handler ignores
// items that carry it.
constexpr int headerMarker = -1;

} // namespace

SidebarView::SidebarView(AppModel &model, QWidget *parent)
    : QWidget(parent), m_model(&model), m_vms(new VMListModel(&model, this)), m_list(new QListWidget),
      m_footer(new SidebarFooter(model))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setIconSize(QSize(16, 16));
    m_list->setAccessibleName(QStringLiteral("Sidebar"));
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSpacing(0);
    // Rows differ in height: moved by pixels, and the layout line reports
    // the offset in pixels.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->viewport()->setAutoFillBackground(false);
    // A scroll bar that comes or goes changes the list's insets.
    m_list->viewport()->installEventFilter(this);
    auto *listFrame = new QVBoxLayout;
    listFrame->setContentsMargins(8, 6, 8, 0);
    listFrame->addWidget(m_list);
    layout->addLayout(listFrame, 1);
    layout->addWidget(m_footer);

    // Writes user choices to the model. m_following is set while the view moves its own current
    // item, so rebuilds and followSelection don't echo back as a new selection.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (m_following || !item || !m_model)
            return;
        const int kind = item->data(KindRole).toInt();
        if (kind == headerMarker)
            return;
        // The kind is restored from the int stored by addDestination or rebuild. For non-VM
        // destinations VmRole is unset, so the identifier is an empty string.
        m_model->setSelection(SidebarItem{SidebarItem::Kind(kind), item->data(VmRole).toString()});
    });
    connect(m_list, &QListWidget::itemSelectionChanged, this, &SidebarView::markSelectedRows);
    // Rows come and go with the VM list; a changed row is updated in place.
    connect(m_vms, &QAbstractItemModel::rowsInserted, this, &SidebarView::rebuild);
    connect(m_vms, &QAbstractItemModel::rowsRemoved, this, &SidebarView::rebuild);
    connect(m_vms, &QAbstractItemModel::rowsMoved, this, &SidebarView::rebuild);
    connect(m_vms, &QAbstractItemModel::modelReset, this, &SidebarView::rebuild);
    connect(m_vms, &QAbstractItemModel::layoutChanged, this, &SidebarView::rebuild);
    connect(m_vms, &VMListModel::placeholderChanged, this, &SidebarView::rebuild);
    // dataChanged only updates rows in place without clearing the list, so the current item and
    // the scroll position stay.
    connect(m_vms, &QAbstractItemModel::dataChanged, this, &SidebarView::refreshRows);
    connect(&model, &AppModel::selectionChanged, this, &SidebarView::followSelection);
    rebuild();
}

void SidebarView::addDestination(const SidebarTexts::Destination &destination)
{
    auto *item = new QListWidgetItem(SymbolIcon::icon(destination.systemImage, Theme::Color::accent), destination.title);
    item->setData(KindRole, int(destination.item.kind));
    // The height is the list font's height plus 14 pixels of padding: a 16-pixel font gives 30. A
    // width of 0 leaves the width to the list.
    item->setSizeHint(QSize(0, QFontMetrics(m_list->font()).height() + 14));
    m_list->addItem(item);
}

void SidebarView::addHeader(const QString &title)
{
    auto *item = new QListWidgetItem(title);
    // Neither selectable nor focusable: a screen reader reads it as text.
    item->setFlags(Qt::NoItemFlags);
    item->setData(KindRole, headerMarker);
    QFont font = Theme::font(Theme::TextStyle::caption, QFont::DemiBold);
    item->setFont(font);
    item->setForeground(Theme::color(Theme::Color::secondaryLabel));
    item->setSizeHint(QSize(0, QFontMetrics(font).height() + 14));
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_list->addItem(item);
}

// The items go in a fixed order: top destinations, the "Virtual Machines" header, the VM rows or
// the placeholder, the "Setup" header, then the setup destinations.
void SidebarView::rebuild()
{
    if (!m_model)
        return;
    QStringList vms;
    for (int row = 0; row < m_vms->rowCount(); ++row)
        vms << m_vms->index(row).data(VMListModel::UuidRole).toString();
    const QString placeholder = m_vms->placeholder();
    // Takes the shortcut only when the list is non-empty, so the first call, and a list that was
    // just cleared, always build in full.
    if (m_list->count() > 0 && vms == m_shownVMs && placeholder == m_shownPlaceholder) {
        refreshRows();
        return;
    }
    m_shownVMs = vms;
    m_shownPlaceholder = placeholder;

    // Clearing and adding items moves the current item. m_following keeps those moves from being
    // written to the model.
    m_following = true;
    m_list->clear();
    for (const auto &destination : SidebarTexts::topDestinations())
        addDestination(destination);
    addHeader(QStringLiteral("Virtual Machines"));
    if (vms.isEmpty()) {
        // With no VMs, the model's placeholder text stands as one line that cannot be chosen,
        // marked like a header.
        auto *item = new QListWidgetItem(placeholder);
        item->setFlags(Qt::NoItemFlags);
        item->setData(KindRole, headerMarker);
        item->setFont(Theme::font(Theme::TextStyle::callout));
        item->setForeground(Theme::color(Theme::Color::secondaryLabel));
        m_list->addItem(item);
    } else {
        for (const QString &uuid : vms) {
            auto *item = new QListWidgetItem;
            item->setData(KindRole, int(SidebarItem::Kind::vm));
            item->setData(VmRole, uuid);
            auto *row = new VMSidebarRow;
            row->update(m_vms->index(m_vms->rowOfVM(uuid)));
            // The row is filled before the item is sized. Its size hint plus 4 pixels becomes the
            // item's height.
            item->setSizeHint(QSize(0, row->sizeHint().height() + 4));
            m_list->addItem(item);
            // The list takes ownership of the row widget.
            m_list->setItemWidget(item, row);
        }
    }
    addHeader(QStringLiteral("Setup"));
    for (const auto &destination : SidebarTexts::setupDestinations())
        addDestination(destination);
    // With the list complete: rows get their tooltips and accessible text, the model's selection
    // is made current again, then row colours follow it.
    m_following = false;
    refreshRows();
    followSelection();
    markSelectedRows();
}

// Only items that carry a VMSidebarRow are touched. Destinations and headers show selection
// through the list itself.
void SidebarView::markSelectedRows()
{
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        if (auto *row = qobject_cast<VMSidebarRow *>(m_list->itemWidget(item)))
            row->setSelected(item->isSelected());
    }
}

void SidebarView::refreshRows()
{
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        auto *row = qobject_cast<VMSidebarRow *>(m_list->itemWidget(item));
        if (!row)
            continue;
        // Rows are keyed by the uuid as received, so the lookup finds this row.
        const QModelIndex index = m_vms->index(m_vms->rowOfVM(item->data(VmRole).toString()));
        // An invalid index leaves that row as it was last shown.
        if (!index.isValid())
            continue;
        row->update(index);
        // The item carries the accessible text and the tooltip, because the row widget ignores the
        // mouse. The tooltip uses the full name, even when the row shows it cut.
        item->setData(Qt::AccessibleTextRole, index.data(Qt::AccessibleTextRole));
        item->setToolTip(plainToolTip(row->name()));
    }
}

// Searches the items in order and matches only VM rows whose uuid is exactly this string.
VMSidebarRow *SidebarView::rowFor(const QString &uuid) const
{
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        if (item->data(KindRole).toInt() == int(SidebarItem::Kind::vm) && item->data(VmRole).toString() == uuid)
            return qobject_cast<VMSidebarRow *>(m_list->itemWidget(item));
    }
    return nullptr;
}

void SidebarView::followSelection()
{
    if (!m_model)
        return;
    // No selection in the model is treated as Overview.
    const SidebarItem selection = m_model->selection().value_or(SidebarItem::overview());
    m_following = true;
    QListWidgetItem *match = nullptr;
    // The first item whose kind matches wins; for a VM, the uuid must match too.
    for (int i = 0; i < m_list->count() && !match; ++i) {
        QListWidgetItem *item = m_list->item(i);
        const int kind = item->data(KindRole).toInt();
        if (kind != int(selection.kind))
            continue;
        if (selection.kind != SidebarItem::Kind::vm || item->data(VmRole).toString() == selection.vmId)
            match = item;
    }
    if (match)
        m_list->setCurrentItem(match);
    else
        m_list->clearSelection();
    m_following = false;
}

void SidebarView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Item colours are set when the list is built; a new scheme rebuilds it.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        // Emptying m_shownVMs and the list defeats rebuild's unchanged-list shortcut, so every
        // item is created again with colours from the new palette.
        m_shownVMs.clear();
        m_list->clear();
        rebuild();
    }
}

// ---- Layout log

namespace {

QString rectText(const QRectF &r)
{
    // Prints each value with one decimal.
    return QString::asprintf("(%.1f, %.1f, %.1f, %.1f)", r.x(), r.y(), r.width(), r.height());
}

// The height the sidebar's slot has: the split view's that hosts it, else
// the window content's, else the window's, whichever is first plausible (more
// than 1 and at most half a pixel taller than the window). 0 for a window of
// no height.
qreal slotHeight(const QWidget *sidebar, qreal windowHeight, qreal contentHeight)
{
    if (windowHeight <= 1)
        return 0;
    qreal split = 0;
    // Walks up from the sidebar, stopping at its window. The first QSplitter found, the sidebar
    // included, supplies the candidate height.
    for (const QWidget *w = sidebar; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (qobject_cast<const QSplitter *>(w)) {
            split = w->height();
            break;
        }
    }
    // For a window 800 high: a 780-high splitter gives 780. With no splitter (0) and content 760,
    // the result is 760. If both fail the check, the result is 800.
    const auto plausible = [&](qreal height) { return height > 1 && height <= windowHeight + 0.5; };
    if (plausible(split))
        return split;
    if (plausible(contentHeight))
        return contentHeight;
    return windowHeight;
}

// Depth first, a widget before its children: the first shown scroll area
// that shares a column of pixels with `frame` (window coordinates).
QAbstractScrollArea *overlappingScrollArea(QWidget *root, const QWidget *top, const QRectF &frame)
{
    // A hidden widget is skipped along with its whole subtree.
    if (root->isHidden())
        return nullptr;
    if (auto *area = qobject_cast<QAbstractScrollArea *>(root)) {
        const QRectF bounds(root->mapTo(top, QPoint(0, 0)), root->size());
        // The comparisons are strict, so an area that only touches the frame's edge, such as one
        // ending at x 200 beside a frame starting at 200, doesn't count.
        if (bounds.left() < frame.right() && frame.left() < bounds.right())
            return area;
    }
    for (QObject *child : root->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        // Child windows such as popups are not searched.
        if (!widget || widget->isWindow())
            continue;
        if (QAbstractScrollArea *found = overlappingScrollArea(widget, top, frame))
            return found;
    }
    return nullptr;
}

} // namespace

QString SidebarView::layoutLine() const
{
    if (!isVisible())
        return {};
    QWidget *top = window();
    // Window coordinates are those of the window's client area, y downwards.
    const QRectF frame(mapTo(top, QPoint(0, 0)), QSizeF(size()));
    const QRectF windowFrame = top->frameGeometry();
    const qreal windowHeight = windowFrame.height();
    const qreal contentHeight = top->height();
    QRectF contentLayout = top->contentsRect();
    // For a QMainWindow with a central widget, this is that widget's rectangle in window
    // coordinates. Otherwise it is the window's contents rectangle.
    if (auto *main = qobject_cast<QMainWindow *>(top); main && main->centralWidget())
        contentLayout = QRectF(main->centralWidget()->mapTo(top, QPoint(0, 0)), QSizeF(main->centralWidget()->size()));

    // The sidebar's own subtree first (its list), then each enclosing one.
    QAbstractScrollArea *scroll = nullptr;
    // Searched only when the sidebar is wider than one pixel. At most 8 levels are searched,
    // starting from the sidebar itself, so its own list is found first when it overlaps.
    if (frame.width() > 1) {
        QWidget *root = const_cast<SidebarView *>(this);
        for (int level = 0; root && level < 8 && !scroll; ++level) {
            scroll = overlappingScrollArea(root, top, frame);
            root = root->isWindow() ? nullptr : root->parentWidget();
        }
    }
    // No safe areas on this platform: the insets are what frames and scroll
    // bars take from the scroll area's content.
    QMarginsF insets = contentsMargins().toMarginsF();
    QString offset = QStringLiteral("unavailable");
    if (scroll) {
        const QRect viewport = scroll->viewport()->geometry();
        // The insets are the gaps between the scroll area and its viewport on each side. A
        // 200-wide area whose viewport sits at x 0 with width 188 gives a trailing inset of 12.
        insets = QMarginsF(viewport.left(), viewport.top(), scroll->width() - viewport.x() - viewport.width(),
                           scroll->height() - viewport.y() - viewport.height());
        offset = QString::asprintf("(%.1f, %.1f)", qreal(scroll->horizontalScrollBar()->value()),
                                   qreal(scroll->verticalScrollBar()->value()));
    }
    // The client area's top is 0, so aboveWindow is minus the sidebar's y. It is negative when the
    // sidebar starts below the top, and positive if it starts above it.
    const qreal contentTop = 0;
    return QString::asprintf("Quorvex layout: safeArea top=%.1f leading=%.1f bottom=%.1f trailing=%.1f windowFrame=%s "
                             "contentLayoutRect=%s scrollOffset=%s sidebarFrame=%s sidebarHeight=%.1f windowHeight=%.1f "
                             "contentHeight=%.1f slotHeight=%.1f aboveWindow=%.1f",
                             insets.top(), insets.left(), insets.bottom(), insets.right(),
                             qPrintable(rectText(windowFrame)), qPrintable(rectText(contentLayout)), qPrintable(offset),
                             qPrintable(rectText(frame)), frame.height(), windowHeight, contentHeight,
                             slotHeight(this, windowHeight, contentHeight), contentTop - frame.top());
}

bool SidebarView::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
        // On Show or a parent change, the filter moves from the old window to the current one.
        // Installing it is skipped when the sidebar is its own window.
        if (window() != m_watchedWindow) {
            if (m_watchedWindow)
                m_watchedWindow->removeEventFilter(this);
            m_watchedWindow = window();
            if (m_watchedWindow != this)
                m_watchedWindow->installEventFilter(this);
        }
        layoutChanged();
        break;
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::LayoutRequest:
        layoutChanged();
        break;
    default:
        break;
    }
    return handled;
}

bool SidebarView::eventFilter(QObject *watched, QEvent *event)
{
    // The window's own layout passes move the sidebar's neighbours and the
    // window's frame without resizing the sidebar.
    if (watched == m_watchedWindow && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        layoutChanged();
    else if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        layoutChanged();
    // Never consumes the event; it is passed on unchanged.
    return QWidget::eventFilter(watched, event);
}

void SidebarView::layoutChanged()
{
    // Collapses many events in one pass into one queued call, because the pending flag stays set
    // until writeLayoutLine runs. With logging off, nothing is queued.
    if (m_layoutLinePending || !SidebarTexts::debugLogging())
        return;
    // Written once the pass is over, so that the line shows where it ended.
    m_layoutLinePending = true;
    QMetaObject::invokeMethod(this, &SidebarView::writeLayoutLine, Qt::QueuedConnection);
}

void SidebarView::writeLayoutLine()
{
    // Clears the flag first so that later events can queue again. Empty lines from a hidden
    // sidebar, and lines equal to the last one written, are dropped, so only changes are logged.
    m_layoutLinePending = false;
    if (!SidebarTexts::debugLogging())
        return;
    const QString line = layoutLine();
    if (line.isEmpty() || line == m_lastLog)
        return;
    m_lastLog = line;
    SidebarTexts::log(line);
}
