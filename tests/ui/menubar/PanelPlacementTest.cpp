#include "ui/menubar/PanelPlacement.h"

#include <QTest>

#include <optional>

using OptionalPoint = std::optional<QPoint>;
Q_DECLARE_METATYPE(OptionalPoint)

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
