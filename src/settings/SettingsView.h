#pragma once

#include "settings/DiagnosticsSheet.h"
#include "settings/LegalSheet.h"
#include "widgets/ErrorsAndNotices.h"
#include "widgets/FormLayout.h"
#include "widgets/StateMarks.h"
#include "widgets/WindowObserver.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

class AppModel;
class InlineError;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class ScopedError;
class SizeField;
class Spinner;

// A switch with a two-line label: a title and a descriptive line beneath.
class SettingsSwitch final : public QWidget {
    Q_OBJECT
public:
    SettingsSwitch(const QString &title, const QString &detail, QWidget *parent = nullptr);
    QCheckBox *toggle() const { return m_toggle; }
    // Shows the model's value without emitting toggled: the form reacts to
    // toggled (what a screen reader's "Toggle" action emits), and only the
    // user's own change may reach the model.
    void showChecked(bool on);

private:
    QCheckBox *m_toggle;
};

// The settings form: the daemon's policy (menu bar, notifications, screenshot
// size), background running, the command-line tool, the daemon's port and
// version with its diagnostics, and the About section with the legal texts.
// It reads the model and calls its operations; every control shows the
// model's value, so a refused change shows the old value again.
class SettingsView final : public FormPage {
    Q_OBJECT
public:
    // The main window's settings page answers "Run Diagnostics…" requests;
    // the settings window's form does not.
    SettingsView(AppModel &model, bool answersDiagnosticsRequests, QWidget *parent = nullptr);
    ~SettingsView() override;

    bool answersDiagnosticsRequests() const { return m_answersRequests; }

    // Opens the diagnostics sheet (the "Run Diagnostics…" button); does
    // nothing while the daemon is not reachable or the sheet is open.
    void openDiagnostics();
    void openLegal();
    DiagnosticsSheet *diagnosticsSheet() const { return m_diagnostics; }
    LegalSheet *legalSheet() const { return m_legal; }

    // The "Port" row's value.
    static QString portText(const AppModel &model);
    // The About section's version: marketing version, then " (build)" when
    // there is a build number of its own.
    static QString applicationVersionText(const QVariantMap &info);
    // The tool's path with the home folder shown as "~".
    static QString abbreviatedPath(const QString &path);

    // Controls, for tests and rendered scenes.
    QCheckBox *menuBarSwitch() const { return m_menuBar->toggle(); }
    QCheckBox *notificationSwitch() const { return m_notify->toggle(); }
    QCheckBox *backgroundSwitch() const { return m_background->toggle(); }
    QWidget *notificationsOffRow() const { return m_notificationsOff; }
    QPushButton *openSystemSettingsButton() const { return m_openSystemSettings; }
    QWidget *progressRow() const { return m_progressRow; }
    QLabel *progressText() const { return m_progressText; }
    SizeField *widthField() const { return m_width; }
    SizeField *heightField() const { return m_height; }
    QWidget *screenshotSection() const { return m_screenshots; }
    // The location row's whole text (the label may show it cut in the middle).
    QString locationShown() const;
    QLabel *locationCaption() const { return m_locationCaption; }
    InlineError *missingToolWarning() const { return m_missingTool; }
    QPushButton *showInFinderButton() const { return m_showInFinder; }
    QPushButton *useDefaultButton() const { return m_useDefault; }
    QPushButton *chooseButton() const { return m_choose; }
    QWidget *cliButtonRow() const { return m_cliButtons; }
    QLabel *portLabel() const { return m_port; }
    QWidget *daemonVersionRow() const { return m_daemonVersionRow; }
    QLabel *daemonVersionLabel() const { return m_daemonVersion; }
    QPushButton *runDiagnosticsButton() const { return m_runDiagnostics; }
    QPushButton *legalButton() const { return m_legalButton; }
    ScopedError *policyError() const { return m_policyError; }

    // The "Choose…" button's work: asks for a file and hands a safe one to the model.
    void chooseCLI();
    // "Show in Folder": the tool in the file manager, or a message under the
    // section when the desktop has nothing to show it with.
    void revealCLI();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void refreshCLI();
    void answerDiagnosticsRequest();
    bool isSampleData() const;

    QPointer<AppModel> m_model;
    bool m_answersRequests;
    QPointer<DiagnosticsSheet> m_diagnostics;
    QPointer<LegalSheet> m_legal;

    ScopedError *m_policyError;
    SettingsSwitch *m_menuBar;
    SettingsSwitch *m_notify;
    QWidget *m_notificationsOff;
    QPushButton *m_openSystemSettings;
    SettingsSwitch *m_background;
    QWidget *m_progressRow;
    QLabel *m_progressText;
    FormSection *m_screenshots;
    SizeField *m_width;
    SizeField *m_height;
    QLabel *m_locationText;
    QLabel *m_locationCaption;
    InlineError *m_missingTool;
    QWidget *m_missingToolRow;
    QWidget *m_cliButtons;
    QPushButton *m_showInFinder;
    QPushButton *m_useDefault;
    QPushButton *m_choose;
    QLabel *m_port;
    QWidget *m_daemonVersionRow;
    QLabel *m_daemonVersion;
    QPushButton *m_runDiagnostics;
    QWidget *m_supportRow = nullptr;
    QPushButton *m_legalButton;
};

// The settings window's content: the form in a fixed frame, recording the
// window's visibility in the model.
class SettingsWindowContent final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindowContent(AppModel &model, QWidget *parent = nullptr);
    SettingsView *form() const { return m_form; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPointer<AppModel> m_model;
    SettingsView *m_form;
    WindowObserver *m_observer = nullptr;
};
