#pragma once

#include <QToolButton>

class QMenu;

// A tool button whose menu opens with popup(). QToolButton's own menu runs an
// event loop of its own, and the model's loops, running inside it, may delete
// the page (and the button) under it; a popup leaves the page's owner free to
// go, and the menu, a child of the button, goes with it.
class MenuButton final : public QToolButton {
    Q_OBJECT
public:
    explicit MenuButton(QWidget *parent = nullptr);
    QMenu *popupMenu() const { return m_menu; }
    // The small arrow that says a menu opens; off for an icon that says so itself.
    void setShowsIndicator(bool shows);

protected:
    void initStyleOption(QStyleOptionToolButton *option) const override;

private:
    void openMenu();
    QMenu *m_menu;
    bool m_showsIndicator = true;
};
