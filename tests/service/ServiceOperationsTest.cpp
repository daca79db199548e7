#include "ServiceFixture.h"

#include "model/Instant.h"
#include "service/TallivoError.h"

using namespace Qt::Literals::StringLiterals;

namespace {
using Route = StandInService::Route;

// An absent end is written as an explicit JSON null, not left out, which is how a running entry is
// told from a finished one here.
QJsonObject entry(const QString &id, const QString &start, const std::optional<QString> &end,
                  const QJsonObject &extra = {})
{
    QJsonObject object{
        {u"id"_s, id},
        {u"timeInterval"_s,
         QJsonObject{{u"start"_s, start}, {u"end"_s, end ? QJsonValue(*end) : QJsonValue(QJsonValue::Null)}}},
        {u"billable"_s, false},
        {u"userId"_s, u"user-1"_s},
        {u"workspaceId"_s, u"ws-1"_s},
    };
    // The extra fields go in after the defaults, and insert replaces an existing key. Passing a
    // userId of "user-2" therefore turns the entry into another user's instead of adding a second
    // field.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QStringList idsOf(const QList<TimeEntry> &entries)
{
    // The order of the entries is kept, so comparing the result with a list also checks the order
    // in which the client returned them.
    QStringList ids;
    for (const TimeEntry &e : entries)
        ids.append(e.id);
    return ids;
}

QJsonObject bodyOf(const StandInService::RecordedRequest &request)
{
    // A body that is not a JSON object gives an empty object here, so such a request shows up as a
    // mismatch in the comparison of its keys.
    return QJsonDocument::fromJson(request.body).object();
}

// The local start of today, written as the service writes instants.
QString sinceStartOfToday(qint64 seconds)
{
    // Negative offsets reach into yesterday: without a clock change in between, -1800 is 23:30 the
    // evening before and 1800 is 00:30 today.
    return Instant::format(QDate::currentDate().startOfDay().addSecs(seconds));
}
} // namespace

// Qt Test calls the private slots as tests, and a slot whose name ends in _data fills the table
// for the slot of the same name without the suffix. Such a pair must keep matching names, and its
// QFETCH calls must match the column names and types.
class ServiceOperationsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldKeepTodaysEntriesAndFindTheRunningOne();
    void shouldReturnProjectsArchivedIncluded();
    void shouldStopWithListThenPut();
    void shouldFailStopAfterOneRequestWhenNothingRuns_data();
    void shouldFailStopAfterOneRequestWhenNothingRuns();
    void shouldStartWithTheGivenFieldsOnly_data();
    void shouldStartWithTheGivenFieldsOnly();
    void shouldPutEachIdentifierIntoOneSegment_data();
    void shouldPutEachIdentifierIntoOneSegment();
    void shouldRefuseIdentifiersThatCannotBeASegment_data();
    void shouldRefuseIdentifiersThatCannotBeASegment();
};

void ServiceOperationsTest::shouldKeepTodaysEntriesAndFindTheRunningOne()
{
    ServiceFixture f;
    f.storeKey();
    // Index 19 is the place just before the final Z, so a start such as 2024-03-05T14:07:09Z
    // becomes 2024-03-05T14:07:09.500Z. The entry is expected in the full list but not among
    // today's, although its start lies within today.
    QString fractional = sinceStartOfToday(60);
    fractional.insert(19, u".500"_s);
    f.standIn.setTimeEntries(QJsonArray{
        entry(u"today-finished"_s, sinceStartOfToday(60), sinceStartOfToday(1860)),
        entry(u"yesterday-running"_s, sinceStartOfToday(-7200), std::nullopt),
        entry(u"across-midnight"_s, sinceStartOfToday(-1800), sinceStartOfToday(1800)),
        entry(u"unreadable-start"_s, fractional, sinceStartOfToday(1860)),
        entry(u"today-running"_s, sinceStartOfToday(120), std::nullopt),
        entry(u"other-user"_s, sinceStartOfToday(60), std::nullopt, {{u"userId"_s, u"user-2"_s}}),
    });

    const auto all = awaitTask(f.client->getTimeEntries(u"ws-1"_s, u"user-1"_s));
    QVERIFY2(all.value, qPrintable(all.failureText()));
    QCOMPARE(idsOf(*all.value),
             (QStringList{u"today-finished"_s, u"yesterday-running"_s, u"across-midnight"_s,
                          u"unreadable-start"_s, u"today-running"_s}));

    // The start alone decides: "across-midnight" ends today but began 1800 seconds before
    // midnight, so it is left out, while "today-running" counts without having an end.
    const auto today = awaitTask(f.client->getTodayEntries(u"ws-1"_s, u"user-1"_s));
    QVERIFY2(today.value, qPrintable(today.failureText()));
    QCOMPARE(idsOf(*today.value), (QStringList{u"today-finished"_s, u"today-running"_s}));

    // The whole list is searched, and the first entry without an end wins.
    const auto running = awaitTask(f.client->getRunningEntry(u"ws-1"_s, u"user-1"_s));
    QVERIFY2(running.value, qPrintable(running.failureText()));
    // Two optionals are nested here: the outer one says that the call succeeded, the inner one
    // that a running entry was found. The outer one has to be checked first, as the inner one is
    // reached through it.
    QVERIFY(running.value->has_value());
    QCOMPARE((*running.value)->id, u"yesterday-running"_s);

    // Three calls gave three requests to the same path, so today's entries and the running one are
    // picked out of the full list by the client.
    for (const auto &request : f.standIn.requests())
        QCOMPARE(request.path, "/api/v1/workspaces/ws-1/user/user-1/time-entries");
    QCOMPARE(f.standIn.requests().size(), 3);
}

