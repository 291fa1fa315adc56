#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM into a quit on the UI thread. The handler only writes a byte
// to a socket pair; the UI thread reads it and emits `received`. A real
// handler (never SIG_IGN) matters: children started later reset it to the
// default on exec, so the daemon child still stops on SIGTERM at quit.
class TerminationSignal final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignal(QObject *parent = nullptr);
    ~TerminationSignal() override;

signals:
    void received();

private:
    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};
