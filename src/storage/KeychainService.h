#pragma once

#include <QString>

#include <optional>

// The API key and the chosen workspace identifier, kept as two items of the
// desktop keyring (Secret Service). Items carry the attributes "service" and
// "account"; nothing else is stored anywhere.
//
// Holds no mutable state and may be used from any thread. Reads never fail:
// no keyring daemon, a locked collection or bytes that are not UTF-8 all read as
// "nothing stored", and a read never raises an unlock prompt. Writes may block on
// an unlock prompt of the keyring, so never call them on the UI thread.
class KeychainService
{
public:
    // service: the "service" attribute of both items.
    // collection: D-Bus object path of the collection new items go to; empty
    // means the keyring's default collection.
    explicit KeychainService(QString service, QString collection = QString());

    // The program's instance, built from the build settings.
    [[nodiscard]] static KeychainService &shared();

    // Replaces the stored key in one step: when the write fails, the previous
    // value stays readable. Throws KeychainError.
    void saveApiKey(const QString &apiKey) const;
    [[nodiscard]] std::optional<QString> getApiKey() const;
    void saveWorkspaceId(const QString &workspaceId) const;
    [[nodiscard]] std::optional<QString> getWorkspaceId() const;
    // Deleting an item that is not there succeeds. Throws KeychainError.
    void deleteApiKey() const;
    void deleteWorkspaceId() const;

    [[nodiscard]] QString service() const { return m_service; }

    static constexpr auto apiKeyAccount = u"tallivo-api-key";
    static constexpr auto workspaceIdAccount = u"tallivo-workspace-id";

private:
    void save(const QString &account, const QString &value) const;
    [[nodiscard]] std::optional<QString> get(const QString &account) const;
    void remove(const QString &account) const;

    QString m_service;
    QString m_collection;
};
