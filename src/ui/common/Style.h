#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QAbstractButton;
class QLabel;
class QString;
class QWidget;

// The look both windows share: text styles by role, the named colours, plain
// labels and symbol buttons. Sizes are logical pixels.
namespace Style {

// The type ramp, from the largest to the smallest.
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

// The dimmed text colour.
[[nodiscard]] QColor secondary();
// The highlight colour.
[[nodiscard]] QColor accent();
[[nodiscard]] QColor orange();
[[nodiscard]] QColor green();
[[nodiscard]] QColor red();
[[nodiscard]] QColor gray();

// A label for text from the service or the user: shown literally, never as
// markup. The first keeps the font it inherits; the second takes the role's
// font and, when asked, the dimmed colour.
[[nodiscard]] QLabel *plainLabel(const QString &objectName, QWidget *parent = nullptr);
[[nodiscard]] QLabel *plainLabel(const QString &objectName, TextStyle style, bool secondaryColour,
                                 QWidget *parent = nullptr);

// Sets one colour of a widget for its enabled states; a disabled widget keeps
// the dimmed look of the desktop's style.
void setColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour);
// Sets the colour of a widget's text (label, button or field), as setColour().
void setTextColour(QWidget *widget, const QColor &colour);

// A flat button showing only its symbol, with the tooltip as its accessible name.
[[nodiscard]] QAbstractButton *symbolButton(const QString &objectName, const QString &symbol,
                                            const QString &tooltip, QWidget *parent = nullptr);

} // namespace Style
