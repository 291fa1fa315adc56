#pragma once

#include "daemon/CancellationToken.h"
#include "daemon/ControlAPIError.h"
#include "daemon/ControlRecords.h"
#include "daemon/PowerState.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <expected>
#include <optional>

class AppModel;
class CopyButton;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// How a row shows one class of check status.
struct DoctorStatusLook {
    QString symbol;
    QString spokenWord;
    bool showsRawStatus = false;

    static DoctorStatusLook of(DoctorStatus status);
};

// One titled group of checks.
class DoctorChecksSection final : public QWidget {
    Q_OBJECT
public:
    DoctorChecksSection(const QString &title, const QList<DoctorCheck> &checks, QWidget *parent = nullptr);
    QString title() const { return m_title; }

    // What a screen reader says for a check row.
    static QString spokenLabel(const DoctorCheck &check);

private:
    QString m_title;
};

// Asks the daemon (through the model) to check Parallels Desktop, the daemon
// and optionally a VM, and shows the answer with a copyable report. A run
// starts when the sheet is shown, when another VM is picked and on "Run
// Again"; only the newest run may change what the sheet shows.
class DiagnosticsSheet final : public QDialog {
    Q_OBJECT
public:
    explicit DiagnosticsSheet(AppModel &model, QWidget *parent = nullptr);
    ~DiagnosticsSheet() override;

    // The plain-text report. The guest group is titled with the checked VM's
    // name when known, so a pasted report says which VM it is about.
    static QString reportText(const DoctorReport &report, const std::optional<QString> &vmName = std::nullopt);

    // View state, for tests and the rendered scenes.
    const std::optional<QString> &vmChoice() const { return m_vmChoice; }
    void setVMChoice(const std::optional<QString> &vm);
    bool isRunning() const { return m_running; }
    int runCount() const { return m_runCount; }
    QString summary() const;
    // The text "Copy Report" copies: the shown report, naming the VM that run checked.
    std::optional<QString> reportToCopy() const;

    QComboBox *picker() const { return m_picker; }
    QPushButton *runAgainButton() const { return m_runAgain; }
    QPushButton *doneButton() const { return m_done; }
    CopyButton *copyButton() const { return m_copy; }
    QLabel *summaryLabel() const { return m_summary; }
    QWidget *resultsArea() const;

    void runAgain();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    struct Outcome {
        std::expected<DoctorReport, ControlAPIError> answer;
        std::optional<QString> vm; // the VM this run checked
    };

    void restartRunIfNeeded();
    QCoro::Task<> run(std::optional<QString> vm, CancellationToken token);
    void refresh();
    void rebuildPicker();
    void showResults();
    std::optional<QString> vmNameOf(const std::optional<QString> &vm) const;

    QPointer<AppModel> m_model;
    std::optional<QString> m_vmChoice;
    std::optional<Outcome> m_result;
    bool m_running = false;
    int m_runCount = 0;
    std::optional<QString> m_runIdentity;
    CancellationToken m_runToken;

    QLabel *m_summary;
    QComboBox *m_picker;
    QStackedWidget *m_results;
    QWidget *m_waiting;
    QLabel *m_waitingLabel;
    QWidget *m_failure;
    QLabel *m_failureText;
    QWidget *m_reportHolder;
    QVBoxLayout *m_reportLayout;
    QPointer<QWidget> m_report;
    int m_resultGeneration = 0;
    int m_shownGeneration = -1;
    std::optional<QString> m_shownName;
    CopyButton *m_copy;
    QPushButton *m_runAgain;
    QPushButton *m_done;
};
