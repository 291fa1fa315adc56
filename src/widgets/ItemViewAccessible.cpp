#include "widgets/ItemViewAccessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QPointer>
#include <QTreeView>

#include <vector>

namespace {

class ItemViewAccessible;

// A header, or a row's item in a column, as a screen reader sees it: where it
// sits in its view and nothing of the model's. Every question asks the view's
// interface for the model's item there, which answers only while nothing has
// changed since this item was made; after a change the view's interface
// deletes it once the event being handled has returned.
class ItemAccessible final : public QAccessibleInterface,
                             public QAccessibleTableCellInterface,
                             public QAccessibleActionInterface {
public:
    // The row of the header, and of a cell that stands for no place.
    static constexpr int headerRow = -1;
    static constexpr int nowhere = -2;

    ItemAccessible(const ItemViewAccessible *table, QAccessible::Role role, int row, int column, quint64 generation)
        : m_table(table)
        , m_role(role)
        , m_row(row)
        , m_column(column)
        , m_generation(generation)
    {
    }

    bool isValid() const override;
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QRect rect() const override;
    QAccessible::Role role() const override { return m_role; }
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    // A header has no cell or action interface, as with Qt's.
    bool isSelected() const override;
    QList<QAccessibleInterface *> columnHeaderCells() const override;
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return isValid() ? m_column : -1; }
    int rowIndex() const override { return isValid() ? m_row : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override;

    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    const ItemViewAccessible *owner() const { return m_table; }
    int row() const { return m_row; }
    int column() const { return m_column; }

private:
    bool isHeader() const { return m_row == headerRow; }
    QModelIndex index() const;
    QHeaderView *header() const;

    // The view's interface outlives its items: it deletes them all as it goes.
    const ItemViewAccessible *m_table;
    QAccessible::Role m_role;
    int m_row;
    int m_column;
    quint64 m_generation;
};

// A tree view or list view. Its rows are those the model has under the view's
// root, less the hidden ones, each followed in a tree by the rows of its
// children when it is expanded; they are listed again after every change.
class ItemViewAccessible final : public QAccessibleObject, public QAccessibleTableInterface {
public:
    explicit ItemViewAccessible(QAbstractItemView *view)
        : QAccessibleObject(view)
        , m_isTree(qobject_cast<QTreeView *>(view) != nullptr)
    {
        if (auto *tree = qobject_cast<QTreeView *>(view)) {
            QObject::connect(tree, &QTreeView::expanded, &m_watch, [this] { changed(); });
            QObject::connect(tree, &QTreeView::collapsed, &m_watch, [this] { changed(); });
        }
    }

    ~ItemViewAccessible() override
    {
        // The items read nothing when deleted, so they go at any moment,
        // whatever became of the model.
        for (QAccessible::Id id : std::as_const(m_items))
            QAccessible::deleteAccessibleInterface(id);
        for (QAccessible::Id id : std::as_const(m_stale))
            QAccessible::deleteAccessibleInterface(id);
        if (m_nowhere)
            QAccessible::deleteAccessibleInterface(m_nowhere);
    }

    bool isValid() const override { return view() != nullptr; }
    QAccessible::Role role() const override { return m_isTree ? QAccessible::Tree : QAccessible::List; }
    // The view's own state, as Qt's interface for any widget tells it: a
    // screen reader hears which list holds the focus, and its review mode
    // passes over a view that is hidden (a chooser's other file view, a
    // closed combo box's list). Shown but wholly outside its window (scrolled
    // away in a scroll area) reads as off screen.
    QAccessible::State state() const override
    {
        QAccessible::State state;
        QAbstractItemView *v = view();
        if (!v)
            return state;
        if (!v->isVisible())
            state.invisible = true;
        else if (v->visibleRegion().isEmpty())
            state.offscreen = true;
        state.focusable = v->focusPolicy() != Qt::NoFocus;
        state.focused = v->hasFocus();
        state.disabled = !v->isEnabled();
        if (v->isWindow()) {
            state.movable = (v->windowFlags() & Qt::WindowSystemMenuHint) != 0;
            state.sizeable = v->minimumSize() != v->maximumSize();
            state.active = v->isActiveWindow();
        }
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        QAbstractItemView *v = view();
        if (!v)
            return {};
        return t == QAccessible::Description ? v->accessibleDescription() : v->accessibleName();
    }

