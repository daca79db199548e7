/*
 * Checks that typed spans and clock times turn into seconds and moments, and that a start or end
 * moment against the rules is refused with the right words. The table slots supply rows of input
 * and expected result, and the slot of the same name without "_data" runs once per row. The clock
 * time rows depend on the process's local time zone, which the code takes from its environment.
 * The rule rows serve twice: their moment is first tried as the start of an entry, then as the end
 * of a running timer.
 */
#include "model/EntryTimes.h"
#include "model/Instant.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// The moments a user may give an entry: how they are read, and which the
// rules refuse. Runs in Europe/Berlin, whose clocks skip 02:00-03:00 on
// 2026-03-29.
class EntryTimesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds the rows by name, so a slot and its "_data" partner have to be renamed
    // together.
    void shouldReadASpanBack_data();
    void shouldReadASpanBack();
    void shouldReadATimeOfToday_data();
    void shouldReadATimeOfToday();
    void shouldKeepTheRulesOfTime_data();
    void shouldKeepTheRulesOfTime();
};

namespace {
// Gives a moment in March 2026 in the process's own zone, so that a row needs to name just day,
// hour and minute.
QDateTime local(int day, int hour, int minute)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::LocalTime);
}

// Builds an entry with both ends set. An empty description leaves the optional field absent
// instead of storing an empty text, which is what the row about an entry without a description
// relies on.
TimeEntry finished(const QString &description, const QDateTime &start, const QDateTime &end)
{
    TimeEntry entry;
    entry.id = description;
    if (!description.isEmpty())
        entry.description = description;
    entry.timeInterval.start = Instant::format(start);
    entry.timeInterval.end = Instant::format(end);
    return entry;
}
} // namespace

void EntryTimesTest::shouldReadASpanBack_data()
{
    QTest::addColumn<QString>("text");
    // The marker cannot collide with a real span, since zero and signed texts are themselves
    // expected not to read.
    QTest::addColumn<qint64>("seconds"); // -1: does not read
    QTest::newRow("minutes") << u"10m"_s << qint64(600);
    QTest::newRow("hours") << u"2h"_s << qint64(7200);
    QTest::newRow("hours and minutes") << u"1h30m"_s << qint64(5400);
    QTest::newRow("seconds") << u"90s"_s << qint64(90);
    QTest::newRow("a week") << u"168h"_s << qint64(168 * 3600);
    QTest::newRow("zero") << u"0m"_s << qint64(-1);
    QTest::newRow("nothing") << QString() << qint64(-1);
    QTest::newRow("a bare number") << u"10"_s << qint64(-1);
    QTest::newRow("a unit alone") << u"m"_s << qint64(-1);
    QTest::newRow("a sign") << u"-5m"_s << qint64(-1);
    QTest::newRow("a blank inside") << u"1h 30m"_s << qint64(-1);
    QTest::newRow("the units out of order") << u"30m1h"_s << qint64(-1);
    // The limit includes the week itself: 168 hours, or 604800 seconds, reads, while 169 hours
    // does not.
    QTest::newRow("longer than a week") << u"169h"_s << qint64(-1);
}

void EntryTimesTest::shouldReadASpanBack()
{
    QFETCH(QString, text);
    QFETCH(qint64, seconds);
    const std::optional<std::chrono::seconds> span = EntryTimes::readSpan(text);
    // An absent span is turned into -1 before the comparison, so one check covers both outcomes
    // and an empty optional is not dereferenced.
    QCOMPARE(span ? span->count() : -1, seconds);
}

void EntryTimesTest::shouldReadATimeOfToday_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: does not read

    const QDateTime noon = local(5, 12, 0);
    QTest::newRow("24 hours") << noon << u"09:40"_s << local(5, 9, 40);
    QTest::newRow("one digit of hour") << noon << u"9:40"_s << local(5, 9, 40);
    // Reading does not judge whether the time has passed: 21:40 is accepted although now is 12:00.
    // Refusing later moments is left to the rules tested further down.
    QTest::newRow("evening") << noon << u"21:40"_s << local(5, 21, 40);
    QTest::newRow("midnight") << noon << u"0:00"_s << local(5, 0, 0);
    QTest::newRow("PM") << noon << u"9:40 PM"_s << local(5, 21, 40);
    QTest::newRow("pm, no blank") << noon << u"9:40pm"_s << local(5, 21, 40);
    QTest::newRow("a.m.") << noon << u"9:40 a.m."_s << local(5, 9, 40);
    // Twelve counts as hour 0 of its half of the day: 12:05 AM becomes 00:05 and 12:05 pm stays
    // 12:05, whereas 9:40 PM becomes 9 + 12 = 21:40.
    QTest::newRow("twelve AM is after midnight") << noon << u"12:05 AM"_s << local(5, 0, 5);
    QTest::newRow("twelve PM is after noon") << noon << u"12:05 pm"_s << local(5, 12, 5);
    QTest::newRow("blanks around") << noon << u" 9:40 "_s << local(5, 9, 40);
    QTest::newRow("no such hour") << noon << u"24:00"_s << QDateTime();
    QTest::newRow("no such minute") << noon << u"9:60"_s << QDateTime();
    // With AM or PM the hour has to lie between 1 and 12, so 13 and 0 are refused here although a
    // plain 0:00 reads.
    QTest::newRow("13 PM") << noon << u"13:00 PM"_s << QDateTime();
    QTest::newRow("0 AM") << noon << u"0:30 AM"_s << QDateTime();
    QTest::newRow("words") << noon << u"nine"_s << QDateTime();
    QTest::newRow("a dot") << noon << u"9.40"_s << QDateTime();
    QTest::newRow("nothing") << noon << QString() << QDateTime();
    QTest::newRow("a time the clocks skipped") << local(29, 12, 0) << u"2:30"_s << QDateTime();
    QTest::newRow("the day the clocks changed") << local(29, 12, 0) << u"3:30"_s << local(29, 3, 30);
}

