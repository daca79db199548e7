#pragma once

#include "model/Failure.h"

#include <QtGlobal>

#include <chrono>
#include <optional>

// The service client's own failures. The message of each kind is its
// description, which the panel and the Settings window show as it stands.
class TallivoError : public Failure
{
public:
    enum class Kind
    {
        NetworkError,     // "Network error: ..."; no operation raises it (transfers fail with TransferError)
        ServerError,      // a status outside 200–299 other than 401; status() holds it
        NotConfigured,    // no API key is stored
        InvalidApiKey,    // the service answered 401
        InvalidResponse,  // the reply was not HTTP
        NoRunningTimer,   // a stop was asked for while no entry runs
        UnsendableApiKey, // the stored key holds a control character; nothing was sent
        InvalidAddress,   // the request's address could not be formed; nothing was sent. Its
                          // description is InvalidResponse's
    };

    [[nodiscard]] static TallivoError networkError(const QString &platformDescription);
    // retryAfter: the wait the reply's Retry-After asked for, if it had one.
    [[nodiscard]] static TallivoError
    serverError(qint64 status, std::optional<std::chrono::seconds> retryAfter = std::nullopt);
    [[nodiscard]] static TallivoError notConfigured();
    [[nodiscard]] static TallivoError invalidApiKey();
    [[nodiscard]] static TallivoError invalidResponse();
    [[nodiscard]] static TallivoError invalidAddress();
    [[nodiscard]] static TallivoError noRunningTimer();
    [[nodiscard]] static TallivoError unsendableApiKey();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The HTTP status of a ServerError; 0 for the other kinds.
    [[nodiscard]] qint64 status() const { return m_status; }
    // The wait the service asked for in the Retry-After of a ServerError's
    // reply (a 503 or a 429 mostly); absent when it named none, and for the
    // other kinds.
    [[nodiscard]] std::optional<std::chrono::seconds> retryAfter() const { return m_retryAfter; }

private:
    TallivoError(Kind kind, QString message, qint64 status = 0,
                 std::optional<std::chrono::seconds> retryAfter = std::nullopt);

    Kind m_kind;
    qint64 m_status;
    std::optional<std::chrono::seconds> m_retryAfter;
};
