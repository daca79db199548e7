// The credential store against a real Secret Service daemon. Every test works under
// its own "service" attribute, so tests never see each other's items.

#include "storage/KeychainService.h"
#include "AwaitTask.h"
#include "BusMonitor.h"
#include "TestCollection.h"
#include "config/BuildSettings.h"
#include "storage/KeychainError.h"

// The D-Bus path calls (secret-paths.h) are only declared for callers that accept
// libsecret's unstable API; the test uses one to ask for an unlock.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The sanitizer puts its own allocator in place of malloc, so heapInUse must then ask the
// sanitizer. The checks are nested because a compiler without __has_feature could not parse its
// use in the same condition.
#define KEYCHAIN_TEST_ASAN 1
#endif
#endif
#ifdef KEYCHAIN_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Both names come from the store's own constants, so the raw lookups below keep finding its items
// if the constants change.
const QString apiKeyAccount = QString::fromUtf16(KeychainService::apiKeyAccount);
const QString workspaceIdAccount = QString::fromUtf16(KeychainService::workspaceIdAccount);

// The same lookup rules as the store's, written out independently.
const SecretSchema *genericSchema()
{
    // Built once and kept for the whole run, so the returned pointer stays valid for each
    // libsecret call. The empty braces clear the fields that are not set here.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        // Lookups go by service and account alone and ignore the schema name, so an item written
        // by another tool under a different schema is found too.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // An attribute with a null name marks the end of the list for libsecret.
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Owns a lookup table together with the strings it points to. The table is valid only as long as
// this object, so it has to outlive the libsecret call that uses it.
struct Attributes
{
    Attributes(const QString &service, const QString &account)
        : serviceUtf8(service.toUtf8())
        , accountUtf8(account.toUtf8())
        , table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        // The table was created without free functions and merely borrows the pointers. The casts
        // are there because GLib takes non-const pointers, not because the keys are changed.
        g_hash_table_insert(table, const_cast<char *>("service"), serviceUtf8.data());
        g_hash_table_insert(table, const_cast<char *>("account"), accountUtf8.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    // A copy would release the same table twice, and its entries would still point into the
    // strings of the first object.
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;

    // The strings are declared before the table, so they are initialised first, and the
    // destructor's body releases the table before they go.
    QByteArray serviceUtf8;
    QByteArray accountUtf8;
    GHashTable *table;
};

// One stored item as libsecret sees it.
struct RawItem
{
    // Kept as bytes, not as text, so that invalid UTF-8 and embedded NULs can be compared exactly.
    QByteArray secret;
    QString label;
    QHash<QString, QString> attributes;
};

// Every item carrying both attributes, locked or not, with its secret loaded.
QList<RawItem> rawItems(const QString &service, const QString &account)
{
    QList<RawItem> result;
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) secretService = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (secretService == nullptr) {
        // An unreachable service gives an empty list just as a search without a match does; the
        // warning is what tells the two apart.
        qWarning("cannot reach the Secret Service: %s", error != nullptr ? error->message : "?");
        return result;
    }
    const Attributes attributes(service, account);
    // SECRET_SEARCH_ALL asks for all matches where libsecret would otherwise return just one,
    // which is what lets callers detect duplicates. No unlocking is requested, so the search
    // itself does not ask for a password.
    g_autolist(SecretItem) items = secret_service_search_sync(
        secretService, genericSchema(), attributes.table,
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
    if (error != nullptr) {
        qWarning("search failed: %s", error->message);
        return result;
    }
    for (GList *entry = items; entry != nullptr; entry = entry->next) {
        SecretItem *item = SECRET_ITEM(entry->data);
        RawItem raw;
        // The value is null when the secret could not be loaded, as with a locked item. The item
        // is still listed, with an empty secret.
        if (g_autoptr(SecretValue) value = secret_item_get_secret(item)) {
            gsize length = 0;
            // The length comes from the value itself, so a NUL inside the secret does not cut it
            // short.
            const gchar *data = secret_value_get(value, &length);
            raw.secret = QByteArray(data, static_cast<qsizetype>(length));
        }
        g_autofree gchar *label = secret_item_get_label(item);
        raw.label = QString::fromUtf8(label);
        // libsecret hands over a reference to the attribute table, which is released after the
        // loop has copied each pair into the hash.
        GHashTable *itemAttributes = secret_item_get_attributes(item);
        GHashTableIter iter;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iter, itemAttributes);
        while (g_hash_table_iter_next(&iter, &key, &value))
            raw.attributes.insert(QString::fromUtf8(static_cast<const char *>(key)),
                                  QString::fromUtf8(static_cast<const char *>(value)));
        g_hash_table_unref(itemAttributes);
        result.append(raw);
    }
    return result;
}

// Stores arbitrary bytes under both attributes, bypassing the store's checks.
bool plantBytes(const QString &service, const QString &account, const QByteArray &bytes)
{
    const Attributes attributes(service, account);
    // The length is passed explicitly, so planted bytes may contain a NUL; with a length of -1
    // libsecret would stop at the first one.
    g_autoptr(SecretValue) value = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    g_autoptr(GError) error = nullptr;
    // A null service lets libsecret use its default connection. The item goes to the default
    // collection with the same attributes the store looks for, so the store finds it as if it were
    // its own.
    const gboolean stored =
        secret_service_store_sync(nullptr, genericSchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                  "planted by test", value, nullptr, &error);
    if (!stored)
        qWarning("planting failed: %s", error != nullptr ? error->message : "?");
    return stored;
}

// Removes every item of the service, whichever account it carries.
void clearService(const QString &service)
{
    // This array must outlive the call below, as the table holds just a pointer into it.
    const QByteArray serviceUtf8 = service.toUtf8();
    g_autoptr(GHashTable) attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char *>("service"),
                        const_cast<char *>(serviceUtf8.constData()));
    g_autoptr(GError) error = nullptr;
    // The result is not used, because it is also false when nothing matched, which is normal for a
    // test that stored nothing. Only a reported error gives a warning.
    secret_password_clearv_sync(genericSchema(), attributes, nullptr, &error);
    if (error != nullptr)
        qWarning("cleanup failed: %s", error->message);
}

