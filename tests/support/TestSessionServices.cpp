/*
 * Stands in for desktop services on the session bus: notifications, idle watches, screen locks and
 * sleep signals. Each object opens its own connection, takes a well-known name in its constructor
 * and gives it back in its destructor. Incoming calls are mostly just recorded for the test to
 * read, and nothing is signalled by itself: the test calls a method that sends the signal over the
 * connection of that service.
 */
#include "TestSessionServices.h"

#include <QDBusMessage>

using namespace Qt::Literals::StringLiterals;

namespace {
// The counter is shared by all the services, so if test-idle1 is made first, a lock made next is
// test-lock2.
QDBusConnection ownConnection(const QString &name)
{
    // A name per object: a second one made in the same test gets a connection
    // of its own too.
    static int counter = 0;
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name + QString::number(++counter));
}

// Serves `object`'s scriptable slots at `path` under the well-known name `service`.
bool serve(QDBusConnection &connection, const QString &service, const QString &path, QObject *object)
{
    // The object goes first, so that it can already be called when the name appears on the bus. If
    // it cannot be registered, the name is not requested.
    return connection.registerObject(path, object, QDBusConnection::ExportScriptableSlots) &&
           connection.registerService(service);
}

// Gives back the name (and the path, if any) and leaves the bus.
void leave(QDBusConnection &connection, const QString &service, const QString &path = {})
{
    connection.unregisterService(service);
    if (!path.isEmpty())
        connection.unregisterObject(path);
    // Qt keeps named connections in a table of its own, so this one has to be dropped by name.
    QDBusConnection::disconnectFromBus(connection.name());
}
} // namespace

TestNotificationServer::TestNotificationServer(QStringList capabilities)
    : m_connection(ownConnection(u"test-notifications"_s))
    , m_capabilities(std::move(capabilities))
{
    m_registered =
        serve(m_connection, u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s, this);
}

TestNotificationServer::~TestNotificationServer()
{
    leave(m_connection, u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s);
}

uint TestNotificationServer::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                    const QString &summary, const QString &body, const QStringList &actions,
                                    const QVariantMap &hints, int timeout)
{
    // A replacement keeps its id and does not use up a new one: replacing 5 returns 5 and leaves
    // m_nextId as it was. Both kinds are appended, so `notifications` is a log of calls and not a
    // list of what is on display.
    const uint id = replacesId != 0 ? replacesId : m_nextId++;
    notifications.append({appName, replacesId, appIcon, summary, body, actions, hints, timeout, id});
    return id;
}

void TestNotificationServer::CloseNotification(uint id)
{
    // Only recorded: no signal answers the call, and the entry in `notifications` stays.
    closed.append(id);
}

// The id and key are sent as given, without a check against `notifications`, so a test can also
// send ones that were never handed out.
bool TestNotificationServer::invoke(uint id, const QString &key)
{
    QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/Notifications"_s,
                                                     u"org.freedesktop.Notifications"_s, u"ActionInvoked"_s);
    signal << id << key;
    return m_connection.send(signal);
}

TestIdleMonitor::TestIdleMonitor()
    : m_connection(ownConnection(u"test-idle"_s))
{
    m_registered =
        serve(m_connection, u"org.gnome.Mutter.IdleMonitor"_s, u"/org/gnome/Mutter/IdleMonitor/Core"_s, this);
}

TestIdleMonitor::~TestIdleMonitor()
{
    leave(m_connection, u"org.gnome.Mutter.IdleMonitor"_s, u"/org/gnome/Mutter/IdleMonitor/Core"_s);
}

uint TestIdleMonitor::AddIdleWatch(quint64 interval)
{
    // The two lists grow together, so the interval and the id of one watch share an index.
    idleWatches.append(interval);
    idleWatchIds.append(m_nextId);
    return m_nextId++;
}

uint TestIdleMonitor::AddUserActiveWatch()
{
    // Takes ids from the same counter as AddIdleWatch, so an id names one watch of either kind.
    activeWatchIds.append(m_nextId);
    return m_nextId++;
}

void TestIdleMonitor::RemoveWatch(uint id)
{
    // The watch stays in the other lists, and fire() can still send its id.
    removed.append(id);
}

bool TestIdleMonitor::fire(uint id)
{
    QDBusMessage signal = QDBusMessage::createSignal(u"/org/gnome/Mutter/IdleMonitor/Core"_s,
                                                     u"org.gnome.Mutter.IdleMonitor"_s, u"WatchFired"_s);
    signal << id;
    return m_connection.send(signal);
}

TestScreenLock::TestScreenLock()
    : m_connection(ownConnection(u"test-lock"_s))
{
    // Only the name is taken and no object is registered, since this service just sends a signal.
    m_registered = m_connection.registerService(u"org.gnome.ScreenSaver"_s);
}

TestScreenLock::~TestScreenLock()
{
    leave(m_connection, u"org.gnome.ScreenSaver"_s);
}

bool TestScreenLock::setLocked(bool locked)
{
    QDBusMessage signal = QDBusMessage::createSignal(u"/org/gnome/ScreenSaver"_s, u"org.gnome.ScreenSaver"_s,
                                                     u"ActiveChanged"_s);
    signal << locked;
    return m_connection.send(signal);
}

TestScreenSaver::TestScreenSaver(IdleTime idleTime)
    : m_connection(ownConnection(u"test-screensaver"_s))
    , m_idleTime(idleTime)
{
    // The clock starts before the name is taken, so it is already running when the first call
    // arrives.
    m_lastInput.start();
    m_registered =
        serve(m_connection, u"org.freedesktop.ScreenSaver"_s, u"/org/freedesktop/ScreenSaver"_s, this);
}

TestScreenSaver::~TestScreenSaver()
{
    leave(m_connection, u"org.freedesktop.ScreenSaver"_s, u"/org/freedesktop/ScreenSaver"_s);
}

uint TestScreenSaver::GetSessionIdleTime()
{
    ++idleTimeCalls;
    switch (m_idleTime) {
    case IdleTime::Counted:
        // Milliseconds since m_lastInput was last started: a call 1500 ms later returns 1500.
        return uint(m_lastInput.elapsed());
    case IdleTime::AlwaysZero:
        return 0;
    case IdleTime::NotSupported:
        // The error reply takes the place of the normal one, so the 0 returned next never reaches
        // the caller.
        sendErrorReply(QDBusError::NotSupported, u"This method is not implemented"_s);
        return 0;
    }
    return 0;
}

bool TestScreenSaver::setLocked(bool locked)
{
    QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/ScreenSaver"_s,
                                                     u"org.freedesktop.ScreenSaver"_s, u"ActiveChanged"_s);
    signal << locked;
    return m_connection.send(signal);
}

// Without `takeName` the object counts as registered, but its signals come from a connection that
// does not own the name.
TestLogin::TestLogin(bool takeName)
    : m_connection(ownConnection(u"test-login"_s))
{
    m_registered = !takeName || m_connection.registerService(u"org.freedesktop.login1"_s);
}

TestLogin::~TestLogin()
{
    leave(m_connection, u"org.freedesktop.login1"_s);
}

// True announces that the system is about to sleep, false that it has woken.
bool TestLogin::prepareForSleep(bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        u"/org/freedesktop/login1"_s, u"org.freedesktop.login1.Manager"_s, u"PrepareForSleep"_s);
    signal << sleeping;
    return m_connection.send(signal);
}
