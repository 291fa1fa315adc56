#pragma once

#include <QLabel>
#include <QWidget>

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

// The grouped-form look the settings, sheets and pages share: plain and
// secondary labels, footnotes, sheet headings, form sections and form pages.

// Explanatory text under a form section: smaller, secondary, wrapping.
void footnoteStyle(QLabel *label);

// A label for text from outside: plain text, never markup.
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr);
// A tool tip that shows outside text as it is (tool tips guess markup otherwise).
QString plainToolTip(const QString &text);
// Outside text for a button, an action or a menu, shown as it is (they read
// "&" as a mnemonic marker otherwise).
QString escapeMnemonics(QString text);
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
