#include "settings/FileDesktop.h"
#include "widgets/FileChooser.h"
#include "widgets/ItemViewAccessible.h"
#include "support/TempHome.h"

#include <QAccessible>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QListView>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

// Memory freed is filled, so a read of it after its end shows: Qt itself is
// not instrumented, and its reads of a model already deleted would pass
// unseen otherwise.
extern "C" const char *__asan_default_options()
{
    return "max_free_fill_size=4096:free_fill_byte=190";
}

namespace {

const QString chooserTitle = QStringLiteral("Choose the quorvex Command-Line Tool");

// A folder of four files and a sub-folder, as the chooser lists it: folders
// first, then files by name.
struct Folder {
    QTemporaryDir dir;
    const QStringList names{QStringLiteral("sub"), QStringLiteral("a.txt"), QStringLiteral("b.sh"),
                            QStringLiteral("c"), QStringLiteral("d.png"), QStringLiteral("e")};

    Folder()
    {
        for (const QString &name : names.mid(1)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::WriteOnly))
                file.write("\x89PNG\r\n\x1a\n0000");
        }
        QDir(dir.path()).mkdir(names.first());
        // A program, as the command-line tool is: no extension, mode 0755.
        QFile::setPermissions(dir.filePath(QStringLiteral("e")),
                              QFile::permissions(dir.filePath(QStringLiteral("e"))) | QFile::ExeOwner | QFile::ExeGroup
                                  | QFile::ExeOther);
    }

    QString path() const { return QFileInfo(dir.path()).canonicalFilePath(); }
    QString filePath(const QString &name) const { return QDir(path()).filePath(name); }
};

// The chooser over a page and the parts of it a test drives.
struct Chooser {
    QPointer<FileChooser> dialog;
    QPointer<QFileSystemModel> model;
    QPointer<QTreeView> detail;
    QPointer<QListView> list;

    // Opened as Settings opens it.
    static Chooser openOver(QWidget *page, const QString &folder)
    {
        FileDesktop::current().chooseExistingFile(page, chooserTitle, QStringLiteral("Choose"), folder,
                                                  [](const QString &) {});
        Chooser chooser;
        chooser.dialog = page->findChild<FileChooser *>();
        if (!chooser.dialog)
            return chooser;
        chooser.model = chooser.dialog->findChild<QFileSystemModel *>();
        chooser.detail = chooser.dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        chooser.list = chooser.dialog->findChild<QListView *>(QStringLiteral("listView"));
        return chooser;
    }

    QAbstractItemView *view(bool detailed) const
    {
        return detailed ? static_cast<QAbstractItemView *>(detail) : static_cast<QAbstractItemView *>(list);
    }

    // The names in the folder shown, in the order shown.
    // Sorted by name, as it opens unless Qt's saved state says otherwise.
    void sortByName() const { detail->sortByColumn(0, Qt::AscendingOrder); }

    QStringList shownNames() const
    {
        QStringList names;
        const QModelIndex root = detail->rootIndex();
        for (int row = 0; row < model->rowCount(root); ++row)
            names << model->index(row, 0, root).data().toString();
        return names;
    }

    QModelIndex indexOf(const QString &path) const { return model->index(path); }

    template<typename Button>
    Button *part(const char *name) const
    {
        return dialog->findChild<Button *>(QLatin1String(name));
    }
};

// What a screen reader does with a view: counts its children, reads each,
// and asks where the focus is and what its table holds, keeping the id of
// every interface it was given.
QStringList readAsAReader(QAbstractItemView *view, QList<QAccessible::Id> &seen)
{
    QStringList names;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view);
    if (!iface)
        return names;
    seen << QAccessible::uniqueId(iface);
    const auto readOne = [&](QAccessibleInterface *child) {
        if (!child)
            return;
        seen << QAccessible::uniqueId(child);
        names << child->text(QAccessible::Name);
        child->state();
        child->rect();
        iface->indexOfChild(child);
        if (QAccessibleTableCellInterface *cell = child->tableCellInterface()) {
            cell->rowIndex();
            cell->columnIndex();
            cell->isSelected();
            for (QAccessibleInterface *header : cell->columnHeaderCells())
                seen << QAccessible::uniqueId(header);
        }
    };
    const int count = iface->childCount();
    for (int i = 0; i < count; ++i)
        readOne(iface->child(i));
    readOne(iface->focusChild());
    if (QAccessibleTableInterface *table = iface->tableInterface()) {
        // A row counted before a change, too.
        for (int row : {0, table->rowCount() - 1, table->rowCount(), table->rowCount() + 3})
            if (QAccessibleInterface *cell = table->cellAt(row, 0)) {
                seen << QAccessible::uniqueId(cell);
                if (QAccessibleTableCellInterface *cellInterface = cell->tableCellInterface())
                    cellInterface->isSelected();
            }
        table->selectedCells();
    }
    return names;
}