// The two accounts, so a test can act on one and look at the other.
struct Account
{
    // The operations are held as functions that take the store as an argument, so one test body
    // can loop over both accounts and use the same Account with different stores.
    QString name;
    std::function<void(const KeychainService &, const QString &)> save;
    std::function<std::optional<QString>(const KeychainService &)> get;
    std::function<void(const KeychainService &)> remove;
};

Account apiKey()
{
    return {apiKeyAccount, [](const KeychainService &s, const QString &v) { s.saveApiKey(v); },
            [](const KeychainService &s) { return s.getApiKey(); },
            [](const KeychainService &s) { s.deleteApiKey(); }};
}

Account workspaceId()
{
    return {workspaceIdAccount, [](const KeychainService &s, const QString &v) { s.saveWorkspaceId(v); },
            [](const KeychainService &s) { return s.getWorkspaceId(); },
            [](const KeychainService &s) { s.deleteWorkspaceId(); }};
}

Account accountNamed(const QString &name)
{
    // Any name other than the API key's selects the workspace, so the data tables must use the two
    // account constants.
    return name == apiKeyAccount ? apiKey() : workspaceId();
}

// A QString from raw UTF-16 units, lone surrogates included.
QString fromUnits(std::initializer_list<char16_t> units)
{
    // The explicit length keeps a NUL unit from ending the string, and QString copies the units,
    // so the temporary list may go away afterwards.
    return QString(reinterpret_cast<const QChar *>(std::data(units)), static_cast<qsizetype>(units.size()));
}

// Holds the bus name of the desktop's system prompter on the test session and
// counts the prompts the keyring daemon tries to show through it. Nothing answers
// them, so each such prompt fails at once instead of waiting for a person.
class PromptWatcher
{
public:
    // Sets up the connection, the message filter and the bus name in that order. Any step that
    // fails leaves m_watching false, so a test has to check isWatching before it relies on a count
    // of zero.
    PromptWatcher()
    {
        g_autoptr(GError) error = nullptr;
        g_autofree gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address == nullptr)
            return;
        // This is a connection of its own, not the one GLib shares within the process, so the
        // destructor can close it without disturbing other users of the bus.
        m_connection = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (m_connection == nullptr)
            return;
        // The filter is installed before the name is requested, so no prompt can arrive uncounted
        // once the name is owned. It keeps the address of m_prompts, which ties it to this very
        // object.
        m_filter = g_dbus_connection_add_filter(m_connection, &PromptWatcher::onMessage, &m_prompts, nullptr);
        // Without this flag the bus would put the request in a queue when another program owns the
        // name, and could hand the name over later in the middle of a test.
        constexpr guint32 doNotQueue = 4;
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", doNotQueue),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        // Stays 0 if the call fails, which is not the reply for ownership, so a failed request
        // counts as not watching.
        guint32 result = 0;
        if (reply != nullptr)
            g_variant_get(reply, "(u)", &result);
        m_watching = result == 1; // primary owner
    }

    ~PromptWatcher()
    {
        // Only the connection is checked here, not m_watching: when the name could not be
        // obtained, the connection and its filter still exist and have to be taken down.
        if (m_connection == nullptr)
            return;
        g_dbus_connection_remove_filter(m_connection, m_filter);
        // Closing the connection also gives up the bus name, so a later watcher can own it.
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
    }

    // A copy would close and release the same connection a second time, and the filter would go on
    // counting in the original.
    PromptWatcher(const PromptWatcher &) = delete;
    PromptWatcher &operator=(const PromptWatcher &) = delete;

    [[nodiscard]] bool isWatching() const { return m_watching; }
    [[nodiscard]] int prompts() const { return m_prompts.load(); }

private:
    // Runs on the connection's worker thread, before the call is answered.
    static GDBusMessage *onMessage(GDBusConnection *, GDBusMessage *message, gboolean incoming,
                                   gpointer counter)
    {
        // Filters also see outgoing messages, replies and signals, so direction and type are
        // checked before the member name. A call to BeginPrompting marks one attempt to show a
        // prompt.
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            qstrcmp(g_dbus_message_get_member(message), "BeginPrompting") == 0)
            ++*static_cast<std::atomic<int> *>(counter);
        // Handing the message back lets GDBus answer it with an error, as no object is registered
        // for it. Returning null would swallow the call and leave the caller waiting for its
        // timeout.
        return message;
    }

    GDBusConnection *m_connection = nullptr;
    guint m_filter = 0;
    bool m_watching = false;
    // Atomic because the filter counts on the connection's worker thread while the test reads on
    // its own.
    std::atomic<int> m_prompts{0};
};

