#include "widgets/MenuButton.h"

#include <QMenu>
#include <QStyleOptionToolButton>

MenuButton::MenuButton(QWidget *parent)
    : QToolButton(parent)
    , m_menu(new QMenu(this))
{
    // Clicked, keyed or pressed through its accessible action, the button
    // emits clicked.
    connect(this, &QToolButton::clicked, this, &MenuButton::openMenu);
    connect(m_menu, &QMenu::aboutToHide, this, [this] { setDown(false); });
}

void MenuButton::setShowsIndicator(bool shows)
{
    m_showsIndicator = shows;
    updateGeometry();
    update();
}

void MenuButton::initStyleOption(QStyleOptionToolButton *option) const
{
    QToolButton::initStyleOption(option);
    if (m_showsIndicator)
        option->features |= QStyleOptionToolButton::HasMenu;
}

void MenuButton::openMenu()
{
    if (m_menu->isEmpty())
        return;
    // Below the button; QMenu keeps itself on the button's screen.
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}