// The ids of `seen` that Qt's accessibility cache still holds.
QList<QAccessible::Id> stillCached(const QList<QAccessible::Id> &seen)
{
    QList<QAccessible::Id> cached;
    for (QAccessible::Id id : seen)
        if (QAccessible::accessibleInterface(id))
            cached << id;
    return cached;
}

} // namespace

class ChooserTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readerReadsTheFiles_data();
    void readerReadsTheFiles();
    void viewsTellTheirState_data();
    void viewsTellTheirState();
    void hiddenListsOfTheChooser();
    void nothingOutlivesTheChooser();
    void readerThroughManyChoosers();
    void typesComeFromTheName();
    void typingAPathUnderProc();

private:
    std::unique_ptr<TempHome> m_home;
};

void ChooserTest::initTestCase()
{
    // Qt's file dialog keeps its state (sort order, view mode, folders
    // visited) in the user's settings.
    m_home = std::make_unique<TempHome>();
    QVERIFY(m_home->isValid());
}

void ChooserTest::readerReadsTheFiles_data()
{
    QTest::addColumn<bool>("detailed");
    QTest::newRow("detail view") << true;
    QTest::newRow("list view") << false;
}

void ChooserTest::readerReadsTheFiles()
{
    QFETCH(bool, detailed);
    Folder folder;
    QWidget page;
    page.show();
    Chooser chooser = Chooser::openOver(&page, folder.path());
    QVERIFY(chooser.dialog && chooser.model && chooser.detail && chooser.list);
    chooser.sortByName();
    QTRY_COMPARE(chooser.shownNames(), folder.names);
    chooser.dialog->setViewMode(detailed ? QFileDialog::Detail : QFileDialog::List);
    QAbstractItemView *view = chooser.view(detailed);
    view->setCurrentIndex(chooser.indexOf(folder.filePath(QStringLiteral("c"))));

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view);
    QVERIFY(iface && iface->tableInterface());
    QCOMPARE(iface->role(), detailed ? QAccessible::Tree : QAccessible::List);
    QAccessibleTableInterface *table = iface->tableInterface();
    QCOMPARE(table->rowCount(), folder.names.size());
    // A tree reads a header first, then every column of each row; a list
    // one item per row.
    const int columns = detailed ? 4 : 1;
    QCOMPARE(table->columnCount(), columns);
    QCOMPARE(iface->childCount(), (folder.names.size() + (detailed ? 1 : 0)) * columns);
    if (detailed) {
        QStringList headers;
        for (int column = 0; column < columns; ++column) {
            QAccessibleInterface *header = iface->child(column);
            QCOMPARE(header->role(), QAccessible::ColumnHeader);
            headers << header->text(QAccessible::Name);
        }
        QCOMPARE(headers, (QStringList{QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"),
                                       QStringLiteral("Date Modified")}));
    }
    QStringList names;
    for (int row = 0; row < table->rowCount(); ++row) {
        QAccessibleInterface *cell = table->cellAt(row, 0);
        QCOMPARE(cell->role(), detailed ? QAccessible::TreeItem : QAccessible::ListItem);
        QCOMPARE(cell->parent(), iface);
        QCOMPARE(iface->indexOfChild(cell), (row + (detailed ? 1 : 0)) * columns);
        QCOMPARE(cell->tableCellInterface()->rowIndex(), row);
        names << cell->text(QAccessible::Name);
    }
    QCOMPARE(names, folder.names);
    // The same place is the same item, however it is reached.
    QCOMPARE(table->cellAt(3, 0), iface->child((3 + (detailed ? 1 : 0)) * columns));

    QAccessibleInterface *focus = iface->focusChild();
    QVERIFY(focus);
    QCOMPARE(focus->text(QAccessible::Name), QStringLiteral("c"));
    QVERIFY(focus->state().focused);
    QVERIFY(!table->cellAt(1, 0)->state().focused);

    // A screen reader's "Toggle" selects the row it is on.
    QVERIFY(!table->cellAt(1, 0)->state().selected);
    table->cellAt(1, 0)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(view->selectionModel()->isSelected(chooser.indexOf(folder.filePath(QStringLiteral("a.txt")))));

    QPushButton *cancel = chooser.part<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Cancel);
    cancel->click();
    QTRY_VERIFY(!chooser.dialog);
}

