/*
 * Holds the timer's state as a variant whose active alternative is the kind, so an entry or a
 * message exists only in the state it belongs to.
 */
#include "TimerState.h"

TimerState::TimerState(Value value)
    : m_value(std::move(value))
{}

TimerState TimerState::running(TimeEntry entry)
{
    return TimerState(Running{std::move(entry)});
}

TimerState TimerState::error(QString message)
{
    return TimerState(Error{std::move(message)});
}

TimerState TimerState::idle()
{
    return TimerState(Idle{});
}

TimerState TimerState::loading()
{
    return TimerState(Loading{});
}

TimerState::Kind TimerState::kind() const
{
    // Relies on Kind and the variant listing their states in the same order: Idle is 2 in both.
    // Reordering one alone would mislabel states.
    return static_cast<Kind>(m_value.index());
}

const TimeEntry &TimerState::entry() const
{
    // Where asserts are compiled out, a wrong kind makes std::get throw std::bad_variant_access.
    Q_ASSERT(kind() == Kind::Running);
    return std::get<Running>(m_value).entry;
}

const QString &TimerState::message() const
{
    Q_ASSERT(kind() == Kind::Error);
    return std::get<Error>(m_value).message;
}

bool operator==(const TimerState &a, const TimerState &b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case TimerState::Kind::Running:
        // An edited description or start under the same id still compares equal, so this cannot
        // detect such changes.
        return a.entry().id == b.entry().id;
    case TimerState::Kind::Error:
        return a.message() == b.message();
    case TimerState::Kind::Idle:
    case TimerState::Kind::Loading:
        return true;
    }
    return false;
}
