/*
 * Checks how timer states compare, how AppState announces its writes, how ChangeCoalescer turns
 * those announcements into redraws, and how the day's total is summed. A setter emits
 * objectWillChange before it stores the value, so a direct listener still reads the old state. The
 * coalescer listens to that signal and emits changed once, at the end of the event loop's turn,
 * when the new state can be read. Tests of redraws therefore have to run an event loop after
 * writing.
 */
#include "model/AppState.h"
#include "model/ChangeCoalescer.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {
// An end of nullopt makes a running entry; any other end, even one that is not a valid instant,
// counts as ended.
TimeEntry entry(const QString &id, const QString &start, std::optional<QString> end,
                std::optional<QString> description = std::nullopt)
{
    TimeEntry value;
    value.id = id;
    value.description = std::move(description);
    value.timeInterval.start = start;
    value.timeInterval.end = std::move(end);
    return value;
}
} // namespace

class AppStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldCompareTimerStates_data();
    void shouldCompareTimerStates();
    void shouldStartLoadingAndEmpty();
    void shouldNotifyBeforeEveryAssignment();
    void shouldCoalesceNotificationsIntoOneLaterChange();
    void shouldRedrawAtTheEndOfTheTurnWithoutPostingAnEvent();
    void shouldDeliverAChangeMadeWhileAnotherViewRedraws();
    void shouldTotalTodaysFinishedEntries_data();
    void shouldTotalTodaysFinishedEntries();
};

void AppStateTest::shouldCompareTimerStates_data()
{
    QTest::addColumn<TimerState>("a");
    QTest::addColumn<TimerState>("b");
    QTest::addColumn<bool>("equal");

    const auto start = u"2024-03-05T09:00:00Z"_s;
    // Only the id decides between two running states: start, end and description all differ here,
    // and the states are still equal.
    QTest::newRow("running, same id, other fields differ")
        << TimerState::running(entry(u"e1"_s, start, std::nullopt, u"a"_s))
        << TimerState::running(entry(u"e1"_s, u"x"_s, u"y"_s, u"b"_s)) << true;
    QTest::newRow("running, other id") << TimerState::running(entry(u"e1"_s, start, std::nullopt))
                                       << TimerState::running(entry(u"e2"_s, start, std::nullopt)) << false;
    QTest::newRow("errors, same message") << TimerState::error(u"m"_s) << TimerState::error(u"m"_s) << true;
    QTest::newRow("errors, other messages")
        << TimerState::error(u"m"_s) << TimerState::error(u"n"_s) << false;
    QTest::newRow("idle and idle") << TimerState::idle() << TimerState::idle() << true;
    QTest::newRow("loading and loading") << TimerState::loading() << TimerState::loading() << true;
    QTest::newRow("idle and loading") << TimerState::idle() << TimerState::loading() << false;
    // The kind is compared as well as the message, so an error that has nothing to say is still
    // not idle.
    QTest::newRow("error with empty message and idle")
        << TimerState::error({}) << TimerState::idle() << false;
}

