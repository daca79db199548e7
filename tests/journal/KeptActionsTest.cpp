#include "ServiceFixture.h"

#include "journal/KeptActions.h"
#include "model/Instant.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {
using Route = StandInService::Route;
using Outcome = KeptActions::Result::Outcome;

// Finishes without waiting on anything. The id is the one entry() writes into userId, so entries
// built here belong to the user KeptActions acts for.
QCoro::Task<QString> theUser()
{
    co_return u"user-1"_s;
}

// Steps back 60 seconds per minute, so 30 gives an instant 1800 seconds ago. Each call reads the
// clock anew, so a test that compares an instant later keeps the returned string instead of
// calling again.
QString minutesAgo(int minutes)
{
    return Instant::format(QDateTime::currentDateTimeUtc().addSecs(-60 * minutes));
}

// Without an end the JSON still has the "end" key, holding an explicit null: that is a running
// entry.
QJsonObject entry(const QString &id, const QString &start, const std::optional<QString> &end,
                  const QString &description = u"Earlier"_s)
{
    return {{u"id"_s, id},
            {u"description"_s, description},
            {u"timeInterval"_s,
             QJsonObject{{u"start"_s, start}, {u"end"_s, end ? QJsonValue(*end) : QJsonValue(QJsonValue::Null)}}},
            {u"billable"_s, false},
            {u"userId"_s, u"user-1"_s},
            {u"workspaceId"_s, u"ws-1"_s}};
}

struct KeptFixture : ServiceFixture
{
    // The member initializers, kept among them, have run before this body; the user and the key
    // are in place before a test submits its first action.
    KeptFixture()
    {
        standIn.setUser(sampleUser());
        storeKey();
    }

    // Blocks the test until the submission has ended. A task that yields no value turns into
    // Refused with the message "unfinished", so a test expecting Kept or Done fails on its
    // comparison instead of reading an empty optional.
    KeptActions::Result submit(KeptAction action)
    {
        const auto outcome = awaitTask(kept->submit(std::move(action)));
        return outcome.value.value_or(KeptActions::Result{.outcome = Outcome::Refused, .entry = {}, .message = u"unfinished"_s});
    }
    // True means the drain reported that nothing is left to send. False covers both a drain that
    // left something kept and one that gave no value.
    bool drain() { return awaitTask(kept->drain()).value.value_or(false); }

    // Keeps the order of arrival and counts from the start of the fixture, or from the last
    // clearRequests().
    QList<StandInService::RecordedRequest> requestsTo(Route route) const
    {
        QList<StandInService::RecordedRequest> found;
        for (const auto &request : standIn.requests()) {
            if (request.route == route)
                found.append(request);
        }
        return found;
    }

    // Declared before kept, whose initializer takes its path; being destroyed in reverse order,
    // kept goes before its directory is removed.
    QTemporaryDir state;
    std::unique_ptr<KeptActions> kept = std::make_unique<KeptActions>(ActionJournal(state.path()), *client, &theUser);
};

// Starts the task now and lets the test go on; the outcome fills in when it ends.
template <typename T>
std::shared_ptr<TaskOutcome<T>> startTask(QCoro::Task<T> task)
{
    // Shared between the caller and the coroutine, so it stays valid whichever of the two lets go
    // first.
    auto outcome = std::make_shared<TaskOutcome<T>>();
    // The lambda captures nothing and takes both values as parameters: parameters move into the
    // coroutine's frame, while captures would live in the closure, which is gone at the end of
    // this statement.
    [](QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) -> QCoro::Task<> {
        // The value is stored before finished is set, because tests wait for finished and then
        // read the value unchecked.
        outcome->value.emplace(co_await task);
        outcome->finished = true;
    }(std::move(task), outcome);
    return outcome;
}

// The default description carries markup, so that a test can tell whether the text reaches the
// service unaltered.
KeptAction aStart(const QString &at, const QString &description = u"Sketch <i>the</i> loop"_s)
{
    return KeptAction::start(at, u"ws-1"_s, description, u"p-1"_s, true);
}

