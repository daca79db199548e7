#include "TestSessionServices.h"

#include "app/session/DesktopNotifier.h"
#include "app/session/SessionEvents.h"
#include "app/session/TimerReminder.h"
#include "model/AppState.h"
#include "model/Instant.h"
#include "storage/Preferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// Running for `hours` less `early` seconds: the reminder comes in `early` seconds.
TimerState runningFor(int hours, double early, const QString &id = u"e1"_s)
{
    TimeEntry entry;
    entry.id = id;
    entry.description = u"Sketch <b>the</b> loop"_s;
    entry.timeInterval.start =
        Instant::format(QDateTime::currentDateTimeUtc().addMSecs(-qint64(hours) * 3600'000 + qint64(early * 1000)));
    return TimerState::running(entry);
}

// The store, the preferences (in a folder of the test's own), a notification
// server on the test bus and the reminder, whose wall clock runs `slept` ahead
// of the computer's timers: the time the computer was asleep.
struct ReminderFixture
{
    explicit ReminderFixture(QStringList capabilities = {u"body"_s, u"actions"_s})
        : server(std::move(capabilities))
    {}

    QTemporaryDir dir;
    Preferences preferences{dir.filePath(u"tallivo-menu.conf"_s)};
    TestNotificationServer server;
    AppState state;
    DesktopNotifier notifier{QDBusConnection::sessionBus()};
    std::chrono::milliseconds slept{0};
    TimerReminder reminder{state, preferences, notifier,
                           [this] { return QDateTime::currentDateTimeUtc().addMSecs(slept.count()); }};
};
} // namespace

class TimerReminderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldAskOnceWhenTheTimerPassesTheLength();
    void shouldAskAtOnceOnWakingPastTheLength();
    void shouldRemindThroughAFailedLoad_data();
    void shouldRemindThroughAFailedLoad();
    void shouldStopOnlyWhenAskedTo_data();
    void shouldStopOnlyWhenAskedTo();
    void shouldTakeTheQuestionAwayWhenTheTimerStops();
    void shouldTellWhereToStopWithoutButtons();
    void shouldFollowThePreference();
    void shouldLeaveNoQuestionOnScreen();
};

void TimerReminderTest::shouldAskOnceWhenTheTimerPassesTheLength()
{
    ReminderFixture f;
    QVERIFY(f.server.registered());
    const TimerState timer = runningFor(8, 2.5); // starts are written to the second
    f.state.setTimerState(timer);
    QTest::qWait(1000);
    QCOMPARE(f.server.notifications.size(), 0); // not yet
    QTRY_COMPARE(f.server.notifications.size(), 1);
    const auto asked = f.server.notifications.at(0); // a copy: the list may grow
    QCOMPARE(asked.body, u"Timer running for 8h 00m — Sketch <b>the</b> loop"_s);
    QCOMPARE(asked.actions, (QStringList{u"stop"_s, u"Stop"_s, u"keep"_s, u"Keep"_s}));

    // The panel's refreshes store the same entry again and again: once is all.
    for (int i = 0; i < 3; ++i) {
        f.state.setTimerState(timer);
        QTest::qWait(100);
    }
    QCOMPARE(f.server.notifications.size(), 1);

    // A timer found already past the length is asked about at once.
    f.state.setTimerState(runningFor(9, 0, u"e2"_s));
    QTRY_COMPARE(f.server.notifications.size(), 2);
    QCOMPARE(f.server.notifications.at(1).body, u"Timer running for 9h 00m — Sketch <b>the</b> loop"_s);
}

void TimerReminderTest::shouldAskAtOnceOnWakingPastTheLength()
{
    ReminderFixture f;
    TestLogin login;
    QVERIFY(login.registered());
    SessionEvents events(QDBusConnection::sessionBus());
    events.start();
    connect(&events, &SessionEvents::resumed, &f.reminder, &TimerReminder::recompute);
    f.state.setTimerState(runningFor(1, 0));
    QTest::qWait(300);
    QCOMPARE(f.server.notifications.size(), 0);

    // Ten hours asleep: the timers stood still, the wall clock did not.
    QVERIFY(login.prepareForSleep(true));
    f.slept = std::chrono::hours(10);
    QVERIFY(login.prepareForSleep(false));
    QTRY_COMPARE(f.server.notifications.size(), 1);
    QCOMPARE(f.server.notifications.at(0).body, u"Timer running for 11h 00m — Sketch <b>the</b> loop"_s);
}

void TimerReminderTest::shouldRemindThroughAFailedLoad_data()
{
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int>("stops");
    // A failed load leaves the entry running as far as anyone knows: Stop
    // stops it. A load under way may be a stop already.
    QTest::newRow("a failed load") << true << 1;
    QTest::newRow("a load under way") << false << 0;
}

void TimerReminderTest::shouldRemindThroughAFailedLoad()
{
    QFETCH(bool, failed);
    QFETCH(int, stops);
    ReminderFixture f;
    QSignalSpy stopRequested(&f.reminder, &TimerReminder::stopRequested);
    const TimerState timer = runningFor(8, 0.5);
    f.state.setTimerState(timer);
    // In the same turn: the running entry was never seen settled on its own.
    f.state.setTimerState(failed ? TimerState::error(u"Offline"_s) : TimerState::loading());
    QTRY_COMPARE(f.server.notifications.size(), 1);
    QCOMPARE(f.server.notifications.at(0).body, u"Timer running for 8h 00m — Sketch <b>the</b> loop"_s);
    QTest::qWait(100); // the answer to Notify, with the id
    QVERIFY(f.server.invoke(f.server.notifications.at(0).id, u"stop"_s));
    QTest::qWait(300);
    QCOMPARE(stopRequested.count(), stops);

    // The next load finds it still running: it was asked about already.
    f.state.setTimerState(timer);
    QTest::qWait(300);
    QCOMPARE(f.server.notifications.size(), 1);
}

