#include "ServiceFixture.h"

#include "model/DecodingError.h"
#include "service/FailureClass.h"
#include "service/TallivoError.h"
#include "service/TransferError.h"

#include <QTimer>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {
using Route = StandInService::Route;
using Script = StandInService::Script;
using ReplyEnd = StandInService::ReplyEnd;
using Certificate = StandInService::Certificate;

const QByteArray workspacesJson = R"([{"id":"ws-1","name":"Main"},{"id":"ws-2","name":"Side"}])"_ba;
const qsizetype workspacesSize = workspacesJson.size();

const QString closedMidBody = u"The connection closed before the service's reply was complete"_s;
const QString tooLarge = u"The service's reply is too large (over 16 MB); it was not read"_s;

// An entry that runs, so that a stop has something to end.
QJsonObject runningEntry()
{
    return QJsonObject{
        {u"id"_s, u"running"_s},
        {u"timeInterval"_s, QJsonObject{{u"start"_s, u"2026-03-02T09:00:00Z"_s}, {u"end"_s, QJsonValue()}}},
        {u"billable"_s, false},
        {u"userId"_s, u"user-1"_s},
        {u"workspaceId"_s, u"ws-1"_s},
    };
}
} // namespace

// The client against a service that misbehaves on the wire: replies cut short,
// stalled, closed or misframed, certificates from the trusted CA that do not fit,
// and replies too large to read. Each ends with a message the user can read and
// nothing sent twice.
class NetworkFaultsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldFailAReplyWhoseBodyDoesNotArriveWhole_data();
    void shouldFailAReplyWhoseBodyDoesNotArriveWhole();
    void shouldSendAWriteOnceWhenItsReplyIsCutShort_data();
    void shouldSendAWriteOnceWhenItsReplyIsCutShort();
    void shouldReadOnlyTheAnnouncedLengthOfALongerBody();
    void shouldRefuseACertificateThatDoesNotFit_data();
    void shouldRefuseACertificateThatDoesNotFit();
    void shouldStopReadingAReplyTooLargeWhileTheCallerRuns_data();
    void shouldStopReadingAReplyTooLargeWhileTheCallerRuns();
    void shouldTellWhetherAFailedStartMaySimplyBeSentAgain_data();
    void shouldTellWhetherAFailedStartMaySimplyBeSentAgain();
};

void NetworkFaultsTest::shouldFailAReplyWhoseBodyDoesNotArriveWhole_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("idleLimitMs");
    QTest::addColumn<int>("totalLimitMs");
    QTest::addColumn<QString>("message"); // exactly what the user sees
    QTest::addColumn<int>("reason"); // the TransferError reason; -1 when the reply was read but not decoded

    const Script stallMidBody{.body = workspacesJson, .bodyBytes = 12, .end = ReplyEnd::Stall};
    QTest::newRow("stall mid-body, stopped at the idle limit")
        << stallMidBody << 300 << 10'000 << u"The service sent no data for 300 ms; the request was stopped"_s
        << int(TransferError::Reason::IdleTimeout);
    QTest::newRow("stall mid-body, stopped at the total limit")
        << stallMidBody << 10'000 << 800 << u"The request took longer than 800 ms and was stopped"_s
        << int(TransferError::Reason::TotalTimeout);
    QTest::newRow("closed mid-body") << Script{.body = workspacesJson,
                                               .bodyBytes = 12,
                                               .end = ReplyEnd::Close}
                                     << 5'000 << 10'000 << closedMidBody
                                     << int(TransferError::Reason::Network);
    QTest::newRow("announced longer than the body, then closed")
        << Script{.body = workspacesJson, .declaredLength = workspacesSize + 100, .end = ReplyEnd::Close}
        << 5'000 << 10'000 << closedMidBody << int(TransferError::Reason::Network);
    QTest::newRow("announced longer than the body, then silent")
        << Script{.body = workspacesJson, .declaredLength = workspacesSize + 100} << 300 << 10'000
        << u"The service sent no data for 300 ms; the request was stopped"_s
        << int(TransferError::Reason::IdleTimeout);
    // Without a length the close is the end of the body: what came is read, and
    // half a list does not pass for a list.
    QTest::newRow("no length, closed mid-body")
        << Script{.body = workspacesJson,
                  .declaredLength = StandInService::noContentLength,
                  .bodyBytes = 12,
                  .end = ReplyEnd::Close}
        << 5'000 << 10'000
        << u"The server's reply could not be read: the reply is not valid JSON (unterminated string at byte 13)"_s
        << -1;
    // The client reads as far as announced; the rest of the list is left behind.
    QTest::newRow("announced shorter than the body")
        << Script{.body = workspacesJson, .declaredLength = 12} << 5'000 << 10'000
        << u"The server's reply could not be read: the reply is not valid JSON (unterminated string at byte 13)"_s
        << -1;
}

