/*
 * Checks which entries count as today's, and that decoding a reply straight into the day's entries
 * and the running one matches decoding the whole list first. Day membership depends on the
 * process's local zone, so the tests steer it through the TZ variable, which is shared by the
 * whole process. The start-up check confirms the zone the fixed bounds rely on, the clock-change
 * rows switch it, and cleanup puts it back after every row. The decoding rows run each reply
 * through both routes and compare entries or error text.
 */
#include "model/DecodingError.h"
#include "model/DayAndRunning.h"

#include <QTest>

#include <ctime>

using namespace Qt::Literals::StringLiterals;

// Runs with TZ=Pacific/Kiritimati (UTC+14): the local day starts at 10:00 UTC of
// the day before, so a rule that used the UTC day would fail here.
class TodayRuleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void shouldKeepEntriesStartedOnTheLocalDay_data();
    void shouldKeepEntriesStartedOnTheLocalDay();
    void shouldFollowTheLocalDayWhenTheClocksChange_data();
    void shouldFollowTheLocalDayWhenTheClocksChange();
    void shouldDecodeTheDayAndTheRunningEntryAsTheWholeList_data();
    void shouldDecodeTheDayAndTheRunningEntryAsTheWholeList();
    void cleanup();

private:
    // Read when the test object is constructed, before a row can change TZ, so cleanup has the
    // original value to restore.
    QByteArray m_zone = qgetenv("TZ");
};

// Qt Test runs this before the other tests and skips them if it fails. In another zone the bounds
// written into the rows would be wrong, and failures there would say nothing about the rule.
void TodayRuleTest::initTestCase()
{
    // 09:00 UTC plus 14 hours is 23:00 local time, still 5 March. The later tests use this instant
    // as now.
    const QDateTime probe(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC);
    QCOMPARE(probe.toLocalTime().offsetFromUtc(), 14 * 3600);
}

void TodayRuleTest::shouldKeepEntriesStartedOnTheLocalDay_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<std::optional<QString>>("end");
    QTest::addColumn<bool>("today");

    // now is 2024-03-05 23:00 local time; the local day runs from
    // 2024-03-04T10:00:00Z to 2024-03-05T10:00:00Z.
    QTest::newRow("first second of the local day (UTC: yesterday)")
        << u"2024-03-04T10:00:00Z"_s << std::optional<QString>() << true;
    // 09:59:59Z is 23:59:59 on 4 March local time, one second short of the day.
    QTest::newRow("last second of the local day before")
        << u"2024-03-04T09:59:59Z"_s << std::optional<QString>() << false;
    // 10:00Z is local midnight of 6 March. The end of the day is exclusive, although now has the
    // same UTC date.
    QTest::newRow("same UTC day, next local day")
        << u"2024-03-05T10:00:00Z"_s << std::optional<QString>() << false;
    // 12:00 at +02:00 is 10:00Z, exactly the first second of the day.
    QTest::newRow("given in another offset")
        << u"2024-03-04T12:00:00+02:00"_s << std::optional<QString>() << true;
    // The start alone decides. This entry overlaps the day by half an hour and is still left out.
    QTest::newRow("started before midnight, ended after")
        << u"2024-03-04T09:30:00Z"_s << std::optional<QString>(u"2024-03-04T10:30:00Z"_s) << false;
    QTest::newRow("started today, ends whenever")
        << u"2024-03-05T08:00:00Z"_s << std::optional<QString>(u"2030-01-01T00:00:00Z"_s) << true;
    // The instant itself would lie within the day, but the fraction makes the text unreadable, and
    // an entry without a readable start belongs to no day.
    QTest::newRow("unreadable start") << u"2024-03-05T08:00:00.000Z"_s << std::optional<QString>() << false;
}

