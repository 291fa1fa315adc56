#include "pages/ActivityDetailPane.h"

#include "daemon/ActivityTexts.h"
#include "daemon/RelativeTime.h"
#include "model/AppModel.h"
#include "pages/ActivityReport.h"
#include "widgets/CopyableValues.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FormLayout.h"
#include "widgets/StateMarks.h"
#include "widgets/SymbolIcon.h"
#include "widgets/Theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const char *const closeHelp = "Close details (Esc)";
const char *const closeLabel = "Close details";

// A date as the Time fact shows it: local date and time in the locale's forms.
QString factDate(const QDateTime &date)
{
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ")
        + locale.toString(local.time(), QLocale::ShortFormat);
}

constexpr int titleLines = 3;

// The headline: the summary wrapped to at most three lines of the pane's
// width and cut with "…" (summaries can be whole command lines). The whole
// summary stays the tool tip and what a screen reader reads, and a copy takes
// what the selection stands for in it.
class HeadlineLabel final : public CutLabel {
public:
    HeadlineLabel()
        : CutLabel(nullptr)
    {
        // The lines are broken here, never by the label: its width follows
        // the pane, its height the lines that width gives.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setFullText(const QString &text)
    {
        keepFullText(text);
        updateGeometry();
        fit();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return heightOf(fitted(width - chrome().width()).lines.join(QLatin1Char('\n')));
    }
    QSize sizeHint() const override { return {width(), heightOf(text())}; }
    QSize minimumSizeHint() const override { return {0, heightOf(text())}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        fit(true);
    }
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange) {
            updateGeometry();
            fit();
        }
    }
    QString wholePartOfShown(qsizetype start, qsizetype length) const override
    {
        return fittedPart(fullText(), m_fitted.lines, m_fitted.starts, m_fitted.cut, start, length);
    }

private:
    struct Fitted {
        QStringList lines;
        QList<qsizetype> starts;
        bool cut = false;
    };

    QSize chrome() const
    {
        const QMargins margins = contentsMargins();
        return {margins.left() + margins.right() + 2 * margin(), margins.top() + margins.bottom() + 2 * margin()};
    }
    Fitted fitted(int width) const
    {
        // Three lines never show this much: a summary that holds a whole log
        // is not laid out whole on every layout pass. Blanks after that are
        // no more text, as at the end of a shorter one.
        constexpr qsizetype measured = 4096;
        const bool longer
            = fullText().size() > measured && !QStringView(fullText()).sliced(measured).trimmed().isEmpty();
        const QString text = longer ? fullText().left(measured) + QChar(0x2026) : fullText();
        Fitted result;
        result.lines = fittedLines(text, font(), std::max(1, width), titleLines, &result.cut, &result.starts);
        result.cut = result.cut || longer;
        return result;
    }
    int heightOf(const QString &shown) const
    {
        // Measured as the label lays out plain text.
        const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft | Qt::AlignTop, shown);
        return std::max(bounds.height(), fontMetrics().height()) + chrome().height();
    }
    void fit(bool resized = false)
    {
        // Until a layout has given the label its width it shows the whole
        // text. (Qt clears the pending flag only after delivering the resize.)
        const bool sized = (resized || !testAttribute(Qt::WA_PendingResizeEvent)) && contentsRect().width() > 0;
        m_fitted = sized ? fitted(contentsRect().width()) : Fitted{};
        const QString shown = sized ? m_fitted.lines.join(QLatin1Char('\n')) : fullText();
        // Rich text, so that a long summary wraps in its tip.
        setToolTip(m_fitted.cut ? Qt::convertFromPlainText(fullText(), Qt::WhiteSpaceNormal) : QString());
        if (shown != text()) {
            setText(shown);
            updateGeometry();
        }
    }

    Fitted m_fitted;
};

} // namespace