    QRect rect() const override
    {
        QAbstractItemView *v = view();
        if (!v || !v->isVisible())
            return {};
        return QRect(v->mapToGlobal(QPoint(0, 0)), v->size());
    }

    QAccessibleInterface *parent() const override
    {
        QAbstractItemView *v = view();
        if (!v || !v->parent())
            return nullptr;
        // A combo box's list sits in a container of Qt's own that a screen
        // reader does not see.
        QObject *parent = v->parent();
        if (qstrcmp(parent->metaObject()->className(), "QComboBoxPrivateContainer") == 0)
            parent = parent->parent();
        return QAccessible::queryAccessibleInterface(parent);
    }

    int childCount() const override
    {
        const int columns = columnCount();
        return columns ? (rowCount() + headerRows()) * columns : 0;
    }

    QAccessibleInterface *child(int index) const override
    {
        const int columns = columnCount();
        if (index < 0 || !columns)
            return nullptr;
        const int row = index / columns - headerRows();
        return item(row < 0 ? ItemAccessible::headerRow : row, index % columns);
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *item = dynamic_cast<const ItemAccessible *>(child);
        if (!item || item->owner() != this || !item->isValid())
            return -1;
        return logicalIndex(item->row(), item->column());
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        QAbstractItemView *v = view();
        if (!v)
            return nullptr;
        const QPoint inViewport = v->viewport()->mapFromGlobal(QPoint(x, y));
        return itemFor(v->indexAt(inViewport));
    }

    QAccessibleInterface *focusChild() const override
    {
        QAbstractItemView *v = view();
        return v ? itemFor(v->currentIndex()) : nullptr;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::TableInterface ? static_cast<QAccessibleTableInterface *>(this) : nullptr;
    }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    // Never none while the view lives: Qt's bridge to the accessibility bus
    // reads the answer without a check, and a screen reader may ask by a row
    // it counted before the rows changed.
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        if (row >= 0)
            if (QAccessibleInterface *cell = item(row, column))
                return cell;
        if (!view())
            return nullptr;
        if (QAccessibleInterface *existing = QAccessible::accessibleInterface(m_nowhere))
            return existing;
        auto *nowhere = new ItemAccessible(this, m_isTree ? QAccessible::TreeItem : QAccessible::ListItem,
                                           ItemAccessible::nowhere, 0, m_generation);
        m_nowhere = QAccessible::registerAccessibleInterface(nowhere);
        return nowhere;
    }

    QString columnDescription(int column) const override
    {
        QAbstractItemView *v = view();
        if (!v || column < 0 || column >= columnCount())
            return {};
        return v->model()->headerData(modelColumn(column), Qt::Horizontal).toString();
    }

    QString rowDescription(int) const override { return {}; }

    int columnCount() const override
    {
        QAbstractItemView *v = view();
        if (!v || !v->model() || !rows())
            return 0;
        if (!m_isTree)
            return 1;
        return v->model()->columnCount(v->rootIndex());
    }

    int rowCount() const override
    {
        const std::vector<QModelIndex> *shown = rows();
        return shown ? int(shown->size()) : 0;
    }

