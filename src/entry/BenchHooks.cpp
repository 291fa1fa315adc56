/*
 * Sets up benchmark hooks only when the benchmark variable is set. A paint filter prints
 * "first-paint" once, and a standard-input notifier hides or shows the window on command lines.
 * Both are parented to the window, so they go with it.
 */
#include "entry/BenchHooks.h"

#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace BenchHooks {

namespace {

class FirstPaint final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_reported) {
            m_reported = true;
            std::fputs("first-paint\n", stdout);
            std::fflush(stdout);
        }
        // Returning false lets every paint, the first included, still reach the window.
        return false;
    }

private:
    bool m_reported = false;
};

} // namespace

void install(QWidget *window)
{
    if (!qEnvironmentVariableIsSet("QUORVEX_BENCH_FIRST_PAINT"))
        return;
    window->installEventFilter(new FirstPaint(window));
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, window);
    QPointer<QWidget> target(window);
    QObject::connect(input, &QSocketNotifier::activated, window, [target, input] {
        char line[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        // The notifier is disabled on end of input or a read error, because an unread end of file
        // would keep it firing.
        if (n <= 0) {
            input->setEnabled(false);
            return;
        }
        if (!target)
            return;
        if (qstrncmp(line, "hide", 4) == 0)
            target->hide();
        else if (qstrncmp(line, "show", 4) == 0)
            target->show();
    });
}

} // namespace BenchHooks