enum class ViewSituation { focused, unfocused, noFocusPolicy, hidden, disabled, scrolledAway };
Q_DECLARE_METATYPE(ViewSituation)

void ChooserTest::viewsTellTheirState_data()
{
    QTest::addColumn<bool>("tree");
    QTest::addColumn<ViewSituation>("situation");
    QTest::addColumn<bool>("focusable");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("invisible");
    QTest::addColumn<bool>("offscreen");
    QTest::addColumn<bool>("disabled");
    using S = ViewSituation;
    for (const bool tree : {false, true}) {
        const QByteArray kind = tree ? "tree, " : "list, ";
        QTest::newRow(kind + "shown, holding the focus") << tree << S::focused << true << true << false << false << false;
        QTest::newRow(kind + "shown, focus elsewhere") << tree << S::unfocused << true << false << false << false << false;
        QTest::newRow(kind + "taking no focus") << tree << S::noFocusPolicy << false << false << false << false << false;
        QTest::newRow(kind + "hidden") << tree << S::hidden << true << false << true << false << false;
        QTest::newRow(kind + "disabled") << tree << S::disabled << true << false << false << false << true;
        QTest::newRow(kind + "scrolled out of sight") << tree << S::scrolledAway << true << false << false << true << false;
    }
}

// A view tells a screen reader its own state as any widget does: which one
// holds the focus, and which are not to be seen.
void ChooserTest::viewsTellTheirState()
{
    QFETCH(bool, tree);
    QFETCH(ViewSituation, situation);
    installItemViewAccessible();
    QStandardItemModel model;
    for (const char *name : {"one", "two", "three"})
        model.appendRow(new QStandardItem(QString::fromLatin1(name)));

    QWidget window;
    window.resize(300, 200);
    auto *layout = new QVBoxLayout(&window);
    auto *other = new QLineEdit(&window);
    other->setAccessibleName(QStringLiteral("Other"));
    layout->addWidget(other);
    auto *area = new QScrollArea(&window);
    layout->addWidget(area);
    auto *content = new QWidget;
    content->setFixedSize(250, 2000);
    QAbstractItemView *view = tree ? static_cast<QAbstractItemView *>(new QTreeView(content))
                                   : static_cast<QAbstractItemView *>(new QListView(content));
    view->setModel(&model);
    // At the top of a tall page, or at its foot, out of the scroll area's sight.
    view->setGeometry(0, situation == ViewSituation::scrolledAway ? 1800 : 0, 250, 100);
    area->setWidget(content);
    if (situation == ViewSituation::noFocusPolicy)
        view->setFocusPolicy(Qt::NoFocus);
    if (situation == ViewSituation::hidden)
        view->hide();
    if (situation == ViewSituation::disabled)
        view->setEnabled(false);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QWidget *focus = situation == ViewSituation::focused ? static_cast<QWidget *>(view) : other;
    focus->setFocus();
    QTRY_VERIFY(focus->hasFocus());

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view);
    QVERIFY(iface && iface->tableInterface());
    const QAccessible::State state = iface->state();
    QTEST(bool(state.focusable), "focusable");
    QTEST(bool(state.focused), "focused");
    QTEST(bool(state.invisible), "invisible");
    QTEST(bool(state.offscreen), "offscreen");
    QTEST(bool(state.disabled), "disabled");

    // What it says follows the widget.
    view->setEnabled(situation == ViewSituation::disabled);
    QCOMPARE(bool(iface->state().disabled), situation != ViewSituation::disabled);
    view->setVisible(situation == ViewSituation::hidden);
    QCOMPARE(bool(iface->state().invisible), situation != ViewSituation::hidden);
}

