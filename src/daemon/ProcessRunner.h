#pragma once

#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>


// A process environment: variable name to value.
using ProcessEnvironment = QMap<QString, QString>;

// The outcome of a short tool command. `status` is -1 when the command did
// not start, its output file was not available, or it was still running at
// the end; a command ended by a signal reports the signal number.
struct ProcessResult {
    int status = -1;
    QString output;
    bool timedOut = false;

    bool operator==(const ProcessResult &) const = default;
};

// How long a command that outlived its time limit gets after SIGTERM before
// it is killed, and after SIGKILL before the runner gives up on it. Only
// tests shorten them.
struct ProcessGrace {
    std::chrono::milliseconds afterTerminate{3000};
    std::chrono::milliseconds afterKill{2000};
};

// Short commands of the command-line tool (installing and uninstalling the
// login item) and the environment every child process gets.
class ProcessRunner final {
public:
    ProcessRunner() = delete;

    using Grace = ProcessGrace;

    // Runs `executable` with `arguments` and the child environment, with the
    // user's home directory as working directory and no standard input.
    // Standard output and standard error go, in the order written, to a
    // private file that is removed before the result is returned. Never
    // fails: every problem is reported in the result. Suspends the caller
    // without blocking its thread.
    static QCoro::Task<ProcessResult> run(QString executable, QStringList arguments, double timeoutSeconds,
                                          Grace grace = {});

    // `base` with the tool's usual folders put in front of its PATH and
    // unbuffered Python output.
    static ProcessEnvironment childEnvironment(const ProcessEnvironment &base);

    // The application's own environment.
    static ProcessEnvironment applicationEnvironment();
};

// What the supervisor's daemon child and the short commands share.
namespace ChildProcess {
// Sets the child environment, the home directory as working directory, the
// null device as standard input, and `outputDescriptor` as both standard
// output and standard error. The descriptor itself is handed to the child
// (not reopened by name), so its file cannot be swapped under the process.
void configure(QProcess &process, int outputDescriptor);

// Suspends until the process no longer runs (or is gone) or `limit` has
// passed; true when it ended.
QCoro::Task<bool> waitForEnd(QPointer<QProcess> process, std::chrono::milliseconds limit);

// The status the way the process API reports it: the exit code, or the
// number of the signal that ended the process.
int terminationStatus(const QProcess &process);
}
