#include "widgets/FileChooser.h"

#include <QThread>
#include <QTimer>

FileChooser::FileChooser(QWidget *page, const QString &title, const QString &folder)
    : QFileDialog(page, title, folder)
    , m_page(page)
    , m_loopLevelWhenAsked(QThread::currentThread()->loopLevel())
{
    connect(this, &QFileDialog::fileSelected, this, [this](const QString &file) {
        if (m_chosen && m_page && !file.isEmpty())
            m_chosen(file);
    });
    connect(this, &QDialog::finished, this, &FileChooser::giveUp);
    if (!page)
        return;
    // A widget announces its end before it deletes its children, so the
    // dialog leaves the page while that can still save it.
    connect(page, &QObject::destroyed, this, [this] {
        giveUp();
        setParent(nullptr, windowFlags());
    });
}

void FileChooser::ask(std::function<void(const QString &file)> chosen)
{
    m_chosen = std::move(chosen);
    m_loopLevelWhenAsked = QThread::currentThread()->loopLevel();
    open();
}

void FileChooser::giveUp()
{
    if (m_givenUp)
        return;
    m_givenUp = true;
    m_chosen = {};
    // Qt's alert or menu still open inside: it ends with the dialog rather
    // than stand alone over a window it no longer belongs to. Closing one
    // ends its loop once control gets back to that loop.
    QList<QPointer<QWidget>> windows;
    for (QWidget *child : findChildren<QWidget *>())
        if (child->isWindow() && child->isVisible())
            windows << child;
    for (const QPointer<QWidget> &window : std::as_const(windows))
        if (window)
            window->close();
    hide();
    deleteOnceNoLoopRuns();
}

void FileChooser::deleteOnceNoLoopRuns()
{
    // A loop entered since the dialog opened may be one inside it, so the
    // dialog waits for every such loop, whoever runs it.
    if (QThread::currentThread()->loopLevel() > m_loopLevelWhenAsked) {
        QTimer::singleShot(loopCheckMilliseconds, this, &FileChooser::deleteOnceNoLoopRuns);
        return;
    }
    // Posted outside every loop of the dialog's, so it runs once the event
    // being handled now, and any of the dialog's code under it, has returned.
    deleteLater();
}
