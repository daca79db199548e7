/*
 * Makes fonts, colours, labels and buttons for the widgets; fonts and some colours start from the
 * application's current font and palette. Nothing is cached between calls. A colour read from the
 * palette is a snapshot: a widget given one keeps it until it is set again. Text colours go
 * through setTextColour(), which calls setColour() once per role.
 */
#include "Style.h"

#include "resources/Icons.h"

#include <QApplication>
#include <QLabel>
#include <QToolButton>

QFont Style::font(TextStyle style)
{
    // Family and other traits stay the application's; a pixel size replaces its point size.
    QFont font = QApplication::font();
    switch (style) {
    case TextStyle::LargeTitle:
        font.setPixelSize(26);
        break;
    case TextStyle::Title:
        font.setPixelSize(22);
        break;
    case TextStyle::Title3:
        font.setPixelSize(15);
        break;
    case TextStyle::Headline:
        font.setPixelSize(13);
        // Same size as Body, so the weight alone tells them apart.
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::Body:
        font.setPixelSize(13);
        break;
    case TextStyle::Caption:
        font.setPixelSize(11);
        break;
    case TextStyle::Caption2:
        font.setPixelSize(10);
        break;
    }
    return font;
}

QColor Style::secondary()
{
    QColor colour = QApplication::palette().color(QPalette::WindowText);
    colour.setAlphaF(0.6f);
    return colour;
}

QColor Style::accent()
{
    return QApplication::palette().color(QPalette::Highlight);
}

QColor Style::orange()
{
    return QColor(255, 149, 0);
}

QColor Style::green()
{
    return QColor(40, 167, 69);
}

QColor Style::red()
{
    return QColor(220, 53, 69);
}

QColor Style::gray()
{
    return QColor(142, 142, 147);
}

QLabel *Style::plainLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *Style::plainLabel(const QString &objectName, TextStyle style, bool secondaryColour, QWidget *parent)
{
    QLabel *label = plainLabel(objectName, parent);
    label->setFont(font(style));
    if (secondaryColour)
        setTextColour(label, secondary());
    return label;
}

void Style::setColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    // Starts from the widget's present palette, so the roles set by earlier calls survive.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
    widget->setPalette(palette);
}

void Style::setTextColour(QWidget *widget, const QColor &colour)
{
    // Labels draw with WindowText, buttons with ButtonText and fields with Text; setting all three
    // suits each kind.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        setColour(widget, role, colour);
}

QAbstractButton *Style::symbolButton(const QString &objectName, const QString &symbol, const QString &tooltip,
                                     QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIcon(Icons::icon(symbol));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(tooltip);
    // The button has no text of its own for a screen reader to read.
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