// The D-Bus path of the one item carrying both attributes; empty when there is
// none or more than one.
QByteArray itemPath(const QString &service, const QString &account)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) secretService = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (secretService == nullptr)
        return {};
    const Attributes attributes(service, account);
    g_auto(GStrv) unlocked = nullptr;
    g_auto(GStrv) locked = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(secretService, genericSchema(), attributes.table, nullptr,
                                                   &unlocked, &locked, &error))
        return {};
    // Locked and unlocked matches arrive in separate lists, so both have to be counted to tell
    // whether the item is the only one.
    const guint found = g_strv_length(unlocked) + g_strv_length(locked);
    if (found != 1)
        return {};
    // With exactly one match, one list is empty and starts with its terminating null. The path is
    // therefore the first entry of whichever list is not empty.
    return QByteArray(unlocked[0] != nullptr ? unlocked[0] : locked[0]);
}

// Runs secret-tool, another client of the keyring, with the value (if any) as its input.
bool runSecretTool(const QStringList &arguments, const QByteArray &input = {})
{
    const QString secretTool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
    if (secretTool.isEmpty())
        return false;
    QProcess tool;
    tool.start(secretTool, arguments);
    // The value goes in through standard input, where secret-tool reads it when storing. Closing
    // the channel marks its end; without that the tool would go on waiting for input until the
    // timeout.
    tool.write(input);
    tool.closeWriteChannel();
    // A timeout, a crash and a non-zero exit code all count as failure. Normal exit is checked
    // before the exit code, because the code means nothing after a crash.
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qWarning("secret-tool %s failed: %s", qPrintable(arguments.first()),
                 tool.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Gives an item other attributes from a bus connection of another client.
bool setAttributesElsewhere(const QByteArray &path, const QString &service, const QString &account)
{
    g_autoptr(GError) error = nullptr;
    g_autofree gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr)
        return false;
    // A new connection has its own name on the bus, so the keyring and the store see the change as
    // coming from a different client.
    g_autoptr(GDBusConnection) other = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (other == nullptr)
        return false;
    GVariantBuilder attributes;
    // Setting the property hands over the complete dictionary, so the schema name is included
    // along with the two attributes the store searches by.
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", service.toUtf8().constData());
    g_variant_builder_add(&attributes, "{ss}", "account", account.toUtf8().constData());
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", "org.freedesktop.Secret.Generic");
    // g_variant_new takes over the floating reference from g_variant_builder_end, so the
    // dictionary needs no release of its own. A null reply means that the call failed and the
    // error is set.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        other, "org.freedesktop.secrets", path.constData(), "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.freedesktop.Secret.Item", "Attributes",
                      g_variant_builder_end(&attributes)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr)
        qWarning("changing the attributes failed: %s", error->message);
    g_dbus_connection_close_sync(other, nullptr, nullptr);
    return reply != nullptr;
}

// A change another client makes to the stored API key, as a row of a data table.
using OutsideChange = std::function<bool(const QString &service)>;

// Written in the form BusMonitor uses for a method call, since it is compared directly with the
// recorded messages.
const QString getSecretsCall = QStringLiteral("call org.freedesktop.Secret.Service.GetSecrets");

// What the allocator has handed out and not taken back, all threads.
std::size_t heapInUse()
{
#ifdef KEYCHAIN_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    // The fields of mallinfo2 are of type size_t, where the int fields of the older mallinfo wrap
    // around on large heaps.
    return mallinfo2().uordblks;
#endif
}

} // namespace

// Data tables store their cells through Qt's meta-type system, so the types used as columns are
// declared to it here, before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(OutsideChange)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace QTest {
// QCOMPARE uses this to print both sides of a mismatch. Qt Test frees the text with delete[], so
// the literal has to be duplicated with qstrdup. The specialisation has to come before the first
// comparison that needs it.
template <>
inline char *toString(const std::optional<QString> &value)
{
    return value ? QTest::toString(*value) : qstrdup("nullopt");
}
} // namespace QTest