// The chooser's file view that is not shown, and the lists of its closed
// combo boxes, are no place for a screen reader's review to walk.
void ChooserTest::hiddenListsOfTheChooser()
{
    Folder folder;
    QWidget page;
    page.show();
    Chooser chooser = Chooser::openOver(&page, folder.path());
    QVERIFY(chooser.dialog && chooser.detail && chooser.list);
    QVERIFY(QTest::qWaitForWindowExposed(chooser.dialog));
    for (const bool detailed : {true, false}) {
        chooser.dialog->setViewMode(detailed ? QFileDialog::Detail : QFileDialog::List);
        QTRY_VERIFY(chooser.view(detailed)->isVisible());
        QVERIFY(!QAccessible::queryAccessibleInterface(chooser.view(detailed))->state().invisible);
        QVERIFY(QAccessible::queryAccessibleInterface(chooser.view(!detailed))->state().invisible);
    }
    const QList<QComboBox *> combos = chooser.dialog->findChildren<QComboBox *>();
    QVERIFY(!combos.isEmpty());
    for (QComboBox *combo : combos) {
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(combo->view());
        QVERIFY(list);
        QVERIFY2(list->state().invisible, qPrintable(combo->objectName()));
    }
    chooser.dialog->reject();
    QTRY_VERIFY(!chooser.dialog);
}

void ChooserTest::nothingOutlivesTheChooser()
{
    Folder folder;
    QWidget page;
    page.show();
    Chooser chooser = Chooser::openOver(&page, folder.path());
    QVERIFY(chooser.dialog && chooser.model && chooser.detail);
    chooser.sortByName();
    QTRY_COMPARE(chooser.shownNames(), folder.names);
    QTreeView *tree = chooser.detail;
    QList<QAccessible::Id> seen;

    // Read while a re-sort's relayout is still pending: Qt's own tree
    // interface then made its rows from the view's list of rows, out of date
    // by then, and they outlived the chooser and read its dead model.
    tree->setCurrentIndex(chooser.indexOf(folder.filePath(QStringLiteral("a.txt"))));
    tree->sortByColumn(0, Qt::DescendingOrder);
    const QStringList read = readAsAReader(tree, seen);
    QVERIFY(read.contains(QStringLiteral("sub")));
    tree->sortByColumn(0, Qt::AscendingOrder);
    tree->setCurrentIndex(chooser.indexOf(folder.filePath(QStringLiteral("c"))));
    readAsAReader(chooser.list, seen);
    chooser.part<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Cancel)->click();

    QTRY_VERIFY(!chooser.dialog);
    QVERIFY(!chooser.model);
    QVERIFY(!seen.isEmpty());
    QCOMPARE(stillCached(seen), QList<QAccessible::Id>{});
}

