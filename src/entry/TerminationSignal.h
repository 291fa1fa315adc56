#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM into a quit on the UI thread. The handler, on whichever
// thread the kernel picks, marks the signal pending and writes a byte to a
// socket pair; the UI thread reads it, clears the mark and emits `received`.
// A real handler (never SIG_IGN) matters: children started later reset it to
// the default on exec, so the daemon child still stops on SIGTERM at quit.
class TerminationSignal final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignal(QObject *parent = nullptr);
    ~TerminationSignal() override;

    // A SIGTERM's handler has run and the UI thread has not read it yet: the
    // quit is on its way. Exact from the moment the handler has run, on any
    // thread.
    static bool pending();

signals:
    void received();

private:
    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};
