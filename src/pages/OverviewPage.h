#pragma once

#include "widgets/FormLayout.h"

#include <QPointer>

class AppModel;
class ElidedLabel;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

// One statistic of the overview: a title, a large value and a detail line.
class StatTile final : public QWidget {
    Q_OBJECT
public:
    explicit StatTile(QWidget *parent = nullptr);
    void setContent(const QString &value, const QString &title, const QString &detail, bool highlight);
    QString value() const;
    QString title() const;
    QString detail() const;
    bool isHighlighted() const { return m_highlight; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // A long value shrinks down to 60 % of its size before it is cut.
    void fitValue();
    QLabel *m_title;
    QLabel *m_value;
    ElidedLabel *m_detail;
    bool m_highlight = false;
};

// The start page: statistics, the two daemon-wide agent switches, the
// daemon's and Parallels Desktop's status and the getting-started rows.
// Changes the daemon only through AppModel::updatePolicy and moves the user
// only by setting the model's selection.
class OverviewPage final : public FormPage {
    Q_OBJECT
public:
    explicit OverviewPage(AppModel &model, QWidget *parent = nullptr);

    StatTile *vmTile() const { return m_vmTile; }
    StatTile *actionsTile() const { return m_actionsTile; }
    StatTile *activeTile() const { return m_activeTile; }
    QCheckBox *manageAllSwitch() const { return m_manageAll; }
    QCheckBox *pauseAllSwitch() const { return m_pauseAll; }
    QLabel *pauseExplanation() const { return m_pauseExplanation; }
    QWidget *agentSwitches() const { return m_switches; }
    QWidget *daemonSection() const { return m_daemon; }
    QWidget *daemonStatusRow() const { return m_statusRow; }
    QLabel *daemonStatusText() const { return m_statusText; }
    QColor daemonStatusColor() const;
    QLabel *parallelsVersion() const { return m_parallelsVersion; }
    QLabel *parallelsEdition() const { return m_parallelsEdition; }
    QWidget *sdkAvailable() const { return m_sdkAvailable; }
    QWidget *sdkMissing() const { return m_sdkMissing; }
    QLabel *sdkError() const { return m_sdkError; }
    QPushButton *openAgentsButton() const { return m_openAgents; }
    QPushButton *chooseVMButton() const { return m_chooseVM; }

private:
    void refresh();
    void refreshDaemonSection();
    QWidget *buildDaemonSection();

    QPointer<AppModel> m_model;
    StatTile *m_vmTile;
    StatTile *m_actionsTile;
    StatTile *m_activeTile;
    FormSection *m_switches;
    QCheckBox *m_manageAll;
    QCheckBox *m_pauseAll;
    QLabel *m_pauseExplanation;
    FormSection *m_daemon = nullptr;
    QWidget *m_statusRow = nullptr;
    QWidget *m_statusDot = nullptr;
    QLabel *m_statusText = nullptr;
    // What the daemon section was built for; it is rebuilt when these change.
    std::optional<QString> m_shownVersion;
    QStringList m_shownURLs;
    QLabel *m_parallelsVersion;
    QLabel *m_parallelsEdition;
    QWidget *m_sdkAvailable;
    QWidget *m_sdkMissing;
    QLabel *m_sdkError;
    QPushButton *m_openAgents;
    QPushButton *m_chooseVM;
};
