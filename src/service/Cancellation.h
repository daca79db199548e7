#pragma once

#include <QObject>

#include <atomic>
#include <memory>

// Lets a caller stop the requests it handed to the service client: once
// cancel() is called, a request in flight is aborted and a later one fails
// before it is sent, both with a TransferError of reason Cancelled.
//
// Lives on the thread that creates it (the caller's); cancel() is called
// there, isCancelled() may be asked from any thread.
class Cancellation : public QObject
{
    Q_OBJECT

public:
    // Shared between the caller and the requests; the last holder may be on
    // the client's thread, so the object is deleted on its own thread.
    [[nodiscard]] static std::shared_ptr<Cancellation> create();

    void cancel();
    [[nodiscard]] bool isCancelled() const { return m_cancelled.load(); }

Q_SIGNALS:
    // Emitted once, by the first cancel().
    void cancelled();

private:
    Cancellation() = default;

    std::atomic_bool m_cancelled{false};
};