void ServiceOperationsTest::shouldReturnProjectsArchivedIncluded()
{
    ServiceFixture f;
    f.storeKey();
    const auto project = [](const QString &id, bool archived) {
        return QJsonObject{{u"id"_s, id},
                           {u"name"_s, id},
                           {u"color"_s, u"#123456"_s},
                           {u"archived"_s, archived},
                           {u"billable"_s, false},
                           {u"workspaceId"_s, u"ws-1"_s}};
    };
    // The archived project sits in the middle and the ids are not in alphabetical order. Finding
    // "a" at index 1 thus shows that it was neither dropped nor moved, since sorting by id would
    // put it at index 0.
    f.standIn.setProjects(u"ws-1"_s,
                          QJsonArray{project(u"b"_s, false), project(u"a"_s, true), project(u"c"_s, false)});

    const auto projects = awaitTask(f.client->getProjects(u"ws-1"_s));
    QVERIFY2(projects.value, qPrintable(projects.failureText()));
    QCOMPARE(projects.value->size(), 3);
    QCOMPARE(projects.value->at(1).id, u"a"_s);
    QCOMPARE(projects.value->at(1).archived, true);
}

void ServiceOperationsTest::shouldStopWithListThenPut()
{
    ServiceFixture f;
    f.storeKey();
    // A start in a form the client never writes goes back exactly as received.
    const QString start = u"2024-03-05T15:07:09+01:00"_s;
    // The finished entry comes first, so the stop has to pass over it to reach the running one.
    f.standIn.setTimeEntries(QJsonArray{
        entry(u"finished"_s, sinceStartOfToday(0), sinceStartOfToday(60)),
        entry(u"running"_s, start, std::nullopt, {{u"billable"_s, true}}),
    });

    // The end is sent in whole seconds, so it can lie up to 999 ms before the moment of the call.
    // A stop at 12:00:00.999 sends 12:00:00Z, which still passes because the lower bound has been
    // moved back to 12:00:00.000.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-999);
    const auto stopped = awaitTask(f.client->stopTimer(u"ws-1"_s, u"user-1"_s));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QVERIFY2(stopped.value, qPrintable(stopped.failureText()));
    QCOMPARE(stopped.value->id, u"running"_s);
    QVERIFY(stopped.value->timeInterval.end);

    const auto &requests = f.standIn.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).method, "GET");
    QCOMPARE(requests.at(0).path, "/api/v1/workspaces/ws-1/user/user-1/time-entries");
    QCOMPARE(requests.at(1).method, "PUT");
    QCOMPARE(requests.at(1).path, "/api/v1/workspaces/ws-1/time-entries/running");

    const QJsonObject body = bodyOf(requests.at(1));
    // QJsonObject returns its keys sorted, and the whole list is compared, so one field more or
    // less in the body fails the test.
    QCOMPARE(body.keys(), (QStringList{u"billable"_s, u"description"_s, u"end"_s, u"start"_s}));
    QCOMPARE(body.value(u"start"_s).toString(), start);
    QCOMPARE(body.value(u"billable"_s), QJsonValue(true));
    // The running entry was served without a description, and the update carries an empty string
    // for it.
    QCOMPARE(body.value(u"description"_s), QJsonValue(u""_s));
    const QString end = body.value(u"end"_s).toString();
    QVERIFY2(end.size() == 20 && end.endsWith(u'Z'), qPrintable(end));
    const auto endInstant = Instant::parse(end);
    QVERIFY(endInstant);
    QVERIFY(*endInstant >= before && *endInstant <= after);
}

