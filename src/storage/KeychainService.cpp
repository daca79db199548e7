#include "KeychainService.h"

#include "config/BuildSettings.h"
#include "config/Logging.h"
#include "storage/KeychainError.h"
#include "storage/KeyringLink.h"
#include "storage/OffThread.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringDecoder>

#include <cstring>
#include <exception>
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

// The key under which the path of an item is remembered.
QByteArray itemKey(const QString &service, const QString &account)
{
    return service.toUtf8() + '\0' + account.toUtf8();
}

// Runs libsecret's asynchronous calls to their end on a main context of its own,
// on the calling thread, and gives them up once the bound has passed: a
// daemon that stopped answering would otherwise hold a read for D-Bus's own
// time-out of 25 seconds.
class BoundedCall
{
public:
    // Whether the time a prompt waits for the user counts against the bound.
    enum class Prompts
    {
        Count,
        Pause,
    };

    explicit BoundedCall(std::chrono::milliseconds bound, Prompts prompts = Prompts::Count)
        : m_prompts(prompts)
        , m_context(g_main_context_new())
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
        // A write that raised an unlock prompt waits for the user, who may
        // take their time: the bound starts again once they have answered.
        if (call->m_prompts == Prompts::Pause && KeyringLink::instance().promptsOpen() > 0)
            return G_SOURCE_CONTINUE;
        call->m_timedOut = true;
        g_cancellable_cancel(call->m_cancellable);
        return G_SOURCE_REMOVE;
    }

    Prompts m_prompts;
    GMainContext *m_context;
    GCancellable *m_cancellable;
    GSource *m_deadline;
    GAsyncResult *m_result = nullptr;
    bool m_timedOut = false;
};

// The outcome of one attempt at a read: the value (absent included), or nothing
// when the keyring failed to answer the calls.
using Attempt = std::optional<std::optional<QString>>;

// Opens a connection of our own with an encrypted session, or nullptr (with
// the reason in `error`, when asked for) when no keyring can be reached.
SecretService *openService(BoundedCall &call, GError **failure = nullptr)
{
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, call.cancellable(),
                        &BoundedCall::deliver, &call);
    g_autoptr(GAsyncResult) opened = call.wait();
    g_autoptr(GError) error = nullptr;
    SecretService *service = secret_service_open_finish(opened, &error);
    if (error != nullptr) {
        g_clear_object(&service);
        if (failure != nullptr)
            *failure = g_steal_pointer(&error);
    }
    return service;
}

// The keyring gave no answer to `what` within `bound`: said in the log, and
// the error to throw.
KeychainError unanswered(const char *what, std::chrono::milliseconds bound)
{
    qCInfo(lcKeyring) << "the keyring did not answer" << what << "within" << bound.count() << "ms";
    return KeychainError::unanswered();
}

// The kept connection, or a new one: for writes, which report why none can be
// had. Throws KeychainError.
SecretService *serviceForWrite(BoundedCall &call, KeyringLink &link, std::chrono::milliseconds bound)
{
    if (SecretService *kept = link.service())
        return kept;
    g_autoptr(GError) error = nullptr;
    SecretService *opened = openService(call, &error);
    if (call.timedOut())
        throw unanswered("a change", bound);
    if (opened == nullptr)
        throwFailure(error);
    return link.adopt(opened);
}

// After a write's call failed: the keyring's answer, or none in time. A
// connection that failed is given up, as after a failed read.
[[noreturn]] void throwWriteFailure(const BoundedCall &call, KeyringLink &link, SecretService *service,
                                    const GError *error, std::chrono::milliseconds bound)
{
    link.drop(service);
    if (call.timedOut())
        throw unanswered("a change", bound);
    qCInfo(lcKeyring) << "the keyring refused a change:" << (error != nullptr ? error->message : "");
    throwFailure(error);
}

