#pragma once

#include "model/Failure.h"

#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

// What a coroutine ended with: its value, or what it threw.
template <typename T>
struct TaskOutcome
{
    // A task of void ends with std::monostate.
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr failure;
    bool finished = false;

    // A copy of the thrown failure as E; absent when it ended otherwise.
    template <typename E>
    [[nodiscard]] std::optional<E> failureAs() const
    {
        if (!failure)
            return std::nullopt;
        try {
            std::rethrow_exception(failure);
        } catch (const E &error) {
            return error;
        } catch (...) {
        }
        return std::nullopt;
    }

    [[nodiscard]] QString failureText() const { return failure ? describeFailure(failure) : QString(); }
};

namespace detail {
template <typename T>
struct AwaitState
{
    TaskOutcome<T> outcome;
    QEventLoop *loop = nullptr;
};

template <typename T>
QCoro::Task<> runToOutcome(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->outcome.value.emplace();
        } else {
            state->outcome.value.emplace(co_await task);
        }
    } catch (...) {
        state->outcome.failure = std::current_exception();
    }
    state->outcome.finished = true;
    if (state->loop)
        state->loop->quit();
}
} // namespace detail

// Runs the event loop until the task ends (or the limit passes, leaving
// `finished` false) and returns its outcome. Unlike QCoro::waitFor it survives a
// task that throws.
template <typename T>
TaskOutcome<T> awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    (void)detail::runToOutcome(std::move(task), state);
    if (!state->outcome.finished) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    return state->outcome;
}
