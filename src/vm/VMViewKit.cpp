/*
 * Provides the drawing helpers the VM page's sections share: tinted symbol pixmaps, a busy
 * indicator and fonts derived from a base font. Each returns a new object built from its
 * arguments, with no shared state.
 */
#include "vm/VMViewKit.h"

#include <QIcon>
#include <QPainter>
#include <QProgressBar>

namespace VMViewKit {

QPixmap symbolPixmap(const QString &symbol, int size, const QColor &color)
{
    QPixmap pixmap = QIcon(QStringLiteral(":/symbols/") + symbol + QStringLiteral(".svg")).pixmap(size, size);
    if (pixmap.isNull()) {
        pixmap = QPixmap(size, size);
        pixmap.fill(Qt::transparent);
    }
    QPainter p(&pixmap);
    // SourceIn keeps each pixel's alpha and replaces its colour, so a missing symbol stays fully
    // transparent.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), color);
    return pixmap;
}

QWidget *makeSpinner(QWidget *parent, SpinnerSize size, const QColor &)
{
    auto *bar = new QProgressBar(parent);
    // A 0 to 0 range makes the bar an indeterminate busy indicator; mini and small both get 32×4.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(size == SpinnerSize::large ? QSize(64, 6) : QSize(32, 4));
    return bar;
}

QFont captionFont(const QFont &base)
{
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.85);
    return f;
}

QFont headlineFont(const QFont &base)
{
    QFont f = base;
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont titleFont(const QFont &base)
{
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 1.5);
    f.setWeight(QFont::DemiBold);
    return f;
}

} // namespace VMViewKit