ActivityDetailPane::ActivityDetailPane(AppModel &model, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_onClose(std::move(onClose))
{
    setFixedHeight(paneHeight);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto *outer = new QHBoxLayout(this);
    // Room on the right for the close button over the corner.
    outer->setContentsMargins(18, 14, 18 + 30, 14);
    outer->setSpacing(24);

    // Left column: header, error, buttons at the bottom.
    auto *left = new QVBoxLayout;
    left->setSpacing(10);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_mark = new ResultMark(true, 20);
    header->addWidget(m_mark, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = new HeadlineLabel;
    m_title->setFont(Theme::font(Theme::TextStyle::headline, QFont::DemiBold));
    m_result = plainLabel(QString());
    m_result->setFont(Theme::font(Theme::TextStyle::callout, QFont::Medium));
    titles->addWidget(m_title);
    titles->addWidget(m_result);
    header->addLayout(titles, 1);
    left->addLayout(header);

    m_error = new QPlainTextEdit;
    m_error->setReadOnly(true);
    m_error->setFont(Theme::monospaceFont(Theme::TextStyle::callout));
    m_error->setFrameShape(QFrame::NoFrame);
    m_error->setAccessibleName(QStringLiteral("Error"));
    m_error->document()->setDocumentMargin(8);
    left->addWidget(m_error, 1);
    left->addStretch(0);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_copy = new CopyButton(QString(), QStringLiteral("Copy Details"), true);
    m_showVM = new QPushButton(QStringLiteral("Show VM"));
    buttons->addWidget(m_copy);
    buttons->addWidget(m_showVM);
    buttons->addStretch(1);
    left->addLayout(buttons);
    outer->addLayout(left, 1);

    // Facts grid, 340 wide.
    auto *factsBox = new QWidget;
    factsBox->setFixedWidth(340);
    m_facts = new QGridLayout(factsBox);
    m_facts->setContentsMargins(0, 0, 0, 0);
    m_facts->setHorizontalSpacing(14);
    m_facts->setVerticalSpacing(5);
    m_facts->setColumnStretch(1, 1);
    auto value = [] { return new ElidedLabel; };
    auto *time = new QWidget;
    auto *timeLayout = new QHBoxLayout(time);
    timeLayout->setContentsMargins(0, 0, 0, 0);
    timeLayout->setSpacing(0);
    auto *timeValue = value();
    m_relativeTime = plainLabel(QString());
    Theme::setForeground(m_relativeTime, Theme::Color::secondaryLabel);
    timeValue->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    timeLayout->addWidget(timeValue);
    timeLayout->addWidget(m_relativeTime);
    timeLayout->addStretch(1);
    m_factValues.insert(QStringLiteral("Time"), timeValue);
    addFact(QStringLiteral("Time"), time);
    for (const char *label : {"Duration", "VM", "Agent", "Source", "Action", "Session", "Process"}) {
        auto *field = value();
        const QString name = QString::fromLatin1(label);
        if (name == u"Action" || name == u"Session")
            field->setFont(Theme::monospaceFont(Theme::TextStyle::body));
        m_factValues.insert(name, field);
        addFact(name, field);
    }
    m_facts->setRowStretch(8, 1);
    outer->addWidget(factsBox, 0, Qt::AlignTop);

    m_close = new QToolButton(this);
    m_close->setAutoRaise(true);
    m_close->setIcon(SymbolIcon::icon(QStringLiteral("xmark.circle.fill"), Theme::Color::secondaryLabel));
    m_close->setIconSize(QSize(18, 18));
    m_close->setToolTip(QString::fromUtf8(closeHelp));
    m_close->setAccessibleName(QString::fromUtf8(closeLabel));
    // A button shortcut is window-wide: Escape closes the pane wherever the
    // focus is in the window (the table, the search field).
    m_close->setShortcut(QKeySequence::Cancel);
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });

    connect(m_showVM, &QPushButton::clicked, this, [this] {
        if (!m_model || !m_event.vm)
            return;
        // The VM as the status lists it now: its own identifier, which may be
        // spelt differently from the event's.
        if (const auto vm = m_model->vm(*m_event.vm))
            m_model->setSelection(SidebarItem::vm(vm->uuid));
    });
    connect(&model, &AppModel::agentsChanged, this, &ActivityDetailPane::refresh);
    connect(&model, &AppModel::statusChanged, this, &ActivityDetailPane::refresh);
    connect(&model, &AppModel::clockChanged, this, &ActivityDetailPane::refresh);
}

void ActivityDetailPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Over the top trailing corner, outside the layout.
    const QSize size = m_close->sizeHint();
    m_close->setGeometry(width() - size.width() - 10, 10, size.width(), size.height());
    m_close->raise();
}

void ActivityDetailPane::addFact(const QString &label, QWidget *value)
{
    const int row = m_facts->rowCount();
    auto *name = plainLabel(label);
    Theme::setForeground(name, Theme::Color::secondaryLabel);
    m_facts->addWidget(name, row, 0, Qt::AlignRight | Qt::AlignTop);
    m_facts->addWidget(value, row, 1, Qt::AlignTop);
}

QString ActivityDetailPane::fact(const QString &label) const
{
    const auto *value = static_cast<ElidedLabel *>(m_factValues.value(label));
    if (!value)
        return {};
    if (label == u"Time" && !m_relativeTime->text().isEmpty())
        return value->fullText() + m_relativeTime->text();
    return value->fullText();
}

void ActivityDetailPane::setEvent(const ActivityEvent &event)
{
    m_event = event;
    refresh();
}

void ActivityDetailPane::refresh()
{
    if (!m_model)
        return;
    const ActivityEvent &event = m_event;
    const QList<AgentInfo> &agents = m_model->agents();
    const std::optional<QString> client = clientName(event, agents);

    m_mark->setOk(event.ok);
    static_cast<HeadlineLabel *>(m_title)->setFullText(event.summary.isEmpty() ? event.action : event.summary);
    m_result->setText(event.ok ? QStringLiteral("Succeeded") : QStringLiteral("Failed"));
    Theme::setForeground(m_result, event.ok ? Theme::Color::green : Theme::Color::red);
    m_error->setVisible(event.error.has_value());
    m_error->setPlainText(event.error.value_or(QString()));
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::Base, Theme::withAlpha(Theme::color(Theme::Color::red), 0.08));
    errorPalette.setColor(QPalette::Text, Theme::color(Theme::Color::red));
    m_error->setPalette(errorPalette);

    m_copy->setValue(ActivityReport::report(event, client));
    m_showVM->setVisible(event.vm && m_model->vm(*event.vm));

    auto set = [this](const QString &label, const QString &text) {
        static_cast<ElidedLabel *>(m_factValues.value(label))->setFullText(text);
    };
    if (event.date) {
        set(QStringLiteral("Time"), factDate(*event.date));
        m_relativeTime->setText(QStringLiteral("  ") + RelativeTime::shortText(event.date, m_model->timeSource().now()));
    } else {
        set(QStringLiteral("Time"), event.ts);
        m_relativeTime->clear();
    }
    set(QStringLiteral("Duration"), durationDescription(event).value_or(QStringLiteral("None")));
    set(QStringLiteral("VM"), vmLabel(event));
    set(QStringLiteral("Agent"), client.value_or(QStringLiteral("None")));
    set(QStringLiteral("Source"), ActivityReport::sourceDetail(event));
    set(QStringLiteral("Action"), event.action);
    set(QStringLiteral("Session"), event.session.isEmpty() ? QStringLiteral("None") : event.session);
    set(QStringLiteral("Process"), event.pid == 0 ? QStringLiteral("None") : QString::number(event.pid));
}
