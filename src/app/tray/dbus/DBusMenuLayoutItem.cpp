/*
 * Writes a menu layout tree to D-Bus and reads it back. Both operators recurse through the variant
 * around each child, so QtDBus must know the type before a node with children is sent.
 */
#include "DBusMenuLayoutItem.h"

#include <QDBusVariant>

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // The protocol nests children as variants, so the type does not recurse.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    // QVariant::fromValue() makes QtDBus call this operator again for the child, down to the
    // leaves.
    for (const DBusMenuLayoutItem &child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // A reused item would otherwise keep its old children in front of the new ones.
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant wrapped;
        argument >> wrapped;
        DBusMenuLayoutItem child;
        // QtDBus leaves a structure inside a variant undecoded, as a QDBusArgument, so the child
        // is read from that.
        wrapped.variant().value<QDBusArgument>() >> child;
        item.children.append(child);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}
