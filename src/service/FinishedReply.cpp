#include "FinishedReply.h"

#include "TallivoError.h"
#include "TransferError.h"

using namespace Qt::Literals::StringLiterals;

namespace {

QString limitText(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0)
        return QString::number(limit.count() / 1000) + u" seconds"_s;
    return QString::number(limit.count()) + u" ms"_s;
}

// Errors QNetworkReply reports for a reply that arrived with an HTTP status; the
// status decides those. Every other error means the transfer itself failed.
bool isTransferFailure(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError &&
           (error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolUnknownError ||
            error == QNetworkReply::ProtocolFailure);
}

template <typename E>
std::exception_ptr failed(E error)
{
    return std::make_exception_ptr(std::move(error));
}

} // namespace

std::exception_ptr FinishedReply::failure(const Limits &limits) const
{
    using Reason = TransferError::Reason;
    if (tooLarge) {
        return failed(TransferError(Reason::TooLarge, error,
                                    u"The service's reply is too large (over "_s +
                                        QString::number(limits.maxBytes / (1024 * 1024)) +
                                        u" MB); it was not read"_s));
    }
    if (totalLimitReached) {
        return failed(TransferError(Reason::TotalTimeout, error,
                                    u"The request took longer than "_s + limitText(limits.totalTimeout) +
                                        u" and was stopped"_s));
    }
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        // Our own aborts are the total limit (above) and cancellation; a
        // transfer that went quiet is stopped by the network layer itself.
        if (cancelled)
            return failed(TransferError::cancelled());
        return failed(TransferError(Reason::IdleTimeout, error,
                                    u"The service sent no data for "_s + limitText(limits.idleTimeout) +
                                        u"; the request was stopped"_s));
    }
    // Qt reports a connection that closed before any reply as a closed
    // connection, or, when it could not send the body again, as a refused resend.
    if (error == QNetworkReply::ContentReSendError || (error == QNetworkReply::RemoteHostClosedError && !status))
        return failed(TransferError(Reason::Network, error, u"The connection closed before the service answered"_s));
    // The status came, then the connection closed before the body was all there.
    if (error == QNetworkReply::RemoteHostClosedError) {
        return failed(
            TransferError(Reason::Network, error, u"The connection closed before the service's reply was complete"_s));
    }
    if (isTransferFailure(error))
        return failed(TransferError(Reason::Network, error, errorText));

    if (!status)
        return failed(TallivoError::invalidResponse());
    if (*status >= 200 && *status <= 299)
        return nullptr;
    if (*status == 401)
        return failed(TallivoError::invalidApiKey());
    return failed(TallivoError::serverError(*status));
}
