#pragma once

#include <QString>

class AppModel;
class QWidget;

// The pages the main window and the settings window host. The shell decides
// which page shows when; this is the one place where pages are created.
namespace PageFactory {

enum class Page {
    overview,
    activity,
    agents,
    settings,       // the main window's settings page (answers diagnostics requests)
    vm,             // the page of one VM, given its identifier
    onboarding,     // shown while the command-line tool is missing
    settingsWindow, // the content of the separate settings window
};

// A new page for `page`, reading `model`; `vmId` is the VM's identifier as
// the daemon reported it (only for Page::vm). The caller owns the widget.
QWidget *createPage(Page page, AppModel &model, const QString &vmId = {});

// The plain page shown for a page that is not built yet.
QWidget *placeholderPage(const QString &title);

} // namespace PageFactory
