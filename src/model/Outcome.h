#pragma once

#include "Failure.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <utility>

// How an awaited task ended: with its value, or with what it threw.
template <typename T>
struct Outcome
{
    std::optional<T> value;
    std::exception_ptr failure;

    [[nodiscard]] bool succeeded() const { return !failure; }
    // What the user reads of the failure (describeFailure).
    [[nodiscard]] QString failureText() const { return describeFailure(failure); }
};

template <>
struct Outcome<void>
{
    std::exception_ptr failure;

    [[nodiscard]] bool succeeded() const { return !failure; }
    [[nodiscard]] QString failureText() const { return describeFailure(failure); }
};

// Awaits `task` and never throws: what it threw comes back as the failure.
// The caller's usual steps after an await then read straight: check that its
// object is alive (Lifetime), then act on the value or the failure.
template <typename T>
QCoro::Task<Outcome<T>> settled(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}
