#pragma once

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

} // namespace PanelPlacement