void ServiceOperationsTest::shouldFailStopAfterOneRequestWhenNothingRuns_data()
{
    QTest::addColumn<int>("listStatus");
    QTest::addColumn<QString>("failure");
    QTest::newRow("only finished entries") << 0 << u"No timer running"_s;
    QTest::newRow("the list fails") << 500 << u"Server error: 500"_s;
}

void ServiceOperationsTest::shouldFailStopAfterOneRequestWhenNothingRuns()
{
    QFETCH(int, listStatus);
    QFETCH(QString, failure);
    ServiceFixture f;
    f.storeKey();
    f.standIn.setTimeEntries(QJsonArray{entry(u"finished"_s, sinceStartOfToday(0), sinceStartOfToday(60))});
    if (listStatus != 0)
        f.standIn.script(Route::TimeEntries, {.status = listStatus});

    const auto outcome = awaitTask(f.client->stopTimer(u"ws-1"_s, u"user-1"_s));
    QCOMPARE(outcome.failureText(), failure);
    // The single GET shows that no PUT follows, neither after a failed list nor after a list
    // without a running entry.
    QCOMPARE(f.standIn.requests().size(), 1);
    QCOMPARE(f.standIn.requests().at(0).method, "GET");
}

void ServiceOperationsTest::shouldStartWithTheGivenFieldsOnly_data()
{
    QTest::addColumn<std::optional<QString>>("description");
    QTest::addColumn<std::optional<QString>>("projectId");
    QTest::addColumn<bool>("billable");
    // The expected keys must be listed in alphabetical order, because they are compared with the
    // sorted list from QJsonObject::keys.
    QTest::addColumn<QStringList>("keys");

    QTest::newRow("no description, no project") << std::optional<QString>() << std::optional<QString>()
                                                << false << QStringList{u"billable"_s, u"start"_s};
    QTest::newRow("description and project")
        << std::optional<QString>(u"Writing"_s) << std::optional<QString>(u"p-1"_s) << true
        << QStringList{u"billable"_s, u"description"_s, u"projectId"_s, u"start"_s};
    // Two spaces are neither trimmed nor taken for a missing description, so the key stays in the
    // body.
    QTest::newRow("blanks are sent unchanged")
        << std::optional<QString>(u"  "_s) << std::optional<QString>() << false
        << QStringList{u"billable"_s, u"description"_s, u"start"_s};
}

void ServiceOperationsTest::shouldStartWithTheGivenFieldsOnly()
{
    QFETCH(std::optional<QString>, description);
    QFETCH(std::optional<QString>, projectId);
    QFETCH(bool, billable);
    QFETCH(QStringList, keys);

    ServiceFixture f;
    f.storeKey();
    f.standIn.setUser(ServiceFixture::object(R"({"id":"user-1"})"));
    const auto started = awaitTask(f.client->startTimer(u"ws-1"_s, description, projectId, billable));
    QVERIFY2(started.value, qPrintable(started.failureText()));
    QCOMPARE(started.value->timeInterval.end, std::nullopt); // the new entry runs

    // Starting takes one request: the client does not look up the user or the list of entries
    // first.
    QCOMPARE(f.standIn.requests().size(), 1);
    const auto &request = f.standIn.requests().at(0);
    QCOMPARE(request.method, "POST");
    QCOMPARE(request.path, "/api/v1/workspaces/ws-1/time-entries");
    const QJsonObject body = bodyOf(request);
    QCOMPARE(body.keys(), keys);
    QCOMPARE(body.value(u"billable"_s), QJsonValue(billable));
    if (description)
        QCOMPARE(body.value(u"description"_s).toString(), *description);
    if (projectId)
        QCOMPARE(body.value(u"projectId"_s).toString(), *projectId);
    const auto start = Instant::parse(body.value(u"start"_s).toString());
    QVERIFY(start);
    // The tolerance of two seconds takes in the fraction lost by sending whole seconds and the
    // time the exchange itself takes.
    QVERIFY(qAbs(start->secsTo(QDateTime::currentDateTimeUtc())) <= 2);
    QVERIFY(body.value(u"start"_s).toString().endsWith(u'Z'));
}