// The secrets of the items at `paths` that could be read, keyed by path; locked
// and missing items are left out. nullptr when the call failed.
//
// The GetSecrets call is made here rather than through libsecret's
// secret_service_get_secrets_for_dbus_paths(): its finishing half (libsecret
// 0.20.5, Debian 12) takes the reply from the call and never releases it, so
// every read kept about 1.4 kB, five reads a load cycle. Here the reply is
// released once its secrets are decoded, with the session's key, by libsecret.
GHashTable *fetchSecrets(BoundedCall &call, SecretService *service, const gchar **paths)
{
    if (secret_service_get_session_dbus_path(service) == nullptr) {
        secret_service_ensure_session(service, call.cancellable(), &BoundedCall::deliver, &call);
        g_autoptr(GAsyncResult) ensured = call.wait();
        g_autoptr(GError) error = nullptr;
        if (!secret_service_ensure_session_finish(service, ensured, &error) || error != nullptr)
            return nullptr;
    }
    g_dbus_proxy_call(G_DBUS_PROXY(service), "GetSecrets",
                      g_variant_new("(^aoo)", paths, secret_service_get_session_dbus_path(service)),
                      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, call.cancellable(), &BoundedCall::deliver, &call);
    g_autoptr(GAsyncResult) fetched = call.wait();
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(service), fetched, &error);
    if (reply == nullptr || error != nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(a{o(oayays)})")))
        return nullptr;
    GHashTable *secrets = g_hash_table_new_full(g_str_hash, g_str_equal, g_free,
                                                reinterpret_cast<GDestroyNotify>(secret_value_unref));
    g_autoptr(GVariant) found = g_variant_get_child_value(reply, 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, found);
    const gchar *path = nullptr;
    GVariant *encoded = nullptr;
    while (g_variant_iter_next(&iter, "{&o@(oayays)}", &path, &encoded)) {
        if (SecretValue *value = secret_service_decode_dbus_secret(service, encoded))
            g_hash_table_insert(secrets, g_strdup(path), value);
        g_variant_unref(encoded);
    }
    return secrets;
}

// One read through `service`: a GetSecrets call for an item found before, as
// long as the keyring has announced no change since; otherwise a search, then
// a GetSecrets call for what it found.
Attempt readThrough(BoundedCall &call, KeyringLink &link, SecretService *service, const QByteArray &key,
                    const ItemAttributes &attributes)
{
    if (const std::optional<KeyringLink::Found> found = link.found(key, service);
        found && found->changes == link.changes()) {
        const gchar *paths[] = {found->path.constData(), nullptr};
        g_autoptr(GHashTable) secrets = fetchSecrets(call, service, paths);
        if (secrets == nullptr)
            return std::nullopt;
        // A change announced before the answer may concern this item (other
        // attributes, deleted, locked): then the answer cannot be trusted.
        if (found->changes == link.changes()) {
            if (auto *secret = static_cast<SecretValue *>(g_hash_table_lookup(secrets, paths[0])))
                return decodeSecret(secret);
        }
    }

    const quint64 changesBefore = link.changes();
    // Only unlocked items count: a locked one reads as absent, and nothing here
    // asks to unlock it, so no prompt is ever raised.
    secret_service_search_for_dbus_paths(service, itemSchema(), attributes.table(), call.cancellable(),
                                         &BoundedCall::deliver, &call);
    g_autoptr(GAsyncResult) searched = call.wait();
    g_autoptr(GError) error = nullptr;
    g_auto(GStrv) unlocked = nullptr;
    g_auto(GStrv) locked = nullptr;
    if (!secret_service_search_for_dbus_paths_finish(service, searched, &unlocked, &locked, &error) ||
        error != nullptr)
        return std::nullopt;
    if (unlocked == nullptr || unlocked[0] == nullptr) {
        link.forget(key);
        return std::optional<QString>();
    }
    g_autoptr(GHashTable) secrets = fetchSecrets(call, service, const_cast<const gchar **>(unlocked));
    if (secrets == nullptr)
        return std::nullopt;
    for (gchar **path = unlocked; *path != nullptr; ++path) {
        if (auto *secret = static_cast<SecretValue *>(g_hash_table_lookup(secrets, *path))) {
            link.remember(key, service, {QByteArray(*path), changesBefore});
            return decodeSecret(secret);
        }
    }
    link.forget(key);
    return std::optional<QString>();
}

} // namespace

