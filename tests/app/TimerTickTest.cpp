/*
 * Runs a ticker on its real timer for two ticks and checks that listeners hear of each advance
 * before it happens: tick() read inside the notification still gives the old time.
 */
#include "app/TimerTick.h"

#include <QSignalSpy>
#include <QTest>

class TimerTickTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldNotifyAndThenAdvanceEverySecond();
};

void TimerTickTest::shouldNotifyAndThenAdvanceEverySecond()
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    TimerTick ticker;
    QVERIFY(ticker.tick() >= before);

    QList<QDateTime> seenInNotification;
    connect(&ticker, &TimerTick::objectWillChange, this, [&] { seenInNotification.append(ticker.tick()); });

    // Read before the event loop first runs, so the ticker's timer cannot have fired yet.
    const QDateTime constructed = ticker.tick();
    QTRY_COMPARE_WITH_TIMEOUT(seenInNotification.size(), 1, 2000);
    QCOMPARE(seenInNotification.at(0), constructed); // the old value, inside the notification
    const QDateTime first = ticker.tick();
    QVERIFY(first > constructed);

    QTRY_COMPARE_WITH_TIMEOUT(seenInNotification.size(), 2, 2000);
    QCOMPARE(seenInNotification.at(1), first);
    QVERIFY(ticker.tick() > first);
}

QTEST_GUILESS_MAIN(TimerTickTest)
#include "TimerTickTest.moc"
