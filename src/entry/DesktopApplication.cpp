#include "entry/DesktopApplication.h"

DesktopApplication::DesktopApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool DesktopApplication::event(QEvent *event)
{
    const bool handled = QApplication::event(event);
    // A window that refuses to close ignores the quit, and the application
    // goes on.
    if (event->type() == QEvent::Quit && event->isAccepted())
        emit quitting();
    return handled;
}
