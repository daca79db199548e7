#include "ServiceFixture.h"

#include "model/DecodingError.h"
#include "service/Cancellation.h"
#include "service/TallivoError.h"
#include "service/TransferError.h"

#include <QDateTime>
#include <QLocale>
#include <QSignalSpy>

#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {
// A complete user that decodes. Success rows look for the name "Ada" in the result; failure rows
// send the same body to show that a readable reply does not outweigh a bad status.
const QByteArray userJson =
    R"({"id":"user-1","email":"ada@example.com","name":"Ada","activeWorkspace":"ws-1",)"
    R"("defaultWorkspace":"ws-1","status":"ACTIVE"})";

using Route = StandInService::Route;

// An instant as a Retry-After date in each of the forms a reply may use.
QByteArray fixedDate(const QDateTime &utc)
{
    // The C locale keeps day and month names English on any machine, and the quotes make GMT
    // literal text instead of format letters. Nothing is converted here, so the caller must pass a
    // UTC time. Example: "Tue, 15 Nov 2044 08:12:31 GMT".
    return QLocale::c().toString(utc, u"ddd, dd MMM yyyy HH:mm:ss 'GMT'"_s).toLatin1();
}

QByteArray rfc850Date(const QDateTime &utc)
{
    // Full day name, dashes and a two-digit year, as in "Tuesday, 15-Nov-44 08:12:31 GMT": the
    // reader has to work out the century itself.
    return QLocale::c().toString(utc, u"dddd, dd-MMM-yy HH:mm:ss 'GMT'"_s).toLatin1();
}

QByteArray asctimeDate(const QDateTime &utc)
{
    // The asctime form pads the day with a space, not a zero, and the date format has no letter
    // for that. So the day goes into the format string as ready digits, which pass through
    // unchanged: the 5th becomes " 5". The form names no zone, so the reader must take it as UTC.
    return QLocale::c()
        .toString(utc, u"ddd MMM "_s + QString::number(utc.date().day()).rightJustified(2, u' ') +
                           u" HH:mm:ss yyyy"_s)
        .toLatin1();
}
} // namespace

// The request core: headers, credentials, status handling, time limits, TLS and
// how failures reach the caller.
class RequestCoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldSendKeyAndContentTypeOnEveryRequest();
    // Qt Test runs a slot ending in _data first to fill the table, then calls the slot of the same
    // name once per row. The two names must match, and each QFETCH must use the name and type of a
    // column.
    void shouldHandleStatus_data();
    void shouldHandleStatus();
    void shouldCarryTheWaitTheServiceAsksFor_data();
    void shouldCarryTheWaitTheServiceAsksFor();
    void shouldFailNotConfiguredWithoutSending();
    void shouldReadTheKeyAfreshForEveryRequest();
    void shouldOpenTheConnectionAheadOfTheRequests_data();
    void shouldOpenTheConnectionAheadOfTheRequests();
    void shouldPassDecodingFailuresThrough();
    void shouldStopAQuietTransferAtTheIdleLimit();
    void shouldStopASlowTransferAtTheTotalLimit();
    void shouldFailTransfers_data();
    void shouldFailTransfers();
    void shouldSendAWriteOnceWhenTheConnectionClosesUnanswered_data();
    void shouldSendAWriteOnceWhenTheConnectionClosesUnanswered();
    void shouldRefuseAKeyWithAControlCharacter_data();
    void shouldRefuseAKeyWithAControlCharacter();
    void shouldRefuseAnUntrustedCertificate();
    void shouldTrustTheAuthoritiesOfAnExtraFile_data();
    void shouldTrustTheAuthoritiesOfAnExtraFile();
    void shouldTellEveryCallerWhenTheClientGoes_data();
    void shouldTellEveryCallerWhenTheClientGoes();
    void shouldAbortOnCancellation();
};

