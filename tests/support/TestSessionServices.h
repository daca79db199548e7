#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Stand-ins for the desktop's services that cannot run in a test session:
// each takes its well-known name on a bus connection of its own (so that its
// messages come from another sender than the program's), records the calls it
// gets and can emit its signals.

// org.freedesktop.Notifications, with the capabilities it is given.
class TestNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0; // as answered
    };

    explicit TestNotificationServer(QStringList capabilities = {QStringLiteral("body")});
    ~TestNotificationServer() override;

    [[nodiscard]] bool registered() const { return m_registered; }
    QList<Notification> notifications;
    QList<uint> closed; // CloseNotification's ids
    // The user pressed the button of `key` on notification `id`.
    [[nodiscard]] bool invoke(uint id, const QString &key);

public Q_SLOTS:
    Q_SCRIPTABLE QStringList GetCapabilities() { return m_capabilities; }
    Q_SCRIPTABLE uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                             const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout);
    Q_SCRIPTABLE void CloseNotification(uint id);

private:
    QDBusConnection m_connection;
    QStringList m_capabilities;
    bool m_registered = false;
    uint m_nextId = 1;
};

// GNOME's idle monitor, org.gnome.Mutter.IdleMonitor at
// /org/gnome/Mutter/IdleMonitor/Core: records the watches asked for and fires
// them on request.
class TestIdleMonitor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")

public:
    TestIdleMonitor();
    ~TestIdleMonitor() override;

    [[nodiscard]] bool registered() const { return m_registered; }
    QList<quint64> idleWatches;  // the intervals of AddIdleWatch, in ms
    QList<uint> idleWatchIds;    // and the ids given for them
    QList<uint> activeWatchIds;  // those given for AddUserActiveWatch
    QList<uint> removed;
    [[nodiscard]] bool fire(uint id);

public Q_SLOTS:
    Q_SCRIPTABLE uint AddIdleWatch(quint64 interval);
    Q_SCRIPTABLE uint AddUserActiveWatch();
    Q_SCRIPTABLE void RemoveWatch(uint id);
    Q_SCRIPTABLE quint64 GetIdletime() { return 0; }

private:
    QDBusConnection m_connection;
    bool m_registered = false;
    uint m_nextId = 1;
};

// The screen lock's ActiveChanged, from org.gnome.ScreenSaver.
class TestScreenLock
{
public:
    TestScreenLock();
    ~TestScreenLock();
    [[nodiscard]] bool registered() const { return m_registered; }
    [[nodiscard]] bool setLocked(bool locked);

private:
    QDBusConnection m_connection;
    bool m_registered = false;
};

// A screen saver at org.freedesktop.ScreenSaver, /org/freedesktop/ScreenSaver,
// as KDE has one: GetSessionIdleTime (in ms, counted from the last input()),
// and ActiveChanged. Or one that only takes inhibitions: it answers 0 every
// time, or "not supported".
class TestScreenSaver : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    enum class IdleTime { Counted, AlwaysZero, NotSupported };
    explicit TestScreenSaver(IdleTime idleTime = IdleTime::Counted);
    ~TestScreenSaver() override;

    [[nodiscard]] bool registered() const { return m_registered; }
    int idleTimeCalls = 0;
    void input() { m_lastInput.start(); }
    [[nodiscard]] bool setLocked(bool locked);

public Q_SLOTS:
    Q_SCRIPTABLE uint GetSessionIdleTime();

private:
    QDBusConnection m_connection;
    IdleTime m_idleTime;
    QElapsedTimer m_lastInput;
    bool m_registered = false;
};

// logind's manager, org.freedesktop.login1 at /org/freedesktop/login1, with
// its PrepareForSleep signal.
class TestLogin : public QObject
{
    Q_OBJECT

public:
    // With `takeName` false it sends from a connection that does not own the
    // name: an impostor.
    explicit TestLogin(bool takeName = true);
    ~TestLogin() override;

    [[nodiscard]] bool registered() const { return m_registered; }
    // Emits PrepareForSleep(sleeping); false is the wake.
    [[nodiscard]] bool prepareForSleep(bool sleeping);

private:
    QDBusConnection m_connection;
    bool m_registered = false;
};
