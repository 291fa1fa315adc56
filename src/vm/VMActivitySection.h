#pragma once

#include "daemon/ControlRecords.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

class AppModel;
class FormSection;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

// One event of a VM's recent activity: result, summary, error, who did what,
// and how long ago. A double-click, Return or a screen reader's press opens
// it in the activity page.
class CompactActivityRow final : public QWidget {
    Q_OBJECT
public:
    CompactActivityRow(AppModel &model, const ActivityEvent &event, const QDateTime &now, QWidget *parent = nullptr);

    const ActivityEvent &shownEvent() const { return m_event; }
    void setNow(const QDateTime &now);
    // The agents whose display names the detail line uses.
    void setAgents(const QList<AgentInfo> &agents);
    QString summaryText() const;
    // The summary uncut, or the action when the summary is empty.
    QString fullSummary() const;
    QLabel *summaryLabel() const { return m_summary; }
    QLabel *errorLabel() const { return m_error; }
    QString errorText() const;  // empty without an error line
    QString detailText() const;
    QString timeText() const;

    // Who acted · the source (agent actions only) · the action · the duration.
    static QString detailLine(const ActivityEvent &event, const QList<AgentInfo> &agents);

    // Opens the event in the activity page, filtered to its VM.
    void open();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<AppModel> m_model;
    ActivityEvent m_event;
    QLabel *m_summary;
    QLabel *m_error;
    QLabel *m_detail;
    QLabel *m_time;
};

// The "Recent Activity" section of a VM's page: the VM's 20 newest events
// (the live feed merged with the VM's loaded history), times refreshed every
// 15 seconds, and "Show All" leading to the activity page filtered to the VM.
class VMActivitySection final : public QWidget {
    Q_OBJECT
public:
    static constexpr int limit = 20;
    static constexpr int refreshMilliseconds = 15000;

    // `vm` is the VM's identifier as the daemon reports it.
    VMActivitySection(AppModel &model, const QString &vm, QWidget *parent = nullptr);
    void setVM(const QString &vm);

    QPushButton *showAllButton() const { return m_showAll; }
    QLabel *emptyLabel() const { return m_empty; }
    QList<CompactActivityRow *> rows() const;
    // Re-renders the relative times now (the 15-second timer does this too).
    void tick();

private:
    // One row as shown, in the frame the form gives it.
    struct Shown {
        QWidget *frame;
        CompactActivityRow *row;
    };

    void refresh();

    QPointer<AppModel> m_model;
    QString m_vm;
    QList<Shown> m_shown;
    QPushButton *m_showAll;
    QLabel *m_empty;
    FormSection *m_rows;
    QVBoxLayout *m_layout;
    QTimer *m_timer;
};
