#pragma once

#include <QObject>
#include <QThread>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

// Awaiting it runs a job on a thread of its own and resumes the awaiting
// coroutine on the thread that awaited, once the job has ended; the await
// yields what the job returned, or rethrows what it threw. The awaiting thread
// must run an event loop (the UI thread, the service client's thread).
//
// The thread object lives on the awaiting thread and deletes itself, so the job
// may outlast whoever started it: it must own everything it uses.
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
        QThread *thread = QThread::create([job = std::move(m_job), outcome = m_outcome] {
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
        });
        thread->setObjectName(QStringLiteral("OffThread"));
        // Connected before the start, so the end cannot be missed; queued onto
        // the awaiting thread, where the thread object lives.
        QObject::connect(thread, &QThread::finished, thread, [thread, awaiter] {
            thread->deleteLater();
            awaiter.resume();
        });
        thread->start();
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
