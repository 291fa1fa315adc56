#include "widgets/CopyableValues.h"

#include "widgets/SymbolIcon.h"
#include "widgets/Theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QtMath>

namespace {

const QString copiedText = QStringLiteral("Copied");
const QString copyHint = QStringLiteral("Copies the value to the clipboard");

} // namespace

// ---- Clipboard

namespace Clipboard {

namespace {
Writer &writer()
{
    static Writer current;
    return current;
}

SelectionWriter &selectionWriter()
{
    static SelectionWriter current;
    return current;
}

bool writeToSystem(const QString &text, bool secret)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    auto *data = new QMimeData;
    data->setText(text);
    // KDE's and other clipboard managers leave entries with this hint out
    // of their histories.
    if (secret)
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    clipboard->setMimeData(data);
    // A write from a window without focus can be refused silently (Wayland);
    // reading back is the only way to know.
    return clipboard->text() == text;
}
} // namespace

bool write(const QString &text, bool secret)
{
    if (writer())
        return writer()(text, secret);
    return writeToSystem(text, secret);
}

void setWriter(Writer w)
{
    writer() = std::move(w);
}

void writeSelection(const QString &text)
{
    if (selectionWriter()) {
        selectionWriter()(text);
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard && clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
}

void setSelectionWriter(SelectionWriter w)
{
    selectionWriter() = std::move(w);
}

} // namespace Clipboard

// ---- CopyButton

CopyButton::CopyButton(const QString &text, const QString &label, bool showsTitle, QWidget *parent)
    : QToolButton(parent), m_text(text), m_label(label), m_showsTitle(showsTitle)
{
    setToolButtonStyle(showsTitle ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    setAutoRaise(!showsTitle);
    setIconSize(QSize(14, 14));
    setAccessibleDescription(copyHint);
    connect(this, &QToolButton::clicked, this, &CopyButton::copy);
    refresh();
}

void CopyButton::copy()
{
    if (!Clipboard::write(m_text, m_secret))
        return;
    setCopied(true);
    // Every press starts its own reset; the earliest one ends "Copied".
    QTimer::singleShot(copiedMilliseconds, this, [this] { setCopied(false); });
}

void CopyButton::setCopied(bool copied)
{
    if (copied == m_copied)
        return;
    m_copied = copied;
    refresh();
    emit copiedChanged(copied);
}

void CopyButton::refresh()
{
    const QString title = m_copied ? copiedText : m_label;
    setIcon(SymbolIcon::icon(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc")));
    setText(title);
    setToolTip(title);
    setAccessibleName(title);
}

// ---- SecretField

QString SecretField::mask(const QString &secret)
{
    // Characters as a reader counts them (grapheme clusters).
    QStringList characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, secret);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        characters.append(secret.mid(start, end - start));
        start = end;
    }
    const qsizetype total = characters.size();
    const QString bullets(12, QChar(0x2022));

    // A tail of four only when at least eight characters stay hidden;
    // a short secret would otherwise be shown whole.
    constexpr qsizetype tailLength = 4, minimumHidden = 8, longestPrefix = 8;
    if (total < tailLength + minimumHidden)
        return bullets;
    const QString tail = characters.mid(total - tailLength).join(QString());

    const qsizetype underscore = characters.indexOf(QStringLiteral("_"));
    if (underscore >= 0 && underscore <= longestPrefix) {
        const qsizetype headLength = underscore + 1;
        if (total - headLength - tailLength >= minimumHidden)
            return characters.mid(0, headLength).join(QString()) + bullets + tail;
    }
    return bullets + tail;
}

SecretField::SecretField(const QString &secret, QWidget *parent)
    : QWidget(parent), m_secret(secret), m_text(new QLabel), m_reveal(new QToolButton),
      m_copy(new CopyButton(secret, QStringLiteral("Copy token"), false))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(Theme::monospaceFont());
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_text->setMinimumWidth(60);
    m_text->installEventFilter(this);
    m_reveal->setAutoRaise(true);
    m_reveal->setIconSize(QSize(16, 16));
    m_copy->setSecret(true);
    connect(m_reveal, &QToolButton::clicked, this, [this] { setRevealed(!m_revealed); });
    layout->addWidget(m_text, 1);
    layout->addWidget(m_reveal);
    layout->addWidget(m_copy);
    refresh();
}

void SecretField::setSecret(const QString &secret)
{
    m_secret = secret;
    m_copy->setValue(secret);
    refresh();
}

void SecretField::setRevealed(bool revealed)
{
    m_revealed = revealed;
    refresh();
}

QString SecretField::shownText() const
{
    return m_revealed ? m_secret : mask(m_secret);
}

void SecretField::refresh()
{
    fitText();
    updateGeometry();
    m_reveal->setIcon(SymbolIcon::icon(m_revealed ? QStringLiteral("eye.slash") : QStringLiteral("eye")));
    m_reveal->setToolTip(m_revealed ? QStringLiteral("Hide") : QStringLiteral("Show"));
    m_reveal->setAccessibleName(m_revealed ? QStringLiteral("Hide token") : QStringLiteral("Show token"));
    m_reveal->setAccessibleDescription(m_revealed ? QStringLiteral("Masks the token") : QStringLiteral("Reveals the token"));
}

void SecretField::fitText(bool resized)
{
    // One line, cut in the middle only when the width the text has now is too
    // small; until the label has been given a width it shows the whole text.
    // (Qt clears the pending flag only after delivering the resize.)
    const QString shown = shownText();
    const bool sized = resized || !m_text->testAttribute(Qt::WA_PendingResizeEvent);
    const QString text = sized ? m_text->fontMetrics().elidedText(shown, Qt::ElideMiddle, m_text->contentsRect().width())
                               : shown;
    m_text->setText(text);
    // A cut text selected and copied would be no secret at all; the copy
    // button copies the whole one.
    m_text->setTextInteractionFlags(text == shown ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
}

QSize SecretField::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    const int chrome = m_text->width() - m_text->contentsRect().width();
    // Rounded up: eliding compares the unrounded width.
    const int text = qCeil(QFontMetricsF(m_text->font()).horizontalAdvance(shownText()));
    hint.rwidth() += qMax(0, text + chrome - m_text->minimumWidth());
    return hint;
}

bool SecretField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_text && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
        fitText(event->type() == QEvent::Resize);
    return QWidget::eventFilter(watched, event);
}

// ---- CopyableValue

CopyableValue::CopyableValue(const QString &value, const QString &label, QWidget *parent)
    : QWidget(parent), m_text(new QLabel(value)), m_copy(new CopyButton(value, label, false))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(Theme::monospaceFont());
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setWordWrap(false);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_copy);
}

void CopyableValue::setValue(const QString &value)
{
    m_text->setText(value);
    m_copy->setValue(value);
}

QString CopyableValue::value() const
{
    return m_copy->value();
}
