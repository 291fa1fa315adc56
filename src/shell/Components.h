#pragma once

#include "daemon/ControlRecords.h"
#include "daemon/PowerState.h"
#include "model/ModelTypes.h"
#include "shell/SymbolIcon.h"
#include "shell/Theme.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class QBoxLayout;
class QHBoxLayout;
class QScrollArea;
class QTimer;
class QVBoxLayout;

// The view kit every page shares: power states, tags, copyable values,
// secrets, inline errors, notices, result marks, OS tiles, the app icon and
// the window observer. Only ScopedError reads the model; the others are given
// plain values and offer setters so a page can update them in place.

// A circle in the power state's colour.
class StateDot final : public QWidget {
    Q_OBJECT
public:
    StateDot(const PowerState &state, int size, QWidget *parent = nullptr);
    void setState(const PowerState &state);
    const PowerState &state() const { return m_state; }
    // A ring in the on-accent colour keeps a grey dot apart from the accent
    // of a selected row.
    void setRinged(bool ringed);
    bool isRinged() const { return m_ringed; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PowerState m_state;
    int m_size;
    bool m_ringed = false;
};

// A small indeterminate progress indicator; it animates only while shown.
class Spinner final : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size = 12, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    int m_angle = 0;
    QTimer *m_timer;
};

// The power state as a capsule: a dot (a spinner while transitioning) and the label.
class StateBadge final : public QWidget {
    Q_OBJECT
public:
    explicit StateBadge(const PowerState &state, QWidget *parent = nullptr);
    void setState(const PowerState &state);
    const PowerState &state() const { return m_state; }
    QString text() const;
    bool showsSpinner() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    PowerState m_state;
    StateDot *m_dot;
    Spinner *m_spinner;
    QLabel *m_label;
};

// A coloured capsule with a short text and an optional symbol.
class Tag final : public QWidget {
    Q_OBJECT
public:
    Tag(const QString &text, SymbolIcon::Tint color, const std::optional<QString> &systemImage = std::nullopt,
        QWidget *parent = nullptr);
    void setText(const QString &text);
    void setColor(SymbolIcon::Tint color);
    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshColor();
    SymbolIcon::Tint m_color;
    SymbolView *m_symbol = nullptr;
    QLabel *m_label;
};

// Where copies go. The default writes to the system clipboard and reads it
// back; tests replace it.
namespace Clipboard {
// Writes `text` (marked for password managers as a secret when `secret`) and
// says whether the clipboard holds it afterwards.
using Writer = std::function<bool(const QString &text, bool secret)>;
bool write(const QString &text, bool secret);
// Replaces the writer; an empty one restores the system clipboard.
void setWriter(Writer writer);
} // namespace Clipboard

// Copies a value. It shows "Copied" (and a check mark) for a moment after a
// copy the clipboard took; a copy the clipboard refused leaves it at rest.
class CopyButton final : public QToolButton {
    Q_OBJECT
public:
    CopyButton(const QString &text, const QString &label, bool showsTitle, QWidget *parent = nullptr);

    void setValue(const QString &text) { m_text = text; }
    const QString &value() const { return m_text; }
    // A secret is marked so clipboard histories skip it.
    void setSecret(bool secret) { m_secret = secret; }
    bool isCopied() const { return m_copied; }

    // How long "Copied" stays.
    static constexpr int copiedMilliseconds = 1400;

signals:
    void copiedChanged(bool copied);

private:
    void copy();
    void setCopied(bool copied);
    void refresh();

    QString m_text;
    QString m_label;
    bool m_showsTitle;
    bool m_secret = false;
    bool m_copied = false;
};

// A secret shown masked until revealed, with a reveal button and a copy
// button that always copies the whole secret.
class SecretField final : public QWidget {
    Q_OBJECT
public:
    explicit SecretField(const QString &secret, QWidget *parent = nullptr);

    void setSecret(const QString &secret);
    bool isRevealed() const { return m_revealed; }
    void setRevealed(bool revealed);
    QString shownText() const;
    QToolButton *revealButton() const { return m_reveal; }
    CopyButton *copyButton() const { return m_copy; }

