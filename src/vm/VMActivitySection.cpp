#include "vm/VMActivitySection.h"

#include "daemon/ActivityTexts.h"
#include "daemon/RelativeTime.h"
#include "model/ActivityFeed.h"
#include "model/AppModel.h"
#include "daemon/VmKey.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FormLayout.h"
#include "widgets/StateMarks.h"
#include "widgets/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

const char *const sectionTitle = "Recent Activity";
const char *const showAllTitle = "Show All";
const char *const emptyText = "No activity on this VM yet.";
const char *const rowHelp = "Double-click to open in Activity";

// Plain text on at most a few lines of its current width, wrapped at words
// and cut with "…" on the last line; refitted whenever the width changes.
class LineLimitedLabel final : public QLabel {
public:
    LineLimitedLabel(const QString &text, int maxLines, QWidget *parent)
        : QLabel(parent)
        , m_full(text)
        , m_maxLines(maxLines)
    {
        setTextFormat(Qt::PlainText);
        // The lines are broken here, never by the label: its width follows
        // the row, not the text.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            fit();
    }

private:
    void fit()
    {
        const int width = std::max(1, contentsRect().width());
        const QString shown = fittedLines(m_full, font(), width, m_maxLines).join(QLatin1Char('\n'));
        if (shown != text())
            setText(shown);
    }

    QString m_full;
    int m_maxLines;
};

// A row reads as an item of the list: its summary, then its result, error,
// detail line and time; it is pressed to open its event, as a double-click or
// Return opens it.
class CompactActivityRowAccessible final : public QAccessibleWidget {
public:
    explicit CompactActivityRowAccessible(CompactActivityRow *row)
        : QAccessibleWidget(row, QAccessible::ListItem)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const CompactActivityRow *shown = row();
        if (t == QAccessible::Name)
            return shown->fullSummary();
        if (t == QAccessible::Description) {
            QStringList parts{shown->shownEvent().ok ? QStringLiteral("Succeeded") : QStringLiteral("Failed")};
            if (shown->shownEvent().error)
                parts << *shown->shownEvent().error;
            parts << shown->detailText() << shown->timeText();
            return parts.join(QStringLiteral(", "));
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        if (action == pressAction())
            row()->open();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    CompactActivityRow *row() const { return static_cast<CompactActivityRow *>(widget()); }
};

QAccessibleInterface *compactActivityRowAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("CompactActivityRow") && object && object->isWidgetType())
        return new CompactActivityRowAccessible(static_cast<CompactActivityRow *>(object));
    return nullptr;
}

} // namespace

