#pragma once

#include "TransferError.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QEventLoop;

namespace ServiceThreadDetail {

// Carries an operation's outcome from the service's thread back to the caller's.
// The relay lives on the caller's thread; its signal, queued there, resumes the
// awaiting caller.
class HandoffRelay : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void delivered();
};

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

template <typename T>
struct Handoff
{
    std::optional<T> value;
    std::exception_ptr failure;
    std::unique_ptr<HandoffRelay, DeleteLater> relay{new HandoffRelay};
};

// What a caller gets when its operation never ran or never ended.
TransferError closedError();

// Held only by the service's thread. Whenever the last hold goes (the operation
// finished, or it never ran because the thread was closing) the caller is told,
// so no caller waits forever.
template <typename T>
struct Delivery
{
    explicit Delivery(std::shared_ptr<Handoff<T>> handoff)
        : handoff(std::move(handoff))
    {}
    Delivery(const Delivery &) = delete;
    Delivery &operator=(const Delivery &) = delete;
    ~Delivery()
    {
        if (!handoff->value && !handoff->failure)
            handoff->failure = std::make_exception_ptr(closedError());
        QMetaObject::invokeMethod(handoff->relay.get(), &HandoffRelay::delivered, Qt::QueuedConnection);
    }

    std::shared_ptr<Handoff<T>> handoff;
};

// `ended` is called once the operation's outcome is in the delivery.
template <typename T>
QCoro::Task<> runOperation(std::function<QCoro::Task<T>()> operation, std::shared_ptr<Delivery<T>> delivery,
                           std::function<void()> ended)
{
    try {
        delivery->handoff->value.emplace(co_await operation());
    } catch (...) {
        delivery->handoff->failure = std::current_exception();
    }
    ended();
}

} // namespace ServiceThreadDetail

// The thread a service client's work runs on, and the way there and back: a
// caller awaits an operation from its own thread (the UI thread); the
// operation runs as a coroutine on this thread, and the caller resumes on its
// own with the value or the failure.
//
// Closing guarantees every caller an answer: operations still queued end
// without running, those under way are aborted (by the owner's abort step)
// and the thread runs on until they have ended, at most a couple of seconds;
// each caller left without an outcome gets a cancellation.
class ServiceThread
{
public:
    explicit ServiceThread(const QString &name);
    // Closes, if the owner did not.
    ~ServiceThread();
    ServiceThread(const ServiceThread &) = delete;
    ServiceThread &operator=(const ServiceThread &) = delete;

    // Lives on the thread: the context of queued calls, and the parent of the
    // objects that must live there (deleted once the thread has ended).
    [[nodiscard]] QObject *worker() const { return m_worker; }
    [[nodiscard]] bool isCurrent() const { return QThread::currentThread() == &m_thread; }
    // Set once closing has begun; readable from any thread.
    [[nodiscard]] bool isClosing() const { return m_closing; }

    // Runs `operation` on the thread; the await yields what it returned or
    // rethrows what it threw, on the awaiting thread. Nothing of this object is
    // touched once the operation has been handed over: the thread may be gone
    // by the time the caller resumes.
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation);

    // Ends the thread: marks it closing, runs `abort` on it (to cut short what
    // is in flight), waits for the operations under way to end, and stops it.
    // Blocks the calling thread meanwhile; later calls do nothing.
    void close(const std::function<void()> &abort = {});

private:
    void endOperations();

    QThread m_thread;
    QObject *m_worker;
    std::atomic<bool> m_closing{false};
    bool m_closed = false;
    int m_operationsUnderWay = 0;             // on the thread
    QEventLoop *m_endingOperations = nullptr; // on the thread, while endOperations() waits
};

template <typename T>
QCoro::Task<T> ServiceThread::run(std::function<QCoro::Task<T>()> operation)
{
    using namespace ServiceThreadDetail;
    auto handoff = std::make_shared<Handoff<T>>();
    auto delivery = std::make_shared<Delivery<T>>(handoff);
    HandoffRelay *relay = handoff->relay.get();
    QMetaObject::invokeMethod(
        m_worker,
        [this, operation = std::move(operation), delivery = std::move(delivery)]() mutable {
            // Detached: the coroutine keeps its frame until it ends, and the
            // delivery tells the caller when the last hold on it goes.
            ++m_operationsUnderWay;
            (void)runOperation<T>(std::move(operation), std::move(delivery), [this] {
                if (--m_operationsUnderWay == 0 && m_endingOperations)
                    m_endingOperations->quit();
            });
        },
        Qt::QueuedConnection);

    co_await qCoro(relay, &HandoffRelay::delivered);
    if (handoff->failure)
        std::rethrow_exception(handoff->failure);
    co_return std::move(*handoff->value);
}
