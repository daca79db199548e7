// The keyring daemon leaving the bus and coming back while the program runs: the
// connection and item paths kept from earlier reads must not turn later reads
// into failures. The test brings its own session bus, without D-Bus activation
// so that nothing starts a daemon behind its back, and its own gnome-keyring
// daemon, which it ends and starts again.

#include "BusMonitor.h"
#include "PrivateKeyring.h"
#include "storage/KeychainError.h"
#include "storage/KeychainService.h"

#include <QTest>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace QTest {
template <>
inline char *toString(const std::optional<QString> &value)
{
    return value ? QTest::toString(*value) : qstrdup("nullopt");
}
} // namespace QTest

class KeychainServiceRestartTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void shouldReadAgainOnceTheDaemonIsBack();

private:
    std::optional<PrivateKeyring> m_keyring;
};

void KeychainServiceRestartTest::initTestCase()
{
    m_keyring.emplace("restart-test-password");
    QVERIFY2(m_keyring->start(), m_keyring->daemonOutput().constData());
}

void KeychainServiceRestartTest::cleanupTestCase()
{
    m_keyring.reset();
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
    QVERIFY(m_keyring->stopDaemon());
    QCOMPARE(store.getApiKey(), std::nullopt);
    QCOMPARE(store.getWorkspaceId(), std::nullopt);

    // Back, with what it had stored: found again, and then read in one round trip.
    QVERIFY(m_keyring->startDaemon());
    QCOMPARE(store.getApiKey(), u"survives restarts"_s);
    std::optional<QString> value;
    const std::optional<QStringList> messages = monitor.messagesOf([&] { value = store.getApiKey(); });
    QVERIFY(messages);
    QCOMPARE(value, u"survives restarts"_s);
    QCOMPARE(*messages, QStringList({u"call org.freedesktop.Secret.Service.GetSecrets"_s, u"return"_s}));

    // Replaced between two reads: the connection to the daemon that left is not
    // used again, and the new one is reached within the same read.
    QVERIFY(m_keyring->stopDaemon());
    QVERIFY(m_keyring->startDaemon());
    QCOMPARE(store.getApiKey(), u"survives restarts"_s);
}

QTEST_GUILESS_MAIN(KeychainServiceRestartTest)
#include "KeychainServiceRestartTest.moc"
