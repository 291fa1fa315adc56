#pragma once

#include "model/ModelTypes.h"
#include "widgets/SymbolIcon.h"

#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class QHBoxLayout;

// Errors and notices on a page: an inline error, the error stored under one
// scope (the only one here that reads the model) and the page-wide notice bar.

// A red warning symbol, the message (wrapping, selectable) and an optional
// dismiss button.
class InlineError final : public QWidget {
    Q_OBJECT
public:
    InlineError(const QString &message, std::function<void()> onDismiss = {}, QWidget *parent = nullptr);
    void setMessage(const QString &message);
    QString message() const;
    QToolButton *dismissButton() const { return m_dismiss; } // null without onDismiss

private:
    QLabel *m_message;
    QToolButton *m_dismiss = nullptr;
};

// The failure stored under one error scope, or nothing at all; dismissing it
// removes the entry from the model.
class ScopedError final : public QWidget {
    Q_OBJECT
public:
    ScopedError(AppModel &model, ErrorScope scope, QWidget *parent = nullptr);
    void setScope(ErrorScope scope);
    InlineError *error() const { return m_error; }

private:
    void refresh();
    QPointer<AppModel> m_model;
    ErrorScope m_scope;
    InlineError *m_error;
};

// A full-width banner at the top of a page: symbol, title, optional message
// and trailing controls, tinted by its style.
class NoticeBar final : public QWidget {
    Q_OBJECT
public:
    enum class Style { warning, critical, info };

    NoticeBar(Style style, const QString &systemImage, const QString &title, const std::optional<QString> &message,
              QWidget *parent = nullptr);

    // Trailing controls, in order.
    void addControl(QWidget *control);
    void setContent(Style style, const QString &systemImage, const QString &title, const std::optional<QString> &message);
    Style style() const { return m_style; }
    QString title() const;
    std::optional<QString> message() const;
    // What a screen reader says for the texts.
    QString spokenLabel() const;

    static QColor tint(Style style);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Style m_style;
    std::optional<QString> m_messageText;
    SymbolView *m_symbol;
    QWidget *m_texts;
    QLabel *m_title;
    QLabel *m_message;
    QHBoxLayout *m_controls;
};
