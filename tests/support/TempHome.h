#pragma once

#include "support/ScopedVariable.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// A private temporary folder that stands in for the user's home directory
// (HOME) and temporary directory (TMPDIR) while the object lives; both
// variables get their earlier values back afterwards. Child processes
// inherit them, so they see the same home as the code under test.
class TempHome final {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    bool isValid() const { return m_root.isValid(); }
    // The home directory.
    QString path() const;
    // The temporary directory (empty when the object is made).
    QString tempPath() const;
    // `relative` inside the home directory.
    QString filePath(const QString &relative) const;

    // Writes a shell script at `path` (folders made as needed) that runs
    // `body` under /bin/sh, with the given permissions.
    static bool writeScript(const QString &path, const QByteArray &body, int mode = 0700);
    // Writes `bytes` at `path` (folders made as needed) with the given permissions.
    static bool writeFile(const QString &path, const QByteArray &bytes, int mode = 0600);
    // The permission bits of `path` (without following a symbolic link), or -1.
    static int mode(const QString &path);

private:
    QTemporaryDir m_root;
    std::optional<ScopedVariable> m_home;
    std::optional<ScopedVariable> m_tmp;
};
