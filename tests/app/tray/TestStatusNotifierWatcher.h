#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

// A StatusNotifierWatcher for tests, served on its own bus connection: it
// takes the name org.kde.StatusNotifierWatcher, records the items that
// register, and says whether a host is registered. QtDBus introspects it like
// a real one. Leaves the bus when stopped or destroyed.
//
// Items are named as GNOME's watcher names them: by the bus name they give,
// or, when they give an object path, by the calling connection and that path
// (":1.42@/StatusNotifierItem").
class TestStatusNotifierWatcher : public QObject, protected QDBusContext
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

    // A host drops the item: forgotten, with StatusNotifierItemUnregistered.
    void dropItem(const QString &id);

    // While false, registrations are recorded but never answered, as by a
    // watcher busy at login.
    void setAnswersRegistrations(bool answers) { m_answersRegistrations = answers; }

    // The name this watcher gives an item registered by its object path from
    // the connection with this unique name.
    [[nodiscard]] static QString itemId(const QString &uniqueName);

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
    bool m_answersRegistrations = true;
    QStringList m_items;
};