void NetworkFaultsTest::shouldFailAReplyWhoseBodyDoesNotArriveWhole()
{
    QFETCH(Script, script);
    QFETCH(int, idleLimitMs);
    QFETCH(int, totalLimitMs);
    QFETCH(QString, message);
    QFETCH(int, reason);

    ServiceFixture f{std::chrono::milliseconds(idleLimitMs), std::chrono::milliseconds(totalLimitMs)};
    f.storeKey();
    f.standIn.script(Route::Workspaces, script);

    const auto outcome = awaitTask(f.client->getWorkspaces());
    QVERIFY(outcome.finished);
    QVERIFY2(!outcome.value, "a reply that did not arrive whole was taken for a list");
    QCOMPARE(outcome.failureText(), message);
    if (reason >= 0) {
        const auto error = outcome.failureAs<TransferError>();
        QVERIFY2(error, qPrintable(outcome.failureText()));
        QCOMPARE(int(error->reason()), reason);
    } else {
        QVERIFY(outcome.failureAs<DecodingError>());
    }
    // Part of a reply came, so the request is not sent again.
    QCOMPARE(f.standIn.requests().size(), 1);
}

void NetworkFaultsTest::shouldSendAWriteOnceWhenItsReplyIsCutShort_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("message");

    // The service carries the write out and the reply is lost on the way: sent
    // again, it would start a second timer or stop one twice.
    const Script closed{.bodyBytes = 10, .end = ReplyEnd::Close};
    const Script stalled{.bodyBytes = 10, .end = ReplyEnd::Stall};
    const QString idle = u"The service sent no data for 300 ms; the request was stopped"_s;
    QTest::newRow("start (POST), closed mid-body") << Route::StartTimer << closed << closedMidBody;
    QTest::newRow("stop (PUT), closed mid-body") << Route::StopTimer << closed << closedMidBody;
    QTest::newRow("start (POST), stall mid-body") << Route::StartTimer << stalled << idle;
    QTest::newRow("stop (PUT), stall mid-body") << Route::StopTimer << stalled << idle;
}

void NetworkFaultsTest::shouldSendAWriteOnceWhenItsReplyIsCutShort()
{
    QFETCH(Route, route);
    QFETCH(Script, script);
    QFETCH(QString, message);

    ServiceFixture f(300ms, 10s);
    f.storeKey();
    f.standIn.setTimeEntries(QJsonArray{runningEntry()});
    f.standIn.script(route, script);

    const bool start = route == Route::StartTimer;
    const auto outcome = start ? awaitTask(f.client->startTimer(u"ws-1"_s, u"x"_s, std::nullopt, false))
                               : awaitTask(f.client->stopTimer(u"ws-1"_s, u"user-1"_s));
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.value);
    QCOMPARE(outcome.failureText(), message);

    const QByteArray method = start ? "POST"_ba : "PUT"_ba;
    const auto &requests = f.standIn.requests();
    const auto writes = std::count_if(requests.cbegin(), requests.cend(),
                                      [&method](const auto &request) { return request.method == method; });
    QCOMPARE(writes, 1);
    QCOMPARE(requests.size(), start ? 1 : 2); // a stop lists the entries first, once

    // The service did the write once: one entry more, or the running one ended.
    const QJsonArray entries = f.standIn.timeEntries();
    if (start) {
        QCOMPARE(entries.size(), 2);
    } else {
        QCOMPARE(entries.size(), 1);
        QVERIFY(entries.at(0)[u"timeInterval"_s][u"end"_s].isString());
    }
}

void NetworkFaultsTest::shouldReadOnlyTheAnnouncedLengthOfALongerBody()
{
    // The announced length holds a whole list; what follows it is not part of
    // the reply.
    ServiceFixture f;
    f.storeKey();
    f.standIn.setUser(ServiceFixture::sampleUser());
    f.standIn.script(Route::Workspaces, {.body = workspacesJson + R"(,{"id":"ws-3","name":"Stray"}])"_ba,
                                         .declaredLength = workspacesSize});

    const auto listed = awaitTask(f.client->getWorkspaces());
    QVERIFY2(listed.value, qPrintable(listed.failureText()));
    QCOMPARE(listed.value->size(), 2);
    QCOMPARE(listed.value->at(1).id, u"ws-2"_s);
    QCOMPARE(listed.value->at(1).name, u"Side"_s);

    // The stray bytes never pass for the next reply: the next request gets its own.
    const auto user = awaitTask(f.client->getCurrentUser());
    QVERIFY2(user.value, qPrintable(user.failureText()));
    QCOMPARE(user.value->name, u"Ada"_s);
}

