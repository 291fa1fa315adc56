// The yardstick of the start-up benchmark: the smallest Qt Widgets window of
// the main window's size, reporting its first paint like the application.
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>

namespace {
class Window final : public QWidget {
protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_reported) {
            m_reported = true;
            std::fputs("first-paint\n", stdout);
            std::fflush(stdout);
        }
        return QWidget::event(event);
    }

private:
    bool m_reported = false;
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Window window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(1200, 800);
    window.show();
    return app.exec();
}
