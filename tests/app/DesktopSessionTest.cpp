/*
 * Plays logind, the screen lock, NetworkManager and the notification server to SessionEvents and
 * DesktopNotifier, and checks the signals and notifications that come out. Except where a missing
 * service is the point, a test registers its service before it builds the object under test, and
 * SessionEvents must report nothing until start() is called. Messages cross the bus
 * asynchronously, so an expected result is polled for, while an expected absence gets a fixed wait
 * before the count is compared. Services, spies and listeners are locals, so tests share no
 * objects.
 */
#include "TestNetworkManager.h"
#include "TestSessionServices.h"

#include "app/session/DesktopNotifier.h"
#include "app/session/SessionEvents.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// Hears NetworkManager's StateChanged on the default connection, where the
// program under test listens too: once it has heard a signal, so has the
// program, up to the posted call that delivers it.
class StateEcho : public QObject
{
    Q_OBJECT

public:
    StateEcho()
    {
        // Naming the service limits the match to signals from that name's owner, so an impostor's
        // signal is not counted. SLOT() looks the slot up by its text, so its signature has to
        // stay in step with the signal's single uint.
        QDBusConnection::sessionBus().connect(
            u"org.freedesktop.NetworkManager"_s, u"/org/freedesktop/NetworkManager"_s,
            u"org.freedesktop.NetworkManager"_s, u"StateChanged"_s, this, SLOT(onStateChanged(uint)));
    }
    int heard = 0;

private Q_SLOTS:
    void onStateChanged(uint) { ++heard; }
};
} // namespace

// The program's side of the desktop session's services, against test services
// on the test command's private session bus.
class DesktopSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldHearTheWakeFromLogindOnly();
    void shouldTellWhenNobodyLooks();
    void shouldTellTheNetworksReturn_data();
    void shouldTellTheNetworksReturn();
    void shouldHearTheNetworkFromNetworkManagerOnly();
    void shouldNotifyReplacingOurLastNotification_data();
    void shouldNotifyReplacingOurLastNotification();
    void shouldDoNothingWithoutANotificationServer();
};

void DesktopSessionTest::shouldHearTheWakeFromLogindOnly()
{
    TestLogin login;
    QVERIFY(login.registered());
    TestLogin impostor(false);
    SessionEvents events(QDBusConnection::sessionBus());
    QSignalSpy resumed(&events, &SessionEvents::resumed);

    // Not watched before start().
    QVERIFY(login.prepareForSleep(false));
    // Lets the event loop run, so that a signal wrongly watched for could arrive; without the wait
    // the count would be 0 whatever the program did.
    QTest::qWait(200);
    QCOMPARE(resumed.count(), 0);

    events.start();
    // The real sleep comes first so that the impostor's wake would complete a sleep and wake pair.
    // Only the sender can then be the reason that it is not reported.
    QVERIFY(login.prepareForSleep(true)); // going to sleep
    QVERIFY(impostor.prepareForSleep(false));
    QTest::qWait(300);
    QCOMPARE(resumed.count(), 0);
    QVERIFY(login.prepareForSleep(false));
    QTRY_COMPARE(resumed.count(), 1);
}

