/*
 * Forwards each staging call unchanged to the matching AppModel method, so rendered scenes can set
 * connection, status, repository hint and recency through this class.
 */
#include "model/SceneStaging.h"

#include "model/AppModel.h"

void SceneStaging::setConnection(AppModel &model, ConnectionState state)
{
    model.setConnection(std::move(state));
}

void SceneStaging::setStatus(AppModel &model, std::optional<StatusResponse> status)
{
    model.setStatus(std::move(status));
}

void SceneStaging::setRepositoryHint(AppModel &model, std::optional<QString> hint)
{
    model.setRepositoryHint(std::move(hint));
}

void SceneStaging::recomputeRecency(AppModel &model, const QDateTime &now)
{
    model.recomputeRecency(now);
}