// Checks the store from two sides: through its own methods, and through the raw libsecret helpers
// above, which show what really lies in the keyring. Qt Test runs init and cleanup around each
// test and each data row, so each row starts with an unused service and has to leave nothing
// behind.
class KeychainServiceTest : public QObject
{
    Q_OBJECT

private:
    QString m_service;

private Q_SLOTS:
    void init()
    {
        // The function name makes a leftover item traceable, and the UUID separates the rows of
        // one test, which share that name. Passing both texts in a single arg call keeps a percent
        // sign in one from being read as a placeholder for the other.
        m_service = QStringLiteral("tallivo.test.%1.%2")
                        .arg(QString::fromLatin1(QTest::currentTestFunction()),
                             QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

    void cleanup()
    {
        // Qt Test also calls this after a failed test, so an early return from a test body leaves
        // no items behind. The raw checks then make a deletion that missed an item count as a
        // failure.
        clearService(m_service);
        QVERIFY(rawItems(m_service, apiKeyAccount).isEmpty());
        QVERIFY(rawItems(m_service, workspaceIdAccount).isEmpty());
    }

    void sharedInstanceUsesTheBuildService()
    {
        // Only the name and the identity of the instance are checked. Nothing is stored through
        // it, because its service is not the one cleanup clears.
        KeychainService &first = KeychainService::shared();
        QCOMPARE(first.service(), QString::fromUtf16(BuildSettings::keyringService));
        QCOMPARE(&KeychainService::shared(), &first);
    }

    void neverWrittenReadsAbsent()
    {
        const KeychainService store(m_service);
        // Absence is a missing value, not an empty string; an empty string can be stored and is
        // covered by the first row of roundTrip.
        QCOMPARE(store.getApiKey(), std::nullopt);
        QCOMPARE(store.getWorkspaceId(), std::nullopt);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("tk_4f9a0c2e81b7");
        QTest::newRow("non-ascii") << QStringLiteral("Zürich – 東京");
        // U+1F511 takes two units in UTF-16 and four bytes in UTF-8 (F0 9F 94 91), so it fails if
        // the units are converted one at a time.
        QTest::newRow("outside the BMP") << QStringLiteral("key-\U0001F511");
        QTest::newRow("surrounding spaces") << QStringLiteral("  key  ");
        // A decoder that takes a leading U+FEFF for a byte order mark would drop it and return
        // "key".
        QTest::newRow("leading U+FEFF") << QStringLiteral("\uFEFFkey");
        // Code that relies on NUL-terminated strings would store or return just "a".
        QTest::newRow("embedded NUL") << fromUnits({u'a', u'\0', u'b'});
    }

    // Each account holds the value as its plain UTF-8 bytes and gives it back unchanged.
    void roundTrip()
    {
        QFETCH(QString, value);
        const KeychainService store(m_service);
        for (const Account &account : {apiKey(), workspaceId()}) {
            account.save(store, value);
            const std::optional<QString> read = account.get(store);
            // Checked before the value is read, as a missing one cannot be dereferenced. The
            // message names the account, since both run within the same data row.
            QVERIFY2(read.has_value(), qPrintable(account.name));
            QCOMPARE(*read, value);
            const QList<RawItem> items = rawItems(m_service, account.name);
            QCOMPARE(items.size(), 1);
            QCOMPARE(items.first().secret, value.toUtf8());
        }
    }

    // The items are ordinary generic passwords: found by service and account with
    // the usual tools, and labelled for people browsing their keyring.
    void itemsAreGenericPasswords()
    {
        const KeychainService store(m_service);
        store.saveApiKey(QStringLiteral("api-value"));
        store.saveWorkspaceId(QStringLiteral("workspace-value"));

        const struct
        {
            QString account;
            QString label;
            QString value;
        } expected[] = {
            {apiKeyAccount, QStringLiteral("Tallivo API key"), QStringLiteral("api-value")},
            {workspaceIdAccount, QStringLiteral("Tallivo workspace"), QStringLiteral("workspace-value")},
        };
        for (const auto &item : expected) {
            const QList<RawItem> items = rawItems(m_service, item.account);
            QCOMPARE(items.size(), 1);
            QCOMPARE(items.first().label, item.label);
            // The schema attribute is expected although lookups ignore it: libsecret adds it from
            // the schema's name. The whole hash is compared, so an additional attribute would fail
            // as well.
            const QHash<QString, QString> attributes = {
                {QStringLiteral("service"), m_service},
                {QStringLiteral("account"), item.account},
                {QStringLiteral("xdg:schema"), QStringLiteral("org.freedesktop.Secret.Generic")},
            };
            QCOMPARE(items.first().attributes, attributes);
        }

        // The checks above have already run at this point; without the tool, only the lookups from
        // outside are left out.
        const QString secretTool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
        if (secretTool.isEmpty())
            QSKIP("secret-tool (libsecret-tools) is not installed");
        for (const auto &item : expected) {
            QProcess lookup;
            lookup.start(secretTool, {QStringLiteral("lookup"), QStringLiteral("service"), m_service,
                                      QStringLiteral("account"), item.account});
            QVERIFY(lookup.waitForFinished(10000));
            QCOMPARE(lookup.exitCode(), 0);
            // The comparison is exact, so the tool has to print the value alone, without a line
            // break after it.
            QCOMPARE(QString::fromUtf8(lookup.readAllStandardOutput()), item.value);
        }
    }

    void replaceKeepsOneItem_data()
    {
        QTest::addColumn<QString>("account");
        QTest::newRow("api key") << apiKeyAccount;
        QTest::newRow("workspace") << workspaceIdAccount;
    }

    void replaceKeepsOneItem()
    {
        QFETCH(QString, account);
        const Account target = accountNamed(account);
        const KeychainService store(m_service);

        target.save(store, QStringLiteral("first"));
        target.save(store, QStringLiteral("second"));

        QCOMPARE(target.get(store), QStringLiteral("second"));
        const QList<RawItem> items = rawItems(m_service, account);
        // Reading back "second" would not rule out a leftover "first" beside it, so the raw items
        // are counted too.
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().secret, QByteArrayLiteral("second"));
    }

    void accountsAreIndependent_data()
    {
        QTest::addColumn<QString>("changed");
        QTest::addColumn<QString>("untouched");
        QTest::newRow("api key changes") << apiKeyAccount << workspaceIdAccount;
        QTest::newRow("workspace changes") << workspaceIdAccount << apiKeyAccount;
    }

    void accountsAreIndependent()
    {
        QFETCH(QString, changed);
        QFETCH(QString, untouched);
        const Account target = accountNamed(changed);
        const Account other = accountNamed(untouched);
        const KeychainService store(m_service);

        // Same value in both, so only the account attribute tells the items apart.
        target.save(store, QStringLiteral("shared"));
        other.save(store, QStringLiteral("shared"));
        // From here on the values differ: the target holds "replaced" and the other account still
        // "shared". A save or delete that ignored the account attribute would show in the checks
        // that follow.
        target.save(store, QStringLiteral("replaced"));
        QCOMPARE(target.get(store), QStringLiteral("replaced"));
        QCOMPARE(other.get(store), QStringLiteral("shared"));

        target.remove(store);
        QCOMPARE(target.get(store), std::nullopt);
        QCOMPARE(other.get(store), QStringLiteral("shared"));
        QCOMPARE(rawItems(m_service, untouched).size(), 1);
    }

    // Items of another service with the same account are neither read nor deleted.
    void servicesAreIndependent()
    {
        // A longer service text that starts with ours: matching must be exact.
        const QString otherService = m_service + QStringLiteral(".other");
        // cleanup knows only m_service, so the second service needs its own removal. The guard
        // also runs when a failed comparison returns from the test early.
        const auto removeOther = qScopeGuard([&] { clearService(otherService); });
        const KeychainService store(m_service);
        const KeychainService otherStore(otherService);
        otherStore.saveApiKey(QStringLiteral("other service"));

        // At this point only the longer service has an item, so a search by prefix would wrongly
        // find its value here.
        QCOMPARE(store.getApiKey(), std::nullopt);
        store.saveApiKey(QStringLiteral("mine"));
        store.deleteApiKey();
        QCOMPARE(otherStore.getApiKey(), QStringLiteral("other service"));

        otherStore.deleteApiKey();
        QCOMPARE(otherStore.getApiKey(), std::nullopt);
    }

    void deletingMissingItemSucceeds()
    {
        const KeychainService store(m_service);
        // Success means that nothing is thrown, as an exception leaving the test would fail it.
        // The first two calls meet accounts that were never written, and the repeated one below
        // meets an item that has just been deleted.
        store.deleteApiKey();
        store.deleteWorkspaceId();

        store.saveApiKey(QStringLiteral("value"));
        store.deleteApiKey();
        store.deleteApiKey();
        QCOMPARE(store.getApiKey(), std::nullopt);
        QVERIFY(rawItems(m_service, apiKeyAccount).isEmpty());
    }

    // One store used from several threads at once: readers always see a complete
    // value, and concurrent replacements still leave a single item.
    void concurrentUse()
    {
        const KeychainService store(m_service);
        // Both items exist before any thread starts, so a reader that finds nothing has made a
        // wrong read and was not merely early.
        store.saveWorkspaceId(QStringLiteral("steady workspace"));
        store.saveApiKey(QStringLiteral("key-0"));

        constexpr int rounds = 15;
        // The threads only count their errors and the test compares the totals afterwards, because
        // a failed QCOMPARE inside a lambda would return from the lambda, not from the test.
        std::atomic<int> wrongReads{0};
        std::atomic<int> failedWrites{0};
        std::vector<std::thread> threads;
        for (int writer = 1; writer <= 2; ++writer) {
            // The writer's number is captured by value because the loop variable changes while the
            // thread runs. The other captures may be references, since the threads are joined
            // before those variables go away.
            threads.emplace_back([&, writer] {
                for (int round = 0; round < rounds; ++round) {
                    try {
                        // KeychainError has to be caught inside the thread: an exception leaving a
                        // thread's function ends the whole program.
                        store.saveApiKey(QStringLiteral("key-%1").arg(writer));
                    } catch (const KeychainError &) {
                        ++failedWrites;
                    }
                }
            });
        }
        for (int reader = 0; reader < 2; ++reader) {
            threads.emplace_back([&] {
                // Any of the three keys is a correct read, as the order of the writes is not
                // fixed. Only a missing or mixed value counts as wrong.
                const QStringList keys = {QStringLiteral("key-0"), QStringLiteral("key-1"),
                                          QStringLiteral("key-2")};
                for (int round = 0; round < rounds; ++round) {
                    // A missing value also compares as unequal to the text, so absence is counted
                    // without a separate check.
                    if (store.getWorkspaceId() != QStringLiteral("steady workspace"))
                        ++wrongReads;
                    const std::optional<QString> key = store.getApiKey();
                    if (!key || !keys.contains(*key))
                        ++wrongReads;
                }
            });
        }
        // All threads are joined before the first QCOMPARE, because a failure returns at once, and
        // destroying a thread that is still joinable ends the program.
        for (std::thread &thread : threads)
            thread.join();

        QCOMPARE(failedWrites.load(), 0);
        QCOMPARE(wrongReads.load(), 0);
        QCOMPARE(rawItems(m_service, apiKeyAccount).size(), 1);
        QCOMPARE(rawItems(m_service, workspaceIdAccount).size(), 1);
    }

    void nonUtf8ReadsAbsent_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("invalid bytes") << QByteArrayLiteral("\xff\xfe\xfd");
        // C3 announces a sequence of two bytes, but the value ends after the first.
        QTest::newRow("truncated sequence") << QByteArrayLiteral("key\xc3");
        QTest::newRow("stray continuation byte") << QByteArrayLiteral("abc\x80");
        // The length of 4 is needed to get past the NUL; without it the array would end after
        // "ok", which is valid UTF-8.
        QTest::newRow("invalid after NUL") << QByteArray("ok\0\xff", 4);
        // These bytes follow the three-byte pattern but spell U+D800, a surrogate, which UTF-8
        // does not allow.
        QTest::newRow("encoded surrogate") << QByteArrayLiteral("\xed\xa0\x80");
        // C0 AF is a slash spread over two bytes; its only valid form in UTF-8 is the single byte
        // 2F.
        QTest::newRow("overlong slash") << QByteArrayLiteral("\xc0\xaf");
    }

