/*
 * Checks how long FollowPolicy waits before the next request, after successes, failures and waits
 * asked for by the service. The policy takes its randomness from a function passed in, so the
 * tests set the roll themselves and can expect exact pauses. The pause depends on the calls to
 * failed() and succeeded() made before it, so each test builds a policy of its own.
 */
#include "ui/menubar/FollowPolicy.h"

#include <QTest>

using namespace std::chrono_literals;
using Milliseconds = std::chrono::milliseconds;

Q_DECLARE_METATYPE(std::optional<std::chrono::seconds>)

class FollowPolicyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldPauseWithinItsBounds_data();
    void shouldPauseWithinItsBounds();
    void shouldStartOverAfterASuccess();
    void shouldCatchUpAMomentLater();
};

void FollowPolicyTest::shouldPauseWithinItsBounds_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<std::optional<std::chrono::seconds>>("askedWait");
    QTest::addColumn<bool>("tooMany");
    QTest::addColumn<bool>("timerRuns");
    QTest::addColumn<qint64>("shortest"); // with the randomness at 0
    QTest::addColumn<qint64>("longest");  // and at (almost) 1
    using Wait = std::optional<std::chrono::seconds>;
    // 60 s × 0.75 = 45 s and 60 s × 1.25 = 75 s; the idle row does the same with 300 s.
    QTest::newRow("running: a minute ±25 %") << 0 << Wait() << false << true << 45'000LL << 75'000LL;
    QTest::newRow("idle: five minutes ±25 %") << 0 << Wait() << false << false << 225'000LL << 375'000LL;
    QTest::newRow("first failure: 15–30 s") << 1 << Wait() << false << true << 15'000LL << 30'000LL;
    // The upper end doubles with each failure, 30, 60, 120 s, and the lower end is half of it.
    QTest::newRow("third failure: 60–120 s") << 3 << Wait() << false << true << 60'000LL << 120'000LL;
    QTest::newRow("many failures: capped at 15 min") << 40 << Wait() << false << false << 450'000LL << 900'000LL;
    // From here on shortest equals longest: the roll does not spread these pauses.
    QTest::newRow("Retry-After 120 s") << 1 << Wait(120s) << false << true << 120'000LL << 120'000LL;
    QTest::newRow("Retry-After 5 s: a minute at least") << 1 << Wait(5s) << false << true << 60'000LL << 60'000LL;
    QTest::newRow("Retry-After a day: an hour at most") << 1 << Wait(86'400s) << true << true << 3'600'000LL << 3'600'000LL;
    QTest::newRow("429 without: a minute") << 1 << Wait() << true << true << 60'000LL << 60'000LL;
}

void FollowPolicyTest::shouldPauseWithinItsBounds()
{
    QFETCH(int, failures);
    QFETCH(std::optional<std::chrono::seconds>, askedWait);
    QFETCH(bool, tooMany);
    QFETCH(bool, timerRuns);
    QFETCH(qint64, shortest);
    QFETCH(qint64, longest);
    double roll = 0;
    // The lambda holds a reference to roll, so changing the variable later changes what this same
    // policy draws.
    FollowPolicy policy({}, [&roll] { return roll; });
    // Only the last failure carries the row's wait and its 429 flag; those before it just raise
    // the count.
    for (int i = 0; i < failures; ++i)
        policy.failed(i + 1 == failures ? askedWait : std::nullopt, i + 1 == failures && tooMany);
    QCOMPARE(policy.nextPause(timerRuns).count(), shortest);
    roll = 0.999999;
    // A roll just under 1 ends a fraction of a millisecond short of the limit: 450,000 ms ×
    // 0.000001 is 0.45 ms. Hence the tolerance of 1 ms.
    QVERIFY(qAbs(policy.nextPause(timerRuns).count() - longest) <= 1);
}

void FollowPolicyTest::shouldStartOverAfterASuccess()
{
    FollowPolicy policy({}, [] { return 0.5; });
    policy.failed(std::chrono::seconds(600), false);
    policy.failed(std::nullopt, false);
    policy.failed(std::nullopt, false);
    QCOMPARE(policy.failuresInARow(), 3);
    policy.succeeded();
    QCOMPARE(policy.failuresInARow(), 0);
    // A roll of 0.5 is the middle of the ±25 %, exactly a minute, so neither the three failures
    // nor the 600 s wait still count.
    QCOMPARE(policy.nextPause(true), Milliseconds(60'000));
    QVERIFY(!policy.askedWait());
}

void FollowPolicyTest::shouldCatchUpAMomentLater()
{
    double roll = 0;
    FollowPolicy policy({}, [&roll] { return roll; });
    // At roll 0 the pause is its minimum of 2 s; half a roll adds 6.5 s.
    QCOMPARE(policy.catchUpPause(), std::optional<Milliseconds>(2000ms));
    roll = 0.5;
    QCOMPARE(policy.catchUpPause(), std::optional<Milliseconds>(8500ms));
    // While the service asked to wait, a wake is no reason to ask sooner.
    policy.failed(std::chrono::seconds(300), true);
    QCOMPARE(policy.catchUpPause(), std::nullopt);
}

QTEST_GUILESS_MAIN(FollowPolicyTest)
#include "FollowPolicyTest.moc"
