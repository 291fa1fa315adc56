#include "settings/LegalSheet.h"

#include "widgets/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

LegalSheet::LegalSheet(QWidget *parent, const QString &folder)
    : QDialog(parent)
    , m_folder(folder)
    , m_picker(new QTabBar(this))
    , m_text(new QPlainTextEdit(this))
{
    setWindowTitle(QStringLiteral("Acknowledgements and Legal"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(680, 560);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 16, 20, 8);
    header->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Acknowledgements and Legal"), this);
    title->setFont(Theme::font(Theme::TextStyle::headline));
    title->setTextFormat(Qt::PlainText);
    header->addWidget(title);
    header->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"), this);
    done->setToolTip(QStringLiteral("Close"));
    done->setAutoDefault(false);
    // Escape rejects the dialog, the same as this button.
    connect(done, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(done);
    column->addLayout(header);

    auto *pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(20, 0, 20, 12);
    m_picker->setAccessibleName(QStringLiteral("Legal document"));
    m_picker->setDrawBase(false);
    m_picker->setExpanding(false);
    for (LegalDocument document : LegalDocuments::allCases())
        m_picker->addTab(LegalDocuments::title(document));
    pickerRow->addStretch(1);
    pickerRow->addWidget(m_picker);
    pickerRow->addStretch(1);
    column->addLayout(pickerRow);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setAccessibleName(QStringLiteral("Legal text"));
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->document()->setDocumentMargin(20);
    m_text->setFont(Theme::font(Theme::TextStyle::callout));
    column->addWidget(m_text, 1);

    connect(m_picker, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index < LegalDocuments::allCases().size()) {
            m_document = LegalDocuments::allCases().at(index);
            showDocument();
        }
    });
    showDocument();
}

void LegalSheet::setDocument(LegalDocument document)
{
    m_picker->setCurrentIndex(int(LegalDocuments::allCases().indexOf(document)));
}

void LegalSheet::showDocument()
{
    // Plain text: nothing in these files is taken for markup.
    m_text->setPlainText(LegalDocuments::body(m_document, m_folder));
    m_text->moveCursor(QTextCursor::Start);
}
