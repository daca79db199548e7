#include "ChangeCoalescer.h"

#include <QAbstractEventDispatcher>
#include <QScopeGuard>
#include <QThread>

namespace {
// How many changed() signals are being delivered on this thread right now.
thread_local int redrawsUnderway = 0;
} // namespace

ChangeCoalescer::ChangeCoalescer(QObject *parent)
    : QObject(parent)
{}

void ChangeCoalescer::schedule()
{
    if (m_pending)
        return;
    m_pending = true;

    if (!m_dispatcher) {
        m_dispatcher = QAbstractEventDispatcher::instance(thread());
        if (m_dispatcher) {
            // The dispatcher says awake() when it has handled a batch of events
            // (or, when not waiting, before it handles the next) and
            // aboutToBlock() before it waits: both are ends of a turn, and
            // both come without a wakeup of their own.
            connect(m_dispatcher, &QAbstractEventDispatcher::awake, this, &ChangeCoalescer::flush);
            connect(m_dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &ChangeCoalescer::flush);
        }
    }
    // A change made while views redraw (one view's redraw writing what another
    // shows) may come after the dispatcher has passed this coalescer at this
    // end of a turn: it is posted, so that it never waits for the next event.
    if (!m_dispatcher || redrawsUnderway > 0)
        QMetaObject::invokeMethod(this, &ChangeCoalescer::flush, Qt::QueuedConnection);
}

void ChangeCoalescer::flush()
{
    if (!m_pending)
        return;
    m_pending = false;
    ++redrawsUnderway;
    const auto done = qScopeGuard([] { --redrawsUnderway; });
    Q_EMIT changed();
}
