/*
 * Tests a label that turns the timer's state, the ticker's current tick and the store's notes into
 * a symbol, a text and a tooltip. A change in the store reaches the label only on a later turn of
 * the event loop, so the tests set the state, call deliverPendingChanges and then compare. That
 * helper leaves timers out, which holds the tick still and makes exact texts such as 1:15
 * predictable. Where a tick itself is wanted, the tests wait for the real timer. A spy on the
 * changed signal checks that the label announces differences only.
 */
#include "app/tray/MenuBarLabel.h"
#include "app/TimerTick.h"
#include "model/AppState.h"
#include "model/Instant.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace Qt::Literals::StringLiterals;

namespace {

// The start is stored as given, without a check, so that rows can pass text that does not read as
// an instant.
TimeEntry runningEntry(const QString &start)
{
    TimeEntry entry;
    entry.id = u"e1"_s;
    entry.timeInterval.start = start;
    return entry;
}

// A running entry that started `seconds` before the ticker's current tick. The
// start is written in whole seconds, so it lies up to a second earlier than
// tick - seconds: the count still truncates to `seconds`.
TimerState runningSince(const TimerTick &ticker, qint64 seconds)
{
    // Negative seconds put the start after the tick: -5 gives a start about five seconds ahead.
    return TimerState::running(runningEntry(Instant::format(ticker.tick().addSecs(-seconds))));
}

// Delivers the label's pending recomputation without letting the ticker's timer
// fire: one turn of the event loop that leaves timers out.
void deliverPendingChanges()
{
    QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
}

} // namespace

// Qt Test runs the private slots in order; a slot with a _data partner runs once for each row of
// that partner's table.
class MenuBarLabelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldCountFromStartToTick_data();
    void shouldCountFromStartToTick();
    void shouldShowStateAsSymbolAndText_data();
    void shouldShowStateAsSymbolAndText();
    void shouldStaySilentOnTicksThatChangeNothing_data();
    void shouldStaySilentOnTicksThatChangeNothing();
    void shouldAdvanceWithTheTickNotTheClock();
    void shouldTellTheStoresNotesBelowTheState_data();
    void shouldTellTheStoresNotesBelowTheState();
};

void MenuBarLabelTest::shouldCountFromStartToTick_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QDateTime>("tick");
    QTest::addColumn<QString>("expected");

    // Dereferences the parsed result unchecked, so it is only for text that reads. The starts
    // under test stay strings, since some of them must fail to parse.
    const auto tick = [](const QString &text) { return *Instant::parse(text); };
    const QDateTime at = tick(u"2024-03-05T14:08:24Z"_s);

    // From 14:07:09 to 14:08:24 is 75 s, shown as 1:15.
    QTest::newRow("75 s") << u"2024-03-05T14:07:09Z"_s << at << u"1:15"_s;
    QTest::newRow("75.999 s truncates") << u"2024-03-05T14:07:09Z"_s << at.addMSecs(999) << u"1:15"_s;
    // From 13:06:19 to 14:08:24 is 1 h 2 min 5 s. With an hour reached, the minutes are padded to
    // two digits.
    QTest::newRow("3725 s") << u"2024-03-05T13:06:19Z"_s << at << u"1:02:05"_s;
    // 15:07:09 at +01:00 is 14:07:09 UTC, the same instant as in the first row.
    QTest::newRow("start with an offset") << u"2024-03-05T15:07:09+01:00"_s << at << u"1:15"_s;
    QTest::newRow("start at the tick") << u"2024-03-05T14:08:24Z"_s << at << u"0:00"_s;
    // The tick is 14:08:24.5 and the start 14:08:25, so the difference is -0.5 s; a start ahead of
    // the tick counts as zero, never as a negative time.
    QTest::newRow("start half a second after the tick")
        << u"2024-03-05T14:08:25Z"_s << at.addMSecs(500) << u"0:00"_s;
    QTest::newRow("start 30 s after the tick") << u"2024-03-05T14:08:54Z"_s << at << u"0:00"_s;
    // If the fraction were read, 74.5 s would show as 1:14; 0:00 shows that the start was
    // rejected.
    QTest::newRow("fractional seconds do not read") << u"2024-03-05T14:07:09.500Z"_s << at << u"0:00"_s;
    QTest::newRow("empty start") << QString() << at << u"0:00"_s;
}

