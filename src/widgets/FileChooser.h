#pragma once

#include <QFileDialog>
#include <QPointer>

#include <functional>

// Qt's own file dialog over a page, opened without a loop of its own, that
// may be given up at any moment.
//
// Qt runs loops of its own inside the dialog: the "not found" alert of
// accept() lives on the stack inside it, and so do the context menu of its
// file list and the question before a file is deleted. Deleting the dialog
// while one of them runs frees that stack object, and a deferred delete
// posted from inside such a loop runs in that same loop. So the dialog is
// neither deleted on close nor with its page: closing it, or the page going
// away, hides it and its own alerts, drops the answer, and deletes it only
// once every loop that began after it opened has returned.
class FileChooser final : public QFileDialog {
    Q_OBJECT
public:
    // Not shown yet; over `page`, which may be null.
    explicit FileChooser(QWidget *page, const QString &title = {}, const QString &folder = {});

    // Shows the dialog, window-modal over its page. `chosen` runs with the
    // file the user picks, never after a cancel nor once the page is gone.
    void ask(std::function<void(const QString &file)> chosen);

    // Raises the chooser open over `page`, if one is, and says whether one
    // was. Window modality keeps the mouse and the keys from the page's
    // button while a chooser is open, but not a screen reader's press: a
    // second press shows the first chooser instead of opening another.
    static bool raiseOpenOver(QWidget *page);

    // How often a chooser given up inside a running loop looks again
    // whether that loop has returned.
    static constexpr int loopCheckMilliseconds = 50;

private:
    void giveUp();
    void deleteOnceNoLoopRuns();

    QPointer<QWidget> m_page;
    std::function<void(const QString &file)> m_chosen;
    int m_loopLevelWhenAsked = 0;
    bool m_givenUp = false;
};