    int selectedCellCount() const override { return int(selectedIndexes().size()); }

    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> cells;
        for (const QModelIndex &index : selectedIndexes()) {
            if (QAccessibleInterface *cell = itemFor(index))
                cells << cell;
        }
        return cells;
    }

    int selectedColumnCount() const override { return int(selectedColumns().size()); }
    int selectedRowCount() const override { return int(selectedRows().size()); }

    QList<int> selectedColumns() const override
    {
        QList<int> columns;
        for (int column = 0; column < columnCount(); ++column) {
            if (isColumnSelected(column))
                columns << column;
        }
        return columns;
    }

    QList<int> selectedRows() const override
    {
        QList<int> selected;
        for (int row = 0; row < rowCount(); ++row) {
            if (isRowSelected(row))
                selected << row;
        }
        return selected;
    }

    bool isColumnSelected(int column) const override
    {
        QAbstractItemView *v = view();
        if (!v || !v->selectionModel() || column < 0 || column >= columnCount())
            return false;
        return v->selectionModel()->isColumnSelected(modelColumn(column), v->rootIndex());
    }

    bool isRowSelected(int row) const override
    {
        QAbstractItemView *v = view();
        const QModelIndex index = itemAt(row, 0, m_generation);
        if (!v || !v->selectionModel() || !index.isValid())
            return false;
        return v->selectionModel()->isRowSelected(index.row(), index.parent());
    }

    bool selectRow(int row) override { return selectLine(row, -1, QItemSelectionModel::Select); }
    bool selectColumn(int column) override { return selectLine(-1, column, QItemSelectionModel::Select); }
    bool unselectRow(int row) override { return selectLine(row, -1, QItemSelectionModel::Deselect); }
    bool unselectColumn(int column) override { return selectLine(-1, column, QItemSelectionModel::Deselect); }

    // Nothing to do: the view tells of a change of its model in answer to
    // the model's own signals, which end the items already, and only while
    // a screen reader listens.
    void modelChange(QAccessibleTableModelChangeEvent *) override {}

    // The model's item at `row` (of those shown) and `column`, while nothing
    // changed since `generation`; else none.
    QModelIndex itemAt(int row, int column, quint64 generation) const
    {
        const std::vector<QModelIndex> *shown = rows();
        if (!shown || generation != m_generation || row < 0 || size_t(row) >= shown->size() || column < 0
            || column >= columnCount())
            return {};
        const QModelIndex first = shown->at(size_t(row));
        return m_isTree && column > 0 ? first.siblingAtColumn(column) : first;
    }

    bool isCurrent(quint64 generation) const { return rows() && generation == m_generation; }

    QAbstractItemView *view() const
    {
        // Only while the view is whole: a view being destroyed no longer
        // reads as a tree or a list.
        QObject *object = QAccessibleObject::object();
        if (auto *tree = qobject_cast<QTreeView *>(object))
            return tree;
        return qobject_cast<QListView *>(object);
    }

    bool isTree() const { return m_isTree; }