// Makes one read and one write through the same client, then inspects both as the server received
// them.
void RequestCoreTest::shouldSendKeyAndContentTypeOnEveryRequest()
{
    ServiceFixture f;
    f.storeKey();
    f.standIn.setUser(ServiceFixture::object(userJson));

    const auto user = awaitTask(f.client->getCurrentUser());
    QVERIFY2(user.value, qPrintable(user.failureText()));
    const auto started = awaitTask(f.client->startTimer(u"ws-1"_s, std::nullopt, std::nullopt, false));
    QVERIFY2(started.value, qPrintable(started.failureText()));

    // Checked before the indexed reads below, which need both requests to be there.
    QCOMPARE(f.standIn.requests().size(), 2);
    const auto &get = f.standIn.requests().at(0);
    QCOMPARE(get.method, "GET");
    QCOMPARE(get.path, "/api/v1/user");
    QCOMPARE(get.header("X-Api-Key"), std::optional<QByteArray>(ServiceFixture::canaryApiKey));
    QCOMPARE(get.header("Content-Type"), std::optional<QByteArray>("application/json"));
    QVERIFY(get.body.isEmpty());
    // A request without a body may leave the length out or state zero; both are accepted here.
    QCOMPARE(get.header("Content-Length").value_or("0"), "0");
    // The key travels in X-Api-Key alone, not in a second credential header.
    QCOMPARE(get.header("Authorization"), std::nullopt);

    const auto &post = f.standIn.requests().at(1);
    QCOMPARE(post.method, "POST");
    QCOMPARE(post.header("X-Api-Key"), std::optional<QByteArray>(ServiceFixture::canaryApiKey));
    QCOMPARE(post.header("Content-Type"), std::optional<QByteArray>("application/json"));
    QVERIFY(!post.body.isEmpty());
    // Compares the stated length with the bytes that arrived, so a body cut short or counted in
    // characters would show.
    QCOMPARE(post.header("Content-Length"), std::optional<QByteArray>(QByteArray::number(post.body.size())));
}

void RequestCoreTest::shouldHandleStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure"); // empty: decoded

    QTest::newRow("200") << 200 << userJson << QString();
    // With the 300 row, this marks the edges of success: 299 is still decoded, 300 is already an
    // error.
    QTest::newRow("299 decoded like 200") << 299 << userJson << QString();
    QTest::newRow("201") << 201 << userJson << QString();
    QTest::newRow("300") << 300 << userJson << u"Server error: 300"_s;
    QTest::newRow("302 is not followed") << 302 << QByteArray() << u"Server error: 302"_s;
    QTest::newRow("400") << 400 << QByteArray(R"({"message":"bad"})") << u"Server error: 400"_s;
    // The body would decode as a user, so this row fails if the body is read before the status is
    // judged.
    QTest::newRow("401 with a user body") << 401 << userJson << u"Invalid API key"_s;
    QTest::newRow("401 with an error body")
        << 401 << QByteArray(R"({"message":"nope"})") << u"Invalid API key"_s;
    QTest::newRow("403") << 403 << userJson << u"Server error: 403"_s;
    QTest::newRow("404") << 404 << QByteArray() << u"Server error: 404"_s;
    QTest::newRow("500 with a body that is not JSON")
        << 500 << QByteArray("<html>oops</html>") << u"Server error: 500"_s;
    QTest::newRow("503") << 503 << QByteArray() << u"Server error: 503"_s;
}

void RequestCoreTest::shouldHandleStatus()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);

    ServiceFixture f;
    f.storeKey();
    f.standIn.script(Route::User, {.status = status, .body = body});

    const auto outcome = awaitTask(f.client->getCurrentUser());
    QVERIFY(outcome.finished);
    QCOMPARE(f.standIn.requests().size(), 1); // one exchange, no retry
    // An empty failure column marks the rows that must decode; they end here, and the error checks
    // below are for the rest.
    if (failure.isEmpty()) {
        QVERIFY2(outcome.value, qPrintable(outcome.failureText()));
        QCOMPARE(outcome.value->name, u"Ada"_s);
        return;
    }
    const auto error = outcome.failureAs<TallivoError>();
    QVERIFY2(error, qPrintable(outcome.failureText()));
    QCOMPARE(error->description(), failure);
    // 401 has a kind of its own because it concerns the key. Other failing statuses share one kind
    // and are told apart by the number the error carries.
    if (status == 401) {
        QCOMPARE(error->kind(), TallivoError::Kind::InvalidApiKey);
    } else {
        QCOMPARE(error->kind(), TallivoError::Kind::ServerError);
        QCOMPARE(error->status(), qint64(status));
    }
}

