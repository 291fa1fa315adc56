#include "shell/PageFactory.h"

#include "model/AppModel.h"
#include "shell/Components.h"

// Page headers: one line per page, each in its own paragraph.

#include "vm/VMDetailView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace PageFactory {

QWidget *createPage(Page page, AppModel &model, const QString &vmId)
{
    Q_UNUSED(model);
    Q_UNUSED(vmId);
    switch (page) {
    case Page::overview:
        return placeholderPage(QStringLiteral("Overview"));

    case Page::activity:
        return placeholderPage(QStringLiteral("Activity"));

    case Page::agents:
        return placeholderPage(QStringLiteral("Agents"));

    case Page::settings:
        return placeholderPage(QStringLiteral("Settings"));

    case Page::vm:
        return new VMDetailView(model, vmId);

    case Page::onboarding:
        return placeholderPage(QStringLiteral("Welcome"));

    case Page::settingsWindow:
        return placeholderPage(QStringLiteral("Settings"));
    }
    return placeholderPage(QString());
}

QWidget *placeholderPage(const QString &title)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *label = plainLabel(title);
    label->setFont(Theme::font(Theme::TextStyle::title2, QFont::DemiBold));
    Theme::setForeground(label, Theme::Color::secondaryLabel);
    layout->addWidget(label, 0, Qt::AlignCenter);
    return page;
}

} // namespace PageFactory
