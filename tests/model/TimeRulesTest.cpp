/*
 * Checks how instants are read and written as text, and how an entry's elapsed seconds and end
 * date follow from its two texts. Rows hand text to Instant and TimeEntry and compare the result
 * with values built by Qt's own date parser, so the code under test never supplies its own
 * expectation. Reading is strict: a text needs whole seconds and a zone, and a rejected text gives
 * an empty optional instead of an error. The entry rules rest on that reading, so an unreadable
 * start or end has a defined outcome too.
 */
#include "model/Instant.h"
#include "model/TimeEntry.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// Builds expected values without going through Instant. The assertion stops a mistyped literal
// from turning into an invalid QDateTime, which the reading rows would take to mean "must be
// rejected".
QDateTime utc(const char *text)
{
    QDateTime value = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    Q_ASSERT(value.isValid());
    return value.toUTC();
}

// Neither text is checked here, so rows can pass malformed ones. A nullopt end makes a running
// entry.
TimeEntry entry(const QString &start, std::optional<QString> end)
{
    TimeEntry value;
    value.id = u"e1"_s;
    value.timeInterval.start = start;
    value.timeInterval.end = std::move(end);
    return value;
}
} // namespace

class TimeRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldReadInstantTexts_data();
    void shouldReadInstantTexts();
    void shouldWriteUtcWholeSecondsWhateverTheZone_data();
    void shouldWriteUtcWholeSecondsWhateverTheZone();
    void shouldWriteTheCurrentInstant();
    void shouldTimeEntries_data();
    void shouldTimeEntries();
    void shouldGiveEndDateOnlyForReadableEnds();
};

void TimeRulesTest::shouldReadInstantTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: must not read

    const QDateTime instant = utc("2024-03-05T14:07:09Z");
    QTest::newRow("Z") << u"2024-03-05T14:07:09Z"_s << instant;
    QTest::newRow("positive offset") << u"2024-03-05T15:07:09+01:00"_s << instant;
    // The offset is subtracted to reach UTC: 10:37:09 minus -03:30 is 14:07:09. In the next row
    // 00:07:09 on 6 March minus 10 hours falls back to 14:07:09 on 5 March.
    QTest::newRow("negative half-hour offset") << u"2024-03-05T10:37:09-03:30"_s << instant;
    QTest::newRow("offset crossing the date") << u"2024-03-06T00:07:09+10:00"_s << instant;
    QTest::newRow("zero offset") << u"2024-03-05T14:07:09+00:00"_s << instant;
    QTest::newRow("leap day") << u"2024-02-29T00:00:00Z"_s << utc("2024-02-29T00:00:00Z");
    QTest::newRow("leap day of a 400th year") << u"2000-02-29T12:00:00Z"_s << utc("2000-02-29T12:00:00Z");
    QTest::newRow("first day of the calendar") << u"0001-01-01T00:00:00Z"_s << utc("0001-01-01T00:00:00Z");
    // Midnight at +01:00 is 23:00 UTC on the day before year 1 begins. The expected value is
    // reached by arithmetic because that UTC instant has no four-digit text with a positive year.
    QTest::newRow("an offset before the first day")
        << u"0001-01-01T00:00:00+01:00"_s << utc("0001-01-01T00:00:00Z").addSecs(-3600);
    QTest::newRow("last second of the calendar") << u"9999-12-31T23:59:59Z"_s << utc("9999-12-31T23:59:59Z");
    QTest::newRow("before the epoch") << u"1969-12-31T23:59:59Z"_s << utc("1969-12-31T23:59:59Z");
    QTest::newRow("end of a 31-day month") << u"2024-12-31T00:00:00Z"_s << utc("2024-12-31T00:00:00Z");

    // A default-constructed QDateTime is invalid, which marks the rows below as texts that must be
    // refused.
    const QDateTime none;
    QTest::newRow("fractional seconds") << u"2024-03-05T14:07:09.500Z"_s << none;
    QTest::newRow("fraction with offset") << u"2024-03-05T14:07:09.5+01:00"_s << none;
    QTest::newRow("no zone") << u"2024-03-05T14:07:09"_s << none;
    QTest::newRow("offset without colon") << u"2024-03-05T14:07:09+0100"_s << none;
    QTest::newRow("no seconds") << u"2024-03-05T14:07Z"_s << none;
    QTest::newRow("space instead of T") << u"2024-03-05 14:07:09Z"_s << none;
    QTest::newRow("lower-case z") << u"2024-03-05T14:07:09z"_s << none;
    QTest::newRow("date only") << u"2024-03-05"_s << none;
    QTest::newRow("month 13") << u"2024-13-05T14:07:09Z"_s << none;
    QTest::newRow("February 30") << u"2023-02-30T14:07:09Z"_s << none;
    QTest::newRow("February 29 of a common year") << u"2023-02-29T14:07:09Z"_s << none;
    // 1900 divides by 100 but not by 400, so it has no leap day; 2000 above divides by 400 and has
    // one.
    QTest::newRow("February 29 of a century's year") << u"1900-02-29T14:07:09Z"_s << none;
    QTest::newRow("day 31 of a 30-day month") << u"2024-04-31T14:07:09Z"_s << none;
    QTest::newRow("day 0") << u"2024-03-00T14:07:09Z"_s << none;
    QTest::newRow("month 0") << u"2024-00-05T14:07:09Z"_s << none;
    QTest::newRow("year 0, which the calendar has not") << u"0000-06-01T14:07:09Z"_s << none;
    QTest::newRow("hour 24") << u"2024-03-05T24:00:00Z"_s << none;
    QTest::newRow("second 60") << u"2024-03-05T14:07:60Z"_s << none;
    QTest::newRow("offset minutes 60") << u"2024-03-05T14:07:09+01:60"_s << none;
    // The first digit is a full-width 2. QChar::isDigit accepts it, so a digit check built on that
    // would let this text through.
    QTest::newRow("non-ASCII digits") << u"２024-03-05T14:07:09Z"_s << none;
    QTest::newRow("trailing space") << u"2024-03-05T14:07:09Z "_s << none;
    QTest::newRow("empty") << QString() << none;
}

