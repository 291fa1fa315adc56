#pragma once

#include "support/PrivateBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>
#include <QThread>

// The StatusNotifierWatcher of a desktop's panel: Qt finds it on the session
// bus and registers its tray icon with it.
class StatusNotifierWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_items;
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
};

// A panel showing the tray icons of a private session bus. The watcher
// answers from a thread of its own, so an application asking it while the
// test waits on something else is answered at once.
class TrayHost {
public:
    TrayHost() { m_thread.start(); }
    ~TrayHost()
    {
        m_thread.quit();
        m_thread.wait();
    }

    PrivateBus bus;

    bool start()
    {
        m_watcher.moveToThread(&m_thread);
        return bus.isValid() && m_connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))
               && m_connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_watcher,
                                              QDBusConnection::ExportAllSlots
                                                  | QDBusConnection::ExportAllProperties);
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
    QDBusConnection m_connection = bus.connect(QStringLiteral("tray-host"));
};
