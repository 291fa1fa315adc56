/*
 * A pixel-size field built from a right-aligned line edit, a painted "px" mark and a SizeStepper
 * whose own text is hidden, so only its arrows show. Edits only flow out: typed text on
 * editingFinished, arrow steps and screen-reader values all pass through write, which clamps them
 * into the range and calls onChange. The shown value changes only when the owner calls setValue.
 * The stepper mirrors that shown value, so its accessible interface can report the value, range
 * and step and offer Increase and Decrease; that interface's factory is installed once per
 * process.
 */
#include "settings/SizeField.h"

#include "widgets/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>

namespace {
// "px", painted rather than a label so that a screen reader skips it: the
// field's name already says what the number is.
class UnitMark final : public QWidget {
public:
    explicit UnitMark(QWidget *parent)
        : QWidget(parent)
    {
        // A click on the mark passes through to the widget underneath instead of stopping here.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
    // The width is the text's advance plus one pixel and the height is one line of the current
    // font; the fixed horizontal policy keeps it at that width.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 1, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(Theme::color(Theme::Color::secondaryLabel));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static QString text() { return QStringLiteral("px"); }
};
}

namespace {

// Qt gives a QAbstractSpinBox of its own kind neither a value nor the
// "Increase" and "Decrease" actions, so a screen reader could neither read
// the size nor change it through the stepper.
class SizeStepperAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SizeStepperAccessible(SizeStepper *stepper)
        : QAccessibleWidget(stepper, QAccessible::SpinBox)
    {
    }

    // Hands out the value interface, so assistive tools can query the current, minimum and maximum
    // value and the step; any other interface type falls back to the widget's default.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        // The value text uses the same locale formatting as the line edit, so a reader hears what
        // the field shows.
        if (kind == QAccessible::Value)
            return SizeField::format(stepper()->shownValue());
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return stepper()->shownValue(); }
    // A value that does not convert to an integer, or that arrives while the stepper is disabled,
    // is dropped. Otherwise it goes out through entered to SizeField::write, which clamps it: with
    // an upper bound of 4096, 99999 is handed on as 4096.
    void setCurrentValue(const QVariant &value) override
    {
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        if (ok && stepper()->isEnabled())
            stepper()->enter(number);
    }
    QVariant maximumValue() const override { return stepper()->range().upper; }
    QVariant minimumValue() const override { return stepper()->range().lower; }
    QVariant minimumStepSize() const override { return stepper()->step(); }

    // Increase and Decrease are listed only while the stepper is enabled, matching doAction's
    // refusal.
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (stepper()->isEnabled())
            names << increaseAction() << decreaseAction();
        return names;
    }

    void doAction(const QString &action) override
    {
        if (!stepper()->isEnabled())
            return;
        // The arrows' own path, so an action steps exactly as a click or a key does.
        if (action == increaseAction())
            stepper()->stepUp();
        else if (action == decreaseAction())
            stepper()->stepDown();
        else
            QAccessibleWidget::doAction(action);
    }

    // Advertises Up and Down as the keys for the two actions; QAbstractSpinBox turns these keys
    // into stepBy.
    QStringList keyBindingsForAction(const QString &action) const override
    {
        if (action == increaseAction())
            return {QKeySequence(Qt::Key_Up).toString()};
        if (action == decreaseAction())
            return {QKeySequence(Qt::Key_Down).toString()};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    SizeStepper *stepper() const { return static_cast<SizeStepper *>(widget()); }
};

// Qt asks this factory about every accessible object. It answers only for SizeStepper widgets,
// matched by class name, and returns null for everything else so other factories and the defaults
// handle them.
QAccessibleInterface *sizeStepperAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(SizeStepper::staticMetaObject.className()) && object && object->isWidgetType())
        return new SizeStepperAccessible(static_cast<SizeStepper *>(object));
    return nullptr;
}

} // namespace

SizeStepper::SizeStepper(SizeField::Range range, qint64 step, QWidget *parent)
    : QAbstractSpinBox(parent)
    , m_range(range)
    , m_step(step)
{
    // The static initialiser runs once, the first time any stepper is built, so later steppers do
    // not register the factory again.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(sizeStepperAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setFrame(false);
    // The spin box's own editor is read-only and hidden, because the field's separate QLineEdit
    // shows the number; this control keeps only its arrows and its key and wheel stepping.
    lineEdit()->setReadOnly(true);
    lineEdit()->hide();
    setFocusPolicy(Qt::StrongFocus);
}

