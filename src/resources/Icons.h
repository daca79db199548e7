#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

// Our own monochrome icons, one per symbol name the program uses ("clock",
// "clock.fill", "gearshape", "play.fill", ...). Each is an SVG in the
// resources, drawn in one style and painted in the colour asked for, so the
// same symbol reads on dark and light panels.
namespace Icons {

// The symbol at the given logical size and device pixel ratio, painted in
// `color`. A name without an icon yields a null pixmap.
[[nodiscard]] QPixmap pixmap(const QString &name, QSize logicalSize, qreal devicePixelRatio,
                             const QColor &color);

// The symbol as an icon for widgets, rendered crisply at whatever size and
// scale a widget asks for, in `color` (an invalid colour: the application
// palette's text colour).
[[nodiscard]] QIcon icon(const QString &name, const QColor &color = QColor());

// Whether an icon exists for the name.
[[nodiscard]] bool exists(const QString &name);

} // namespace Icons
