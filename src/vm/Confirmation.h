#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// A destructive action's question: a window-modal message box with the
// action's button and "Cancel". It never spins an event loop of its own; the
// answer arrives later through `onConfirm`. Tests answer the next question
// in advance instead of clicking a box.
class Confirmation final {
public:
    struct Question {
        QString title;       // also the box's window title
        QString message;
        QString confirmText; // the destructive button

        bool operator==(const Question &) const = default;
    };

    // Calls `onConfirm` once when the user chooses `confirmText`; "Cancel",
    // Escape and closing the box do nothing.
    static void ask(QWidget *parent, const Question &question, std::function<void()> onConfirm);

    // The next ask() answers at once, without a box: true confirms.
    static void setNextAnswer(bool confirm);
    // The question ask() was given last, for tests.
    static std::optional<Question> lastQuestion();
    static void clearLastQuestion();
};