CompactActivityRow::CompactActivityRow(AppModel &model, const ActivityEvent &event, const QDateTime &now, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_event(event)
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(compactActivityRowAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    // Return opens the row as a double-click does, so it takes the focus.
    setFocusPolicy(Qt::StrongFocus);
    // Every part is made inside this row: a part without a parent that is
    // shown becomes a window of its own, which closes any open popup menu.
    auto *layout = new QHBoxLayout(this);
    // Room at the sides for the focus ring.
    layout->setContentsMargins(4, 1, 4, 1);
    layout->setSpacing(10);
    layout->addWidget(new ResultMark(event.ok, 14, this), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    layout->addLayout(texts, 1);
    texts->setSpacing(2);
    m_summary = new LineLimitedLabel(fullSummary(), 2, this);
    texts->addWidget(m_summary);
    m_error = new LineLimitedLabel(event.error.value_or(QString()), 2, this);
    m_error->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(m_error, Theme::Color::red);
    m_error->setVisible(event.error.has_value());
    texts->addWidget(m_error);
    m_detail = plainLabel(QString(), this);
    m_detail->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(m_detail, Theme::Color::secondaryLabel);
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_detail);
    setAgents(model.agents());
    layout->addSpacing(8);
    m_time = plainLabel(QString(), this);
    QFont timeFont = Theme::font(Theme::TextStyle::caption);
    timeFont.setStyleHint(QFont::Monospace);
    timeFont.setFixedPitch(true);
    m_time->setFont(timeFont);
    Theme::setForeground(m_time, Theme::Color::secondaryLabel);
    layout->addWidget(m_time, 0, Qt::AlignTop);
    setToolTip(QString::fromUtf8(rowHelp));
    setNow(now);
}

void CompactActivityRow::setAgents(const QList<AgentInfo> &agents)
{
    m_detail->setText(detailLine(m_event, agents));
}

void CompactActivityRow::setNow(const QDateTime &now)
{
    m_time->setText(RelativeTime::shortText(m_event.date, now));
}

QString CompactActivityRow::summaryText() const { return m_summary->text(); }
QString CompactActivityRow::fullSummary() const { return m_event.summary.isEmpty() ? m_event.action : m_event.summary; }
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

void CompactActivityRow::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        event->accept();
        open();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CompactActivityRow::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void CompactActivityRow::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void CompactActivityRow::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    // The focused row is tinted and ringed in the accent colour.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Theme::color(Theme::Color::accent);
    painter.setPen(QPen(accent, 1.5));
    painter.setBrush(Theme::withAlpha(accent, 0.12));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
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
    m_layout->addLayout(header);
    auto *title = plainLabel(QString::fromUtf8(sectionTitle), this);
    title->setFont(Theme::font(Theme::TextStyle::headline, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch(1);
    m_showAll = new QPushButton(QString::fromUtf8(showAllTitle), this);
    m_showAll->setAccessibleName(QString::fromUtf8(showAllTitle));
    header->addWidget(m_showAll);
    m_empty = plainLabel(QString::fromUtf8(emptyText), this);
    Theme::setForeground(m_empty, Theme::Color::secondaryLabel);
    m_layout->addWidget(m_empty);
    m_rows = new FormSection(QString(), this);
    m_layout->addWidget(m_rows);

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
    connect(&model, &AppModel::feedChanged, this, &VMActivitySection::refresh);
    connect(&model, &AppModel::vmHistoryChanged, this, &VMActivitySection::refresh);
    connect(&model, &AppModel::agentsChanged, this, [this] {
        if (!m_model)
            return;
        // Only the names in the detail lines change.
        for (const Shown &shown : std::as_const(m_shown))
            shown.row->setAgents(m_model->agents());
    });
    refresh();
}

void VMActivitySection::setVM(const QString &vm)
{
    if (vm == m_vm)
        return;
    m_vm = vm;
    refresh();
}

QList<CompactActivityRow *> VMActivitySection::rows() const
{
    QList<CompactActivityRow *> rows;
    for (const Shown &shown : m_shown)
        rows << shown.row;
    return rows;
}

void VMActivitySection::tick()
{
    if (!m_model)
        return;
    const QDateTime now = m_model->timeSource().now();
    for (const Shown &shown : std::as_const(m_shown))
        shown.row->setNow(now);
}

void VMActivitySection::refresh()
{
    if (!m_model)
        return;
    const QList<ActivityEvent> events = m_model->recentEvents(m_vm, limit);
    m_showAll->setEnabled(!events.isEmpty());
    m_empty->setVisible(events.isEmpty());
    m_rows->setVisible(!events.isEmpty());
    bool same = events.size() == m_shown.size();
    for (qsizetype i = 0; same && i < events.size(); ++i)
        same = events.at(i) == m_shown.at(i).row->shownEvent();
    if (same) {
        tick();
        return;
    }

    // Rows of events still listed stay as they are (an open menu or a
    // double-click in progress is not disturbed); new events get new rows,
    // and the rows follow the list's order.
    QList<Shown> kept = std::exchange(m_shown, {});
    const QDateTime now = m_model->timeSource().now();
    auto *rowsLayout = static_cast<QBoxLayout *>(m_rows->box()->layout());
    for (const ActivityEvent &event : events) {
        const auto found = std::find_if(kept.begin(), kept.end(),
                                        [&event](const Shown &shown) { return shown.row->shownEvent() == event; });
        if (found != kept.end()) {
            m_shown << *found;
            kept.erase(found);
        } else {
            auto *row = new CompactActivityRow(*m_model, event, now, m_rows->box());
            m_shown << Shown{m_rows->addRow(row), row};
        }
    }
    for (const Shown &gone : std::as_const(kept))
        delete gone.frame;
    for (qsizetype i = 0; i < m_shown.size(); ++i) {
        QWidget *frame = m_shown.at(i).frame;
        if (rowsLayout->indexOf(frame) != i) {
            rowsLayout->removeWidget(frame);
            rowsLayout->insertWidget(int(i), frame);
        }
        // The form draws its hairlines in the order of its children.
        frame->raise();
    }
    // Tab walks the rows after "Show All" in the order shown; a row made
    // later would join the end of the window's focus chain.
    QWidget *previous = m_showAll;
    for (const Shown &shown : std::as_const(m_shown)) {
        QWidget::setTabOrder(previous, shown.row);
        previous = shown.row;
    }
    tick();
    // Restart the period so every row shows a time at most 15 seconds old.
    m_timer->start();
}
