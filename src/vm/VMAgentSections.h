#pragma once

#include "daemon/ControlRecords.h"

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <QCoro/QCoroTask>

class AppModel;
class CopyButton;
class FormSection;
class InlineError;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class ScopedError;
class SecretField;
class Spinner;

// A switch with a title and, under it, a line that explains it. The box is
// the control; its accessible name is the title.
class ToggleRow final : public QWidget {
    Q_OBJECT
public:
    ToggleRow(const QString &title, const QString &description, QWidget *parent = nullptr);
    void setDescription(const QString &description);
    // Shows a value without emitting toggled.
    void setChecked(bool on);
    bool isChecked() const;
    QCheckBox *box() const { return m_box; }
    QString description() const;

signals:
    // The user's change, however it was made: click, key or accessible action.
    void toggled(bool on);

private:
    QLabel *m_description = nullptr;
    QCheckBox *m_box = nullptr;
};

// "AI Agents": the six per-VM agent permissions. Each switch always shows the
// model's current value and sends a change of its one setting.
class VMAgentSection final : public QWidget {
    Q_OBJECT
public:
    VMAgentSection(AppModel &model, const VmEntry &vm, QWidget *parent = nullptr);
    void setVM(const VmEntry &vm);
    // The switch titled `title`, or null.
    ToggleRow *toggle(const QString &title) const;
    FormSection *form() const { return m_form; }

private:
    void refresh();

    QPointer<AppModel> m_model;
    VmEntry m_vm;
    FormSection *m_form = nullptr;
    QList<QPair<QString, ToggleRow *>> m_toggles;
    ScopedError *m_error = nullptr;
};

// What a setup run of the inside agent came to, for the result sheet.
struct SetupReport {
    QUuid id;
    QString agentName;
    QString vmName;
    SetupResult result;
};

// The snippets for setting up an agent by hand: a picker of the snippet keys
// and the chosen snippet with a copy button. Secrets are masked on screen;
// the copy is the full text.
class SnippetPicker final : public QWidget {
    Q_OBJECT
public:
    SnippetPicker(QWidget *parent = nullptr);
    void setSnippets(const QMap<QString, QString> &snippets, const QString &selection, const QStringList &secrets);
    QString shownKey() const { return m_shownKey; }
    QString shownText() const;
    QStringList itemNames() const;
    bool isMenuStyle() const;
    QComboBox *menu() const { return m_menu; }
    // Picks the item of `key`, as the user would.
    void pick(const QString &key);
    CopyButton *copyButton() const { return m_copy; }

signals:
    void selectionChanged(const QString &key);

private:
    QMap<QString, QString> m_snippets;
    QStringList m_keys;
    QString m_shownKey;
    QLabel *m_menuLabel = nullptr;
    QComboBox *m_menu = nullptr;
    QWidget *m_segments = nullptr;
    QButtonGroup *m_segmentGroup = nullptr;
    QLabel *m_text = nullptr;
    CopyButton *m_copy = nullptr;
};

// The outcome of a setup run: the daemon's message or the restart hint, and
// the setup log (secrets masked on screen, copied in full).
class SetupResultSheet final : public QDialog {
    Q_OBJECT
public:
    SetupResultSheet(const SetupReport &report, const QStringList &secrets, QWidget *parent = nullptr);
    QString title() const;
    QString detail() const;
    QString shownLog() const;
    bool hasLog() const;
    QPushButton *doneButton() const { return m_done; }
    CopyButton *copyLogButton() const { return m_copyLog; }
    QPlainTextEdit *logView() const { return m_log; }

private:
    QLabel *m_title = nullptr;
    QLabel *m_detail = nullptr;
    QPlainTextEdit *m_log = nullptr;
    CopyButton *m_copyLog = nullptr;
    QPushButton *m_done = nullptr;
};

