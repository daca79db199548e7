#include "ServiceFixture.h"

#include "model/Instant.h"
#include "service/TallivoError.h"

#include <ctime>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {
using Route = StandInService::Route;

QJsonObject project(const QString &id, const QString &name)
{
    return {{u"id"_s, id},          {u"name"_s, name},      {u"color"_s, u"#E91E63"_s},
            {u"archived"_s, false}, {u"billable"_s, false}, {u"workspaceId"_s, u"ws-1"_s}};
}

QJsonObject entry(const QString &id, const QString &description, bool running)
{
    const QDateTime start = QDate::currentDate().startOfDay().addSecs(60);
    return {{u"id"_s, id},
            {u"description"_s, description},
            {u"timeInterval"_s, QJsonObject{{u"start"_s, Instant::format(start)},
                                            {u"end"_s, running ? QJsonValue() : Instant::format(start.addSecs(60))}}},
            {u"billable"_s, false},
            {u"userId"_s, u"user-1"_s},
            {u"workspaceId"_s, u"ws-1"_s}};
}

// The fixture's data, `name` in each route's answer.
void fill(ServiceFixture &f, const QString &name)
{
    QJsonObject user = ServiceFixture::sampleUser();
    user.insert(u"name"_s, name);
    f.standIn.setUser(user);
    f.standIn.setWorkspaces(QJsonArray{QJsonObject{{u"id"_s, u"ws-1"_s}, {u"name"_s, name}}});
    f.standIn.setProjects(u"ws-1"_s, QJsonArray{project(u"p-1"_s, name)});
    f.standIn.setTimeEntries(QJsonArray{entry(u"e-1"_s, name, true), entry(u"e-2"_s, name, false)});
}

// What a route's request gave, as text: the name found in it, or the failure.
QString fetch(ServiceFixture &f, Route route, std::optional<QString> apiKey = std::nullopt)
{
    switch (route) {
    case Route::User: {
        const auto outcome = awaitTask(f.client->getCurrentUser({}, apiKey));
        return outcome.value ? outcome.value->name : outcome.failureText();
    }
    case Route::Workspaces: {
        const auto outcome = awaitTask(f.client->getWorkspaces({}, apiKey));
        return outcome.value ? outcome.value->value(0).name : outcome.failureText();
    }
    case Route::Projects: {
        const auto outcome = awaitTask(f.client->getProjects(u"ws-1"_s, {}, apiKey));
        return outcome.value ? outcome.value->value(0).name : outcome.failureText();
    }
    case Route::TimeEntries: {
        const auto outcome = awaitTask(f.client->getTodayAndRunningEntries(u"ws-1"_s, u"user-1"_s, {}, apiKey));
        if (!outcome.value)
            return outcome.failureText();
        return outcome.value->running->description.value_or(QString()) + u'/' +
               QString::number(outcome.value->today.size());
    }
    default:
        return {};
    }
}

std::optional<QByteArray> lastHeader(const ServiceFixture &f, const QByteArray &name)
{
    return f.standIn.requests().constLast().header(name);
}
} // namespace

// Each GET asks whether its address's last reply still holds, and a "304 Not
// Modified" gives back what that reply was read into.
class KeptRepliesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldAskWhetherTheLastReplyHolds_data();
    void shouldAskWhetherTheLastReplyHolds();
    void shouldAskAfreshForAnotherKey();
    void shouldAskAfreshForAnotherDay();
    void shouldAskByTheDateAlone();
    void shouldAskNothingOfAServiceWithoutValidators();
    void cleanup();

private:
    QByteArray m_zone = qgetenv("TZ");
};

void KeptRepliesTest::shouldAskWhetherTheLastReplyHolds_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("changed");
    QTest::newRow("the user") << Route::User << u"Ada"_s << u"Grace"_s;
    QTest::newRow("the workspaces") << Route::Workspaces << u"Ada"_s << u"Grace"_s;
    QTest::newRow("the projects") << Route::Projects << u"Ada"_s << u"Grace"_s;
    QTest::newRow("the entries, read as they arrive") << Route::TimeEntries << u"Ada/2"_s << u"Grace/2"_s;
}

void KeptRepliesTest::shouldAskWhetherTheLastReplyHolds()
{
    QFETCH(Route, route);
    QFETCH(QString, first);
    QFETCH(QString, changed);
    ServiceFixture f;
    f.storeKey();
    fill(f, u"Ada"_s);

    QCOMPARE(fetch(f, route), first);
    QVERIFY(!lastHeader(f, "If-None-Match"));
    // Unchanged: the service sends no body, and the result is the one kept.
    QCOMPARE(fetch(f, route), first);
    QVERIFY(lastHeader(f, "If-None-Match").value_or(QByteArray()).startsWith('"'));
    QVERIFY(lastHeader(f, "If-Modified-Since"));
    QCOMPARE(f.standIn.notModifiedSent(), 1);
    QCOMPARE(fetch(f, route), first);
    QCOMPARE(f.standIn.notModifiedSent(), 2);

    // Changed: read anew, and that is what is kept next.
    fill(f, u"Grace"_s);
    QCOMPARE(fetch(f, route), changed);
    QCOMPARE(f.standIn.notModifiedSent(), 2);
    QCOMPARE(fetch(f, route), changed);
    QCOMPARE(f.standIn.notModifiedSent(), 3);
}

