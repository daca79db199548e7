#include "StandInService.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Route = StandInService::Route;
using Script = StandInService::Script;

namespace {

// What is left of a reply after send() has deleted it. A status of 0 alone doesn't tell a timeout
// from a dropped connection; finished and error do.
struct Result
{
    bool finished = false;
    int status = 0; // 0 when no HTTP reply came
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// One response as it stood on the wire. The head runs from the status line to the last header,
// without that header's line end or the blank line after it.
struct RawResponse
{
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Splits what a raw client received into HTTP responses (Content-Length framed).
QList<RawResponse> parseResponses(QByteArray bytes)
{
    QList<RawResponse> responses;
    while (true) {
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
        // Ends the loop once no complete head is left; bytes of a head still on its way are not
        // reported.
        if (headEnd < 0)
            return responses;
        RawResponse response;
        response.head = bytes.left(headEnd);
        // The status line "HTTP/1.1 503 Service Unavailable" splits at blanks into the version,
        // then 503. value() gives an empty array instead of failing when there is no second part,
        // and the status is then 0.
        response.status = response.head.split(' ').value(1).toInt();
        qsizetype length = 0;
        // Splitting at the line feed leaves a carriage return on the lines, which trimmed() takes
        // off: "Content-Length: 10\r" becomes " 10\r" after its 15 leading characters are cut,
        // then 10. The name is matched in exactly this spelling, and without such a line the body
        // counts as empty.
        for (const QByteArray &line : response.head.split('\n')) {
            if (line.startsWith("Content-Length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        response.body = bytes.mid(headEnd + 4, length);
        // Drops head, the four bytes of the blank line, and body, so that the next round starts at
        // the first byte of the following response.
        bytes.remove(0, headEnd + 4 + length);
        responses.append(response);
    }
}

QJsonValue parseJson(const QByteArray &body)
{
    // Bytes that aren't valid JSON give a null document, which comes out as an empty object. A
    // comparison with real data then fails, and looking up a member gives an undefined value.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

} // namespace

class StandInServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void authentication_data();
    void authentication();
    void startThenStop();
    void refusals_data();
    void refusals();
    void keepsConnectionsAlive();
    void scripts_data();
    void scripts();
    void stallLeavesTheRequestOpen();
    void replyFaultsOnTheWire_data();
    void replyFaultsOnTheWire();
    void requestsInPiecesAndPipelined();
    void clientLeavesMidway_data();
    void clientLeavesMidway();
    void untrustedCertificateIsRefused();
    void extraHeadersJoinTheHead();
    void closesWithoutReply_data();
    void closesWithoutReply();
    void refusingIsADownServiceOnTheSamePort();

private:
    // Returns as soon as the request is queued; the caller owns the reply and must let the event
    // loop run to get anything. Passing std::nullopt as the key leaves the header out altogether,
    // which is different from sending an empty one.
    QNetworkReply *start(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                         const std::optional<QByteArray> &key = "demo-api-key"_ba);
    Result send(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                const std::optional<QByteArray> &key = "demo-api-key"_ba);
    // Null when the TLS handshake doesn't succeed in time, so callers have to check before they
    // use it.
    std::unique_ptr<QSslSocket> connectRaw();

    // Filled once in initTestCase() and then put on each request that start() makes.
    QSslConfiguration m_ssl;
    std::unique_ptr<StandInService> m_service;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

void StandInServiceTest::initTestCase()
{
    // Reading the system's certificates takes a good tenth of a second: once is enough.
    m_ssl = QSslConfiguration::defaultConfiguration();
    m_ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + StandInService::caCertificates());
    // A failure here keeps the test functions from running at all, instead of having them fail one
    // by one in the handshake.
    QVERIFY(!StandInService::caCertificates().isEmpty());
}

void StandInServiceTest::init()
{
    // Runs before every data row, not just every test function. The service has to listen before
    // start() or connectRaw() asks it for its port.
    m_service = std::make_unique<StandInService>();
    m_service->loadSampleData();
    QVERIFY(m_service->listen());
    // A new manager has no connections kept from an earlier test, which the tests that count
    // accepted connections depend on.
    m_network = std::make_unique<QNetworkAccessManager>();
}

void StandInServiceTest::cleanup()
{
    // The service goes first, with whatever connections are still open.
    m_service.reset();
    m_network.reset();
}

QNetworkReply *StandInServiceTest::start(const QByteArray &method, const QByteArray &path,
                                         const QByteArray &body, const std::optional<QByteArray> &key)
{
    // The path is joined on as text, already encoded, so an escape such as %2F reaches the service
    // as it was written.
    QNetworkRequest request(QUrl(u"https://127.0.0.1:%1"_s.arg(m_service->port()) + QString::fromUtf8(path)));
    request.setSslConfiguration(m_ssl);
    if (key)
        request.setRawHeader("X-Api-Key"_ba, *key);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    // Takes the method as bytes, so that one function covers GET, POST, PUT and methods the
    // service doesn't know.
    return m_network->sendCustomRequest(request, method, body);
}

Result StandInServiceTest::send(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                                const std::optional<QByteArray> &key)
{
    // Holding the reply here deletes it on return, which is why everything of interest is copied
    // into the result first. The spy is attached before the event loop runs again, so it can't
    // miss the signal.
    const std::unique_ptr<QNetworkReply> reply(start(method, path, body, key));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    Result result;
    // Runs the event loop until the reply is finished or ten seconds have passed; a timeout leaves
    // finished false.
    result.finished = finished.wait(10'000);
    // Without an HTTP reply the attribute is an invalid QVariant, which converts to 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    // Qt also reports an error for HTTP statuses such as 401 or 503, so an error here doesn't mean
    // that no reply came.
    result.error = reply->error();
    return result;
}

std::unique_ptr<QSslSocket> StandInServiceTest::connectRaw()
{
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration ssl = socket->sslConfiguration();
    ssl.setCaCertificates(StandInService::caCertificates());
    socket->setSslConfiguration(ssl);
    // The wait is for encrypted, not connected: data written by the callers should go out on a
    // finished handshake.
    QSignalSpy encrypted(socket.get(), &QSslSocket::encrypted);
    socket->connectToHostEncrypted(u"127.0.0.1"_s, m_service->port());
    if (!encrypted.wait(10'000))
        return nullptr;
    return socket;
}

void StandInServiceTest::authentication_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    // Kept apart from the key so that a row can leave the header out, which an empty key couldn't
    // express.
    QTest::addColumn<bool>("sendKey");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("status");
    QTest::addColumn<Route>("route");

    const QByteArray user = "/api/v1/user"_ba;
    QTest::newRow("right key") << "GET"_ba << user << QByteArray() << true << "demo-api-key"_ba << 200
                               << Route::User;
    // Differs from the right key in its last letter alone, so a comparison of length or of a
    // prefix would wrongly let it through.
    QTest::newRow("wrong key") << "GET"_ba << user << QByteArray() << true << "demo-api-kez"_ba << 401
                               << Route::User;
    QTest::newRow("no key") << "GET"_ba << user << QByteArray() << false << QByteArray() << 401
                            << Route::User;
    // The test also compares the recorded header with this key, so the blank at the end has to
    // survive into the record and still make the key wrong.
    QTest::newRow("key and a blank") << "GET"_ba << user << QByteArray() << true << "demo-api-key "_ba << 401
                                     << Route::User;
    QTest::newRow("key in capitals") << "GET"_ba << user << QByteArray() << true << "DEMO-API-KEY"_ba << 401
                                     << Route::User;
    // A request that would change data if it were let in. The comparison of the entries before and
    // after shows that the key is checked before anything is stored.
    QTest::newRow("start with wrong key")
        << "POST"_ba
        << "/api/v1/workspaces/ws-1/time-entries"_ba
        << R"({"start":"2026-03-02T09:00:00Z"})"_ba << true << "other"_ba << 401 << Route::StartTimer;
}

void StandInServiceTest::authentication()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(bool, sendKey);
    QFETCH(QByteArray, key);
    QFETCH(int, status);
    QFETCH(Route, route);

    const QJsonArray entriesBefore = m_service->timeEntries();
    // Attached before the request is sent, since the signal comes while send() is waiting.
    QSignalSpy received(m_service.get(), &StandInService::requestReceived);
    const Result result = send(method, path, body, sendKey ? std::optional(key) : std::nullopt);

    QVERIFY(result.finished);
    QCOMPARE(result.status, status);
    if (status == 200)
        QCOMPARE(parseJson(result.body), QJsonValue(m_service->user()));
    else
        QCOMPARE(parseJson(result.body), QJsonValue(QJsonObject{{u"message"_s, u"Unauthorized"_s}}));
    QCOMPARE(m_service->timeEntries(), entriesBefore);

    // Refused requests are recorded too, with the route they were meant for, so these checks hold
    // for the 200 and the 401 rows alike.
    QCOMPARE(m_service->requests().size(), 1);
    const StandInService::RecordedRequest &request = m_service->requests().first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, path);
    QCOMPARE(request.body, body);
    QCOMPARE(request.route, std::optional(route));
    // The odd capitals are deliberate: looking a header up must ignore case, and must give no
    // value, not an empty one, when the header wasn't sent.
    QCOMPARE(request.header("x-API-key"_ba), sendKey ? std::optional(key) : std::nullopt);
    if (sendKey) {
        // The list of headers, unlike the lookup, keeps the name in the spelling in which it was
        // sent.
        QVERIFY(request.headers.contains(std::pair("X-Api-Key"_ba, key)));
    }
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().first().value<StandInService::RecordedRequest>().path, path);
}

void StandInServiceTest::startThenStop()
{
    const QByteArray list = "/api/v1/workspaces/ws-1/user/user-1/time-entries"_ba;
    const Result before = send("GET"_ba, list);
    QCOMPARE(before.status, 200);
    const QJsonArray listedBefore = parseJson(before.body).toArray();
    // With an empty list the check further down that a new entry goes in front of the older ones
    // would prove nothing.
    QVERIFY(!listedBefore.isEmpty());

    const Result started = send(
        "POST"_ba, "/api/v1/workspaces/ws-1/time-entries"_ba,
        R"({"start":"2026-03-02T09:00:00Z","billable":true,"projectId":"proj-2","description":"Note G"})"_ba);
    QCOMPARE(started.status, 201);
    // A running entry has end and duration present but null. QJsonValue() is a JSON null, so
    // leaving the two members out of the reply would fail the comparison.
    const QJsonObject running{
        {u"id"_s, u"entry-1"_s},
        {u"description"_s, u"Note G"_s},
        {u"timeInterval"_s, QJsonObject{{u"start"_s, u"2026-03-02T09:00:00Z"_s},
                                        {u"end"_s, QJsonValue()},
                                        {u"duration"_s, QJsonValue()}}},
        {u"billable"_s, true},
        {u"projectId"_s, u"proj-2"_s},
        {u"userId"_s, u"user-1"_s},
        {u"workspaceId"_s, u"ws-1"_s},
    };
    QCOMPARE(parseJson(started.body), QJsonValue(running));

    const Result listed = send("GET"_ba, list);
    QJsonArray expected = listedBefore;
    // The newest entry is listed first, and the others keep their order behind it.
    expected.prepend(running);
    QCOMPARE(parseJson(listed.body), QJsonValue(expected));
    // The same user in another workspace must not see the entry.
    const Result otherWorkspace = send("GET"_ba, "/api/v1/workspaces/ws-2/user/user-1/time-entries"_ba);
    QVERIFY(!parseJson(otherWorkspace.body).toArray().contains(running));

    // Stopping without a project takes the project away.
    const Result stopped = send(
        "PUT"_ba, "/api/v1/workspaces/ws-1/time-entries/entry-1"_ba,
        R"({"start":"2026-03-02T09:00:00Z","end":"2026-03-02T10:30:00Z","billable":true,"description":"Note G"})"_ba);
    QCOMPARE(stopped.status, 200);
    // What stopping should leave: the same entry without its project, and with an end. From 09:00
    // to 10:30 is 90 minutes, written PT1H30M. Id, user and workspace stay although the request
    // body doesn't name them.
    QJsonObject finished = running;
    finished.remove(u"projectId"_s);
    finished.insert(u"timeInterval"_s, QJsonObject{{u"start"_s, u"2026-03-02T09:00:00Z"_s},
                                                   {u"end"_s, u"2026-03-02T10:30:00Z"_s},
                                                   {u"duration"_s, u"PT1H30M"_s}});
    QCOMPARE(parseJson(stopped.body), QJsonValue(finished));
    // The entry is changed where it stands, so it is still the first and no second one appears in
    // front of it.
    QCOMPARE(m_service->timeEntries().first(), QJsonValue(finished));

    // Ids count up by started timers; the stop in between used none, so this one gets entry-2. A
    // start time is all the body needs.
    const Result startedAgain =
        send("POST"_ba, "/api/v1/workspaces/ws-1/time-entries"_ba, R"({"start":"2026-03-02T11:00:00Z"})"_ba);
    QCOMPARE(parseJson(startedAgain.body)[u"id"_s], QJsonValue(u"entry-2"_s));
}

void StandInServiceTest::refusals_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // A plain int, because the rows need a value for "no route matched", which Route itself isn't
    // used for here.
    QTest::addColumn<int>("route"); // -1: none

    const QByteArray entries = "/api/v1/workspaces/ws-1/time-entries"_ba;
    const QByteArray end = R"({"start":"2026-03-02T09:00:00Z","end":"2026-03-02T09:30:00Z"})"_ba;
    QTest::newRow("start, malformed body")
        << "POST"_ba << entries << "{\"start\":"_ba << 400 << int(Route::StartTimer);
    QTest::newRow("start, array body") << "POST"_ba << entries << "[]"_ba << 400 << int(Route::StartTimer);
    QTest::newRow("stop, unknown entry")
        << "PUT"_ba << entries + "/entry-9" << end << 404 << int(Route::StopTimer);
    // The id is that of the entry which refusals() sets up, but that entry belongs to ws-1. The
    // 404 therefore comes from the workspace and not from the id.
    QTest::newRow("stop, other workspace")
        << "PUT"_ba
        << "/api/v1/workspaces/ws-2/time-entries/a%2Fb"_ba << end << 404 << int(Route::StopTimer);
    // The one row that succeeds. The path has to be split at its slashes before %2F is decoded;
    // decoded first, the id a/b would become two segments and match no route.
    QTest::newRow("stop, encoded slash in id")
        << "PUT"_ba << entries + "/a%2Fb" << end << 200 << int(Route::StopTimer);
    // The query isn't cut off before the path is matched, so a known path with a query is an
    // unknown one.
    QTest::newRow("query string") << "GET"_ba
                                  << "/api/v1/user?fields=all"_ba << QByteArray() << 404 << -1;
    QTest::newRow("unknown method") << "DELETE"_ba
                                    << "/api/v1/user"_ba << QByteArray() << 404 << -1;
    // This path exists for POST; with GET it matches no route and gets the same 404 as an unknown
    // path.
    QTest::newRow("wrong method for route") << "GET"_ba << entries << QByteArray() << 404 << -1;
    QTest::newRow("unknown path") << "GET"_ba
                                  << "/api/v1/users"_ba << QByteArray() << 404 << -1;
    QTest::newRow("trailing slash") << "GET"_ba
                                    << "/api/v1/workspaces/"_ba << QByteArray() << 404 << -1;
    QTest::newRow("outside the API") << "GET"_ba
                                     << "/user"_ba << QByteArray() << 404 << -1;
}

void StandInServiceTest::refusals()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, route);

