#pragma once

#include <QDBusArgument>
#include <QMetaType>
#include <QVariantMap>

// The properties of one com.canonical.dbusmenu item on the wire, D-Bus
// "(ia{sv})": what GetGroupProperties answers and ItemsPropertiesUpdated
// announces.
struct DBusMenuItemProperties
{
    qint32 id = 0;
    QVariantMap properties;

    friend bool operator==(const DBusMenuItemProperties &, const DBusMenuItemProperties &) = default;
};

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemProperties &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemProperties &item);

Q_DECLARE_METATYPE(DBusMenuItemProperties)
