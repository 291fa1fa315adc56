#pragma once

#include "widgets/FileChooser.h"

#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <optional>

class AppModel;
class CopyButton;
class QLabel;
class QPushButton;
class QVBoxLayout;
class Spinner;

// Shown while the command-line tool is missing: how to install it from a
// source checkout, "Check Again", "Choose the Tool…" and where it was looked for.
class OnboardingPage final : public QScrollArea {
    Q_OBJECT
public:
    // Picks the tool by hand: the chosen file's path, or none when cancelled.
    using ToolChooser = std::function<std::optional<QString>(QWidget *parent)>;
    // Opens a terminal in a folder; false when there is no terminal to open.
    using TerminalOpener = std::function<bool(const QString &folder)>;

    explicit OnboardingPage(AppModel &model, QWidget *parent = nullptr);

    // Replaced in tests; an empty function restores the default.
    static void setToolChooser(ToolChooser chooser);
    static void setTerminalOpener(TerminalOpener opener);
    // The dialog the default chooser runs: existing files only, hidden files shown.
    static FileChooser *makeToolDialog(QWidget *parent);
    // The desktop's terminal program, if one is installed.
    static std::optional<QString> findTerminal();

    bool isChecking() const { return m_checking; }
    QLabel *stepOneTitle() const { return m_stepOneTitle; }
    QLabel *stepOneText() const { return m_stepOneText; }
    QPushButton *openTerminalButton() const { return m_openTerminal; }
    QLabel *terminalHint() const { return m_terminalHint; }
    QLabel *commandLabel() const { return m_command; }
    CopyButton *copyCommandButton() const { return m_copy; }
    QPushButton *checkAgainButton() const { return m_checkAgain; }
    QPushButton *chooseToolButton() const { return m_chooseTool; }
    QStringList searchedPlaces() const;

    void checkAgain();
    void chooseTool();
    void openTerminal();

private:
    void refresh();
    void setChecking(bool checking);

    QPointer<AppModel> m_model;
    bool m_checking = false;
    QLabel *m_stepOneTitle;
    QLabel *m_stepOneText;
    QPushButton *m_openTerminal;
    QLabel *m_terminalHint;
    QLabel *m_command;
    CopyButton *m_copy;
    QPushButton *m_checkAgain;
    Spinner *m_checkSpinner;
    QPushButton *m_chooseTool;
    QVBoxLayout *m_places;
    QList<QLabel *> m_placeLabels;
};