void TimeRulesTest::shouldReadInstantTexts()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);

    const std::optional<QDateTime> actual = Instant::parse(text);
    if (!expected.isValid()) {
        // The conditional keeps the failure message from dereferencing an empty optional.
        QVERIFY2(!actual, qPrintable(actual ? actual->toString(Qt::ISODateWithMs) : QString()));
        QCOMPARE(Instant::parseMSecs(text), std::nullopt);
        return;
    }
    // A failed QVERIFY leaves the function, so the dereferences below have a value.
    QVERIFY(actual);
    QCOMPARE(actual->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    QCOMPARE(Instant::parseMSecs(text), std::optional<qint64>(expected.toMSecsSinceEpoch()));
}

void TimeRulesTest::shouldWriteUtcWholeSecondsWhateverTheZone_data()
{
    QTest::addColumn<QDateTime>("instant");
    QTest::addColumn<QString>("expected");

    // With 999 ms, rounding instead of truncating would write 14:07:10 and fail the rows built on
    // this value.
    const QDateTime base(QDate(2024, 3, 5), QTime(14, 7, 9, 999), Qt::UTC);
    QTest::newRow("UTC, fraction dropped") << base << u"2024-03-05T14:07:09Z"_s;
    // The same instant shown as 09:07:09.999 at -05:00; it still has to be written in UTC.
    QTest::newRow("given with an offset") << base.toOffsetFromUtc(-5 * 3600) << u"2024-03-05T14:07:09Z"_s;
    QTest::newRow("local time") << base.toLocalTime() << u"2024-03-05T14:07:09Z"_s;
    QTest::newRow("small year padded")
        << QDateTime(QDate(987, 1, 2), QTime(3, 4, 5), Qt::UTC) << u"0987-01-02T03:04:05Z"_s;
}

void TimeRulesTest::shouldWriteUtcWholeSecondsWhateverTheZone()
{
    QFETCH(QDateTime, instant);
    QFETCH(QString, expected);
    QCOMPARE(Instant::format(instant), expected);
    // Whatever is written reads back.
    QVERIFY(Instant::parse(Instant::format(instant)));
}

