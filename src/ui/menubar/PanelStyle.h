#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>

class QAbstractButton;
class QFrame;
class QLabel;
class QPushButton;
class QString;
class QWidget;

// The panel's look, in one place: text styles by role, the named colours, and
// the few control looks the panel uses. Sizes are logical pixels, one for each
// point of the panel's layout.
namespace PanelStyle {

enum class TextStyle
{
    LargeTitle,
    Title,
    Title3,
    Headline,
    Body,
    Caption,
    Caption2
};

[[nodiscard]] QFont font(TextStyle style);
// The system font at a fixed size.
[[nodiscard]] QFont fixedFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// The dimmed text colour.
[[nodiscard]] QColor secondary();
// The highlight colour.
[[nodiscard]] QColor accent();
[[nodiscard]] QColor orange();
[[nodiscard]] QColor green();
[[nodiscard]] QColor red();
[[nodiscard]] QColor gray();

// A label for text from the service or the user: shown literally, never as markup.
[[nodiscard]] QLabel *plainLabel(const QString &objectName, TextStyle style, bool secondaryColour,
                                 QWidget *parent = nullptr);
// Sets a label's text colour.
void setTextColour(QWidget *widget, const QColor &colour);
// A thin line across the full width.
[[nodiscard]] QFrame *divider(QWidget *parent = nullptr);
// A button showing only its symbol, with the tooltip as its accessible name.
[[nodiscard]] QAbstractButton *symbolButton(const QString &objectName, const QString &symbol,
                                            const QString &tooltip, QWidget *parent = nullptr);
// A filled circle of the given diameter, crisp at the given scale.
[[nodiscard]] QPixmap dot(const QColor &colour, int diameter, qreal devicePixelRatio);
// A label showing dot(); its colour is kept in the "dotColour" property.
[[nodiscard]] QLabel *dotLabel(const QString &objectName, int diameter, QWidget *parent = nullptr);
void setDotColour(QLabel *label, const QColor &colour);

// A button filled with `tint`, white label, rounded.
void makeProminent(QPushButton *button, const QColor &tint);

} // namespace PanelStyle
