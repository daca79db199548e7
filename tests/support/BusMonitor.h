#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

// Watches, from a bus connection of its own, every call and reply that the
// process's shared session-bus connection (the one libsecret uses) sends or
// receives, through the bus's monitoring interface. What an action cost is
// taken between two marks: a mark is a call of the watched connection to the
// bus itself, so once the monitor has seen the closing mark it has seen
// everything the action sent and received before it.
class BusMonitor
{
public:
    BusMonitor()
    {
        g_autoptr(GError) error = nullptr;
        m_watched = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (m_watched == nullptr)
            return;
        m_watchedName = QByteArray(g_dbus_connection_get_unique_name(m_watched));
        g_autofree gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address == nullptr)
            return;
        m_monitor = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (m_monitor == nullptr)
            return;
        m_filter = g_dbus_connection_add_filter(m_monitor, &BusMonitor::onMessage, this, nullptr);
        const QByteArray sentBy = "sender='" + m_watchedName + "'";
        const QByteArray sentTo = "destination='" + m_watchedName + "'";
        const gchar *rules[] = {sentBy.constData(), sentTo.constData(), nullptr};
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            m_monitor, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
            "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, &error);
        m_monitoring = reply != nullptr;
        if (!m_monitoring)
            qWarning("the bus refuses to be monitored: %s", error->message);
    }

    ~BusMonitor()
    {
        if (m_monitor != nullptr) {
            g_dbus_connection_remove_filter(m_monitor, m_filter);
            g_dbus_connection_close_sync(m_monitor, nullptr, nullptr);
            g_object_unref(m_monitor);
        }
        g_clear_object(&m_watched);
    }

    BusMonitor(const BusMonitor &) = delete;
    BusMonitor &operator=(const BusMonitor &) = delete;

    [[nodiscard]] bool isMonitoring() const { return m_monitoring; }

    // The messages the action made the process send and receive, each as
    // "call <interface>.<member>", "return", "error <name>" or "signal <member>";
    // nothing when the monitor lost track.
    std::optional<QStringList> messagesOf(const std::function<void()> &action)
    {
        const std::optional<guint32> opening = mark();
        action();
        const std::optional<guint32> closing = mark();
        if (!opening || !closing)
            return std::nullopt;
        std::lock_guard lock(m_mutex);
        QStringList result;
        bool inside = false;
        for (const Seen &seen : std::as_const(m_seen)) {
            if (seen.markSerial == *opening) {
                inside = true;
                continue;
            }
            if (seen.markSerial == *closing)
                break;
            // The bus's answer to the opening mark belongs to the mark.
            if (inside && seen.replySerial != *opening)
                result.append(seen.text);
        }
        return result;
    }

private:
    struct Seen
    {
        QString text;
        guint32 markSerial = 0;
        guint32 replySerial = 0;
    };

    // A call of the watched connection the monitor recognises by its argument.
    // Its serial once the monitor has seen it; nothing if it never does.
    std::optional<guint32> mark()
    {
        const QByteArray token = "tallivo.test.mark" + QByteArray::number(++m_marks);
        g_autoptr(GDBusMessage) call = g_dbus_message_new_method_call(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner");
        g_dbus_message_set_body(call, g_variant_new("(s)", token.constData()));
        guint32 serial = 0;
        g_autoptr(GError) error = nullptr;
        g_autoptr(GDBusMessage) reply = g_dbus_connection_send_message_with_reply_sync(
            m_watched, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, 5000, &serial, nullptr, &error);
        if (reply == nullptr)
            return std::nullopt;
        std::unique_lock lock(m_mutex);
        const bool seen = m_seenMark.wait_for(lock, std::chrono::seconds(5), [&] {
            return std::any_of(m_seen.cbegin(), m_seen.cend(),
                               [&](const Seen &seen) { return seen.markSerial == serial; });
        });
        return seen ? std::optional<guint32>(serial) : std::nullopt;
    }

    // Runs on the monitor's worker thread.
    static GDBusMessage *onMessage(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer self)
    {
        auto *monitor = static_cast<BusMonitor *>(self);
        if (!incoming)
            return message;
        // The monitor's own traffic with the bus before it became one.
        if (g_strcmp0(g_dbus_message_get_sender(message), monitor->m_watchedName.constData()) != 0 &&
            g_strcmp0(g_dbus_message_get_destination(message), monitor->m_watchedName.constData()) != 0)
            return message;
        Seen seen;
        seen.replySerial = g_dbus_message_get_reply_serial(message);
        switch (g_dbus_message_get_message_type(message)) {
        case G_DBUS_MESSAGE_TYPE_METHOD_CALL: {
            const gchar *member = g_dbus_message_get_member(message);
            seen.text =
                QStringLiteral("call %1.%2")
                    .arg(QString::fromUtf8(g_dbus_message_get_interface(message)), QString::fromUtf8(member));
            GVariant *body = g_dbus_message_get_body(message);
            if (g_strcmp0(member, "NameHasOwner") == 0 && body != nullptr &&
                g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
                const gchar *name = nullptr;
                g_variant_get(body, "(&s)", &name);
                if (g_str_has_prefix(name, "tallivo.test.mark"))
                    seen.markSerial = g_dbus_message_get_serial(message);
            }
            break;
        }
        case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
            seen.text = QStringLiteral("return");
            break;
        case G_DBUS_MESSAGE_TYPE_ERROR:
            seen.text =
                QStringLiteral("error %1").arg(QString::fromUtf8(g_dbus_message_get_error_name(message)));
            break;
        default:
            seen.text =
                QStringLiteral("signal %1").arg(QString::fromUtf8(g_dbus_message_get_member(message)));
            break;
        }
        {
            std::lock_guard lock(monitor->m_mutex);
            monitor->m_seen.append(seen);
        }
        monitor->m_seenMark.notify_all();
        // A monitor must not answer what it watches, or the bus closes it.
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection *m_watched = nullptr;
    QByteArray m_watchedName;
    GDBusConnection *m_monitor = nullptr;
    guint m_filter = 0;
    bool m_monitoring = false;
    int m_marks = 0;
    std::mutex m_mutex;
    std::condition_variable m_seenMark;
    QList<Seen> m_seen;
};
