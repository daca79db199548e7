/*
 * Works out how long to wait before the next look from the outcomes reported to it; it runs no
 * timer itself. succeeded() and failed() update the failure count and the asked wait, and the
 * pause methods put an asked wait first.
 */
#include "FollowPolicy.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

FollowPolicy::FollowPolicy(Pauses pauses, Random random)
    : m_pauses(pauses)
    , m_random(std::move(random))
{}

double FollowPolicy::random() const
{
    return m_random ? m_random() : QRandomGenerator::global()->generateDouble();
}

void FollowPolicy::succeeded()
{
    m_failures = 0;
    m_asked.reset();
}

void FollowPolicy::failed(std::optional<std::chrono::seconds> askedWait, bool tooMany)
{
    ++m_failures;
    m_asked.reset();
    // An asked wait of 5 s becomes 60 s with the default limits.
    if (askedWait)
        m_asked = std::clamp<Milliseconds>(*askedWait, m_pauses.askedMin, m_pauses.askedMax);
    else if (tooMany)
        m_asked = m_pauses.tooManyDefault;
}

FollowPolicy::Milliseconds FollowPolicy::nextPause(bool timerRuns) const
{
    if (m_asked)
        return *m_asked;
    // With the defaults, the first failure gives 15 to 30 s; the sixth would reach 960 s and is
    // capped at 900.
    if (m_failures > 0) {
        // 15 s × 2ⁿ, with n past 16 no longer mattering against the cap.
        const double full = std::min(double(m_pauses.firstBackoff.count()) * std::exp2(std::min(m_failures, 16)),
                                     double(m_pauses.maxBackoff.count()));
        return Milliseconds(qint64(full * (0.5 + 0.5 * random())));
    }
    const Milliseconds base = timerRuns ? m_pauses.running : m_pauses.idle;
    // A jitter of 0.25 spreads 60 s over 45 to 75 s.
    return Milliseconds(qint64(double(base.count()) * (1.0 - m_pauses.jitter + 2.0 * m_pauses.jitter * random())));
}

std::optional<FollowPolicy::Milliseconds> FollowPolicy::catchUpPause() const
{
    if (m_asked)
        return std::nullopt;
    const double span = double((m_pauses.catchUpMax - m_pauses.catchUpMin).count());
    return m_pauses.catchUpMin + Milliseconds(qint64(span * random()));
}