void RequestCoreTest::shouldCarryTheWaitTheServiceAsksFor_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter"); // the header's value; empty: none sent
    QTest::addColumn<int>("fewest");            // seconds; -1: no wait
    QTest::addColumn<int>("most");

    // A date is read against the clock as the reply comes, a moment after
    // these are written: the wait may come out a few seconds shorter.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QTest::newRow("503, seconds") << 503 << "120"_ba << 120 << 120;
    QTest::newRow("429, seconds") << 429 << "7"_ba << 7 << 7;
    QTest::newRow("zero") << 503 << "0"_ba << 0 << 0;
    QTest::newRow("leading zeros") << 503 << "0042"_ba << 42 << 42;
    // Blanks around the number are ignored, while text after it, as in "120 s" below, makes the
    // whole value unusable.
    QTest::newRow("blanks around") << 503 << "  60 "_ba << 60 << 60;
    // If the reply is read two seconds after the table is built, 90 comes out as 88, which is
    // within 80 to 90. The upper bound is exact because the clock only moves towards the date.
    QTest::newRow("date, the form services send") << 503 << fixedDate(now.addSecs(90)) << 80 << 90;
    QTest::newRow("date, RFC 850 form") << 503 << rfc850Date(now.addSecs(3600)) << 3590 << 3600;
    QTest::newRow("date, asctime form") << 429 << asctimeDate(now.addSecs(600)) << 590 << 600;
    // A date in the past gives a wait of zero, which differs from no wait: the header was
    // understood, and the time is already up.
    QTest::newRow("date already passed") << 503 << fixedDate(now.addSecs(-3600)) << 0 << 0;
    // 2147483647 is the largest signed 32-bit number. One more, in the next row, yields no wait at
    // all instead of being cut down to the limit.
    QTest::newRow("longest wait") << 503 << "2147483647"_ba << 2147483647 << 2147483647;
    QTest::newRow("past the longest wait") << 503 << "2147483648"_ba << -1 << -1;
    QTest::newRow("a word") << 503 << "soon"_ba << -1 << -1;
    QTest::newRow("negative") << 503 << "-5"_ba << -1 << -1;
    QTest::newRow("a fraction") << 503 << "1.5"_ba << -1 << -1;
    QTest::newRow("seconds and more") << 503 << "120 s"_ba << -1 << -1;
    // From here on the values look like dates but break the form: a numeric zone in place of GMT,
    // lower-case names, and a 31st of February. They are dropped without turning the reply into
    // another kind of failure.
    QTest::newRow("date with a numeric zone") << 503 << "Tue, 15 Nov 2044 08:12:31 +0000"_ba << -1 << -1;
    QTest::newRow("date in lower case") << 503 << "tue, 15 nov 2044 08:12:31 gmt"_ba << -1 << -1;
    QTest::newRow("date of no real day") << 503 << "Sat, 31 Feb 2044 08:12:31 GMT"_ba << -1 << -1;
    QTest::newRow("none sent") << 503 << QByteArray() << -1 << -1;
}

void RequestCoreTest::shouldCarryTheWaitTheServiceAsksFor()
{
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, fewest);
    QFETCH(int, most);

    ServiceFixture f;
    StandInService::Script script{.status = status};
    // An empty column leaves the header out altogether; it does not send a blank one.
    if (!retryAfter.isEmpty())
        script.headers = {{"Retry-After"_ba, retryAfter}};
    f.standIn.script(Route::User, script);

    // The key is handed over with the call, and none is stored in this fixture, so this also
    // covers asking with a key that is not saved yet. The empty first argument means no
    // cancellation.
    const auto outcome = awaitTask(f.client->getCurrentUser({}, f.apiKey));
    const auto error = outcome.failureAs<TallivoError>();
    QVERIFY2(error, qPrintable(outcome.failureText()));
    QCOMPARE(error->kind(), TallivoError::Kind::ServerError);
    QCOMPARE(error->status(), qint64(status));
    // The user reads the status alone, wait or none.
    QCOMPARE(error->description(), u"Server error: "_s + QString::number(status));
    QCOMPARE(f.standIn.requests().size(), 1);
    // -1 stands for a header that is absent or unusable. The error must then hold no wait, which a
    // caller can tell from a wait of zero.
    if (fewest < 0) {
        QCOMPARE(error->retryAfter(), std::nullopt);
        return;
    }
    // Must come before the wait is read, since there is nothing to dereference when it is absent.
    QVERIFY(error->retryAfter());
    const qint64 seconds = error->retryAfter()->count();
    QVERIFY2(seconds >= fewest && seconds <= most, qPrintable(QString::number(seconds)));
}