    // Replaces the sample data with a single running entry whose id contains a slash, the target
    // of the stop rows.
    m_service->setTimeEntries(QJsonArray{QJsonObject{
        {u"id"_s, u"a/b"_s},
        {u"timeInterval"_s, QJsonObject{{u"start"_s, u"2026-03-02T09:00:00Z"_s},
                                        {u"end"_s, QJsonValue()},
                                        {u"duration"_s, QJsonValue()}}},
        {u"billable"_s, false},
        {u"userId"_s, u"user-1"_s},
        {u"workspaceId"_s, u"ws-1"_s},
    }});
    const Result result = send(method, path, body);

    QCOMPARE(result.status, status);
    QCOMPARE(m_service->requests().size(), 1);
    QCOMPARE(m_service->requests().first().path, path);
    // A request without a route is still recorded, with an empty optional, so -1 is turned into
    // std::nullopt for the comparison.
    QCOMPARE(m_service->requests().first().route,
             route < 0 ? std::nullopt : std::optional(static_cast<Route>(route)));
    if (status == 200)
        QCOMPARE(m_service->timeEntries().first()[u"timeInterval"_s][u"end"_s],
                 QJsonValue(u"2026-03-02T09:30:00Z"_s));
    else
        QVERIFY(parseJson(result.body)[u"message"_s].isString());
}

void StandInServiceTest::keepsConnectionsAlive()
{
    QCOMPARE(send("GET"_ba, "/api/v1/user"_ba).status, 200);
    QCOMPARE(send("GET"_ba, "/api/v1/workspaces"_ba).status, 200);
    QCOMPARE(send("GET"_ba, "/api/v1/workspaces/ws-1/projects"_ba).status, 200);

    // send() waits for each reply before the next request starts, so the client can reuse its
    // connection, provided the service left it open. Connections are numbered from 1.
    QCOMPARE(m_service->connectionsAccepted(), 1);
    for (const StandInService::RecordedRequest &request : m_service->requests())
        QCOMPARE(request.connection, 1);
}

void StandInServiceTest::scripts_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");           // 0: no reply at all
    QTest::addColumn<QByteArray>("replyBody"); // empty: the normal body
    // A lower bound only, so that a slow machine can't fail a row. The trickle row has some 230 x
    // 3 = 690 ms to spend and asks for 400, which leaves room for a somewhat shorter reply.
    QTest::addColumn<int>("minimumMs");

