/*
 * Helpers and containers for settings-style forms. Free functions make plain-text labels, prepare
 * text for tool tips and mnemonics, and build a sheet heading of a symbol, a title and secondary
 * text. FormSection stacks a headline, a rounded box of rows and a footnote; each row holds either
 * a named field or free content, and the box draws hairlines between its visible rows. FormPage
 * puts sections in a scrolling column and can add a stretch after them.
 */
#include "widgets/FormLayout.h"

#include "widgets/ScrollAreaAccessible.h"
#include "widgets/SymbolIcon.h"
#include "widgets/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

// ---- Form layout

void footnoteStyle(QLabel *label)
{
    label->setFont(Theme::font(Theme::TextStyle::callout));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The footnote takes the full width and grows taller as its lines wrap.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    Theme::setForeground(label, Theme::Color::secondaryLabel);
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Text such as "<b>" shows literally instead of being taken for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString &text)
{
    // Tool tips read anything that looks like markup as markup, so such a
    // text is handed over escaped (it then shows exactly as it came); any
    // other text goes through unchanged.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

QString escapeMnemonics(QString text)
{
    // Each ampersand is doubled, so "R&D" becomes "R&&D" and shows as "R&D" instead of underlining
    // D as a shortcut.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QLabel *secondaryLabel(const QString &text)
{
    QLabel *label = plainLabel(text);
    Theme::setForeground(label, Theme::Color::secondaryLabel);
    return label;
}

QHBoxLayout *sheetHeading(const QString &symbol, int symbolSize, const QString &title, const QString &text)
{
    auto *heading = new QHBoxLayout;
    heading->setSpacing(12);
    auto *symbolView = new SymbolView(symbol, symbolSize, Theme::Color::accent);
    // A fixed width starts the texts at the same x whatever the symbol's size.
    symbolView->setFixedWidth(36);
    heading->addWidget(symbolView, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel *titleLabel = plainLabel(title);
    titleLabel->setFont(Theme::font(Theme::TextStyle::headline));
    titleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    QLabel *textLabel = secondaryLabel(text);
    textLabel->setWordWrap(true);
    texts->addWidget(textLabel);
    heading->addLayout(texts, 1);
    return heading;
}

namespace {

// The rounded box of a form section; rows are separated by hairlines.
class SectionBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        Theme::paintGroupBox(painter, rect(), 8);
        // Hairlines between visible rows.
        painter.setPen(QPen(Theme::color(Theme::Color::separator), 1));
        // The direct children are the row widgets added through m_rows.
        const auto children = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        bool first = true;
        for (QWidget *row : children) {
            if (!row->isVisible())
                continue;
            // Each line goes into the 1-pixel gap above a row, inset 12 to match the row margins.
            // The first visible row gets none, so hidden rows leave no leading or doubled line.
            if (!first)
                painter.drawLine(12, row->y() - 1, width() - 12, row->y() - 1);
            first = false;
        }
    }
};

} // namespace

FormSection::FormSection(const QString &title, QWidget *parent)
    : QWidget(parent), m_header(new QLabel(title)), m_box(new SectionBox), m_rows(new QVBoxLayout(m_box)),
      m_footer(new QLabel)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_header->setTextFormat(Qt::PlainText);
    m_header->setFont(Theme::font(Theme::TextStyle::headline));
    m_header->setContentsMargins(4, 0, 0, 0);
    // Without a title the section begins with its box.
    m_header->setVisible(!title.isEmpty());
    m_rows->setContentsMargins(0, 0, 0, 0);
    // The 1-pixel spacing is the gap that paintEvent draws each hairline into.
    m_rows->setSpacing(1);
    m_footer->setTextFormat(Qt::PlainText);
    m_footer->setContentsMargins(4, 0, 0, 0);
    footnoteStyle(m_footer);
    // The footer stays hidden until setFooter gives it text.
    m_footer->hide();
    layout->addWidget(m_header);
    layout->addWidget(m_box);
    layout->addWidget(m_footer);
}

QWidget *FormSection::addRow(const QString &label, QWidget *field)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    auto *name = plainLabel(label);
    layout->addWidget(name, 0, Qt::AlignVCenter);
    // The stretch keeps the name at the left and pushes the field to the right edge.
    layout->addStretch(1);
    layout->addWidget(field, 0, Qt::AlignVCenter);
    // The field takes the row's name as its accessible name only if it has none and is not a
    // QLabel.
    if (field->accessibleName().isEmpty() && !qobject_cast<QLabel *>(field))
        field->setAccessibleName(label);
    // The name's mnemonic, if any, moves focus to the field.
    name->setBuddy(field);
    m_rows->addWidget(row);
    return row;
}

QWidget *FormSection::addRow(QWidget *content)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(content);
    m_rows->addWidget(row);
    return row;
}

void FormSection::setFooter(const QString &text)
{
    m_footer->setText(text);
    // Empty text hides the footer again.
    m_footer->setVisible(!text.isEmpty());
}

FormPage::FormPage(QWidget *parent) : QWidget(parent)
{
    // Called before the scroll area below is made.
    installScrollAreaAccessible();
    m_scroll = new QScrollArea;
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The content follows the viewport's width, so wrapping labels wrap at the width shown.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(20, 16, 20, 20);
    m_content->setSpacing(18);
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll);
}

void FormPage::addSection(QWidget *section)
{
    m_content->addWidget(section);
}

void FormPage::addStretch()
{
    // The stretch takes leftover height, keeping the sections at the top.
    m_content->addStretch(1);
}
