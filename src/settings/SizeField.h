#pragma once

#include <QAbstractSpinBox>
#include <QWidget>

#include <functional>

class QLineEdit;
class SizeStepper;

// A number of pixels with a stepper. It shows whatever value it is given,
// also one outside its range (a daemon may hold a larger size than this field
// offers), and hands on every edit clamped into the range. It keeps no value
// of its own beyond what it was last told to show.
class SizeField final : public QWidget {
    Q_OBJECT
public:
    struct Range {
        qint64 lower;
        qint64 upper;
    };

    SizeField(const QString &name, Range range, qint64 step, std::function<void(qint64)> onChange,
              QWidget *parent = nullptr);

    void setValue(qint64 value);
    qint64 value() const { return m_value; }

    // Clamps and hands on; every write reaches onChange, also an unchanged value.
    void write(qint64 value);

    QLineEdit *textField() const { return m_edit; }
    QAbstractSpinBox *stepper() const;

    static QString format(qint64 value);

private:
    void commitText();

    QString m_name;
    Range m_range;
    qint64 m_step;
    std::function<void(qint64)> m_onChange;
    qint64 m_value = 0;
    QLineEdit *m_edit;
    SizeStepper *m_stepper;
};

// The arrows alone: a spin box whose text is hidden, so that keyboard,
// wheel and screen reader see one stepper control. A screen reader reads the
// field's value from it, its range and step, and steps it with "Increase"
// and "Decrease".
class SizeStepper final : public QAbstractSpinBox {
    Q_OBJECT
public:
    SizeStepper(SizeField::Range range, qint64 step, QWidget *parent = nullptr);
    void stepBy(int steps) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // What the field shows, which is what the stepper's value reads.
    void setShownValue(qint64 value);
    qint64 shownValue() const { return m_shown; }
    SizeField::Range range() const { return m_range; }
    qint64 step() const { return m_step; }
    // A value set from outside the field, as a screen reader sets one.
    void enter(qint64 value) { emit entered(value); }

signals:
    void stepped(int steps);
    void entered(qint64 value);

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

private:
    SizeField::Range m_range;
    qint64 m_step;
    qint64 m_shown = 0;
};
