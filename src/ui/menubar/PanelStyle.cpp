/*
 * Makes the panel's fixed-size fonts, divider lines, round colour dots and tinted buttons. A dot
 * label carries its state in dynamic properties: dotLabel() stores the diameter, and
 * setDotColour() reads it back, draws the circle through dot() and records the colour and scale it
 * drew with. A label given to setDotColour() therefore has to come from dotLabel().
 */
#include "PanelStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

QFont PanelStyle::fixedFont(int pixelSize, QFont::Weight weight, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFrame *PanelStyle::divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setObjectName(u"divider"_s);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    QColor colour = palette.color(QPalette::WindowText);
    // A plain HLine is drawn in the WindowText colour; at 15 % opacity it stays faint on light and
    // dark palettes alike.
    colour.setAlphaF(0.15f);
    palette.setColor(QPalette::WindowText, colour);
    line->setPalette(palette);
    return line;
}

QPixmap PanelStyle::dot(const QColor &colour, int diameter, qreal devicePixelRatio)
{
    // Allocated in device pixels, painted in logical ones: diameter 6 at ratio 2 gives 12 by 12
    // pixels, which the 6-wide ellipse fills.
    QPixmap pixmap(QSize(diameter, diameter) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined, so the corners around the circle must be cleared.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, diameter, diameter));
    return pixmap;
}

QLabel *PanelStyle::dotLabel(const QString &objectName, int diameter, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(objectName);
    label->setFixedSize(diameter, diameter);
    label->setProperty("dotDiameter", diameter);
    return label;
}

void PanelStyle::setDotColour(QLabel *label, const QColor &colour)
{
    // The panel renders every second while a timer runs: the same colour at
    // the same scale keeps the pixmap it has, and the label is not redrawn.
    const qreal ratio = label->devicePixelRatioF();
    // Invalid until the first colour is set, so the first call draws.
    const QVariant shown = label->property("dotColour");
    if (shown.isValid() && shown.value<QColor>() == colour && label->property("dotRatio").toReal() == ratio)
        return;
    label->setProperty("dotColour", colour);
    label->setProperty("dotRatio", ratio);
    label->setPixmap(dot(colour, label->property("dotDiameter").toInt(), ratio));
}

void PanelStyle::makeProminent(QPushButton *button, const QColor &tint)
{
    button->setStyleSheet(
        uR"(QPushButton { background-color: %1; color: white; border: none; border-radius: 6px; padding: 5px 12px; }
QPushButton:hover { background-color: %2; }
QPushButton:pressed { background-color: %3; }
QPushButton:focus { outline: none; border: 2px solid %4; })"_s.arg(
            tint.name(), tint.lighter(110).name(), tint.darker(115).name(), tint.darker(140).name()));
    button->setCursor(Qt::PointingHandCursor);
}
