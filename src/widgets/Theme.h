#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include <optional>

class PowerState;
class QPainter;
class QRectF;
class QWidget;

// The application's look: Fusion with a light and a dark palette of our own,
// so the window looks the same on every desktop and renders the same in tests.
// Colours and text styles are resolved when a widget paints, from the scheme
// in force, so switching the scheme repaints everything in its new colours.
namespace Theme {

enum class Scheme { light, dark };

// Named colours of the scheme in force (or of a given one).
enum class Color {
    green,
    orange,
    red,
    blue,
    purple,
    yellow,
    accent,
    label,
    secondaryLabel,
    tertiaryLabel,
    separator,
    groupBackground, // the box of a form section
    onAccent,        // text and marks on the accent (a selected row)
};

// Text styles, sized relative to the application font.
enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption };

QPalette palette(Scheme scheme);

// Sets the Fusion style (once) and the scheme's palette on the application.
// Widgets receive a palette change and repaint in the new colours.
void apply(Scheme scheme);
Scheme current();

// What the desktop asks for (the freedesktop portal's colour-scheme
// setting); none when it cannot be read or has no preference.
std::optional<Scheme> desktopPreference();

QColor color(Color color);
QColor color(Color color, Scheme scheme);
QColor withAlpha(QColor color, qreal alpha);

// The colour of a power state, shared by state dots and badges.
QColor powerStateColor(const PowerState &state);

// Gives a widget's text (WindowText and Text) a named colour that follows
// scheme changes.
void setForeground(QWidget *widget, Color color);
// Gives only the Text role a named colour that follows scheme changes: the
// colour Fusion draws a check box's mark in, while its title keeps WindowText.
void setTextColor(QWidget *widget, Color color);
// The rounded box of a group (a form section, a card): the group
// background with a hairline border, painted into `rect`.
void paintGroupBox(QPainter &painter, const QRectF &rect, qreal radius);

QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
QFont monospaceFont(TextStyle style = TextStyle::body);

// Puts a widget into its stable size and renders it as an image in a
// scheme; the scheme in force is restored afterwards. For looking at views.
QImage render(QWidget *widget, Scheme scheme);

} // namespace Theme
