#pragma once

#include "widgets/Theme.h"

#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include <optional>
#include <variant>

// Symbols are drawn from the Breeze icons in the resources (":/symbols/<name>.svg"),
// tinted in one colour. A tint given as a named colour is resolved at paint
// time, so icons follow the scheme.
namespace SymbolIcon {

using Tint = std::variant<Theme::Color, QColor>;

// The symbol at `size` device-independent pixels. A name outside the
// catalogue gives an empty pixmap.
QPixmap pixmap(const QString &name, int size, const Tint &tint = Theme::Color::label, qreal devicePixelRatio = 1.0);

// An icon for buttons, actions and menus; disabled it is drawn in the
// tertiary label colour.
QIcon icon(const QString &name, const Tint &tint = Theme::Color::label);

} // namespace SymbolIcon

// A symbol as a small view of its own (a status mark, a tile's glyph).
// It carries no accessible name unless the caller gives one.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString &name, int size, SymbolIcon::Tint tint = Theme::Color::label, QWidget *parent = nullptr);

    void setSymbol(const QString &name);
    void setTint(SymbolIcon::Tint tint);
    QString symbol() const { return m_name; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    int m_size;
    SymbolIcon::Tint m_tint;
};