void AppStateTest::shouldCompareTimerStates()
{
    QFETCH(TimerState, a);
    QFETCH(TimerState, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    // Compared both ways round, so that equality cannot depend on which side a state stands.
    QCOMPARE(b == a, equal);
}

void AppStateTest::shouldStartLoadingAndEmpty()
{
    const AppState state;
    // A new state is loading, not idle: nothing is known yet of whether a timer runs.
    QCOMPARE(state.timerState(), TimerState::loading());
    QCOMPARE(state.user(), std::nullopt);
    QVERIFY(state.projects().isEmpty());
    QVERIFY(state.todayEntries().isEmpty());
    QCOMPARE(state.isConfigured(), false);
    QCOMPARE(state.todayTotalSeconds(), qint64(0));
}

void AppStateTest::shouldNotifyBeforeEveryAssignment()
{
    AppState state;
    // Each notification adds one line made of the timer's kind, the configured flag and the number
    // of projects, as they read at that moment.
    QStringList seen; // what an observer reads inside the notification
    connect(&state, &AppState::objectWillChange, this, [&] {
        seen.append(QString::number(int(state.timerState().kind())) + u'/' +
                    (state.isConfigured() ? u"configured"_s : u"not configured"_s) + u'/' +
                    QString::number(state.projects().size()));
    });

    state.setTimerState(TimerState::idle());
    state.setTimerState(TimerState::idle()); // equal value: still notifies
    state.setIsConfigured(true);
    state.setIsConfigured(true);
    state.setProjects({Project{u"p"_s, u"n"_s, u"#fff"_s, false, false, u"w"_s}});
    state.setUser(std::nullopt);
    state.setTodayEntries({});

    const QString loading = QString::number(int(TimerState::Kind::Loading));
    const QString idle = QString::number(int(TimerState::Kind::Idle));
    // Seven setter calls give seven lines, each showing the state before its own write.
    // setProjects() is announced with 0 projects, and the 1 shows only when setUser() announces
    // itself next.
    QCOMPARE(seen, (QStringList{
                       loading + u"/not configured/0"_s, // the old state is still visible
                       idle + u"/not configured/0"_s,
                       idle + u"/not configured/0"_s,
                       idle + u"/configured/0"_s,
                       idle + u"/configured/0"_s,
                       idle + u"/configured/1"_s,
                       idle + u"/configured/1"_s,
                   }));
}

void AppStateTest::shouldCoalesceNotificationsIntoOneLaterChange()
{
    AppState state;
    ChangeCoalescer coalescer;
    coalescer.observe(&state, &AppState::objectWillChange);
    QList<TimerState::Kind> rendered;
    // Reads the state when the redraw comes, not when the write is made, so it records what a view
    // would draw.
    connect(&coalescer, &ChangeCoalescer::changed, this, [&] { rendered.append(state.timerState().kind()); });

    state.setIsConfigured(true);
    state.setTimerState(TimerState::error(u"e"_s));
    state.setTimerState(TimerState::idle());
    QVERIFY(rendered.isEmpty()); // not inside the writes
    // Runs the event loop until the redraw comes. Of the three writes only the last timer state,
    // idle, is seen; the error in between is never drawn.
    QTRY_COMPARE(rendered, QList<TimerState::Kind>{TimerState::Kind::Idle});
    // Leaves time for a second, unwanted redraw to arrive before the count is checked.
    QTest::qWait(50);
    QCOMPARE(rendered.size(), 1);
}

void AppStateTest::shouldRedrawAtTheEndOfTheTurnWithoutPostingAnEvent()
{
    // The label redraws once a second: its redraw has to ride on the tick's
    // own wakeup, not post an event (an eventfd write and read and one more
    // poll) for a later one.
    AppState state;
    ChangeCoalescer coalescer;
    coalescer.observe(&state, &AppState::objectWillChange);
    int posted = 0;
    // Counts the MetaCall events delivered to the coalescer, which is how Qt carries queued calls.
    // Returning false lets every event through, so watching does not change the behaviour.
    struct PostCounter : QObject
    {
        int &count;
        explicit PostCounter(int &count)
            : count(count)
        {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::MetaCall)
                ++count;
            return false;
        }
    } counter(posted);
    coalescer.installEventFilter(&counter);

    QEventLoop loop;
    QList<TimerState::Kind> rendered;
    // Quits the loop from within the redraw, so the test ends as soon as the first one has come.
    connect(&coalescer, &ChangeCoalescer::changed, &loop, [&] {
        rendered.append(state.timerState().kind());
        loop.quit();
    });
    QTimer tick;
    tick.setSingleShot(true);
    // The write happens inside a timer's callback, which gives the redraw a running turn to end
    // with.
    connect(&tick, &QTimer::timeout, &state, [&] { state.setTimerState(TimerState::idle()); });
    tick.start(10);
    // Ends the loop after 5 s if no redraw comes; rendered is then empty and the comparison fails
    // instead of the test hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();

    QCOMPARE(rendered, QList<TimerState::Kind>{TimerState::Kind::Idle});
    QCOMPARE(posted, 0);
}