    const QByteArray user = "/api/v1/user"_ba;
    const QByteArray entries = "/api/v1/workspaces/ws-1/time-entries"_ba;
    const QByteArray startBody = R"({"start":"2026-03-02T09:00:00Z"})"_ba;

    QTest::newRow("status alone") << Route::User << Script{.status = 503} << "GET"_ba << user << QByteArray()
                                  << 503 << QByteArray() << 0;
    QTest::newRow("body alone") << Route::Workspaces << Script{.body = R"({"odd":true})"_ba} << "GET"_ba
                                << "/api/v1/workspaces"_ba << QByteArray() << 200 << R"({"odd":true})"_ba
                                << 0;
    QTest::newRow("status and body") << Route::Projects
                                     << Script{.status = 429, .body = R"({"message":"Slow down"})"_ba}
                                     << "GET"_ba
                                     << "/api/v1/workspaces/ws-1/projects"_ba << QByteArray() << 429
                                     << R"({"message":"Slow down"})"_ba << 0;
    // The reply shows the entry that a start would have created, yet nothing may be stored. The
    // later unscripted start must give the same body, id included, so the scripted one can't have
    // used up an id either.
    QTest::newRow("status on start") << Route::StartTimer << Script{.status = 500} << "POST"_ba << entries
                                     << startBody << 500 << QByteArray() << 0;
    QTest::newRow("delay") << Route::TimeEntries << Script{.delay = 300ms} << "GET"_ba
                           << "/api/v1/workspaces/ws-1/user/user-1/time-entries"_ba << QByteArray() << 200
                           << QByteArray() << 300;
    // About 230 bytes at 3 ms each.
    QTest::newRow("trickle") << Route::User << Script{.trickleInterval = 3ms} << "GET"_ba << user
                             << QByteArray() << 200 << QByteArray() << 400;
    QTest::newRow("close") << Route::StopTimer << Script{.closeWithoutReply = true} << "PUT"_ba
                           << entries + "/entry-s2"
                           << R"({"end":"2026-03-02T09:30:00Z"})"_ba << 0 << QByteArray() << 0;
    QTest::newRow("delay, then close") << Route::User << Script{.delay = 200ms, .closeWithoutReply = true}
                                       << "GET"_ba << user << QByteArray() << 0 << QByteArray() << 200;
}

