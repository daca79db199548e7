#include "TestStatusNotifierWatcher.h"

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
    m_items.append(item);
    Q_EMIT StatusNotifierItemRegistered(item);
}

void TestStatusNotifierWatcher::RegisterStatusNotifierHost(const QString &host)
{
    Q_UNUSED(host)
    setHostRegistered(true);
}