void AppStateTest::shouldDeliverAChangeMadeWhileAnotherViewRedraws()
{
    AppState first;
    AppState second;
    ChangeCoalescer firstView;
    ChangeCoalescer secondView;
    firstView.observe(&first, &AppState::objectWillChange);
    secondView.observe(&second, &AppState::objectWillChange);
    // The second view hears of the turn's end first from now on.
    second.setIsConfigured(false);
    // Waits for the redraw caused by the write just made, so that the second view has nothing
    // pending when the real check begins.
    QSignalSpy settled(&secondView, &ChangeCoalescer::changed);
    QVERIFY(settled.wait());

    // The first view's redraw writes what the second shows, after the second
    // has been passed at this end of the turn; the loop then waits with
    // nothing else to do, and the second view must redraw all the same.
    connect(&firstView, &ChangeCoalescer::changed, &second, [&] { second.setIsConfigured(true); });
    QEventLoop loop;
    bool redrawn = false;
    // Connected only after the wait above, so the earlier redraw cannot end the loop. The flag is
    // read from the state, so redrawn is true only if the redraw sees the first view's write.
    connect(&secondView, &ChangeCoalescer::changed, &loop, [&] {
        redrawn = second.isConfigured();
        loop.quit();
    });
    bool timedOut = false;
    // Tells a missed redraw from one that showed the wrong value, and keeps the loop from waiting
    // for good.
    QTimer::singleShot(3000, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    first.setIsConfigured(true); // outside any turn: it ends when the loop first waits
    loop.exec();

    QVERIFY(!timedOut);
    QVERIFY(redrawn);
}

void AppStateTest::shouldTotalTodaysFinishedEntries_data()
{
    QTest::addColumn<QList<TimeEntry>>("entries");
    QTest::addColumn<qint64>("total");

    QTest::newRow("empty") << QList<TimeEntry>{} << qint64(0);
    QTest::newRow("only a running entry")
        << QList<TimeEntry>{entry(u"r"_s, u"2024-03-05T09:00:00Z"_s, std::nullopt)} << qint64(0);
    // 09:00 to 09:30 is 1800 seconds and 09:40 to 09:50 is 600, which makes 2400; the entry
    // without an end adds nothing, though it stands between the two.
    QTest::newRow("1800 + 600, running skipped")
        << QList<TimeEntry>{entry(u"a"_s, u"2024-03-05T09:00:00Z"_s, u"2024-03-05T09:30:00Z"_s),
                            entry(u"r"_s, u"2024-03-05T10:00:00Z"_s, std::nullopt),
                            entry(u"b"_s, u"2024-03-05T09:40:00Z"_s, u"2024-03-05T09:50:00Z"_s)}
        << qint64(2400);
    // The fraction in 09:00:00.5Z makes the start unreadable, so that entry adds 0 and the other
    // one's 600 seconds remain.
    QTest::newRow("unreadable start counts 0")
        << QList<TimeEntry>{entry(u"a"_s, u"2024-03-05T09:00:00.5Z"_s, u"2024-03-05T09:30:00Z"_s),
                            entry(u"b"_s, u"2024-03-05T09:40:00Z"_s, u"2024-03-05T09:50:00Z"_s)}
        << qint64(600);
    // now is 12:00:00Z in the test
    QTest::newRow("unreadable end counts to now")
        << QList<TimeEntry>{entry(u"a"_s, u"2024-03-05T11:00:00Z"_s, u"later"_s)} << qint64(3600);
    // Unlike nullopt, an end that is present but cannot be read does not make the entry a running
    // one: it is counted from 11:59 to the test's 12:00, 60 seconds.
    QTest::newRow("empty end counts to now")
        << QList<TimeEntry>{entry(u"a"_s, u"2024-03-05T11:59:00Z"_s, QString())} << qint64(60);
}

void AppStateTest::shouldTotalTodaysFinishedEntries()
{
    QFETCH(QList<TimeEntry>, entries);
    QFETCH(qint64, total);
    AppState state;
    state.setTodayEntries(entries);
    // The present is passed in as a fixed 12:00 UTC, so the rows that count up to now give the
    // same total whenever the test runs.
    QCOMPARE(state.todayTotalSeconds(QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC)), total);
}

// Supplies a main() with a core application only: the event loop and timers used above need one,
// but no display.
QTEST_GUILESS_MAIN(AppStateTest)
#include "AppStateTest.moc"