// The child's side of the crash test: keeps a start while the service is down,
// says so, and waits to be killed.
int keepAndWait(const QStringList &arguments)
{
    // The positions must match the list built in shouldOutliveAKilledProgram(): 2 is the journal's
    // directory, 3 the base URL, 4 the certificate file, 5 the keychain service and 6 the start's
    // instant.
    const QString journal = arguments.at(2);
    // Uses the parent's keychain service name, so both processes look in the same place for the
    // key.
    KeychainService keychain(arguments.at(5));
    TallivoService service(keychain, TallivoService::Options{.baseUrl = arguments.at(3),
                                                             .extraCaCertificates = QSslCertificate::fromPath(arguments.at(4)),
                                                             .idleTimeout = 5s,
                                                             .totalTimeout = 10s});
    KeptActions kept(ActionJournal(journal), service, &theUser);
    // The instant is taken by value, since the coroutine may outlive the argument. The reference
    // to kept holds because that local lives as long as exec() below runs.
    [](KeptActions &kept, QString at) -> QCoro::Task<> {
        const KeptActions::Result result = co_await kept.submit(aStart(at));
        std::fputs(result.outcome == Outcome::Kept ? "kept\n" : "not kept\n", stdout);
        // Standard output is a pipe here and therefore buffered; without the flush the parent
        // would wait for a line that never leaves this process.
        std::fflush(stdout);
    }(kept, arguments.at(6));
    // Nothing here quits the loop. The process ends by the parent's kill, so no destructor gets a
    // chance to write anything more.
    return QCoreApplication::exec();
}

} // namespace

// Qt Test runs the slots in the order declared and feeds each test from the slot of the same name
// ending in _data. Fixtures are local to the tests, so no journal or service state passes from one
// to the next.
class KeptActionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldSendActionsKeptWhileDownOnceWithTheirInstants();
    void shouldSendAStartAndItsStopAsOneEntry();
    void shouldNotMakeAnEntryTwiceWhenItsReplyWasLost_data();
    void shouldNotMakeAnEntryTwiceWhenItsReplyWasLost();
    void shouldKeepOnlyWhatALaterTryMayChange_data();
    void shouldKeepOnlyWhatALaterTryMayChange();
    void shouldDropAStopWhoseEntryChangedOnTheService();
    void shouldTellOfAStartSentWhileAnotherRan();
    void shouldTakeActionsOneAtATime();
    void shouldKeepAtOnceBehindAnUnansweredAction();
    void shouldShowKeptActionsOverTheServicesDay();
    void shouldOutliveAKilledProgram();
};

