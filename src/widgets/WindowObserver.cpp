/*
 * Turns show, hide, state, activation and expose events of a window into calls of one callback
 * with (visible, active). The filter goes on the widget at construction and on its native QWindow
 * once that exists. Each such event schedules a queued report, while a Close of the widget reports
 * (false, false) at once.
 */
#include "widgets/WindowObserver.h"

#include <QEvent>
#include <QWindow>

// ---- WindowObserver

WindowObserver::WindowObserver(QWidget *window, Callback onChange)
    : QObject(window), m_window(window), m_onChange(std::move(onChange))
{
    window->installEventFilter(this);
    watchHandle();
    report();
}

void WindowObserver::watchHandle()
{
    // The native handle may not exist before the first show, so each later event retries until it
    // does; the flag stops a second installation.
    if (m_handleWatched || !m_window || !m_window->windowHandle())
        return;
    m_window->windowHandle()->installEventFilter(this);
    m_handleWatched = true;
}

bool WindowObserver::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::Expose:
        watchHandle();
        // The new state is in force only once the event is handled.
        QMetaObject::invokeMethod(this, [this] { report(); }, Qt::QueuedConnection);
        break;
    case QEvent::Close:
        if (watched == m_window)
            report(true);
        break;
    default:
        break;
    }
    return false;
}

void WindowObserver::report(bool closing)
{
    if (!m_onChange)
        return;
    if (!m_window || closing) {
        m_onChange(false, false);
        return;
    }
    QWindow *handle = m_window->windowHandle();
    const bool visible = m_window->isVisible() && !m_window->isMinimized() && handle && handle->isExposed();
    m_onChange(visible, m_window->isActiveWindow());
}
