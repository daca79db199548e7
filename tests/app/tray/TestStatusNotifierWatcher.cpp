/*
 * Plays the tray's watcher on a connection supplied by the test. After start(), registrations
 * arrive as slot calls and are kept in m_items, and changes to that list go out as signals. stop()
 * takes the name and the object off the bus again, and does nothing when not started.
 */
#include "TestStatusNotifierWatcher.h"

#include <QDBusMessage>

using namespace Qt::Literals::StringLiterals;

namespace {
const auto service = u"org.kde.StatusNotifierWatcher"_s;
const auto path = u"/StatusNotifierWatcher"_s;
} // namespace

TestStatusNotifierWatcher::TestStatusNotifierWatcher(const QDBusConnection &connection, bool hostRegistered)
    : m_connection(connection)
    , m_hostRegistered(hostRegistered)
{}

TestStatusNotifierWatcher::~TestStatusNotifierWatcher()
{
    stop();
}

bool TestStatusNotifierWatcher::start()
{
    // The object goes first, so a client that sees the name appear finds it answering.
    m_started =
        m_connection.registerObject(path, this,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                        QDBusConnection::ExportAllProperties) &&
        m_connection.registerService(service);
    return m_started;
}

void TestStatusNotifierWatcher::stop()
{
    if (!m_started)
        return;
    m_connection.unregisterService(service);
    m_connection.unregisterObject(path);
    m_started = false;
}

void TestStatusNotifierWatcher::setHostRegistered(bool registered)
{
    m_hostRegistered = registered;
    if (registered)
        Q_EMIT StatusNotifierHostRegistered();
    else
        Q_EMIT StatusNotifierHostUnregistered();
}

void TestStatusNotifierWatcher::RegisterStatusNotifierItem(const QString &item)
{
    // message() is the D-Bus call being handled, so a bare path needs a caller on the bus.
    const QString id = item.startsWith(u'/') ? message().service() + u'@' + item : item;
    // QtDBus then sends no automatic reply, and none follows here.
    if (!m_answersRegistrations)
        setDelayedReply(true);
    m_items.append(id);
    Q_EMIT StatusNotifierItemRegistered(id);
}

void TestStatusNotifierWatcher::dropItem(const QString &id)
{
    // Duplicates leave together with one signal; an unknown id sends none.
    if (m_items.removeAll(id) > 0)
        Q_EMIT StatusNotifierItemUnregistered(id);
}

QString TestStatusNotifierWatcher::itemId(const QString &uniqueName)
{
    return uniqueName + u"@/StatusNotifierItem"_s;
}

void TestStatusNotifierWatcher::RegisterStatusNotifierHost(const QString &host)
{
    Q_UNUSED(host)
    setHostRegistered(true);
}
