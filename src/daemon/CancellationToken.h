#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace detail {
class CancellationState final : public QObject
{
    Q_OBJECT

public:
    std::atomic_bool cancelled = false;

signals:
    void cancelRequested();
};
}

// Cooperative cancellation for coroutines: QCoro's tasks cannot be cancelled,
// so whoever may want to stop some work hands it a token and later calls
// cancel(). Copies share one state; a default-made token is fresh and not
// cancelled. Work that awaits checks isCancelled() when it resumes, and work
// that holds something abortable (a network reply) registers onCancelled().
class CancellationToken final
{
public:
    CancellationToken();

    void cancel() const;
    bool isCancelled() const;

    // Runs `action` in `context`'s thread once the token is cancelled, or at
    // once when it already is. The connection ends with `context`.
    QMetaObject::Connection onCancelled(QObject *context, std::function<void()> action) const;

private:
    std::shared_ptr<detail::CancellationState> m_state;
};
