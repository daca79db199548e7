/*
 * Pairs each kind of the service client's failure with the text the user reads for it. Throwers go
 * through the factories, since the constructor is private. Only serverError() passes on a status
 * and a wait; the other kinds keep the defaults, 0 and none.
 */
#include "TallivoError.h"

#include "model/ApiKeyRule.h"

using namespace Qt::Literals::StringLiterals;

TallivoError::TallivoError(Kind kind, QString message, qint64 status,
                           std::optional<std::chrono::seconds> retryAfter)
    : Failure(std::move(message))
    , m_kind(kind)
    , m_status(status)
    , m_retryAfter(retryAfter)
{}

TallivoError TallivoError::networkError(const QString &platformDescription)
{
    return {Kind::NetworkError, u"Network error: "_s + platformDescription};
}

TallivoError TallivoError::serverError(qint64 status, std::optional<std::chrono::seconds> retryAfter)
{
    // The status goes into the text as well as into status(): 503 reads "Server error: 503". The
    // wait is carried in retryAfter() alone and is not part of the message.
    return {Kind::ServerError, u"Server error: "_s + QString::number(status), status, retryAfter};
}

TallivoError TallivoError::notConfigured()
{
    return {Kind::NotConfigured, u"API key not configured"_s};
}

TallivoError TallivoError::invalidApiKey()
{
    return {Kind::InvalidApiKey, u"Invalid API key"_s};
}

TallivoError TallivoError::invalidResponse()
{
    return {Kind::InvalidResponse, u"Invalid response from server"_s};
}

TallivoError TallivoError::invalidAddress()
{
    // The user reads the same as for a reply that was not HTTP: either way
    // nothing came back that the program could use.
    return {Kind::InvalidAddress, u"Invalid response from server"_s};
}

TallivoError TallivoError::noRunningTimer()
{
    return {Kind::NoRunningTimer, u"No timer running"_s};
}

TallivoError TallivoError::unsendableApiKey()
{
    return {Kind::UnsendableApiKey, ApiKeyRule::unsendableMessage()};
}