void KeptRepliesTest::shouldAskAfreshForAnotherKey()
{
    ServiceFixture f;
    f.storeKey();
    fill(f, u"Ada"_s);
    QCOMPARE(fetch(f, Route::Projects), u"Ada"_s);

    // Another key: what the old one was sent is not asked about.
    f.standIn.setApiKey(u"other-key"_s);
    QCOMPARE(fetch(f, Route::Projects, u"other-key"_s), u"Ada"_s);
    QVERIFY(!lastHeader(f, "If-None-Match"));
    QCOMPARE(fetch(f, Route::Projects, u"other-key"_s), u"Ada"_s);
    QVERIFY(lastHeader(f, "If-None-Match"));

    // And back: the first key's replies went with the change.
    f.standIn.setApiKey(f.apiKey);
    QCOMPARE(fetch(f, Route::Projects), u"Ada"_s);
    QVERIFY(!lastHeader(f, "If-None-Match"));
    QCOMPARE(fetch(f, Route::Projects), u"Ada"_s);
    QVERIFY(lastHeader(f, "If-None-Match"));

    // Settings changed the key or the workspace: everything is asked afresh.
    f.client->forgetKeptReplies();
    QCOMPARE(fetch(f, Route::Projects), u"Ada"_s);
    QVERIFY(!lastHeader(f, "If-None-Match"));
    QCOMPARE(f.standIn.notModifiedSent(), 2);
}

void KeptRepliesTest::shouldAskAfreshForAnotherDay()
{
    // The entries kept are a local day's: in a time zone where the day began
    // at another instant they are not asked about.
    qputenv("TZ", "UTC");
    tzset();
    ServiceFixture f;
    f.storeKey();
    fill(f, u"Ada"_s);
    QCOMPARE(fetch(f, Route::TimeEntries), u"Ada/2"_s);
    QCOMPARE(fetch(f, Route::TimeEntries), u"Ada/2"_s);
    QVERIFY(lastHeader(f, "If-None-Match"));

    qputenv("TZ", "Pacific/Kiritimati");
    tzset();
    (void)fetch(f, Route::TimeEntries);
    QVERIFY(!lastHeader(f, "If-None-Match"));
    QCOMPARE(f.standIn.notModifiedSent(), 1);
}

void KeptRepliesTest::shouldAskByTheDateAlone()
{
    ServiceFixture f;
    f.storeKey();
    fill(f, u"Ada"_s);
    // A service that sends a Last-Modified and no ETag.
    const QByteArray date = "Fri, 18 Dec 2026 09:00:00 GMT";
    f.standIn.script(Route::User, {.body = QJsonDocument(ServiceFixture::sampleUser()).toJson(),
                                   .headers = {{"Last-Modified", date}}});
    QCOMPARE(fetch(f, Route::User), u"Ada"_s);
    f.standIn.script(Route::User, {.status = 304, .headers = {{"Last-Modified", date}}});
    QCOMPARE(fetch(f, Route::User), u"Ada"_s);
    QCOMPARE(lastHeader(f, "If-Modified-Since"), std::optional<QByteArray>(date));
    QVERIFY(!lastHeader(f, "If-None-Match"));

    // A 304 to a request that asked nothing is no answer.
    f.client->forgetKeptReplies();
    const auto outcome = awaitTask(f.client->getCurrentUser());
    QVERIFY(!outcome.value);
    QVERIFY2(outcome.failureAs<TallivoError>(), qPrintable(outcome.failureText()));
}

void KeptRepliesTest::shouldAskNothingOfAServiceWithoutValidators()
{
    ServiceFixture f;
    f.storeKey();
    fill(f, u"Ada"_s);
    f.standIn.setValidators(false);
    for (int look = 0; look < 2; ++look) {
        QCOMPARE(fetch(f, Route::TimeEntries), u"Ada/2"_s);
        QVERIFY(!lastHeader(f, "If-None-Match"));
        QVERIFY(!lastHeader(f, "If-Modified-Since"));
    }
    QCOMPARE(f.standIn.notModifiedSent(), 0);
}

void KeptRepliesTest::cleanup()
{
    qputenv("TZ", m_zone);
    tzset();
}

QTEST_GUILESS_MAIN(KeptRepliesTest)
#include "KeptRepliesTest.moc"
