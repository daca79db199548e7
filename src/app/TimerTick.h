#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

// The program's one-second ticker: publishes the passing of time so that the
// tray label can recompute the running time. Every tick first emits
// objectWillChange() and then sets tick() to the current instant.
// Lives on the UI thread; its timer stops when the ticker is destroyed.
class TimerTick : public QObject
{
    Q_OBJECT

public:
    explicit TimerTick(QObject *parent = nullptr);

    // The instant of the latest tick (of construction before the first).
    [[nodiscard]] QDateTime tick() const { return m_tick; }

Q_SIGNALS:
    void objectWillChange();

private:
    void onTimeout();

    QDateTime m_tick;
    QTimer m_timer; // a member: destroying the ticker destroys (and stops) it
};