// Takes a start through being kept and sent, then does the same with the stop of the entry this
// made.
void KeptActionsTest::shouldSendActionsKeptWhileDownOnceWithTheirInstants()
{
    KeptFixture f;
    QVERIFY(f.standIn.setRefusing(true));
    const KeptAction start = aStart(minutesAgo(30));
    QCOMPARE(f.submit(start).outcome, Outcome::Kept);
    // Read through a second ActionJournal on the same directory, so this checks what was written
    // to disk and not what kept holds in memory.
    QCOMPARE(ActionJournal(f.state.path()).read().actions.size(), 1);
    QCOMPARE(f.kept->actions().size(), 1);

    QVERIFY(f.standIn.setRefusing(false));
    QVERIFY(f.drain());
    QVERIFY(ActionJournal(f.state.path()).read().actions.isEmpty());
    const auto posts = f.requestsTo(Route::StartTimer);
    // The record was not cleared, so a count of 1 also shows that the try made while the service
    // refused is not in it.
    QCOMPARE(posts.size(), 1);
    const QJsonObject body = ServiceFixture::object(posts.first().body);
    QCOMPARE(body.value(u"start"_s).toString(), start.at); // the press, not the sending
    QVERIFY(!body.contains(u"end"_s));
    QCOMPARE(body.value(u"description"_s).toString(), u"Sketch <i>the</i> loop"_s);
    // The service gives the entry its id only now; the stop below needs it to name its entry.
    const QString made = f.standIn.timeEntries().first().toObject().value(u"id"_s).toString();

    // The stop of that entry, kept in turn.
    QVERIFY(f.standIn.setRefusing(true));
    const KeptAction stop = KeptAction::stop(minutesAgo(10), u"ws-1"_s, made);
    QCOMPARE(f.submit(stop).outcome, Outcome::Kept);
    QVERIFY(!f.drain()); // still down: still kept
    QVERIFY(f.standIn.setRefusing(false));
    QVERIFY(f.drain());
    QVERIFY(f.drain()); // nothing left: nothing sent
    const auto puts = f.requestsTo(Route::StopTimer);
    // Three drains ran since the stop was kept, one against a refusing service and one with an
    // empty journal, and still only one request went out.
    QCOMPARE(puts.size(), 1);
    QCOMPARE(ServiceFixture::object(puts.first().body).value(u"end"_s).toString(), stop.at);
    QCOMPARE(f.standIn.timeEntries().size(), 1);
}

void KeptActionsTest::shouldSendAStartAndItsStopAsOneEntry()
{
    KeptFixture f;
    QVERIFY(f.standIn.setRefusing(true));
    const KeptAction start = aStart(minutesAgo(40));
    // The start has no entry yet, so the stop names none and belongs to the start kept before it.
    const KeptAction stop = KeptAction::stop(minutesAgo(5), u"ws-1"_s, std::nullopt);
    QCOMPARE(f.submit(start).outcome, Outcome::Kept);
    QCOMPARE(f.submit(stop).outcome, Outcome::Kept);
    QVERIFY(f.standIn.setRefusing(false));
    f.standIn.clearRequests();
    QVERIFY(f.drain());

    QCOMPARE(f.requestsTo(Route::StartTimer).size(), 1);
    // Both actions travel in one request: the start is sent with its end already set, 40 to 5
    // minutes ago, so no separate stop is needed.
    QCOMPARE(f.requestsTo(Route::StopTimer).size(), 0);
    QCOMPARE(f.standIn.timeEntries().size(), 1);
    const QJsonObject interval = f.standIn.timeEntries().first().toObject().value(u"timeInterval"_s).toObject();
    QCOMPARE(interval.value(u"start"_s).toString(), start.at);
    QCOMPARE(interval.value(u"end"_s).toString(), stop.at);
}

void KeptActionsTest::shouldNotMakeAnEntryTwiceWhenItsReplyWasLost_data()
{
    QTest::addColumn<bool>("madeBeforeTheLoss");
    QTest::newRow("made, the reply lost") << true;
    QTest::newRow("lost before it was made") << false;
}

void KeptActionsTest::shouldNotMakeAnEntryTwiceWhenItsReplyWasLost()
{
    QFETCH(bool, madeBeforeTheLoss);
    KeptFixture f;
    StandInService::Script lost;
    lost.applyThenClose = madeBeforeTheLoss;
    lost.closeWithoutReply = !madeBeforeTheLoss;
    f.standIn.script(Route::StartTimer, lost);
    const KeptAction start = aStart(minutesAgo(1));
    QCOMPARE(f.submit(start).outcome, Outcome::Kept);
    QCOMPARE(f.requestsTo(Route::StartTimer).size(), 1); // one exchange, never resent by the network layer

    // Lets the drain's requests be answered normally instead of being lost as well.
    f.standIn.clearScripts();
    QVERIFY(f.drain());
    // The list is read first; the POST goes again only when no entry was made.
    QCOMPARE(f.requestsTo(Route::StartTimer).size(), madeBeforeTheLoss ? 1 : 2);
    QCOMPARE(f.standIn.timeEntries().size(), 1);
    QCOMPARE(f.standIn.timeEntries().first().toObject().value(u"timeInterval"_s).toObject().value(u"start"_s).toString(),
             start.at);
}

