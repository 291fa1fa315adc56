#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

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
//
// Once the application is quitting it answers no request to show: a start
// that asked then waits until the lock is free and is the next application.
// A request is answered a turn of the event loop after it was read, so a
// quit handled in the same turn, before or after it, is never missed.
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
        // An application is running and took the connection, but did not
        // answer in time.
        noAnswer,
        // An application is running, but nothing listens at the socket's
        // path: it could not listen there, or the socket was removed.
        unreachable,
    };

    // How long a start waits for the running application: long enough for
    // one that is still starting, or held up, on a busy machine.
    static constexpr std::chrono::seconds answerLimit{20};

    explicit SingleInstance(Data data, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket's path; empty when no safe place exists.
    static QString socketPath(Data data);
    // This start's socket path, once `claimOrHandOver` has looked for it.
    QString path() const { return m_socketPath; }

    // Claims the application's place, or else asks the application holding
    // it to show itself, trying again until `answerLimit` has passed.
    Start claimOrHandOver();
    // Starts answering later starts. Says why later starts cannot reach this
    // application when listening failed; nothing when it listens, or holds
    // no claim to listen for.
    std::optional<QString> listen();
    // The application is quitting: requests read from now on, and those
    // read but not yet answered, are dropped unanswered, and nothing listens
    // any more.
    void stopAnswering();

signals:
    void showRequested();

private:
    Data m_data;
    QString m_socketPath;
    // The lock file, held for this application's life; -1 without a claim.
    int m_lock = -1;
    QLocalServer *m_server = nullptr;
    bool m_quitting = false;
};
