#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {
std::optional<QByteArray> saved(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}

void restore(const char *name, const std::optional<QByteArray> &value)
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}
}

TempHome::TempHome()
    : m_oldHome(saved("HOME"))
    , m_oldTmp(saved("TMPDIR"))
{
    if (!m_root.isValid())
        return;
    QDir(m_root.path()).mkpath(QStringLiteral("home"));
    QDir(m_root.path()).mkpath(QStringLiteral("tmp"));
    qputenv("HOME", QFile::encodeName(path()));
    qputenv("TMPDIR", QFile::encodeName(tempPath()));
}

TempHome::~TempHome()
{
    restore("HOME", m_oldHome);
    restore("TMPDIR", m_oldTmp);
}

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
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

int TempHome::mode(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}