void KeptActionsTest::shouldKeepOnlyWhatALaterTryMayChange_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfterHeader");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<std::optional<std::chrono::seconds>>("retryAfter");
    using Wait = std::optional<std::chrono::seconds>;
    // The header's 120 has to come back from retryAfter() as 120 seconds; the rows without a
    // header expect no value at all.
    QTest::newRow("503 with Retry-After") << 503 << QByteArray("120") << Outcome::Kept << Wait(120s);
    QTest::newRow("429 without") << 429 << QByteArray() << Outcome::Kept << Wait();
    QTest::newRow("500") << 500 << QByteArray() << Outcome::Kept << Wait();
    // Sending the same body or key again would be refused again, so these two rows expect the
    // action not to be kept.
    QTest::newRow("400: a refused body") << 400 << QByteArray() << Outcome::Refused << Wait();
    QTest::newRow("401: a wrong key") << 401 << QByteArray() << Outcome::Refused << Wait();
}

void KeptActionsTest::shouldKeepOnlyWhatALaterTryMayChange()
{
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfterHeader);
    QFETCH(Outcome, outcome);
    QFETCH(std::optional<std::chrono::seconds>, retryAfter);
    KeptFixture f;
    StandInService::Script answer{.status = status};
    if (!retryAfterHeader.isEmpty())
        answer.headers = {{"Retry-After", retryAfterHeader}};
    f.standIn.script(Route::StartTimer, answer);

    const KeptActions::Result result = f.submit(aStart(minutesAgo(2)));
    QCOMPARE(result.outcome, outcome);
    // The wait is asked of kept, not of the result, as it concerns the next try and not this one
    // action.
    QCOMPARE(f.kept->retryAfter(), retryAfter);
    // A refused action must not stay in the journal, or each later drain would send it again.
    QCOMPARE(ActionJournal(f.state.path()).read().actions.size(), outcome == Outcome::Kept ? 1 : 0);
    // The message has to name the status, as in "400"; only 401 may be worded without it.
    if (outcome == Outcome::Refused)
        QVERIFY(result.message.contains(QString::number(status)) || status == 401);
}

void KeptActionsTest::shouldDropAStopWhoseEntryChangedOnTheService()
{
    KeptFixture f;
    // The entry started 60 minutes ago and is running when the two stops, at 20 and 15 minutes
    // ago, are kept for it.
    f.standIn.setTimeEntries({entry(u"e-1"_s, minutesAgo(60), std::nullopt)});
    QVERIFY(f.standIn.setRefusing(true));
    QCOMPARE(f.submit(KeptAction::stop(minutesAgo(20), u"ws-1"_s, u"e-1"_s)).outcome, Outcome::Kept);
    QCOMPARE(f.submit(KeptAction::stop(minutesAgo(15), u"ws-1"_s, u"e-1"_s)).outcome, Outcome::Kept);

    // Meanwhile someone ended it on the service at another time.
    const QString theirEnd = minutesAgo(30);
    f.standIn.setTimeEntries({entry(u"e-1"_s, minutesAgo(60), theirEnd)});
    QVERIFY(f.standIn.setRefusing(false));
    // Attached after both submissions, so the count below covers only what the drain tells.
    QSignalSpy told(f.kept.get(), &KeptActions::told);
    // Dropping an action settles it, so the drain reports success although it sends no stop.
    QVERIFY(f.drain());
    QCOMPARE(f.requestsTo(Route::StopTimer).size(), 0); // their end stands
    QCOMPARE(f.standIn.timeEntries().first().toObject().value(u"timeInterval"_s).toObject().value(u"end"_s).toString(),
             theirEnd);
    QCOMPARE(told.count(), 2); // each dropped stop, once
    QVERIFY(told.first().first().toString().startsWith(u"The stop at "_s));
}