void TimerReminderTest::shouldStopOnlyWhenAskedTo_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("stops");
    QTest::newRow("Stop") << u"stop"_s << 1;
    QTest::newRow("Keep") << u"keep"_s << 0;
}

void TimerReminderTest::shouldStopOnlyWhenAskedTo()
{
    QFETCH(QString, key);
    QFETCH(int, stops);
    ReminderFixture f;
    QSignalSpy stopRequested(&f.reminder, &TimerReminder::stopRequested);
    f.state.setTimerState(runningFor(8, 0.2));
    QTRY_COMPARE(f.server.notifications.size(), 1);
    QTest::qWait(100); // the answer to Notify, with the id
    QVERIFY(f.server.invoke(f.server.notifications.at(0).id, key));
    QTest::qWait(300);
    QCOMPARE(stopRequested.count(), stops);
    // Answered, it goes (the server keeps a resident one after its button).
    QCOMPARE(f.server.closed, QList<uint>{f.server.notifications.at(0).id});
    // Another server's button on another id does nothing.
    QVERIFY(f.server.invoke(f.server.notifications.at(0).id + 100, u"stop"_s));
    QTest::qWait(200);
    QCOMPARE(stopRequested.count(), stops);
}

void TimerReminderTest::shouldTakeTheQuestionAwayWhenTheTimerStops()
{
    ReminderFixture f;
    f.state.setTimerState(runningFor(8, 0.2));
    QTRY_COMPARE(f.server.notifications.size(), 1);
    QTest::qWait(100);
    // A failed refresh says nothing of the timer; a stop (here or elsewhere) does.
    f.state.setTimerState(TimerState::error(u"Offline"_s));
    QTest::qWait(200);
    QCOMPARE(f.server.closed, QList<uint>());
    f.state.setTimerState(TimerState::idle());
    QTRY_COMPARE(f.server.closed, QList<uint>{f.server.notifications.at(0).id});
}

void TimerReminderTest::shouldTellWhereToStopWithoutButtons()
{
    ReminderFixture f({u"body"_s});
    f.state.setTimerState(runningFor(8, 0.2));
    QTRY_COMPARE(f.server.notifications.size(), 1);
    QCOMPARE(f.server.notifications.at(0).actions, QStringList());
    QCOMPARE(f.server.notifications.at(0).body,
             u"Timer running for 8h 00m — Sketch <b>the</b> loop\nOpen TallivoMenu to stop it."_s);
}

void TimerReminderTest::shouldFollowThePreference()
{
    ReminderFixture f;
    f.preferences.setReminderHours(0);
    f.state.setTimerState(runningFor(12, -60));
    QTest::qWait(500);
    QCOMPARE(f.server.notifications.size(), 0);
    // Four hours: this timer of twelve is past it at once.
    f.preferences.setReminderHours(4);
    QTRY_COMPARE(f.server.notifications.size(), 1);
    QVERIFY(f.server.notifications.at(0).body.startsWith(u"Timer running for 12h 01m"_s));
}

void TimerReminderTest::shouldLeaveNoQuestionOnScreen()
{
    TestNotificationServer server({u"body"_s, u"actions"_s});
    auto notifier = std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus());
    const QList<DesktopNotifier::Action> actions{{u"stop"_s, u"Stop"_s}, {u"keep"_s, u"Keep"_s}};

    // Withdrawn before the server has told the id: closed when the id comes.
    notifier->ask(u"reminder"_s, u"TallivoMenu"_s, u"Timer running for 8h 00m"_s, actions, {});
    QTRY_COMPARE(server.notifications.size(), 1);
    notifier->ask(u"reminder"_s, u"TallivoMenu"_s, u"Timer running for 8h 00m — again"_s, actions, {});
    notifier->withdraw(u"reminder"_s);
    QTRY_COMPARE(server.notifications.size(), 2);
    QTRY_COMPARE(server.closed, (QList<uint>{server.notifications.at(0).id, server.notifications.at(1).id}));

    // Withdrawn before it was even sent: nothing shows.
    DesktopNotifier fresh(QDBusConnection::sessionBus());
    fresh.ask(u"away"_s, u"TallivoMenu"_s, u"Away since 12:04"_s, actions, {});
    fresh.withdraw(u"away"_s);
    QTest::qWait(300);
    QCOMPARE(server.notifications.size(), 2);

    // At the end every open question goes, those whose id is still on its way too.
    server.closed.clear();
    notifier->ask(u"away"_s, u"TallivoMenu"_s, u"Away since 12:04"_s, actions, {});
    QTRY_COMPARE(server.notifications.size(), 3);
    QTest::qWait(100); // its id has come
    notifier->ask(u"reminder"_s, u"TallivoMenu"_s, u"Timer running for 8h 00m"_s, actions, {});
    notifier.reset();
    QCOMPARE(server.notifications.size(), 4);
    QCOMPARE(server.closed.size(), 2);
    QCOMPARE(QSet<uint>(server.closed.cbegin(), server.closed.cend()),
             (QSet<uint>{server.notifications.at(2).id, server.notifications.at(3).id}));
}

QTEST_GUILESS_MAIN(TimerReminderTest)
#include "TimerReminderTest.moc"