void NetworkFaultsTest::shouldRefuseACertificateThatDoesNotFit_data()
{
    QTest::addColumn<Certificate>("certificate");
    QTest::addColumn<QString>("message");

    QTest::newRow("from an unrelated CA")
        << Certificate::UnrelatedCa
        << u"SSL handshake failed: The issuer certificate of a locally looked up certificate could not be found"_s;
    QTest::newRow("from the trusted CA, for another host name")
        << Certificate::OtherHost
        << u"SSL handshake failed: The host name did not match any of the valid hosts for this certificate"_s;
    QTest::newRow("from the trusted CA, expired")
        << Certificate::Expired << u"SSL handshake failed: The certificate has expired"_s;
}

void NetworkFaultsTest::shouldRefuseACertificateThatDoesNotFit()
{
    QFETCH(Certificate, certificate);
    QFETCH(QString, message);

    ServiceFixture f;
    f.storeKey();
    f.standIn.setUser(ServiceFixture::sampleUser());
    f.standIn.useCertificate(certificate);

    const auto refused = awaitTask(f.client->getCurrentUser());
    const auto error = refused.failureAs<TransferError>();
    QVERIFY2(error, qPrintable(refused.failureText()));
    QCOMPARE(error->code(), QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(error->description(), message);
    QVERIFY(f.standIn.requests().isEmpty()); // the key never left the machine

    // The same client is fine with the right certificate: it was the certificate it refused.
    f.standIn.useCertificate(Certificate::Trusted);
    const auto accepted = awaitTask(f.client->getCurrentUser());
    QVERIFY2(accepted.value, qPrintable(accepted.failureText()));
    QCOMPARE(f.standIn.requests().size(), 1);
}

void NetworkFaultsTest::shouldStopReadingAReplyTooLargeWhileTheCallerRuns_data()
{
    QTest::addColumn<qint64>("declaredLength");
    QTest::newRow("announced as 50 MB") << qint64(50'000'000);
    // No length to go by: the client counts what arrives.
    QTest::newRow("50 MB without a length") << StandInService::noContentLength;
}

void NetworkFaultsTest::shouldStopReadingAReplyTooLargeWhileTheCallerRuns()
{
    QFETCH(qint64, declaredLength);
    constexpr qint64 bodySize = 50'000'000;
    constexpr qint64 readLimit = 16 * 1024 * 1024;

    ServiceFixture f;
    f.storeKey();
    // An empty list padded with blanks: valid JSON, so only its size can refuse it.
    f.standIn.script(Route::TimeEntries, {.declaredLength = declaredLength, .generatedBodySize = bodySize});

    // The stand-in lives on this thread, the caller's: each piece of the body
    // goes out only when this thread's event loop runs. Halfway to the limit, a
    // timer is posted here too; it must run while the client is still reading.
    QTimer midway;
    midway.setSingleShot(true);
    std::optional<qint64> sentWhenMidwayRan;
    connect(&midway, &QTimer::timeout, this, [&] { sentWhenMidwayRan = f.standIn.generatedBytesSent(); });
    connect(&f.standIn, &StandInService::generatedBodyProgress, &midway,
            [&midway, posted = false](qint64 sent) mutable {
                if (sent >= readLimit / 2 && !posted) {
                    posted = true;
                    midway.start(0);
                }
            });

    const auto outcome = awaitTask(f.client->getTimeEntries(u"ws-1"_s, u"user-1"_s), 60s);
    QVERIFY(outcome.finished);
    QVERIFY2(!outcome.value, "a reply larger than the client reads was decoded");
    const auto error = outcome.failureAs<TransferError>();
    QVERIFY2(error, qPrintable(outcome.failureText()));
    QCOMPARE(error->reason(), TransferError::Reason::TooLarge);
    QCOMPARE(error->description(), tooLarge);
    QCOMPARE(f.standIn.requests().size(), 1);

    // The client hung up before the stand-in got the body out.
    QCOMPARE(f.standIn.generatedBodiesCompleted(), 0);
    QVERIFY2(f.standIn.generatedBytesSent() < bodySize,
             qPrintable(QString::number(f.standIn.generatedBytesSent())));
    if (declaredLength != StandInService::noContentLength) {
        // Refused on its announced length, before the limit's worth was read.
        QVERIFY2(f.standIn.generatedBytesSent() < readLimit,
                 qPrintable(QString::number(f.standIn.generatedBytesSent())));
    } else {
        // Counted as it came, the body was read as far as the limit, while this
        // thread went on with its own work: the timer ran before the client
        // could have read the limit's worth.
        QVERIFY2(f.standIn.generatedBytesSent() > readLimit,
                 qPrintable(QString::number(f.standIn.generatedBytesSent())));
        QVERIFY(sentWhenMidwayRan);
        QVERIFY2(*sentWhenMidwayRan < readLimit, qPrintable(QString::number(*sentWhenMidwayRan)));
    }
}

void NetworkFaultsTest::shouldTellWhetherAFailedStartMaySimplyBeSentAgain_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("down"); // the service refuses connections
    QTest::addColumn<FailureClass>("expected");
    QTest::addColumn<bool>("unknown");    // the service may have made the entry
    QTest::addColumn<int>("waitSeconds"); // -1: no wait asked for
    QTest::addColumn<int>("made");        // entries the stand-in made

    const auto retry = FailureClass::Retry;
    QTest::newRow("service down") << Script{} << true << retry << false << -1 << 0;
    QTest::newRow("dropped before the service did anything")
        << Script{.closeWithoutReply = true} << false << retry << true << -1 << 0;
    // The case a blind second try would make twice.
    QTest::newRow("made, and the reply lost")
        << Script{.applyThenClose = true} << false << retry << true << -1 << 1;
    QTest::newRow("made, and the reply cut short")
        << Script{.bodyBytes = 10, .end = ReplyEnd::Close} << false << retry << true << -1 << 1;
    QTest::newRow("no answer within the idle limit")
        << Script{.stall = true} << false << retry << true << -1 << 0;
    QTest::newRow("503 asking for 120 s") << Script{.status = 503, .headers = {{"Retry-After"_ba, "120"_ba}}}
                                          << false << retry << false << 120 << 0;
    QTest::newRow("429 asking for a date passed")
        << Script{.status = 429, .headers = {{"Retry-After"_ba, "Sun, 06 Nov 1994 08:49:37 GMT"_ba}}} << false
        << retry << false << 0 << 0;
    QTest::newRow("403") << Script{.status = 403} << false << FailureClass::Final << false << -1 << 0;
    // A 200 came, so the service did the work (the stand-in, answering with a
    // body of the script's, keeps its data); only the entry cannot be read.
    QTest::newRow("made, the answer unreadable")
        << Script{.body = R"({"id":"entry-1"})"_ba} << false << FailureClass::Final << false << -1 << 0;
}

