#pragma once

#include <QLabel>
#include <QStringList>

// Selectable plain text shown in a form fitted to its room: cut with "…", or
// broken into lines. A copy of a selection, by Ctrl+C or through the
// desktop's selection after the mouse, takes what the selection stands for
// in the whole text, not the form shown.
class CutLabel : public QLabel {
    Q_OBJECT
public:
    const QString &fullText() const { return m_full; }
    // The part of the whole text that the selection shown stands for.
    QString selectedFullText() const;
    // The part of `full` that `length` characters of `shown` (its cut form)
    // from `start` stand for: a part that takes in the "…" takes in all it hides.
    static QString wholePart(const QString &shown, const QString &full, qsizetype start, qsizetype length);

protected:
    explicit CutLabel(QWidget *parent);
    // Keeps `text` as the whole text, which a screen reader reads even while
    // the form shown is cut.
    void keepFullText(const QString &text);
    // The part of the whole text that `length` characters of the form shown
    // from `start` stand for; the form shown is read as one line.
    virtual QString wholePartOfShown(qsizetype start, qsizetype length) const;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_full;
};

// One line of selectable text cut where it does not fit: in the middle
// ("abc…xyz") by default, or at the end for a name ("Long na…"). The whole
// text stays available as the tool tip and as what a screen reader says,
// and a copy of a selection that takes in the "…" copies what it hides.
class ElidedLabel final : public CutLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget *parent = nullptr);
    void setFullText(const QString &text);
    // Room for the whole text; a layout that has less cuts it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide(bool resized = false);
    Qt::TextElideMode m_mode = Qt::ElideMiddle;
};

// At most `maxLines` lines of `text` at `width`, wrapped at words (a word
// longer than a line anywhere; line breaks kept, LF, CRLF and a lone CR
// alike, and no line holds a CR); the last line shown ends in "…" when any
// text is left over (blanks and line breaks at the end are none), and then
// `cut` is set when given. `starts`, when given, gets where each line starts
// in `text`.
QStringList fittedLines(const QString &text, const QFont &font, int width, int maxLines, bool *cut = nullptr,
                        QList<qsizetype> *starts = nullptr);

// The part of `full` that `length` characters from `start` of `lines` joined
// with line breaks stand for, where `lines`, `starts` and `cut` are what
// fittedLines gave for `full`, or for a head of it ending in "…": a line break
// that the wrapping put in stands for the blanks it took the place of, and a
// part that takes in the "…" of a cut last line takes in all it hides.
QString fittedPart(const QString &full, const QStringList &lines, const QList<qsizetype> &starts, bool cut,
                   qsizetype start, qsizetype length);