    void nonUtf8ReadsAbsent()
    {
        QFETCH(QByteArray, bytes);
        const KeychainService store(m_service);
        for (const Account &account : {apiKey(), workspaceId()}) {
            // The planting has to succeed, or the read below would be absent simply because there
            // is no item.
            QVERIFY(plantBytes(m_service, account.name, bytes));
            QCOMPARE(account.get(store), std::nullopt);
        }
    }

    // A locked item reads as absent, without an unlock prompt, and reads again
    // once its collection is unlocked.
    void lockedItemReadsAbsent()
    {
        // Created before anything is locked, so the count covers all reads of the locked
        // collection.
        const PromptWatcher watcher;
        QVERIFY2(watcher.isWatching(), "another program owns the system prompter's name on this bus");
        TestCollection collection(QByteArrayLiteral("locking-test-password"));
        if (collection.path().isEmpty())
            QSKIP("the keyring daemon cannot create a collection without a prompt");
        // The store writes to the test's own collection, so that one can be locked without locking
        // the default collection, which the other tests use.
        const KeychainService store(m_service, collection.path());
        store.saveApiKey(QStringLiteral("locked away"));
        QCOMPARE(store.getApiKey(), QStringLiteral("locked away"));

        QVERIFY(collection.lock());
        QCOMPARE(store.getApiKey(), std::nullopt);
        QCOMPARE(store.getWorkspaceId(), std::nullopt);
        // Both reads have come back empty and still no prompt was counted, so the store did not
        // ask for an unlock on the way.
        QCOMPARE(watcher.prompts(), 0);

        // The watcher does see prompts: asking the keyring to unlock raises one.
        const QByteArray path = collection.path().toUtf8();
        // libsecret expects a null-terminated array of borrowed strings, so path has to stay alive
        // until the call is over.
        const gchar *paths[] = {path.constData(), nullptr};
        g_autoptr(GError) error = nullptr;
        g_autoptr(SecretService) secretService =
            secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        QVERIFY(secretService != nullptr);
        // The result is the number of objects unlocked. It is 0 because the prompt fails at once,
        // and the collection stays locked, as the read after it confirms.
        QCOMPARE(secret_service_unlock_dbus_paths_sync(secretService, paths, nullptr, nullptr, &error), 0);
        QCOMPARE(watcher.prompts(), 1);
        QCOMPARE(store.getApiKey(), std::nullopt);

        QVERIFY(collection.unlock());
        QCOMPARE(store.getApiKey(), QStringLiteral("locked away"));
        // The count is still 1, so unlocking through the helper raised no prompt of its own.
        QCOMPARE(watcher.prompts(), 1);
    }

