#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QImage>
#include <QList>
#include <QMetaType>

// One image of a StatusNotifierItem on the wire, D-Bus "(iiay)": width, height
// and the pixels row by row, each as four bytes A, R, G, B (ARGB32, not
// premultiplied, big-endian whatever the host's byte order).
struct StatusNotifierPixmap
{
    qint32 width = 0;
    qint32 height = 0;
    QByteArray bytes;

    // A null image gives an empty pixmap (0 x 0, no bytes).
    [[nodiscard]] static StatusNotifierPixmap fromImage(const QImage &image);

    friend bool operator==(const StatusNotifierPixmap &, const StatusNotifierPixmap &) = default;
};

QDBusArgument &operator<<(QDBusArgument &argument, const StatusNotifierPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &argument, StatusNotifierPixmap &pixmap);

Q_DECLARE_METATYPE(StatusNotifierPixmap)
