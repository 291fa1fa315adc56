#include "vm/VMActivitySection.h"

#include "daemon/ActivityTexts.h"
#include "daemon/RelativeTime.h"
#include "model/ActivityFeed.h"
#include "model/AppModel.h"
#include "daemon/VmKey.h"
#include "widgets/FormLayout.h"
#include "widgets/StateMarks.h"
#include "widgets/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char *const sectionTitle = "Recent Activity";
const char *const showAllTitle = "Show All";
const char *const emptyText = "No activity on this VM yet.";
const char *const rowHelp = "Double-click to open in Activity";

// At most `lines` lines of a text; what does not fit the row's width is
// cut at the end of the last line shown.
QString firstLines(const QString &text, int lines)
{
    QStringList kept = text.split(QLatin1Char('\n')).mid(0, lines);
    if (text.count(QLatin1Char('\n')) >= lines)
        kept.last() += QStringLiteral("…");
    return kept.join(QLatin1Char('\n'));
}

void limitLines(QLabel *label, int lines)
{
    label->setText(firstLines(label->text(), lines));
    label->setWordWrap(true);
}

} // namespace

CompactActivityRow::CompactActivityRow(AppModel &model, const ActivityEvent &event, const QDateTime &now, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_event(event)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->setSpacing(10);
    layout->addWidget(new ResultMark(event.ok), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_summary = plainLabel(event.summary.isEmpty() ? event.action : event.summary);
    limitLines(m_summary, 2);
    texts->addWidget(m_summary);
    m_error = plainLabel(event.error.value_or(QString()));
    m_error->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(m_error, Theme::Color::red);
    limitLines(m_error, 2);
    m_error->setVisible(event.error.has_value());
    texts->addWidget(m_error);
    m_detail = plainLabel(detailLine(event, model.agents()));
    m_detail->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(m_detail, Theme::Color::secondaryLabel);
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_detail);
    layout->addLayout(texts, 1);
    layout->addSpacing(8);
    m_time = plainLabel(QString());
    QFont timeFont = Theme::font(Theme::TextStyle::caption);
    timeFont.setStyleHint(QFont::Monospace);
    timeFont.setFixedPitch(true);
    m_time->setFont(timeFont);
    Theme::setForeground(m_time, Theme::Color::secondaryLabel);
    layout->addWidget(m_time, 0, Qt::AlignTop);
    setToolTip(QString::fromUtf8(rowHelp));
    setNow(now);
}

void CompactActivityRow::setNow(const QDateTime &now)
{
    m_time->setText(RelativeTime::shortText(m_event.date, now));
}

QString CompactActivityRow::summaryText() const { return m_summary->text(); }
QString CompactActivityRow::errorText() const { return m_error->isHidden() ? QString() : m_error->text(); }
QString CompactActivityRow::detailText() const { return m_detail->text(); }
QString CompactActivityRow::timeText() const { return m_time->text(); }

QString CompactActivityRow::detailLine(const ActivityEvent &event, const QList<AgentInfo> &agents)
{
    QStringList parts{actorName(event, agents)};
    if (ActivityFeed::isAgentAction(event))
        parts << sourceLabel(event);
    parts << event.action;
    if (const auto duration = durationDescription(event))
        parts << *duration;
    return parts.join(QStringLiteral(" · "));
}

void CompactActivityRow::open()
{
    if (!m_model)
        return;
    m_model->setActivityVMFilter(m_event.vm ? std::optional(vmKey(*m_event.vm)) : std::nullopt);
    m_model->setActivitySelection(m_event.id);
    m_model->setSelection(SidebarItem::activity());
}

void CompactActivityRow::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        open();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

VMActivitySection::VMActivitySection(AppModel &model, const QString &vm, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_vm(vm)
    , m_timer(new QTimer(this))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
    auto *header = new QHBoxLayout;
    auto *title = plainLabel(QString::fromUtf8(sectionTitle));
    title->setFont(Theme::font(Theme::TextStyle::headline, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch(1);
    m_showAll = new QPushButton(QString::fromUtf8(showAllTitle));
    m_showAll->setAccessibleName(QString::fromUtf8(showAllTitle));
    header->addWidget(m_showAll);
    m_layout->addLayout(header);
    m_empty = plainLabel(QString::fromUtf8(emptyText));
    Theme::setForeground(m_empty, Theme::Color::secondaryLabel);
    m_layout->addWidget(m_empty);

    connect(m_showAll, &QPushButton::clicked, this, [this] {
        if (!m_model)
            return;
        // The selected event stays as it is: the page reopens on it if it is
        // one of this VM's.
        m_model->setActivityVMFilter(vmKey(m_vm));
        m_model->setSelection(SidebarItem::activity());
    });
    m_timer->setInterval(refreshMilliseconds);
    connect(m_timer, &QTimer::timeout, this, &VMActivitySection::tick);
    m_timer->start();
    connect(&model, &AppModel::feedChanged, this, &VMActivitySection::rebuild);
    connect(&model, &AppModel::vmHistoryChanged, this, &VMActivitySection::rebuild);
    connect(&model, &AppModel::agentsChanged, this, [this] {
        m_shown.clear(); // the names in the detail lines may have changed
        rebuild();
    });
    rebuild();
}

void VMActivitySection::setVM(const QString &vm)
{
    if (vm == m_vm)
        return;
    m_vm = vm;
    rebuild();
}

QList<CompactActivityRow *> VMActivitySection::rows() const
{
    return m_rows ? m_rows->findChildren<CompactActivityRow *>() : QList<CompactActivityRow *>{};
}

void VMActivitySection::tick()
{
    if (!m_model)
        return;
    const QDateTime now = m_model->timeSource().now();
    for (CompactActivityRow *row : rows())
        row->setNow(now);
}

void VMActivitySection::rebuild()
{
    if (!m_model)
        return;
    const QList<ActivityEvent> events = m_model->recentEvents(m_vm, limit);
    m_showAll->setEnabled(!events.isEmpty());
    m_empty->setVisible(events.isEmpty());
    if (events == m_shown && (m_rows || events.isEmpty())) {
        tick();
        return;
    }
    m_shown = events;
    delete m_rows;
    m_rows = nullptr;
    if (events.isEmpty())
        return;
    m_rows = new FormSection;
    const QDateTime now = m_model->timeSource().now();
    for (const ActivityEvent &event : events)
        m_rows->addRow(new CompactActivityRow(*m_model, event, now));
    m_layout->addWidget(m_rows);
    // Restart the period so every row shows a time at most 15 seconds old.
    m_timer->start();
}