void TimeRulesTest::shouldWriteTheCurrentInstant()
{
    // The clock is read on both sides of the call, so the written instant can be bounded without
    // knowing it exactly.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QString written = Instant::now();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    // yyyy-MM-ddTHH:mm:ssZ has 20 characters; a fraction or a numeric offset would make it longer.
    QVERIFY2(written.endsWith(u'Z') && written.size() == 20, qPrintable(written));
    const auto read = Instant::parse(written);
    QVERIFY(read);
    // The text drops milliseconds and may therefore lie before `before`. If that is 12:00:00.700,
    // the text says 12:00:00, so the lower bound is cut to the whole second as well.
    QVERIFY(*read >= before.addMSecs(-before.time().msec()));
    QVERIFY(*read <= after);
}

void TimeRulesTest::shouldTimeEntries_data()
{
    QTest::addColumn<TimeEntry>("entry");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("expected");

    const QDateTime now = utc("2024-03-05T12:00:00Z");
    // 09:00 to 10:30 is 90 minutes, or 5400 s. Moving now 30 days on must not change that.
    QTest::newRow("finished, whatever the current time")
        << entry(u"2024-03-05T09:00:00Z"_s, u"2024-03-05T10:30:00Z"_s) << now.addDays(30) << qint64(5400);
    QTest::newRow("running grows with now")
        << entry(u"2024-03-05T11:58:45Z"_s, std::nullopt) << now << qint64(75);
    // Now is 11:59:59.900, so 59.9 s have passed and count as 59.
    QTest::newRow("running, truncated toward zero")
        << entry(u"2024-03-05T11:59:00Z"_s, std::nullopt) << now.addMSecs(-100) << qint64(59);
    QTest::newRow("running, start 30 s in the future")
        << entry(u"2024-03-05T12:00:30Z"_s, std::nullopt) << now << qint64(-30);
    // Now is 12:00:00.500 and the start 12:00:01, a difference of -0.5 s. Truncation toward zero
    // gives 0, where rounding down would give -1.
    QTest::newRow("half a second before the start counts 0")
        << entry(u"2024-03-05T12:00:01Z"_s, std::nullopt) << now.addMSecs(500) << qint64(0);
    QTest::newRow("end before start is negative")
        << entry(u"2024-03-05T10:00:00Z"_s, u"2024-03-05T09:59:00Z"_s) << now << qint64(-60);
    QTest::newRow("unreadable end is timed to now")
        << entry(u"2024-03-05T11:00:00Z"_s, u"soon"_s) << now << qint64(3600);
    QTest::newRow("empty end is timed to now")
        << entry(u"2024-03-05T11:00:00Z"_s, QString()) << now << qint64(3600);
    // The fraction makes the start unreadable. With no start to count from, the result is 0 even
    // though the end can be read.
    QTest::newRow("start with a fraction counts 0")
        << entry(u"2024-03-05T09:00:00.500Z"_s, u"2024-03-05T10:00:00Z"_s) << now << qint64(0);
    // 10:00:00+01:00 is 09:00:00Z, ten seconds before the end. Comparing the clock digits alone
    // would give nearly minus an hour.
    QTest::newRow("offsets on both ends")
        << entry(u"2024-03-05T10:00:00+01:00"_s, u"2024-03-05T09:00:10Z"_s) << now << qint64(10);
}

void TimeRulesTest::shouldTimeEntries()
{
    QFETCH(TimeEntry, entry);
    QFETCH(QDateTime, now);
    QFETCH(qint64, expected);
    QCOMPARE(entry.elapsedSeconds(now), expected);
}

void TimeRulesTest::shouldGiveEndDateOnlyForReadableEnds()
{
    QCOMPARE(entry(u"2024-03-05T09:00:00Z"_s, std::nullopt).endDate(), std::nullopt);
    // A fraction makes the end unreadable, which gives the same answer as having no end.
    QCOMPARE(entry(u"2024-03-05T09:00:00Z"_s, u"2024-03-05T10:00:00.1Z"_s).endDate(), std::nullopt);
    const auto end = entry(u"2024-03-05T09:00:00Z"_s, u"2024-03-05T11:00:00+01:00"_s).endDate();
    QVERIFY(end);
    QCOMPARE(*end, utc("2024-03-05T10:00:00Z"));
}

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TimeRulesTest)
#include "TimeRulesTest.moc"
