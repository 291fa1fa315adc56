#pragma once

#include "daemon/PowerState.h"
#include "widgets/SymbolIcon.h"
#include "widgets/Theme.h"

#include <QLabel>
#include <QWidget>

#include <optional>

class QTimer;

// Marks of state: power-state dots and badges, a spinner, coloured tags and
// a result mark. Each is given plain values and offers setters so a page can
// update it in place.

// A circle in the power state's colour.
class StateDot final : public QWidget {
    Q_OBJECT
public:
    StateDot(const PowerState &state, int size, QWidget *parent = nullptr);
    void setState(const PowerState &state);
    const PowerState &state() const { return m_state; }
    // A ring in the on-accent colour keeps a grey dot apart from the accent
    // of a selected row.
    void setRinged(bool ringed);
    bool isRinged() const { return m_ringed; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PowerState m_state;
    int m_size;
    bool m_ringed = false;
};

// A small indeterminate progress indicator; it animates only while shown.
class Spinner final : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size = 12, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    int m_angle = 0;
    QTimer *m_timer;
};

// The power state as a capsule: a dot (a spinner while transitioning) and the label.
class StateBadge final : public QWidget {
    Q_OBJECT
public:
    explicit StateBadge(const PowerState &state, QWidget *parent = nullptr);
    void setState(const PowerState &state);
    const PowerState &state() const { return m_state; }
    QString text() const;
    bool showsSpinner() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    PowerState m_state;
    StateDot *m_dot;
    Spinner *m_spinner;
    QLabel *m_label;
};

// A coloured capsule with a short text and an optional symbol.
class Tag final : public QWidget {
    Q_OBJECT
public:
    Tag(const QString &text, SymbolIcon::Tint color, const std::optional<QString> &systemImage = std::nullopt,
        QWidget *parent = nullptr);
    void setText(const QString &text);
    void setColor(SymbolIcon::Tint color);
    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshColor();
    SymbolIcon::Tint m_color;
    SymbolView *m_symbol = nullptr;
    QLabel *m_label;
};

// A green check mark ("Succeeded") or a red cross ("Failed").
class ResultMark final : public SymbolView {
    Q_OBJECT
public:
    explicit ResultMark(bool ok, int size = 14, QWidget *parent = nullptr);
    void setOk(bool ok);

private:
    bool m_ok;
};
