#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

// One running application per user and kind of data: a second start asks
// the first to show its main window and exits. A window on sample data
// (`--mock`) and one on the daemon are different applications to the user,
// so each has its own place and one never hands over to the other.
//
// The place is a lock file and a socket beside it, in the user's runtime
// directory (or a private folder of the user's in the temporary directory),
// reachable by the user alone. Whoever holds the lock is the application; the
// kernel lets it go when that process ends, however it ends, so what a
// crashed application left is taken by the next start. The socket only
// carries the request to show: a start never listens on it unless it holds
// the lock, and never takes it from a live application that is slow to
// answer.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Data { live, sample };
    enum class Start {
        // This start is the application (or, with no private place for the
        // lock, runs without the one-application guarantee).
        first,
        // The running application took the request and showed its window.
        handedOver,
        // An application is running but did not take the request in time.
        noAnswer,
    };

    // How long a start waits for the running application: long enough for
    // one that is still starting, or held up, on a busy machine.
    static constexpr std::chrono::seconds answerLimit{20};

    explicit SingleInstance(Data data, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket's path; empty when no safe place exists.
    static QString socketPath(Data data);

    // Claims the application's place, or else asks the application holding
    // it to show itself, trying again until `answerLimit` has passed.
    Start claimOrHandOver();
    // Starts answering later starts; false when that failed or this start
    // holds no claim.
    bool listen();

signals:
    void showRequested();

private:
    Data m_data;
    QString m_socketPath;
    // The lock file, held for this application's life; -1 without a claim.
    int m_lock = -1;
    QLocalServer *m_server = nullptr;
};