private:
    int headerRows() const { return m_isTree ? 1 : 0; }

    int logicalIndex(int row, int column) const { return (row + headerRows()) * columnCount() + column; }

    int modelColumn(int column) const
    {
        auto *list = qobject_cast<QListView *>(view());
        return list ? list->modelColumn() : column;
    }

    // The item for a place, made once per place until the next change.
    QAccessibleInterface *item(int row, int column) const
    {
        const int columns = columnCount();
        const bool header = row == ItemAccessible::headerRow && m_isTree;
        if ((!header && (row < 0 || row >= rowCount())) || column < 0 || column >= columns)
            return nullptr;
        const int index = logicalIndex(row, column);
        if (const auto made = m_items.constFind(index); made != m_items.constEnd()) {
            if (QAccessibleInterface *existing = QAccessible::accessibleInterface(*made))
                return existing;
        }
        const QAccessible::Role role = header ? QAccessible::ColumnHeader
                                       : m_isTree ? QAccessible::TreeItem
                                                  : QAccessible::ListItem;
        auto *made = new ItemAccessible(this, role, row, column, m_generation);
        m_items.insert(index, QAccessible::registerAccessibleInterface(made));
        return made;
    }

    // The item for a model index the view gave, if it shows that index.
    QAccessibleInterface *itemFor(const QModelIndex &index) const
    {
        QAbstractItemView *v = view();
        const std::vector<QModelIndex> *shown = rows();
        if (!v || !shown || !index.isValid() || index.model() != v->model())
            return nullptr;
        // A list's item stands for its row, whichever column the view gave.
        const int column = m_isTree ? index.column() : 0;
        const auto row = m_rowOf.constFind(index.siblingAtColumn(modelColumn(0)));
        return row == m_rowOf.constEnd() ? nullptr : item(*row, column);
    }

    // In a list, only those of the column it shows: one per item.
    QModelIndexList selectedIndexes() const
    {
        QAbstractItemView *v = view();
        if (!v || !v->selectionModel() || !rows())
            return {};
        QModelIndexList selected = v->selectionModel()->selectedIndexes();
        if (!m_isTree) {
            const int shown = modelColumn(0);
            selected.removeIf([shown](const QModelIndex &index) { return index.column() != shown; });
        }
        return selected;
    }

    // Selects or deselects a whole row (`column` -1) or column (`row` -1), as
    // the view's selection mode allows.
    bool selectLine(int row, int column, QItemSelectionModel::SelectionFlag flag)
    {
        QAbstractItemView *v = view();
        const bool isRow = row >= 0;
        const QModelIndex index = itemAt(isRow ? row : 0, isRow ? 0 : column, m_generation);
        if (!v || !v->selectionModel() || !index.isValid())
            return false;
        const auto wrongBehaviour = isRow ? QAbstractItemView::SelectColumns : QAbstractItemView::SelectRows;
        if (v->selectionMode() == QAbstractItemView::NoSelection || v->selectionBehavior() == wrongBehaviour)
            return false;
        if (flag == QItemSelectionModel::Select && v->selectionMode() == QAbstractItemView::SingleSelection)
            v->clearSelection();
        v->selectionModel()->select(index, flag | (isRow ? QItemSelectionModel::Rows : QItemSelectionModel::Columns));
        return true;
    }

    // The rows shown, listed again when something changed; none while the
    // model is between the two halves of a change, or without a view.
    const std::vector<QModelIndex> *rows() const
    {
        QAbstractItemView *v = view();
        if (!v || m_changing)
            return nullptr;
        if (v->model() != m_model || v->rootIndex() != m_root)
            const_cast<ItemViewAccessible *>(this)->watch(v->model(), v->rootIndex());
        if (m_rowsDirty)
            listRows(v);
        return &m_rows;
    }

    void listRows(QAbstractItemView *v) const
    {
        m_rowsDirty = false;
        m_rows.clear();
        m_rowOf.clear();
        QAbstractItemModel *model = v->model();
        if (!model)
            return;
        if (auto *list = qobject_cast<QListView *>(v)) {
            const int rowCount = model->rowCount(m_root);
            for (int row = 0; row < rowCount; ++row) {
                if (!list->isRowHidden(row))
                    m_rows.push_back(model->index(row, list->modelColumn(), m_root));
            }
        } else {
            auto *tree = static_cast<QTreeView *>(v);
            // Depth first, without recursion: a deep tree must not run out of stack.
            struct Level {
                QModelIndex parent;
                int next;
                int count;
            };
            std::vector<Level> levels{{m_root, 0, model->rowCount(m_root)}};
            while (!levels.empty()) {
                Level &level = levels.back();
                if (level.next >= level.count) {
                    levels.pop_back();
                    continue;
                }
                const int row = level.next++;
                const QModelIndex parent = level.parent;
                if (tree->isRowHidden(row, parent))
                    continue;
                const QModelIndex index = model->index(row, 0, parent);
                m_rows.push_back(index);
                if (tree->isExpanded(index))
                    levels.push_back({index, 0, model->rowCount(index)});
            }
        }
        m_rowOf.reserve(qsizetype(m_rows.size()));
        for (size_t row = 0; row < m_rows.size(); ++row)
            m_rowOf.insert(m_rows[row], int(row));
    }

    // Follows the view's model: every change of its rows, before and after,
    // ends the items made so far.
    void watch(QAbstractItemModel *model, const QModelIndex &root)
    {
        if (m_model)
            QObject::disconnect(m_model, nullptr, &m_watch, nullptr);
        m_model = model;
        m_root = root;
        changed();
        if (!model)
            return;
        const auto begin = [this] {
            m_changing = true;
            changed();
        };
        const auto end = [this] {
            m_changing = false;
            changed();
        };
        using Model = QAbstractItemModel;
        QObject::connect(model, &Model::rowsAboutToBeInserted, &m_watch, begin);
        QObject::connect(model, &Model::rowsInserted, &m_watch, end);
        QObject::connect(model, &Model::rowsAboutToBeRemoved, &m_watch, begin);
        QObject::connect(model, &Model::rowsRemoved, &m_watch, end);
        QObject::connect(model, &Model::rowsAboutToBeMoved, &m_watch, begin);
        QObject::connect(model, &Model::rowsMoved, &m_watch, end);
        QObject::connect(model, &Model::columnsAboutToBeInserted, &m_watch, begin);
        QObject::connect(model, &Model::columnsInserted, &m_watch, end);
        QObject::connect(model, &Model::columnsAboutToBeRemoved, &m_watch, begin);
        QObject::connect(model, &Model::columnsRemoved, &m_watch, end);
        QObject::connect(model, &Model::columnsAboutToBeMoved, &m_watch, begin);
        QObject::connect(model, &Model::columnsMoved, &m_watch, end);
        QObject::connect(model, &Model::layoutAboutToBeChanged, &m_watch, begin);
        QObject::connect(model, &Model::layoutChanged, &m_watch, end);
        QObject::connect(model, &Model::modelAboutToBeReset, &m_watch, begin);
        QObject::connect(model, &Model::modelReset, &m_watch, end);
        QObject::connect(model, &QObject::destroyed, &m_watch, end);
    }

    // Ends every item made so far: each answers nothing from now on and is
    // deleted once the event being handled has returned, since a screen
    // reader's question may be running in one of them (a rename through an
    // item changes the rows).
    void changed()
    {
        ++m_generation;
        m_rowsDirty = true;
        if (m_items.isEmpty())
            return;
        for (QAccessible::Id id : std::as_const(m_items))
            m_stale << id;
        m_items.clear();
        if (m_deletionPosted)
            return;
        m_deletionPosted = true;
        QMetaObject::invokeMethod(
            &m_watch,
            [this] {
                m_deletionPosted = false;
                const QList<QAccessible::Id> stale = std::exchange(m_stale, {});
                for (QAccessible::Id id : stale)
                    QAccessible::deleteAccessibleInterface(id);
            },
            Qt::QueuedConnection);
    }

    bool m_isTree;
    // Connections and deferred deletions end with this interface.
    QObject m_watch;
    QPointer<QAbstractItemModel> m_model;
    QModelIndex m_root;
    mutable std::vector<QModelIndex> m_rows;
    mutable QHash<QModelIndex, int> m_rowOf;
    mutable bool m_rowsDirty = true;
    bool m_changing = false;
    quint64 m_generation = 0;
    // Logical index to the item made for it since the last change.
    mutable QHash<int, QAccessible::Id> m_items;
    QList<QAccessible::Id> m_stale;
    bool m_deletionPosted = false;
    // The cell answered for a place outside the rows.
    mutable QAccessible::Id m_nowhere = 0;
};

