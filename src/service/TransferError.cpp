/*
 * Builds the transfer failure, handing its text to the Failure base and keeping reason and network
 * code beside it.
 */
#include "TransferError.h"

TransferError::TransferError(Reason reason, QNetworkReply::NetworkError code, QString description)
    : Failure(std::move(description))
    , m_reason(reason)
    , m_code(code)
{}

TransferError TransferError::cancelled()
{
    return TransferError(Reason::Cancelled, QNetworkReply::OperationCanceledError,
                         QStringLiteral("The request was cancelled"));
}
