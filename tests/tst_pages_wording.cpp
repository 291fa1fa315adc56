// What the views say about the machine they run on: no page, sheet, menu or
// rendered scene over the sample data names the Mac or the Finder, in its
// visible texts, its tool tips or what a screen reader hears. The machine is
// "this computer"; guests keep their own names ("macOS Sequoia").

#include "mock/MockFixtures.h"
#include "model/AppModel.h"
#include "pages/AgentsPage.h"
#include "screenshots/MenuBarSnapshot.h"
#include "screenshots/SnapshotScenes.h"
#include "settings/LegalSheet.h"
#include "shell/AboutPanel.h"
#include "shell/AppCommands.h"
#include "shell/MainWindow.h"
#include "shell/MenuBarMenu.h"
#include "support/AppModelTestAccess.h"
#include "support/ModelHarness.h"
#include "widgets/Theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <QCoro/QCoroTask>

#include <memory>

using namespace ModelTest;

namespace {

// A model in rendering mode, seeded from the sample backend, as the scene
// renderer has it.
struct SampleModel {
    Harness h{AppModel::Mode::snapshot, false};
    AppModel &model = *h.model;
    SampleModel() { QCoro::waitFor(model.prepareForSnapshots()); }
};

void addText(QStringList &texts, const QString &text)
{
    if (!text.isEmpty())
        texts << text;
}

void addAction(QStringList &texts, QAction *action)
{
    addText(texts, action->text());
    addText(texts, action->iconText());
    addText(texts, action->toolTip());
    addText(texts, action->statusTip());
    addText(texts, action->whatsThis());
    if (QMenu *menu = action->menu()) {
        addText(texts, menu->title());
        for (QAction *inner : menu->actions())
            addAction(texts, inner);
    }
}

void addModel(QStringList &texts, const QAbstractItemModel *model, const QModelIndex &parent = {})
{
    if (!model)
        return;
    static constexpr int roles[] = {Qt::DisplayRole, Qt::ToolTipRole, Qt::StatusTipRole, Qt::WhatsThisRole,
                                    Qt::AccessibleTextRole, Qt::AccessibleDescriptionRole};
    if (!parent.isValid()) {
        for (const auto orientation : {Qt::Horizontal, Qt::Vertical}) {
            const int count = orientation == Qt::Horizontal ? model->columnCount() : model->rowCount();
            for (int section = 0; section < count; ++section)
                for (int role : roles)
                    addText(texts, model->headerData(section, orientation, role).toString());
        }
    }
    for (int row = 0; row < model->rowCount(parent); ++row) {
        for (int column = 0; column < model->columnCount(parent); ++column) {
            const QModelIndex index = model->index(row, column, parent);
            for (int role : roles)
                addText(texts, model->data(index, role).toString());
            if (column == 0 && model->hasChildren(index))
                addModel(texts, model, index);
        }
    }
}

// Everything a widget tree gives to read or to hear: the widgets' own texts,
// window titles, tool tips and status tips, accessible names and
// descriptions, the rows of item views and combo boxes, and the actions of
// menus and menu buttons. Hidden widgets count too: a page shows them as
// its state changes.
QStringList textsOf(QWidget *root)
{
    QStringList texts;
    QList<QWidget *> widgets{root};
    widgets += root->findChildren<QWidget *>();
    for (QWidget *widget : std::as_const(widgets)) {
        addText(texts, widget->windowTitle());
        addText(texts, widget->toolTip());
        addText(texts, widget->statusTip());
        addText(texts, widget->whatsThis());
        if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget)) {
            addText(texts, iface->text(QAccessible::Name));
            addText(texts, iface->text(QAccessible::Description));
            addText(texts, iface->text(QAccessible::Value));
        }
        if (auto *label = qobject_cast<QLabel *>(widget))
            addText(texts, label->text());
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            addText(texts, button->text());
        if (auto *button = qobject_cast<QPushButton *>(widget); button && button->menu())
            addAction(texts, button->menu()->menuAction());
        if (auto *button = qobject_cast<QToolButton *>(widget); button && button->menu())
            addAction(texts, button->menu()->menuAction());
        if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            addText(texts, edit->text());
            addText(texts, edit->placeholderText());
        }
        if (auto *edit = qobject_cast<QTextEdit *>(widget)) {
            addText(texts, edit->toPlainText());
            addText(texts, edit->placeholderText());
        }
        if (auto *edit = qobject_cast<QPlainTextEdit *>(widget)) {
            addText(texts, edit->toPlainText());
            addText(texts, edit->placeholderText());
        }
        if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            for (int i = 0; i < combo->count(); ++i) {
                addText(texts, combo->itemText(i));
                addText(texts, combo->itemData(i, Qt::ToolTipRole).toString());
            }
        }
        if (auto *group = qobject_cast<QGroupBox *>(widget))
            addText(texts, group->title());
        if (auto *tabs = qobject_cast<QTabBar *>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                addText(texts, tabs->tabText(i));
                addText(texts, tabs->tabToolTip(i));
            }
        }
        if (auto *view = qobject_cast<QAbstractItemView *>(widget))
            addModel(texts, view->model());
        if (auto *menu = qobject_cast<QMenu *>(widget))
            addText(texts, menu->title());
        // The tray menu's replica draws its rows itself.
        if (auto *replica = qobject_cast<MenuBarSnapshot *>(widget)) {
            for (const auto &rows : {replica->mainRows(), replica->submenuRows()}) {
                for (const MenuBarSnapshot::Row &row : rows) {
                    addText(texts, row.title);
                    addText(texts, row.shortcut.value_or(QString()));
                }
            }
        }
        for (QAction *action : widget->actions())
            addAction(texts, action);
    }
    return texts;
}

