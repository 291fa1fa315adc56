#pragma once

#include <QLabel>
#include <QStringList>

// One line of selectable text cut where it does not fit: in the middle
// ("abc…xyz") by default, or at the end for a name ("Long na…"). The whole
// text stays available as the tool tip and as what a screen reader says,
// and a copy of a selection that takes in the "…" copies what it hides.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget *parent = nullptr);
    void setFullText(const QString &text);
    const QString &fullText() const { return m_full; }
    // Room for the whole text; a layout that has less cuts it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The part of the whole text that the selection shown stands for.
    QString selectedFullText() const;
    // The part of `full` that `length` characters of `shown` (its cut form)
    // from `start` stand for: a part that takes in the "…" takes in all it hides.
    static QString wholePart(const QString &shown, const QString &full, qsizetype start, qsizetype length);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void elide(bool resized = false);
    QString m_full;
    Qt::TextElideMode m_mode = Qt::ElideMiddle;
};

// At most `maxLines` lines of `text` at `width`, wrapped at words (a word
// longer than a line anywhere; line breaks kept); the last line shown ends in
// "…" when any text is left over (line breaks at the end are none), and then
// `cut` is set when given.
QStringList fittedLines(const QString &text, const QFont &font, int width, int maxLines, bool *cut = nullptr);
