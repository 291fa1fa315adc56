/*
 * Copies of a token share one atomic flag and one QObject, whose signal passes the single
 * cancellation on to every registered action.
 */
#include "daemon/CancellationToken.h"

CancellationToken::CancellationToken()
    : m_state(std::make_shared<detail::CancellationState>())
{
}

void CancellationToken::cancel() const
{
    // exchange lets only the first cancel emit the signal, even when several threads call cancel
    // at once.
    if (!m_state->cancelled.exchange(true))
        emit m_state->cancelRequested();
}

bool CancellationToken::isCancelled() const
{
    return m_state->cancelled.load();
}

QMetaObject::Connection CancellationToken::onCancelled(QObject *context, std::function<void()> action) const
{
    if (isCancelled()) {
        action();
        return {};
    }
    return QObject::connect(m_state.get(), &detail::CancellationState::cancelRequested, context,
                            [action = std::move(action)] { action(); }, Qt::SingleShotConnection);
}
