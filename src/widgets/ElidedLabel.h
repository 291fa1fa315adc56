#pragma once

#include <QLabel>

// One line of selectable text cut where it does not fit: in the middle
// ("abc…xyz") by default, or at the end for a name ("Long na…"). The whole
// text stays available as text(), as the tool tip and as what a screen
// reader says.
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

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide(bool resized = false);
    QString m_full;
    Qt::TextElideMode m_mode = Qt::ElideMiddle;
};
