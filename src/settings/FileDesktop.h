#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// What the command-line tool section asks of the desktop: showing a file in
// the file manager and picking an existing file. Swappable so that tests
// neither open windows of other programs nor wait on a dialog. Neither call
// waits: both return at once and answer later, if at all.
class FileDesktop {
public:
    virtual ~FileDesktop() = default;

    // Shows the file selected in the desktop's file manager, else opens its
    // folder; `unable` runs when neither can be done.
    virtual void reveal(const QString &path, std::function<void()> unable) = 0;
    // Qt's own file dialog for one existing file, hidden files shown, over
    // `parent`, which gives it up when it goes away. `chosen` runs with the
    // file the user picks, never when they cancel nor once `parent` is gone.
    // `startFolder` empty leaves the dialog's default.
    virtual void chooseExistingFile(QWidget *parent, const QString &title, const QString &prompt,
                                    const QString &startFolder, std::function<void(const QString &path)> chosen) = 0;

    static FileDesktop &current();
    // Installs another desktop (tests); null brings back the real one.
    static void replace(std::unique_ptr<FileDesktop> desktop);
};

// The real desktop: org.freedesktop.FileManager1.ShowItems on the session
// bus, falling back to opening the folder when no file manager answers.
class FreedesktopFiles final : public FileDesktop {
public:
    // Opens a folder in the desktop's default program without waiting, and
    // answers later whether that failed: `opened` false when there is no such
    // program or it says it could not.
    using OpenFolder = std::function<void(const QString &folder, std::function<void(bool opened)> answer)>;

    // How long a file manager may take to answer (or to start) before the
    // folder is opened instead.
    static constexpr int answerMilliseconds = 5000;
    // How long the opener's verdict is awaited: xdg-open may itself wait out
    // the bus's activation limit of 25 s. One still running after this is
    // taken to run the folder's program in the foreground, not to have failed.
    static constexpr int openerMilliseconds = 30000;

    // The session bus and xdg-open.
    FreedesktopFiles();
    FreedesktopFiles(QDBusConnection bus, OpenFolder openFolder);

    void reveal(const QString &path, std::function<void()> unable) override;
    void chooseExistingFile(QWidget *parent, const QString &title, const QString &prompt, const QString &startFolder,
                            std::function<void(const QString &path)> chosen) override;

    // Opens a folder with xdg-open: false without it, when it cannot start,
    // or when it ends in failure within the limit. Its output goes nowhere.
    static void openWithDesktop(const QString &folder, std::function<void(bool opened)> answer);

private:
    QDBusConnection &bus();

    std::optional<QDBusConnection> m_bus;
    OpenFolder m_openFolder;
};