void TodayRuleTest::shouldKeepEntriesStartedOnTheLocalDay()
{
    QFETCH(QString, start);
    QFETCH(std::optional<QString>, end);
    QFETCH(bool, today);

    TimeEntry entry;
    entry.timeInterval.start = start;
    entry.timeInterval.end = end;
    const QDateTime now(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC);
    QCOMPARE(entry.startedOnDayOf(now), today);
    // The list overload must agree with the member: it keeps the entry unchanged or returns an
    // empty list.
    QCOMPARE(TimeEntry::startedOnDayOf(QList<TimeEntry>{entry}, now),
             today ? QList<TimeEntry>{entry} : QList<TimeEntry>{});
}

void TodayRuleTest::shouldFollowTheLocalDayWhenTheClocksChange_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("today");

    // Berlin, 2024-03-31: 02:00 becomes 03:00, a 23-hour day from
    // 2024-03-30T23:00:00Z to 2024-03-31T22:00:00Z.
    const QByteArray berlin = "Europe/Berlin";
    const QString spring = u"2024-03-31T12:00:00Z"_s;
    QTest::newRow("spring: first second") << berlin << spring << u"2024-03-30T23:00:00Z"_s << true;
    QTest::newRow("spring: second before") << berlin << spring << u"2024-03-30T22:59:59Z"_s << false;
    QTest::newRow("spring: last second") << berlin << spring << u"2024-03-31T21:59:59Z"_s << true;
    // 22:00Z is local midnight of 1 April. A day taken as its start plus a fixed 24 hours would
    // last until 23:00Z and wrongly keep this entry.
    QTest::newRow("spring: 24 hours after midnight")
        << berlin << spring << u"2024-03-31T22:00:00Z"_s << false;
    // Now is 01:59:59 at +01:00 while the start is 23:00 at +02:00, so the day has to hold across
    // two different offsets.
    QTest::newRow("spring: now just before the change")
        << berlin << u"2024-03-31T00:59:59Z"_s << u"2024-03-31T21:00:00Z"_s << true;

    // Berlin, 2024-10-27: 03:00 becomes 02:00 again, a 25-hour day from
    // 2024-10-26T22:00:00Z to 2024-10-27T23:00:00Z.
    const QString autumn = u"2024-10-27T12:00:00Z"_s;
    QTest::newRow("autumn: first second") << berlin << autumn << u"2024-10-26T22:00:00Z"_s << true;
    QTest::newRow("autumn: second before") << berlin << autumn << u"2024-10-26T21:59:59Z"_s << false;
    // 22:59:59Z is 23:59:59 at +01:00. Adding a fixed 24 hours to the day's start would end it at
    // 22:00Z and lose this entry.
    QTest::newRow("autumn: the 25th hour") << berlin << autumn << u"2024-10-27T22:59:59Z"_s << true;
    QTest::newRow("autumn: next day") << berlin << autumn << u"2024-10-27T23:00:00Z"_s << false;
    // The clock shows 02:30 twice: at +02:00 it is 00:30Z and at +01:00 it is 01:30Z. Both lie in
    // the same day.
    QTest::newRow("autumn: 02:30 the first time")
        << berlin << autumn << u"2024-10-27T02:30:00+02:00"_s << true;
    QTest::newRow("autumn: 02:30 the second time")
        << berlin << autumn << u"2024-10-27T02:30:00+01:00"_s << true;
    QTest::newRow("autumn: now in the repeated hour")
        << berlin << u"2024-10-27T01:30:00Z"_s << u"2024-10-26T22:00:00Z"_s << true;

    // Santiago, 2024-09-08: midnight (-04:00) becomes 01:00 (-03:00), so the day
    // has no midnight: it runs from 2024-09-08T04:00:00Z to 2024-09-09T03:00:00Z.
    const QByteArray santiago = "America/Santiago";
    const QString noMidnight = u"2024-09-08T15:00:00Z"_s;
    // 04:00Z is 01:00 at -03:00, the first local time that exists on this date. A rule that needs
    // 00:00 to exist has no start for the day.
    QTest::newRow("no midnight: first second") << santiago << noMidnight << u"2024-09-08T04:00:00Z"_s << true;
    QTest::newRow("no midnight: second before")
        << santiago << noMidnight << u"2024-09-08T03:59:59Z"_s << false;
    QTest::newRow("no midnight: last second") << santiago << noMidnight << u"2024-09-09T02:59:59Z"_s << true;
    QTest::newRow("no midnight: next day") << santiago << noMidnight << u"2024-09-09T03:00:00Z"_s << false;
}