void ServiceOperationsTest::shouldPutEachIdentifierIntoOneSegment_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("segment");

    QTest::newRow("slash") << u"a/b"_s << QByteArray("a%2Fb");
    QTest::newRow("query") << u"x?y=1"_s << QByteArray("x%3Fy%3D1");
    QTest::newRow("fragment") << u"h#t"_s << QByteArray("h%23t");
    QTest::newRow("percent") << u"50%"_s << QByteArray("50%25");
    // The percent sign is itself encoded, so a%2Fb travels as a%252Fb and decodes back to the same
    // text, not to a/b.
    QTest::newRow("already encoded") << u"a%2Fb"_s << QByteArray("a%252Fb");
    // Dots stay as they are, but with each slash encoded the text remains one segment and cannot
    // climb up the path.
    QTest::newRow("dots inside") << u"../../user"_s << QByteArray("..%2F..%2Fuser");
    QTest::newRow("space") << u"a b"_s << QByteArray("a%20b");
    QTest::newRow("non-ASCII") << u"Zürich"_s << QByteArray("Z%C3%BCrich");
    QTest::newRow("plain") << u"ws-1_A.b~"_s << QByteArray("ws-1_A.b~");
}

void ServiceOperationsTest::shouldPutEachIdentifierIntoOneSegment()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, segment);

    ServiceFixture f;
    f.storeKey();
    // The same identifier serves as workspace, user and entry, so the three paths checked below
    // cover it in each of these positions.
    f.standIn.setProjects(id, QJsonArray{QJsonObject{{u"id"_s, u"p"_s},
                                                     {u"name"_s, u"n"_s},
                                                     {u"color"_s, u"#fff"_s},
                                                     {u"archived"_s, false},
                                                     {u"billable"_s, false},
                                                     {u"workspaceId"_s, id}}});
    f.standIn.setTimeEntries(QJsonArray{
        entry(id, sinceStartOfToday(0), std::nullopt, {{u"workspaceId"_s, id}, {u"userId"_s, id}})});

    // The service reads back the very identifier: the project list comes back.
    const auto projects = awaitTask(f.client->getProjects(id));
    QVERIFY2(projects.value, qPrintable(projects.failureText()));
    QCOMPARE(projects.value->size(), 1);
    const auto stopped = awaitTask(f.client->stopTimer(id, id));
    QVERIFY2(stopped.value, qPrintable(stopped.failureText()));

    const auto &requests = f.standIn.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(0).path, "/api/v1/workspaces/" + segment + "/projects");
    QCOMPARE(requests.at(1).path, "/api/v1/workspaces/" + segment + "/user/" + segment + "/time-entries");
    QCOMPARE(requests.at(2).path, "/api/v1/workspaces/" + segment + "/time-entries/" + segment);
    QCOMPARE(requests.at(0).route, std::optional<Route>(Route::Projects));
    QCOMPARE(requests.at(2).route, std::optional<Route>(Route::StopTimer));
}

void ServiceOperationsTest::shouldRefuseIdentifiersThatCannotBeASegment_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("empty") << QString();
    // Encoding cannot help with these rows: a dot is an unreserved character, and URL handling
    // resolves "." and ".." as steps in the path. An empty identifier would leave no segment at
    // all.
    QTest::newRow("dot") << u"."_s;
    QTest::newRow("dot dot") << u".."_s;
}

void ServiceOperationsTest::shouldRefuseIdentifiersThatCannotBeASegment()
{
    QFETCH(QString, id);
    ServiceFixture f;
    f.storeKey();

    QCOMPARE(awaitTask(f.client->getProjects(id)).failureText(), u"Invalid response from server"_s);
    // Here the unusable identifier is the user's, while the calls before and after pass it as the
    // workspace.
    QCOMPARE(awaitTask(f.client->getTimeEntries(u"ws-1"_s, id)).failureText(),
             u"Invalid response from server"_s);
    QCOMPARE(awaitTask(f.client->startTimer(id, std::nullopt, std::nullopt, false)).failureText(),
             u"Invalid response from server"_s);
    // The refusal comes before anything is sent, although its text is worded like a bad answer
    // from the server.
    QVERIFY(f.standIn.requests().isEmpty());
}

QTEST_GUILESS_MAIN(ServiceOperationsTest)
#include "ServiceOperationsTest.moc"
