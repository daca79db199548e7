#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gio/gio.h>

#include <csignal>

// A session bus and a gnome-keyring daemon of a test's own, so that the test may
// stop, kill and restart the daemon without disturbing the keyring the other
// tests use. The bus only routes: it has no service directories, so a call to
// a name nobody owns fails at once instead of starting a daemon behind the
// test's back. start() points this process's session bus at it; call it before
// anything reaches for the session bus.
class PrivateKeyring
{
public:
    // The daemon unlocks its collection with this password, each time it starts.
    explicit PrivateKeyring(QByteArray password)
        : m_password(std::move(password))
    {}

    ~PrivateKeyring()
    {
        if (m_daemon.state() == QProcess::Running)
            ::kill(static_cast<pid_t>(m_daemon.processId()), SIGCONT); // in case a test stopped it
        for (QProcess *process : {&m_daemon, &m_bus}) {
            if (process->state() == QProcess::Running) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    PrivateKeyring(const PrivateKeyring &) = delete;
    PrivateKeyring &operator=(const PrivateKeyring &) = delete;

    // Starts the bus, then the daemon; false when either did not come up.
    [[nodiscard]] bool start()
    {
        if (!m_home.isValid())
            return false;
        const QString runtime = m_home.filePath(QStringLiteral("run"));
        if (!QDir().mkpath(runtime))
            return false;
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile config(m_home.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        config.close();

        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file"), config.fileName(), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
        if (!m_bus.waitForReadyRead(5000))
            return false;
        const QByteArray address = m_bus.readLine().trimmed();
        if (address.isEmpty())
            return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        m_daemon.setProcessEnvironment(environment);
        return startDaemon();
    }

    // Starts the daemon (again); it opens the collection it stored on disk.
    // True once it owns its name and its default collection is ready.
    [[nodiscard]] bool startDaemon()
    {
        m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                        QStringLiteral("--components=secrets")});
        if (!m_daemon.waitForStarted(5000))
            return false;
        m_daemon.write(m_password);
        m_daemon.closeWriteChannel();
        return QTest::qWaitFor([] { return keyringState() == State::Ready; }, 10000);
    }

    // Ends the daemon, politely (SIGTERM) or not (SIGKILL); true once its name is gone.
    [[nodiscard]] bool stopDaemon(bool kill = false)
    {
        kill ? m_daemon.kill() : m_daemon.terminate();
        return m_daemon.waitForFinished(5000) &&
               QTest::qWaitFor([] { return keyringState() == State::Gone; }, 5000);
    }

    [[nodiscard]] const QProcess &daemon() const { return m_daemon; }
    // What the daemon printed, for a failure message.
    [[nodiscard]] QByteArray daemonOutput()
    {
        return m_daemon.readAllStandardError() + m_daemon.readAllStandardOutput();
    }

private:
    enum class State
    {
        Gone,     // nobody owns the Secret Service name
        Starting, // owned, default collection not ready yet
        Ready,
        Unknown, // the bus could not be asked
    };

    // Asks the bus, over a connection of its own, whether the daemon is there
    // and has its default collection ready.
    static State keyringState()
    {
        g_autoptr(GError) error = nullptr;
        g_autofree gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address == nullptr)
            return State::Unknown;
        g_autoptr(GDBusConnection) probe = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (probe == nullptr)
            return State::Unknown;
        State state = State::Unknown;
        g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
            probe, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (owned != nullptr) {
            gboolean hasOwner = FALSE;
            g_variant_get(owned, "(b)", &hasOwner);
            state = hasOwner ? State::Starting : State::Gone;
        }
        if (state == State::Starting) {
            g_autoptr(GVariant) alias = g_dbus_connection_call_sync(
                probe, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            const gchar *path = nullptr;
            if (alias != nullptr)
                g_variant_get(alias, "(&o)", &path);
            if (path != nullptr && g_strcmp0(path, "/") != 0)
                state = State::Ready;
        }
        g_dbus_connection_close_sync(probe, nullptr, nullptr);
        return state;
    }

    QByteArray m_password;
    QTemporaryDir m_home;
    QProcess m_bus;
    QProcess m_daemon;
};
