/*
 * Checks that symbols are drawn in exactly the colour asked for, at device resolution, and that
 * they can be told apart. Pixmaps from Icons are converted to one pixel format, and helpers then
 * test colour and coverage separately: the colour must fit each pixel's alpha, while counts of
 * alpha values show that something was drawn and how strongly. Icons obtained as QIcon go through
 * the same helpers and are also compared with the direct pixmap. Painting and the palette need a
 * QGuiApplication, so the program has its own main.
 */
#include "resources/Icons.h"

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QTest>

namespace {

// Every symbol the program asks for.
const QStringList symbolNames = {
    QStringLiteral("clock"),
    QStringLiteral("clock.fill"),
    QStringLiteral("clock.badge.exclamationmark"),
    QStringLiteral("clock.badge.questionmark"),
    QStringLiteral("arrow.clockwise"),
    QStringLiteral("gearshape"),
    QStringLiteral("key"),
    QStringLiteral("key.fill"),
    QStringLiteral("play.fill"),
    QStringLiteral("stop.fill"),
    QStringLiteral("exclamationmark.triangle"),
    QStringLiteral("info.circle"),
    QStringLiteral("eye"),
    QStringLiteral("eye.slash"),
    QStringLiteral("checkmark.circle"),
};

const QColor darkColour(0x1d, 0x1d, 0x1f);
// Its three channels all differ, so swapped red and blue would show up as stray pixels.
const QColor lightColour(0xf2, 0xe8, 0xd5);

// A single known 32-bit format lets scan lines be read as QRgb and images from different routes be
// compared directly.
QImage pixels(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Each pixel is the colour asked for at its own coverage (alpha); returns the
// first pixel that is not, as text, or an empty string.
QString strayPixel(const QImage &image, const QColor &colour)
{
    // The image must come from pixels(), as the cast below relies on its format. A blank image has
    // no stray pixel, so callers also check that something was drawn.
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The pixel's own alpha is used, so soft edges pass as long as their colour fits. Red
            // 0xf2 at alpha 128, for example, must be stored as 0x79, and a fully transparent
            // pixel must be 0.
            const QRgb expected =
                qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), qAlpha(line[x])));
            if (line[x] != expected)
                return QStringLiteral("(%1,%2) is #%3, expected #%4")
                    .arg(x)
                    .arg(y)
                    .arg(line[x], 8, 16, QLatin1Char('0'))
                    .arg(expected, 8, 16, QLatin1Char('0'));
        }
    }
    return {};
}

// Counts pixels with at least the given alpha. A minimum of 256 matches none, since alpha ends at
// 255.
int count(const QImage &image, int minimumAlpha)
{
    int result = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            result += qAlpha(image.pixel(x, y)) >= minimumAlpha ? 1 : 0;
    return result;
}

} // namespace

class IconsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldRenderEverySymbolInExactlyTheColourAsked_data();
    void shouldRenderEverySymbolInExactlyTheColourAsked();
    void shouldKeepEverySymbolDistinguishable();
    void shouldRenderIconsAtDeviceResolution_data();
    void shouldRenderIconsAtDeviceResolution();
    void shouldYieldNothingForAnUnknownName();
};

void IconsTest::shouldRenderEverySymbolInExactlyTheColourAsked_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QColor>("colour");
    for (const QString &name : symbolNames) {
        for (const qreal ratio : {1.0, 2.0}) {
            for (const auto &[label, colour] :
                 {std::pair{"dark", darkColour}, std::pair{"light", lightColour}}) {
                // Gives rows such as "clock @2x dark", so a failure names the symbol, scale and
                // colour.
                const QByteArray row = name.toUtf8() + " @" + QByteArray::number(ratio) + "x " + label;
                QTest::newRow(row.constData()) << name << ratio << colour;
            }
        }
    }
}

void IconsTest::shouldRenderEverySymbolInExactlyTheColourAsked()
{
    QFETCH(QString, name);
    QFETCH(qreal, ratio);
    QFETCH(QColor, colour);

    QVERIFY(Icons::exists(name));
    const QPixmap pixmap = Icons::pixmap(name, QSize(16, 16), ratio, colour);
    // The size is in device pixels: 16 by 16 at ratio 2 is 32 by 32. The ratio stored in the
    // pixmap brings it back to 16 logical pixels.
    QCOMPARE(pixmap.size(), QSize(16, 16) * ratio);
    QCOMPARE(pixmap.devicePixelRatio(), ratio);

    const QImage image = pixels(pixmap);
    // Must accompany the stray check, which an entirely transparent image would pass.
    QVERIFY2(count(image, 255) > 0, "nothing opaque was drawn");
    const QString stray = strayPixel(image, colour);
    QVERIFY2(stray.isEmpty(), qPrintable(stray));
}