bool ItemAccessible::isValid() const
{
    if (m_row == nowhere || !m_table->isCurrent(m_generation))
        return false;
    if (isHeader())
        return m_column < m_table->columnCount();
    return index().isValid();
}

QModelIndex ItemAccessible::index() const
{
    return isHeader() ? QModelIndex() : m_table->itemAt(m_row, m_column, m_generation);
}

QHeaderView *ItemAccessible::header() const
{
    auto *tree = qobject_cast<QTreeView *>(m_table->view());
    return tree ? tree->header() : nullptr;
}

QAccessibleInterface *ItemAccessible::parent() const
{
    return m_table->isValid() ? const_cast<ItemViewAccessible *>(m_table) : nullptr;
}

QAccessibleInterface *ItemAccessible::table() const
{
    return parent();
}

void *ItemAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (isHeader())
        return nullptr;
    if (type == QAccessible::TableCellInterface)
        return static_cast<QAccessibleTableCellInterface *>(this);
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface *>(this);
    return nullptr;
}

QString ItemAccessible::text(QAccessible::Text t) const
{
    if (!isValid())
        return {};
    QAbstractItemModel *model = m_table->view()->model();
    const auto ask = [&](int role) {
        return isHeader() ? model->headerData(m_column, Qt::Horizontal, role).toString()
                          : model->data(index(), role).toString();
    };
    switch (t) {
    case QAccessible::Name: {
        const QString name = ask(Qt::AccessibleTextRole);
        return name.isEmpty() ? ask(Qt::DisplayRole) : name;
    }
    case QAccessible::Description:
        return ask(Qt::AccessibleDescriptionRole);
    default:
        return {};
    }
}

void ItemAccessible::setText(QAccessible::Text, const QString &text)
{
    const QModelIndex item = index();
    if (!item.isValid() || !(item.flags() & Qt::ItemIsEditable))
        return;
    // Last: a rename may change the rows, which ends this item.
    m_table->view()->model()->setData(item, text);
}

QRect ItemAccessible::rect() const
{
    if (!isValid())
        return {};
    QAbstractItemView *view = m_table->view();
    if (isHeader()) {
        QHeaderView *h = header();
        if (!h)
            return {};
        const QPoint zero = h->mapToGlobal(QPoint(0, 0));
        return QRect(zero.x() + h->sectionPosition(m_column), zero.y(), h->sectionSize(m_column), h->height());
    }
    const QRect shown = view->visualRect(index());
    if (shown.isNull())
        return shown;
    return shown.translated(view->viewport()->mapToGlobal(QPoint(0, 0)));
}

