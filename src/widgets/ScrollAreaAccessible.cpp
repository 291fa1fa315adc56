#include "widgets/ScrollAreaAccessible.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>

namespace {

// A scroll area as Qt 6.4 presents it (a client whose children are the
// viewport, the container of each shown scroll bar and the shown corner
// widget, in that order), with every question answered from one list.
class ScrollAreaAccessible final : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea *area)
        : QAccessibleWidget(area, QAccessible::Client)
    {
    }

    bool isValid() const override { return QAccessibleWidget::isValid() && area()->viewport(); }

    int childCount() const override { return int(shownChildren().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QWidgetList children = shownChildren();
        if (index < 0 || index >= children.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(children.at(index));
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || !child->object())
            return -1;
        return int(shownChildren().indexOf(qobject_cast<QWidget *>(child->object())));
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        if (!area()->isVisible())
            return nullptr;
        for (QWidget *child : shownChildren()) {
            if (QRect(child->mapToGlobal(QPoint(0, 0)), child->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(child);
        }
        return nullptr;
    }

private:
    QAbstractScrollArea *area() const { return static_cast<QAbstractScrollArea *>(widget()); }

    QWidgetList shownChildren() const
    {
        QWidgetList children;
        if (QWidget *viewport = area()->viewport())
            children << viewport;
        // A bar counts by its container, and only while it sits in it: Qt's
        // own names for the containers are how Qt tells them.
        auto addContainer = [&children](const QScrollBar *bar, QLatin1String containerName) {
            if (!bar || !bar->isVisible())
                return;
            QWidget *container = bar->parentWidget();
            if (container && container->objectName() == containerName)
                children << container;
        };
        addContainer(area()->horizontalScrollBar(), QLatin1String("qt_scrollarea_hcontainer"));
        addContainer(area()->verticalScrollBar(), QLatin1String("qt_scrollarea_vcontainer"));
        if (QWidget *corner = area()->cornerWidget(); corner && corner->isVisible())
            children << corner;
        return children;
    }
};

QAccessibleInterface *scrollAreaAccessible(const QString &className, QObject *object)
{
    // The classes Qt answers with its own scroll area interface. Any class
    // derived from them that Qt has no interface of its own for reaches one
    // of these names, and while a scroll area is being built its class still
    // reads as QAbstractScrollArea.
    if ((className == QLatin1String("QScrollArea") || className == QLatin1String("QAbstractScrollArea"))
        && qobject_cast<QAbstractScrollArea *>(object))
        return new ScrollAreaAccessible(static_cast<QAbstractScrollArea *>(object));
    return nullptr;
}

} // namespace

void installScrollAreaAccessible()
{
    // Qt asks the factory installed last first, and its own is installed
    // with the application, before any of this runs.
    static const bool installed = [] {
        QAccessible::installFactory(scrollAreaAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}
