#pragma once

#include <QDBusConnection>
#include <QObject>

// What the computer tells about moments when the service may have moved on
// without us: it woke from suspend (logind's PrepareForSleep(false) on the
// system bus) or the network came back (QNetworkInformation, where a backend
// exists for this desktop). Nothing is watched before start().
//
// UI thread only.
class SessionEvents : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView loginService = u"org.freedesktop.login1";
    static constexpr QStringView loginPath = u"/org/freedesktop/login1";
    static constexpr QStringView loginInterface = u"org.freedesktop.login1.Manager";

    // `systemBus` is where logind speaks: the system bus, or a test's bus.
    explicit SessionEvents(const QDBusConnection &systemBus = QDBusConnection::systemBus(),
                           QObject *parent = nullptr);

    // Starts watching; again does nothing.
    void start();

Q_SIGNALS:
    void resumed();
    void networkReturned();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    QDBusConnection m_systemBus;
    bool m_started = false;
};
