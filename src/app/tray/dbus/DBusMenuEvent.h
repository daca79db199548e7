#pragma once

#include <QDBusArgument>
#include <QDBusVariant>
#include <QMetaType>
#include <QString>

// One event of com.canonical.dbusmenu's EventGroup on the wire, D-Bus
// "(isvu)": the item's id, the event ("clicked", "hovered", "opened",
// "closed"), event data and the host's timestamp.
struct DBusMenuEvent
{
    qint32 id = 0;
    QString eventId;
    // Never an empty variant: QtDBus learns the struct's signature from a
    // default-constructed one, and an empty variant has no type to write.
    QDBusVariant data = QDBusVariant(QVariant(0));
    quint32 timestamp = 0;
};

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event);

Q_DECLARE_METATYPE(DBusMenuEvent)
