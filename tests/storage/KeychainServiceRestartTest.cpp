// The keyring daemon leaving the bus and coming back while the program runs: the
// connection and item paths kept from earlier reads must not turn later reads
// into failures. The test brings its own session bus, without D-Bus activation
// so that nothing starts a daemon behind its back, and its own gnome-keyring
// daemon, which it ends and starts again.

#include "BusMonitor.h"
#include "storage/KeychainError.h"
#include "storage/KeychainService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gio/gio.h>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace QTest {
template <>
inline char *toString(const std::optional<QString> &value)
{
    return value ? QTest::toString(*value) : qstrdup("nullopt");
}
} // namespace QTest

namespace {

// A session bus that only routes: no service directories, so a call to a name
// nobody owns fails at once instead of starting a program.
constexpr const char *busConfig =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:tmpdir=/tmp</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

// Asks the bus, over a connection of its own, whether the keyring daemon is
// there and has its default collection ready.
bool keyringReady(bool expected)
{
    g_autoptr(GError) error = nullptr;
    g_autofree gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr)
        return false;
    g_autoptr(GDBusConnection) probe = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (probe == nullptr)
        return false;
    bool ready = false;
    g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
        probe, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    gboolean hasOwner = FALSE;
    if (owned != nullptr)
        g_variant_get(owned, "(b)", &hasOwner);
    if (hasOwner && expected) {
        g_autoptr(GVariant) alias = g_dbus_connection_call_sync(
            probe, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
            "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        const gchar *path = nullptr;
        if (alias != nullptr)
            g_variant_get(alias, "(&o)", &path);
        ready = path != nullptr && g_strcmp0(path, "/") != 0;
    }
    g_dbus_connection_close_sync(probe, nullptr, nullptr);
    return expected ? ready : !hasOwner;
}

} // namespace

class KeychainServiceRestartTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void shouldReadAgainOnceTheDaemonIsBack();

private:
    [[nodiscard]] bool startKeyring();
    [[nodiscard]] bool stopKeyring();

    QTemporaryDir m_home;
    QProcess m_bus;
    QProcess m_keyring;
};

void KeychainServiceRestartTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    const QString runtime = m_home.filePath(u"run"_s);
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile config(m_home.filePath(u"bus.conf"_s));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(busConfig);
    config.close();

    m_bus.start(u"dbus-daemon"_s,
                {u"--config-file"_s, config.fileName(), u"--nofork"_s, u"--print-address=1"_s});
    QVERIFY2(m_bus.waitForReadyRead(5000), "dbus-daemon did not start");
    const QByteArray address = m_bus.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Before anything in this process reaches for the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromUtf8(address));
    environment.insert(u"HOME"_s, m_home.path());
    environment.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"data"_s));
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    m_keyring.setProcessEnvironment(environment);
    QVERIFY2(startKeyring(), m_keyring.readAllStandardError().constData());
}

void KeychainServiceRestartTest::cleanupTestCase()
{
    for (QProcess *process : {&m_keyring, &m_bus}) {
        if (process->state() == QProcess::Running) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

bool KeychainServiceRestartTest::startKeyring()
{
    // The same password each time: the daemon unlocks the collection it stored on disk.
    m_keyring.start(u"gnome-keyring-daemon"_s, {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
    if (!m_keyring.waitForStarted(5000))
        return false;
    m_keyring.write("restart-test-password");
    m_keyring.closeWriteChannel();
    return QTest::qWaitFor([] { return keyringReady(true); }, 10000);
}

bool KeychainServiceRestartTest::stopKeyring()
{
    m_keyring.terminate();
    return m_keyring.waitForFinished(5000) && QTest::qWaitFor([] { return keyringReady(false); }, 5000);
}

void KeychainServiceRestartTest::shouldReadAgainOnceTheDaemonIsBack()
{
    BusMonitor monitor;
    QVERIFY(monitor.isMonitoring());
    const KeychainService store(u"tallivo.test.restart"_s);
    store.saveApiKey(u"survives restarts"_s);
    QCOMPARE(store.getApiKey(), u"survives restarts"_s);
    QCOMPARE(store.getApiKey(), u"survives restarts"_s);

    // Gone: nothing to read, at once and without an error.
    QVERIFY(stopKeyring());
    QCOMPARE(store.getApiKey(), std::nullopt);
    QCOMPARE(store.getWorkspaceId(), std::nullopt);

    // Back, with what it had stored: found again, and then read in one round trip.
    QVERIFY(startKeyring());
    QCOMPARE(store.getApiKey(), u"survives restarts"_s);
    std::optional<QString> value;
    const std::optional<QStringList> messages = monitor.messagesOf([&] { value = store.getApiKey(); });
    QVERIFY(messages);
    QCOMPARE(value, u"survives restarts"_s);
    QCOMPARE(*messages, QStringList({u"call org.freedesktop.Secret.Service.GetSecrets"_s, u"return"_s}));

    // Replaced between two reads: the connection to the daemon that left is not
    // used again, and the new one is reached within the same read.
    QVERIFY(stopKeyring());
    QVERIFY(startKeyring());
    QCOMPARE(store.getApiKey(), u"survives restarts"_s);
}

QTEST_GUILESS_MAIN(KeychainServiceRestartTest)
#include "KeychainServiceRestartTest.moc"
