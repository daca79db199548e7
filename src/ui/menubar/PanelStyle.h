#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>

class QFrame;
class QLabel;
class QPushButton;
class QString;
class QWidget;

// The looks only the panel has, besides the shared ones in ui/common/Style.h:
// fixed-size fonts, dividers, project colour dots and the filled buttons.
// Sizes are logical pixels, one for each point of the panel's layout.
namespace PanelStyle {

// The system font at a fixed size.
[[nodiscard]] QFont fixedFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// A thin line across the full width.
[[nodiscard]] QFrame *divider(QWidget *parent = nullptr);
// A filled circle of the given diameter, crisp at the given scale.
[[nodiscard]] QPixmap dot(const QColor &colour, int diameter, qreal devicePixelRatio);
// A label showing dot(); its colour is kept in the "dotColour" property.
[[nodiscard]] QLabel *dotLabel(const QString &objectName, int diameter, QWidget *parent = nullptr);
void setDotColour(QLabel *label, const QColor &colour);

// A button filled with `tint`, white label, rounded.
void makeProminent(QPushButton *button, const QColor &tint);

} // namespace PanelStyle
