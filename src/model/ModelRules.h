#pragma once

#include "daemon/ConnectionState.h"
#include "daemon/ControlRecords.h"
#include "daemon/ProcessRunner.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The model's rules that need nothing but their arguments: orderings, limits,
// the texts its actions produce and the values the pages derive from the
// model's state. AppModel applies them to its own state; keeping them free of
// it lets each rule be checked on its own.
namespace ModelRules {

// The largest screenshot agents may receive; the settings form offers a
// narrower range and the model clamps again to these.
inline constexpr qint64 minScreenshotWidth = 320;
inline constexpr qint64 maxScreenshotWidth = 7680;
inline constexpr qint64 minScreenshotHeight = 240;
inline constexpr qint64 maxScreenshotHeight = 4320;

qint64 clampScreenshotWidth(qint64 width);
qint64 clampScreenshotHeight(qint64 height);

// Newest first by the snapshot's date; snapshots without a readable date count
// as older than every dated one. Stable: equal times keep the daemon's order.
QList<VMSnapshot> newestFirst(QList<VMSnapshot> snapshots);

// The display text of a failed tool command, e.g. “quorvex daemon install”
// failed (status 1). followed by the last six non-empty output lines.
QString describeFailure(const QString &command, const ProcessResult &result, const QString &tool);

// What an agent's row shows after a connect or disconnect: the daemon's own
// message when it sent one (even an empty one), else the application's text
// naming the agent.
QString agentResultMessage(const std::optional<QString> &daemonMessage, bool connect, const QString &agentName);

// The feed's events of a VM followed by its stored history, each event once by
// content key (the first occurrence wins), newest first with undated events
// last, at most `limit` of them.
QList<ActivityEvent> mergeRecentEvents(const QList<ActivityEvent> &feedEvents, const QList<ActivityEvent> &history,
                                       qsizetype limit);

// The names of the status's VMs, in status order, whose VM key is in `vmKeys`.
QStringList activeVMNames(const std::optional<StatusResponse> &status, const QSet<QString> &vmKeys);

// The menu bar extra's headline and symbol.
QString menuHeadline(const ConnectionState &connection, const std::optional<StatusResponse> &status,
                     const QSet<QString> &recentAgentVMs, bool agentsActive);
QString menuBarSymbol(const std::optional<StatusResponse> &status, bool agentsActive);

// The start of the local calendar day that contains `time`.
QDateTime startOfDay(const QDateTime &time);

} // namespace ModelRules
