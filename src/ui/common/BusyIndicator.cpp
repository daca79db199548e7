/*
 * Draws a faint ring with a stronger arc that turns while the widget is shown. A timer moves the
 * angle and asks for a repaint, and the paint reads that angle. Showing and hiding the widget
 * start and stop the timer.
 */
#include "BusyIndicator.h"

#include <QPainter>
#include <QPalette>

BusyIndicator::BusyIndicator(int diameter, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Loading"));
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 50 ms make a full turn in 600 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

QSize BusyIndicator::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = qMax(2.0, m_diameter / 10.0);
    const QRectF circle = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // The active text colour, also where the indicator stands in the label of
    // a button that is disabled while the work runs.
    const QColor text = palette().color(QPalette::Active, QPalette::WindowText);
    QColor track = text;
    track.setAlphaF(0.15f);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(circle);
    QColor arc = text;
    arc.setAlphaF(0.6f);
    painter.setPen(QPen(arc, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree, counter-clockwise, so the minus turns the arc clockwise.
    painter.drawArc(circle, -m_angle * 16, 100 * 16);
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}
