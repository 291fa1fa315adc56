/*
 * Checks which process owns a loopback listening port by reading the kernel's proc tables.
 * listeningSocket scans the IPv4 TCP table, then the IPv6 one, for a loopback listener on the port
 * and returns its socket inode. holdsSocket then looks for that inode among the fd links of the
 * given process. listensOnLoopback combines the two after checking the port's range.
 */
#include "daemon/DaemonPeer.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <limits>

namespace {
// The TCP state "listen" in the kernel's tables.
constexpr QByteArrayView listenState = "0A";

// Local addresses that mean 127.0.0.1, as the kernel writes them (in host
// byte order per 32-bit word on little-endian machines, hence the order).
bool isLoopbackV4(QByteArrayView address, bool v6)
{
    if (!v6)
        return address == "0100007F";
    // ::ffff:127.0.0.1
    return address == "0000000000000000FFFF00000100007F";
}

std::optional<quint64> findIn(const QString &table, quint16 port, bool v6)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // The first line holds column titles and is skipped.
    file.readLine(); // the header
    while (!file.atEnd()) {
        // simplified trims leading spaces and collapses runs of them, so split yields one field
        // per column.
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        if (fields.size() < 10 || fields.at(3) != listenState)
            continue;
        const QList<QByteArray> local = fields.at(1).split(':');
        if (local.size() != 2 || !isLoopbackV4(local.at(0), v6))
            continue;
        bool ok = false;
        // The port is written in hexadecimal: 7865 appears as "1EB9".
        if (local.at(1).toUInt(&ok, 16) != port || !ok)
            continue;
        const quint64 inode = fields.at(9).toULongLong(&ok);
        // Entries with an inode of 0 or an unparsable inode are skipped and the scan goes on.
        if (ok && inode != 0)
            return inode;
    }
    return std::nullopt;
}
}

namespace DaemonPeer {
std::optional<quint64> listeningSocket(quint16 port, const QString &procNet)
{
    // The IPv6 table is consulted only when the IPv4 table has no match.
    if (auto inode = findIn(procNet + QStringLiteral("/tcp"), port, false))
        return inode;
    return findIn(procNet + QStringLiteral("/tcp6"), port, true);
}

bool holdsSocket(qint64 pid, quint64 inode, const QString &proc)
{
    if (pid <= 0)
        return false;
    // An fd link of a socket reads as "socket:[<inode>]".
    const QString expected = QStringLiteral("socket:[%1]").arg(inode);
    const QDir fds(QStringLiteral("%1/%2/fd").arg(proc).arg(pid));
    const QStringList entries = fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    const QByteArray wanted = expected.toLatin1();
    for (const QString &entry : entries) {
        char target[64];
        // readlink writes no terminating NUL, so the comparison uses the returned length; a longer
        // target is cut at 64 bytes and cannot match.
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(entry)).constData(), target, sizeof target);
        if (n > 0 && QByteArrayView(target, n) == wanted)
            return true;
    }
    return false;
}

bool listensOnLoopback(qint64 pid, qint64 port)
{
    // Out-of-range ports are rejected before narrowing, so 70000 cannot wrap to another port.
    if (port < 1 || port > std::numeric_limits<quint16>::max())
        return false;
    const std::optional<quint64> inode = listeningSocket(quint16(port));
    return inode && holdsSocket(pid, *inode);
}
}
