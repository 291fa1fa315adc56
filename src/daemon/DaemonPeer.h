#pragma once

#include <QString>

#include <optional>

// Who listens where: whether the daemon named by daemon.json really holds the
// loopback port the control token would be sent to. A stale file whose
// process id now belongs to another process of the user, or a port that
// another local user took while the daemon was down, must not receive it.
namespace DaemonPeer {
// The inode of the socket listening on 127.0.0.1 at `port` (also as an
// IPv4-mapped IPv6 address), read from the tables at `procNet`; none when
// nothing listens there.
std::optional<quint64> listeningSocket(quint16 port, const QString &procNet = QStringLiteral("/proc/net"));

// Whether `pid` holds an open descriptor of the socket with that inode
// (read from `proc`/<pid>/fd, which only the process's own user may read).
bool holdsSocket(qint64 pid, quint64 inode, const QString &proc = QStringLiteral("/proc"));

// Both: the process `pid` listens on 127.0.0.1 at `port`.
bool listensOnLoopback(qint64 pid, qint64 port);
}
