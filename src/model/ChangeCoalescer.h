#pragma once

#include <QObject>
#include <QPointer>

class QAbstractEventDispatcher;

// Turns any number of will-change notifications into one changed() signal,
// emitted once the current turn of the event loop is over, when the new values
// are in place. Views connect their re-render to changed().
//
// The turn's end is taken from the thread's event dispatcher (its awake() and
// aboutToBlock() signals), so a change costs no wakeup of its own: the label
// that follows the one-second ticker redraws in the same wakeup as the tick.
// Without a dispatcher the signal is posted instead.
class ChangeCoalescer : public QObject
{
    Q_OBJECT

public:
    explicit ChangeCoalescer(QObject *parent = nullptr);

    // Listens to a will-change signal of `source`, e.g.
    // observe(&state, &AppState::objectWillChange).
    template <typename Source, typename Signal>
    void observe(Source *source, Signal signal)
    {
        connect(source, signal, this, &ChangeCoalescer::schedule);
    }

    // A change is due: changed() follows once this turn of the loop is over.
    void schedule();

Q_SIGNALS:
    void changed();

private:
    void flush();

    QPointer<QAbstractEventDispatcher> m_dispatcher;
    bool m_pending = false;
};
