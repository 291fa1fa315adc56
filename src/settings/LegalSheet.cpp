/*
 * Shows the legal texts in a fixed-size dialog, with a tab bar for picking a document and a
 * read-only plain-text view below it. Picking a tab maps its index through
 * LegalDocuments::allCases to a document and reloads that document's text from m_folder each time.
 * The tab bar is a LabelledTabBar, whose first construction installs an accessibility factory once
 * per process. That factory gives the bar an interface announced by its own accessible name, with
 * one TabAccessible child per tab, created on demand and cached by index.
 */
#include "settings/LegalSheet.h"

#include "widgets/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// A tab bar used as a segmented picker. Qt announces a tab bar by its
// current tab and ignores its accessible name; this one is announced by its
// label, and each tab by its title.
QAccessibleInterface *labelledTabBarAccessible(const QString &className, QObject *object);

class LabelledTabBar final : public QTabBar {
    Q_OBJECT
public:
    explicit LabelledTabBar(QWidget *parent)
        : QTabBar(parent)
    {
        // The static initializer runs the installation once, however many bars are constructed.
        static const bool accessibleInstalled = [] {
            QAccessible::installFactory(labelledTabBarAccessible);
            return true;
        }();
        Q_UNUSED(accessibleInstalled);
    }
};

// A tab title as it is read: "&&" is a literal "&", a single "&" marks a mnemonic.
QString withoutMnemonic(const QString &text)
{
    // For example, "A&&B" reads as "A&B" and "&License" as "License"; a trailing lone "&" is
    // dropped.
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            if (++i == text.size())
                break;
        }
        plain.append(text.at(i));
    }
    return plain;
}

// One tab of a LabelledTabBar: a page tab that "Press" selects.
class TabAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TabAccessible(QTabBar *bar, int index)
        : m_bar(bar)
        , m_index(index)
    {
    }

    // An index at or past the current count makes the interface invalid, so a removed tab answers
    // with empty text and an invalid state instead of reading a tab that is gone.
    bool isValid() const override { return m_bar && m_index < m_bar->count(); }
    // A tab has no QObject; the bar's indexOfChild relies on this to tell tabs apart from real
    // child widgets.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        QAccessibleInterface *bar = parent();
        return bar ? bar->window() : nullptr;
    }
    QAccessibleInterface *parent() const override { return m_bar ? QAccessible::queryAccessibleInterface(m_bar) : nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        if (kind == QAccessible::Name) {
            const QString name = m_bar->accessibleTabName(m_index);
            // An explicit accessible tab name wins; otherwise the visible title is used without
            // its mnemonic marker.
            return name.isEmpty() ? withoutMnemonic(m_bar->tabText(m_index)) : name;
        }
        if (kind == QAccessible::Description)
            return m_bar->tabToolTip(m_index);
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QAccessible::Role role() const override { return QAccessible::PageTab; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        // Starting from the bar's state makes every tab disabled or invisible when the bar is,
        // before the tab's own flags are added.
        if (QAccessibleInterface *bar = parent())
            state = bar->state();
        const bool current = m_index == m_bar->currentIndex();
        // Only the current tab can be focused, and only while the bar itself has keyboard focus.
        state.focused = current && m_bar->hasFocus();
        state.selectable = true;
        state.selected = current;
        state.disabled = state.disabled || !m_bar->isTabEnabled(m_index);
        state.invisible = state.invisible || !m_bar->isTabVisible(m_index);
        return state;
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect tab = m_bar->tabRect(m_index);
        // tabRect is in the bar's coordinates, while accessibility rectangles are in screen
        // coordinates, so the top-left corner is mapped and the size kept.
        return {m_bar->mapToGlobal(tab.topLeft()), tab.size()};
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        // Pressing does nothing on an invalid interface, a disabled bar or a disabled tab.
        if (isValid() && action == pressAction() && m_bar->isEnabled() && m_bar->isTabEnabled(m_index))
            m_bar->setCurrentIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<QTabBar> m_bar;
    int m_index;
};

class LabelledTabBarAccessible final : public QAccessibleWidget {
public:
    explicit LabelledTabBarAccessible(QTabBar *bar)
        : QAccessibleWidget(bar, QAccessible::PageTabList)
    {
    }
    ~LabelledTabBarAccessible() override
    {
        // Tab interfaces were registered with QAccessible, so they are deleted through it by id
        // when the bar's interface is destroyed.
        for (QAccessible::Id id : std::as_const(m_tabs))
            QAccessible::deleteAccessibleInterface(id);
    }

    // The tabs first, then the bar's own child widgets (its scroll arrows).
    int childCount() const override { return bar()->count() + QAccessibleWidget::childCount(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0)
            return nullptr;
        // Indices past the tabs map to the bar's own child widgets, shifted by the tab count; with
        // 3 tabs, index 3 is the first child widget.
        if (index >= bar()->count())
            return QAccessibleWidget::child(index - bar()->count());
        // A missing key reads as id 0, so a new interface is created, registered and cached, and
        // the same tab index returns the same interface afterwards.
        if (const QAccessible::Id id = m_tabs.value(index))
            return QAccessible::accessibleInterface(id);
        auto *tab = new TabAccessible(bar(), index);
        m_tabs.insert(index, QAccessible::registerAccessibleInterface(tab));
        return tab;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        // Child widgets have an object and tabs do not; a widget's index is offset by the tab
        // count so it lands after the tabs.
        if (child->object()) {
            const int index = QAccessibleWidget::indexOfChild(child);
            return index < 0 ? -1 : bar()->count() + index;
        }
        for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        }
        return -1;
    }

private:
    QTabBar *bar() const { return static_cast<QTabBar *>(widget()); }
    // Mutable because child() is const but fills this cache on demand.
    mutable QHash<int, QAccessible::Id> m_tabs;
};

