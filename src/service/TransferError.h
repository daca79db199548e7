#pragma once

#include "model/Failure.h"

#include <QNetworkReply>

// A request that did not complete: no connection, an unknown host, a refused
// certificate, a time limit, a dropped connection, a reply too large to read or
// a cancellation. The description is the network layer's own text, or ours for
// the time limits, the closed connections and the reply too large.
class TransferError : public Failure
{
public:
    enum class Reason
    {
        Network,      // the network layer's failure, see code()
        IdleTimeout,  // no data arrived for the idle limit
        TotalTimeout, // the request ran past the total limit
        Cancelled,    // the request was cancelled before it completed
        TooLarge,     // the reply was announced or found larger than the client reads; it was stopped
    };

    TransferError(Reason reason, QNetworkReply::NetworkError code, QString description);
    // A request the caller cancelled, or that the client stopped as it went.
    [[nodiscard]] static TransferError cancelled();

    [[nodiscard]] Reason reason() const { return m_reason; }
    [[nodiscard]] QNetworkReply::NetworkError code() const { return m_code; }

private:
    Reason m_reason;
    QNetworkReply::NetworkError m_code;
};
