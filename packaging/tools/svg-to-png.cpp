// Renders an SVG icon to a square PNG of the given size, for the icon sizes
// of the hicolor theme that are installed as pixels:
//   tallivo-svg-to-png <input.svg> <size> <output.png>
// It runs at build time, so it needs no display: SVG and raster painting only.

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Painting into an image needs no display, nor a GUI application.
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool sizeRead = false;
    const int size = arguments.size() == 4 ? arguments.at(2).toInt(&sizeRead) : 0;
    if (!sizeRead || size < 1 || size > 4096) {
        std::fprintf(stderr, "usage: tallivo-svg-to-png <input.svg> <size> <output.png>\n");
        return 2;
    }

    QSvgRenderer renderer(arguments.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "not an SVG image: %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Keep the drawing's proportions, centred in the square.
        const QSizeF fitted = QSizeF(renderer.defaultSize()).scaled(QSizeF(size, size), Qt::KeepAspectRatio);
        renderer.render(&painter,
                        QRectF(QPointF((size - fitted.width()) / 2, (size - fitted.height()) / 2), fitted));
    }
    if (!image.convertToFormat(QImage::Format_ARGB32).save(arguments.at(3), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(arguments.at(3)));
        return 1;
    }
    return 0;
}