void KeptActionsTest::shouldTellOfAStartSentWhileAnotherRan()
{
    KeptFixture f;
    QVERIFY(f.standIn.setRefusing(true));
    QCOMPARE(f.submit(aStart(minutesAgo(10))).outcome, Outcome::Kept);
    f.standIn.setTimeEntries({entry(u"other"_s, minutesAgo(5), std::nullopt, u"Started <b>elsewhere</b>"_s)});
    QVERIFY(f.standIn.setRefusing(false));
    QSignalSpy told(f.kept.get(), &KeptActions::told);
    QVERIFY(f.drain());
    QCOMPARE(f.requestsTo(Route::StartTimer).size(), 1); // the service decides what it means
    QCOMPARE(told.count(), 1);
    // The other entry's description must appear in the message as written, markup included.
    QVERIFY(told.first().first().toString().contains(u"Started <b>elsewhere</b>"_s));
}

void KeptActionsTest::shouldTakeActionsOneAtATime()
{
    // A start and a stop pressed at once: the stop waits for the start's
    // entry, and ends it.
    KeptFixture f;
    // Neither task is waited for here, so the stop is submitted while the start may still be on
    // its way.
    auto first = startTask(f.kept->submit(aStart(minutesAgo(3))));
    auto second = startTask(f.kept->submit(KeptAction::stop(minutesAgo(1), u"ws-1"_s, std::nullopt)));
    QTRY_VERIFY(first->finished && second->finished);
    QCOMPARE(first->value->outcome, Outcome::Done);
    QVERIFY2(second->value->outcome == Outcome::Done, qPrintable(second->value->message));
    QCOMPARE(f.standIn.timeEntries().size(), 1);
    QVERIFY(!f.standIn.timeEntries().first().toObject().value(u"timeInterval"_s).toObject().value(u"end"_s).isNull());
    QList<std::optional<Route>> routes;
    for (const auto &request : f.standIn.requests())
        routes.append(request.route);
    // The order is the point: the start goes out first, then the list is read, and only then the
    // stop, which was given no entry id.
    QCOMPARE(routes, (QList<std::optional<Route>>{Route::StartTimer, Route::TimeEntries, Route::StopTimer}));
}

void KeptActionsTest::shouldKeepAtOnceBehindAnUnansweredAction()
{
    // A connection that hangs: the first press waits for the time limit, the
    // next one is kept at once behind it, and both go when it answers.
    KeptFixture f;
    // Short limits, 400 ms idle and 2 s in all, keep the hanging request from holding up the test
    // for long.
    f.client = std::make_unique<TallivoService>(
        f.keychain, TallivoService::Options{.baseUrl = f.standIn.baseUrl(),
                                            .extraCaCertificates = StandInService::caCertificates(),
                                            .idleTimeout = 400ms,
                                            .totalTimeout = 2s});
    // KeptActions works with the client it was built with, so a new one is made for the
    // replacement, on the same journal directory.
    f.kept = std::make_unique<KeptActions>(ActionJournal(f.state.path()), *f.client, &theUser);
    f.standIn.script(Route::StartTimer, {.stall = true});
    QCOMPARE(f.submit(aStart(minutesAgo(3))).outcome, Outcome::Kept);
    // The count after the first try is the baseline; the second submission must leave it as it is.
    const qsizetype tried = f.standIn.requests().size();
    QCOMPARE(f.submit(KeptAction::stop(minutesAgo(1), u"ws-1"_s, std::nullopt)).outcome, Outcome::Kept);
    QCOMPARE(f.standIn.requests().size(), tried); // not tried: no time limit waited for

    f.standIn.clearScripts();
    QVERIFY(f.drain());
    QCOMPARE(f.standIn.timeEntries().size(), 1);
    QVERIFY(!f.standIn.timeEntries().first().toObject().value(u"timeInterval"_s).toObject().value(u"end"_s).isNull());
}

