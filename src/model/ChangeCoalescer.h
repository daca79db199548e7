#pragma once

#include <QObject>

// Turns any number of will-change notifications into one changed() signal,
// emitted on a later turn of the event loop, when the new values are in place.
// Views connect their re-render to changed().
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
    bool m_pending = false;
};