void RequestCoreTest::shouldFailNotConfiguredWithoutSending()
{
    ServiceFixture f;                      // no key stored
    f.keychain.saveWorkspaceId(u"ws-1"_s); // a workspace alone is not enough

    // Covers reads and writes alike. The calls run one after the other, and each must report the
    // missing key itself; stopTimer, which lists entries before it writes, must fail in the same
    // way as the rest.
    const QList<QString> failures{
        awaitTask(f.client->getCurrentUser()).failureText(),
        awaitTask(f.client->getWorkspaces()).failureText(),
        awaitTask(f.client->getProjects(u"ws-1"_s)).failureText(),
        awaitTask(f.client->getTimeEntries(u"ws-1"_s, u"user-1"_s)).failureText(),
        awaitTask(f.client->getTodayEntries(u"ws-1"_s, u"user-1"_s)).failureText(),
        awaitTask(f.client->getRunningEntry(u"ws-1"_s, u"user-1"_s)).failureText(),
        awaitTask(f.client->startTimer(u"ws-1"_s, u"x"_s, std::nullopt, false)).failureText(),
        awaitTask(f.client->stopTimer(u"ws-1"_s, u"user-1"_s)).failureText(),
    };
    for (const QString &failure : failures)
        QCOMPARE(failure, u"API key not configured"_s);
    QVERIFY(f.standIn.requests().isEmpty());
}

void RequestCoreTest::shouldReadTheKeyAfreshForEveryRequest()
{
    ServiceFixture f;
    f.standIn.setUser(ServiceFixture::object(userJson));
    // One client lives through all three key changes. Had it kept the key from its first use, the
    // last call would still be refused.
    f.storeKey(u"old-key"_s);
    QCOMPARE(awaitTask(f.client->getCurrentUser()).failureText(), u"Invalid API key"_s);

    // An empty key is a stored key: it is sent, not treated as missing.
    f.storeKey(QString());
    QCOMPARE(awaitTask(f.client->getCurrentUser()).failureText(), u"Invalid API key"_s);

    f.storeKey();
    const auto outcome = awaitTask(f.client->getCurrentUser());
    QVERIFY2(outcome.value, qPrintable(outcome.failureText()));

    QCOMPARE(f.standIn.requests().size(), 3);
    QCOMPARE(f.standIn.requests().at(0).header("X-Api-Key"), std::optional<QByteArray>("old-key"));
    // An optional holding an empty value is not the same as nullopt: the header was present, with
    // nothing in it.
    QCOMPARE(f.standIn.requests().at(1).header("X-Api-Key"), std::optional<QByteArray>(""));
    QCOMPARE(f.standIn.requests().at(2).header("X-Api-Key"),
             std::optional<QByteArray>(ServiceFixture::canaryApiKey));
}

void RequestCoreTest::shouldOpenTheConnectionAheadOfTheRequests_data()
{
    QTest::addColumn<bool>("handshakesDone"); // before the first request
    QTest::newRow("request once the handshakes are done") << true;
    QTest::newRow("request while they run") << false;
}

void RequestCoreTest::shouldOpenTheConnectionAheadOfTheRequests()
{
    QFETCH(bool, handshakesDone);
    ServiceFixture f;
    f.standIn.setUser(ServiceFixture::object(userJson));
    f.storeKey();

    f.client->openConnection();
    // One row waits until the connection is accepted. The other asks at once, and its request must
    // join the connection being opened instead of starting a second one.
    if (handshakesDone) {
        // The handshakes, and nothing sent on the connection.
        QTRY_COMPARE(f.standIn.connectionsAccepted(), 1);
        QVERIFY(f.standIn.requests().isEmpty());
    }
    const auto first = awaitTask(f.client->getCurrentUser());
    QVERIFY2(first.value, qPrintable(first.failureText()));

    // A connection that is open is kept, not doubled.
    f.client->openConnection();
    // Gives a needless second connection time to reach the server, so that the count below would
    // catch it.
    QTest::qWait(300);
    const auto second = awaitTask(f.client->getCurrentUser());
    QVERIFY2(second.value, qPrintable(second.failureText()));

    // The requests took the connection opened for them.
    QCOMPARE(f.standIn.connectionsAccepted(), 1);
    QCOMPARE(f.standIn.requests().size(), 2);
    // Connections are numbered from 1, so both requests must name the first.
    QCOMPARE(f.standIn.requests().at(0).connection, 1);
    QCOMPARE(f.standIn.requests().at(1).connection, 1);
}

