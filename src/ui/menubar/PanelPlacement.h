#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// Where the panel opens: next to the point where the tray item was clicked, on
// the side away from the bar the item sits on, and inside the screen's work
// area.
//
// The bar is taken to lie along the screen edge nearest the point, when the
// point is within a bar's reach (twice minimumBarThickness) of an edge; the top
// and bottom edges come first. When the work area (what the window manager
// publishes) already leaves that bar out, the panel starts at the work area's
// edge; where the work area reaches the screen's edge there (no window manager
// publishes one, say), the panel keeps clear of a bar as thick as twice the
// point's distance from the edge (hosts give the item's corner or the click),
// and at least minimumBarThickness. A point beyond a bar's reach of every edge
// is on no bar: the panel opens right below it, or right above it in the lower
// half of the screen.
//
// The same point with a new size keeps the panel's edge next to the bar (or
// the point) where it was: a panel above a bottom bar grows upwards.
namespace PanelPlacement {

inline constexpr int minimumBarThickness = 32;
inline constexpr int gap = 4;

// The panel's top-left corner. screen: the whole screen holding the point;
// workArea: its available part; point: absent when no host gave one, in
// which case the panel opens at the top right of the screen.
[[nodiscard]] QPoint topLeft(const QRect &screen, const QRect &workArea, const QSize &panel,
                             std::optional<QPoint> point);

// A screen as Qt has it: its geometry in device-independent pixels, and how
// many device pixels make one of those.
struct Screen
{
    QRect geometry;
    qreal devicePixelRatio = 1;
};

// A point a tray host gave in device pixels (the X server's), in the
// device-independent pixels Qt places windows in. On X11 Qt keeps each
// screen's top-left corner where the X server has it and divides distances
// within the screen by the screen's ratio, so a screen's device-pixel area
// starts at its geometry's top-left and is ratio times as large. The point is
// read on the screen whose area holds it, else on the nearest one. (0, 0),
// which hosts send when they know no point, stays (0, 0); without screens the
// point stays as it is.
[[nodiscard]] QPoint fromDevicePixels(const QPoint &point, const QList<Screen> &screens);

// The same with the application's screens.
[[nodiscard]] QPoint fromDevicePixels(const QPoint &point);

} // namespace PanelPlacement