void IconsTest::shouldKeepEverySymbolDistinguishable()
{
    // Compared at 2x, where each symbol has room for its details: two symbols
    // must differ clearly (one covered, the other not) in a fair number of pixels.
    QList<QImage> shapes;
    // All are drawn in black, so the shapes differ in alpha alone. 16 logical pixels at 2x give
    // the 32 by 32 that the loops below assume.
    for (const QString &name : symbolNames)
        shapes.append(pixels(Icons::pixmap(name, QSize(16, 16), 2.0, Qt::black)));

    for (qsizetype a = 0; a < shapes.size(); ++a) {
        // Starting after a compares each pair once and no symbol with itself.
        for (qsizetype b = a + 1; b < shapes.size(); ++b) {
            int differing = 0;
            // A difference has to exceed 160 of 255, so an edge pixel at 128 against an empty one
            // does not count. At least 12 of the 1024 pixels must differ that much.
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    differing +=
                        std::abs(qAlpha(shapes[a].pixel(x, y)) - qAlpha(shapes[b].pixel(x, y))) > 160;
            QVERIFY2(differing >= 12, qPrintable(QStringLiteral("%1 and %2 differ in only %3 pixels")
                                                     .arg(symbolNames[a], symbolNames[b])
                                                     .arg(differing)));
        }
    }
}

void IconsTest::shouldRenderIconsAtDeviceResolution_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QIcon::Mode>("mode");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("maximumAlpha");

    QTest::newRow("@1x") << 1.0 << QIcon::Normal << darkColour << 255;
    QTest::newRow("@2x") << 2.0 << QIcon::Normal << lightColour << 255;
    // 102 is 40 % of 255. Fading may lower the alpha but must leave the colour as asked.
    QTest::newRow("disabled, faded") << 2.0 << QIcon::Disabled << darkColour << 102;
    // An invalid colour stands for "none given"; the test then expects the palette's window text
    // colour.
    QTest::newRow("no colour: the palette's text") << 2.0 << QIcon::Normal << QColor() << 255;
}

void IconsTest::shouldRenderIconsAtDeviceResolution()
{
    QFETCH(qreal, ratio);
    QFETCH(QIcon::Mode, mode);
    QFETCH(QColor, colour);
    QFETCH(int, maximumAlpha);

    const QIcon icon = Icons::icon(QStringLiteral("clock"), colour);
    QVERIFY(!icon.isNull());
    const QPixmap pixmap = icon.pixmap(QSize(16, 16), ratio, mode);
    QCOMPARE(pixmap.size(), QSize(16, 16) * ratio);
    QCOMPARE(pixmap.devicePixelRatio(), ratio);

    const QColor expected =
        colour.isValid() ? colour : QGuiApplication::palette().color(QPalette::WindowText);
    const QImage image = pixels(pixmap);
    // Together these two checks fix the strongest alpha: for the disabled icon some pixel reaches
    // 102 and none reaches 103. At a maximum of 255 the second holds by itself.
    QVERIFY(count(image, maximumAlpha) > 0);
    QCOMPARE(count(image, maximumAlpha + 1), 0);
    const QString stray = strayPixel(image, expected);
    QVERIFY2(stray.isEmpty(), qPrintable(stray));

    // The disabled icon is left out because its faded alpha cannot match the full-strength pixmap.
    if (mode == QIcon::Normal) // rendered for the device, not scaled up
        QCOMPARE(image, pixels(Icons::pixmap(QStringLiteral("clock"), QSize(16, 16), ratio, expected)));
}

void IconsTest::shouldYieldNothingForAnUnknownName()
{
    // Shares its beginning with real symbols, so a lookup that settles for a partial match would
    // fail here.
    const QString unknown = QStringLiteral("clock.badge.nosuchthing");
    QVERIFY(!Icons::exists(unknown));
    QVERIFY(Icons::pixmap(unknown, QSize(16, 16), 1.0, Qt::black).isNull());
    QVERIFY(Icons::icon(unknown).isNull());
}

int main(int argc, char **argv)
{
    // Has to exist before any pixmap is made or the palette is read, and outlives the test object
    // declared after it.
    QGuiApplication app(argc, argv);
    IconsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "IconsTest.moc"
