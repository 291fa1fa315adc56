#include "settings/SizeField.h"

#include "widgets/Theme.h"

#include <QHBoxLayout>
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
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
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

SizeStepper::SizeStepper(QWidget *parent)
    : QAbstractSpinBox(parent)
{
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setFrame(false);
    lineEdit()->setReadOnly(true);
    lineEdit()->hide();
    setFocusPolicy(Qt::StrongFocus);
}

void SizeStepper::stepBy(int steps)
{
    emit stepped(steps);
}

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
    , m_stepper(new SizeStepper(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    m_edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_edit->setFixedWidth(64);
    m_edit->setAccessibleName(name);
    m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?\\d{0,9}")), m_edit));
    connect(m_edit, &QLineEdit::editingFinished, this, &SizeField::commitText);

    auto *unit = new UnitMark(this);

    m_stepper->setAccessibleName(QStringLiteral("Adjust ") + name.toLower());
    connect(m_stepper, &SizeStepper::stepped, this, [this](int steps) { write(m_value + steps * m_step); });

    row->addWidget(m_edit);
    row->addWidget(unit);
    row->addWidget(m_stepper);
    setValue(m_value);
}

QAbstractSpinBox *SizeField::stepper() const
{
    return m_stepper;
}

QString SizeField::format(qint64 value)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value);
}

void SizeField::setValue(qint64 value)
{
    m_value = value;
    // Typing in progress is left alone; the committed value replaces it.
    if (!m_edit->hasFocus() || !m_edit->isModified()) {
        m_edit->setText(format(value));
        m_edit->setModified(false);
    }
}

void SizeField::write(qint64 value)
{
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
    m_edit->setModified(false);
    QLocale locale;
    bool ok = false;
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