// Many choosers opened and used in every way, a screen reader reading their
// views between the steps, before and after the events of a step ran. The
// run is seeded: QUORVEX_CHOOSER_SEED repeats one.
void ChooserTest::readerThroughManyChoosers()
{
    const quint32 seed = qEnvironmentVariableIsSet("QUORVEX_CHOOSER_SEED")
                             ? quint32(qEnvironmentVariableIntValue("QUORVEX_CHOOSER_SEED"))
                             : 20261215u;
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    Folder folder;
    const QString root = folder.path();
    auto page = std::make_unique<QWidget>();
    page->show();
    int renamed = 0;
    // Qt's own alerts (a name typed that is not there when a file is
    // chosen) run a loop of their own: answered as a user would, from
    // inside it.
    QTimer answerAlerts;
    connect(&answerAlerts, &QTimer::timeout, &answerAlerts, [] {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *alert = qobject_cast<QMessageBox *>(window); alert && alert->isVisible())
                alert->reject();
    });
    answerAlerts.start(20);

    constexpr int rounds = 30;
    constexpr int steps = 14;
    for (int round = 0; round < rounds; ++round) {
        Chooser chooser = Chooser::openOver(page.get(), root);
        QVERIFY(chooser.dialog && chooser.model && chooser.detail && chooser.list);
        QTRY_VERIFY(chooser.model->rowCount(chooser.detail->rootIndex()) > 0);
        QList<QAccessible::Id> seen;
        // The file list, the places beside it, the combo boxes' lists and
        // the completion of a name typed.
        const auto readAll = [&] {
            if (!chooser.dialog)
                return;
            QList<QAbstractItemView *> views = chooser.dialog->findChildren<QAbstractItemView *>();
            if (QCompleter *completer = chooser.part<QLineEdit>("fileNameEdit")->completer())
                views << completer->popup();
            for (QAbstractItemView *view : std::as_const(views))
                if (qobject_cast<QListView *>(view) || qobject_cast<QTreeView *>(view))
                    readAsAReader(view, seen);
        };
        // Inside the test's folder only: New Folder and renames change what
        // they are given.
        const auto inFolder = [&] {
            return chooser.dialog && chooser.dialog->directory().canonicalPath().startsWith(root);
        };
        const auto shownView = [&] { return chooser.view(chooser.dialog->viewMode() == QFileDialog::Detail); };
        const auto someRow = [&](QAbstractItemView *view) {
            const int rows = chooser.model->rowCount(view->rootIndex());
            return rows ? chooser.model->index(random.bounded(rows), 0, view->rootIndex()) : QModelIndex();
        };

        for (int step = 0; step < steps && chooser.dialog; ++step) {
            switch (random.bounded(11)) {
            case 0:
                chooser.detail->sortByColumn(random.bounded(4), random.bounded(2) ? Qt::AscendingOrder : Qt::DescendingOrder);
                break;
            case 1: {
                // Into a sub-folder of the test's folder, one made here or one
                // New Folder made.
                const QModelIndex row = someRow(chooser.detail);
                if (inFolder() && row.isValid() && chooser.model->isDir(row))
                    chooser.dialog->setDirectory(chooser.model->filePath(row));
                break;
            }
            case 2:
                if (inFolder() && QDir(chooser.dialog->directory()).canonicalPath() != root)
                    chooser.part<QToolButton>("toParentButton")->click();
                else
                    chooser.part<QToolButton>("backButton")->click();
                break;
            case 3:
                if (inFolder())
                    chooser.part<QToolButton>("newFolderButton")->click();
                break;
            case 4:
                chooser.part<QToolButton>(random.bounded(2) ? "listModeButton" : "detailModeButton")->click();
                break;
            case 5:
                if (const QModelIndex row = someRow(shownView()); row.isValid())
                    shownView()->setCurrentIndex(row);
                break;
            case 6: {
                auto *name = chooser.part<QLineEdit>("fileNameEdit");
                name->clear();
                QTest::keyClicks(name, random.bounded(2) ? QStringLiteral("s") : QStringLiteral("New"));
                break;
            }
            case 7:
                chooser.dialog->resize(300 + random.bounded(500), 200 + random.bounded(400));
                break;
            case 8: {
                // A rename, as the chooser's own menu makes it. Not of a
                // folder New Folder made: Qt's model loses track of a name
                // made again before it has heard of its rename, reader or not.
                const QModelIndex row = someRow(chooser.detail);
                if (inFolder() && row.isValid() && !chooser.model->fileName(row).startsWith(QStringLiteral("New Folder")))
                    chooser.model->setData(row, QStringLiteral("renamed %1").arg(++renamed));
                break;
            }
            case 9: {
                // Return on a folder's row goes into it.
                const QModelIndex row = someRow(shownView());
                if (row.isValid() && chooser.model->isDir(row)) {
                    shownView()->setCurrentIndex(row);
                    QTest::keyClick(shownView(), Qt::Key_Return);
                }
                break;
            }
            case 10:
                chooser.dialog->setDirectory(root);
                break;
            }
            // Some steps are read before their events have run, all after.
            if (random.bounded(2))
                readAll();
            QTest::qWait(random.bounded(3) * 5);
            readAll();
        }

        if (chooser.dialog) {
            switch (random.bounded(6)) {
            case 0:
                chooser.part<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
                break;
            case 1:
                QTest::keyClick(chooser.dialog, Qt::Key_Escape);
                break;
            case 2:
                chooser.dialog->close();
                break;
            case 3:
                chooser.dialog->reject();
                break;
            case 4:
                // The page goes while its chooser is open.
                page = std::make_unique<QWidget>();
                page->show();
                break;
            case 5: {
                // A file chosen, if the folder shown has one.
                const QModelIndex root = chooser.detail->rootIndex();
                for (int row = 0; row < chooser.model->rowCount(root); ++row) {
                    const QModelIndex file = chooser.model->index(row, 0, root);
                    if (!chooser.model->isDir(file)) {
                        chooser.dialog->selectFile(chooser.model->filePath(file));
                        chooser.part<QLineEdit>("fileNameEdit")->setText(chooser.model->fileName(file));
                        break;
                    }
                }
                if (chooser.dialog->selectedFiles().value(0).isEmpty()
                    || QFileInfo(chooser.dialog->selectedFiles().value(0)).isDir())
                    chooser.dialog->reject();
                else
                    static_cast<QDialog *>(chooser.dialog.data())->accept();
                break;
            }
            }
            if (random.bounded(2))
                readAll();
            // A choice Qt refused (an alert answered) leaves it open.
            QTest::qWait(0);
            if (chooser.dialog && chooser.dialog->isVisible())
                chooser.dialog->reject();
        }
        QTRY_VERIFY2(!chooser.dialog, qPrintable(QStringLiteral("round %1").arg(round)));
        QVERIFY(!chooser.model);
        QTRY_COMPARE(stillCached(seen), QList<QAccessible::Id>{});
    }
}

