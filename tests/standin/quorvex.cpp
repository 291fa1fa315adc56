// A stand-in for the daemon's command-line tool, started by tests as a real
// child process. Its knobs are described in support/ProcessStandIn.h.

#include "daemon/StatePaths.h"
#include "support/ProcessStandIn.h"
#include "support/StandInDaemon.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Read by the SIGTERM handler, which may only use async-signal-safe calls.
char daemonJsonPath[4096] = {};

// Removes the info file whose path main copied in beforehand, then ends with status 0 without any
// Qt or C++ teardown; with an empty path it removes nothing.
extern "C" void onTerminate(int)
{
    if (daemonJsonPath[0] != '\0')
        ::unlink(daemonJsonPath);
    ::_exit(0);
}

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString knob(const char *name)
{
    return qEnvironmentVariable(name);
}

// The prefix followed by four random 32-bit numbers in unpadded hex, so the length of a token
// varies.
QString randomToken(const char *prefix)
{
    QString token = QLatin1String(prefix);
    for (int i = 0; i < 4; ++i)
        token += QString::number(QRandomGenerator::global()->generate(), 16);
    return token;
}

// Writes a sibling ending in .tmp with mode 0600 and then renames it over the target, so a reader
// sees either the old file or the whole new one; a failed or short write leaves the target as it
// was.
bool writeDaemonJson(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    const QString temporary = path + QStringLiteral(".tmp");
    const int fd = ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return written && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
}

// Serves install and uninstall: prints the output knob, or the default line when it is empty, and
// returns the status knob as an integer, 0 when it is unset or not a number.
int install(const char *statusKnob, const char *defaultLine)
{
    const QString line = knob(ProcessStandIn::output);
    say(line.isEmpty() ? QLatin1String(defaultLine) : line);
    return knob(statusKnob).toInt();
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);

    if (arguments == QStringList{QStringLiteral("daemon"), QStringLiteral("install")})
        return install(ProcessStandIn::installStatus, "installed the login item");
    if (arguments == QStringList{QStringLiteral("daemon"), QStringLiteral("uninstall")})
        return install(ProcessStandIn::uninstallStatus, "removed the login item");
    if (arguments != QStringList{QStringLiteral("daemon"), QStringLiteral("run")}) {
        std::fprintf(stderr, "usage: quorvex daemon run|install|uninstall\n");
        return 2;
    }

    say(QStringLiteral("stand-in daemon starting"));
    // Any set value, even an empty one, makes the process quit before listening, with that value
    // as its exit status.
    if (qEnvironmentVariableIsSet(ProcessStandIn::exitEarly)) {
        say(QStringLiteral("exiting early"));
        return knob(ProcessStandIn::exitEarly).toInt();
    }

    ProcessEnvironment environment;
    // Only these two variables reach StatePaths, so the info file's place follows the test's
    // environment and the home directory.
    for (const char *name : {"QUORVEX_HOME", "HOSTWARDEN_HOME"})
        environment.insert(QLatin1String(name), qEnvironmentVariable(name));
    const StatePaths paths = StatePaths::standard(environment, QDir::homePath());
    const bool writesJson = knob(ProcessStandIn::noDaemonJson) != QLatin1String("1");
    if (writesJson) {
        const QByteArray path = QFile::encodeName(paths.daemonInfoFile());
        // The path is copied only when it is shorter than the zeroed buffer, so its terminating
        // zero stays in place; a longer path leaves the handler with nothing to unlink.
        if (size_t(path.size()) < sizeof daemonJsonPath)
            std::memcpy(daemonJsonPath, path.constData(), size_t(path.size()));
    }
    // With the knob at 1, SIGTERM no longer ends the process, so only a signal that cannot be
    // ignored stops it.
    if (knob(ProcessStandIn::ignoreTerm) == QLatin1String("1"))
        std::signal(SIGTERM, SIG_IGN);
    else
        std::signal(SIGTERM, onTerminate);

    StandIn::StandInDaemon daemon;
    if (!daemon.isListening()) {
        say(QStringLiteral("cannot listen"));
        return 1;
    }
    QObject::connect(&daemon, &StandIn::StandInDaemon::requestReceived, [](const StandIn::Request &request) {
        say(QStringLiteral("request: %1 %2").arg(QString::fromLatin1(request.method), QString::fromLatin1(request.target)));
    });

    QString control = knob(ProcessStandIn::controlToken);
    if (control.isEmpty())
        control = randomToken("hwdnc_");
    QString host = knob(ProcessStandIn::hostToken);
    if (host.isEmpty())
        host = randomToken("hwdnh_");
    // A careless daemon prints its secrets; the application must not show them.
    say(QStringLiteral("control token %1").arg(control));
    say(QStringLiteral("host token %1").arg(host));

    if (writesJson) {
        // The info file lists a single MCP URL on the listening port, next to this process's pid
        // and both tokens.
        const QString mcp = QStringLiteral("http://127.0.0.1:%1/mcp").arg(daemon.port());
        const QJsonObject info{
            {QStringLiteral("pid"), qint64(::getpid())},
            {QStringLiteral("port"), daemon.port()},
            {QStringLiteral("started_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
            {QStringLiteral("version"), QStringLiteral("0.0-standin")},
            {QStringLiteral("control_token"), control},
            {QStringLiteral("host_token"), host},
            {QStringLiteral("mcp_urls"), QJsonArray{mcp}},
        };
        if (!writeDaemonJson(paths.daemonInfoFile(), QJsonDocument(info).toJson(QJsonDocument::Compact))) {
            say(QStringLiteral("cannot write daemon.json"));
            return 1;
        }
    }
    say(QStringLiteral("listening on 127.0.0.1:%1").arg(daemon.port()));

    // A delay of 1.5 seconds becomes a 1500 ms timer that then aborts, so the process ends by a
    // crash rather than a clean exit.
    if (qEnvironmentVariableIsSet(ProcessStandIn::crashAfter)) {
        const double seconds = knob(ProcessStandIn::crashAfter).toDouble();
        QTimer::singleShot(int(seconds * 1000), [] {
            say(QStringLiteral("crashing"));
            std::abort();
        });
    }
    return app.exec();
}
