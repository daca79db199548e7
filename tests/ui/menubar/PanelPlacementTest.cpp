#include "ui/menubar/PanelPlacement.h"

#include <QTest>

#include <algorithm>
#include <optional>

using OptionalPoint = std::optional<QPoint>;
Q_DECLARE_METATYPE(OptionalPoint)
using Screens = QList<PanelPlacement::Screen>;
Q_DECLARE_METATYPE(Screens)

namespace {
const QRect screen(0, 0, 1280, 800);
const QSize panel(300, 400);
} // namespace

class PanelPlacementTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldOpenNextToTheBarAndInsideTheWorkArea_data()
    {
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<OptionalPoint>("point");
        QTest::addColumn<QPoint>("expected");

        // A host that gives the item's top-left corner, two pixels below the
        // screen's edge, with no window manager to publish the bar: the panel
        // keeps clear of a bar of the usual thickness instead of covering it.
        QTest::newRow("top bar, item corner, no work area")
            << screen << OptionalPoint(QPoint(1270, 2)) << QPoint(980, 36);
        // The work area leaves the bar out: the panel starts right below it.
        QTest::newRow("top bar, work area below a 48 px bar")
            << QRect(0, 48, 1280, 752) << OptionalPoint(QPoint(1000, 24)) << QPoint(850, 52);
        // A click in the middle of a thick bar: clear of twice its distance.
        QTest::newRow("top bar, click in a 48 px bar, no work area")
            << screen << OptionalPoint(QPoint(600, 24)) << QPoint(450, 52);
        QTest::newRow("bottom bar") << QRect(0, 0, 1280, 768) << OptionalPoint(QPoint(640, 785))
                                    << QPoint(490, 364);
        QTest::newRow("left bar") << QRect(40, 0, 1240, 800) << OptionalPoint(QPoint(20, 400))
                                  << QPoint(44, 200);
        QTest::newRow("right bar, near the top of it")
            << screen << OptionalPoint(QPoint(1275, 150)) << QPoint(944, 0);
        // A point far from every edge is on no bar: right below it in the
        // upper half of the screen, right above it in the lower half.
        QTest::newRow("no bar, upper half") << screen << OptionalPoint(QPoint(640, 300)) << QPoint(490, 304);
        QTest::newRow("no bar, lower half") << screen << OptionalPoint(QPoint(640, 500)) << QPoint(490, 96);
        QTest::newRow("no bar, middle") << screen << OptionalPoint(QPoint(640, 400)) << QPoint(490, 0);
        QTest::newRow("no bar, just beyond a bar's reach")
            << screen << OptionalPoint(QPoint(100, 64)) << QPoint(0, 68);
        // Nothing known: the top right of the screen, below a bar there.
        QTest::newRow("no point") << screen << OptionalPoint() << QPoint(980, 36);
        QTest::newRow("no point, work area") << QRect(0, 27, 1280, 773) << OptionalPoint() << QPoint(980, 31);
    }

    void shouldOpenNextToTheBarAndInsideTheWorkArea()
    {
        QFETCH(QRect, workArea);
        QFETCH(OptionalPoint, point);
        QFETCH(QPoint, expected);

        const QPoint topLeft = PanelPlacement::topLeft(screen, workArea, panel, point);
        QCOMPARE(topLeft, expected);
        QVERIFY(workArea.contains(QRect(topLeft, panel)));
        // Never over the point the item was clicked at.
        if (point)
            QVERIFY(!QRect(topLeft, panel).contains(*point));
    }

    // Placed again with the same point after its height changed, the panel
    // keeps the edge next to the bar (or the point) and grows away from it,
    // as a shown panel does when its content loads.
    void shouldGrowAwayFromTheBar_data()
    {
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<QPoint>("point");

        QTest::newRow("bottom bar, no work area") << screen << QPoint(1260, 790);
        QTest::newRow("bottom bar, work area") << QRect(0, 0, 1280, 768) << QPoint(1260, 785);
        QTest::newRow("top bar") << QRect(0, 32, 1280, 768) << QPoint(1260, 16);
        QTest::newRow("left bar") << QRect(40, 0, 1240, 800) << QPoint(20, 700);
        QTest::newRow("right bar") << screen << QPoint(1275, 300);
        QTest::newRow("no bar, lower half") << screen << QPoint(640, 600);
    }

    void shouldGrowAwayFromTheBar()
    {
        QFETCH(QRect, workArea);
        QFETCH(QPoint, point);

        const QSize before(300, 179);
        const QSize after(300, 357);
        const QRect first(PanelPlacement::topLeft(screen, workArea, before, point), before);
        const QRect second(PanelPlacement::topLeft(screen, workArea, after, point), after);
        QVERIFY(workArea.contains(first));
        QVERIFY(workArea.contains(second));
        QVERIFY(!second.contains(point));
        // The edge that faces the point stays where it was.
        if (point.y() > first.bottom())
            QCOMPARE(second.bottom(), first.bottom());
        else if (point.y() < first.top())
            QCOMPARE(second.top(), first.top());
        else if (point.x() < first.left())
            QCOMPARE(second.left(), first.left());
        else
            QCOMPARE(second.right(), first.right());
    }

    // Hosts give the point in device pixels, which Qt's pixels are a screen's
    // ratio of, counted from the screen's top-left corner: at a ratio of 2 a
    // click in the middle of a 1280 px wide top bar opens the panel under it,
    // not against the screen's right edge.
    void shouldOpenUnderTheHostsPointOnScaledScreens_data()
    {
        QTest::addColumn<Screens>("screens");
        QTest::addColumn<QPoint>("hostPoint");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QPoint>("expected");

        const Screens wide{{QRect(0, 0, 1280, 800), 1}};
        const Screens scaled{{QRect(0, 0, 640, 400), 2}};
        // Two 1280×800 screens side by side, each at 2: Qt keeps the second
        // one's corner at x 1280, where the X server has it.
        const Screens twoScaled{{QRect(0, 0, 640, 400), 2}, {QRect(1280, 0, 640, 400), 2}};
        // A 1920×1080 screen at 1, and right of it a 2560×1440 one at 2.
        const Screens mixed{{QRect(0, 0, 1920, 1080), 1}, {QRect(1920, 0, 1280, 720), 2}};

        QTest::newRow("scale 1, top bar") << wide << QPoint(640, 10) << QPoint(640, 10) << QPoint(490, 36);
        QTest::newRow("scale 2, top bar") << scaled << QPoint(640, 10) << QPoint(320, 5) << QPoint(170, 36);
        QTest::newRow("scale 2, right end of a top bar")
            << scaled << QPoint(1270, 4) << QPoint(635, 2) << QPoint(340, 36);
        QTest::newRow("scale 2, bottom bar")
            << scaled << QPoint(640, 790) << QPoint(320, 395) << QPoint(170, 164);
        QTest::newRow("scale 1.5, last pixel of a top bar")
            << Screens{{QRect(0, 0, 1280, 720), 1.5}} << QPoint(1919, 10) << QPoint(1279, 7)
            << QPoint(980, 36);
        QTest::newRow("two screens at 2, the right one")
            << twoScaled << QPoint(1920, 10) << QPoint(1600, 5) << QPoint(1450, 36);
        QTest::newRow("two screens at 2, the left one")
            << twoScaled << QPoint(1000, 10) << QPoint(500, 5) << QPoint(340, 36);
        // Beyond the first screen's right edge in Qt's pixels, yet on the
        // second screen in device pixels: read on the second.
        QTest::newRow("scales 1 and 2, bottom bar of the second")
            << mixed << QPoint(3200, 1430) << QPoint(2560, 715) << QPoint(2410, 484);
        QTest::newRow("scales 1 and 2, top bar of the first")
            << mixed << QPoint(1900, 10) << QPoint(1900, 10) << QPoint(1620, 36);
        // (0, 0) is no point: the top right of the screen.
        QTest::newRow("scale 2, no point") << scaled << QPoint(0, 0) << QPoint(0, 0) << QPoint(340, 36);
    }

    void shouldOpenUnderTheHostsPointOnScaledScreens()
    {
        QFETCH(Screens, screens);
        QFETCH(QPoint, hostPoint);
        QFETCH(QPoint, point);
        QFETCH(QPoint, expected);

        QCOMPARE(PanelPlacement::fromDevicePixels(hostPoint, screens), point);
        const auto screen =
            std::find_if(screens.cbegin(), screens.cend(),
                         [&](const PanelPlacement::Screen &s) { return s.geometry.contains(point); });
        QVERIFY(screen != screens.cend());
        const QSize small(300, 200);
        const OptionalPoint at = point.isNull() ? OptionalPoint() : OptionalPoint(point);
        const QPoint topLeft = PanelPlacement::topLeft(screen->geometry, screen->geometry, small, at);
        QCOMPARE(topLeft, expected);
        if (at)
            QVERIFY(!QRect(topLeft, small).contains(point));
    }

    // A panel taller than the work area still starts inside it.
    void shouldKeepTheTopLeftInsideAnyWorkArea()
    {
        const QRect small(0, 30, 640, 200);
        const QPoint topLeft = PanelPlacement::topLeft(QRect(0, 0, 640, 230), small, panel, QPoint(600, 10));
        QVERIFY(small.contains(topLeft));
    }
};

QTEST_APPLESS_MAIN(PanelPlacementTest)
#include "PanelPlacementTest.moc"
