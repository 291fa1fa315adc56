/*
 * Builds three widgets for showing failures and notices on a page. InlineError lays out a warning
 * symbol and a wrapping, selectable message, plus a dismiss button that runs a callback when one
 * is given. ScopedError wraps one InlineError and shows it only while the model holds an error
 * under its scope; it checks again on every errorsChanged, and its button asks the model to
 * dismiss that entry. NoticeBar is a banner whose symbol, title and message are replaced together
 * through setContent, and it paints its own tinted background and bottom line.
 */
#include "widgets/ErrorsAndNotices.h"

#include "daemon/NoticeAccessibility.h"
#include "model/AppModel.h"
#include "widgets/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

// ---- InlineError

InlineError::InlineError(const QString &message, std::function<void()> onDismiss, QWidget *parent)
    : QWidget(parent), m_message(new QLabel(message))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    const QFont font = Theme::font(Theme::TextStyle::callout);
    // The symbol is two pixels shorter than a line of the callout font, so a 16-pixel line gives a
    // 14-pixel triangle that sits within the message's first line.
    auto *symbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), QFontMetrics(font).height() - 2,
                                  Theme::Color::red);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(font);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The message takes spare width from the row, and Minimum lets it grow taller as it wraps but
    // never shrink below its hint.
    m_message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // A wrapped message can get more height than its lines need; its first
    // line stays level with the symbol.
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_message, 1);
    // With no callback no button is made, and m_dismiss stays null, as dismissButton() reports.
    if (onDismiss) {
        m_dismiss = new QToolButton;
        m_dismiss->setAutoRaise(true);
        m_dismiss->setIcon(SymbolIcon::icon(QStringLiteral("xmark.circle.fill"), Theme::Color::secondaryLabel));
        m_dismiss->setIconSize(QSize(14, 14));
        m_dismiss->setToolTip(QStringLiteral("Dismiss"));
        m_dismiss->setAccessibleName(QStringLiteral("Dismiss error"));
        connect(m_dismiss, &QToolButton::clicked, this, std::move(onDismiss));
        layout->addWidget(m_dismiss, 0, Qt::AlignTop);
    }
}

void InlineError::setMessage(const QString &message)
{
    m_message->setText(message);
}

QString InlineError::message() const
{
    return m_message->text();
}

// ---- ScopedError

ScopedError::ScopedError(AppModel &model, ErrorScope scope, QWidget *parent)
    : QWidget(parent), m_model(&model), m_scope(std::move(scope))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The message starts empty and refresh() fills it. m_model is a QPointer, so once the model is
    // destroyed a click does nothing.
    m_error = new InlineError(QString(), [this] {
        if (m_model)
            m_model->dismissError(m_scope);
    });
    layout->addWidget(m_error);
    connect(&model, &AppModel::errorsChanged, this, &ScopedError::refresh);
    // Shows or hides the widget at once, going by the errors the model already holds.
    refresh();
}

void ScopedError::setScope(ErrorScope scope)
{
    // errorsChanged fires only when the model changes, so a new scope is read here straight away.
    m_scope = std::move(scope);
    refresh();
}

void ScopedError::refresh()
{
    // With the model gone a default iterator is used, and `shown` tests m_model first, so that
    // iterator is never compared or dereferenced.
    const auto found = m_model ? m_model->errors().constFind(m_scope) : QHash<ErrorScope, QString>::const_iterator();
    const bool shown = m_model && found != m_model->errors().constEnd();
    // While hidden the inner error keeps its last message.
    if (shown)
        m_error->setMessage(*found);
    setVisible(shown);
}

// ---- NoticeBar

QColor NoticeBar::tint(Style style)
{
    switch (style) {
    case Style::warning:
        return Theme::color(Theme::Color::orange);
    case Style::critical:
        return Theme::color(Theme::Color::red);
    case Style::info:
        return Theme::color(Theme::Color::accent);
    }
    // Reached only for a value outside the three enumerators.
    return Theme::color(Theme::Color::accent);
}

NoticeBar::NoticeBar(Style style, const QString &systemImage, const QString &title,
                     const std::optional<QString> &message, QWidget *parent)
    : QWidget(parent), m_style(style), m_symbol(new SymbolView(systemImage, 20)), m_texts(new QWidget),
      m_title(new QLabel), m_message(new QLabel), m_controls(new QHBoxLayout)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 13); // one more at the bottom for the separator
    layout->setSpacing(12);
    auto *symbolFrame = new QWidget;
    // The fixed 24-pixel frame starts the texts at the same x whatever the symbol's width.
    symbolFrame->setFixedWidth(24);
    auto *symbolLayout = new QHBoxLayout(symbolFrame);
    symbolLayout->setContentsMargins(0, 0, 0, 0);
    symbolLayout->addWidget(m_symbol, 0, Qt::AlignCenter);
    layout->addWidget(symbolFrame);

    auto *texts = new QVBoxLayout(m_texts);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(Theme::font(Theme::TextStyle::headline));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(Theme::font(Theme::TextStyle::callout));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(m_message, Theme::Color::secondaryLabel);
    texts->addWidget(m_title);
    texts->addWidget(m_message);
    m_texts->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(m_texts, 1);

    m_controls->setSpacing(8);
    layout->addLayout(m_controls);
    // Maximum keeps the bar from taking more height than its hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // The background comes only from paintEvent.
    setAutoFillBackground(false);
    // Initial content goes through the same path as any later change.
    setContent(style, systemImage, title, message);
}

void NoticeBar::addControl(QWidget *control)
{
    m_controls->addWidget(control, 0, Qt::AlignVCenter);
}

void NoticeBar::setContent(Style style, const QString &systemImage, const QString &title,
                           const std::optional<QString> &message)
{
    m_style = style;
    // Kept apart from the label so that message() can tell a missing message (nullopt) from an
    // empty one.
    m_messageText = message;
    m_symbol->setSymbol(systemImage);
    m_symbol->setTint(tint(style));
    m_title->setText(title);
    m_message->setText(message.value_or(QString()));
    // A hidden label takes no room, so a bar without a message shows only its title.
    m_message->setVisible(message.has_value());
    // The container carries one spoken label built from both texts; spokenLabel() reads it back.
    m_texts->setAccessibleName(NoticeAccessibility::spokenLabel(title, message));
    update();
}

QString NoticeBar::title() const
{
    return m_title->text();
}

std::optional<QString> NoticeBar::message() const
{
    return m_messageText;
}

QString NoticeBar::spokenLabel() const
{
    return m_texts->accessibleName();
}

void NoticeBar::paintEvent(QPaintEvent *)
{
    // The tint is resolved at paint time, so the symbol follows a scheme change.
    m_symbol->setTint(tint(m_style));
    QPainter painter(this);
    // The tint fills the bar at 11% alpha and its last pixel row at 28%, the row left free by the
    // extra bottom margin.
    const QColor c = tint(m_style);
    painter.fillRect(rect(), Theme::withAlpha(c, 0.11));
    painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::withAlpha(c, 0.28));
}
