#include "widgets/ElidedLabel.h"

#include "widgets/CopyableValues.h"
#include "widgets/FormLayout.h"

#include <QKeyEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

ElidedLabel::ElidedLabel(QWidget *parent)
    : ElidedLabel(Qt::ElideMiddle, parent)
{
}

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget *parent)
    : CutLabel(parent)
    , m_mode(mode)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString &text)
{
    keepFullText(text);
    setToolTip(plainToolTip(text));
    updateGeometry();
    // The layout gives a label that wants more room its new width now, so the
    // text is cut to the width it gets rather than to the old one until the
    // next layout pass.
    if (QWidget *parent = parentWidget(); parent && parent->layout())
        parent->layout()->activate();
    elide();
}

QSize ElidedLabel::sizeHint() const
{
    // Rounded up: eliding compares the unrounded width.
    const int chrome = width() - contentsRect().width();
    return {qCeil(QFontMetricsF(font()).horizontalAdvance(fullText())) + chrome, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide(true);
}

void ElidedLabel::elide(bool resized)
{
    // Until a layout has given the label its width it shows the whole text.
    // (Qt clears the pending flag only after delivering the resize.)
    const bool sized = resized || !testAttribute(Qt::WA_PendingResizeEvent);
    const int width = contentsRect().width();
    QLabel::setText(sized && width > 0 ? fontMetrics().elidedText(fullText(), m_mode, width) : fullText());
}

CutLabel::CutLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void CutLabel::keepFullText(const QString &text)
{
    m_full = text;
    // Read out whole even while cut on the screen.
    setAccessibleName(text);
}

QString CutLabel::wholePart(const QString &shown, const QString &full, qsizetype start, qsizetype length)
{
    const qsizetype end = std::min(start + length, shown.size());
    start = std::clamp<qsizetype>(start, 0, end);
    if (shown == full || shown.isEmpty())
        return shown.mid(start, end - start);
    // The cut form is a head of the whole, "…" and a tail of it; the head
    // is the longest one after which that reading holds.
    const QChar ellipsis(0x2026);
    qsizetype head = 0;
    while (head + 1 < shown.size() && head < full.size() && shown.at(head) == full.at(head))
        ++head;
    for (; head >= 0; --head) {
        const qsizetype tail = shown.size() - head - 1;
        if (shown.at(head) == ellipsis && head + tail <= full.size() && full.endsWith(QStringView(shown).right(tail)))
            break;
    }
    if (head < 0)
        return shown.mid(start, end - start);
    const auto inFull = [&](qsizetype i) { return i <= head ? i : full.size() - (shown.size() - i); };
    return full.mid(inFull(start), inFull(end) - inFull(start));
}

QString CutLabel::wholePartOfShown(qsizetype start, qsizetype length) const
{
    return wholePart(text(), m_full, start, length);
}

QString CutLabel::selectedFullText() const
{
    if (!hasSelectedText())
        return {};
    if (text() == m_full)
        return m_full.mid(selectionStart(), selectedText().size());
    return wholePartOfShown(selectionStart(), selectedText().size());
}

bool CutLabel::event(QEvent *event)
{
    // Ctrl+C reaches keyPressEvent only when no shortcut takes it first.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)
        && hasSelectedText()) {
        event->accept();
        return true;
    }
    return QLabel::event(event);
}

void CutLabel::keyPressEvent(QKeyEvent *event)
{
    // The label's own copy would put the form shown on the clipboard.
    if (event->matches(QKeySequence::Copy) && hasSelectedText()) {
        Clipboard::write(selectedFullText(), false);
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void CutLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // The label has just put what the mouse selected, as shown, into the
    // desktop's selection (X11's middle-click paste): the whole part instead.
    if (hasSelectedText() && text() != m_full)
        Clipboard::writeSelection(selectedFullText());
}

namespace {

QString trimmedEnd(QString text)
{
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

} // namespace

QStringList fittedLines(const QString &text, const QFont &font, int width, int maxLines, bool *cut,
                        QList<qsizetype> *starts)
{
    if (cut)
        *cut = false;
    if (starts)
        starts->clear();
    // Blanks and line breaks at the end start no more text: they would show
    // as a blank line, or as a "…" on the last line. LF, CRLF (text from a
    // Windows guest) and a lone CR each end a line: the layout breaks at a
    // line separator, and the CRs before an LF become blanks, trimmed with
    // the end of their line, so that a place in the form laid out is the same
    // place in `text`. A run of CRs before the LF ("\r\r\n", text whose line
    // endings were converted twice) ends one line, not one per CR. No line
    // keeps a CR, which a text document shows as a line break of its own.
    QString prepared = trimmedEnd(text);
    for (qsizetype i = 0; i < prepared.size(); ++i) {
        if (prepared.at(i) == QLatin1Char('\n')) {
            prepared[i] = QChar::LineSeparator;
            continue;
        }
        if (prepared.at(i) != QLatin1Char('\r'))
            continue;
        qsizetype end = i;
        while (end < prepared.size() && prepared.at(end) == QLatin1Char('\r'))
            ++end;
        const bool beforeLF = end < prepared.size() && prepared.at(end) == QLatin1Char('\n');
        for (; i < end; ++i)
            prepared[i] = beforeLF ? QChar(QLatin1Char(' ')) : QChar(QChar::LineSeparator);
        --i;
    }
    QTextLayout layout(prepared, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetrics metrics(font);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (starts)
            starts->append(line.textStart());
        if (lines.size() + 1 < maxLines) {
            lines << trimmedEnd(prepared.mid(line.textStart(), line.textLength()));
            continue;
        }
        // The last line shown takes the rest of its paragraph, cut to fit,
        // and says so when more paragraphs follow.
        const QString rest = prepared.mid(line.textStart());
        const qsizetype end = rest.indexOf(QChar::LineSeparator);
        const QString paragraph = end < 0 ? rest : trimmedEnd(rest.left(end)) + QChar(0x2026);
        const QString shown = metrics.elidedText(paragraph, Qt::ElideRight, width);
        if (cut)
            *cut = end >= 0 || shown != paragraph;
        lines << shown;
        break;
    }
    layout.endLayout();
    return lines;
}

QString fittedPart(const QString &full, const QStringList &lines, const QList<qsizetype> &starts, bool cut,
                   qsizetype start, qsizetype length)
{
    if (lines.isEmpty() || starts.size() != lines.size())
        return {};
    // Where a place in the lines joined stands in the lines read as one:
    // each line where it starts in the text, the last one as shown.
    const auto inOneLine = [&](qsizetype at) {
        qsizetype lineStart = 0;
        for (qsizetype i = 0;; ++i) {
            const qsizetype lineLength = lines.at(i).size();
            if (at <= lineStart + lineLength || i + 1 == lines.size())
                return starts.at(i) + std::clamp<qsizetype>(at - lineStart, 0, lineLength);
            lineStart += lineLength + 1;
        }
    };
    const qsizetype from = inOneLine(start);
    const qsizetype to = inOneLine(start + length);
    // Uncut, the last line is the rest of the text less the blanks and
    // line breaks at its end.
    if (!cut)
        return full.mid(from, to - from);
    // Cut, the lines read as one are a head of the text and "…": the form a
    // one-line label cut at its end shows.
    return CutLabel::wholePart(full.left(starts.last()) + lines.last(), full, from, to - from);
}
