#include "ServiceFixture.h"
#include "TestNetworkManager.h"

#include "app/TallivoMenuApp.h"
#include "app/tray/TrayItem.h"
#include "ui/menubar/MenuBarView.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

// The longest the event loop went without a turn while this watch lived: a
// timer that should fire every 20 ms notes how late each firing comes.
class StallWatch
{
public:
    StallWatch()
    {
        m_sinceLast.start();
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_sinceLast.restart()); });
        m_timer.start();
    }

    [[nodiscard]] qint64 longestMs() const { return std::max(m_longest, m_sinceLast.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    qint64 m_longest = 0;
};

// A turn of the event loop this long is a call that waited on an answer.
constexpr qint64 stallMs = 2000;

} // namespace

// The program while the system bus's NetworkManager takes calls and never
// answers them: whatever goes to the system bus here (the program's own watch
// and any library's) meets it.
class HungNetworkManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void shouldStayResponsiveAndLookAgainWhenTheNetworkReturns();
};

void HungNetworkManagerTest::initTestCase()
{
    // The test command's private bus stands for the system bus too, before
    // anything in this process first connects to the system bus.
    const QByteArray sessionBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    QVERIFY2(!sessionBus.isEmpty(), "run the tests inside dbus-run-session");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", sessionBus);
}

void HungNetworkManagerTest::shouldStayResponsiveAndLookAgainWhenTheNetworkReturns()
{
    ServiceFixture f;
    f.standIn.loadSampleData();
    f.standIn.setApiKey(f.apiKey);
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-1"_s);
    TestNetworkManager network;
    QVERIFY(network.registered());
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus(),
                           QDBusConnection::systemBus());
    QVERIFY(QDBusConnection::systemBus().isConnected());

    // The first click on the item opens the panel and starts the watch of the
    // network; the panel loads; the second click closes it.
    const StallWatch stalls;
    const auto stillFor = [&] {
        return u"the event loop stood still for %1 ms; NetworkManager was asked: %2"_s.arg(stalls.longestMs())
            .arg(network.calls.join(u", "_s))
            .toUtf8();
    };
    Q_EMIT program.trayItem().activated(QPoint(100, 10));
    QTRY_VERIFY(program.panel().isVisible());
    QTest::qWait(500);
    QVERIFY2(stalls.longestMs() < stallMs, stillFor().constData());
    QTRY_COMPARE(f.standIn.requests().size(), 3);
    Q_EMIT program.trayItem().activated(QPoint(100, 10));
    QTRY_VERIFY(!program.panel().isVisible());
    // Until the open panel's last cycle is over (slow under the sanitizers).
    for (qsizetype seen = -1; seen != f.standIn.requests().size();) {
        seen = f.standIn.requests().size();
        QTest::qWait(500);
    }

    // The network drops and comes back: one look at the entries, a few
    // random seconds later.
    f.standIn.clearRequests();
    QVERIFY(network.setState(TestNetworkManager::disconnected));
    QTest::qWait(300);
    QVERIFY(f.standIn.requests().isEmpty());
    QVERIFY(network.setState(TestNetworkManager::connectedGlobal));
    QTRY_COMPARE_WITH_TIMEOUT(f.standIn.requests().size(), 1, 20000);
    QCOMPARE(f.standIn.requests().first().route, std::optional(StandInService::Route::TimeEntries));
    QVERIFY2(stalls.longestMs() < stallMs, stillFor().constData());
}

QTEST_MAIN(HungNetworkManagerTest)
#include "HungNetworkManagerTest.moc"
