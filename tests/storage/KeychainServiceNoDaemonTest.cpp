// The credential store when no Secret Service can be reached at all: the test runs
// with a session bus address that points nowhere. Every call must return at once.

#include "storage/KeychainError.h"
#include "storage/KeychainService.h"

#include <QTest>

#include <functional>

// One change of the store, as a row of a data table.
using Change = std::function<void(const KeychainService &)>;
Q_DECLARE_METATYPE(Change)

class KeychainServiceNoDaemonTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains(QStringLiteral("/nonexistent/")),
                 "this test must run with an unreachable session bus");
    }

    void readsAreAbsent()
    {
        const KeychainService store(QStringLiteral("tallivo.test.no-daemon"));
        QVERIFY(!store.getApiKey().has_value());
        QVERIFY(!store.getWorkspaceId().has_value());
        // A second round behaves the same: no half-open connection is kept around.
        QVERIFY(!store.getApiKey().has_value());
    }

    void changesFail_data()
    {
        QTest::addColumn<Change>("change");
        const auto secret = QStringLiteral("never-shown-secret");
        QTest::newRow("save api key") << Change([=](const KeychainService &s) { s.saveApiKey(secret); });
        QTest::newRow("save workspace")
            << Change([=](const KeychainService &s) { s.saveWorkspaceId(secret); });
        QTest::newRow("delete api key") << Change([](const KeychainService &s) { s.deleteApiKey(); });
        QTest::newRow("delete workspace") << Change([](const KeychainService &s) { s.deleteWorkspaceId(); });
    }

    void changesFail()
    {
        QFETCH(Change, change);
        const KeychainService store(QStringLiteral("tallivo.test.no-daemon"));
        try {
            change(store);
            QFAIL("a change succeeded without a keyring");
        } catch (const KeychainError &error) {
            QCOMPARE(error.kind(), KeychainError::Kind::UnexpectedStatus);
            const QString prefix = QStringLiteral("the keyring refused the change: ");
            QVERIFY2(error.description().startsWith(prefix), qPrintable(error.description()));
            QVERIFY(error.description().size() > prefix.size() + QStringLiteral(" (code 0)").size());
            QVERIFY(!error.description().contains(QStringLiteral("never-shown-secret")));
        }
    }

    // The text is checked before the keyring is contacted.
    void invalidTextIsRejectedFirst()
    {
        const KeychainService store(QStringLiteral("tallivo.test.no-daemon"));
        const QChar loneSurrogate(char16_t(0xD800));
        try {
            store.saveApiKey(QStringLiteral("key") + loneSurrogate);
            QFAIL("a value with a lone surrogate was accepted");
        } catch (const KeychainError &error) {
            QCOMPARE(error.kind(), KeychainError::Kind::InvalidData);
        }
    }
};

QTEST_GUILESS_MAIN(KeychainServiceNoDaemonTest)
#include "KeychainServiceNoDaemonTest.moc"
