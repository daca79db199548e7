#include "KeychainService.h"

#include "config/BuildSettings.h"
#include "storage/KeychainError.h"
#include "storage/OffThread.h"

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
    // Nothing owns the Secret Service name and the bus starts nothing for it.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        throw KeychainError::noKeyring(error->code);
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

// Runs libsecret's asynchronous calls to their end on a main context of its own,
// on the calling thread, and gives them up once the bound has passed: a
// daemon that stopped answering would otherwise hold a read for D-Bus's own
// time-out of 25 seconds.
class BoundedCall
{
public:
    explicit BoundedCall(std::chrono::milliseconds bound)
        : m_context(g_main_context_new())
        , m_cancellable(g_cancellable_new())
        , m_deadline(g_timeout_source_new(static_cast<guint>(bound.count())))
    {
        g_main_context_push_thread_default(m_context);
        g_source_set_callback(m_deadline, &BoundedCall::expire, this, nullptr);
        g_source_attach(m_deadline, m_context);
    }
    ~BoundedCall()
    {
        g_source_destroy(m_deadline);
        g_source_unref(m_deadline);
        g_main_context_pop_thread_default(m_context);
        g_object_unref(m_cancellable);
        g_main_context_unref(m_context);
    }
    BoundedCall(const BoundedCall &) = delete;
    BoundedCall &operator=(const BoundedCall &) = delete;

    [[nodiscard]] GCancellable *cancellable() const { return m_cancellable; }
    [[nodiscard]] bool timedOut() const { return m_timedOut; }

    // The callback of the asynchronous call; `self` is the BoundedCall.
    static void deliver(GObject *, GAsyncResult *result, gpointer self)
    {
        static_cast<BoundedCall *>(self)->m_result = G_ASYNC_RESULT(g_object_ref(result));
    }

    // Runs the context until the call has delivered; a call given up at the
    // bound delivers its cancellation. The caller owns the result.
    [[nodiscard]] GAsyncResult *wait()
    {
        while (m_result == nullptr)
            g_main_context_iteration(m_context, TRUE);
        return std::exchange(m_result, nullptr);
    }

private:
    static gboolean expire(gpointer self)
    {
        auto *call = static_cast<BoundedCall *>(self);
        call->m_timedOut = true;
        g_cancellable_cancel(call->m_cancellable);
        return G_SOURCE_REMOVE;
    }

    GMainContext *m_context;
    GCancellable *m_cancellable;
    GSource *m_deadline;
    GAsyncResult *m_result = nullptr;
    bool m_timedOut = false;
};

} // namespace

KeychainService::KeychainService(QString service, QString collection, std::chrono::milliseconds readTimeout)
    : m_service(std::move(service))
    , m_collection(std::move(collection))
    , m_readTimeout(readTimeout)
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
    BoundedCall call(m_readTimeout);

    g_autoptr(GError) error = nullptr;
    secret_service_get(SECRET_SERVICE_NONE, call.cancellable(), &BoundedCall::deliver, &call);
    g_autoptr(GAsyncResult) connected = call.wait();
    g_autoptr(SecretService) service = secret_service_get_finish(connected, &error);
    if (service == nullptr || error != nullptr) {
        // Given up at the bound, as opposed to no keyring to talk to at all.
        if (call.timedOut())
            throw KeychainError::unanswered();
        return std::nullopt;
    }

    const ItemAttributes attributes(m_service, account);
    // No SECRET_SEARCH_UNLOCK: a locked item comes back without its secret and
    // reads as absent instead of raising a prompt.
    secret_service_search(service, itemSchema(), attributes.table(), SECRET_SEARCH_LOAD_SECRETS,
                          call.cancellable(), &BoundedCall::deliver, &call);
    g_autoptr(GAsyncResult) found = call.wait();
    g_autolist(SecretItem) items = secret_service_search_finish(service, found, &error);
    if (error != nullptr) {
        if (call.timedOut())
            throw KeychainError::unanswered();
        return std::nullopt;
    }

    for (GList *entry = items; entry != nullptr; entry = entry->next) {
        g_autoptr(SecretValue) secret = secret_item_get_secret(SECRET_ITEM(entry->data));
        if (secret != nullptr)
            return decodeSecret(secret);
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> KeychainService::readApiKey() const
{
    // A copy goes along: the read may outlast this object.
    co_return co_await OffThread<std::optional<QString>>([keychain = *this] { return keychain.getApiKey(); });
}

QCoro::Task<std::optional<QString>> KeychainService::readWorkspaceId() const
{
    co_return co_await OffThread<std::optional<QString>>(
        [keychain = *this] { return keychain.getWorkspaceId(); });
}

void KeychainService::remove(const QString &account) const
{
    const ItemAttributes attributes(m_service, account);
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr || error != nullptr)
        throwFailure(error);
    // Every matching item, locked ones too: clearing by attributes would pass
    // over a locked item in silence and leave it behind.
    g_autolist(SecretItem) items = secret_service_search_sync(service, itemSchema(), attributes.table(),
                                                              SECRET_SEARCH_ALL, nullptr, &error);
    if (error != nullptr)
        throwFailure(error);
    for (GList *entry = items; entry != nullptr; entry = entry->next) {
        secret_item_delete_sync(SECRET_ITEM(entry->data), nullptr, &error);
        if (error != nullptr)
            throwFailure(error);
    }
}
