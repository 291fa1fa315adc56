/*
 * Implements Confirmation on two file-level slots shared by every call: a preset answer that the
 * next ask consumes instead of showing a box, and the last question asked, kept for tests to read
 * or clear.
 */
#include "vm/Confirmation.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {
std::optional<bool> nextAnswer;
std::optional<Confirmation::Question> asked;
}

void Confirmation::ask(QWidget *parent, const Question &question, std::function<void()> onConfirm)
{
    // Recorded before the preset is checked, so a question answered in advance still shows up in
    // lastQuestion.
    asked = question;
    if (nextAnswer) {
        const bool confirm = *nextAnswer;
        // Cleared before onConfirm runs, so the preset answers exactly one ask, even one that
        // onConfirm itself makes.
        nextAnswer.reset();
        if (confirm)
            onConfirm();
        return;
    }
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(question.title);
    box->setTextFormat(Qt::PlainText);
    box->setText(question.title);
    box->setInformativeText(question.message);
    QPushButton *confirm = box->addButton(question.confirmText, QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The box is also the connection's context, so the handler goes away with the box; Cancel,
    // Escape and closing never match confirm, so they run nothing.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [confirm, onConfirm = std::move(onConfirm)](QAbstractButton *clicked) {
                         if (clicked == confirm)
                             onConfirm();
                     });
    box->open();
}

void Confirmation::setNextAnswer(bool confirm)
{
    nextAnswer = confirm;
}

std::optional<Confirmation::Question> Confirmation::lastQuestion()
{
    return asked;
}

void Confirmation::clearLastQuestion()
{
    asked.reset();
}
