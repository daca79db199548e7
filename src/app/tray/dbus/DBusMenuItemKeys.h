#pragma once

#include <QDBusArgument>
#include <QMetaType>
#include <QStringList>

// Names of properties of one com.canonical.dbusmenu item on the wire, D-Bus
// "(ias)": in ItemsPropertiesUpdated, the properties that went back to their
// defaults.
struct DBusMenuItemKeys
{
    qint32 id = 0;
    QStringList names;

    friend bool operator==(const DBusMenuItemKeys &, const DBusMenuItemKeys &) = default;
};

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemKeys &keys);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemKeys &keys);

Q_DECLARE_METATYPE(DBusMenuItemKeys)