void TodayRuleTest::shouldFollowTheLocalDayWhenTheClocksChange()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, now);
    QFETCH(QString, start);
    QFETCH(bool, today);

    // The zone has to be in place before the day is worked out. tzset makes the C library reread
    // TZ, since changing the variable alone need not affect later conversions.
    qputenv("TZ", zone);
    tzset();
    const std::optional<QDateTime> nowInstant = Instant::parse(now);
    QVERIFY(nowInstant);

    TimeEntry entry;
    entry.timeInterval.start = start;
    QCOMPARE(entry.startedOnDayOf(*nowInstant), today);
    // The list rule, which works the day out once, says the same.
    TimeEntry other;
    // This entry starts at now itself and so belongs to the day in every row. The kept list is
    // never empty, and its order is checked when both entries stay.
    other.timeInterval.start = now;
    const QList<TimeEntry> kept = TimeEntry::startedOnDayOf(QList<TimeEntry>{entry, other}, *nowInstant);
    QCOMPARE(kept, today ? (QList<TimeEntry>{entry, other}) : QList<TimeEntry>{other});
}

namespace {
// An entry of the reply; `more` adds keys (or, given a key already set, is
// what the service would send twice).
QByteArray entry(const QByteArray &id, const QByteArray &start, const QByteArray &end,
                 const QByteArray &more = {})
{
    // The start is put in quotes here but the end goes in as given, so callers pass a quoted text,
    // null, or a value of the wrong type such as 5.
    QByteArray json = R"({"id":")" + id + R"(","timeInterval":{"start":")" + start + R"(","end":)" + end +
                      R"(},"billable":false,"userId":"u1","workspaceId":"ws1")";
    // The comma is added only along with further keys; a trailing one would make the JSON invalid.
    if (!more.isEmpty())
        json += ',' + more;
    return json + '}';
}

// Holds either the expected result with an empty failure, or a failure text beside a default
// result. Readers tell the two apart by whether the failure is empty.
struct WholeList
{
    DayAndRunning expected;
    QString failure;
};

// What the day and the running entry are when every entry is decoded first.
WholeList fromWholeList(const QByteArray &bytes, const QDateTime &now)
{
    // This is the reference route: each item is decoded before any is filtered out, so a bad entry
    // of any day fails the reply.
    try {
        const QList<TimeEntry> all = JsonReply::decodeList<TimeEntry>(bytes);
        return {DayAndRunning{TimeEntry::startedOnDayOf(all, now), TimeEntry::firstRunning(all)}, {}};
    } catch (const DecodingError &error) {
        return {{}, error.description()};
    }
}
} // namespace

