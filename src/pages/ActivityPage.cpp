/*
 * Builds the activity page: a bar with a VM filter menu and a search field, a banner for the last
 * fetch error, a stack holding the event table or one of three empty views, and a detail pane for
 * the selected event. Rows flow from ActivityTableModel through ActivityFilterModel, which filters
 * by VM key and query and sorts; a delegate paints the symbols that the table model names. The
 * AppModel holds the selected event id and the VM filter. syncTableSelection copies that selection
 * into the table, and tableSelectionChanged copies the user's choice back, with m_syncing telling
 * the page's own and the view's automatic selection moves apart from the user's. Every change to
 * rows, search or filter ends with a selection sync and refreshContent, which also updates the
 * banner.
 */
#include "pages/ActivityPage.h"

#include "model/ActivityTableModel.h"
#include "model/AppModel.h"
#include "daemon/VmKey.h"
#include "pages/ActivityDetailPane.h"
#include "pages/ActivityFilter.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/FormLayout.h"
#include "widgets/MenuButton.h"
#include "widgets/SymbolIcon.h"
#include "widgets/Theme.h"

#include <QActionGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <QtMath>

#include <cmath>
#include <limits>

namespace {

const char *const searchPrompt = "Search activity";
const char *const vmFilterTitle = "VM";
const char *const vmFilterHelp = "Show activity for one VM";
const char *const vmFilterLabel = "Filter activity by VM";
const char *const allVMsTitle = "All VMs";
const char *const noActivityTitle = "No activity yet";
const char *const noActivityText = "Every action an agent takes on a VM shows up here as it happens.";
const char *const noResultsText = "Check the spelling or try a new search.";
const char *const nothingForVMTitle = "Nothing for this VM";
const char *const nothingForVMText = "No agent has done anything on it yet.";
const char *const showAllVMsTitle = "Show All VMs";
const char *const bannerTitle = "Couldn’t update";
const char *const dismissTitle = "Dismiss";

// Column widths: minimum, ideal, maximum (0: none).
struct ColumnWidth {
    int minimum;
    int ideal;
    int maximum;
};
// Seven entries, one per table column in column order. A maximum of 0 leaves the column unbounded;
// the last column also stretches. For example, dragging column 1 to 200 snaps it back to 150.
constexpr ColumnWidth columnWidths[] = {
    {24, 26, 30}, {84, 92, 150}, {84, 116, 240}, {76, 104, 200}, {84, 96, 130}, {96, 128, 240}, {140, 300, 0},
};

// A result on a selected row: the thin red outline of a failure is about as
// light as the selection's blue and vanishes on it, so the mark there is a
// filled red octagon with a cross (a green circle with a tick for a success),
// ringed in the row's text colour.
QPixmap selectedResultMark(bool ok, int size, qreal ratio)
{
    // The pixmap is sized in device pixels and given the ratio, so all drawing below uses logical
    // coordinates.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor on = Theme::color(Theme::Color::onAccent);
    // The box is inset by half the 1.5 pen width so that the ring is not clipped at the pixmap's
    // edge.
    const QRectF box(0.75, 0.75, size - 1.5, size - 1.5);
    painter.setPen(QPen(on, 1.5));
    painter.setBrush(Theme::color(ok ? Theme::Color::green : Theme::Color::red));
    if (ok) {
        painter.drawEllipse(box);
    } else {
        QPolygonF octagon;
        for (int corner = 0; corner < 8; ++corner) {
            const qreal angle = qDegreesToRadians(22.5 + 45.0 * corner);
            // Vertices lie at 22.5° + 45°·k, at a radius of half the width divided by cos 22.5°.
            // That puts the flat sides, not the corners, on the box's edges: the side between
            // 337.5° and 22.5° is the vertical line at x = centre + width/2.
            octagon << box.center() + QPointF(std::cos(angle), std::sin(angle)) * box.width() / 2 / std::cos(qDegreesToRadians(22.5));
        }
        painter.drawPolygon(octagon);
    }
    // The tick and the cross are placed as fractions of the size. At size 16, the cross runs from
    // (5.6, 5.6) to (10.4, 10.4).
    painter.setPen(QPen(on, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const auto at = [size](qreal x, qreal y) { return QPointF(x * size, y * size); };
    if (ok) {
        painter.drawPolyline(QPolygonF{at(0.3, 0.52), at(0.45, 0.67), at(0.71, 0.37)});
    } else {
        painter.drawLine(at(0.35, 0.35), at(0.65, 0.65));
        painter.drawLine(at(0.65, 0.35), at(0.35, 0.65));
    }
    return pixmap;
}

// Draws the symbols the table model names (result marks, source icons) and
// its secondary texts; the action in monospace.
class ActivityCellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Secondary cells get the grey symbol tint and, further down, grey text.
        const bool secondary = index.data(ActivityTableModel::SecondaryRole).toBool();
        const QString symbol = index.data(ActivityTableModel::SymbolRole).toString();
        if (!symbol.isEmpty()) {
            const bool selected = option->state & QStyle::State_Selected;
            const bool result = index.column() == ActivityTableModel::resultColumn;
            const qreal ratio = option->widget ? option->widget->devicePixelRatioF() : 1.0;
            // On a selected row a symbol takes the row's text colour, but a
            // result keeps its green or red.
            SymbolIcon::Tint tint = selected ? Theme::Color::onAccent
                                  : secondary ? Theme::Color::secondaryLabel
                                              : Theme::Color::label;
            // In the result column, a SortRole of 1 is read as success (green) and anything else
            // as failure (red), whatever the selection.
            if (result)
                tint = index.data(ActivityTableModel::SortRole).toInt() == 1 ? Theme::Color::green : Theme::Color::red;
            // The size is 14, and becomes 16 through the assignment inside the call only for a
            // selected result. decorationSize then follows whichever size was used.
            int size = 14;
            QPixmap pixmap = result && selected ? selectedResultMark(index.data(ActivityTableModel::SortRole).toInt() == 1,
                                                                     size = 16, ratio)
                                                : SymbolIcon::pixmap(symbol, size, tint, ratio);
            // The same picture selected: Qt's own selected form blends the
            // selection colour into it.
            QIcon icon;
            icon.addPixmap(pixmap, QIcon::Normal);
            icon.addPixmap(pixmap, QIcon::Selected);
            option->icon = icon;
            option->features |= QStyleOptionViewItem::HasDecoration;
            option->decorationSize = QSize(size, size);
        }
        // The result column shows only its mark, centred, with no text.
        if (index.column() == ActivityTableModel::resultColumn) {
            option->text.clear();
            option->features &= ~QStyleOptionViewItem::HasDisplay;
            option->decorationAlignment = Qt::AlignCenter;
            option->decorationPosition = QStyleOptionViewItem::Top;
        }
        if (index.column() == ActivityTableModel::actionColumn)
            option->font = Theme::monospaceFont(Theme::TextStyle::body);
        if (secondary)
            option->palette.setColor(QPalette::Text, Theme::color(Theme::Color::secondaryLabel));
        option->textElideMode = Qt::ElideRight;
    }
};

// A one-pixel line in the separator colour, across the page.
class Hairline final : public QWidget {
public:
    Hairline() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::color(Theme::Color::separator));
    }
};

