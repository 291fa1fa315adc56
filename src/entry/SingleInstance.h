#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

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
// answer. The application writes what it is doing (starting, listening,
// unable to listen and why, quitting) into the lock file, so that a start
// that gives up can say why.
//
// A request to show brings the window at once, unless a quit has already
// gone through; the answer waits, and a quit wins over it. A quit reaches
// the application on other threads first (the tray's menu on the D-Bus
// thread, keys on the display's reader thread, SIGTERM on whichever thread
// the kernel picks) and then the main thread through queued calls, while the
// request is read on the main thread. So a request is answered only once
// `settleTime` has passed since it was read and the main thread has then been
// through its queue `queuedTurns` times: a quit that reached the application
// before the request, or within the settle time after it, has been handled by
// then, and the request is dropped unanswered. A SIGTERM counts from the
// moment its handler has run, on any thread; one that runs in the few
// instructions between the last look and the writing of the answer comes too
// late for that request. A start whose request is dropped waits until the
// lock is free and is the next application.
//
// The socket appears at its path only once it is private and listening, and
// the application says so in the lock file first; a path longer than a start
// can connect to is refused ("File name too long").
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
        // The running application listens and took the connection, but did
        // not answer in time.
        noAnswer,
        // The running application says it listens, but nothing does at the
        // socket's path (the socket was removed), or it says nothing.
        unreachable,
        // The running application has not begun to listen yet.
        stillStarting,
        // The running application's quit has gone through, but it has not
        // ended yet.
        quitting,
        // The running application could not listen: `runningAppsFailure`
        // says why.
        cannotListen,
    };

    // How long a start waits for the running application: long enough for
    // one that is still starting, or held up, on a busy machine.
    static constexpr std::chrono::seconds answerLimit{20};
    // How long after reading a request the application waits for a quit on
    // its way from another thread before it answers. Every quit measured on
    // a held-up application reached the main thread within it; the window is
    // shown at once, and only the start that asked leaves this much later.
    static constexpr std::chrono::milliseconds settleTime{250};
    // How often the main thread goes through its queue after the settle
    // time before answering: the tray's Quit reaches it through two queued
    // calls (the D-Bus call's delivery, then the menu entry's trigger), and
    // each turn lets one more through.
    static constexpr int queuedTurns = 4;

    explicit SingleInstance(Data data, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket's path; empty when no safe place exists.
    static QString socketPath(Data data);
    // This start's socket path, once `claimOrHandOver` has looked for it.
    QString path() const { return m_socketPath; }

    // Claims the application's place, or else asks the application holding
    // it to show itself, trying again until `answerLimit` has passed.
    Start claimOrHandOver();
    // Why the running application could not listen, as it said; set when
    // `claimOrHandOver` gave `Start::cannotListen`.
    QString runningAppsFailure() const { return m_runningAppsFailure; }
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
    void answerOnceSettled(QLocalSocket *socket, int turnsLeft);
    // Removes the socket at its path, while this application holds the lock.
    void removeSocketFile();
    bool quitOnItsWay() const;
    void tellPhase(const QByteArray &phase);

    Data m_data;
    QString m_socketPath;
    // The lock file, held for this application's life; -1 without a claim.
    int m_lock = -1;
    QLocalServer *m_server = nullptr;
    bool m_quitting = false;
    QString m_runningAppsFailure;
};
