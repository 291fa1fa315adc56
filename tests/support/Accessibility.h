#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QMetaType>
#include <QString>
#include <QTest>
#include <QWidget>

// What a screen reader hears of a widget: its accessible name and description.
inline QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

inline QString accessibleDescription(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Description) : QString();
}

// Runs one of the accessible actions `iface` offers, as a screen reader does;
// false when it offers no such action.
inline bool doAccessibleAction(QAccessibleInterface *iface, const QString &action)
{
    QAccessibleActionInterface *actions = iface ? iface->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(action))
        return false;
    actions->doAction(action);
    return true;
}

inline bool doAccessibleAction(QWidget *widget, const QString &action)
{
    return doAccessibleAction(QAccessible::queryAccessibleInterface(widget), action);
}

// The value a screen reader reads from a widget, or an invalid value when it
// has none.
inline QVariant accessibleValue(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    QAccessibleValueInterface *value = iface ? iface->valueInterface() : nullptr;
    return value ? value->currentValue() : QVariant();
}

// The ways a user changes a switch or a segment: with the mouse, with the
// keyboard, or through a screen reader's "Toggle" action.
enum class Operation { click, key, accessibleToggle };
Q_DECLARE_METATYPE(Operation)

inline const char *operationName(Operation operation)
{
    switch (operation) {
    case Operation::click:
        return "clicked";
    case Operation::key:
        return "keyed";
    case Operation::accessibleToggle:
        return "toggled by a screen reader";
    }
    return "";
}

inline constexpr Operation allOperations[] = {Operation::click, Operation::key, Operation::accessibleToggle};

// False when the button cannot be operated that way.
inline bool operate(QAbstractButton *button, Operation operation)
{
    switch (operation) {
    case Operation::click:
        button->click();
        return true;
    case Operation::key:
        QTest::keyClick(button, Qt::Key_Space);
        return true;
    case Operation::accessibleToggle:
        return doAccessibleAction(button, QAccessibleActionInterface::toggleAction());
    }
    return false;
}

// The text a button shows, where "&&" is a literal "&" and a single "&"
// marks a mnemonic.
inline QString shownButtonText(const QAbstractButton *button)
{
    const QString text = button->text();
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && ++i == text.size())
            break;
        shown.append(text.at(i));
    }
    return shown;
}