// Replaces the spin box's own stepping. No internal value changes here; the count goes out as
// stepped, and SizeField turns it into m_value + steps × step.
void SizeStepper::stepBy(int steps)
{
    emit stepped(steps);
}

// An equal value returns early, so a screen reader gets no duplicate value-change event; the event
// is built only while accessibility is active.
void SizeStepper::setShownValue(qint64 value)
{
    if (value == m_shown)
        return;
    m_shown = value;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value);
        QAccessible::updateAccessibility(&event);
    }
}

// The width is the style's scrollbar extent plus 2, enough for the arrow column. The height
// matches a default QLineEdit, so the stepper lines up with the text field.
QSize SizeStepper::sizeHint() const
{
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const int width = style()->pixelMetric(QStyle::PM_ScrollBarExtent, &option, this) + 2;
    return {width, QLineEdit().sizeHint().height()};
}

SizeField::SizeField(const QString &name, Range range, qint64 step, std::function<void(qint64)> onChange, QWidget *parent)
    : QWidget(parent)
    , m_name(name)
    , m_range(range)
    , m_step(step)
    , m_onChange(std::move(onChange))
    , m_edit(new QLineEdit(this))
    , m_stepper(new SizeStepper(range, step, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    m_edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_edit->setFixedWidth(64);
    m_edit->setAccessibleName(name);
    // Allows an optional minus sign and at most nine digits. An empty text or a lone "-" passes
    // the validator but fails to parse in commitText, which then puts the shown value back.
    m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?\\d{0,9}")), m_edit));
    connect(m_edit, &QLineEdit::editingFinished, this, &SizeField::commitText);

    auto *unit = new UnitMark(this);

    m_stepper->setAccessibleName(QStringLiteral("Adjust ") + name.toLower());
    // A step counts from the value last shown, not from text still being typed. With m_value 800
    // and a step of 10, Up writes 810, and m_value stays 800 until the owner calls setValue.
    connect(m_stepper, &SizeStepper::stepped, this, [this](int steps) { write(m_value + steps * m_step); });
    connect(m_stepper, &SizeStepper::entered, this, &SizeField::write);

    row->addWidget(m_edit);
    row->addWidget(unit);
    row->addWidget(m_stepper);
    // The initial m_value of 0 fills the text and the stepper, so the two agree before the owner
    // supplies a value.
    setValue(m_value);
}

QAbstractSpinBox *SizeField::stepper() const
{
    return m_stepper;
}

// Omitting the group separator keeps the digits in one run, such as 1920; a grouped number would
// contain a character the validator does not accept.
QString SizeField::format(qint64 value)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value);
}

void SizeField::setValue(qint64 value)
{
    m_value = value;
    m_stepper->setShownValue(value);
    // Typing in progress is left alone; the committed value replaces it.
    if (!m_edit->hasFocus() || !m_edit->isModified()) {
        m_edit->setText(format(value));
        // Marking the text as not typed means a later loss of focus commits nothing.
        m_edit->setModified(false);
    }
}

void SizeField::write(qint64 value)
{
    // Example: with a range of 100..4096, write(-5) hands on 100. An unchanged value still reaches
    // onChange.
    const qint64 clamped = std::clamp(value, m_range.lower, m_range.upper);
    if (m_onChange)
        m_onChange(clamped);
}

void SizeField::commitText()
{
    // Leaving the field without typing commits nothing: a value held outside
    // the range must not be clamped and sent just because focus passed by.
    if (!m_edit->isModified())
        return;
    // Cleared before write, so that if onChange leads the owner to call setValue, that call
    // replaces the text even though focus is still in the field.
    m_edit->setModified(false);
    QLocale locale;
    bool ok = false;
    // Parses with the current locale, the counterpart of format.
    const qint64 typed = locale.toLongLong(m_edit->text(), &ok);
    if (!ok) {
        m_edit->setText(format(m_value));
        return;
    }
    write(typed);
    // The model may have ignored the value (unchanged, or no status yet):
    // show what it holds.
    m_edit->setText(format(m_value));
}
