#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QVariantMap>

// One node of a com.canonical.dbusmenu layout on the wire, D-Bus "(ia{sv}av)":
// the item's id, its properties (only those that differ from the protocol's
// defaults) and its children, each child wrapped in a variant.
struct DBusMenuLayoutItem
{
    qint32 id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;

    friend bool operator==(const DBusMenuLayoutItem &, const DBusMenuLayoutItem &) = default;
};

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayoutItem &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayoutItem &item);

Q_DECLARE_METATYPE(DBusMenuLayoutItem)