void StandInServiceTest::scripts()
{
    QFETCH(Route, route);
    QFETCH(Script, script);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, replyBody);
    QFETCH(int, minimumMs);

    const QJsonArray entriesBefore = m_service->timeEntries();
    m_service->script(route, script);
    QElapsedTimer clock;
    clock.start();
    // Without a key: a script answers regardless.
    const Result scripted = send(method, path, body, std::nullopt);
    const qint64 elapsed = clock.elapsed();

    QVERIFY(scripted.finished);
    QCOMPARE(scripted.status, status);
    QVERIFY2(elapsed >= minimumMs, QByteArray::number(elapsed).constData());
    // Has to come before the unscripted request below, which for a start really does add an entry.
    QCOMPARE(m_service->timeEntries(), entriesBefore);
    if (status == 0) {
        // Qt's client, whose body here can be rewound, sends a request again on
        // a new connection when one closes without a reply, so each attempt is
        // recorded.
        QCOMPARE(scripted.error, QNetworkReply::RemoteHostClosedError);
        QVERIFY(!m_service->requests().isEmpty());
        for (const StandInService::RecordedRequest &request : m_service->requests())
            QCOMPARE(request.route, std::optional(route));
        // One connection for each attempt: a connection closed without a reply carries no second
        // request.
        QCOMPARE(m_service->connectionsAccepted(), m_service->requests().size());
        return;
    }
    QCOMPARE(m_service->requests().size(), 1);
    QCOMPARE(m_service->requests().first().route, std::optional(route));

    // With the script gone the same request, now with a key, gives the normal body that rows
    // without a body of their own are compared with.
    m_service->clearScript(route);
    const Result normal = send(method, path, body);
    // The stop row ended above with status 0, so a start is the only case left that answers 201.
    QCOMPARE(normal.status, route == Route::StartTimer ? 201 : 200);
    QCOMPARE(scripted.body, replyBody.isEmpty() ? normal.body : replyBody);
}

