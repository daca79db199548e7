#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

// The API key and the chosen workspace identifier, kept as two items of the
// desktop keyring (Secret Service). Items carry the attributes "service" and
// "account"; nothing else is stored anywhere.
//
// Holds no mutable state and may be used from any thread. What the program keeps
// between reads is shared by every instance: one connection to the keyring with
// an encrypted session, and where each item was found, so that reading an item
// found before is a single call. Never a value: every read fetches the secret
// from the keyring, so a change made by anyone shows in the very next read.
//
// No keyring daemon, a locked collection or bytes that are not UTF-8 all read
// as "nothing stored", and a read never raises an unlock prompt. A daemon that
// leaves the bus and comes back is found again. One that stops answering is
// another matter: a read waits for it at most readTimeout and then throws
// KeychainError::unanswered(), so that a key that may well exist is never
// taken for a missing one. A save or a delete waits at most writeTimeout for
// the keyring's answers (an unlock prompt's wait for the user not counted) and
// then throws KeychainError::unanswered() as well.
//
// The get*, save* and delete* calls block their thread up to their bound (a
// write longer, while an unlock prompt waits for the user): on the UI thread
// use the read* reads and saveCredentials() and deleteCredentials(), which run
// elsewhere and resume the caller.
class KeychainService
{
public:
    static constexpr std::chrono::milliseconds defaultReadTimeout{3000};
    // Below D-Bus's own time-out of 25 s, which a write may meet more than once.
    static constexpr std::chrono::milliseconds defaultWriteTimeout{10000};

    // service: the "service" attribute of both items.
    // collection: D-Bus object path of the collection new items go to; empty
    // means the keyring's default collection.
    // readTimeout: the longest a read waits for the keyring.
    // writeTimeout: the longest a save or a delete waits for the keyring, not
    // counting the time an unlock prompt waits for the user's answer.
    explicit KeychainService(QString service, QString collection = QString(),
                             std::chrono::milliseconds readTimeout = defaultReadTimeout,
                             std::chrono::milliseconds writeTimeout = defaultWriteTimeout);

    // The program's instance, built from the build settings.
    [[nodiscard]] static KeychainService &shared();

    // Replaces the stored key in one step: when the write fails, the previous
    // value stays readable. Throws KeychainError (unanswered() past the bound).
    void saveApiKey(const QString &apiKey) const;
    // Absent when nothing is stored; throws KeychainError::unanswered() when the
    // keyring did not answer within the read time-out.
    [[nodiscard]] std::optional<QString> getApiKey() const;
    void saveWorkspaceId(const QString &workspaceId) const;
    [[nodiscard]] std::optional<QString> getWorkspaceId() const;

    // The same reads, run off the awaiting thread, which keeps running its
    // events meanwhile and resumes with the outcome.
    [[nodiscard]] QCoro::Task<std::optional<QString>> readApiKey() const;
    [[nodiscard]] QCoro::Task<std::optional<QString>> readWorkspaceId() const;
    // Both, the key first, in one trip off the awaiting thread; a failure of
    // the key's read throws before the workspace is read.
    struct Credentials
    {
        std::optional<QString> apiKey;
        std::optional<QString> workspaceId;
    };
    [[nodiscard]] QCoro::Task<Credentials> readCredentials() const;
    // Deleting an item that is not there succeeds. Throws KeychainError.
    void deleteApiKey() const;
    void deleteWorkspaceId() const;

    // The writes of the Settings window, run off the awaiting thread, which
    // keeps running its events meanwhile and resumes with the outcome.
    // Stores both, the key first: the workspace is not stored when the key
    // could not be. Throws KeychainError.
    [[nodiscard]] QCoro::Task<> saveCredentials(QString apiKey, QString workspaceId) const;
    // Deletes both. Each deletion is tried whatever became of the other,
    // unless the keyring stopped answering (the second would only wait as
    // long again); the first failure is thrown.
    [[nodiscard]] QCoro::Task<> deleteCredentials() const;

    [[nodiscard]] QString service() const { return m_service; }

    static constexpr auto apiKeyAccount = u"tallivo-api-key";
    static constexpr auto workspaceIdAccount = u"tallivo-workspace-id";

private:
    void save(const QString &account, const QString &value) const;
    [[nodiscard]] std::optional<QString> get(const QString &account) const;
    void remove(const QString &account) const;

    QString m_service;
    QString m_collection;
    std::chrono::milliseconds m_readTimeout;
    std::chrono::milliseconds m_writeTimeout;
};
