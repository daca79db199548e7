/*
 * Makes a secret collection on the session bus that opens with the given password, and deletes it
 * again when the object goes. The constructor connects, opens a session and creates the
 * collection, stopping at the first step that fails; path() then stays empty, which is how a
 * caller sees the failure. Locking, unlocking and clean-up send further calls over the same
 * connection, and each secret sent names the session opened at the start.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <gio/gio.h>

// gnome-keyring's own calls for making a collection with a known password and
// unlocking it without a prompt; the Secret Service API itself only unlocks
// through an interactive prompt.
class TestCollection
{
public:
    explicit TestCollection(const QByteArray &password)
        : m_password(password)
    {
        g_autoptr(GError) error = nullptr;
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (m_bus == nullptr)
            return;
        // The session has to come before the collection, because masterSecret() puts its path into
        // the secret that creates the collection.
        g_autoptr(GVariant) opened =
            call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                 g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"));
        if (opened == nullptr)
            return;
        const gchar *session = nullptr;
        g_autoptr(GVariant) output = nullptr;
        // With & the path is borrowed from `opened`, so it is copied into m_session before
        // `opened` is released. The v gives a reference of its own, which `output` drops.
        g_variant_get(opened, "(v&o)", &output, &session);
        m_session = QByteArray(session);

        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("Tallivo locking test"));
        g_autoptr(GVariant) created =
            call("/org/freedesktop/secrets", guiltRidden, "CreateWithMasterPassword",
                 g_variant_new("(a{sv}@(oayays))", &properties, masterSecret()), G_VARIANT_TYPE("(o)"));
        if (created == nullptr)
            return;
        const gchar *path = nullptr;
        g_variant_get(created, "(&o)", &path);
        m_path = QByteArray(path);
    }

    ~TestCollection()
    {
        // The path is set only once creation has succeeded, so a half-built object has nothing to
        // delete.
        if (!m_path.isEmpty()) {
            // A test may have ended with the collection locked, so it is unlocked before Delete is
            // called.
            unlock();
            g_autoptr(GVariant) deleted = call(m_path.constData(), "org.freedesktop.Secret.Collection",
                                               "Delete", nullptr, G_VARIANT_TYPE("(o)"));
        }
        g_clear_object(&m_bus);
    }

    TestCollection(const TestCollection &) = delete;
    TestCollection &operator=(const TestCollection &) = delete;

    [[nodiscard]] QString path() const { return QString::fromUtf8(m_path); }

    bool lock()
    {
        // The ^ao format reads the array up to its null entry, so the terminator must stay.
        const gchar *objects[] = {m_path.constData(), nullptr};
        g_autoptr(GVariant) locked = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                          "Lock", g_variant_new("(^ao)", objects), G_VARIANT_TYPE("(aoo)"));
        return locked != nullptr;
    }

    bool unlock()
    {
        // No reply type is given, so any successful reply counts as true.
        g_autoptr(GVariant) unlocked =
            call("/org/freedesktop/secrets", guiltRidden, "UnlockWithMasterPassword",
                 g_variant_new("(o@(oayays))", m_path.constData(), masterSecret()), nullptr);
        return unlocked != nullptr;
    }

private:
    static constexpr const char *guiltRidden = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

    // The password as a Secret Service secret of the "plain" session.
    GVariant *masterSecret() const
    {
        // Returns a floating GVariant that the enclosing g_variant_new takes over, so each call
        // needs a fresh one. The byte arrays are copied.
        return g_variant_new("(o@ay@ays)", m_session.constData(),
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, m_password.constData(),
                                                       gsize(m_password.size()), 1),
                             "text/plain");
    }

    // Blocks for up to 10000 ms. The caller owns the reply, hence the g_autoptr at each use; null
    // means an error or a reply of another type, already logged here.
    GVariant *call(const char *path, const char *interface, const char *method, GVariant *parameters,
                   const GVariantType *replyType) const
    {
        g_autoptr(GError) error = nullptr;
        GVariant *reply =
            g_dbus_connection_call_sync(m_bus, "org.freedesktop.secrets", path, interface, method, parameters,
                                        replyType, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (reply == nullptr)
            qWarning("%s failed: %s", method, error->message);
        return reply;
    }

    QByteArray m_password;
    GDBusConnection *m_bus = nullptr;
    QByteArray m_session;
    QByteArray m_path;
};