void TodayRuleTest::shouldDecodeTheDayAndTheRunningEntryAsTheWholeList_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("dayCount"); // -1: the reply fails
    QTest::addColumn<bool>("running");

    // now is 2024-03-05 23:00 local time; today runs from 2024-03-04T10:00:00Z.
    const QByteArray today = "2024-03-05T08:00:00Z";
    const QByteArray earlier = "2024-03-01T08:00:00Z";
    // Carries its own quotes because the helper inserts the end as it stands.
    const QByteArray ended = R"("2024-03-05T09:00:00Z")";
    const QByteArray project = R"("project":{"id":"p1","name":"Engine","color":"#E91E63","archived":false,)"
                               R"("billable":true,"workspaceId":"ws1"})";

    QTest::newRow("empty list") << QByteArray("[]") << 0 << false;
    // Entries a, d and e started today, which makes 3. Both c and d have a null end; c comes first
    // and is from an earlier day, so the running entry need not be among the day's.
    QTest::newRow("today's, other days', one running from an earlier day")
        << "[" + entry("a", today, ended, project) + "," + entry("b", earlier, ended) + "," +
               entry("c", earlier, "null", R"("description":"still on")") + "," + entry("d", today, "null") +
               "," + entry("e", today, ended, R"("projectId":"p1")") + "]"
        << 3 << true;
    // Leaving the end key out counts as running, just as a null end does.
    QTest::newRow("running without an end key")
        << "[" + entry("a", earlier, ended) +
               R"(,{"id":"r","timeInterval":{"start":"2024-03-01T08:00:00Z"},)"
               R"("billable":true,"userId":"u1","workspaceId":"ws1"}])"
        << 0 << true;
    // A start that is a string but cannot be read as an instant does not fail the reply. The entry
    // is merely in no day, hence 0 and not -1.
    QTest::newRow("unreadable start today")
        << "[" + entry("a", "2024-03-05T08:00:00.5Z", ended) + "]" << 0 << false;
    QTest::newRow("not a list") << QByteArray(R"({"id":"a"})") << -1 << false;
    QTest::newRow("not JSON") << QByteArray("[{") << -1 << false;
    QTest::newRow("an item not an object") << "[" + entry("a", today, ended) + ",3]" << -1 << false;
    // The failing items are of other days: they fail the list all the same.
    QTest::newRow("a wrong type in an entry of another day")
        << "[" + entry("a", today, ended) + "," + entry("b", earlier, ended, R"("billable":1)") + "]" << -1
        << false;
    // The second item has no id.
    QTest::newRow("a missing key in an entry of another day")
        << "[" + entry("a", today, ended) +
               R"(,{"timeInterval":{"start":"2024-03-01T08:00:00Z"},)"
               R"("billable":true,"userId":"u1","workspaceId":"ws1"}])"
        << -1 << false;
    QTest::newRow("a broken project in an entry of another day")
        << "[" +
               entry("b", earlier, ended,
                     R"("project":{"id":"p1","name":"Engine","color":7,"archived":false,)"
                     R"("billable":true,"workspaceId":"ws1"})") +
               "]"
        << -1 << false;
    QTest::newRow("an end of the wrong type")
        << "[" + entry("a", today, ended) + "," + entry("b", earlier, "5") + "]" << -1 << false;
    QTest::newRow("a start of the wrong type")
        << "[" + entry("a", today, ended) +
               R"(,{"id":"b","timeInterval":{"start":5},"billable":true,)"
               R"("userId":"u1","workspaceId":"ws1"}])"
        << -1 << false;
}

void TodayRuleTest::shouldDecodeTheDayAndTheRunningEntryAsTheWholeList()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, dayCount);
    QFETCH(bool, running);

    const QDateTime now(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC);
    const WholeList whole = fromWholeList(reply, now);
    // Ties the reference to the row: dayCount is -1 exactly where the whole-list route must fail.
    // Without this, two routes that are wrong in the same way could pass.
    QCOMPARE(whole.failure.isEmpty(), dayCount >= 0);
    try {
        const DayAndRunning decoded = DayAndRunning::decode(reply, now);
        // Reached when the direct route succeeded; the reference must not have failed then.
        QVERIFY2(whole.failure.isEmpty(), qPrintable(whole.failure));
        QCOMPARE(decoded.day, whole.expected.day);
        QCOMPARE(decoded.running, whole.expected.running);
        QCOMPARE(decoded.day.size(), dayCount);
        QCOMPARE(decoded.running.has_value(), running);
    } catch (const DecodingError &error) {
        // The same failure, word for word.
        QCOMPARE(error.description(), whole.failure);
    }
}

// Qt Test calls this after every row, failed ones included, so a changed zone cannot leak into the
// next test.
void TodayRuleTest::cleanup()
{
    qputenv("TZ", m_zone);
    tzset();
}

QTEST_GUILESS_MAIN(TodayRuleTest)
#include "TodayRuleTest.moc"
