#pragma once

#include "TimeEntry.h"

#include <QString>

#include <variant>

// What the timer is doing, as the user sees it.
class TimerState
{
public:
    enum class Kind
    {
        Running,
        Error,
        Idle,
        Loading
    };

    [[nodiscard]] static TimerState running(TimeEntry entry);
    [[nodiscard]] static TimerState error(QString message);
    [[nodiscard]] static TimerState idle();
    [[nodiscard]] static TimerState loading();

    [[nodiscard]] Kind kind() const;
    [[nodiscard]] bool isRunning() const { return kind() == Kind::Running; }
    // The running entry; only for Running.
    [[nodiscard]] const TimeEntry &entry() const;
    // The message shown to the user; only for Error.
    [[nodiscard]] const QString &message() const;

    // Running states compare by entry id alone, errors by message; states of
    // different kinds never compare equal.
    friend bool operator==(const TimerState &a, const TimerState &b);

private:
    struct Running
    {
        TimeEntry entry;
    };
    struct Error
    {
        QString message;
    };
    struct Idle
    {
    };
    struct Loading
    {
    };
    using Value = std::variant<Running, Error, Idle, Loading>;

    explicit TimerState(Value value);

    Value m_value;
};
