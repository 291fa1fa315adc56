#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

// Reports whether a top-level window is visible (shown, not minimised,
// exposed) and whether it is the active window, on every change and once at
// once. Closing reports (false, false).
class WindowObserver final : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(bool visible, bool key)>;
    WindowObserver(QWidget *window, Callback onChange);
    void report(bool closing = false);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchHandle();
    QPointer<QWidget> m_window;
    Callback m_onChange;
    bool m_handleWatched = false;
};
