/*
 * Keeps, for each model, the last diagnostics counter value that was answered; of() finds or
 * creates the one instance as the model's direct child.
 */
#include "settings/DiagnosticsRequests.h"

#include "model/AppModel.h"

DiagnosticsRequests::DiagnosticsRequests(AppModel &model)
    : QObject(&model)
    , m_model(model)
{
}

DiagnosticsRequests &DiagnosticsRequests::of(AppModel &model)
{
    if (auto *existing = model.findChild<DiagnosticsRequests *>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new DiagnosticsRequests(model);
}

bool DiagnosticsRequests::takePending()
{
    const int current = m_model.diagnosticsRequest();
    // Any difference counts as pending.
    const bool pending = current != m_answered;
    m_answered = current;
    return pending;
}
