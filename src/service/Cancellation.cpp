/*
 * Creates the shared cancel flag and raises its signal on the first cancel.
 */
#include "Cancellation.h"

std::shared_ptr<Cancellation> Cancellation::create()
{
    // std::make_shared could not reach the private constructor.
    return std::shared_ptr<Cancellation>(new Cancellation,
                                         [](Cancellation *cancellation) { cancellation->deleteLater(); });
}

void Cancellation::cancel()
{
    if (!m_cancelled.exchange(true))
        Q_EMIT cancelled();
}