KeychainService::KeychainService(QString service, QString collection, std::chrono::milliseconds readTimeout,
                                 std::chrono::milliseconds writeTimeout)
    : m_service(std::move(service))
    , m_collection(std::move(collection))
    , m_readTimeout(readTimeout)
    , m_writeTimeout(writeTimeout)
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
    BoundedCall call(m_writeTimeout, BoundedCall::Prompts::Pause);
    KeyringLink &link = KeyringLink::instance();
    g_autoptr(SecretService) service = serviceForWrite(call, link, m_writeTimeout);
    // CreateItem with "replace": an item with the same attributes is overwritten in
    // place, so a failed write leaves the old one untouched.
    secret_service_store(service, itemSchema(), attributes.table(), collection.constData(), label.constData(),
                         secret, call.cancellable(), &BoundedCall::deliver, &call);
    g_autoptr(GAsyncResult) result = call.wait();
    g_autoptr(GError) error = nullptr;
    const gboolean stored = secret_service_store_finish(service, result, &error);
    link.forget(itemKey(m_service, account));
    if (!stored || error != nullptr)
        throwWriteFailure(call, link, service, error, m_writeTimeout);
}

std::optional<QString> KeychainService::get(const QString &account) const
{
    BoundedCall call(m_readTimeout);
    KeyringLink &link = KeyringLink::instance();
    const QByteArray key = itemKey(m_service, account);
    const ItemAttributes attributes(m_service, account);

    // A connection kept from earlier reads may belong to a daemon that has gone
    // or been replaced: when a call through it fails, it is given up and the read
    // made once more through a new one.
    bool mayRetry = true;
    while (true) {
        g_autoptr(SecretService) service = link.service();
        if (service == nullptr) {
            mayRetry = false;
            SecretService *opened = openService(call);
            if (opened == nullptr) {
                // Given up at the bound, as opposed to no keyring to talk to at all.
                if (call.timedOut())
                    throw unanswered("a read", m_readTimeout);
                qCInfo(lcKeyring) << "no keyring to read from";
                return std::nullopt;
            }
            service = link.adopt(opened);
        }
        if (const Attempt read = readThrough(call, link, service, key, attributes))
            return *read;
        if (call.timedOut())
            throw unanswered("a read", m_readTimeout);
        link.drop(service);
        if (!std::exchange(mayRetry, false))
            return std::nullopt;
    }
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

QCoro::Task<KeychainService::Credentials> KeychainService::readCredentials() const
{
    co_return co_await OffThread<Credentials>([keychain = *this] {
        Credentials read;
        read.apiKey = keychain.getApiKey();
        read.workspaceId = keychain.getWorkspaceId();
        return read;
    });
}

QCoro::Task<> KeychainService::saveCredentials(QString apiKey, QString workspaceId) const
{
    co_await OffThread<void>(
        [keychain = *this, apiKey = std::move(apiKey), workspaceId = std::move(workspaceId)] {
            keychain.saveApiKey(apiKey);
            keychain.saveWorkspaceId(workspaceId);
        });
}

QCoro::Task<> KeychainService::deleteCredentials() const
{
    co_await OffThread<void>([keychain = *this] {
        std::exception_ptr first;
        try {
            keychain.deleteApiKey();
        } catch (const KeychainError &error) {
            if (error.kind() == KeychainError::Kind::Unanswered)
                throw;
            first = std::current_exception();
        }
        keychain.deleteWorkspaceId();
        if (first)
            std::rethrow_exception(first);
    });
}

void KeychainService::remove(const QString &account) const
{
    KeyringLink &link = KeyringLink::instance();
    link.forget(itemKey(m_service, account));
    const ItemAttributes attributes(m_service, account);
    BoundedCall call(m_writeTimeout, BoundedCall::Prompts::Pause);
    g_autoptr(SecretService) service = serviceForWrite(call, link, m_writeTimeout);
    // Every matching item, locked ones too: clearing by attributes would pass
    // over a locked item in silence and leave it behind.
    secret_service_search(service, itemSchema(), attributes.table(), SECRET_SEARCH_ALL, call.cancellable(),
                          &BoundedCall::deliver, &call);
    g_autoptr(GAsyncResult) searched = call.wait();
    g_autoptr(GError) error = nullptr;
    g_autolist(SecretItem) items = secret_service_search_finish(service, searched, &error);
    if (error != nullptr)
        throwWriteFailure(call, link, service, error, m_writeTimeout);
    for (GList *entry = items; entry != nullptr; entry = entry->next) {
        secret_item_delete(SECRET_ITEM(entry->data), call.cancellable(), &BoundedCall::deliver, &call);
        g_autoptr(GAsyncResult) deleted = call.wait();
        if (!secret_item_delete_finish(SECRET_ITEM(entry->data), deleted, &error) || error != nullptr)
            throwWriteFailure(call, link, service, error, m_writeTimeout);
    }
}