void RequestCoreTest::shouldRefuseAKeyWithAControlCharacter_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("sendable");

    // Placed in a header as it is, this key would end its line after "abc" and add a second
    // header.
    QTest::newRow("line break and a header of its own") << u"abc\r\nX-Evil: 1"_s << false;
    QTest::newRow("trailing line feed of a pasted key") << u"key\n"_s << false;
    QTest::newRow("tab") << u"tab\tkey"_s << false;
    // The literal's suffix keeps its full length, so the string has seven characters and does not
    // end at the NUL.
    QTest::newRow("NUL inside") << QString(u"nul\0key"_s) << false;
    // Control characters do not stop at U+001F: this one lies in the range U+0080 to U+009F, and
    // DEL in the next row is U+007F. A check for values below a space would let both through.
    QTest::newRow("C1 control (NEL)") << u"\u0085"_s << false;
    QTest::newRow("DEL") << u"key\u007f"_s << false;
    // Sent exactly as stored: blanks around it and non-ASCII letters as UTF-8.
    QTest::newRow("surrounding spaces and non-ASCII letters") << u"  clé-Zürich-ключ "_s << true;
}

void RequestCoreTest::shouldRefuseAKeyWithAControlCharacter()
{
    QFETCH(QString, key);
    QFETCH(bool, sendable);

    ServiceFixture f;
    f.storeKey(key);
    QCOMPARE(f.keychain.getApiKey(), std::optional<QString>(key)); // the keyring kept it as given
    // The server is told to expect this very key, so the sendable row can succeed and a refused
    // row cannot be blamed on a mismatch.
    f.standIn.setApiKey(key);
    f.standIn.setUser(ServiceFixture::object(userJson));

    const auto user = awaitTask(f.client->getCurrentUser());
    // A write is tried next to the read, as both have to apply the same check to the key.
    const auto started = awaitTask(f.client->startTimer(u"ws-1"_s, u"x"_s, std::nullopt, false));
    if (sendable) {
        QVERIFY2(user.value, qPrintable(user.failureText()));
        QVERIFY2(started.value, qPrintable(started.failureText()));
        QCOMPARE(f.standIn.requests().size(), 2);
        for (const auto &request : f.standIn.requests())
            QCOMPARE(request.header("X-Api-Key"), std::optional<QByteArray>(key.toUtf8()));
        return;
    }
    for (const auto &outcome : {user.failureAs<TallivoError>(), started.failureAs<TallivoError>()}) {
        QVERIFY(outcome);
        QCOMPARE(outcome->kind(), TallivoError::Kind::UnsendableApiKey);
        QCOMPARE(outcome->description(), u"The API key contains a line break or another control character"_s);
    }
    QVERIFY(f.standIn.requests().isEmpty());
    // Stronger than finding no request: the key is judged before a connection is even opened.
    QCOMPARE(f.standIn.connectionsAccepted(), 0);
}

void RequestCoreTest::shouldPassDecodingFailuresThrough()
{
    ServiceFixture f;
    f.storeKey();
    // Well-formed JSON with a good status, lacking only "defaultWorkspace", so the failure can
    // come from decoding alone.
    f.standIn.setUser(ServiceFixture::object(
        R"({"id":"user-1","email":"e","name":"n","activeWorkspace":"w","status":"ACTIVE"})"));

    const auto outcome = awaitTask(f.client->getCurrentUser());
    const auto error = outcome.failureAs<DecodingError>();
    QVERIFY2(error, qPrintable(outcome.failureText()));
    // The decoding failure keeps its own type and text on the way to the caller; it is not turned
    // into a service error.
    QVERIFY(!outcome.failureAs<TallivoError>());
    QCOMPARE(error->description(),
             uR"(The server's reply could not be read: key "defaultWorkspace" of a user is missing)"_s);
}

void RequestCoreTest::shouldStopAQuietTransferAtTheIdleLimit()
{
    // The first limit is for silence, the second for the whole request. With the total at 10 s,
    // only the 300 ms limit can end this call.
    ServiceFixture f(300ms, 10s);
    f.storeKey();
    f.standIn.script(Route::Workspaces, {.stall = true});

    const auto outcome = awaitTask(f.client->getWorkspaces());
    QVERIFY(outcome.finished);
    const auto error = outcome.failureAs<TransferError>();
    QVERIFY2(error, qPrintable(outcome.failureText()));
    QCOMPARE(error->reason(), TransferError::Reason::IdleTimeout);
    QCOMPARE(error->description(), u"The service sent no data for 300 ms; the request was stopped"_s);
}

