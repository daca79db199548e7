/*
 * Turns a QImage into the pixel bytes of the wire format and marshals them. fromImage() fixes the
 * byte order once, so the operators only pass the three fields on, in the same order both ways.
 */
#include "StatusNotifierPixmap.h"

StatusNotifierPixmap StatusNotifierPixmap::fromImage(const QImage &image)
{
    if (image.isNull())
        return {};
    // The loop below reads whole QRgb values, which is valid only for a 32-bit format; this one
    // also undoes premultiplied alpha.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierPixmap pixmap{.width = argb.width(), .height = argb.height(), .bytes = {}};
    // The width is widened first so that the product is not computed in int; a 22 x 22 image
    // reserves 1936 bytes.
    pixmap.bytes.reserve(qsizetype(argb.width()) * argb.height() * 4);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = row[x];
            // Taking the channels out by value, not copying memory, gives the same order on each
            // host: 0x80FF0000 becomes 80 FF 00 00.
            pixmap.bytes.append(char(qAlpha(pixel)));
            pixmap.bytes.append(char(qRed(pixel)));
            pixmap.bytes.append(char(qGreen(pixel)));
            pixmap.bytes.append(char(qBlue(pixel)));
        }
    }
    return pixmap;
}

QDBusArgument &operator<<(QDBusArgument &argument, const StatusNotifierPixmap &pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, StatusNotifierPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}