    // The masked form: bullets and the last four characters, with a short
    // prefix up to the first "_" kept only when enough stays hidden.
    static QString mask(const QString &secret);

private:
    void refresh();
    QString m_secret;
    bool m_revealed = false;
    QLabel *m_text;
    QToolButton *m_reveal;
    CopyButton *m_copy;
};

// A value in monospace, selectable, with a copy button.
class CopyableValue final : public QWidget {
    Q_OBJECT
public:
    CopyableValue(const QString &value, const QString &label, QWidget *parent = nullptr);
    void setValue(const QString &value);
    QString value() const;
    CopyButton *copyButton() const { return m_copy; }

private:
    QLabel *m_text;
    CopyButton *m_copy;
};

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

// A green check mark ("Succeeded") or a red cross ("Failed").
class ResultMark final : public SymbolView {
    Q_OBJECT
public:
    explicit ResultMark(bool ok, int size = 14, QWidget *parent = nullptr);
    void setOk(bool ok);

private:
    bool m_ok;
};

// A VM's operating-system symbol on a rounded tile.
class OSTile final : public QWidget {
    Q_OBJECT
public:
    OSTile(const VmEntry &vm, int size, QWidget *parent = nullptr);
    void setVM(const VmEntry &vm);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    int m_size;
};

// The application icon, drawn from the installed artwork once per process.
class AppIconImage final : public QWidget {
    Q_OBJECT
public:
    explicit AppIconImage(int size, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

    // The process-wide icon (window icon, tray, about panel).
    static QIcon icon();
    // The icon drawn at a size; the gradient fallback when the artwork is missing.
    static QPixmap pixmap(int size, qreal devicePixelRatio = 1.0);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_size;
};

// Reports whether a top-level window is visible (shown, not minimised,
// exposed) and whether it is the active window, on every change and once at
// once. Closing reports (false, false).
class WindowObserver final : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(bool visible, bool key)>;
    WindowObserver(QWidget *window, Callback onChange);
    void report(bool closing = false);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchHandle();
    QPointer<QWidget> m_window;
    Callback m_onChange;
    bool m_handleWatched = false;
};

// Explanatory text under a form section: smaller, secondary, wrapping.
void footnoteStyle(QLabel *label);

// A label for text from outside: plain text, never markup.
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr);
// A tool tip that shows outside text as it is (tool tips guess markup otherwise).
QString plainToolTip(const QString &text);
// A button's text that shows outside text as it is (buttons read "&" as a
// mnemonic marker otherwise).
QString plainButtonText(QString text);
// A plain-text label in the secondary text colour.
QLabel *secondaryLabel(const QString &text);
// The heading of a sheet: its symbol, the title in headline type and an
// explanation under it, both wrapping.
QHBoxLayout *sheetHeading(const QString &symbol, int symbolSize, const QString &title, const QString &text);

// A form section in the grouped style: an optional header, a rounded box of
// rows with separators, and an optional footnote.
class FormSection final : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString &title = {}, QWidget *parent = nullptr);

    // A row with a leading label and a trailing widget (or layout).
    QWidget *addRow(const QString &label, QWidget *field);
    // A row the caller fills completely.
    QWidget *addRow(QWidget *content);
    void setFooter(const QString &text);
    QLabel *header() const { return m_header; }
    QLabel *footer() const { return m_footer; }
    QWidget *box() const { return m_box; }

private:
    QLabel *m_header;
    QWidget *m_box;
    QVBoxLayout *m_rows;
    QLabel *m_footer;
};

// A page laid out as a form: a scroll area whose content has horizontal
// margins of 20 and stacks sections.
class FormPage : public QWidget {
    Q_OBJECT
public:
    explicit FormPage(QWidget *parent = nullptr);
    void addSection(QWidget *section);
    void addStretch();
    QVBoxLayout *contentLayout() const { return m_content; }
    QScrollArea *scrollArea() const { return m_scroll; }

private:
    QScrollArea *m_scroll;
    QVBoxLayout *m_content;
};
