#pragma once

#include <coroutine>
#include <deque>

// Coroutines taking turns, one at a time, in the order they asked:
//
//     co_await turns.take();
//     if (alive.ended()) co_return;   // the owner went while this one waited
//     ... the turn's work ...
//     turns.pass();
//
// pass() hands the turn straight to the next waiter, which runs at once.
// When the owner goes, its Turns resumes every waiter so that none is left
// suspended for ever: each must look at its owner's lifetime before anything else.
// One thread only.
class Turns
{
public:
    Turns() = default;
    Turns(const Turns &) = delete;
    Turns &operator=(const Turns &) = delete;
    ~Turns()
    {
        std::deque<std::coroutine_handle<>> waiting;
        waiting.swap(m_waiting);
        for (const std::coroutine_handle<> waiter : waiting)
            waiter.resume();
    }

    struct Awaiter
    {
        Turns *turns;
        bool await_ready() const noexcept
        {
            if (turns->m_busy)
                return false;
            turns->m_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { turns->m_waiting.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    [[nodiscard]] Awaiter take() { return Awaiter{this}; }

    void pass()
    {
        if (m_waiting.empty()) {
            m_busy = false;
            return;
        }
        const std::coroutine_handle<> next = m_waiting.front();
        m_waiting.pop_front();
        next.resume();
    }

    [[nodiscard]] bool isBusy() const { return m_busy; }

private:
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};
