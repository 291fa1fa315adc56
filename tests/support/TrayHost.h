#pragma once

#include "support/PrivateBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSemaphore>
#include <QStringList>
#include <QThread>

#include <atomic>

// The StatusNotifierWatcher of a desktop's panel: Qt finds it on the session
// bus and registers its tray icon with it.
class StatusNotifierWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
public:
    bool isHostRegistered() const { return m_hostRegistered; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_items;
    }
    // Every call that reached the watcher: its own methods, and the
    // properties and introspection that Qt answers for it.
    int calls() const { return m_calls; }

    void setHostRegistered(bool registered) { m_hostRegistered = registered; }

    bool event(QEvent *event) override
    {
        // Qt hands each call on the bus to the object's thread as a meta call.
        if (event->type() == QEvent::MetaCall)
            ++m_calls;
        return QObject::event(event);
    }

public slots:
    void RegisterStatusNotifierItem(const QString &service)
    {
        const QMutexLocker locker(&m_mutex);
        m_items << service;
    }
    void RegisterStatusNotifierHost(const QString &) {}

private:
    mutable QMutex m_mutex;
    QStringList m_items;
    std::atomic<bool> m_hostRegistered{true};
    std::atomic<int> m_calls{0};
};

// A panel showing the tray icons of a private session bus. The watcher
// answers from a thread of its own, so an application asking it while the
// test waits on something else is answered at once.
class TrayHost {
public:
    TrayHost()
    {
        m_thread.start();
        m_watcher.moveToThread(&m_thread);
        m_gate.moveToThread(&m_thread);
    }
    ~TrayHost()
    {
        resume();
        m_thread.quit();
        m_thread.wait();
    }

    PrivateBus bus;

    // The panel starts: the watcher takes its name on the bus.
    bool start()
    {
        if (!bus.isValid())
            return false;
        if (!m_exported)
            m_exported = m_connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_watcher,
                                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        return m_exported && m_connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    // The panel goes away: the watcher's name is released.
    bool stop() { return m_connection.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher")); }

    // The panel's host registers with the watcher, or goes, and the watcher
    // says so on the bus.
    bool setHostRegistered(bool registered)
    {
        m_watcher.setHostRegistered(registered);
        return m_connection.send(QDBusMessage::createSignal(
            QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.kde.StatusNotifierWatcher"),
            registered ? QStringLiteral("StatusNotifierHostRegistered") : QStringLiteral("StatusNotifierHostUnregistered")));
    }

    // The panel hangs: the watcher's thread stops until `resume`, and calls
    // to it wait in its queue, unanswered.
    void hang()
    {
        if (m_hung)
            return;
        m_hung = true;
        QMetaObject::invokeMethod(&m_gate, [this] { m_open.acquire(); }, Qt::QueuedConnection);
    }
    void resume()
    {
        if (!m_hung)
            return;
        m_hung = false;
        m_open.release();
    }
    // How many calls reached the watcher so far, once every call sent to it
    // before has been handled (none is while it hangs), leaving out the
    // calls this makes to learn it.
    int callsSoFar()
    {
        ++m_pings;
        QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                           QStringLiteral("/StatusNotifierWatcher"),
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
        ping << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("ProtocolVersion");
        // Handled after every call that came before it: its own counts too.
        if (m_connection.call(ping, QDBus::Block, 30000).type() != QDBusMessage::ReplyMessage)
            return -1;
        return m_watcher.calls() - m_pings;
    }

    // The bus names of the tray icons registered so far, oldest first.
    QStringList registeredItems() const { return m_watcher.registeredItems(); }

    // The id of the entry labelled `label` in the menu of the tray icon
    // registered last; -1 while there is none.
    int entryId(const QString &label)
    {
        const QStringList items = m_watcher.registeredItems();
        if (items.isEmpty())
            return -1;
        QDBusMessage layout = menuCall(items.constLast(), QStringLiteral("GetLayout"));
        layout << 0 << -1 << QStringList();
        const QDBusMessage reply = m_connection.call(layout, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            return -1;
        return entryId(reply.arguments().at(1).value<QDBusArgument>(), label);
    }

    // Clicks the entry of the tray icon registered last as a panel does: one
    // message, sent without waiting for an answer.
    bool click(int id)
    {
        const QStringList items = m_watcher.registeredItems();
        if (items.isEmpty())
            return false;
        QDBusMessage event = menuCall(items.constLast(), QStringLiteral("Event"));
        event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        return m_connection.send(event);
    }

private:
    static QDBusMessage menuCall(const QString &service, const QString &method)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"),
                                                              QStringLiteral("com.canonical.dbusmenu"), method);
        message.setAutoStartService(false);
        return message;
    }

    // One node of a dbusmenu layout: its id, its properties and its
    // children, each a node in a variant.
    static int entryId(const QDBusArgument &node, const QString &label)
    {
        int id = 0;
        QVariantMap properties;
        node.beginStructure();
        node >> id >> properties;
        int found = properties.value(QStringLiteral("label")).toString() == label ? id : -1;
        node.beginArray();
        while (!node.atEnd()) {
            QDBusVariant child;
            node >> child;
            const int inChild = entryId(child.variant().value<QDBusArgument>(), label);
            if (inChild >= 0)
                found = inChild;
        }
        node.endArray();
        node.endStructure();
        return found;
    }

    QThread m_thread;
    StatusNotifierWatcher m_watcher;
    // Lives on the watcher's thread and holds it up while the panel hangs.
    QObject m_gate;
    QSemaphore m_open;
    bool m_hung = false;
    bool m_exported = false;
    int m_pings = 0;
    QDBusConnection m_connection = bus.connect(QStringLiteral("tray-host"));
};
