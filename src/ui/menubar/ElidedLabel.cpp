/*
 * Draws one line of text, shortened to the current width, while the tooltip and accessible name
 * are given all of it. The shortening is worked out at each paint, so a resize leaves no stored
 * result to update.
 */
#include "ElidedLabel.h"

#include <QPainter>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    // Alignment does not change the size hints, so a repaint is enough.
    update();
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setToolTip(text);
    setAccessibleName(text);
    // sizeHint() depends on the text, so the layout must ask again.
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    // Asks for little width: it takes what its row gives and elides the rest,
    // instead of widening the panel.
    return {qMin(fontMetrics().horizontalAdvance(m_text), fontMetrics().averageCharWidth() * 8),
            fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), m_alignment | Qt::AlignVCenter, shownText());
}
