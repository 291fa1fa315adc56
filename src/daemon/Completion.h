#pragma once

#include <QObject>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <memory>

// Something that ends once, for coroutines to wait on (a pause, a load). `finished` fires at
// most once: QCoro 0.8 resumes an awaiter of a signal through a queued call
// and disconnects only when that call runs, so a signal that fires twice in
// one event-loop turn resumes a freed awaiter. Waiting on this is safe.
class Completion final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        emit finished();
    }
    bool isFinished() const { return m_finished; }

    // Resumes once `completion` has finished (at once when it has).
    static QCoro::Task<> waitFor(std::shared_ptr<Completion> completion)
    {
        if (!completion || completion->isFinished())
            co_return;
        auto ended = qCoro(completion.get(), &Completion::finished);
        co_await ended;
    }

signals:
    void finished();

private:
    bool m_finished = false;
};
