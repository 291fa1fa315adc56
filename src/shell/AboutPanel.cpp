/*
 * An about dialog that is built on demand and reused while it is open. The constructor lays out
 * the icon, name, version line and credits in a fixed-size column. The static show creates the
 * dialog on first use and brings it forward; WA_DeleteOnClose destroys it when it is closed, so
 * the next call builds a new one.
 */
#include "shell/AboutPanel.h"

#include "model/AppVersion.h"
#include "widgets/FormLayout.h"
#include "widgets/IconTiles.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

AboutPanel::AboutPanel(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Quorvex"));
    setAttribute(Qt::WA_DeleteOnClose);
    const QVariantMap info = AppVersion::applicationInfo();
    // Marketing version 2.1 with build 340 reads "Version 2.1 (340)"; with no build it reads
    // "Version 2.1".
    m_version = QStringLiteral("Version ") + AppVersion::marketing(info);
    if (const auto build = AppVersion::build(info))
        m_version += QStringLiteral(" (") + *build + QLatin1Char(')');

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(8);
    layout->addWidget(new AppIconImage(72), 0, Qt::AlignHCenter);
    auto *name = plainLabel(QStringLiteral("Quorvex"));
    name->setFont(Theme::font(Theme::TextStyle::title3, QFont::Bold));
    layout->addWidget(name, 0, Qt::AlignHCenter);
    auto *version = plainLabel(m_version);
    layout->addWidget(version, 0, Qt::AlignHCenter);
    auto *text = plainLabel(credits);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(Theme::font(Theme::TextStyle::footnote));
    text->setFixedWidth(320);
    Theme::setForeground(text, Theme::Color::secondaryLabel);
    layout->addSpacing(6);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    auto *close = new QPushButton(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    layout->addSpacing(8);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    // Fixed at the laid-out size hint, so the panel cannot be resized.
    setFixedSize(sizeHint());
}

QString AboutPanel::versionText() const
{
    return m_version;
}

void AboutPanel::show(QWidget *parent)
{
    // The QPointer clears itself when the delete-on-close dialog is destroyed, so a closed panel
    // is rebuilt rather than a dangling one shown.
    static QPointer<AboutPanel> open;
    if (!open)
        open = new AboutPanel(parent);
    // The qualified call reaches QDialog::show, which the static show of the same name hides.
    open->QDialog::show();
    open->raise();
    open->activateWindow();
}
