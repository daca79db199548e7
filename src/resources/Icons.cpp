/*
 * Draws SVG resources as single-colour icons at the exact pixel size needed. A QIcon holds an
 * engine that keeps just the name and colour, and each request for an image goes through
 * Icons::pixmap, which renders the shape and then recolours its pixels. Nothing is cached here, so
 * each call reads and renders the SVG again.
 */
#include "Icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <cmath>

namespace {

QString resourcePath(const QString &name)
{
    return QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
}

QColor resolved(const QColor &color)
{
    if (color.isValid())
        return color;
    return QGuiApplication::palette().color(QPalette::WindowText);
}

// Renders the SVG's shape and paints it in one colour.
class SymbolEngine : public QIconEngine
{
public:
    SymbolEngine(QString name, QColor color)
        : m_name(std::move(name))
        , m_color(std::move(color))
    {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // The device's own ratio makes the pixmap match its physical pixels, so drawing it into
        // the logical rect needs no stretching.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, Icons::pixmap(m_name, rect.size(), ratio, colorFor(mode)));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap result(size);
        result.fill(Qt::transparent);
        // A new pixmap has a ratio of 1, so paint() renders exactly size pixels here.
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return result;
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // The size arrives in device pixels, while Icons::pixmap takes a logical one and
        // multiplies by the scale again: 48 at scale 2 becomes 24 and renders as 48.
        Q_UNUSED(state)
        const QSize logical = (QSizeF(size) / scale).toSize();
        return Icons::pixmap(m_name, logical, scale, colorFor(mode));
    }

    QIconEngine *clone() const override { return new SymbolEngine(m_name, m_color); }
    QString key() const override { return QStringLiteral("TallivoSymbol"); }
    bool isNull() override { return !Icons::exists(m_name); }

private:
    // A disabled icon is the same colour, faded.
    [[nodiscard]] QColor colorFor(QIcon::Mode mode) const
    {
        // Resolved at each drawing and not when the icon is made, so an icon without a colour of
        // its own follows a palette change. An opaque colour fades from alpha 255 to 102.
        QColor color = resolved(m_color);
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.4f);
        return color;
    }

    QString m_name;
    QColor m_color;
};

} // namespace

QPixmap Icons::pixmap(const QString &name, QSize logicalSize, qreal devicePixelRatio, const QColor &color)
{
    if (logicalSize.isEmpty() || !exists(name))
        return {};
    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid())
        return {};
    const QSize device = (QSizeF(logicalSize) * devicePixelRatio).toSize();
    QImage image(device, QImage::Format_ARGB32_Premultiplied);
    // A new QImage's memory is uninitialized, and leftover alpha would show up as coverage below.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the loop reads and writes the image's pixels
        // directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keep the symbol's proportions, centred in the square it is given, on
        // whole device pixels so its pixel-aligned strokes stay crisp.
        const QSizeF fitted = QSizeF(renderer.defaultSize()).scaled(QSizeF(device), Qt::KeepAspectRatio);
        // A 32x21 symbol in a 32x32 image leaves 11 spare rows; half is 5.5, floored to 5 so that
        // the drawing starts on a whole pixel.
        const QPointF offset(std::floor((device.width() - fitted.width()) / 2.0),
                             std::floor((device.height() - fitted.height()) / 2.0));
        renderer.render(&painter, QRectF(offset, fitted));
    }
    // Only the coverage is kept: each pixel becomes the colour at that
    // coverage, computed here rather than composited so no pixel drifts from it.
    const QRgb rgb = color.rgb();
    const int alpha = color.alpha();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Adding 127 rounds to the nearest value: a pixel of alpha 129 in a colour of alpha
            // 102 gives (13158 + 127) / 255 = 52, where plain division gives 51.
            const int coverage = (qAlpha(line[x]) * alpha + 127) / 255;
            // The image format stores premultiplied colours, so the channels must be scaled by the
            // coverage before they are written back.
            line[x] = qPremultiply(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), coverage));
        }
    }
    QPixmap result = QPixmap::fromImage(std::move(image));
    // Without the ratio, a 24-pixel symbol rendered at 2 would be laid out as 48 logical pixels
    // wide.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QIcon Icons::icon(const QString &name, const QColor &color)
{
    // QIcon takes ownership of the engine.
    return QIcon(new SymbolEngine(name, color));
}

bool Icons::exists(const QString &name)
{
    return QFile::exists(resourcePath(name));
}
