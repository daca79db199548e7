#include "PanelPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtGlobal>

#include <algorithm>
#include <limits>

namespace {
enum class Edge
{
    Top,
    Bottom,
    Left,
    Right,
    None, // the point is on no bar
};

// Bars along the top or bottom are the common case: a point within a bar's
// reach of those edges is taken to be on one, even in a corner nearer a side.
// A point beyond a bar's reach of every edge is on none.
Edge barEdge(const QRect &screen, const QPoint &point)
{
    const int reach = 2 * PanelPlacement::minimumBarThickness;
    const int top = point.y() - screen.top();
    const int bottom = screen.bottom() - point.y();
    const int left = point.x() - screen.left();
    const int right = screen.right() - point.x();
    if (std::min(top, bottom) < reach)
        return top <= bottom ? Edge::Top : Edge::Bottom;
    if (std::min(left, right) < reach)
        return left <= right ? Edge::Left : Edge::Right;
    return Edge::None;
}

// The screen's area in device pixels: its corner where Qt keeps it, its size
// scaled up.
QRect deviceArea(const PanelPlacement::Screen &screen)
{
    return {screen.geometry.topLeft(), screen.geometry.size() * screen.devicePixelRatio};
}

// How far a point lies outside a rectangle (0 inside), squared.
qint64 squaredDistance(const QRect &rect, const QPoint &point)
{
    const qint64 dx = std::max({rect.left() - point.x(), 0, point.x() - rect.right()});
    const qint64 dy = std::max({rect.top() - point.y(), 0, point.y() - rect.bottom()});
    return dx * dx + dy * dy;
}

// How far from the screen edge the bar reaches, judged from the point alone.
int assumedBarThickness(int distanceFromEdge)
{
    return std::max(2 * distanceFromEdge, PanelPlacement::minimumBarThickness);
}
} // namespace

QPoint PanelPlacement::topLeft(const QRect &screen, const QRect &workArea, const QSize &panel,
                               std::optional<QPoint> point)
{
    const QRect area = workArea.isValid() ? workArea : screen;
    const QPoint at = point.value_or(QPoint(area.right(), screen.top()));
    int x = at.x() - panel.width() / 2;
    int y = at.y() - panel.height() / 2;

    // Where the bar ends: the work area's edge when the window manager left the
    // bar out of it, else a guess from the point. Placed again with the same
    // point after a change of size, the panel keeps its edge next to the bar
    // and grows away from it.
    switch (barEdge(screen, at)) {
    case Edge::Top:
        y = (area.top() > screen.top() ? area.top()
                                       : screen.top() + assumedBarThickness(at.y() - screen.top())) +
            gap;
        break;
    case Edge::Bottom:
        y = (area.bottom() < screen.bottom()
                 ? area.bottom() + 1
                 : screen.bottom() + 1 - assumedBarThickness(screen.bottom() - at.y())) -
            gap - panel.height();
        break;
    case Edge::Left:
        x = (area.left() > screen.left() ? area.left()
                                         : screen.left() + assumedBarThickness(at.x() - screen.left())) +
            gap;
        break;
    case Edge::Right:
        x = (area.right() < screen.right()
                 ? area.right() + 1
                 : screen.right() + 1 - assumedBarThickness(screen.right() - at.x())) -
            gap - panel.width();
        break;
    case Edge::None:
        // Right next to the point: below it in the upper half of the screen,
        // above it in the lower half, where there is more room that way.
        y = at.y() <= screen.center().y() ? at.y() + gap : at.y() - gap - panel.height();
        break;
    }

    // Inside the work area, however big the panel; the top-left corner wins.
    x = std::max(area.left(), std::min(x, area.right() + 1 - panel.width()));
    y = std::max(area.top(), std::min(y, area.bottom() + 1 - panel.height()));
    return {x, y};
}

QPoint PanelPlacement::fromDevicePixels(const QPoint &point, const QList<Screen> &screens)
{
    if (point.isNull() || screens.isEmpty())
        return point;
    const Screen *nearest = nullptr;
    qint64 nearestDistance = std::numeric_limits<qint64>::max();
    for (const Screen &screen : screens) {
        const qint64 distance = squaredDistance(deviceArea(screen), point);
        if (distance < nearestDistance) {
            nearest = &screen;
            nearestDistance = distance;
        }
    }
    // Rounded as Qt rounds its own conversions (the pointer's position).
    const QPoint origin = nearest->geometry.topLeft();
    return origin + (point - origin) / (nearest->devicePixelRatio > 0 ? nearest->devicePixelRatio : 1);
}

QPoint PanelPlacement::fromDevicePixels(const QPoint &point)
{
    QList<Screen> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append({screen->geometry(), screen->devicePixelRatio()});
    return fromDevicePixels(point, screens);
}