// The type column tells a file by its name, or a program by its mode: the
// chooser reads no file to tell its type. These files all hold a PNG image.
void ChooserTest::typesComeFromTheName()
{
    Folder folder;
    QWidget page;
    page.show();
    Chooser chooser = Chooser::openOver(&page, folder.path());
    QVERIFY(chooser.dialog && chooser.model);
    chooser.sortByName();
    QTRY_COMPARE(chooser.shownNames(), folder.names);
    const auto typeOf = [&](const QString &name) {
        return chooser.indexOf(folder.filePath(name)).siblingAtColumn(2).data().toString();
    };
    const QMimeDatabase types;
    QTRY_COMPARE(typeOf(QStringLiteral("c")), types.mimeTypeForName(QStringLiteral("application/octet-stream")).comment());
    QCOMPARE(typeOf(QStringLiteral("a.txt")), types.mimeTypeForName(QStringLiteral("text/plain")).comment());
    QCOMPARE(typeOf(QStringLiteral("d.png")), types.mimeTypeForName(QStringLiteral("image/png")).comment());
    QCOMPARE(typeOf(QStringLiteral("e")), types.mimeTypeForName(QStringLiteral("application/x-executable")).comment());
    QCOMPARE(typeOf(QStringLiteral("sub")), QStringLiteral("Folder"));
    chooser.dialog->reject();
    QTRY_VERIFY(!chooser.dialog);
}

// A path typed under /proc lists /proc, where /proc/kmsg blocks a reader
// running as root until the kernel logs again: the chooser still answers and
// tells kmsg's type.
void ChooserTest::typingAPathUnderProc()
{
    if (!QFileInfo::exists(QStringLiteral("/proc/kmsg")))
        QSKIP("No /proc/kmsg here");
    Folder folder;
    QWidget page;
    page.show();
    Chooser chooser = Chooser::openOver(&page, folder.path());
    QVERIFY(chooser.dialog && chooser.model);
    auto *name = chooser.part<QLineEdit>("fileNameEdit");
    QTest::keyClicks(name, QStringLiteral("/proc/self"));
    QTRY_COMPARE(chooser.indexOf(QStringLiteral("/proc/kmsg")).siblingAtColumn(2).data().toString(),
                 QMimeDatabase().mimeTypeForName(QStringLiteral("application/octet-stream")).comment());
    chooser.dialog->reject();
    QTRY_VERIFY(!chooser.dialog);
}

QTEST_MAIN(ChooserTest)
#include "tst_settings_chooser.moc"
