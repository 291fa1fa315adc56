#include "widgets/ElidedLabel.h"

#include "widgets/FormLayout.h"

#include <QLayout>
#include <QResizeEvent>
#include <QtMath>

ElidedLabel::ElidedLabel(QWidget *parent)
    : ElidedLabel(Qt::ElideMiddle, parent)
{
}

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget *parent)
    : QLabel(parent)
    , m_mode(mode)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_full = text;
    setToolTip(plainToolTip(text));
    // Read out whole even while cut on the screen.
    setAccessibleName(text);
    updateGeometry();
    // The layout gives a label that wants more room its new width now, so the
    // text is cut to the width it gets rather than to the old one until the
    // next layout pass.
    if (QWidget *parent = parentWidget(); parent && parent->layout())
        parent->layout()->activate();
    elide();
}

QSize ElidedLabel::sizeHint() const
{
    // Rounded up: eliding compares the unrounded width.
    const int chrome = width() - contentsRect().width();
    return {qCeil(QFontMetricsF(font()).horizontalAdvance(m_full)) + chrome, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide(true);
}

void ElidedLabel::elide(bool resized)
{
    // Until a layout has given the label its width it shows the whole text.
    // (Qt clears the pending flag only after delivering the resize.)
    const bool sized = resized || !testAttribute(Qt::WA_PendingResizeEvent);
    const int width = contentsRect().width();
    QLabel::setText(sized && width > 0 ? fontMetrics().elidedText(m_full, m_mode, width) : m_full);
}