QAccessibleInterface *labelledTabBarAccessible(const QString &className, QObject *object)
{
    // Only LabelledTabBar is matched by class name; returning null leaves every other class to the
    // other factories.
    if (className == QLatin1String(LabelledTabBar::staticMetaObject.className()) && object && object->isWidgetType())
        return new LabelledTabBarAccessible(static_cast<QTabBar *>(object));
    return nullptr;
}

} // namespace

LegalSheet::LegalSheet(QWidget *parent, const QString &folder)
    : QDialog(parent)
    , m_folder(folder)
    , m_picker(new LabelledTabBar(this))
    , m_text(new QPlainTextEdit(this))
{
    setWindowTitle(QStringLiteral("Acknowledgements and Legal"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(680, 560);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 16, 20, 8);
    header->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Acknowledgements and Legal"), this);
    title->setFont(Theme::font(Theme::TextStyle::headline));
    title->setTextFormat(Qt::PlainText);
    header->addWidget(title);
    header->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"), this);
    done->setToolTip(QStringLiteral("Close"));
    // Not an auto-default button, so it does not become the dialog's default button when it gets
    // focus.
    done->setAutoDefault(false);
    // Escape rejects the dialog, the same as this button.
    connect(done, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(done);
    column->addLayout(header);

    auto *pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(20, 0, 20, 12);
    m_picker->setAccessibleName(QStringLiteral("Legal document"));
    m_picker->setDrawBase(false);
    // Tabs keep their natural width instead of stretching, and the stretches on both sides centre
    // the bar in its row.
    m_picker->setExpanding(false);
    for (LegalDocument document : LegalDocuments::allCases())
        m_picker->addTab(LegalDocuments::title(document));
    pickerRow->addStretch(1);
    pickerRow->addWidget(m_picker);
    pickerRow->addStretch(1);
    column->addLayout(pickerRow);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setAccessibleName(QStringLiteral("Legal text"));
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->document()->setDocumentMargin(20);
    m_text->setFont(Theme::font(Theme::TextStyle::callout));
    column->addWidget(m_text, 1);

    connect(m_picker, &QTabBar::currentChanged, this, [this](int index) {
        // Guards against -1, which currentChanged sends when the bar has no tabs, and against any
        // index past the document list.
        if (index >= 0 && index < LegalDocuments::allCases().size()) {
            m_document = LegalDocuments::allCases().at(index);
            showDocument();
        }
    });
    // The connection is made after the tabs are added, so the first document's text is loaded
    // explicitly here.
    showDocument();
}

void LegalSheet::setDocument(LegalDocument document)
{
    // Goes through the tab bar so that currentChanged updates m_document and the text; choosing
    // the tab that is already current emits nothing and leaves the shown text as it is.
    m_picker->setCurrentIndex(int(LegalDocuments::allCases().indexOf(document)));
}

void LegalSheet::showDocument()
{
    // Plain text: nothing in these files is taken for markup.
    m_text->setPlainText(LegalDocuments::body(m_document, m_folder));
    // Puts the cursor at the start so the view opens at the beginning of each newly shown
    // document.
    m_text->moveCursor(QTextCursor::Start);
}

#include "LegalSheet.moc"
