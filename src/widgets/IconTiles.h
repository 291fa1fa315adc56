#pragma once

#include "daemon/ControlRecords.h"
#include "widgets/SymbolIcon.h"

#include <QIcon>
#include <QPixmap>
#include <QWidget>

// Pictures that stand for something: a VM's operating-system tile and the
// application icon (single symbols are SymbolView, in SymbolIcon.h).

// A VM's operating-system symbol on a rounded tile.
class OSTile final : public QWidget {
    Q_OBJECT
public:
    OSTile(const VmEntry &vm, int size, QWidget *parent = nullptr);
    void setVM(const VmEntry &vm);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    int m_size;
};

// The application icon, drawn from the installed artwork once per process.
class AppIconImage final : public QWidget {
    Q_OBJECT
public:
    explicit AppIconImage(int size, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

    // The process-wide icon (window icon, tray, about panel).
    static QIcon icon();
    // The icon drawn at a size; the gradient fallback when the artwork is missing.
    static QPixmap pixmap(int size, qreal devicePixelRatio = 1.0);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_size;
};