void StandInServiceTest::stallLeavesTheRequestOpen()
{
    m_service->script(Route::User, Script{.stall = true});
    const std::unique_ptr<QNetworkReply> stalled(start("GET"_ba, "/api/v1/user"_ba));
    // Waits until the service has read the request. Otherwise the next one could be sent first,
    // and the connection count would show nothing.
    QTRY_COMPARE(m_service->requests().size(), 1);

    // Other requests get answered on another connection meanwhile.
    QCOMPARE(send("GET"_ba, "/api/v1/workspaces"_ba).status, 200);
    // The stalled request keeps its connection busy, so the client had to open a second one.
    QCOMPARE(m_service->connectionsAccepted(), 2);
    QVERIFY(!stalled->isFinished());

    // Still stalled when the service goes away with it.
    QSignalSpy finished(stalled.get(), &QNetworkReply::finished);
    // From here on there is no service; cleanup() resets the empty pointer again, which does
    // nothing.
    m_service.reset();
    QVERIFY(finished.wait(10'000));
    // An invalid attribute means that not even a status line arrived before the connection went.
    QCOMPARE(stalled->attribute(QNetworkRequest::HttpStatusCodeAttribute), QVariant());
}

void StandInServiceTest::replyFaultsOnTheWire_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("lengthHeader"); // empty: none may be sent
    QTest::addColumn<QByteArray>("body");         // all the bytes that follow the head
    QTest::addColumn<bool>("closes");

    using End = StandInService::ReplyEnd;
    const QByteArray digits = "0123456789"_ba;
    // The head promises 10 bytes, 4 follow, and the close is what tells the client that the rest
    // won't come. The next row is the same without the close, so a client can only find out by
    // waiting.
    QTest::newRow("cut short, then closed")
        << Script{.body = digits, .bodyBytes = 4, .end = End::Close} << "Content-Length: 10"_ba
        << "0123"_ba << true;
    QTest::newRow("cut short, then silent")
        << Script{.body = digits, .bodyBytes = 4, .end = End::Stall} << "Content-Length: 10"_ba
        << "0123"_ba << false;
    QTest::newRow("announced longer")
        << Script{.body = digits, .declaredLength = 25} << "Content-Length: 25"_ba << digits << false;
    // The length in the head is wrong but the body isn't cut to fit: all 10 bytes go out although
    // 3 are announced.
    QTest::newRow("announced shorter")
        << Script{.body = digits, .declaredLength = 3} << "Content-Length: 3"_ba << digits << false;
    // Without a length nothing but the end of the connection marks the end of the body, so this
    // row has to close.
    QTest::newRow("no length: the close ends the body")
        << Script{.body = digits, .declaredLength = StandInService::noContentLength} << QByteArray() << digits
        << true;
    // Larger than what the stand-in lets wait in the socket, so it goes out in turns.
    QTest::newRow("generated") << Script{.generatedBodySize = 300'000} << "Content-Length: 300000"_ba
                               << "["_ba + QByteArray(299'998, ' ') + "]"_ba << false;
}

void StandInServiceTest::replyFaultsOnTheWire()
{
    QFETCH(Script, script);
    QFETCH(QByteArray, lengthHeader);
    QFETCH(QByteArray, body);
    QFETCH(bool, closes);

    m_service->script(Route::User, script);
    const std::unique_ptr<QSslSocket> socket = connectRaw();
    QVERIFY(socket);
    QByteArray received;
    connect(socket.get(), &QSslSocket::readyRead, this, [&] { received += socket->readAll(); });
    socket->write("GET /api/v1/user HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"_ba);

    // Takes everything after the head, whatever Content-Length says. parseResponses() would trust
    // the header and hide the very mismatches these rows are about.
    const auto bodyReceived = [&received] {
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        return headEnd < 0 ? QByteArray() : received.mid(headEnd + 4);
    };
    if (closes) {
        // The socket becomes unconnected after the service closes it, by which time the readyRead
        // handler has collected the bytes.
        QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    } else {
        QTRY_COMPARE(bodyReceived().size(), body.size());
        // Nothing more comes, and the connection stays.
        QTest::qWait(100);
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    }
    QCOMPARE(bodyReceived(), body);

    const QByteArray head = received.left(received.indexOf("\r\n\r\n"));
    // The head was cut before its last line end. Putting one back lets the check ask for a whole
    // line, with a line end on both sides, so that "Content-Length: 3" doesn't match
    // "Content-Length: 300000".
    const QByteArray headLines = head + "\r\n"_ba;
    QVERIFY2(head.startsWith("HTTP/1.1 200 OK\r\n"), head.constData());
    if (lengthHeader.isEmpty())
        QVERIFY2(!head.contains("Content-Length"), head.constData());
    else
        QVERIFY2(headLines.contains(QByteArray("\r\n"_ba + lengthHeader + "\r\n"_ba)), head.constData());
    if (script.generatedBodySize > 0) {
        // The service's own counters must agree with the wire: all 300000 bytes counted, and one
        // body completed.
        QCOMPARE(m_service->generatedBytesSent(), script.generatedBodySize);
        QCOMPARE(m_service->generatedBodiesCompleted(), 1);
    }
}

void StandInServiceTest::requestsInPiecesAndPipelined()
{
    const std::unique_ptr<QSslSocket> socket = connectRaw();
    QVERIFY(socket);
    QByteArray received;
    connect(socket.get(), &QSslSocket::readyRead, this, [&] { received += socket->readAll(); });

    const QByteArray first =
        "GET /api/v1/user HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Api-Key: demo-api-key\r\n\r\n"_ba;
    const QByteArray body = R"({"start":"2026-03-02T09:00:00Z"})"_ba;
    // Header names are in lower case here and in mixed case in the first request; both must be
    // understood. Connection: close asks the service to end the connection after this reply, which
    // gives the test something to wait for.
    const QByteArray second = "POST /api/v1/workspaces/ws-1/time-entries HTTP/1.1\r\nhost: 127.0.0.1\r\n"
                              "x-api-key: demo-api-key\r\nContent-Length: "_ba +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n"_ba + body;

    // The first request a byte at a time, all but its last byte...
    for (qsizetype i = 0; i + 1 < first.size(); ++i) {
        socket->write(first.mid(i, 1));
        socket->flush();
        QTest::qWait(1);
    }
    QTest::qWait(50);
    // The head is complete only with the last line feed, so nothing may be recorded while that
    // byte is missing.
    QVERIFY(m_service->requests().isEmpty());
    // ...then its last byte with all of the second.
    socket->write(first.right(1) + second);
    QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);

    const QList<RawResponse> responses = parseResponses(received);
    // Both requests were answered, in the order sent, although the second arrived together with
    // the end of the first.
    QCOMPARE(responses.size(), 2);
    QCOMPARE(responses[0].status, 200);
    QCOMPARE(parseJson(responses[0].body), QJsonValue(m_service->user()));
    QVERIFY(!responses[0].head.contains("Connection: close"));
    QCOMPARE(responses[1].status, 201);
    QVERIFY(responses[1].head.contains("Connection: close"));

    const QList<StandInService::RecordedRequest> &requests = m_service->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].connection, requests[1].connection);
    QCOMPARE(requests[1].body, body);
    // Headers are recorded in the order and the spelling of the wire, not brought to one form.
    const QList<std::pair<QByteArray, QByteArray>> headers{
        {"host"_ba, "127.0.0.1"_ba},
        {"x-api-key"_ba, "demo-api-key"_ba},
        {"Content-Length"_ba, QByteArray::number(body.size())},
        {"Connection"_ba, "close"_ba}};
    QCOMPARE(requests[1].headers, headers);
}

