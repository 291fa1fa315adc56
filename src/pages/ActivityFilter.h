#pragma once

#include "daemon/ControlRecords.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// Which activity events the activity page lists, and which one its detail
// pane shows.
namespace ActivityFilter {

// The search field's text as a query: blanks and tabs trimmed from both ends
// (line breaks stay), lower-cased.
QString query(const QString &search);

// With a filter (a VM key), only events whose VM identifier has that key.
bool matchesVM(const ActivityEvent &event, const std::optional<QString> &vmFilter);

// Whether the summary, action, VM label, client name, source label or error
// contains `query` (already made with query()), ignoring case. An empty query
// matches everything.
bool matchesQuery(const ActivityEvent &event, const QString &query, const QList<AgentInfo> &agents);

// The event that `id` names: among `feed` first, then among the VMs' own
// histories (an event opened from a VM's recent activity may be older than
// anything the feed still holds). The history of `preferredVM` (a VM key)
// is searched before the others.
std::optional<ActivityEvent> findEvent(const QString &id, const QList<ActivityEvent> &feed,
                                       const QHash<QString, QList<ActivityEvent>> &vmHistory,
                                       const std::optional<QString> &preferredVM);

} // namespace ActivityFilter
