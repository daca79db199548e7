#include "TimerTick.h"

TimerTick::TimerTick(QObject *parent)
    : QObject(parent)
    , m_tick(QDateTime::currentDateTimeUtc())
{
    // Precise: the default coarse timer may drift by up to 5% per tick, and the
    // label's seconds would visibly skip.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &TimerTick::onTimeout);
    m_timer.start();
}

void TimerTick::onTimeout()
{
    Q_EMIT objectWillChange();
    m_tick = QDateTime::currentDateTimeUtc();
}