void StandInServiceTest::clientLeavesMidway_data()
{
    QTest::addColumn<Script>("script");
    // False sends just the start of a request, which leaves the service in the middle of reading;
    // the true rows leave it in the middle of answering.
    QTest::addColumn<bool>("wholeRequest");

    QTest::newRow("mid-request") << Script{} << false;
    QTest::newRow("during a delay") << Script{.delay = 100ms} << true;
    QTest::newRow("during a trickle") << Script{.trickleInterval = 20ms} << true;
    QTest::newRow("while stalled") << Script{.stall = true} << true;
}

void StandInServiceTest::clientLeavesMidway()
{
    QFETCH(Script, script);
    QFETCH(bool, wholeRequest);

    m_service->script(Route::User, script);
    {
        const std::unique_ptr<QSslSocket> socket = connectRaw();
        QVERIFY(socket);
        const QByteArray request = "GET /api/v1/user HTTP/1.1\r\nX-Api-Key: demo-api-key\r\n\r\n"_ba;
        // The first 20 bytes are "GET /api/v1/user HTT", so the cut falls inside the request line.
        socket->write(wholeRequest ? request : request.left(20));
        // For a whole request the record shows that the script has begun. A partial one is never
        // recorded, so there is nothing to wait for but time.
        if (wholeRequest)
            QTRY_COMPARE(m_service->requests().size(), 1);
        else
            QTest::qWait(50);
        // Drops the connection at once, without the orderly TLS shutdown of a normal disconnect.
        socket->abort();
    }
    // Whatever was pending for the gone client comes due now.
    QTest::qWait(300);

    m_service->clearScripts();
    // An ordinary request must still be answered after the departure, which shows that the service
    // got over it.
    QCOMPARE(send("GET"_ba, "/api/v1/user"_ba).status, 200);
    // The broken-off request doesn't count: one record in that row, two in the others.
    QCOMPARE(m_service->requests().size(), wholeRequest ? 2 : 1);
}

