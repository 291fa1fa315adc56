#pragma once

#include "daemon/ControlRecords.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AppModel;
class CopyButton;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class ResultMark;

// One activity event in full along the bottom of the activity page: result
// and title, the error, the facts, "Copy Details" (a plain-text report),
// "Show VM" and a close button that also answers Escape.
class ActivityDetailPane final : public QWidget {
    Q_OBJECT
public:
    static constexpr int paneHeight = 216;

    ActivityDetailPane(AppModel &model, std::function<void()> onClose, QWidget *parent = nullptr);

    void setEvent(const ActivityEvent &event);
    const ActivityEvent &shownEvent() const { return m_event; }

    QLabel *titleLabel() const { return m_title; }
    QLabel *resultLabel() const { return m_result; }
    QPlainTextEdit *errorText() const { return m_error; }
    CopyButton *copyButton() const { return m_copy; }
    QPushButton *showVMButton() const { return m_showVM; }
    QToolButton *closeButton() const { return m_close; }
    // The full value of a fact row ("Time", "Duration", "VM", …).
    QString fact(const QString &label) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void addFact(const QString &label, QWidget *value);

    QPointer<AppModel> m_model;
    std::function<void()> m_onClose;
    ActivityEvent m_event;
    ResultMark *m_mark;
    QLabel *m_title;
    QLabel *m_result;
    QPlainTextEdit *m_error;
    CopyButton *m_copy;
    QPushButton *m_showVM;
    QToolButton *m_close;
    QGridLayout *m_facts;
    QHash<QString, QLabel *> m_factValues;
    QLabel *m_relativeTime;
};