void EntryTimesTest::shouldReadATimeOfToday()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const std::optional<QDateTime> at = EntryTimes::readClockTime(text, now);
    // Presence is compared first. A mismatch ends the test function here, so the comparison below
    // runs with a valid expected moment.
    QCOMPARE(at.has_value(), expected.isValid());
    if (at)
        QCOMPARE(at->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

void EntryTimesTest::shouldKeepTheRulesOfTime_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QList<TimeEntry>>("today");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<bool>("overlap");
    QTest::addColumn<QString>("refusal"); // empty: allowed

    const QDateTime noon = local(5, 12, 0);
    const QList<TimeEntry> day{finished(u"Review"_s, local(5, 9, 0), local(5, 10, 15)),
                               finished(u"Mail"_s, local(5, 10, 20), local(5, 10, 40))};
    QTest::newRow("after the last end") << noon << day << local(5, 11, 0) << false << QString();
    // Both bounds are inclusive: a start at 10:40, exactly when "Mail" ended, is allowed, and so
    // is a start exactly at now.
    QTest::newRow("at the last end") << noon << day << local(5, 10, 40) << false << QString();
    QTest::newRow("now") << noon << day << noon << false << QString();
    QTest::newRow("before the last end")
        << noon << day << local(5, 10, 30) << false << u"10:30 is before the end of \"Mail\" (10:20 to 10:40)"_s;
    // Accepting the overlap lifts just that one rule. The same 10:30 now passes, but 12:05 against
    // a now of 12:00 stays refused further down even with the flag set.
    QTest::newRow("before the last end, the overlap accepted") << noon << day << local(5, 10, 30) << true
                                                               << QString();
    QTest::newRow("an entry without a description")
        << noon << QList<TimeEntry>{finished(QString(), local(5, 9, 0), local(5, 10, 0))} << local(5, 9, 30)
        << false << u"09:30 is before the end of the entry without a description (09:00 to 10:00)"_s;
    QTest::newRow("later than now") << noon << day << local(5, 12, 5) << false << u"12:05 is later than now"_s;
    QTest::newRow("later than now, the overlap accepted")
        << noon << day << local(5, 12, 5) << true << u"12:05 is later than now"_s;
    // Ten past midnight, 30 minutes back: the start lies on the day before,
    // which holds none of today's entries.
    QTest::newRow("across midnight") << local(6, 0, 10) << QList<TimeEntry>() << local(5, 23, 40) << false
                                     << QString();
    // The comparison has to use whole moments, not times of day. By the clock alone 23:40 would
    // come after 00:05, yet it lies on the day before and is therefore refused.
    QTest::newRow("across midnight, before an entry of today")
        << local(6, 0, 10) << QList<TimeEntry>{finished(u"Late"_s, local(6, 0, 0), local(6, 0, 5))}
        << local(5, 23, 40) << false << u"23:40 is before the end of \"Late\" (00:00 to 00:05)"_s;
}

void EntryTimesTest::shouldKeepTheRulesOfTime()
{
    QFETCH(QDateTime, now);
    QFETCH(QList<TimeEntry>, today);
    QFETCH(QDateTime, start);
    QFETCH(bool, overlap);
    QFETCH(QString, refusal);
    // An allowed start gives no text, which becomes an empty string and so matches the rows with
    // an empty refusal.
    QCOMPARE(EntryTimes::refuseStart(start, now, today, overlap).value_or(QString()), refusal);

    // The same moment as the end of a timer that ran from nine.
    TimeEntry running;
    // Nine o'clock is taken on the start's own date, not on that of now. For the rows across
    // midnight the timer thus runs from 09:00 on the 5th and may end at 23:40 that day.
    running.timeInterval.start = Instant::format(local(start.date().day(), 9, 0));
    const std::optional<QString> endRefused = EntryTimes::refuseEnd(start, now, running);
    // Being later than now is looked at first and decides the expected text. Today's entries are
    // not passed to refuseEnd(), so 10:30 is a valid end here even where it was refused as a
    // start.
    if (start > now)
        QCOMPARE(endRefused.value_or(QString()), u"%1 is later than now"_s.arg(start.toString(u"HH:mm"_s)));
    else if (start.time() < QTime(9, 0))
        QVERIFY(endRefused && endRefused->contains(u"before the timer's start, 09:00"_s));
    else
        QVERIFY2(!endRefused, qPrintable(endRefused.value_or(QString())));
}

QTEST_GUILESS_MAIN(EntryTimesTest)
#include "EntryTimesTest.moc"
