#include "ServiceFixture.h"

#include "model/Instant.h"
#include "service/TransferError.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {
using Route = StandInService::Route;

QJsonObject entry(const QString &id, const QDateTime &start, const std::optional<QDateTime> &end,
                  const QString &description)
{
    return {{u"id"_s, id},
            {u"description"_s, description},
            {u"timeInterval"_s, QJsonObject{{u"start"_s, Instant::format(start)},
                                            {u"end"_s, end ? QJsonValue(Instant::format(*end)) : QJsonValue()}}},
            {u"billable"_s, false},
            {u"projectId"_s, u"p-1"_s},
            {u"userId"_s, u"user-1"_s},
            {u"workspaceId"_s, u"ws-1"_s}};
}
} // namespace

// Years of history in the one list the service sends: it is read as it
// arrives, only the day is kept, and no real history is too long.
class LongHistoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldReadTheDayOutOfAHistoryOverSixteenMegabytes();
    void shouldStopAListPastItsBound_data();
    void shouldStopAListPastItsBound();
};

void LongHistoryTest::shouldReadTheDayOutOfAHistoryOverSixteenMegabytes()
{
    ServiceFixture f;
    f.storeKey();
    // Five years at 25 entries a day, newest first, two of today's at the
    // start, one at the very end (the service's order is not promised), and
    // the running entry, started yesterday, in the middle.
    const QDateTime today = QDate::currentDate().startOfDay();
    const QString notes = u"Notes on the store and the mill, the cards that feed them and the operations "
                          u"they chain; cross-checked against the tables before the next sitting, with the "
                          u"corrected loop for the table of numbers brought along."_s;
    QJsonArray entries{entry(u"today-1"_s, today.addSecs(60), today.addSecs(120), u"First"_s),
                       entry(u"today-2"_s, today, today.addSecs(30), u"Second"_s)};
    constexpr int days = 5 * 365;
    for (int index = 0; index < days * 25; ++index) {
        if (index == days * 25 / 2)
            entries.append(entry(u"running"_s, today.addDays(-1).addSecs(3600), std::nullopt, u"Still on"_s));
        const QDateTime start = today.addDays(-1 - index / 25).addSecs(index % 25 * 1200);
        entries.append(entry(u"old-"_s + QString::number(index), start, start.addSecs(600), notes));
    }
    entries.append(entry(u"today-3"_s, today.addSecs(10), today.addSecs(20), u"Third"_s));
    f.standIn.setTimeEntries(entries);
    entries = QJsonArray();

    const auto outcome = awaitTask(f.client->getTodayAndRunningEntries(u"ws-1"_s, u"user-1"_s), 120s);
    QVERIFY2(outcome.value, qPrintable(outcome.failureText()));
    QStringList ids;
    for (const TimeEntry &kept : outcome.value->today)
        ids << kept.id;
    QCOMPARE(ids, (QStringList{u"today-1"_s, u"today-2"_s, u"today-3"_s}));
    QVERIFY(outcome.value->running);
    QCOMPARE(outcome.value->running->id, u"running"_s);
    QCOMPARE(outcome.value->running->description, u"Still on"_s);

    // It was the history the client could not read before.
    QCOMPARE(f.standIn.requests().size(), 1);
    const auto sent = awaitTask(f.client->getTimeEntries(u"ws-1"_s, u"user-1"_s), 120s);
    const auto tooLarge = sent.failureAs<TransferError>();
    QVERIFY2(tooLarge && tooLarge->reason() == TransferError::Reason::TooLarge, qPrintable(sent.failureText()));
}

void LongHistoryTest::shouldStopAListPastItsBound_data()
{
    QTest::addColumn<qint64>("declaredLength");
    QTest::newRow("announced") << qint64(40'000'000);
    QTest::newRow("counted as it comes") << StandInService::noContentLength;
}

void LongHistoryTest::shouldStopAListPastItsBound()
{
    QFETCH(qint64, declaredLength);
    ServiceFixture f;
    f.storeKey();
    // The bound is 1 GiB; the same check at 8 MiB, sent in a moment.
    TallivoService client(f.keychain, TallivoService::Options{.baseUrl = f.standIn.baseUrl(),
                                                              .extraCaCertificates = StandInService::caCertificates(),
                                                              .maxStreamedBytes = 8 * 1024 * 1024});
    // An empty list padded with blanks: valid JSON, so only its size can refuse it.
    f.standIn.script(Route::TimeEntries, {.declaredLength = declaredLength, .generatedBodySize = 40'000'000});

    const auto outcome = awaitTask(client.getTodayAndRunningEntries(u"ws-1"_s, u"user-1"_s), 60s);
    QVERIFY(outcome.finished);
    const auto error = outcome.failureAs<TransferError>();
    QVERIFY2(error, qPrintable(outcome.failureText()));
    QCOMPARE(error->reason(), TransferError::Reason::TooLarge);
    QCOMPARE(error->description(), u"The service's reply is too large (over 8 MB); it was not read"_s);
    QCOMPARE(f.standIn.generatedBodiesCompleted(), 0);
}

QTEST_GUILESS_MAIN(LongHistoryTest)
#include "LongHistoryTest.moc"
