#pragma once

#include "daemon/ConnectionState.h"
#include "shell/PopupPlacement.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AppModel;
class NoticeBar;
class QLabel;
class QPushButton;
class QStackedLayout;

// Why the daemon is not running: the headline, the scrolling detail (as a
// rule the daemon's log tail) and a copy button. Shown in a popup.
class DaemonProblemDetails final : public QWidget {
    Q_OBJECT
public:
    // `secrets` (the daemon's tokens) are masked wherever the detail holds them.
    explicit DaemonProblemDetails(const std::optional<DaemonProblem> &problem, const QStringList &secrets = {},
                                  QWidget *parent = nullptr);

    // What a press of the button `anchor` does: opens the details as a popup
    // beside it, on the `preferred` side where the screen has room, or closes
    // the popup it opened before. Returns the popup it opened.
    static DaemonProblemDetails *toggle(const std::optional<DaemonProblem> &problem, const QStringList &secrets,
                                        QWidget *anchor, PopupPlacement::Side preferred);

    // The detail as shown and copied: every secret replaced by bullets.
    static QString redacted(const QString &detail, const QStringList &secrets);
    QString shownDetail() const { return m_detail; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_detail;
};

// The banners above every page: the connection notice while data is held and
// the daemon is not connected, the paused notice while all agents are paused.
class NoticeStack final : public QWidget {
    Q_OBJECT
public:
    explicit NoticeStack(AppModel &model, QWidget *parent = nullptr);

    NoticeBar *connectionNotice() const { return m_connection; }
    NoticeBar *pausedNotice() const { return m_paused; }
    QPushButton *detailsButton() const { return m_details; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *resumeButton() const { return m_resume; }

private:
    void refresh();
    QPointer<AppModel> m_model;
    NoticeBar *m_connection;
    QWidget *m_connectionSpinner;
    QPushButton *m_details;
    QPushButton *m_start;
    NoticeBar *m_paused;
    QPushButton *m_resume;
};

// The page in place of a page while no data is held.
class WaitingForDaemonView final : public QWidget {
    Q_OBJECT
public:
    explicit WaitingForDaemonView(AppModel &model, QWidget *parent = nullptr);

    QString title() const;
    QString detail() const;
    bool showsProgress() const;
    bool showsOnboarding() const;
    QPushButton *startButton() const { return m_start; }
    QPushButton *detailsButton() const { return m_details; }

private:
    void refresh();
    QPointer<AppModel> m_model;
    QStackedLayout *m_stack;
    QWidget *m_progressPage;
    QLabel *m_progressTitle;
    QLabel *m_progressDetail;
    QWidget *m_notRunningPage;
    QLabel *m_notRunningTitle;
    QPushButton *m_start;
    QPushButton *m_details;
    QWidget *m_onboarding = nullptr;
};

// The page of a selected VM that the status no longer lists.
class MissingVMView final : public QWidget {
    Q_OBJECT
public:
    explicit MissingVMView(AppModel &model, QWidget *parent = nullptr);
    QPushButton *showOverviewButton() const { return m_button; }

private:
    QPushButton *m_button;
};

// The daemon's tokens as the model knows them, for masking in log tails.
QStringList daemonSecrets(const AppModel &model);

namespace NoticeTexts {
inline const QString notRunningTitle = QStringLiteral("The daemon isn’t running");
inline const QString startHint = QStringLiteral("Starts the background service that connects agents to your VMs");
} // namespace NoticeTexts
