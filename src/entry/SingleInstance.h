#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running application per user and kind of data: a second start asks
// the first to show its main window and exits. A window on sample data
// (`--mock`) and one on the daemon are different applications to the user,
// so each has its own socket and one never hands over to the other. The
// socket lives in the user's runtime directory (or a private folder of the
// user's in the temporary directory) and only the user may connect.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Data { live, sample };

    explicit SingleInstance(Data data, QObject *parent = nullptr);

    // The socket's path; empty when no safe place exists.
    static QString socketPath(Data data);

    // True when another instance took the request to show itself.
    bool handOver();
    // Starts answering later starts; false when that failed.
    bool listen();

signals:
    void showRequested();

private:
    Data m_data;
    QLocalServer *m_server = nullptr;
};
