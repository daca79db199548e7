#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QStringList>

// A NetworkManager that has stopped answering, as one stuck on the system
// bus does: it holds org.freedesktop.NetworkManager on a connection of its
// own, takes every method call to any of its objects without ever replying
// (the caller waits for its time-out), records the calls, and emits the
// manager's StateChanged signal on request.
class TestNetworkManager : public QDBusVirtualObject
{
    Q_OBJECT

public:
    // The states of NetworkManager's NMState that the tests use.
    static constexpr uint disconnected = 20;
    static constexpr uint connectedSite = 60;
    static constexpr uint connectedGlobal = 70;

    // With `takeName` false it sends from a connection that does not own the
    // name: an impostor.
    explicit TestNetworkManager(bool takeName = true);
    ~TestNetworkManager() override;

    [[nodiscard]] bool registered() const { return m_registered; }
    // The calls it got, as "interface.member" (or "member" without an interface).
    QStringList calls;
    // Emits StateChanged(state).
    [[nodiscard]] bool setState(uint state);

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    QDBusConnection m_connection;
    bool m_registered = false;
};
