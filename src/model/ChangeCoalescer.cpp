#include "ChangeCoalescer.h"

ChangeCoalescer::ChangeCoalescer(QObject *parent)
    : QObject(parent)
{}

void ChangeCoalescer::schedule()
{
    if (m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pending = false;
            Q_EMIT changed();
        },
        Qt::QueuedConnection);
}
