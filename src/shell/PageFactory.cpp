/*
 * Maps each Page value to a newly allocated widget built from the shared AppModel, and the caller
 * takes ownership of it. Only the VM page also receives the identifier. placeholderPage builds a
 * bare widget with one centred, title-styled label. createPage falls back to that placeholder with
 * an empty title when no case of its switch matches.
 */
#include "shell/PageFactory.h"

#include "model/AppModel.h"
#include "widgets/FormLayout.h"

// Page headers: one line per page, each in its own paragraph.

#include "pages/ActivityPage.h"
#include "pages/AgentsPage.h"
#include "pages/OnboardingPage.h"
#include "pages/OverviewPage.h"

#include "settings/SettingsView.h"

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
        return new OverviewPage(model);

    case Page::activity:
        return new ActivityPage(model);

    case Page::agents:
        return new AgentsPage(model);

    case Page::settings:
        return new SettingsView(model, true);

    case Page::vm:
        return new VMDetailView(model, vmId);

    case Page::onboarding:
        return new OnboardingPage(model);

    case Page::settingsWindow:
        return new SettingsWindowContent(model);
    }
    // Reached only for a value outside the listed enumerators, such as an integer cast to Page.
    // The result is a placeholder page whose label is empty.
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
