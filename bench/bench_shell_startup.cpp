// Start-up and idle cost of the application against a minimal Qt Widgets
// window of the same size, run side by side in one run:
//   - time from starting the process to the main window's first paint and
//     resident memory right after it (median of interleaved runs);
//   - idle CPU of `quorvex-app --mock` over 60 s with the window shown, then
//     over 60 s with it hidden.
// Not a Google Benchmark: it measures other processes. Run by scripts/bench.sh.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Sample {
    double firstPaintMs = 0;
    double rssMiB = 0;
};

QProcessEnvironment environment(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUORVEX_BENCH_FIRST_PAINT"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("QUORVEX_HOME"), home.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*=false"));
    return env;
}

double rssMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// User plus system CPU time of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the file: utime and stime, here 11 and 12 after the name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

bool waitForFirstPaint(QProcess &process, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    while (timer.elapsed() < timeoutMs) {
        if (process.waitForReadyRead(50))
            out += process.readAllStandardOutput();
        if (out.contains("first-paint"))
            return true;
    }
    return false;
}

std::optional<Sample> startOnce(const QString &program, const QStringList &arguments)
{
    QTemporaryDir home;
    ::chmod(QFile::encodeName(home.path()).constData(), 0700);
    QProcess process;
    process.setProcessEnvironment(environment(home));
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!waitForFirstPaint(process, 30000))
        return std::nullopt;
    Sample sample{double(timer.nsecsElapsed()) / 1e6, rssMiB(process.processId())};
    process.kill();
    process.waitForFinished(5000);
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double idleCpuPercent(qint64 pid, int seconds)
{
    const double before = cpuSeconds(pid);
    QThread::sleep(seconds);
    return (cpuSeconds(pid) - before) / seconds * 100.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString appPath = QStringLiteral(QUORVEX_APP_PATH);
    const QString minimalPath = QStringLiteral(QUORVEX_MINIMAL_WINDOW_PATH);
    const int runs = 7;
    const int idleSeconds = qEnvironmentVariableIntValue("QUORVEX_BENCH_IDLE_SECONDS") > 0
        ? qEnvironmentVariableIntValue("QUORVEX_BENCH_IDLE_SECONDS")
        : 60;

    std::vector<double> appPaint, appRss, minPaint, minRss;
    for (int i = 0; i < runs; ++i) {
        // Interleaved, so a load change on the machine hits both alike.
        const auto minimal = startOnce(minimalPath, {});
        const auto quorvex = startOnce(appPath, {QStringLiteral("--mock")});
        if (!minimal || !quorvex) {
            std::fprintf(stderr, "a process did not paint within 30 s\n");
            return 1;
        }
        minPaint.push_back(minimal->firstPaintMs);
        minRss.push_back(minimal->rssMiB);
        appPaint.push_back(quorvex->firstPaintMs);
        appRss.push_back(quorvex->rssMiB);
    }
    std::printf("Start to first paint (median of %d): quorvex-app --mock %.0f ms, minimal window %.0f ms (%.2fx)\n", runs,
                median(appPaint), median(minPaint), median(appPaint) / median(minPaint));
    std::printf("Resident memory after first paint:  quorvex-app --mock %.1f MiB, minimal window %.1f MiB (%.2fx)\n",
                median(appRss), median(minRss), median(appRss) / median(minRss));
    std::fflush(stdout);

    QTemporaryDir home;
    ::chmod(QFile::encodeName(home.path()).constData(), 0700);
    QProcess process;
    process.setProcessEnvironment(environment(home));
    process.start(appPath, {QStringLiteral("--mock")});
    if (!waitForFirstPaint(process, 30000))
        return 1;
    QThread::sleep(5); // start-up work settles
    const double shown = idleCpuPercent(process.processId(), idleSeconds);
    process.write("hide\n");
    process.waitForBytesWritten(1000);
    QThread::sleep(5);
    const double hidden = idleCpuPercent(process.processId(), idleSeconds);
    std::printf("Idle CPU over %d s (sample data): window shown %.2f %% of a core, hidden %.2f %%\n", idleSeconds, shown, hidden);
    process.kill();
    process.waitForFinished(5000);
    return 0;
}