// A centred symbol, title, description and optional button for a table
// with nothing to show.
QWidget *unavailableView(const QString &symbol, QLabel *title, const QString &description, QPushButton *button = nullptr)
{
    // The stretches above and below centre the content vertically in the stack page.
    auto *view = new QWidget;
    auto *layout = new QVBoxLayout(view);
    layout->addStretch(1);
    layout->setSpacing(8);
    layout->addWidget(new SymbolView(symbol, 44, Theme::Color::secondaryLabel), 0, Qt::AlignHCenter);
    title->setFont(Theme::font(Theme::TextStyle::title2, QFont::DemiBold));
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto *text = plainLabel(description);
    Theme::setForeground(text, Theme::Color::secondaryLabel);
    text->setAlignment(Qt::AlignHCenter);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    if (button)
        layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return view;
}

} // namespace

ActivityFilterModel::ActivityFilterModel(const AppModel &model, ActivityTableModel *source, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_model(model)
    , m_table(source)
{
    setSourceModel(source);
    setSortRole(ActivityTableModel::SortRole);
    // The proxy refilters and resorts by itself as the source rows change, so no manual
    // invalidation is needed for feed updates.
    setDynamicSortFilter(true);
}

void ActivityFilterModel::setSearch(const QString &search)
{
    // m_search keeps the raw text while filtering depends only on the derived query. Typing a
    // trailing space, for example, changes m_search but not m_query, so no refilter happens.
    if (search == m_search)
        return;
    m_search = search;
    const QString query = ActivityFilter::query(search);
    if (query == m_query)
        return;
    m_query = query;
    invalidateFilter();
}

void ActivityFilterModel::setVMFilter(const std::optional<QString> &vmKey)
{
    if (vmKey == m_vmFilter)
        return;
    m_vmFilter = vmKey;
    invalidateFilter();
}

const ActivityEvent &ActivityFilterModel::eventAt(int proxyRow) const
{
    // The proxy row is mapped through column 0; any column maps to the same source row.
    return m_table->eventAt(mapToSource(index(proxyRow, 0)).row());
}

int ActivityFilterModel::rowOfEvent(const QString &id) const
{
    const int sourceRow = m_table->rowOfEvent(id);
    // The result is -1 both when the table lacks the event and when the filter hides it, since
    // mapFromSource then gives an invalid index, whose row is -1.
    if (sourceRow < 0)
        return -1;
    return mapFromSource(m_table->index(sourceRow, 0)).row();
}

QVariant ActivityFilterModel::data(const QModelIndex &index, int role) const
{
    QVariant value = QSortFilterProxyModel::data(index, role);
    // Only string tool tips pass through plainToolTip; every other role and value comes back
    // unchanged.
    if (role == Qt::ToolTipRole && value.typeId() == QMetaType::QString)
        return plainToolTip(value.toString());
    return value;
}

bool ActivityFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    // The parent index is ignored because the source is a flat list.
    const ActivityEvent &event = m_table->eventAt(sourceRow);
    return ActivityFilter::matchesVM(event, m_vmFilter) && ActivityFilter::matchesQuery(event, m_query, m_model.agents());
}

