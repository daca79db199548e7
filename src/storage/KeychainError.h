#pragma once

#include "model/Failure.h"

#include <QtGlobal>

// A failure of the credential store. Its description is what the Settings window
// shows after "Failed to save: ".
class KeychainError : public Failure
{
public:
    enum class Kind
    {
        UnexpectedStatus, // the keyring refused the operation; status() holds its code
        DuplicateItem,    // declared for completeness; never raised
        ItemNotFound,     // declared for completeness; never raised
        InvalidData,      // the value cannot be turned into UTF-8
        Unanswered,       // the keyring did not answer in time
    };

    // detail is the keyring's own explanation (for example a D-Bus error text).
    [[nodiscard]] static KeychainError unexpectedStatus(qint32 status, const QString &detail);
    // An unexpected status whose reason is that no Secret Service runs.
    [[nodiscard]] static KeychainError noKeyring(qint32 status);
    [[nodiscard]] static KeychainError invalidData();
    [[nodiscard]] static KeychainError unanswered();

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] qint32 status() const { return m_status; }

private:
    KeychainError(Kind kind, qint32 status, QString description);

    Kind m_kind;
    qint32 m_status;
};
