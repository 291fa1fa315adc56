#pragma once

#include <QApplication>

// The process's application object. It tells when a quit has gone through,
// however it was asked for (the Quit command, SIGTERM, the session ending):
// Qt's own aboutToQuit comes only once the event loop has ended, after the
// rest of that turn of the loop has been handled.
class DesktopApplication final : public QApplication {
    Q_OBJECT
public:
    DesktopApplication(int &argc, char **argv);

signals:
    // The quit was accepted: the event loop ends after this turn.
    void quitting();

protected:
    bool event(QEvent *event) override;
};