void MenuBarLabelTest::shouldCountFromStartToTick()
{
    QFETCH(QString, start);
    QFETCH(QDateTime, tick);
    QFETCH(QString, expected);

    QCOMPARE(MenuBarLabel::elapsedTime(runningEntry(start), tick), expected);
}

void MenuBarLabelTest::shouldShowStateAsSymbolAndText_data()
{
    QTest::addColumn<int>("kind"); // TimerState::Kind
    QTest::addColumn<qint64>("secondsBeforeTick");
    QTest::addColumn<QString>("start"); // when set, overrides secondsBeforeTick
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("text");

    // The tooltip drops the seconds rather than rounding: 59 s is 0m and 3725 s is 1h 2m. For the
    // other states this column holds the words shown instead.
    QTest::addColumn<QString>("toolTipToTheMinute");

    using Kind = TimerState::Kind;
    QTest::newRow("running 75 s") << int(Kind::Running) << qint64(75) << QString() << u"clock.fill"_s
                                  << u"1:15"_s << u"1m"_s;
    QTest::newRow("running 59 s") << int(Kind::Running) << qint64(59) << QString() << u"clock.fill"_s
                                  << u"0:59"_s << u"0m"_s;
    QTest::newRow("running 3725 s") << int(Kind::Running) << qint64(3725) << QString() << u"clock.fill"_s
                                    << u"1:02:05"_s << u"1h 2m"_s;
    QTest::newRow("running 3600 s") << int(Kind::Running) << qint64(3600) << QString() << u"clock.fill"_s
                                    << u"1:00:00"_s << u"1h 0m"_s;
    QTest::newRow("running, start 5 s ahead of the tick")
        << int(Kind::Running) << qint64(-5) << QString() << u"clock.fill"_s << u"0:00"_s << u"0m"_s;
    QTest::newRow("running, unreadable start") << int(Kind::Running) << qint64(0)
                                               << u"2024-03-05T14:07:09.500Z"_s << u"clock.fill"_s
                                               << u"0:00"_s << u"0m"_s;
    // With the panel closed the tooltip is where a failure is told.
    QTest::newRow("error") << int(Kind::Error) << qint64(0) << QString() << u"clock.badge.exclamationmark"_s
                           << QString() << u"Server error: 500"_s;
    QTest::newRow("idle") << int(Kind::Idle) << qint64(0) << QString() << u"clock"_s << QString()
                          << u"No timer running"_s;
    // This row expects what a new label already shows, so it is the one case where no change may
    // be announced.
    QTest::newRow("loading") << int(Kind::Loading) << qint64(0) << QString() << u"clock.badge.questionmark"_s
                             << QString() << u"Loading…"_s;
}

