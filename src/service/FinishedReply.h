#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QNetworkReply>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

// How an exchange with the service ended, as read off the network layer's
// reply once it finished, and what the client makes of it: nothing to read
// from a network object, so the judgement is tested without a server.
struct FinishedReply
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    std::optional<qint64> status; // the HTTP status, when one came
    QString errorText;            // the network layer's description of `error`
    bool tooLarge = false;          // announced or found larger than the client reads, and stopped
    bool totalLimitReached = false; // stopped at the total time limit
    bool cancelled = false;         // stopped because the caller cancelled or the client is going
    // The wait the reply's Retry-After header asked for (see readRetryAfter());
    // a ServerError carries it.
    std::optional<std::chrono::seconds> retryAfter{};

    // The limits the exchange ran under, for the texts that name them.
    struct Limits
    {
        qint64 maxBytes = 0;
        std::chrono::milliseconds idleTimeout{0};
        std::chrono::milliseconds totalTimeout{0};
    };

    // What the reply stands for: nothing when it succeeded (a 2xx status),
    // else the TransferError or TallivoError to throw, judged in this order:
    // too large, the total limit, a cancellation or the idle limit, a
    // connection closed early, another transfer failure, no status, 401, any
    // other status.
    [[nodiscard]] std::exception_ptr failure(const Limits &limits) const;

    // The wait a Retry-After header's value asks for: delta-seconds ("120"), or
    // an HTTP-date (any of its three forms) less `now`, zero once it has
    // passed. Blanks around the value are allowed; anything else, and a wait
    // past 2^31 - 1 seconds, is no wait at all.
    [[nodiscard]] static std::optional<std::chrono::seconds> readRetryAfter(const QByteArray &value,
                                                                            const QDateTime &now);
};
