#include "model/TimeEntry.h"

#include <QTest>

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
};

void TodayRuleTest::initTestCase()
{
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
    QTest::newRow("last second of the local day before")
        << u"2024-03-04T09:59:59Z"_s << std::optional<QString>() << false;
    QTest::newRow("same UTC day, next local day")
        << u"2024-03-05T10:00:00Z"_s << std::optional<QString>() << false;
    QTest::newRow("given in another offset")
        << u"2024-03-04T12:00:00+02:00"_s << std::optional<QString>() << true;
    QTest::newRow("started before midnight, ended after")
        << u"2024-03-04T09:30:00Z"_s << std::optional<QString>(u"2024-03-04T10:30:00Z"_s) << false;
    QTest::newRow("started today, ends whenever")
        << u"2024-03-05T08:00:00Z"_s << std::optional<QString>(u"2030-01-01T00:00:00Z"_s) << true;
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
}

QTEST_GUILESS_MAIN(TodayRuleTest)
#include "TodayRuleTest.moc"
