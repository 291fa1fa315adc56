/*
 * Starts the desktop app: applies the desktop's preferred colour scheme, or light when it states
 * none, builds the overview page on a model in mock mode, shows it, starts the model, then runs
 * the event loop.
 */
#include "model/AppModel.h"
#include "shell/Components.h"
#include "shell/PageFactory.h"
#include "shell/Theme.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Theme::apply(Theme::desktopPreference().value_or(Theme::Scheme::light));
    AppModel model(AppModel::Mode::mock, ProcessRunner::applicationEnvironment());
    std::unique_ptr<QWidget> window(PageFactory::createPage(PageFactory::Page::overview, model));
    window->setWindowIcon(AppIconImage::icon());
    window->resize(1200, 800);
    window->show();
    model.start();
    return app.exec();
}
