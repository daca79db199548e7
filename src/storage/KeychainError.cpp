/*
 * Composes the keyring failures: each factory pairs a kind and a status with the finished text,
 * and the private constructor leaves the factories as the way to make one.
 */
#include "KeychainError.h"

#include <utility>

KeychainError::KeychainError(Kind kind, qint32 status, QString description)
    : Failure(std::move(description))
    , m_kind(kind)
    , m_status(status)
{}

KeychainError KeychainError::unexpectedStatus(qint32 status, const QString &detail)
{
    const QString trimmed = detail.trimmed();
    const QString reason = trimmed.isEmpty() ? QStringLiteral("no reason given") : trimmed;
    // Both values go into one arg() call, so a %2 inside the keyring's own text is not taken for
    // the code's place.
    return KeychainError(
        Kind::UnexpectedStatus, status,
        QStringLiteral("the keyring refused the change: %1 (code %2)").arg(reason, QString::number(status)));
}

KeychainError KeychainError::noKeyring(qint32 status)
{
    return KeychainError(Kind::UnexpectedStatus, status,
                         QStringLiteral("no keyring (Secret Service) is running on this desktop"));
}

KeychainError KeychainError::invalidData()
{
    return KeychainError(Kind::InvalidData, 0, QStringLiteral("the value is not valid text"));
}

KeychainError KeychainError::unanswered()
{
    return KeychainError(Kind::Unanswered, 0, QStringLiteral("The keyring did not answer"));
}
