#pragma once

#include <QObject>

class AppModel;

// Which "Run Diagnostics…" request the main window's settings page has
// answered. The menu command raises the model's counter in the same step in
// which it selects the page, so the page may be created after the raise; it
// then answers the pending request once. Kept beside the model (as its
// child) because pages come and go while requests must be answered exactly
// once.
class DiagnosticsRequests final : public QObject {
    Q_OBJECT
public:
    static DiagnosticsRequests &of(AppModel &model);

    // True when the model's counter is ahead of the last answer; marks it
    // answered either way.
    bool takePending();

private:
    explicit DiagnosticsRequests(AppModel &model);
    AppModel &m_model;
    int m_answered = 0;
};