// "Mac" as a word (not "macOS", which names a guest) and the Finder.
QStringList namingTheMac(const QStringList &texts)
{
    static const QRegularExpression mac(QStringLiteral("\\bMac\\b|Finder"));
    QStringList found;
    for (const QString &text : texts)
        if (text.contains(mac) && !found.contains(text))
            found << text;
    return found;
}

// The fragments that are not part of any text.
QStringList missing(const QStringList &texts, const QStringList &fragments)
{
    QStringList absent;
    for (const QString &fragment : fragments) {
        if (std::none_of(texts.begin(), texts.end(), [&](const QString &text) { return text.contains(fragment); }))
            absent << fragment;
    }
    return absent;
}

// Shows a view off screen at a size, as the renderer does, so that pages
// fill in what they show only once they are shown.
std::unique_ptr<QWidget> shown(QWidget *view, QSize size)
{
    auto root = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    root->setAttribute(Qt::WA_DontShowOnScreen);
    root->resize(size);
    root->show();
    return root;
}

const QString sceneCase = QStringLiteral("scene");

} // namespace

class TestPagesWording : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Theme::apply(Theme::Scheme::light); }

    void noTextNamesTheMac_data();
    void noTextNamesTheMac();
};

void TestPagesWording::noTextNamesTheMac_data()
{
    QTest::addColumn<QString>("view");        // a scene's name, or one of the views below
    QTest::addColumn<QStringList>("fragments"); // what the view must say (that it is walked at all)

    // The scenes whose texts name the machine the app runs on (the Windows VM
    // with its saved password and its recent activity).
    const QHash<QString, QStringList> fragmentsOf{
        {QStringLiteral("01-overview"),
         {QStringLiteral("Let agents on this computer manage all VMs"), QStringLiteral("On this computer")}},
        {QStringLiteral("02-vm-windows-running"),
         {QStringLiteral("Saved on this computer"),
          QStringLiteral("The daemon keeps it in a private file on this computer; agents never see it."),
          QStringLiteral("Claude Code · Computer · vm_exec")}},
        {QStringLiteral("03-vm-ubuntu-inside-agent"),
         {QStringLiteral("” connects to this computer over the shared network provided by Parallels Desktop.")}},
        // The table's source column and the selected event's source.
        {QStringLiteral("05-activity"), {QStringLiteral("Computer"), QStringLiteral("An agent on this computer")}},
        {QStringLiteral("06-agents"), {QStringLiteral("On This Computer"), QStringLiteral("Not found on this computer")}},
        {QStringLiteral("07-settings"), {QStringLiteral("Show in Folder")}},
        {QStringLiteral("08-settings-window"), {QStringLiteral("Show in Folder")}},
        {QStringLiteral("17-sheet-password"), {QStringLiteral("Stored in a private file on this computer.")}},
        {QStringLiteral("18-sheet-diagnostics"), {QStringLiteral("This Computer"), QStringLiteral("This computer only")}},
    };
    for (const SnapshotScene &scene : SnapshotScenes::all())
        QTest::newRow(qPrintable(scene.name)) << scene.name << fragmentsOf.value(scene.name);

    QTest::newRow("main window, with its menus")
        << QStringLiteral("main window") << QStringList{QStringLiteral("Virtual Machines"), QStringLiteral("Run Diagnostics…")};
    QTest::newRow("tray menu") << QStringLiteral("tray menu") << QStringList{QStringLiteral("Open Quorvex…")};
    QTest::newRow("agents: adding one that is not installed")
        << QStringLiteral("agents: adding one that is not installed")
        << QStringList{QStringLiteral("VS Code isn’t installed on this computer.")};
    QTest::newRow("about panel") << QStringLiteral("about panel") << QStringList{QStringLiteral("About Quorvex")};
    QTest::newRow("legal notices") << QStringLiteral("legal notices") << QStringList();
}

