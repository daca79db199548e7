#pragma once

#include <QDBusConnection>
#include <QObject>

// What the computer tells about moments when the service may have moved on
// without us: it woke from suspend (logind's PrepareForSleep(false) on the
// system bus) or the network came back (NetworkManager's StateChanged on the
// system bus reaching global connectivity); and about those when nobody
// looks: the screen locked (ActiveChanged of the desktop's screen saver on
// the session bus) or the computer about to sleep. Both are signals the bus brings:
// nothing here calls logind or NetworkManager, either of which may hang and
// never answer. Nothing is watched before start().
//
// UI thread only.
class SessionEvents : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView loginService = u"org.freedesktop.login1";
    static constexpr QStringView loginPath = u"/org/freedesktop/login1";
    static constexpr QStringView loginInterface = u"org.freedesktop.login1.Manager";
    static constexpr QStringView networkService = u"org.freedesktop.NetworkManager";
    static constexpr QStringView networkPath = u"/org/freedesktop/NetworkManager";
    static constexpr QStringView networkInterface = u"org.freedesktop.NetworkManager";
    // NetworkManager's NM_STATE_CONNECTED_GLOBAL: connected, and the internet
    // reachable.
    static constexpr uint networkConnectedGlobal = 70;

    // `systemBus` is where logind and NetworkManager speak: the system bus, or
    // a test's bus.
    // `sessionBus`: where the screen saver speaks.
    explicit SessionEvents(const QDBusConnection &systemBus = QDBusConnection::systemBus(),
                           const QDBusConnection &sessionBus = QDBusConnection::sessionBus(),
                           QObject *parent = nullptr);

    // Starts watching; again does nothing.
    void start();

Q_SIGNALS:
    void resumed();
    // The network reached the internet again: NetworkManager's state rose to
    // connected-global from below it. NetworkManager signals changes only, so
    // the first state heard counts too when it is that one.
    void networkReturned();
    // Nobody looks (the screen locked, or the computer goes to sleep), or
    // somebody does again (unlocked, or awake).
    void unwatchedChanged(bool unwatched);

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);
    void onNetworkStateChanged(uint state);
    void onLockChanged(bool locked);

private:
    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    bool m_locked = false;
    bool m_asleep = false;
    bool m_started = false;
    uint m_networkState = 0; // NM_STATE_UNKNOWN until the first change is heard
};
