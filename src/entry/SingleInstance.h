#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running application per user: a second start asks the first to show
// its main window and exits. The socket lives in the user's runtime
// directory (or a private folder of the user's in the temporary directory)
// and only the user may connect.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject *parent = nullptr);

    // The socket's path; empty when no safe place exists.
    static QString socketPath();

    // True when another instance took the request to show itself.
    bool handOver();
    // Starts answering later starts; false when that failed.
    bool listen();

signals:
    void showRequested();

private:
    QLocalServer *m_server = nullptr;
};