void StandInServiceTest::untrustedCertificateIsRefused()
{
    // Changes the certificate while the service is already listening; the connection made next
    // gets the new one.
    m_service->useUntrustedCertificate();
    const Result refused = send("GET"_ba, "/api/v1/user"_ba);
    QCOMPARE(refused.error, QNetworkReply::SslHandshakeFailedError);
    // The client gives up during the handshake, before any HTTP is sent, so the service has
    // nothing to record.
    QVERIFY(m_service->requests().isEmpty());

    m_service->useUntrustedCertificate(false);
    QCOMPARE(send("GET"_ba, "/api/v1/user"_ba).status, 200);
}

void StandInServiceTest::extraHeadersJoinTheHead()
{
    // A status alone keeps the normal body, and its length, beside the extra lines.
    m_service->script(
        Route::User,
        Script{.status = 503, .headers = {{"Retry-After"_ba, "120"_ba}, {"X-Note"_ba, "a  b"_ba}}});
    const std::unique_ptr<QSslSocket> socket = connectRaw();
    QVERIFY(socket);
    QByteArray received;
    connect(socket.get(), &QSslSocket::readyRead, this, [&] { received += socket->readAll(); });
    socket->write("GET /api/v1/user HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"_ba);
    QTRY_COMPARE(parseResponses(received).size(), 1);

    const RawResponse response = parseResponses(received).first();
    QCOMPARE(response.status, 503);
    QCOMPARE(parseJson(response.body), QJsonValue(m_service->user()));
    // Lines keep their carriage return, except the last one, because parseResponses() cuts the
    // head before its final line end. That is why the expected X-Note line below has none. Its two
    // blanks in a row must arrive as two.
    const QList<QByteArray> lines = response.head.split('\n');
    QCOMPARE(lines.value(0), "HTTP/1.1 503 Service Unavailable\r"_ba);
    QVERIFY(lines.contains("Content-Length: "_ba + QByteArray::number(response.body.size()) + "\r"_ba));
    // After the stand-in's own lines, in order, as given.
    QCOMPARE(lines.mid(lines.size() - 2), (QList<QByteArray>{"Retry-After: 120\r"_ba, "X-Note: a  b"_ba}));
}

void StandInServiceTest::closesWithoutReply_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("applied"); // the data changed as the normal answer would have changed it

    // closeWithoutReply drops the request before the data is touched, while applyThenClose carries
    // out the change and loses just the reply. To the client the two look the same.
    QTest::newRow("start, dropped before anything is done")
        << Route::StartTimer << Script{.closeWithoutReply = true} << false;
    QTest::newRow("start, done and the reply lost")
        << Route::StartTimer << Script{.applyThenClose = true} << true;
    QTest::newRow("stop, done and the reply lost")
        << Route::StopTimer << Script{.applyThenClose = true} << true;
    QTest::newRow("stop, done after a delay and the reply lost")
        << Route::StopTimer << Script{.delay = 100ms, .applyThenClose = true} << true;
    // Neither the status nor the headers of the script are sent, nor do they
    // hold the change back.
    QTest::newRow("start, done and lost, status and headers unused")
        << Route::StartTimer
        << Script{.status = 503, .headers = {{"Retry-After"_ba, "5"_ba}}, .applyThenClose = true} << true;
    // With both set, closeWithoutReply wins.
    QTest::newRow("both: dropped before anything is done")
        << Route::StartTimer << Script{.closeWithoutReply = true, .applyThenClose = true} << false;
}