bool ActivityFilterModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // The proxy passes source indexes to lessThan, so their rows index the table model directly.
    const ActivityEvent &a = m_table->eventAt(left.row());
    const ActivityEvent &b = m_table->eventAt(right.row());
    int order = 0;
    switch (left.column()) {
    // The two columns compared most often, without going through variants.
    case ActivityTableModel::resultColumn:
        // False sorts before true, so failures come first in ascending order.
        order = int(a.ok) - int(b.ok);
        break;
    case ActivityTableModel::timeColumn: {
        // Undated events count as the distant past.
        const qint64 ta = a.date ? a.date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        const qint64 tb = b.date ? b.date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        order = ta < tb ? -1 : ta > tb ? 1 : 0;
        break;
    }
    default:
        // All other columns compare the SortRole texts in locale-aware order.
        order = QString::localeAwareCompare(m_table->data(left, ActivityTableModel::SortRole).toString(),
                                            m_table->data(right, ActivityTableModel::SortRole).toString());
        break;
    }
    if (order != 0)
        return order < 0;
    // Equal rows keep their feed order in either direction. The proxy asks
    // lessThan(right, left) when sorting in descending order, hence the flip.
    return sortOrder() == Qt::AscendingOrder ? left.row() < right.row() : left.row() > right.row();
}

