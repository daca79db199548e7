#include "TestSessionServices.h"

#include "app/session/DesktopNotifier.h"
#include "app/session/SessionEvents.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The program's side of the desktop session's services, against test services
// on the test command's private session bus.
class DesktopSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldHearTheWakeFromLogindOnly();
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
    QTest::qWait(200);
    QCOMPARE(resumed.count(), 0);

    events.start();
    QVERIFY(login.prepareForSleep(true)); // going to sleep
    QVERIFY(impostor.prepareForSleep(false));
    QTest::qWait(300);
    QCOMPARE(resumed.count(), 0);
    QVERIFY(login.prepareForSleep(false));
    QTRY_COMPARE(resumed.count(), 1);
}

void DesktopSessionTest::shouldNotifyReplacingOurLastNotification_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    const QString message = u"Server error: 500 <b>&</b>"_s;
    QTest::newRow("plain text server") << QStringList{u"body"_s} << message;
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
    QCOMPARE(first.replacesId, 0u);
    QCOMPARE(first.actions, QStringList());

    notifier.notify(u"No timer running"_s);
    QTRY_COMPARE(server.notifications.size(), 2);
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
    notifier.notify(u"Invalid API key"_s);
    QTRY_COMPARE(server.notifications.size(), 1);
}

QTEST_GUILESS_MAIN(DesktopSessionTest)
#include "DesktopSessionTest.moc"
