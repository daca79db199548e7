#include "FailureClass.h"

#include "TallivoError.h"
#include "TransferError.h"
#include "model/DecodingError.h"
#include "storage/KeychainError.h"

namespace {

// The statuses a later try may change: the service's own trouble, a request
// that came too soon, and one it gave up waiting for before it was whole.
bool isPassingStatus(qint64 status)
{
    return (status >= 500 && status <= 599) || status == 429 || status == 408;
}

// Network-layer failures that end before the request is sent: nobody took the
// connection, the name led nowhere, or TLS was refused before a byte of it.
bool endedBeforeSending(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ProtocolUnknownError:
        return true;
    default:
        return false;
    }
}

} // namespace

FailureClass classifyFailure(const std::exception_ptr &failure)
{
    Q_ASSERT(failure);
    if (!failure)
        return FailureClass::Final;
    try {
        std::rethrow_exception(failure);
    } catch (const TransferError &error) {
        switch (error.reason()) {
        case TransferError::Reason::Cancelled:
            return FailureClass::Cancelled;
        case TransferError::Reason::TooLarge:
            return FailureClass::Final;
        case TransferError::Reason::Network:
        case TransferError::Reason::IdleTimeout:
        case TransferError::Reason::TotalTimeout:
            return FailureClass::Retry;
        }
        return FailureClass::Final;
    } catch (const TallivoError &error) {
        switch (error.kind()) {
        case TallivoError::Kind::ServerError:
            return isPassingStatus(error.status()) ? FailureClass::Retry : FailureClass::Final;
        case TallivoError::Kind::NetworkError:
        case TallivoError::Kind::InvalidResponse:
            return FailureClass::Retry;
        case TallivoError::Kind::NotConfigured:
        case TallivoError::Kind::InvalidApiKey:
        case TallivoError::Kind::NoRunningTimer:
        case TallivoError::Kind::UnsendableApiKey:
        case TallivoError::Kind::InvalidAddress:
            return FailureClass::Final;
        }
        return FailureClass::Final;
    } catch (const DecodingError &) {
        return FailureClass::Final;
    } catch (const KeychainError &error) {
        return error.kind() == KeychainError::Kind::Unanswered ? FailureClass::Retry : FailureClass::Final;
    } catch (...) {
        return FailureClass::Final;
    }
}

bool outcomeUnknown(const std::exception_ptr &failure)
{
    Q_ASSERT(failure);
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const TransferError &error) {
        // A time limit, a cancellation or a reply too large may all have come
        // after the request went out; so may every network failure but those
        // that end before it is sent.
        return error.reason() != TransferError::Reason::Network || !endedBeforeSending(error.code());
    } catch (const TallivoError &error) {
        switch (error.kind()) {
        case TallivoError::Kind::ServerError:
            // A gateway that lost its way to the service, or gave up waiting
            // for it, cannot say whether the service did the work.
            return error.status() == 502 || error.status() == 504;
        case TallivoError::Kind::NetworkError:
        case TallivoError::Kind::InvalidResponse:
            return true;
        case TallivoError::Kind::NotConfigured:
        case TallivoError::Kind::InvalidApiKey:
        case TallivoError::Kind::NoRunningTimer:
        case TallivoError::Kind::UnsendableApiKey:
        case TallivoError::Kind::InvalidAddress:
            return false;
        }
        return false;
    } catch (...) {
        // A body that did not decode came with a 2xx: the outcome is known. A
        // keyring failure came before anything was sent.
        return false;
    }
}

std::optional<std::chrono::seconds> retryAfter(const std::exception_ptr &failure)
{
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const TallivoError &error) {
        if (error.kind() == TallivoError::Kind::ServerError && isPassingStatus(error.status()))
            return error.retryAfter();
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}
