#include "widgets/FileChooser.h"

#include "widgets/ItemViewAccessible.h"

#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QThread>
#include <QTimer>

namespace {

// Icons and types told by a file's name and kind alone. Qt's own provider
// reads the start of a file to tell its type, on the UI thread whenever a
// folder shown changes: a file that never answers (/proc/kmsg for root, a
// file on a hung network folder) froze the application for good.
class FileKindIcons final : public QFileIconProvider {
public:
    // Made once, on the UI thread: the dialog's gatherer thread asks too,
    // and only copies what is made here.
    FileKindIcons()
        : m_file(QFileIconProvider::icon(File))
        , m_folder(QFileIconProvider::icon(Folder))
        , m_drive(QFileIconProvider::icon(Drive))
    {
    }

    using QFileIconProvider::icon;

    QIcon icon(const QFileInfo &info) const override
    {
        if (info.isRoot())
            return m_drive;
        return info.isDir() ? m_folder : m_file;
    }

    QString type(const QFileInfo &info) const override
    {
        if (!info.isFile() || info.isRoot())
            return QFileIconProvider::type(info);
        QMimeType kind = m_types.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        // A program's name seldom tells its type, the command-line tool's
        // never does; its mode says it is one, read without opening it.
        if (kind.isDefault() && info.isExecutable())
            kind = m_types.mimeTypeForName(QStringLiteral("application/x-executable"));
        return kind.comment().isEmpty() ? kind.name() : kind.comment();
    }

private:
    QMimeDatabase m_types;
    QIcon m_file;
    QIcon m_folder;
    QIcon m_drive;
};

QAbstractFileIconProvider *fileKindIcons()
{
    // One for every chooser, never deleted: a dialog's gatherer thread may
    // still ask while its dialog is being deleted, and icons are not to be
    // destroyed once the application has ended.
    static FileKindIcons *const icons = new FileKindIcons;
    return icons;
}

// The file list's accessible interfaces must be ours before the dialog
// builds its views.
QWidget *withAccessibleViews(QWidget *page)
{
    installItemViewAccessible();
    return page;
}

} // namespace

FileChooser::FileChooser(QWidget *page, const QString &title, const QString &folder)
    : QFileDialog(withAccessibleViews(page), title, folder)
    , m_page(page)
    , m_loopLevelWhenAsked(QThread::currentThread()->loopLevel())
{
    setIconProvider(fileKindIcons());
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

bool FileChooser::raiseOpenOver(QWidget *page)
{
    if (!page)
        return false;
    for (FileChooser *chooser : page->findChildren<FileChooser *>(Qt::FindDirectChildrenOnly)) {
        if (chooser->m_givenUp)
            continue;
        chooser->raise();
        chooser->activateWindow();
        return true;
    }
    return false;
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
