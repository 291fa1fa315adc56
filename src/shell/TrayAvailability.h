#pragma once

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <optional>

class QDBusMessage;
class QTimer;

// Whether the desktop shows tray icons, learned without waiting on the
// desktop: each answer comes through `answered`. Qt's tray icon asks the
// desktop's tray host once more, and waits for it, when the icon is made and
// each time it is shown, so an icon is made and shown only as an answer
// comes in, right after the host has answered.
class TrayAvailability : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Asks the desktop, unless a question is on its way already; `answered`
    // follows once it answers.
    virtual void ask() = 0;

signals:
    void answered(bool available);
};

// The desktop's tray: a StatusNotifier host registered with the watcher on
// the session bus (org.kde.StatusNotifierWatcher), which Qt's tray icon shows
// itself in; on X11 without a watcher, a tray of the older kind (XEmbed), as
// Qt finds it.
//
// The watcher is asked when `ask` is called, when its owner on the bus
// changes, and when it says that a host came or went: never on each change
// of the model. A question it leaves unanswered for `answerLimit` (a hung
// panel) is asked again after `retryPause`; nothing waits for it meanwhile.
// On X11 without a watcher the older tray is looked for again after the same
// pause, since such a tray says nothing on the bus when it starts.
class DesktopTrayAvailability final : public TrayAvailability {
    Q_OBJECT
public:
    // On the user's session bus, opened at the first question.
    explicit DesktopTrayAvailability(QObject *parent = nullptr);
    DesktopTrayAvailability(const QDBusConnection &bus, QObject *parent = nullptr);
    ~DesktopTrayAvailability() override;

    void ask() override;

    // A watcher answers in milliseconds; one that takes this long is hung.
    static constexpr std::chrono::milliseconds answerLimit{3000};
    static constexpr std::chrono::seconds retryPause{10};

private slots:
    // Something changed on the bus: the watcher's owner, or its hosts.
    void onHostsChanged();

private:
    QDBusConnection &bus();
    void send();
    void call(const QDBusMessage &message, void (DesktopTrayAvailability::*handle)(const QDBusMessage &));
    void onBusAnswered(const QDBusMessage &reply);
    void onWatcherAnswered(const QDBusMessage &reply);

    std::optional<QDBusConnection> m_bus;
    // Signals of the bus and the watcher are listened to once the bus has
    // answered: subscribing asks it for the watcher's owner synchronously.
    bool m_subscribed = false;
    // A question is on its way.
    bool m_waiting = false;
    // The bus said something changed after the question on its way was sent.
    bool m_askAgain = false;
    QTimer *m_again = nullptr;
};