void RequestCoreTest::shouldStopASlowTransferAtTheTotalLimit()
{
    // A byte every 50 ms would never trip a limit on quiet time; the total limit
    // stops it all the same.
    ServiceFixture f(10s, 1500ms);
    f.storeKey();
    f.standIn.setWorkspaces(QJsonArray{QJsonObject{{u"id"_s, u"ws-1"_s}, {u"name"_s, u"Main"_s}}});
    f.standIn.script(Route::Workspaces, {.trickleInterval = 50ms});

    const auto outcome = awaitTask(f.client->getWorkspaces());
    QVERIFY(outcome.finished);
    const auto error = outcome.failureAs<TransferError>();
    QVERIFY2(error, qPrintable(outcome.failureText()));
    // The limits have separate reasons, and the text names the one that was hit, so a stop at the
    // idle limit would not pass here.
    QCOMPARE(error->reason(), TransferError::Reason::TotalTimeout);
    QCOMPARE(error->description(), u"The request took longer than 1500 ms and was stopped"_s);
}

void RequestCoreTest::shouldFailTransfers_data()
{
    QTest::addColumn<bool>("closeServer");
    QTest::newRow("connection dropped without a reply") << false;
    QTest::newRow("nobody listening") << true;
}

void RequestCoreTest::shouldFailTransfers()
{
    QFETCH(bool, closeServer);
    ServiceFixture f;
    f.storeKey();
    f.standIn.script(Route::User, {.closeWithoutReply = true});
    // Taken out of the fixture so that the second row can replace it with a client for another
    // address. Being declared after the fixture, it is also destroyed before it.
    std::unique_ptr<TallivoService> client = std::move(f.client);
    if (closeServer) {
        // A port where nothing listens any more.
        QString baseUrl;
        {
            // Listening once yields an address that was really in use. The address is copied out
            // before the inner scope destroys the server and frees the port.
            StandInService gone;
            QVERIFY(gone.listen());
            baseUrl = gone.baseUrl();
        }
        client = std::make_unique<TallivoService>(
            f.keychain, TallivoService::Options{.baseUrl = baseUrl,
                                                .extraCaCertificates = StandInService::caCertificates()});
    }

    const auto outcome = awaitTask(client->getCurrentUser());
    const auto error = outcome.failureAs<TransferError>();
    QVERIFY2(error, qPrintable(outcome.failureText()));
    QCOMPARE(error->reason(), TransferError::Reason::Network);
    QVERIFY(!error->description().isEmpty());
    // Refused means no connection came about; closed by the remote host means it was accepted and
    // then dropped without an answer.
    QCOMPARE(error->code(),
             closeServer ? QNetworkReply::ConnectionRefusedError : QNetworkReply::RemoteHostClosedError);
    // A GET that got no reply is tried again by the network layer; the last
    // try's end is what the caller sees.
    if (!closeServer)
        QCOMPARE(error->description(), u"The connection closed before the service answered"_s);
}

void RequestCoreTest::shouldSendAWriteOnceWhenTheConnectionClosesUnanswered_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<QByteArray>("method");

    QTest::newRow("start (POST)") << Route::StartTimer << "POST"_ba;
    // Only the PUT is scripted: the list before it is answered.
    QTest::newRow("stop (PUT)") << Route::StopTimer << "PUT"_ba;
}

