#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// What the command-line tool section asks of the desktop: showing a file in
// the file manager and picking an existing file. Swappable so that tests
// neither open windows of other programs nor wait on a modal dialog.
class FileDesktop {
public:
    virtual ~FileDesktop() = default;

    // Shows the file selected in the desktop's file manager, else opens its folder.
    virtual void reveal(const QString &path) = 0;
    // Qt's own file dialog for one existing file, hidden files shown; none
    // when the user cancels. `startFolder` empty leaves the dialog's default.
    virtual std::optional<QString> chooseExistingFile(QWidget *parent, const QString &title, const QString &prompt,
                                                      const QString &startFolder) = 0;

    static FileDesktop &current();
    // Installs another desktop (tests); null brings back the real one.
    static void replace(std::unique_ptr<FileDesktop> desktop);
};

// The real desktop: org.freedesktop.FileManager1.ShowItems on the session
// bus, falling back to opening the folder when no file manager answers.
class FreedesktopFiles final : public FileDesktop {
public:
    using OpenFolder = std::function<void(const QString &folder)>;

    // The session bus and the desktop's URL handler.
    FreedesktopFiles();
    FreedesktopFiles(QDBusConnection bus, OpenFolder openFolder);

    void reveal(const QString &path) override;
    std::optional<QString> chooseExistingFile(QWidget *parent, const QString &title, const QString &prompt,
                                              const QString &startFolder) override;

private:
    QDBusConnection m_bus;
    OpenFolder m_openFolder;
};