// applied() is tested as a plain function of a day and a list of actions, without a service,
// journal or event loop.
void KeptActionsTest::shouldShowKeptActionsOverTheServicesDay()
{
    TimeEntry running;
    running.id = u"e-1"_s;
    running.timeInterval.start = minutesAgo(60);
    const KeptAction stop = KeptAction::stop(minutesAgo(30), u"ws-1"_s, u"e-1"_s);
    const KeptAction start = aStart(minutesAgo(30));
    const KeptAction stopOfStart = KeptAction::stop(minutesAgo(10), u"ws-1"_s, std::nullopt);

    // The stop ends e-1, which ran from 60 to 30 minutes ago, and the start takes its place as the
    // running entry. The day's list stays at one entry, since the kept start joins it only once
    // stopped.
    KeptActions::Day day = KeptActions::applied({.running = running, .today = {running}}, {stop, start});
    QVERIFY(day.running && KeptActions::isKeptEntry(*day.running));
    QCOMPARE(day.running->timeInterval.start, start.at);
    QCOMPARE(day.running->description, start.description);
    QCOMPARE(day.today.size(), 1);
    QCOMPARE(day.today.first().timeInterval.end, std::optional<QString>(stop.at));

    day = KeptActions::applied({.running = running, .today = {running}}, {stop, start, stopOfStart});
    QVERIFY(!day.running);
    QCOMPARE(day.today.size(), 2);
    // The stopped start, 30 to 10 minutes ago, comes ahead of the older e-1.
    QCOMPARE(day.today.first().timeInterval.end, std::optional<QString>(stopOfStart.at));

    // A stop of another entry than the one running leaves it running.
    day = KeptActions::applied({.running = running, .today = {}}, {KeptAction::stop(minutesAgo(1), u"ws-1"_s, u"e-0"_s)});
    QCOMPARE(day.running, std::optional<TimeEntry>(running));
}

void KeptActionsTest::shouldOutliveAKilledProgram()
{
    KeptFixture f;
    QVERIFY(f.standIn.setRefusing(true));
    // Held as text because the same string goes to the child's command line and is compared with
    // the entry's start at the end.
    const QString at = minutesAgo(7);
    QProcess program;
    // Runs this test's own executable; main() recognises the child by --keep and the number of
    // arguments.
    program.start(QCoreApplication::applicationFilePath(),
                  {u"--keep"_s, f.state.path(), f.standIn.baseUrl(), StandInService::caCertificateFile(),
                   f.keychain.service(), at});
    QVERIFY(program.waitForStarted());
    QByteArray said;
    // The macro evaluates its expression again on each try, so output arriving in pieces adds up
    // in said until the word is complete.
    QTRY_VERIFY2_WITH_TIMEOUT((said += program.readAllStandardOutput()).contains("kept"),
                              qPrintable(QString::fromUtf8(said + program.readAllStandardError())), 15000);
    ::kill(pid_t(program.processId()), SIGKILL);
    // The child must be gone before the drain below works on the same journal directory.
    QVERIFY(program.waitForFinished());

    QVERIFY(f.standIn.setRefusing(false));
    // f.kept was built before the child wrote its action, so the drain has to find it in the
    // journal and cannot rely on what was read at construction.
    QVERIFY(f.drain());
    QCOMPARE(f.standIn.timeEntries().size(), 1);
    QCOMPARE(f.standIn.timeEntries().first().toObject().value(u"timeInterval"_s).toObject().value(u"start"_s).toString(), at);
}

// Written by hand because the executable has two roles. The application object comes first, as
// both need an event loop.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // Seven arguments are the program's name, --keep and the five values keepAndWait() reads, so
    // its indexes up to 6 are in range.
    if (arguments.size() == 7 && arguments.at(1) == u"--keep"_s)
        return keepAndWait(arguments);
    KeptActionsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "KeptActionsTest.moc"
