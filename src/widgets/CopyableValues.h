#pragma once

#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include <functional>

// Values a user copies: the clipboard writer, the copy button, a masked
// secret and a copyable monospace value.

// Where copies go. The default writes to the system clipboard and reads it
// back; tests replace it.
namespace Clipboard {
// Writes `text` (marked for password managers as a secret when `secret`) and
// says whether the clipboard holds it afterwards.
using Writer = std::function<bool(const QString &text, bool secret)>;
bool write(const QString &text, bool secret);
// Replaces the writer; an empty one restores the system clipboard.
void setWriter(Writer writer);
// The desktop's selection, which a middle click pastes (X11); on a desktop
// without one a write goes nowhere.
using SelectionWriter = std::function<void(const QString &text)>;
void writeSelection(const QString &text);
// Replaces the selection writer; an empty one restores the desktop's.
void setSelectionWriter(SelectionWriter writer);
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
    // Room for the whole shown text; given less, the text is cut in the middle.
    QSize sizeHint() const override;

    // The masked form: bullets and the last four characters, with a short
    // prefix up to the first "_" kept only when enough stays hidden.
    static QString mask(const QString &secret);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void fitText(bool resized = false);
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
