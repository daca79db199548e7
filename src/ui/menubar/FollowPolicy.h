#pragma once

#include <chrono>
#include <functional>
#include <optional>

// The pauses FollowPolicy works with.
struct FollowPauses
{
    std::chrono::milliseconds running{60'000};
    std::chrono::milliseconds idle{300'000};
    double jitter = 0.25;
    std::chrono::milliseconds firstBackoff{15'000}; // the base: × 2ⁿ after the n-th failure
    std::chrono::milliseconds maxBackoff{900'000};
    std::chrono::milliseconds askedMin{60'000};
    std::chrono::milliseconds askedMax{3'600'000};
    std::chrono::milliseconds tooManyDefault{60'000};
    std::chrono::milliseconds catchUpMin{2'000};
    std::chrono::milliseconds catchUpMax{15'000};
};

// When the closed panel looks at the service next: a minute (±25 %) while a
// timer runs, five minutes while none does; after the n-th failure in a row a
// random wait between half and the whole of 15 s × 2ⁿ, at most 15 minutes;
// a wait the service asked for (Retry-After on a 429 or 503) taken as asked,
// from a minute to an hour, and a minute for a 429 that named none. A wake and
// the network's return are caught up with after a random 2 to 15 seconds, so
// that a million clients coming back together do not all ask in the same
// second. The randomness is injected for the tests.
class FollowPolicy
{
public:
    using Random = std::function<double()>; // uniform in [0, 1)
    using Milliseconds = std::chrono::milliseconds;

    using Pauses = FollowPauses;

    explicit FollowPolicy(Pauses pauses = {}, Random random = {});

    // A look answered.
    void succeeded();
    // A look failed; `askedWait`: the service's Retry-After; `tooMany`: it
    // answered 429.
    void failed(std::optional<std::chrono::seconds> askedWait, bool tooMany);

    // The pause before the next look.
    [[nodiscard]] Milliseconds nextPause(bool timerRuns) const;
    // The pause before catching up after a wake or the network's return;
    // none while the service asked to wait longer.
    [[nodiscard]] std::optional<Milliseconds> catchUpPause() const;
    // The wait the service asked for, while it counts.
    [[nodiscard]] std::optional<Milliseconds> askedWait() const { return m_asked; }
    [[nodiscard]] int failuresInARow() const { return m_failures; }
    [[nodiscard]] const Pauses &pauses() const { return m_pauses; }

private:
    [[nodiscard]] double random() const;

    Pauses m_pauses;
    Random m_random;
    int m_failures = 0;
    std::optional<Milliseconds> m_asked;
};