void MenuBarLabelTest::shouldShowStateAsSymbolAndText()
{
    QFETCH(int, kind);
    QFETCH(qint64, secondsBeforeTick);
    QFETCH(QString, start);
    QFETCH(QString, symbol);
    QFETCH(QString, text);
    QFETCH(QString, toolTipToTheMinute);

    AppState state; // starts loading
    TimerTick ticker;
    // Declared after the store and the ticker it is built on, so it is destroyed before them.
    MenuBarLabel label(state, ticker);
    QCOMPARE(label.symbolName(), u"clock.badge.questionmark"_s);
    QCOMPARE(label.text(), QString());
    QSignalSpy changed(&label, &MenuBarLabel::changed);

    switch (TimerState::Kind(kind)) {
    case TimerState::Kind::Running:
        state.setTimerState(start.isEmpty() ? runningSince(ticker, secondsBeforeTick)
                                            : TimerState::running(runningEntry(start)));
        break;
    case TimerState::Kind::Error:
        state.setTimerState(TimerState::error(u"Server error: 500"_s));
        break;
    case TimerState::Kind::Idle:
        state.setTimerState(TimerState::idle());
        break;
    case TimerState::Kind::Loading:
        state.setTimerState(TimerState::loading());
        break;
    }
    // The store announces before it assigns: the label recomputes a turn later.
    QCOMPARE(label.symbolName(), u"clock.badge.questionmark"_s);
    // With timers left out, the tick is still the one runningSince counted back from; a tick here
    // could turn 1:15 into 1:16.
    deliverPendingChanges();

    QCOMPARE(label.symbolName(), symbol);
    QCOMPARE(label.text(), text);
    // A tooltip says the same, or the state in words while no timer runs.
    QCOMPARE(label.toolTipText(), toolTipToTheMinute);
    // Loading again changes nothing, so nothing is announced.
    QCOMPARE(changed.count(), kind == int(TimerState::Kind::Loading) ? 0 : 1);
}

void MenuBarLabelTest::shouldStaySilentOnTicksThatChangeNothing_data()
{
    QTest::addColumn<TimerState>("timerState");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("text");

    QTest::newRow("idle") << TimerState::idle() << u"clock"_s << QString();
    QTest::newRow("error") << TimerState::error(u"Invalid API key"_s) << u"clock.badge.exclamationmark"_s
                           << QString();
    QTest::newRow("running, unreadable start")
        << TimerState::running(runningEntry(u"2024-03-05T14:07:09.500Z"_s)) << u"clock.fill"_s << u"0:00"_s;
}

void MenuBarLabelTest::shouldStaySilentOnTicksThatChangeNothing()
{
    QFETCH(TimerState, timerState);
    QFETCH(QString, symbol);
    QFETCH(QString, text);

    AppState state;
    // Stored before the label exists, so the label starts out in this state and the spy has no
    // first change to count.
    state.setTimerState(timerState);
    TimerTick ticker;
    MenuBarLabel label(state, ticker);
    QSignalSpy changed(&label, &MenuBarLabel::changed);
    QSignalSpy ticks(&ticker, &TimerTick::objectWillChange);

    for (int tick = 1; tick <= 2; ++tick) {
        // Waits for a real tick. The signal comes before the tick advances, so the label is
        // compared only after another turn of the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), tick, 2500);
        deliverPendingChanges();
        QCOMPARE(label.symbolName(), symbol);
        QCOMPARE(label.text(), text);
    }
    QCOMPARE(changed.count(), 0);
}

void MenuBarLabelTest::shouldAdvanceWithTheTickNotTheClock()
{
    AppState state;
    TimerTick ticker;
    MenuBarLabel label(state, ticker);
    QSignalSpy changed(&label, &MenuBarLabel::changed);

    // Kept so that exactly the same value can be stored again below, and the expected text worked
    // out from its entry at the end.
    const TimerState running = runningSince(ticker, 75);
    state.setTimerState(running);
    deliverPendingChanges();
    QCOMPARE(label.text(), u"1:15"_s);
    QCOMPARE(changed.count(), 1);

    // More than a second of wall time passes without a tick; the store then
    // announces a change (of an equal value). The label recomputes, from the
    // same tick.
    const QDateTime tickBefore = ticker.tick();
    // Blocks the thread without running the event loop, so the ticker's timer falls due but cannot
    // fire. The delivery below leaves timers out for the same reason. A label that read the wall
    // clock would now be past 1:15.
    QThread::msleep(1200);
    state.setTimerState(running);
    deliverPendingChanges();
    QCOMPARE(ticker.tick(), tickBefore); // no tick came in between
    QCOMPARE(label.text(), u"1:15"_s);
    // The recomputation gave the same text, so the count stays at the one change from loading to
    // running.
    QCOMPARE(changed.count(), 1);

    // The next tick moves it on, announced once.
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 2500);
    QVERIFY(ticker.tick() > tickBefore);
    // Worked out from the tick that arrived instead of a fixed 1:16, because the start was cut to
    // whole seconds and the tick came late after the sleep.
    QCOMPARE(label.text(), MenuBarLabel::elapsedTime(running.entry(), ticker.tick()));
    QVERIFY(label.text() != u"1:15"_s);
    QCOMPARE(label.symbolName(), u"clock.fill"_s);
}