// What a caller that keeps the user's starts learns from the failures the
// client really meets: whether to send the start again, after what wait, and
// whether to look first because the entry may be there already.
void NetworkFaultsTest::shouldTellWhetherAFailedStartMaySimplyBeSentAgain()
{
    QFETCH(Script, script);
    QFETCH(bool, down);
    QFETCH(FailureClass, expected);
    QFETCH(bool, unknown);
    QFETCH(int, waitSeconds);
    QFETCH(int, made);

    ServiceFixture f(300ms, 10s);
    f.storeKey();
    f.standIn.setUser(ServiceFixture::sampleUser());
    f.standIn.setTimeEntries(QJsonArray{runningEntry()});
    f.standIn.script(Route::StartTimer, script);
    if (down)
        QVERIFY(f.standIn.setRefusing(true));

    const auto failed = awaitTask(f.client->startTimer(u"ws-1"_s, u"x"_s, std::nullopt, false));
    QVERIFY(failed.finished);
    QVERIFY2(failed.failure, "the start went through");
    QCOMPARE(classifyFailure(failed.failure), expected);
    QCOMPARE(outcomeUnknown(failed.failure), unknown);
    const std::optional<std::chrono::seconds> wait = retryAfter(failed.failure);
    QCOMPARE(wait.has_value(), waitSeconds >= 0);
    if (wait)
        QCOMPARE(wait->count(), waitSeconds);
    QCOMPARE(f.standIn.requests().size(), down ? 0 : 1);
    QCOMPARE(f.standIn.timeEntries().size(), 1 + made);

    // Once the service is back, at the address the client knows, the same
    // client's next try goes through.
    if (down) {
        QVERIFY(f.standIn.setRefusing(false));
        const auto again = awaitTask(f.client->startTimer(u"ws-1"_s, u"x"_s, std::nullopt, false));
        QVERIFY2(again.value, qPrintable(again.failureText()));
        QCOMPARE(f.standIn.timeEntries().size(), 2);
    }
}

QTEST_GUILESS_MAIN(NetworkFaultsTest)
#include "NetworkFaultsTest.moc"
