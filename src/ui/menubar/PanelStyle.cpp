#include "PanelStyle.h"

#include "resources/Icons.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

QFont PanelStyle::font(TextStyle style)
{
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

QFont PanelStyle::fixedFont(int pixelSize, QFont::Weight weight, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QColor PanelStyle::secondary()
{
    QColor colour = QApplication::palette().color(QPalette::WindowText);
    colour.setAlphaF(0.6f);
    return colour;
}

QColor PanelStyle::accent()
{
    return QApplication::palette().color(QPalette::Highlight);
}

QColor PanelStyle::orange()
{
    return QColor(255, 149, 0);
}

QColor PanelStyle::green()
{
    return QColor(40, 167, 69);
}

QColor PanelStyle::red()
{
    return QColor(220, 53, 69);
}

QColor PanelStyle::gray()
{
    return QColor(142, 142, 147);
}

QLabel *PanelStyle::plainLabel(const QString &objectName, TextStyle style, bool secondaryColour,
                               QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font(style));
    if (secondaryColour)
        setTextColour(label, secondary());
    return label;
}

void PanelStyle::setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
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
    colour.setAlphaF(0.15f);
    palette.setColor(QPalette::WindowText, colour);
    line->setPalette(palette);
    return line;
}

QAbstractButton *PanelStyle::symbolButton(const QString &objectName, const QString &symbol,
                                          const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIcon(Icons::icon(symbol));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPixmap PanelStyle::dot(const QColor &colour, int diameter, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(diameter, diameter) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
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
    label->setProperty("dotColour", colour);
    label->setPixmap(dot(colour, label->property("dotDiameter").toInt(), label->devicePixelRatioF()));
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