void TestPagesWording::noTextNamesTheMac()
{
    QFETCH(QString, view);
    QFETCH(QStringList, fragments);

    SampleModel sample;
    AppModel &model = sample.model;
    std::unique_ptr<QWidget> root;

    const QList<SnapshotScene> scenes = SnapshotScenes::all();
    const auto scene = std::find_if(scenes.begin(), scenes.end(), [&](const SnapshotScene &s) { return s.name == view; });
    if (scene != scenes.end()) {
        // Scenes rely on what the scenes before them left in the model.
        for (auto before = scenes.begin(); before != scene; ++before) {
            before->prepare(model);
            before->cleanUp(model);
        }
        scene->prepare(model);
        root = shown(scene->makeView(model), scene->size);
    } else if (view == u"main window") {
        auto window = std::make_unique<MainWindow>(model);
        (new AppCommands(model, window->menuBar(), {}))->setParent(window.get());
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->show();
        root = std::move(window);
    } else if (view == u"tray menu") {
        root = std::make_unique<MenuBarMenu>(model, MenuBarHooks{});
    } else if (view == u"agents: adding one that is not installed") {
        auto *page = new AgentsPage(model);
        root = shown(page, QSize(920, 760));
        const auto rows = page->rows();
        const auto vscode = std::find_if(rows.begin(), rows.end(),
                                         [](const AgentRow *row) { return row->agent().id == u"vscode"; });
        QVERIFY(vscode != rows.end());
        QVERIFY(!(*vscode)->agent().detected);
        (*vscode)->button()->click();
    } else if (view == u"about panel") {
        root = std::make_unique<AboutPanel>();
    } else if (view == u"legal notices") {
        root = std::make_unique<LegalSheet>();
    } else {
        QFAIL(qPrintable(QStringLiteral("no such view: ") + view));
    }

    // Some views fill in on answers of the sample backend (diagnostics, an
    // agent's refusal).
    QTest::qWaitFor([&] { return missing(textsOf(root.get()), fragments).isEmpty(); });
    const QStringList texts = textsOf(root.get());
    const QStringList naming = namingTheMac(texts);
    QVERIFY2(naming.isEmpty(), qPrintable(naming.join(QStringLiteral(" | "))));
    const QStringList absent = missing(texts, fragments);
    QVERIFY2(absent.isEmpty(), qPrintable(QStringLiteral("not shown: ") + absent.join(QStringLiteral(" | "))));
}

QTEST_MAIN(TestPagesWording)
#include "tst_pages_wording.moc"