QAccessible::State ItemAccessible::state() const
{
    QAccessible::State state;
    if (!isValid())
        return state;
    QAbstractItemView *view = m_table->view();
    if (isHeader()) {
        if (QHeaderView *h = header()) {
            state.invisible = !h->isVisible();
            state.disabled = !h->isEnabled();
        }
        return state;
    }
    const QModelIndex item = index();
    const QRect viewRect(view->mapToGlobal(QPoint(0, 0)), view->size());
    if (!viewRect.intersects(rect()))
        state.invisible = true;
    if (QItemSelectionModel *selection = view->selectionModel()) {
        state.selected = selection->isSelected(item);
        state.focused = selection->currentIndex() == item;
    }
    const QVariant checkState = item.data(Qt::CheckStateRole);
    if (checkState.toInt() == Qt::Checked)
        state.checked = true;
    const Qt::ItemFlags flags = item.flags();
    if ((flags & Qt::ItemIsUserCheckable) && checkState.isValid())
        state.checkable = true;
    if (flags & Qt::ItemIsSelectable) {
        state.selectable = true;
        state.focusable = true;
        state.multiSelectable = view->selectionMode() == QAbstractItemView::MultiSelection;
        state.extSelectable = view->selectionMode() == QAbstractItemView::ExtendedSelection;
    }
    if (auto *tree = qobject_cast<QTreeView *>(view); tree && m_column == 0) {
        state.expandable = item.model()->hasChildren(item) && !(flags & Qt::ItemNeverHasChildren);
        state.expanded = tree->isExpanded(item);
    }
    return state;
}

bool ItemAccessible::isSelected() const
{
    const QModelIndex item = index();
    QItemSelectionModel *selection = item.isValid() ? m_table->view()->selectionModel() : nullptr;
    return selection && selection->isSelected(item);
}

QList<QAccessibleInterface *> ItemAccessible::columnHeaderCells() const
{
    if (!isValid() || !m_table->isTree())
        return {};
    // The header's own item, not a new one per question.
    if (QAccessibleInterface *headerItem = m_table->child(m_column))
        return {headerItem};
    return {};
}

void ItemAccessible::doAction(const QString &actionName)
{
    const QModelIndex item = index();
    if (actionName != toggleAction() || !item.isValid())
        return;
    QAbstractItemView *view = m_table->view();
    QItemSelectionModel *selection = view->selectionModel();
    if (!selection || view->selectionMode() == QAbstractItemView::NoSelection)
        return;
    const bool select = !selection->isSelected(item);
    auto *table = const_cast<ItemViewAccessible *>(m_table);
    // Selecting may change the rows, which ends this item: nothing of it is
    // read after the selection.
    switch (view->selectionBehavior()) {
    case QAbstractItemView::SelectRows:
        select ? table->selectRow(m_row) : table->unselectRow(m_row);
        return;
    case QAbstractItemView::SelectColumns:
        select ? table->selectColumn(m_column) : table->unselectColumn(m_column);
        return;
    case QAbstractItemView::SelectItems:
        break;
    }
    if (select) {
        if (view->selectionMode() == QAbstractItemView::SingleSelection)
            view->clearSelection();
        selection->select(item, QItemSelectionModel::Select);
        return;
    }
    // In a single or contiguous selection the last selected item stays.
    const bool free = view->selectionMode() == QAbstractItemView::MultiSelection
                      || view->selectionMode() == QAbstractItemView::ExtendedSelection;
    if (free || selection->selectedIndexes().size() > 1)
        selection->select(item, QItemSelectionModel::Deselect);
}

QAccessibleInterface *itemViewAccessible(const QString &className, QObject *object)
{
    // The classes Qt answers with its own interfaces for item views; a class
    // derived from them that Qt has no interface of its own for reaches one
    // of these names.
    if (className == QLatin1String("QTreeView") && qobject_cast<QTreeView *>(object))
        return new ItemViewAccessible(static_cast<QTreeView *>(object));
    if (className == QLatin1String("QListView") && qobject_cast<QListView *>(object))
        return new ItemViewAccessible(static_cast<QListView *>(object));
    return nullptr;
}

} // namespace

void installItemViewAccessible()
{
    // Qt asks the factory installed last first, and its own is installed
    // with the application, before any of this runs.
    static const bool installed = [] {
        QAccessible::installFactory(itemViewAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}
