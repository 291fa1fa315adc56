/*
 * Gives each test a fresh temporary home and temporary directory, with helpers to write files at
 * exact permissions and read those permissions back. Both folders sit inside one QTemporaryDir.
 * They are made before HOME and TMPDIR are pointed at them, and when the object goes the variables
 * are restored before the folders are removed.
 */
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

TempHome::TempHome()
{
    // If the temporary folder could not be made, neither variable is changed, and the test sees
    // the real home.
    if (!m_root.isValid())
        return;
    QDir(m_root.path()).mkpath(QStringLiteral("home"));
    QDir(m_root.path()).mkpath(QStringLiteral("tmp"));
    m_home.emplace("HOME", QFile::encodeName(path()));
    m_tmp.emplace("TMPDIR", QFile::encodeName(tempPath()));
}

TempHome::~TempHome() = default;

QString TempHome::path() const
{
    return m_root.filePath(QStringLiteral("home"));
}

QString TempHome::tempPath() const
{
    return m_root.filePath(QStringLiteral("tmp"));
}

QString TempHome::filePath(const QString &relative) const
{
    return QDir(path()).filePath(relative);
}

bool TempHome::writeScript(const QString &path, const QByteArray &body, int mode)
{
    return writeFile(path, "#!/bin/sh\n" + body + "\n", mode);
}

bool TempHome::writeFile(const QString &path, const QByteArray &bytes, int mode)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (file.write(bytes) != bytes.size())
        return false;
    file.close();
    // The mode is set after the file is written and closed, so it does not depend on the umask
    // applied when open() created the file.
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

int TempHome::mode(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Keeps the permission bits along with setuid, setgid and sticky, and drops the file type
    // bits. A file made with mode 0600 reads back as 0600, that is 384.
    return int(info.st_mode & 07777);
}
