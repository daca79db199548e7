#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// Tells the user of a failure when no window of ours is open to show it: a
// desktop notification through org.freedesktop.Notifications. Each one
// replaces the previous one of ours rather than stacking. Without a
// notification server nothing is shown here; the tray item's symbol and
// tooltip say it anyway.
//
// Never blocks: the call is answered on the event loop. UI thread only.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView serviceName = u"org.freedesktop.Notifications";
    static constexpr QStringView objectPath = u"/org/freedesktop/Notifications";

    explicit DesktopNotifier(const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    void notify(const QString &message);

private:
    void send(const QString &message);

    QDBusConnection m_bus;
    enum class Markup
    {
        Unknown,
        Read, // the server reads markup in the body: our plain text is escaped
        Plain,
    } m_markup = Markup::Unknown;
    uint m_lastId = 0; // the server's id of our latest notification, to replace
};