void RequestCoreTest::shouldSendAWriteOnceWhenTheConnectionClosesUnanswered()
{
    QFETCH(Route, route);
    QFETCH(QByteArray, method);

    ServiceFixture f;
    f.storeKey();
    // An entry whose end is null is still running. The stop needs one for this user, or it would
    // have nothing to write and never reach the scripted PUT.
    f.standIn.setTimeEntries(QJsonArray{QJsonObject{
        {u"id"_s, u"running"_s},
        {u"timeInterval"_s, QJsonObject{{u"start"_s, u"2026-03-02T09:00:00Z"_s}, {u"end"_s, QJsonValue()}}},
        {u"billable"_s, false},
        {u"userId"_s, u"user-1"_s},
        {u"workspaceId"_s, u"ws-1"_s},
    }});
    f.standIn.script(route, {.closeWithoutReply = true});

    const auto outcome = route == Route::StartTimer
                             ? awaitTask(f.client->startTimer(u"ws-1"_s, u"x"_s, std::nullopt, false))
                             : awaitTask(f.client->stopTimer(u"ws-1"_s, u"user-1"_s));
    QVERIFY(outcome.finished);

    qsizetype sent = 0;
    // Counts by method because a stop also sends a GET. A write must not be repeated: the server
    // may have acted on it before the connection closed, and a second start could create a second
    // entry.
    for (const auto &request : f.standIn.requests()) {
        if (request.method == method) {
            ++sent;
            QCOMPARE(request.route, std::optional<Route>(route));
            QCOMPARE(request.header("Content-Type"), std::optional<QByteArray>("application/json"));
            QVERIFY(!request.body.isEmpty());
        }
    }
    QCOMPARE(sent, 1);
    // A stop lists the entries first, once.
    QCOMPARE(f.standIn.requests().size(), route == Route::StopTimer ? 2 : 1);

    const auto error = outcome.failureAs<TransferError>();
    QVERIFY2(error, qPrintable(outcome.failureText()));
    QCOMPARE(error->reason(), TransferError::Reason::Network);
    // The same reason and text as for a dropped GET, although the network code differs
    // (RemoteHostClosedError there). Both codes have to lead to this one message.
    QCOMPARE(error->description(), u"The connection closed before the service answered"_s);
    QCOMPARE(error->code(), QNetworkReply::ContentReSendError); // the network layer could not send it again
}

void RequestCoreTest::shouldRefuseAnUntrustedCertificate()
{
    ServiceFixture f;
    // The key and the reply are both good, which leaves the certificate as the only thing that can
    // stop the call.
    f.storeKey();
    f.standIn.setUser(ServiceFixture::object(userJson));
    // Trusts only the system's authorities, which never issued the stand-in's certificate.
    TallivoService client(f.keychain, TallivoService::Options{.baseUrl = f.standIn.baseUrl()});

    const auto outcome = awaitTask(client.getCurrentUser());
    const auto error = outcome.failureAs<TransferError>();
    QVERIFY2(error, qPrintable(outcome.failureText()));
    QCOMPARE(error->code(), QNetworkReply::SslHandshakeFailedError);
    QVERIFY2(error->description().contains(u"SSL"_s, Qt::CaseInsensitive), qPrintable(error->description()));
    QVERIFY(f.standIn.requests().isEmpty()); // the key never left the machine
}

void RequestCoreTest::shouldTrustTheAuthoritiesOfAnExtraFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("the stand-in's authority") << StandInService::caCertificateFile() << true;
    // A missing file is not reported as a failure of its own. It adds no authority, so the call
    // ends in the same handshake error as with no extra file.
    QTest::newRow("a file that is not there") << u"/nonexistent/ca.pem"_s << false;
}

void RequestCoreTest::shouldTrustTheAuthoritiesOfAnExtraFile()
{
    QFETCH(QString, file);
    QFETCH(bool, trusted);
    ServiceFixture f;
    f.storeKey();
    f.standIn.setUser(ServiceFixture::object(userJson));
    // Read on the client's thread.
    TallivoService client(f.keychain,
                          TallivoService::Options{.baseUrl = f.standIn.baseUrl(), .extraCaFile = file});

    const auto outcome = awaitTask(client.getCurrentUser());
    if (trusted) {
        QVERIFY2(outcome.value, qPrintable(outcome.failureText()));
        QCOMPARE(outcome.value->name, u"Ada"_s);
        QCOMPARE(f.standIn.requests().size(), 1);
        return;
    }
    const auto error = outcome.failureAs<TransferError>();
    QVERIFY2(error, qPrintable(outcome.failureText()));
    QCOMPARE(error->code(), QNetworkReply::SslHandshakeFailedError);
    QVERIFY(f.standIn.requests().isEmpty());
}

void RequestCoreTest::shouldTellEveryCallerWhenTheClientGoes_data()
{
    // Names the point at which the client is destroyed; the test compares these words to choose
    // its setup and its waits.
    QTest::addColumn<QString>("moment");
    QTest::addColumn<int>("operations");
    QTest::newRow("just asked") << u"asked"_s << 1;
    QTest::newRow("awaiting the answer") << u"stalled"_s << 1;
    QTest::newRow("while the answer trickles in") << u"trickling"_s << 1;
    QTest::newRow("several awaiting their answers") << u"stalled"_s << 4;
    // Each time, for the leak checks of the sanitizer build: an operation that
    // never ended would keep its request, its TLS settings and its caller's
    // wait for good.
    QTest::newRow("repeatedly, at any moment") << u"anytime"_s << 3;
    QTest::newRow("repeatedly, while the connection opens ahead") << u"opening"_s << 2;
}

