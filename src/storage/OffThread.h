#pragma once

#include <QObject>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

// The threads that OffThread's jobs run on.
namespace OffThreadPool {
// A job never waits for a thread: there are as many as there are jobs running,
// so one stuck in a hung keyring call holds up none after it. A thread is kept
// for a while after its job, so that the reads of the panel's load cycles, one
// second apart, do not start a thread each; at rest none is left. The pool is
// never destroyed, so leaving the program never waits for a stuck job.
[[nodiscard]] QThreadPool &instance();
} // namespace OffThreadPool

// Awaiting it runs a job on another thread and resumes the awaiting coroutine
// on the thread that awaited, once the job has ended; the await yields what
// the job returned, or rethrows what it threw. The awaiting thread must run an
// event loop (the UI thread, the service client's thread).
//
// The job may outlast whoever started it: it must own everything it uses.
template <typename T>
class OffThread
{
public:
    explicit OffThread(std::function<T()> job)
        : m_job(std::move(job))
    {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiter)
    {
        // Lives on the awaiting thread; the job's end is queued to it there.
        auto *relay = new QObject;
        OffThreadPool::instance().start([job = std::move(m_job), outcome = m_outcome, relay, awaiter] {
            try {
                if constexpr (std::is_void_v<T>) {
                    job();
                    outcome->value.emplace();
                } else {
                    outcome->value.emplace(job());
                }
            } catch (...) {
                outcome->failure = std::current_exception();
            }
            QMetaObject::invokeMethod(
                relay,
                [relay, awaiter] {
                    relay->deleteLater();
                    awaiter.resume();
                },
                Qt::QueuedConnection);
        });
    }

    T await_resume()
    {
        if (m_outcome->failure)
            std::rethrow_exception(m_outcome->failure);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_outcome->value);
    }

private:
    struct Outcome
    {
        std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
        std::exception_ptr failure;
    };

    std::function<T()> m_job;
    std::shared_ptr<Outcome> m_outcome = std::make_shared<Outcome>();
};
