#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

// A StatusNotifierWatcher for tests, served on its own bus connection: it
// takes the name org.kde.StatusNotifierWatcher, records the items that
// register, and says whether a host is registered. QtDBus introspects it like
// a real one. Leaves the bus when stopped or destroyed.
class TestStatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    TestStatusNotifierWatcher(const QDBusConnection &connection, bool hostRegistered);
    ~TestStatusNotifierWatcher() override;

    // Takes object path and name; false when either is refused.
    [[nodiscard]] bool start();
    void stop();

    [[nodiscard]] QStringList registeredItems() const { return m_items; }
    [[nodiscard]] bool isHostRegistered() const { return m_hostRegistered; }
    [[nodiscard]] int protocolVersion() const { return 0; }

    // A host comes (StatusNotifierHostRegistered) or goes.
    void setHostRegistered(bool registered);

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service);
    void RegisterStatusNotifierHost(const QString &service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    QDBusConnection m_connection;
    bool m_hostRegistered;
    bool m_started = false;
    QStringList m_items;
};
