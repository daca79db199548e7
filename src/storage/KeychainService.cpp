#include "KeychainService.h"

#include "config/BuildSettings.h"
#include "storage/KeychainError.h"

#include <libsecret/secret.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QStringDecoder>

#include <utility>

namespace {

// The generic-password schema: items are found by "service" and "account" alone,
// whatever schema name another program stored them with.
const SecretSchema *itemSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// The attributes of one item. The table borrows the UTF-8 buffers, so it must
// not outlive this object.
class ItemAttributes
{
public:
    ItemAttributes(const QString &service, const QString &account)
        : m_service(service.toUtf8())
        , m_account(account.toUtf8())
        , m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(m_table, const_cast<char *>("service"), m_service.data());
        g_hash_table_insert(m_table, const_cast<char *>("account"), m_account.data());
    }
    ~ItemAttributes() { g_hash_table_unref(m_table); }
    ItemAttributes(const ItemAttributes &) = delete;
    ItemAttributes &operator=(const ItemAttributes &) = delete;

    [[nodiscard]] GHashTable *table() const { return m_table; }

private:
    QByteArray m_service;
    QByteArray m_account;
    GHashTable *m_table;
};

QByteArray itemLabel(const QString &account)
{
    if (account == KeychainService::apiKeyAccount)
        return QByteArrayLiteral("Tallivo API key");
    if (account == KeychainService::workspaceIdAccount)
        return QByteArrayLiteral("Tallivo workspace");
    return QByteArrayLiteral("Tallivo");
}

[[noreturn]] void throwFailure(const GError *error)
{
    if (error == nullptr)
        throw KeychainError::unexpectedStatus(-1, QStringLiteral("unknown failure"));
    throw KeychainError::unexpectedStatus(error->code, QString::fromUtf8(error->message));
}

// The stored bytes as text, or nothing when they are not UTF-8. Checked here on
// the raw bytes because libsecret's own text accessor stops at the first NUL.
std::optional<QString> decodeSecret(SecretValue *value)
{
    gsize length = 0;
    const gchar *data = secret_value_get(value, &length);
    if (length == 0)
        return QStringLiteral(""); // stored empty: present, unlike a missing item
    if (data == nullptr)
        return std::nullopt;
    // A leading U+FEFF belongs to the value, so it is kept rather than taken as a BOM.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(data, static_cast<qsizetype>(length)));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

KeychainService::KeychainService(QString service, QString collection)
    : m_service(std::move(service))
    , m_collection(std::move(collection))
{}

KeychainService &KeychainService::shared()
{
    static KeychainService instance{QString::fromUtf16(BuildSettings::keyringService)};
    return instance;
}

void KeychainService::saveApiKey(const QString &apiKey) const
{
    save(QString::fromUtf16(apiKeyAccount), apiKey);
}

std::optional<QString> KeychainService::getApiKey() const
{
    return get(QString::fromUtf16(apiKeyAccount));
}

void KeychainService::saveWorkspaceId(const QString &workspaceId) const
{
    save(QString::fromUtf16(workspaceIdAccount), workspaceId);
}

std::optional<QString> KeychainService::getWorkspaceId() const
{
    return get(QString::fromUtf16(workspaceIdAccount));
}

void KeychainService::deleteApiKey() const
{
    remove(QString::fromUtf16(apiKeyAccount));
}

void KeychainService::deleteWorkspaceId() const
{
    remove(QString::fromUtf16(workspaceIdAccount));
}

void KeychainService::save(const QString &account, const QString &value) const
{
    if (!value.isValidUtf16())
        throw KeychainError::invalidData();

    const QByteArray bytes = value.toUtf8();
    const QByteArray collection =
        m_collection.isEmpty() ? QByteArray(SECRET_COLLECTION_DEFAULT) : m_collection.toUtf8();
    const QByteArray label = itemLabel(account);
    const ItemAttributes attributes(m_service, account);

    g_autoptr(SecretValue) secret =
        secret_value_new(bytes.constData(), static_cast<gssize>(bytes.size()), "text/plain");
    g_autoptr(GError) error = nullptr;
    // CreateItem with "replace": an item with the same attributes is overwritten in
    // place, so a failed write leaves the old one untouched.
    const gboolean stored =
        secret_service_store_sync(nullptr, itemSchema(), attributes.table(), collection.constData(),
                                  label.constData(), secret, nullptr, &error);
    if (!stored || error != nullptr)
        throwFailure(error);
}

std::optional<QString> KeychainService::get(const QString &account) const
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr || error != nullptr)
        return std::nullopt;

    const ItemAttributes attributes(m_service, account);
    // No SECRET_SEARCH_UNLOCK: a locked item comes back without its secret and
    // reads as absent instead of raising a prompt.
    g_autolist(SecretItem) items = secret_service_search_sync(service, itemSchema(), attributes.table(),
                                                              SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
    if (error != nullptr)
        return std::nullopt;

    for (GList *entry = items; entry != nullptr; entry = entry->next) {
        g_autoptr(SecretValue) secret = secret_item_get_secret(SECRET_ITEM(entry->data));
        if (secret != nullptr)
            return decodeSecret(secret);
    }
    return std::nullopt;
}

void KeychainService::remove(const QString &account) const
{
    const ItemAttributes attributes(m_service, account);
    g_autoptr(GError) error = nullptr;
    // FALSE without an error only means nothing matched, which is fine.
    secret_password_clearv_sync(itemSchema(), attributes.table(), nullptr, &error);
    if (error != nullptr)
        throwFailure(error);
}