void DesktopSessionTest::shouldTellWhenNobodyLooks()
{
    TestLogin login;
    QVERIFY(login.registered());
    TestScreenLock lock;
    QVERIFY(lock.registered());
    // The second connection is passed only here, in the one test with a screen lock.
    SessionEvents events(QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
    QSignalSpy unwatched(&events, &SessionEvents::unwatchedChanged);
    events.start();

    // Locked, then asleep while locked, awake and still locked, unlocked:
    // one span of nobody looking.
    QVERIFY(lock.setLocked(true));
    QTRY_COMPARE(unwatched.count(), 1);
    QCOMPARE(unwatched.last().first().toBool(), true);
    // Unwatched means locked or asleep, and the signal tells changes of that result only. Waking
    // while still locked leaves it true, so the count stays at 1 until the unlock makes it 2.
    QVERIFY(login.prepareForSleep(true));
    QVERIFY(login.prepareForSleep(false));
    QTest::qWait(200);
    QCOMPARE(unwatched.count(), 1);
    QVERIFY(lock.setLocked(false));
    QTRY_COMPARE(unwatched.count(), 2);
    QCOMPARE(unwatched.last().first().toBool(), false);

    // Asleep without a lock: from the sleep to the wake.
    QVERIFY(login.prepareForSleep(true));
    QTRY_COMPARE(unwatched.count(), 3);
    QCOMPARE(unwatched.last().first().toBool(), true);
    QVERIFY(login.prepareForSleep(false));
    QTRY_COMPARE(unwatched.count(), 4);
    QCOMPARE(unwatched.last().first().toBool(), false);
}

void DesktopSessionTest::shouldTellTheNetworksReturn_data()
{
    QTest::addColumn<QList<uint>>("states");
    QTest::addColumn<int>("returns");

    constexpr uint asleep = 10;
    constexpr uint disconnected = TestNetworkManager::disconnected;
    constexpr uint connecting = 40;
    constexpr uint local = 50;
    constexpr uint site = TestNetworkManager::connectedSite;
    constexpr uint global = TestNetworkManager::connectedGlobal;
    // A return is a step to global from any other state, or global as the first state heard. For
    // example, site, global, global, global gives 1, as the repeats change nothing, and
    // disconnected, global, disconnected, global gives 2.
    QTest::newRow("back from disconnected") << QList<uint>{disconnected, connecting, global} << 1;
    QTest::newRow("back from a local network") << QList<uint>{local, global} << 1;
    QTest::newRow("out of sleep") << QList<uint>{asleep, disconnected, global} << 1;
    // NetworkManager signals changes only: the first word heard is one.
    QTest::newRow("first word heard") << QList<uint>{global} << 1;
    QTest::newRow("connected again and again") << QList<uint>{site, global, global, global} << 1;
    QTest::newRow("dropping is no return") << QList<uint>{site, global, disconnected} << 1;
    QTest::newRow("down and back twice") << QList<uint>{disconnected, global, disconnected, global} << 2;
    QTest::newRow("only as far as the site") << QList<uint>{disconnected, connecting, local, site} << 0;
}

void DesktopSessionTest::shouldTellTheNetworksReturn()
{
    QFETCH(QList<uint>, states);
    QFETCH(int, returns);

    TestNetworkManager network;
    QVERIFY(network.registered());
    SessionEvents events(QDBusConnection::sessionBus());
    QSignalSpy returned(&events, &SessionEvents::networkReturned);
    events.start();
    // Has to listen before the first setState(), or heard would never reach the number of states
    // sent.
    StateEcho echo;

    for (uint state : states)
        QVERIFY(network.setState(state));
    // Waits for the whole sequence, so that a row expecting 0 cannot pass before its signals have
    // come. Repeated states must be signalled too: the row with three globals needs heard to reach
    // 4.
    QTRY_COMPARE(echo.heard, states.size());
    // The echo may hear the last signal just before the program's own posted call runs; this pass
    // delivers that call before the count is compared.
    QCoreApplication::processEvents();
    QCOMPARE(returned.count(), returns);
}

void DesktopSessionTest::shouldHearTheNetworkFromNetworkManagerOnly()
{
    TestNetworkManager network;
    QVERIFY(network.registered());
    TestNetworkManager impostor(false);
    SessionEvents events(QDBusConnection::sessionBus());
    QSignalSpy returned(&events, &SessionEvents::networkReturned);

    // Not watched before start().
    QVERIFY(network.setState(TestNetworkManager::disconnected));
    QVERIFY(network.setState(TestNetworkManager::connectedGlobal));
    QTest::qWait(200);
    QCOMPARE(returned.count(), 0);

    events.start();
    // Leaves the program in a state from which global would be a return, so the impostor's global
    // would be reported if its sender were not checked.
    QVERIFY(network.setState(TestNetworkManager::disconnected));
    QVERIFY(impostor.setState(TestNetworkManager::connectedGlobal));
    QTest::qWait(300);
    QCOMPARE(returned.count(), 0);
    QVERIFY(network.setState(TestNetworkManager::connectedGlobal));
    QTRY_COMPARE(returned.count(), 1);
    // Listening took no call to NetworkManager, which may not be answering.
    QCOMPARE(network.calls, QStringList());
}

void DesktopSessionTest::shouldNotifyReplacingOurLastNotification_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    const QString message = u"Server error: 500 <b>&</b>"_s;
    QTest::newRow("plain text server") << QStringList{u"body"_s} << message;
    // A server that announces body-markup would read the angle brackets as formatting, so the text
    // is escaped for it. Without that capability the same text must arrive unchanged, or the user
    // would see the entities.
    QTest::newRow("markup server") << QStringList{u"body"_s, u"body-markup"_s}
                                   << u"Server error: 500 &lt;b&gt;&amp;&lt;/b&gt;"_s;
}

void DesktopSessionTest::shouldNotifyReplacingOurLastNotification()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    TestNotificationServer server(capabilities);
    QVERIFY(server.registered());
    DesktopNotifier notifier(QDBusConnection::sessionBus());

    notifier.notify(u"Server error: 500 <b>&</b>"_s);
    QTRY_COMPARE(server.notifications.size(), 1);
    const TestNotificationServer::Notification first = server.notifications.at(0); // a copy: the list grows
    QCOMPARE(first.appName, u"TallivoMenu"_s);
    QCOMPARE(first.appIcon, u"tallivo-menu"_s);
    QCOMPARE(first.body, body);
    // Zero replaces nothing and asks for a new notification.
    QCOMPARE(first.replacesId, 0u);
    QCOMPARE(first.actions, QStringList());

    notifier.notify(u"No timer running"_s);
    QTRY_COMPARE(server.notifications.size(), 2);
    // The notifier has to keep the id the server gave the first notification and send it along
    // with the second.
    QCOMPARE(server.notifications.at(1).replacesId, first.id);
    QCOMPARE(server.notifications.at(1).body, u"No timer running"_s);
}

void DesktopSessionTest::shouldDoNothingWithoutANotificationServer()
{
    DesktopNotifier notifier(QDBusConnection::sessionBus());
    notifier.notify(u"Invalid API key"_s);
    // The call fails on the event loop; nothing waits and nothing breaks.
    QTest::qWait(300);
    TestNotificationServer server;
    QVERIFY(server.registered());
    // The same notifier has to work once a server appears. Exactly one notification arrives, so
    // the earlier failed one was neither kept nor sent again.
    notifier.notify(u"Invalid API key"_s);
    QTRY_COMPARE(server.notifications.size(), 1);
}

// No GUI application is created, so these tests need no display.
QTEST_GUILESS_MAIN(DesktopSessionTest)
#include "DesktopSessionTest.moc"
