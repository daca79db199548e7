#pragma once

#include "StatusNotifierPixmap.h"

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

// The tooltip of a StatusNotifierItem on the wire, D-Bus "(sa(iiay)ss)"): an
// icon name, icon images, a title and a text.
struct StatusNotifierToolTip
{
    QString iconName;
    QList<StatusNotifierPixmap> iconPixmaps;
    QString title;
    QString text;

    friend bool operator==(const StatusNotifierToolTip &, const StatusNotifierToolTip &) = default;
};

QDBusArgument &operator<<(QDBusArgument &argument, const StatusNotifierToolTip &toolTip);
const QDBusArgument &operator>>(const QDBusArgument &argument, StatusNotifierToolTip &toolTip);

Q_DECLARE_METATYPE(StatusNotifierToolTip)