// Whenever the client goes, every operation it holds ends, and its caller hears
// it was cancelled; none is left waiting.
void RequestCoreTest::shouldTellEveryCallerWhenTheClientGoes()
{
    QFETCH(QString, moment);
    QFETCH(int, operations);

    const bool anyMoment = moment == u"anytime" || moment == u"opening";
    // The timed rows repeat with a growing delay of 5 ms per round, so the client goes after 0, 5,
    // 10 and so on up to 55 ms, at different stages of the exchange. The other rows wait for a
    // known state and need one round.
    const int rounds = anyMoment ? 12 : 1;
    for (int round = 0; round < rounds; ++round) {
        // Built anew each round, because the round ends by destroying the client.
        ServiceFixture f;
        f.storeKey();
        f.standIn.setUser(ServiceFixture::sampleUser());
        if (moment == u"stalled")
            f.standIn.script(Route::User, {.stall = true});
        else if (moment == u"trickling")
            f.standIn.script(Route::User, {.trickleInterval = 50ms});
        // Has to exist before the calls are made, or early requests would be missing from its
        // count.
        QSignalSpy received(&f.standIn, &StandInService::requestReceived);

        if (moment == u"opening")
            f.client->openConnection();
        std::vector<QCoro::Task<TallivoUser>> tasks;
        for (int i = 0; i < operations; ++i)
            tasks.push_back(f.client->getCurrentUser());
        // Holds on until the server has every request, so that the client is destroyed while
        // answers are due and not while requests are still queued.
        if (moment == u"stalled" || moment == u"trickling")
            QTRY_COMPARE_WITH_TIMEOUT(received.size(), operations, 5000);
        if (moment == u"trickling")
            QTest::qWait(120); // a few bytes of the body are in
        if (anyMoment)
            QTest::qWait(round * 5);
        // The tasks are held outside the client and outlive it, so its end must complete each of
        // them.
        f.client.reset();

        for (auto &task : tasks) {
            // The 5 s bound turns a caller that is never told into a failed check on finished
            // instead of a test that hangs.
            const auto outcome = awaitTask(std::move(task), 5s);
            QVERIFY(outcome.finished);
            // Allowed only in the timed rows, where a quick answer may win the race. In the others
            // the answer cannot be complete yet, so a value would be an error.
            if (anyMoment && outcome.value)
                continue; // the answer came before the client went
            const auto error = outcome.failureAs<TransferError>();
            QVERIFY2(error, qPrintable(outcome.failureText()));
            QCOMPARE(error->reason(), TransferError::Reason::Cancelled);
        }
    }
}

void RequestCoreTest::shouldAbortOnCancellation()
{
    ServiceFixture f;
    f.storeKey();
    f.standIn.script(Route::User, {.stall = true});
    const auto cancellation = Cancellation::create();

    auto inFlight = f.client->getCurrentUser(cancellation);
    QSignalSpy received(&f.standIn, &StandInService::requestReceived);
    // Cancels only after the request has reached the server, so an exchange under way is aborted.
    // The stalled route ensures that no answer can come first.
    QVERIFY(received.wait());
    cancellation->cancel();
    const auto aborted = awaitTask(std::move(inFlight), 5s);
    QVERIFY(aborted.finished);
    QCOMPARE(aborted.failureAs<TransferError>()->reason(), TransferError::Reason::Cancelled);
    QCOMPARE(aborted.failureText(), u"The request was cancelled"_s);

    // Later requests under the same cancellation are never sent.
    const auto later = awaitTask(f.client->getWorkspaces(cancellation));
    QCOMPARE(later.failureText(), u"The request was cancelled"_s);
    // Still the one request from before: a cancellation stays in force once given, and the second
    // call ends without reaching the server.
    QCOMPARE(f.standIn.requests().size(), 1);
}

// Runs the tests with a core application, which provides the event loop that network traffic
// needs, and without a display. The include below it is required because a class with Q_OBJECT is
// defined in a source file.
QTEST_GUILESS_MAIN(RequestCoreTest)
#include "RequestCoreTest.moc"