ActivityPage::ActivityPage(AppModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
{
    // The table model has to exist before the "about to" connections below, and those connections
    // have to be made before the proxy is built on it.
    m_tableModel = new ActivityTableModel(&model, this);
    // While the feed's rows change, the view moves its current row and
    // selection by itself (a removed row's selection passes to its
    // neighbour); that is not the user's choice. Connected before the proxy
    // is, so these run before the proxy and the view see the change.
    auto changing = [this] { m_syncing = true; };
    // m_syncing is set at the start of each kind of row change and cleared in the matching
    // "changed" handler connected further down.
    connect(m_tableModel, &QAbstractItemModel::rowsAboutToBeInserted, this, changing);
    connect(m_tableModel, &QAbstractItemModel::rowsAboutToBeRemoved, this, changing);
    connect(m_tableModel, &QAbstractItemModel::modelAboutToBeReset, this, changing);
    connect(m_tableModel, &QAbstractItemModel::layoutAboutToBeChanged, this, changing);
    m_rows = new ActivityFilterModel(model, m_tableModel, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The page's own bar: the VM filter and the search field.
    auto *bar = new QWidget;
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 8, 12, 8);
    barLayout->setSpacing(8);
    m_vmFilterButton = new MenuButton;
    m_vmFilterButton->setText(QString::fromUtf8(vmFilterTitle));
    m_vmFilterButton->setIcon(SymbolIcon::icon(QStringLiteral("line.3.horizontal.decrease.circle")));
    m_vmFilterButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_vmFilterButton->setToolTip(QString::fromUtf8(vmFilterHelp));
    m_vmFilterButton->setAccessibleName(QString::fromUtf8(vmFilterLabel));
    m_vmMenu = m_vmFilterButton->popupMenu();
    m_vmMenu->setTitle(QString::fromUtf8(vmFilterLabel));
    m_vmActions = new QActionGroup(this);
    m_vmActions->setExclusive(true);
    // The leading stretch pushes the filter button and the search field to the right end of the
    // bar.
    barLayout->addStretch(1);
    barLayout->addWidget(m_vmFilterButton);
    m_search = new QLineEdit;
    m_search->setPlaceholderText(QString::fromUtf8(searchPrompt));
    m_search->setAccessibleName(QString::fromUtf8(searchPrompt));
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumWidth(220);
    m_search->setMaximumWidth(320);
    barLayout->addWidget(m_search);
    layout->addWidget(bar);
    layout->addWidget(new Hairline);

    // The failure of the last activity fetch.
    m_banner = new NoticeBar(NoticeBar::Style::warning, QStringLiteral("exclamationmark.triangle.fill"),
                             QString::fromUtf8(bannerTitle), std::nullopt);
    auto *dismiss = new QPushButton(QString::fromUtf8(dismissTitle));
    m_banner->addControl(dismiss);
    connect(dismiss, &QPushButton::clicked, this, [this] {
        // Only the model's activity error is dismissed here; the banner follows through
        // errorsChanged, which reruns refreshBanner.
        if (m_model)
            m_model->dismissError(ErrorScope::activity());
    });
    layout->addWidget(m_banner);

    m_stack = new QStackedWidget;
    // The four views are added in the order of Content, because content() and refreshContent
    // convert between the two by stack index.
    m_stack->addWidget(unavailableView(QStringLiteral("list.bullet.rectangle.portrait"),
                                       plainLabel(QString::fromUtf8(noActivityTitle)), QString::fromUtf8(noActivityText)));
    m_table = new QTableView;
    m_table->setModel(m_rows);
    m_table->setItemDelegate(new ActivityCellDelegate(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAlternatingRowColors(true);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    // Each row is the font's line height plus 8 pixels.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    m_table->setAccessibleName(QStringLiteral("Activity"));
    QHeaderView *header = m_table->horizontalHeader();
    header->setHighlightSections(false);
    header->setStretchLastSection(true);
    // The header's own minimum is column 0's, the smallest one; each column's real bounds are
    // enforced in the sectionResized handler.
    header->setMinimumSectionSize(columnWidths[0].minimum);
    for (int column = 0; column < int(std::size(columnWidths)); ++column)
        header->resizeSection(column, columnWidths[column].ideal);
    // Headers can be dragged wider or narrower, within each column's bounds.
    connect(header, &QHeaderView::sectionResized, this, [header](int column, int, int size) {
        if (column < 0 || column >= int(std::size(columnWidths)))
            return;
        const ColumnWidth bounds = columnWidths[column];
        // resizeSection inside the handler emits sectionResized again, now with the bounded size,
        // which passes the check and stops.
        const int bounded = std::max(bounds.minimum, bounds.maximum > 0 ? std::min(size, bounds.maximum) : size);
        if (bounded != size)
            header->resizeSection(column, bounded);
    });
    m_table->setSortingEnabled(true);
    // The table opens sorted newest first.
    m_table->sortByColumn(ActivityTableModel::timeColumn, Qt::DescendingOrder);
    m_stack->addWidget(m_table);
    m_noResultsTitle = plainLabel(QString());
    m_stack->addWidget(unavailableView(QStringLiteral("magnifyingglass"), m_noResultsTitle, QString::fromUtf8(noResultsText)));
    m_showAllVMs = new QPushButton(QString::fromUtf8(showAllVMsTitle));
    connect(m_showAllVMs, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->setActivityVMFilter(std::nullopt);
    });
    m_stack->addWidget(unavailableView(QStringLiteral("line.3.horizontal.decrease.circle"),
                                       plainLabel(QString::fromUtf8(nothingForVMTitle)),
                                       QString::fromUtf8(nothingForVMText), m_showAllVMs));
    layout->addWidget(m_stack, 1);

    m_paneDivider = new Hairline;
    layout->addWidget(m_paneDivider);
    // Closing the pane only clears the model's selection; the pane then hides through
    // activitySelectionChanged and refreshPane.
    m_pane = new ActivityDetailPane(model, [this] {
        if (m_model)
            m_model->setActivitySelection(std::nullopt);
    });
    layout->addWidget(m_pane);

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        {
            // While the proxy refilters, selection signals are blocked and m_syncing is set, so
            // rows dropped by the filter are not taken as the user clearing the selection.
            // syncTableSelection then selects the model's event again if it is still listed.
            const QSignalBlocker quiet(m_table->selectionModel());
            m_syncing = true;
            m_rows->setSearch(text);
            m_syncing = false;
        }
        syncTableSelection();
        refreshContent();
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ActivityPage::tableSelectionChanged);
    // The end of a change of the feed's rows (its start is watched above).
    auto changed = [this] {
        // Clears the flag first so that syncTableSelection's own reset of it, and any later user
        // selection, are not swallowed.
        m_syncing = false;
        syncTableSelection();
        refreshContent();
    };
    connect(m_tableModel, &QAbstractItemModel::rowsInserted, this, changed);
    connect(m_tableModel, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(m_tableModel, &QAbstractItemModel::modelReset, this, changed);
    connect(m_tableModel, &QAbstractItemModel::layoutChanged, this, changed);
    // A feed change can empty the page or bring in the selected event, so both the content and the
    // pane are refreshed.
    connect(&model, &AppModel::feedChanged, this, [this] {
        refreshContent();
        refreshPane();
    });
    connect(&model, &AppModel::vmHistoryChanged, this, &ActivityPage::refreshPane);
    connect(&model, &AppModel::errorsChanged, this, &ActivityPage::refreshBanner);
    connect(&model, &AppModel::statusChanged, this, &ActivityPage::refreshVMMenu);
    connect(&model, &AppModel::activityVMFilterChanged, this, [this] {
        {
            const QSignalBlocker quiet(m_table->selectionModel());
            m_syncing = true;
            m_rows->setVMFilter(m_model->activityVMFilter());
            m_syncing = false;
        }
        refreshVMMenu();
        syncTableSelection();
        refreshContent();
    });
    connect(&model, &AppModel::activitySelectionChanged, this, [this] {
        syncTableSelection();
        refreshPane();
    });
    // The "All VMs" action carries no data, so its null value clears the filter.
    connect(m_vmActions, &QActionGroup::triggered, this, [this](QAction *action) {
        if (!m_model)
            return;
        const QVariant key = action->data();
        m_model->setActivityVMFilter(key.isNull() ? std::nullopt : std::optional(key.toString()));
    });

    // The filter is applied first so that refreshContent's row count already reflects it, and the
    // selection is synced before the pane is refreshed.
    m_rows->setVMFilter(model.activityVMFilter());
    refreshVMMenu();
    refreshContent();
    syncTableSelection();
    refreshPane();
}

ActivityPage::Content ActivityPage::content() const
{
    return static_cast<Content>(m_stack->currentIndex());
}

ActivityDetailPane *ActivityPage::detailPane() const
{
    return m_pane->isHidden() ? nullptr : m_pane;
}

void ActivityPage::refreshContent()
{
    if (!m_model)
        return;
    Content content;
    // An empty feed takes precedence; after that come rows, then search text. If none of these
    // holds, only the VM filter can be hiding every event.
    if (m_model->feed().events().isEmpty())
        content = Content::noActivity;
    else if (m_rows->rowCount() > 0)
        content = Content::table;
    else if (!m_search->text().isEmpty()) // as typed: blanks alone count
        content = Content::noSearchResults;
    else
        content = Content::nothingForVM;
    // The no-results title is set every time, even when another view shows, so it is always
    // current when that view appears.
    m_noResultsTitle->setText(QStringLiteral("No Results for “") + m_search->text() + QStringLiteral("”"));
    m_stack->setCurrentIndex(int(content));
    refreshBanner();
}

void ActivityPage::refreshBanner()
{
    if (!m_model)
        return;
    const auto error = m_model->errors().constFind(ErrorScope::activity());
    const bool hasError = error != m_model->errors().cend();
    if (hasError)
        m_banner->setContent(NoticeBar::Style::warning, QStringLiteral("exclamationmark.triangle.fill"),
                             QString::fromUtf8(bannerTitle), *error);
    const Content shown = content();
    // The banner stays hidden over the empty-search and empty-VM views, even while an error is
    // stored.
    m_banner->setVisible(hasError && (shown == Content::noActivity || shown == Content::table));
}

void ActivityPage::refreshVMMenu()
{
    if (!m_model)
        return;
    QList<std::pair<QString, QString>> options;
    if (m_model->status()) {
        for (const VmEntry &vm : m_model->status()->vms)
            options.append({vmKey(vm.uuid), vm.name});
    }
    // The menu is rebuilt only when the status's VM list differs from the last one, or when the
    // menu is still empty, as on the first call.
    if (options != m_vmOptions || m_vmMenu->isEmpty()) {
        m_vmOptions = options;
        m_vmMenu->clear();
        for (QAction *action : m_vmActions->actions())
            m_vmActions->removeAction(action);
        QAction *all = m_vmMenu->addAction(QString::fromUtf8(allVMsTitle));
        all->setCheckable(true);
        m_vmActions->addAction(all);
        m_vmMenu->addSeparator();
        for (const auto &[key, name] : std::as_const(m_vmOptions)) {
            // Names come from the daemon: no mnemonic may be read into them.
            QAction *action = m_vmMenu->addAction(escapeMnemonics(name));
            action->setData(key);
            action->setCheckable(true);
            m_vmActions->addAction(action);
        }
    }
    const std::optional<QString> &filter = m_model->activityVMFilter();
    for (QAction *action : m_vmActions->actions()) {
        const QVariant key = action->data();
        // "All VMs" is checked when there is no filter. Otherwise the action whose key equals the
        // filter is checked, and none is if that VM is not in the status.
        action->setChecked(filter ? (!key.isNull() && key.toString() == *filter) : key.isNull());
    }
}

void ActivityPage::refreshPane()
{
    if (!m_model)
        return;
    const std::optional<QString> &selected = m_model->activitySelection();
    std::optional<ActivityEvent> event;
    // The current VM filter is passed as the preferred history, so an event opened from that VM's
    // activity is found there first.
    if (selected)
        event = ActivityFilter::findEvent(*selected, m_model->feed().events(), m_model->vmHistory(),
                                          m_model->activityVMFilter());
    if (event)
        m_pane->setEvent(*event);
    // The pane and its divider hide when nothing is selected or the id is found nowhere;
    // detailPane() then returns null.
    m_pane->setVisible(event.has_value());
    m_paneDivider->setVisible(event.has_value());
}

void ActivityPage::syncTableSelection()
{
    if (!m_model)
        return;
    const std::optional<QString> &selected = m_model->activitySelection();
    const int row = selected ? m_rows->rowOfEvent(*selected) : -1;
    QItemSelectionModel *selection = m_table->selectionModel();
    const QModelIndexList current = selection->selectedRows();
    // When that row alone is already selected, nothing is touched, which avoids scrolling the
    // table again.
    if (row >= 0 && current.size() == 1 && current.first().row() == row)
        return;
    // Set so that tableSelectionChanged ignores the selection change this function makes.
    m_syncing = true;
    if (row >= 0) {
        const QModelIndex index = m_rows->index(row, 0);
        // Moves both the current index and the selection to the whole row.
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_table->scrollTo(index);
    } else {
        selection->clearSelection();
    }
    m_syncing = false;
}

void ActivityPage::tableSelectionChanged()
{
    // Changes made by syncTableSelection or by the view during a row change are not the user's,
    // and are ignored.
    if (m_syncing || !m_model)
        return;
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    if (!selected.isEmpty()) {
        // With single selection there is at most one row; its event id becomes the model's
        // selection.
        m_model->setActivitySelection(m_rows->eventAt(selected.first().row()).id);
        return;
    }
    // A selection that vanished with its row (the feed dropped it, a filter
    // hid it) is not the user's clearing: the model keeps the event.
    const std::optional<QString> &current = m_model->activitySelection();
    // The selection is cleared only when the event is still listed, that is, when the user
    // deselected it.
    if (current && m_rows->rowOfEvent(*current) >= 0)
        m_model->setActivitySelection(std::nullopt);
}
