/*
 * Takes the service's name on a private bus connection and catches calls to its whole object tree
 * through one virtual object. Calls are recorded and left without a reply, while state signals are
 * sent on demand over the same connection.
 */
#include "TestNetworkManager.h"

#include <QDBusMessage>

using namespace Qt::Literals::StringLiterals;

namespace {
const auto service = u"org.freedesktop.NetworkManager"_s;
const auto root = u"/org/freedesktop/NetworkManager"_s;
} // namespace

TestNetworkManager::TestNetworkManager(bool takeName)
    : m_connection(QDBusConnection::connectToBus(
          QDBusConnection::SessionBus, u"test-network-manager-"_s + QString::number(quintptr(this))))
{
    // The object is registered before the name, so a caller that sees the name already reaches it.
    // Without `takeName` neither is registered and this still counts as success.
    m_registered = !takeName || (m_connection.registerVirtualObject(root, this, QDBusConnection::SubPath) &&
                                 m_connection.registerService(service));
}

TestNetworkManager::~TestNetworkManager()
{
    m_connection.unregisterService(service);
    m_connection.unregisterObject(root, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(m_connection.name());
}

bool TestNetworkManager::setState(uint state)
{
    QDBusMessage signal = QDBusMessage::createSignal(root, service, u"StateChanged"_s);
    signal << state;
    return m_connection.send(signal);
}

QString TestNetworkManager::introspect(const QString &) const
{
    return {};
}

bool TestNetworkManager::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    // Returning true tells Qt the message is handled, so it sends no error reply either.
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    calls.append(message.interface().isEmpty() ? message.member()
                                               : message.interface() + u'.' + message.member());
    // Taken, and never answered.
    return true;
}