void StandInServiceTest::closesWithoutReply()
{
    QFETCH(Route, route);
    QFETCH(Script, script);
    QFETCH(bool, applied);

    // One running entry with a known id, so that the stop rows have a target and the start rows an
    // older entry to leave alone.
    m_service->setTimeEntries(QJsonArray{QJsonObject{
        {u"id"_s, u"running"_s},
        {u"timeInterval"_s, QJsonObject{{u"start"_s, u"2026-03-02T09:00:00Z"_s},
                                        {u"end"_s, QJsonValue()},
                                        {u"duration"_s, QJsonValue()}}},
        {u"billable"_s, false},
        {u"userId"_s, u"user-1"_s},
        {u"workspaceId"_s, u"ws-1"_s},
    }});
    const QJsonArray before = m_service->timeEntries();
    m_service->script(route, script);

    // A raw client, which never sends a request twice.
    const std::unique_ptr<QSslSocket> socket = connectRaw();
    QVERIFY(socket);
    QByteArray received;
    connect(socket.get(), &QSslSocket::readyRead, this, [&] { received += socket->readAll(); });
    const bool start = route == Route::StartTimer;
    const QByteArray body = start ? R"({"start":"2026-03-02T11:00:00Z","description":"Note G"})"_ba
                                  : R"({"start":"2026-03-02T09:00:00Z","end":"2026-03-02T10:00:00Z"})"_ba;
    const QByteArray line = start ? "POST /api/v1/workspaces/ws-1/time-entries"_ba
                                  : "PUT /api/v1/workspaces/ws-1/time-entries/running"_ba;
    // Goes out without a key and still counts as the scripted request, as a script answers before
    // the key matters.
    socket->write(line + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "_ba +
                  QByteArray::number(body.size()) + "\r\n\r\n"_ba + body);

    // The close is the only sign the client gets, so the data is looked at after it; by then the
    // change must have been made.
    QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(received, QByteArray()); // not a byte of a reply
    QCOMPARE(m_service->requests().size(), 1);
    QCOMPARE(m_service->requests().first().route, std::optional(route));

    const QJsonArray after = m_service->timeEntries();
    if (!applied) {
        QCOMPARE(after, before);
    } else if (start) {
        // The new entry is in front and the old one behind it is unchanged, still running.
        QCOMPARE(after.size(), 2);
        QCOMPARE(after.at(0)[u"description"_s], QJsonValue(u"Note G"_s));
        QCOMPARE(after.at(1), before.at(0));
    } else {
        QCOMPARE(after.size(), 1);
        // From 09:00 to 10:00 is one hour, PT1H: the stop was carried out in full, with the
        // duration worked out.
        QCOMPARE(after.at(0)[u"timeInterval"_s][u"duration"_s], QJsonValue(u"PT1H"_s));
    }
}

void StandInServiceTest::refusingIsADownServiceOnTheSamePort()
{
    const quint16 port = m_service->port();
    const QString baseUrl = m_service->baseUrl();
    // One connection idle between requests, and one request left waiting.
    QCOMPARE(send("GET"_ba, "/api/v1/user"_ba).status, 200);
    // Connected and encrypted but without any request, so the service has to close connections it
    // has heard nothing on as well.
    const std::unique_ptr<QSslSocket> idle = connectRaw();
    QVERIFY(idle);
    m_service->script(Route::Workspaces, Script{.stall = true});
    const std::unique_ptr<QNetworkReply> waiting(start("GET"_ba, "/api/v1/workspaces"_ba));
    // One request was answered and one is stalled. Waiting for the second record makes sure that
    // it is really open on the service's side when the refusing begins.
    QTRY_COMPARE(m_service->requests().size(), 2);
    const QJsonArray entries = m_service->timeEntries();
    QSignalSpy waitingFinished(waiting.get(), &QNetworkReply::finished);

    QVERIFY(m_service->setRefusing(true));
    QVERIFY(m_service->isRefusing());
    // Every open connection is closed...
    QTRY_COMPARE(idle->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(waitingFinished.size(), 1);
    QCOMPARE(waiting->attribute(QNetworkRequest::HttpStatusCodeAttribute), QVariant());
    // ...and a new one is refused, by nobody listening on the same port.
    m_service->clearScripts();
    const Result refused = send("GET"_ba, "/api/v1/user"_ba);
    QVERIFY(refused.finished);
    // Connection refused, not a timeout or a dropped connection: this is what a client sees when
    // no process listens on a port.
    QCOMPARE(refused.error, QNetworkReply::ConnectionRefusedError);
    // Port and address stay known while nothing is listening, so a client under test can keep its
    // settings through the outage.
    QCOMPARE(m_service->port(), port);
    QCOMPARE(m_service->baseUrl(), baseUrl);
    // Taken while the service is down, to show below that coming back adds exactly one connection
    // for the one request made.
    const int accepted = m_service->connectionsAccepted();

    // Back on the same port, with the same data.
    QVERIFY(m_service->setRefusing(false));
    QVERIFY(!m_service->isRefusing());
    QCOMPARE(m_service->port(), port);
    const Result listed = send("GET"_ba, "/api/v1/workspaces/ws-1/user/user-1/time-entries"_ba);
    QCOMPARE(listed.status, 200);
    QCOMPARE(m_service->timeEntries(), entries);
    QCOMPARE(m_service->connectionsAccepted(), accepted + 1);
    // The answered request, the stalled one and the last listing. The refused one never reached
    // the service, and the records from before the outage are kept.
    QCOMPARE(m_service->requests().size(), 3);
}

// Runs the tests under a QCoreApplication: sockets and timers need an event loop, but nothing here
// needs a display.
QTEST_GUILESS_MAIN(StandInServiceTest)
#include "StandInServiceTest.moc"
