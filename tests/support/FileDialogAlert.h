#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

// Opens Qt's own "not found" alert inside a file dialog, as a user does who
// types a name that does not exist and presses Return: the alert then runs
// its loop inside the dialog's accept(), its message box on the stack. While
// that loop runs, `meanwhile` gets the alert (null when none is open). The
// alert is answered, if still open, once `answerWhen` holds (at once without
// it; after a few seconds in any case). True once `meanwhile` has run and
// the dialog's accept() has returned.
inline bool insideNotFoundAlert(QFileDialog *dialog, std::function<void(QMessageBox *alert)> meanwhile,
                                std::function<bool()> answerWhen = {})
{
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!name)
        return false;
    name->setText(QStringLiteral("Dev & Test <qt>"));
    struct Progress {
        bool meanwhileRan = false;
        bool acceptReturned = false;
        bool ready = false;
        QPointer<QMessageBox> alert;
        QTimer answer;
    };
    auto progress = std::make_shared<Progress>();
    progress->answer.setInterval(5);
    QObject::connect(&progress->answer, &QTimer::timeout,
                     [state = progress.get(), answerWhen = std::move(answerWhen), deadline = QDeadlineTimer(3000)] {
                         if (answerWhen && !answerWhen() && !deadline.hasExpired())
                             return;
                         // One more pass of the alert's loop first, as a user
                         // takes a while to answer: what was posted runs there.
                         if (!std::exchange(state->ready, true))
                             return;
                         state->answer.stop();
                         if (state->alert && state->alert->isVisible())
                             state->alert->accept();
                     });
    QTimer::singleShot(0, name, [progress, meanwhile = std::move(meanwhile), name] {
        // Runs inside the alert's loop: timers fire in whatever loop runs.
        QTimer::singleShot(0, [progress, meanwhile] {
            for (QWidget *window : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
                    progress->alert = box;
            meanwhile(progress->alert);
            progress->meanwhileRan = true;
            progress->answer.start();
        });
        QTest::keyClick(name, Qt::Key_Return);
        progress->acceptReturned = true;
    });
    return QTest::qWaitFor([progress] { return progress->meanwhileRan && progress->acceptReturned; });
}

// Presses `button`, which opens a file dialog over `page`, as a screen
// reader does: window modality keeps the mouse and the keys from it while
// the dialog is open, not a screen reader's press. A second press while the
// dialog is open must leave that one dialog open, and a press once it is
// closed must open a new one.
inline void pressWhileTheDialogIsOpen(QWidget *page, QAbstractButton *button)
{
    const auto press = [button] {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
        QAccessibleActionInterface *actions = iface ? iface->actionInterface() : nullptr;
        QVERIFY(actions);
        actions->doAction(QAccessibleActionInterface::pressAction());
        // A press is an animated click: it lands once the button is up again.
        QTRY_VERIFY(!button->isDown());
    };
    press();
    QPointer<QFileDialog> first = page->findChild<QFileDialog *>();
    QVERIFY(first && first->isVisible());
    press();
    QCOMPARE(page->findChildren<QFileDialog *>().size(), 1);
    QVERIFY(first && first->isVisible());

    first->reject();
    press();
    QFileDialog *next = nullptr;
    for (QFileDialog *dialog : page->findChildren<QFileDialog *>())
        if (dialog != first && dialog->isVisible())
            next = dialog;
    QVERIFY(next);
    next->reject();
    QTRY_VERIFY(page->findChildren<QFileDialog *>().isEmpty());
}
