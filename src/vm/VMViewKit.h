#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QWidget;

// The few drawing helpers the VM page's sections share.
namespace VMViewKit {

enum class SpinnerSize { mini, small, large };

QPixmap symbolPixmap(const QString &symbol, int size, const QColor &color);
// An indeterminate progress indicator; `tint` invalid means the palette's.
QWidget *makeSpinner(QWidget *parent, SpinnerSize size, const QColor &tint = {});

QFont captionFont(const QFont &base);
QFont headlineFont(const QFont &base);
QFont titleFont(const QFont &base);

} // namespace VMViewKit
