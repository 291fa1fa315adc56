#pragma once

#include "daemon/ConnectionState.h"
#include "daemon/ControlRecords.h"

#include <QDateTime>
#include <QString>

#include <optional>

class AppModel;

// What rendered scenes set on a model seeded from the sample backend to show
// the states the daemon would bring: a lost or missing daemon, a status with
// changed values or none, the onboarding page's repository hint. The pages
// read these like any other change.
class SceneStaging final {
public:
    SceneStaging() = delete;

    static void setConnection(AppModel &model, ConnectionState state);
    static void setStatus(AppModel &model, std::optional<StatusResponse> status);
    static void setRepositoryHint(AppModel &model, std::optional<QString> hint);
    // Which VMs count as recently active, as of `now`.
    static void recomputeRecency(AppModel &model, const QDateTime &now);
};
