#pragma once

#include <QDialog>

// The about panel: icon, name, version (and build), credits.
class AboutPanel final : public QDialog {
    Q_OBJECT
public:
    explicit AboutPanel(QWidget *parent = nullptr);

    static inline const QString credits = QStringLiteral(
        "Quorvex for Parallels Desktop.\n"
        "A native control app for the Quorvex server.\n"
        "\n"
        "Parallels is a registered trademark of Parallels International GmbH. "
        "Quorvex is not affiliated with or endorsed by Parallels.");

    // Opens the one panel (raising it when it is open already).
    static void show(QWidget *parent = nullptr);
    QString versionText() const;

private:
    QString m_version;
};
