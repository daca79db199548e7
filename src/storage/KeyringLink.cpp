/*
 * Holds one keyring connection for all threads, together with the item paths found through it, and
 * learns from the bus when either has gone stale. adopt() installs a connection and has watch()
 * put a filter on its bus. From then on onMessage() only raises atomic counters, without taking
 * the mutex, and service() compares the owner count under the mutex at its next call. Paths belong
 * to the connection they were found through, so they go whenever it does.
 */
#include "KeyringLink.h"

#include "config/Logging.h"

namespace {
constexpr const char *secretsBusName = "org.freedesktop.secrets";
} // namespace

KeyringLink &KeyringLink::instance()
{
    static auto *link = new KeyringLink;
    return *link;
}

SecretService *KeyringLink::service()
{
    // Staleness is noticed here, not in the filter: adopted at owner count 2, a daemon that leaves
    // makes it 3, and the next call drops the connection and returns nullptr.
    const std::lock_guard lock(m_mutex);
    if (m_service != nullptr && m_serviceOwnerChanges != m_ownerChanges.load())
        dropLocked();
    // The reference is taken under the lock, so a drop by another thread cannot free the object
    // before the caller holds its own.
    return m_service != nullptr ? SECRET_SERVICE(g_object_ref(m_service)) : nullptr;
}

SecretService *KeyringLink::adopt(SecretService *opened)
{
    const std::lock_guard lock(m_mutex);
    if (m_service != nullptr) {
        g_object_unref(opened);
        return SECRET_SERVICE(g_object_ref(m_service));
    }
    watch(g_dbus_proxy_get_connection(G_DBUS_PROXY(opened)));
    // The passed reference becomes the member's own; the return below adds a second one for the
    // caller.
    m_service = opened;
    g_autofree gchar *owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(opened));
    qCInfo(lcKeyring) << "connected to the keyring" << owner;
    m_serviceOwnerChanges = m_ownerChanges.load();
    m_found.clear();
    return SECRET_SERVICE(g_object_ref(m_service));
}

void KeyringLink::drop(SecretService *service)
{
    const std::lock_guard lock(m_mutex);
    // A call may fail late on a connection already replaced; the comparison keeps it from tearing
    // down the newer one.
    if (m_service == service)
        dropLocked();
}

std::optional<KeyringLink::Found> KeyringLink::found(const QByteArray &key, SecretService *service)
{
    const std::lock_guard lock(m_mutex);
    const auto entry = m_found.constFind(key);
    if (service != m_service || entry == m_found.cend())
        return std::nullopt;
    // Handed out as a copy with its change count, which is not checked here: the caller has to set
    // it against changes().
    return *entry;
}

void KeyringLink::remember(const QByteArray &key, SecretService *service, Found found)
{
    const std::lock_guard lock(m_mutex);
    // A search that ends after its connection was given up leaves nothing behind.
    if (service == m_service)
        m_found.insert(key, std::move(found));
}

void KeyringLink::forget(const QByteArray &key)
{
    const std::lock_guard lock(m_mutex);
    m_found.remove(key);
}

// The caller must hold m_mutex, which is not recursive. Threads still using the connection keep it
// alive through their own references.
void KeyringLink::dropLocked()
{
    if (m_service != nullptr)
        qCInfo(lcKeyring) << "giving up the keyring connection; the next call makes a new one";
    g_clear_object(&m_service);
    m_found.clear();
}

void KeyringLink::watch(GDBusConnection *connection)
{
    // A second filter on the same connection would count each signal twice. The reference held on
    // m_watched keeps its address from being reused, so comparing pointers is enough.
    if (connection == m_watched)
        return;
    if (m_watched != nullptr) {
        g_dbus_connection_remove_filter(m_watched, m_filter);
        g_object_unref(m_watched);
    }
    m_watched = G_DBUS_CONNECTION(g_object_ref(connection));
    m_filter = g_dbus_connection_add_filter(m_watched, &KeyringLink::onMessage, this, nullptr);
    for (const char *rule :
         {"type='signal',sender='org.freedesktop.secrets'",
          "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
          "member='NameOwnerChanged',arg0='org.freedesktop.secrets'"}) {
        g_autoptr(GDBusMessage) addMatch = g_dbus_message_new_method_call(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch");
        g_dbus_message_set_body(addMatch, g_variant_new("(s)", rule));
        g_dbus_message_set_flags(addMatch, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
        g_dbus_connection_send_message(m_watched, addMatch, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                       nullptr);
    }
}

GDBusMessage *KeyringLink::onMessage(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer self)
{
    auto *link = static_cast<KeyringLink *>(self);
    const gchar *interface = g_dbus_message_get_interface(message);
    // A prompt shown to the user: its answer comes as the prompt's
    // Completed signal, whenever the user gets to it.
    if (g_strcmp0(interface, "org.freedesktop.Secret.Prompt") == 0) {
        const gchar *member = g_dbus_message_get_member(message);
        const GDBusMessageType type = g_dbus_message_get_message_type(message);
        if (!incoming && type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && g_strcmp0(member, "Prompt") == 0) {
            ++link->m_promptsOpen;
        } else if (incoming && type == G_DBUS_MESSAGE_TYPE_SIGNAL && g_strcmp0(member, "Completed") == 0) {
            int open = link->m_promptsOpen.load();
            // Never goes below zero: with one prompt open, a first Completed makes it 0 and a
            // second finds 0 and stops. A failed exchange reloads the current count into open.
            while (open > 0 && !link->m_promptsOpen.compare_exchange_weak(open, open - 1)) {
            }
        }
    }
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL)
        return message;
    const gchar *path = g_dbus_message_get_path(message);
    if (g_strcmp0(interface, "org.freedesktop.DBus") == 0) {
        if (g_strcmp0(g_dbus_message_get_member(message), "NameOwnerChanged") == 0 &&
            g_strcmp0(g_dbus_message_get_arg0(message), secretsBusName) == 0) {
            // Both counters rise: the first makes service() drop the connection, the second
            // outdates paths already handed out.
            ++link->m_ownerChanges;
            ++link->m_changes;
        }
    } else if (g_str_has_prefix(interface != nullptr ? interface : "", "org.freedesktop.Secret.") ||
               g_str_has_prefix(path != nullptr ? path : "", "/org/freedesktop/secrets")) {
        // Matching the path as well catches signals of general interfaces, such as property
        // changes, sent from the keyring's objects.
        ++link->m_changes;
    }
    return message;
}