    void readOfAKnownItemIsOneRoundTrip_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("offThread");
        QTest::newRow("api key") << apiKeyAccount << false;
        QTest::newRow("workspace") << workspaceIdAccount << false;
        QTest::newRow("api key, awaited") << apiKeyAccount << true;
        QTest::newRow("workspace, awaited") << workspaceIdAccount << true;
    }

    // Once an item has been found, each read of it is one call and its reply:
    // the value comes from the keyring every time, and nothing else is asked.
    void readOfAKnownItemIsOneRoundTrip()
    {
        QFETCH(QString, account);
        QFETCH(bool, offThread);
        BusMonitor monitor;
        QVERIFY(monitor.isMonitoring());
        const KeychainService store(m_service);
        const Account target = accountNamed(account);
        // Reads either directly or through the awaited task, so both ways have to meet the same
        // message count. The return type is spelled out because the two branches yield different
        // expressions.
        const auto read = [&]() -> std::optional<QString> {
            if (!offThread)
                return target.get(store);
            auto outcome = awaitTask(account == apiKeyAccount ? store.readApiKey() : store.readWorkspaceId());
            // The awaited outcome wraps the optional value in another optional. If the task ended
            // without a result, this text takes its place, so that a failure is not mistaken for
            // an absent item.
            return outcome.value.value_or(QStringLiteral("(the read did not end with a value)"));
        };

        target.save(store, QStringLiteral("stored value"));
        std::optional<QString> value;
        const std::optional<QStringList> first = monitor.messagesOf([&] { value = read(); });
        QVERIFY(first);
        QCOMPARE(value, QStringLiteral("stored value"));
        // The first read after a save may have to find the item, so its number of messages is
        // reported but not limited.
        qInfo("first read after a save: %lld messages (%s)", static_cast<long long>(first->size()),
              qPrintable(first->join(QStringLiteral(", "))));

        // Our own save announces itself to every client, possibly after the
        // first read looked; a second read has seen that announcement.
        QCOMPARE(read(), QStringLiteral("stored value"));
        const QStringList oneRoundTrip = {getSecretsCall, QStringLiteral("return")};
        for (int round = 0; round < 3; ++round) {
            // Cleared in each round, so that a read that sets nothing cannot pass with the value
            // from the round before.
            value.reset();
            const std::optional<QStringList> messages = monitor.messagesOf([&] { value = read(); });
            QVERIFY(messages);
            QCOMPARE(value, QStringLiteral("stored value"));
            // The comparison of the whole list rules out a search, an unlock request or a new
            // session beside the one call and its return.
            QCOMPARE(*messages, oneRoundTrip);
        }
    }

    // The reads of one load cycle of the panel: the two awaited together by
    // the controller and one before each of its three requests.
    void loadCycleReads()
    {
        BusMonitor monitor;
        QVERIFY(monitor.isMonitoring());
        const KeychainService store(m_service);
        store.saveApiKey(QStringLiteral("api-value"));
        store.saveWorkspaceId(QStringLiteral("workspace-value"));
        int wrongReads = 0;
        // One cycle makes five reads: the API key and the workspace together, then the key three
        // more times. Errors are counted because this runs inside the monitor's callback, where a
        // failed QCOMPARE would leave just the lambda.
        const auto cycle = [&] {
            const auto credentials = awaitTask(store.readCredentials()).value;
            if (!credentials || credentials->apiKey != QStringLiteral("api-value") ||
                credentials->workspaceId != QStringLiteral("workspace-value"))
                ++wrongReads;
            for (int request = 0; request < 3; ++request) {
                if (store.getApiKey() != QStringLiteral("api-value"))
                    ++wrongReads;
            }
        };

        const std::optional<QStringList> first = monitor.messagesOf(cycle);
        const std::optional<QStringList> second = monitor.messagesOf(cycle);
        // Both recordings have to exist before their sizes are read below.
        QVERIFY(first && second);
        QCOMPARE(wrongReads, 0);
        qInfo("a load cycle's five reads: %lld messages after the saves, %lld the next time",
              static_cast<long long>(first->size()), static_cast<long long>(second->size()));
        // Five reads at a call and a return each make 10 messages, so the limit of 12 leaves room
        // for two more. A search repeated before each read would go beyond it.
        QVERIFY2(second->size() <= 12, qPrintable(second->join(QStringLiteral(", "))));

        constexpr int reads = 200;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < reads; ++i)
            (void)store.getApiKey();
        // The time is only reported, so a slow machine cannot fail the test. A total of
        // 100,000,000 ns over 200 reads, for example, prints as 0.500 ms.
        qInfo("a read of a known item takes %.3f ms on average over %d reads",
              static_cast<double>(clock.nsecsElapsed()) / 1e6 / reads, reads);
    }

    // Reads give back all they take: the allocator holds no more after many
    // load cycles' reads than after the first few (each read used to keep its
    // GetSecrets reply, about 1.4 kB). The reads are made here, on the test's
    // thread, so that nothing but them allocates in between.
    void loadCyclesKeepNothing()
    {
        const KeychainService store(m_service);
        store.saveApiKey(QStringLiteral("api-value"));
        store.saveWorkspaceId(QStringLiteral("workspace-value"));
        int wrongReads = 0;
        // A cycle's five reads: the credentials, then the key before each request.
        const auto cycles = [&](int count) {
            for (int i = 0; i < count; ++i) {
                if (store.getApiKey() != QStringLiteral("api-value") ||
                    store.getWorkspaceId() != QStringLiteral("workspace-value"))
                    ++wrongReads;
                for (int request = 0; request < 3; ++request) {
                    if (store.getApiKey() != QStringLiteral("api-value"))
                        ++wrongReads;
                }
            }
        };

        cycles(20); // the connection, the session and the items found
        // Taken after the warm-up cycles, so that what is allocated once and then kept does not
        // count as growth.
        const std::size_t before = heapInUse();
        constexpr int measured = 300;
        cycles(measured);
        const std::size_t after = heapInUse();
        // Checked before the growth, since a measurement over failed reads would say nothing about
        // successful ones.
        QCOMPARE(wrongReads, 0);
        // Both sizes are converted before the subtraction, because the unsigned difference would
        // wrap around to a huge number if the heap had shrunk. With a limit of 500 bytes, even one
        // reply of 1.4 kB kept in each cycle is enough to fail.
        const double perCycle = (double(after) - double(before)) / measured;
        qInfo("heap in use grew by %.0f bytes a load cycle over %d cycles", perCycle, measured);
        // Tens of bytes a cycle come and go with the allocator's own books; a
        // reply kept by each of the five reads would be 7 kB.
        QVERIFY2(perCycle < 500, qPrintable(QStringLiteral("%1 bytes a cycle").arg(perCycle)));
    }

    void changesByAnotherClientAreSeen_data()
    {
        QTest::addColumn<OutsideChange>("change");
        QTest::addColumn<std::optional<QString>>("apiKeyAfter");
        QTest::addColumn<std::optional<QString>>("workspaceAfter");

        // The rows below copy these helpers into their functions, because a row runs after this
        // function has returned and its local variables are gone.
        const auto store = [](const QString &service, const QString &account, const QByteArray &value) {
            return runSecretTool({QStringLiteral("store"), QStringLiteral("--label=changed elsewhere"),
                                  QStringLiteral("service"), service, QStringLiteral("account"), account},
                                 value);
        };
        const auto clear = [](const QString &service, const QString &account) {
            return runSecretTool({QStringLiteral("clear"), QStringLiteral("service"), service,
                                  QStringLiteral("account"), account});
        };
        QTest::newRow("value replaced") << OutsideChange([=](const QString &service) {
            return store(service, apiKeyAccount, "replaced");
        }) << std::optional<QString>(QStringLiteral("replaced"))
                                        << std::optional<QString>();
        QTest::newRow("deleted") << OutsideChange(
                                        [=](const QString &service) { return clear(service, apiKeyAccount); })
                                 << std::optional<QString>() << std::optional<QString>();
        // The attributes end up the same, but the item is a new one, so what the store remembered
        // about the deleted item no longer holds.
        QTest::newRow("deleted and added again") << OutsideChange([=](const QString &service) {
            return clear(service, apiKeyAccount) && store(service, apiKeyAccount, "added again");
        }) << std::optional<QString>(QStringLiteral("added again"))
                                                 << std::optional<QString>();
        // The item keeps its path and its value and only changes accounts. A store that trusted a
        // remembered path alone would still return "before" as the API key.
        QTest::newRow("moved to the other account") << OutsideChange([](const QString &service) {
            const QByteArray path = itemPath(service, apiKeyAccount);
            return !path.isEmpty() && setAttributesElsewhere(path, service, workspaceIdAccount);
        }) << std::optional<QString>() << std::optional<QString>(QStringLiteral("before"));
    }

    // Whatever another client did to an item the store has read before, the
    // very next read reflects it.
    void changesByAnotherClientAreSeen()
    {
        QFETCH(OutsideChange, change);
        QFETCH(std::optional<QString>, apiKeyAfter);
        QFETCH(std::optional<QString>, workspaceAfter);
        if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
            QSKIP("secret-tool (libsecret-tools) is not installed");
        const KeychainService store(m_service);
        store.saveApiKey(QStringLiteral("before"));
        QCOMPARE(store.getApiKey(), QStringLiteral("before"));
        // Reading twice makes sure that the store already knows the item when the change comes, as
        // the announcement of its own save may arrive only after the first read.
        QCOMPARE(store.getApiKey(), QStringLiteral("before"));
        // The missing workspace is read beforehand too, so the row that moves the item also shows
        // that an earlier absence is not held on to.
        QCOMPARE(store.getWorkspaceId(), std::nullopt);

        // A change that did not happen would make the comparisons below meaningless, so its
        // success is required first.
        QVERIFY(change(m_service));
        QCOMPARE(store.getApiKey(), apiKeyAfter);
        QCOMPARE(store.getWorkspaceId(), workspaceAfter);
    }

    // A write that the keyring refuses leaves the previous value in place.
    void failedWriteKeepsOldValue()
    {
        const KeychainService store(m_service);
        // Has the same service as the working store and differs only in the collection it writes
        // to. A write that got through would therefore show up in the checks at the end.
        const KeychainService broken(m_service,
                                     QStringLiteral("/org/freedesktop/secrets/collection/does_not_exist"));
        store.saveApiKey(QStringLiteral("old key"));
        store.saveWorkspaceId(QStringLiteral("old workspace"));

        for (const Account &account : {apiKey(), workspaceId()}) {
            const QString newValue = QStringLiteral("new-secret-value");
            try {
                account.save(broken, newValue);
                QFAIL("a write to a missing collection succeeded");
            } catch (const KeychainError &error) {
                // This kind stands for a refusal by the keyring, as opposed to InvalidData, which
                // reports text that the store itself rejects.
                QCOMPARE(error.kind(), KeychainError::Kind::UnexpectedStatus);
                QVERIFY(error.description().startsWith(QStringLiteral("the keyring refused the change: ")));
                QVERIFY2(!error.description().contains(newValue), "the description shows the secret");
            }
        }
        QCOMPARE(store.getApiKey(), QStringLiteral("old key"));
        QCOMPARE(store.getWorkspaceId(), QStringLiteral("old workspace"));
        // A single item for each account shows that the failed write did not leave a second one
        // beside the old value.
        QCOMPARE(rawItems(m_service, apiKeyAccount).size(), 1);
        QCOMPARE(rawItems(m_service, workspaceIdAccount).size(), 1);
    }

    void invalidUtf16IsRejected_data()
    {
        QTest::addColumn<QString>("value");
        // D83D is the first half of a surrogate pair and needs a second half after it, not a plain
        // letter.
        QTest::newRow("lone high surrogate") << fromUnits({u'k', 0xD83D, u'y'});
        QTest::newRow("lone low surrogate") << fromUnits({0xDD11});
        QTest::newRow("high surrogate at the end") << fromUnits({u'k', u'e', u'y', 0xD83D});
        // In the order D83D DD11 these units form U+1F511, which roundTrip stores successfully;
        // the other way round, both stand alone.
        QTest::newRow("reversed pair") << fromUnits({0xDD11, 0xD83D});
    }

    void invalidUtf16IsRejected()
    {
        QFETCH(QString, value);
        const KeychainService store(m_service);
        for (const Account &account : {apiKey(), workspaceId()}) {
            // Gives the rejected save something to destroy, so the comparison at the end of the
            // loop can show that the old value survived.
            account.save(store, QStringLiteral("old"));
            try {
                account.save(store, value);
                QFAIL("a value with lone surrogates was stored");
            } catch (const KeychainError &error) {
                // The kind shows that the text was turned down before the write. UTF-8 has no form
                // for a lone surrogate, so a conversion without this check would store something
                // other than what was given.
                QCOMPARE(error.kind(), KeychainError::Kind::InvalidData);
                QCOMPARE(error.description(), QStringLiteral("the value is not valid text"));
            }
            QCOMPARE(account.get(store), QStringLiteral("old"));
        }

        // With nothing stored before, nothing is stored after.
        clearService(m_service);
        // Repeats the save on an empty keyring, where no earlier value could hide a stored
        // remnant; the raw search then confirms that no item was created.
        QVERIFY_THROWS_EXCEPTION(KeychainError, store.saveApiKey(value));
        QVERIFY(rawItems(m_service, apiKeyAccount).isEmpty());
    }
};

QTEST_GUILESS_MAIN(KeychainServiceTest)
#include "KeychainServiceTest.moc"
