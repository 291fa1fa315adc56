#pragma once

#include "daemon/CancellationToken.h"
#include "daemon/ControlRecords.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class AppModel;
class QLabel;
class QPushButton;

// The capsule in the preview's corner: whether the picture is refreshed.
class LiveBadge final : public QWidget {
    Q_OBJECT
public:
    explicit LiveBadge(QWidget *parent = nullptr);
    void setLive(bool live);
    bool isLive() const { return m_live; }
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_live = false;
};

// A VM's screen, refreshed about once a second while the main window is the
// active window, the VM runs and the daemon is reachable. The model keeps the
// image and the last failure; the preview only asks it to fetch again.
class ScreenPreview final : public QWidget {
    Q_OBJECT
public:
    ScreenPreview(AppModel &model, const VmEntry &vm, QWidget *parent = nullptr);
    ~ScreenPreview() override;

    // The VM as the page's latest look-up found it.
    void setVM(const VmEntry &vm);

    // What decides whether polling restarts: VM key, state text, key window
    // and reachability, joined by "|".
    QString pollIdentity() const { return m_identity; }
    bool isShowingImage() const;
    double aspectRatio() const;
    LiveBadge *badge() const { return m_badge; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void restartPollingIfNeeded();
    void layoutOverlays();
    QRect screenRect() const;
    QCoro::Task<> poll(CancellationToken token);

    QPointer<AppModel> m_model;
    VmEntry m_vm;
    QString m_identity;
    CancellationToken m_polling;
    double m_shownAspect = 0;

    LiveBadge *m_badge = nullptr;
    QWidget *m_caption = nullptr;
    QLabel *m_captionText = nullptr;
    QWidget *m_placeholder = nullptr;
    QLabel *m_placeholderSymbol = nullptr;
    QWidget *m_placeholderSpinner = nullptr;
    QLabel *m_placeholderTitle = nullptr;
    QLabel *m_placeholderText = nullptr;
    QPushButton *m_placeholderButton = nullptr;
};