void MenuBarLabelTest::shouldTellTheStoresNotesBelowTheState_data()
{
    QTest::addColumn<bool>("running"); // else the store's error
    QTest::addColumn<QStringList>("unsent");
    QTest::addColumn<QString>("staleNote");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("toolTip");

    // Taken from the store's own function so that the rows do not repeat its wording. The text is
    // the same for two waiting actions as for one, as the first and last rows show.
    const QString unsent = AppState::unsentText();
    QTest::newRow("actions not sent") << true << QStringList{u"a1"_s, u"a2"_s} << QString() << QString()
                                      << u"0m\n"_s + unsent;
    QTest::newRow("behind the service")
        << false << QStringList() << u"Could not update since 12:04: Network error"_s << QString()
        << u"Offline\nCould not update since 12:04: Network error"_s;
    // Plain text, one line each.
    QTest::newRow("a notice with tags and a line break")
        << true << QStringList() << QString() << u"The start of <b>Fix</b> was sent\nwhile another ran"_s
        << u"0m\nThe start of <b>Fix</b> was sent while another ran"_s;
    // The lines follow a fixed order: the state, the unsent actions, the stale note, then the
    // notice.
    QTest::newRow("all three, in order")
        << false << QStringList{u"a1"_s} << u"The service asked to wait until 12:10"_s
        << u"The stop at 12:04 was not sent: no timer ran on the service"_s
        << u"Offline\n"_s + unsent +
               u"\nThe service asked to wait until 12:10\nThe stop at 12:04 was not sent: no timer ran on the service"_s;
}

// Stores the notes, stores some of them again and then clears them all, counting announcements at
// each stage.
void MenuBarLabelTest::shouldTellTheStoresNotesBelowTheState()
{
    QFETCH(bool, running);
    QFETCH(QStringList, unsent);
    QFETCH(QString, staleNote);
    QFETCH(QString, notice);
    QFETCH(QString, toolTip);

    AppState state;
    TimerTick ticker;
    // A start an hour ahead: the label stays at 0:00 whatever ticks meanwhile.
    state.setTimerState(running ? runningSince(ticker, -3600) : TimerState::error(u"Offline"_s));
    // Built once the state is in place, so the texts read next are those without notes, and the
    // spy counts only what the notes cause.
    MenuBarLabel label(state, ticker);
    const QString before = label.toolTipText();
    const QString symbol = label.symbolName();
    const QString text = label.text();
    QSignalSpy changed(&label, &MenuBarLabel::changed);

    state.setUnsentActions(unsent);
    state.setStaleNote(staleNote);
    state.setNotice(notice);
    // All three setters ran within one turn of the event loop, so they end in a single
    // announcement, even in the row that fills all three.
    deliverPendingChanges();
    QCOMPARE(label.toolTipText(), toolTip);
    QCOMPARE(changed.count(), 1);
    // The symbol and the label's text stay as the timer has them.
    QCOMPARE(label.symbolName(), symbol);
    QCOMPARE(label.text(), text);

    // The same notes stored again are no change.
    state.setUnsentActions(unsent);
    state.setNotice(notice);
    deliverPendingChanges();
    QCOMPARE(changed.count(), 1);

    // Clearing the notes must bring back exactly the earlier tooltip, again with one announcement
    // for the three setters, which makes two in total.
    state.setUnsentActions({});
    state.setStaleNote(QString());
    state.setNotice(QString());
    deliverPendingChanges();
    QCOMPARE(label.toolTipText(), before);
    QCOMPARE(changed.count(), 2);
}

QTEST_GUILESS_MAIN(MenuBarLabelTest)
#include "MenuBarLabelTest.moc"