// "Agent Inside the VM": its MCP URLs, its token, setup in the guest, the
// snippets for setting up by hand, self-management and token rotation.
class InsideAgentSection final : public QWidget {
    Q_OBJECT
public:
    InsideAgentSection(AppModel &model, const VmEntry &vm, QWidget *parent = nullptr);
    void setVM(const VmEntry &vm);

    FormSection *form() const { return m_form; }
    QPushButton *setupButton(const QString &agentId) const;
    QPushButton *rotateButton() const { return m_rotate; }
    ToggleRow *selfManageToggle() const { return m_selfManage; }
    SnippetPicker *snippetPicker() const { return m_picker; }
    QToolButton *manualSetupToggle() const { return m_manualToggle; }
    SecretField *tokenField() const { return m_token; }
    QStringList urlValues() const;
    QString settingUp() const { return m_settingUp; }
    // The page is about to load the details: "loading" is then true even
    // before the request starts.
    void setAwaitingLoad(bool awaiting);

private:
    void refresh();
    void rebuildURLs(const QStringList &urls);
    void runSetup(const QString &id, const QString &name);
    QCoro::Task<> setUp(QString id, QString name);
    QStringList knownSecrets() const;

    QPointer<AppModel> m_model;
    VmEntry m_vm;
    FormSection *m_form = nullptr;
    QWidget *m_info = nullptr;
    QWidget *m_urls = nullptr;
    QVBoxLayout *m_urlLayout = nullptr;
    QStringList m_shownURLs;
    bool m_urlsBuilt = false;
    SecretField *m_token = nullptr;
    QLabel *m_noToken = nullptr;
    QLabel *m_setupCaption = nullptr;
    QList<QPair<QString, QPushButton *>> m_setupButtons;
    QList<QPair<QString, Spinner *>> m_setupSpinners;
    QWidget *m_manual = nullptr;
    QToolButton *m_manualToggle = nullptr;
    SnippetPicker *m_picker = nullptr;
    QWidget *m_loadingRow = nullptr;
    QWidget *m_unloadedRow = nullptr;
    QLabel *m_unloadedText = nullptr;
    QPushButton *m_retry = nullptr;
    ToggleRow *m_selfManage = nullptr;
    QPushButton *m_rotate = nullptr;
    ScopedError *m_error = nullptr;

    QString m_settingUp;
    QString m_snippetKey = QStringLiteral("claude-code");
    bool m_showManualSetup = false;
    bool m_awaitingLoad = false;
};

// "Sign-in Password": the account the daemon holds and whether a password is
// saved, with set, change and remove.
class PasswordSection final : public QWidget {
    Q_OBJECT
public:
    PasswordSection(AppModel &model, const VmEntry &vm, QWidget *parent = nullptr);
    void setVM(const VmEntry &vm);

    FormSection *form() const { return m_form; }
    QPushButton *setButton() const { return m_set; }
    QPushButton *removeButton() const { return m_remove; }
    bool showsProgress() const;
    class PasswordSheet *openSheet();

private:
    void refresh();

    QPointer<AppModel> m_model;
    VmEntry m_vm;
    FormSection *m_form = nullptr;
    QLabel *m_account = nullptr;
    QLabel *m_noAccount = nullptr;
    QWidget *m_saved = nullptr;
    QLabel *m_notSet = nullptr;
    Spinner *m_spinner = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_set = nullptr;
    ScopedError *m_error = nullptr;
};

// The sheet that stores the sign-in account and password. The password lives
// only in the field until it is handed to the model.
class PasswordSheet final : public QDialog {
    Q_OBJECT
public:
    PasswordSheet(AppModel &model, const VmEntry &vm, QWidget *parent = nullptr);

    QLineEdit *userField() const { return m_user; }
    QLineEdit *passwordField() const { return m_password; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    bool isSaving() const { return m_saving; }
    QString errorText() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void save();
    QCoro::Task<> runSave(QString user, QString password);

    QPointer<AppModel> m_model;
    VmEntry m_vm;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    InlineError *m_error = nullptr;
    Spinner *m_spinner = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    bool m_saving = false;
    std::optional<QString> m_errorText;
};
