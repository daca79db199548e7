#include "ServiceFixture.h"
#include "TestSessionServices.h"

#include "app/SingleInstance.h"
#include "app/TallivoMenuApp.h"
#include "app/commands/CommandEndpoint.h"
#include "app/commands/CommandRunner.h"
#include "journal/ActionJournal.h"

#include <QDBusPendingCall>
#include "app/tray/MenuBarLabel.h"
#include "model/Instant.h"
#include "ui/menubar/MenuBarController.h"
#include "ui/menubar/MenuBarView.h"

#include <QDBusConnection>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
using Route = StandInService::Route;
using Routes = QList<std::optional<Route>>;

// Builds one time entry as the service would send it, with its times relative to the current
// moment. A negative endedSecondsAgo asks for a running entry, whose end is JSON null.
QJsonObject entry(const QString &id, const QString &description, const std::optional<QString> &projectId,
                  qint64 endedSecondsAgo, bool billable = false)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Finished entries start five minutes before their end; the running one (a
    // negative count) began a minute ago.
    const bool running = endedSecondsAgo < 0;
    // With 60 an entry ran from 360 to 60 seconds ago, with 600 from 900 to 600 seconds ago. The
    // count alone therefore decides which entry ended last.
    const QDateTime start = running ? now.addSecs(-60) : now.addSecs(-endedSecondsAgo - 300);
    QJsonObject object{
        {u"id"_s, id},
        {u"description"_s, description},
        {u"timeInterval"_s,
         QJsonObject{{u"start"_s, Instant::format(start)},
                     {u"end"_s, running ? QJsonValue(QJsonValue::Null)
                                        : QJsonValue(Instant::format(now.addSecs(-endedSecondsAgo)))}}},
        {u"billable"_s, billable},
        {u"userId"_s, u"user-1"_s},
        {u"workspaceId"_s, u"ws-1"_s}};
    // Without a project the key is left out, not written as null.
    if (projectId)
        object.insert(u"projectId"_s, *projectId);
    return object;
}

enum class Day
{
    Idle,        // two finished entries, the latest on Website and billable
    Running,     // the same and one running
    OldestFirst, // Idle, listed the other way round
};

// The lists are newest first, save for OldestFirst, which swaps the two finished entries so that a
// test can tell "first in the list" from "ended last".
QJsonArray entriesOf(Day day)
{
    QJsonArray entries;
    if (day == Day::Running)
        entries.append(entry(u"run"_s, u"Draw"_s, std::nullopt, -1));
    if (day == Day::OldestFirst)
        entries.append(entry(u"earlier"_s, u"Review"_s, std::nullopt, 600));
    // Billable, while the project in the fixture is not. A start that copies this entry must send
    // true, and that can come only from the entry.
    entries.append(entry(u"latest"_s, u"Sketch the loop"_s, u"p-1"_s, 60, true));
    if (day != Day::OldestFirst)
        entries.append(entry(u"earlier"_s, u"Review"_s, std::nullopt, 600));
    return entries;
}

// The stand-in with a user, a project and a day; the keyring set up.
struct CommandFixture : ServiceFixture
{
    explicit CommandFixture(Day day, bool configured = true)
    {
        standIn.setUser(sampleUser());
        standIn.setProjects(u"ws-1"_s, QJsonArray{QJsonObject{{u"id"_s, u"p-1"_s},
                                                               {u"name"_s, u"Website"_s},
                                                               {u"color"_s, u"#E91E63"_s},
                                                               {u"archived"_s, false},
                                                               {u"billable"_s, false},
                                                               {u"workspaceId"_s, u"ws-1"_s}}});
        standIn.setTimeEntries(entriesOf(day));
        if (configured) {
            storeKey();
            keychain.saveWorkspaceId(u"ws-1"_s);
        }
    }

    // The kinds of request in the order they arrived since the last clearRequests, whether a
    // command or the running program sent them.
    Routes routes() const
    {
        Routes routes;
        for (const auto &request : standIn.requests())
            routes.append(request.route);
        return routes;
    }

    // Runs the command to its end; the exit status, or -1 when it did not end.
    int run(const QStringList &arguments, const QDBusConnection &bus = QDBusConnection::sessionBus())
    {
        // A usage error gives 2 before any runner exists. Its text is dropped here, so err stays
        // empty in that case.
        QString error;
        const std::optional<Command> command = Command::parse(arguments, &error);
        if (!command)
            return 2;
        // The runner gets the fixture's own client and keyring. Passing a bus other than the
        // default lets a test send the command from a separate connection to a program in the same
        // process.
        CommandRunner runner([this]() -> TallivoService & { return *client; }, keychain, bus,
                             {.out =
                                  [this](const QString &line) {
                                      // Returning false tells the runner that the line could not
                                      // be delivered. The refused line is not kept, so out holds
                                      // only what a reader would have received.
                                      if (outClosed)
                                          return false;
                                      out.append(line);
                                      return true;
                                  },
                              .err = [this](const QString &line) { err.append(line); }});
        const auto outcome = awaitTask(runner.run(*command), limit);
        return outcome.value ? *outcome.value : -1;
    }

    QStringList out;
    QStringList err;
    // The reader of the standard output has gone: a follower ends at its next line.
    bool outClosed = false;
    // How long run waits for a command. A test with --follow has to close the output well before
    // this, or run gives -1.
    std::chrono::milliseconds limit = std::chrono::seconds(20);
};

// The running program, with the well-known name and its commands on the
// session bus; commands come from a connection of their own.
struct RunningProgram
{
    // Shares the fixture's client and keyring, so the program's own requests appear in the
    // fixture's routes as well. The tests declare the fixture first, which keeps it alive until
    // the program is gone.
    explicit RunningProgram(CommandFixture &f)
        : program(*f.client, f.keychain, QDBusConnection::sessionBus(), QDBusConnection::sessionBus())
    {
        // False when the name could not be claimed. Tests check it before sending, as a command
        // would otherwise reach another owner of the name or run on its own.
        owned = program.serveOn(instance) == SingleInstance::Claim::Owned;
    }

    TallivoMenuApp program;
    SingleInstance instance;
    bool owned = false;
    // A named connection has its own unique address on the bus, so the program sees these calls as
    // coming from another peer.
    QDBusConnection commandBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"commands"_s);
};
} // namespace

// The tests that start a program claim the same well-known name in turn, so each has to let go of
// its program before the next one begins.
class CommandRunnerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldRunEachCommandOnItsOwn_data();
    void shouldRunEachCommandOnItsOwn();
    void shouldKeepWhatTheServiceDidNotAnswer();
    void shouldTakeTwoTogglesInTurn();
    void shouldSendCommandsToTheRunningProgram();
    void shouldFollowTheRunningProgramWithoutRequests();
    void shouldFollowTheProgramAsItComesAndGoes();
    void shouldToggleBackToTheEntryJustStopped();
    void shouldServeCommandsOnceTheNameShows();
};

void CommandRunnerTest::shouldRunEachCommandOnItsOwn_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Day>("day");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("out"); // the one line printed, or none
    QTest::addColumn<QString>("err");
    QTest::addColumn<Routes>("routes");
    // The body of the start it sent: description, projectId, billable.
    QTest::addColumn<QStringList>("started");

    // For rows that send no start; an empty list makes the test skip the check of the request
    // body.
    const QStringList none;
    QTest::newRow("status, idle") << QStringList{u"status"_s} << Day::Idle << true << 0 << u"idle"_s << QString()
                                  << Routes{Route::User, Route::TimeEntries} << none;
    // The entry began a minute ago, hence 1:00. The test allows a few seconds more, since the real
    // clock is used.
    QTest::newRow("status, running")
        << QStringList{u"status"_s} << Day::Running << true << 0 << u"1:00 Draw"_s << QString()
        << Routes{Route::User, Route::TimeEntries} << none;
    QTest::newRow("status --json")
        << QStringList{u"status"_s, u"--json"_s} << Day::Idle << true << 0
        << uR"({"alt":"idle","class":"idle","text":"idle","tooltip":"No timer running"})"_s << QString()
        << Routes{Route::User, Route::TimeEntries} << none;
    // Status treats this as an answer and prints it to the standard output, yet exits with 1. The
    // same text from start, below, goes to the error output.
    QTest::newRow("status, not set up")
        << QStringList{u"status"_s} << Day::Idle << false << 1 << u"API key not configured"_s << QString()
        << Routes{} << none;
    // The project is found although the case differs. A start needs neither the user nor the day's
    // entries, so the list of projects is the one thing read first.
    QTest::newRow("start with a project by name")
        << QStringList{u"start"_s, u"Write"_s, u"it"_s, u"--project"_s, u"website"_s} << Day::Idle << true << 0
        << QString() << QString() << Routes{Route::Projects, Route::StartTimer}
        << QStringList{u"Write it"_s, u"p-1"_s, u"false"_s};
    // The name is resolved before anything is sent: no StartTimer follows, so a misspelt project
    // does not lead to an entry without one.
    QTest::newRow("start, an unknown project")
        << QStringList{u"start"_s, u"--project"_s, u"Nope"_s} << Day::Idle << true << 1 << QString()
        << u"No project named \"Nope\""_s << Routes{Route::Projects} << none;
    QTest::newRow("start, not set up") << QStringList{u"start"_s} << Day::Idle << false << 1 << QString()
                                       << u"API key not configured"_s << Routes{} << none;
    QTest::newRow("stop") << QStringList{u"stop"_s} << Day::Running << true << 0 << QString() << QString()
                          << Routes{Route::User, Route::TimeEntries, Route::StopTimer} << none;
    QTest::newRow("stop, nothing runs") << QStringList{u"stop"_s} << Day::Idle << true << 1 << QString()
                                        << u"No timer running"_s << Routes{Route::User, Route::TimeEntries}
                                        << none;
    // The new entry takes description, project and the billable flag from the one that ended last.
    QTest::newRow("continue") << QStringList{u"continue"_s} << Day::Idle << true << 0 << QString() << QString()
                              << Routes{Route::User, Route::TimeEntries, Route::StartTimer}
                              << QStringList{u"Sketch the loop"_s, u"p-1"_s, u"true"_s};
    QTest::newRow("continue: the entry that ended last, not the list's first")
        << QStringList{u"continue"_s} << Day::OldestFirst << true << 0 << QString() << QString()
        << Routes{Route::User, Route::TimeEntries, Route::StartTimer}
        << QStringList{u"Sketch the loop"_s, u"p-1"_s, u"true"_s};
    // Refused after looking, with no start sent, so the running entry is left as it is.
    QTest::newRow("continue, one runs") << QStringList{u"continue"_s} << Day::Running << true << 1 << QString()
                                        << u"A timer is already running"_s
                                        << Routes{Route::User, Route::TimeEntries} << none;
    QTest::newRow("toggle, idle: continues")
        << QStringList{u"toggle"_s} << Day::Idle << true << 0 << QString() << QString()
        << Routes{Route::User, Route::TimeEntries, Route::StartTimer}
        << QStringList{u"Sketch the loop"_s, u"p-1"_s, u"true"_s};
    // The entries are read twice, once more than by a plain stop.
    QTest::newRow("toggle, running: stops")
        << QStringList{u"toggle"_s} << Day::Running << true << 0 << QString() << QString()
        << Routes{Route::User, Route::TimeEntries, Route::TimeEntries, Route::StopTimer} << none;
}

void CommandRunnerTest::shouldKeepWhatTheServiceDidNotAnswer()
{
    // No program runs: the command keeps its action in the journal, says so
    // and succeeds; the next command sends it first.
    CommandFixture f(Day::Idle);
    QVERIFY(f.standIn.setRefusing(true));
    QCOMPARE(f.run({u"start"_s, u"Offline"_s}), 0);
    QCOMPARE(f.err, QStringList{CommandEndpoint::keptText()});
    // A fresh ActionJournal finds the action, so it is stored outside the runner that kept it,
    // where a later command can pick it up.
    QCOMPARE(ActionJournal().read().actions.size(), 1);
    (void)f.run({u"status"_s});
    QVERIFY2(f.out.value(0).endsWith(u" (not sent yet)"_s), qPrintable(f.out.value(0)));

    QVERIFY(f.standIn.setRefusing(false));
    // Drops the note from the first command; otherwise the check for an empty err after the stop
    // would fail.
    f.err.clear();
    // One command does two things here: it sends the kept start, then stops the entry this made.
    // Had the start not gone first, nothing would be running and stop would exit with 1.
    QCOMPARE(f.run({u"stop"_s}), 0);
    QVERIFY(f.err.isEmpty());
    QVERIFY(ActionJournal().read().actions.isEmpty());
    const QJsonObject made = f.standIn.timeEntries().first().toObject();
    QCOMPARE(made.value(u"description"_s).toString(), u"Offline"_s);
    QVERIFY(!made.value(u"timeInterval"_s).toObject().value(u"end"_s).isNull());
    // Counted over the whole test: the kept start reached the service once, with no repeat from
    // the later commands.
    QCOMPARE(f.routes().count(Route::StartTimer), 1);
}

void CommandRunnerTest::shouldTakeTwoTogglesInTurn()
{
    // Two toggles at once (a key pressed twice): the second sees the first's
    // start, and stops it. Never two entries.
    CommandFixture f(Day::Idle);
    RunningProgram running(f);
    QVERIFY(running.owned);
    // Calls the bus method directly, because run waits for its command to end and could not have
    // two under way.
    const auto toggle = [&running] {
        return running.commandBus.asyncCall(QDBusMessage::createMethodCall(
            SingleInstance::serviceName.toString(), CommandEndpoint::objectPath.toString(),
            CommandEndpoint::interfaceName.toString(), u"Toggle"_s));
    };
    // Both calls leave before either is answered. Handled side by side, both could find no timer
    // and start one each.
    QDBusPendingCall first = toggle();
    QDBusPendingCall second = toggle();
    // The wait keeps the event loop turning. The program lives in this same thread, so a blocking
    // wait for the replies would keep it from answering.
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished() && second.isFinished(), 10000);
    QVERIFY2(!first.isError(), qPrintable(first.error().message()));
    QVERIFY2(!second.isError(), qPrintable(second.error().message()));
    QCOMPARE(f.routes().count(Route::StartTimer), 1);
    QCOMPARE(f.routes().count(Route::StopTimer), 1);
    QCOMPARE(running.program.appState().timerState(), TimerState::idle());
}

void CommandRunnerTest::shouldRunEachCommandOnItsOwn()
{
    QFETCH(QStringList, arguments);
    QFETCH(Day, day);
    QFETCH(bool, configured);
    QFETCH(int, exitStatus);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(Routes, routes);
    QFETCH(QStringList, started);

    CommandFixture f(day, configured);
    const int status = f.run(arguments);
    // Checked first and with the error output in its message, as a wrong exit status is best
    // explained by what the command printed.
    QVERIFY2(status == exitStatus, qPrintable(u"exit %1: %2"_s.arg(status).arg(f.err.join(u" | "_s))));
    // A running entry's time goes on while the command runs (slowly, under
    // the sanitizers): up to five seconds more is the same answer.
    static const QRegularExpression elapsed(u"^(\\d+):(\\d\\d) "_s);
    const QRegularExpressionMatch expectedTime = elapsed.match(out);
    // Applies only when the expected line begins with a time, such as "1:00 Draw". JSON and plain
    // texts must match to the letter.
    if (f.out.size() == 1 && expectedTime.hasMatch()) {
        const QRegularExpressionMatch actualTime = elapsed.match(f.out.first());
        const auto seconds = [](const QRegularExpressionMatch &m) {
            return m.captured(1).toInt() * 60 + m.captured(2).toInt();
        };
        // For "1:03 Draw" against "1:00 Draw" the drift is 63 - 60 = 3. A line without a time
        // gives -1, which the next check turns down.
        const int drift = actualTime.hasMatch() ? seconds(actualTime) - seconds(expectedTime) : -1;
        if (drift >= 0 && drift <= 5 && f.out.first().mid(actualTime.capturedLength()) ==
                                            out.mid(expectedTime.capturedLength()))
            f.out = QStringList{out};
    }
    QCOMPARE(f.out, out.isEmpty() ? QStringList() : QStringList{out});
    QCOMPARE(f.err, err.isEmpty() ? QStringList() : QStringList{err});
    QCOMPARE(f.routes(), routes);
    // In the rows that set started, StartTimer is the last route, so the last request holds the
    // body. A missing projectId would read as an empty string.
    if (!started.isEmpty()) {
        const QJsonObject body = QJsonDocument::fromJson(f.standIn.requests().last().body).object();
        QCOMPARE((QStringList{body.value(u"description"_s).toString(), body.value(u"projectId"_s).toString(),
                              body.value(u"billable"_s).toBool() ? u"true"_s : u"false"_s}),
                 started);
    }
}

void CommandRunnerTest::shouldSendCommandsToTheRunningProgram()
{
    CommandFixture f(Day::Idle);
    RunningProgram running(f);
    QVERIFY(running.owned);
    QVERIFY(running.commandBus.isConnected());
    TallivoMenuApp &program = running.program;

    // The first status is the user asking: the program looks, then answers.
    QCOMPARE(f.run({u"status"_s}, running.commandBus), 0);
    QCOMPARE(f.out, QStringList{u"idle"_s});
    // The program's look includes the projects, unlike status run on its own. Later steps depend
    // on them being in the store.
    QCOMPARE(f.routes(), (Routes{Route::User, Route::Projects, Route::TimeEntries}));
    // Later ones answer from its store.
    f.standIn.clearRequests();
    QCOMPARE(f.run({u"status"_s, u"--json"_s}, running.commandBus), 0);
    QCOMPARE(QJsonDocument::fromJson(f.out.last().toUtf8()).object().value(u"class"_s).toString(), u"idle"_s);
    QCOMPARE(f.routes(), Routes{});

    // A start goes through the program: the bar ticks at once.
    QCOMPARE(f.run({u"start"_s, u"Write"_s, u"--project"_s, u"Website"_s}, running.commandBus), 0);
    // Read without waiting: by the time the command has ended, the store must already show the
    // timer. The label may follow a little later, hence the retry below.
    QCOMPARE(program.appState().timerState().kind(), TimerState::Kind::Running);
    QTRY_COMPARE(program.label().symbolName(), u"clock.fill"_s);
    // The start is the first request, with no Projects before it: "Website" was turned into p-1
    // from what the program had loaded.
    QCOMPARE(f.routes().value(0), std::optional(Route::StartTimer));
    QCOMPARE(QJsonDocument::fromJson(f.standIn.requests().at(0).body).object().value(u"projectId"_s).toString(),
             u"p-1"_s);
    QCOMPARE(f.err, QStringList());

    // Toggle stops it; stopping again fails with the panel's text.
    QTRY_COMPARE(f.standIn.requests().size(), 4); // the start's own load cycle
    // Waiting for the four requests above, the start and three of the reload, lets the toggle act
    // on settled data.
    QCOMPARE(f.run({u"toggle"_s}, running.commandBus), 0);
    QCOMPARE(program.appState().timerState(), TimerState::idle());
    // Leaves time for the reload after the stop, so the next command does not run into it.
    QTest::qWait(300);
    QCOMPARE(f.run({u"stop"_s}, running.commandBus), 1);
    QCOMPARE(f.err, QStringList{u"No timer running"_s});

    // Continue starts the latest entry again.
    QTest::qWait(300);
    // Clears the earlier start from the list; the search below would otherwise find that one.
    f.standIn.clearRequests();
    QCOMPARE(f.run({u"continue"_s}, running.commandBus), 0);
    QCOMPARE(program.appState().timerState().kind(), TimerState::Kind::Running);
    const auto start = std::find_if(f.standIn.requests().begin(), f.standIn.requests().end(),
                                    [](const auto &request) { return request.route == Route::StartTimer; });
    QVERIFY(start != f.standIn.requests().end());
    // "Write" ended a moment ago and so comes after "Sketch the loop", which ended a minute before
    // the test began.
    QCOMPARE(QJsonDocument::fromJson(start->body).object().value(u"description"_s).toString(), u"Write"_s);

    // Show opens the panel.
    QCOMPARE(f.run({u"show"_s}, running.commandBus), 0);
    QTRY_VERIFY(program.panel().isVisible());
    program.panel().hide();
}

void CommandRunnerTest::shouldFollowTheRunningProgramWithoutRequests()
{
    CommandFixture f(Day::Running);
    auto running = std::make_unique<RunningProgram>(f);
    QVERIFY(running->owned);
    // Makes the program load its data before the requests are cleared, so that the final check
    // covers the following alone.
    QCOMPARE(f.run({u"status"_s}, running->commandBus), 0); // the program has looked
    f.out.clear();
    f.standIn.clearRequests();

    // Follows until nothing reads its lines any more.
    QTimer::singleShot(2600, [&] { f.outClosed = true; });
    // Status 1 is how a follower ends when its output closes; -1 would mean that it went on past
    // the limit. The connection is its own, apart from the one that asked for the first status.
    QCOMPARE(f.run({u"status"_s, u"--follow"_s}, QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                                                u"follower"_s)),
             1);
    QCOMPARE(f.err, QStringList());
    // A line a second, each a new time of the running entry.
    QVERIFY2(f.out.size() >= 2 && f.out.size() <= 4, qPrintable(f.out.join(u'|')));
    // removeDuplicates returns how many lines it took out, so 0 means that no line was repeated.
    QCOMPARE(f.out.removeDuplicates(), 0);
    for (const QString &line : std::as_const(f.out))
        QVERIFY2(line.endsWith(u" Draw"_s), qPrintable(line));
    // Neither the follower nor the program asked the service while the lines went out.
    QCOMPARE(f.routes(), Routes{});
}

void CommandRunnerTest::shouldFollowTheProgramAsItComesAndGoes()
{
    // A bar started at login: its follower is there before the program.
    CommandFixture f(Day::Running);
    std::unique_ptr<RunningProgram> running;
    // These three mark positions in f.out at the moment of each event, so that the checks at the
    // end can tell which lines came before and after it.
    qsizetype linesBeforeTheProgram = -1;
    qsizetype linesWhenStopped = -1;
    qsizetype linesWhenItQuit = -1;
    QTimer::singleShot(1500, [&] {
        // The timers fire while run waits further down, since its wait keeps the event loop going.
        // These first lines come from a follower with no program to ask.
        linesBeforeTheProgram = f.out.size();
        running = std::make_unique<RunningProgram>(f);
    });
    // A stop made through the program shows within a moment, not at the
    // follower's own next look a minute later.
    QTimer::singleShot(4000, [&] {
        // Noted before the stop, so the search for "idle" begins with the lines that follow it.
        linesWhenStopped = f.out.size();
        running->program.controller().stopTimer();
    });
    // The program quits: the follower goes on by itself and sees a timer
    // started elsewhere.
    QTimer::singleShot(6000, [&] {
        // Noted before the program goes. The new list is set afterwards, so a running entry seen
        // from here on was read by the follower itself.
        linesWhenItQuit = f.out.size();
        running.reset();
        f.standIn.setTimeEntries(entriesOf(Day::Running));
    });
    QTimer::singleShot(9000, [&] { f.outClosed = true; });
    // Longer than the 9 seconds after which the output closes, with room for the follower to
    // notice at its next line.
    f.limit = std::chrono::seconds(15);
    QCOMPARE(f.run({u"status"_s, u"--follow"_s}, QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                                                u"follower"_s)),
             1);
    QCOMPARE(f.err, QStringList());

    QVERIFY2(linesBeforeTheProgram >= 1, qPrintable(f.out.join(u'|')));
    for (qsizetype i = 0; i < linesBeforeTheProgram; ++i)
        QVERIFY2(f.out.at(i).endsWith(u" Draw"_s), qPrintable(f.out.join(u'|')));
    // "idle" has to appear between the stop and the quit, about two seconds. indexOf gives -1 when
    // it is missing, which the first half of the check catches.
    const qsizetype idle = f.out.indexOf(u"idle"_s, linesWhenStopped);
    QVERIFY2(idle >= 0 && idle < linesWhenItQuit, qPrintable(f.out.join(u'|')));
    // Starts at the lines written after the program quit, because the earlier ones end in " Draw"
    // as well.
    const auto runningAgain = std::find_if(f.out.cbegin() + linesWhenItQuit, f.out.cend(),
                                           [](const QString &line) { return line.endsWith(u" Draw"_s); });
    QVERIFY2(runningAgain != f.out.cend(), qPrintable(f.out.join(u'|')));
}

void CommandRunnerTest::shouldToggleBackToTheEntryJustStopped()
{
    CommandFixture f(Day::Running);
    // The day's list puts an older entry before the one that ended last.
    f.standIn.setTimeEntries(QJsonArray{entry(u"run"_s, u"Acceptance run"_s, std::nullopt, -1),
                                        entry(u"older"_s, u"Write report"_s, std::nullopt, 900),
                                        entry(u"old"_s, u"Call the bank"_s, std::nullopt, 300)});
    RunningProgram running(f);
    QVERIFY(running.owned);
    QCOMPARE(f.run({u"status"_s}, running.commandBus), 0); // the program has looked

    // The reload after the stop has not landed when the second toggle comes.
    f.standIn.script(Route::TimeEntries, {.delay = std::chrono::milliseconds(2500)});
    // From here the list holds only what the two toggles cause, so the first StartTimer found
    // belongs to the second toggle.
    f.standIn.clearRequests();
    QCOMPARE(f.run({u"toggle"_s}, running.commandBus), 0);
    QVERIFY(f.routes().contains(Route::StopTimer));
    QCOMPARE(running.program.appState().timerState(), TimerState::idle());
    // Far shorter than the 2.5 seconds by which the day's list is delayed, so the next toggle
    // comes while the reload is still open.
    QTest::qWait(200);
    QCOMPARE(f.run({u"toggle"_s}, running.commandBus), 0);
    const auto start = std::find_if(f.standIn.requests().begin(), f.standIn.requests().end(),
                                    [](const auto &request) { return request.route == Route::StartTimer; });
    QVERIFY(start != f.standIn.requests().end());
    // The store must remember the stop by itself. The list as loaded before would offer "Write
    // report" as its first finished entry or "Call the bank" as the one that ended last.
    QCOMPARE(QJsonDocument::fromJson(start->body).object().value(u"description"_s).toString(), u"Acceptance run"_s);

    // With the day loaded again, the list tells the same.
    f.standIn.clearScripts();
    QTRY_VERIFY(running.program.appState().timerState().isRunning());
    QTest::qWait(300);
    // Stops the entry that the second toggle started, which leaves two finished entries named
    // "Acceptance run".
    QCOMPARE(f.run({u"toggle"_s}, running.commandBus), 0);
    // True once the reloaded day has arrived: the three entries from the beginning and the one
    // started here, each with an end.
    const auto allEnded = [&] {
        const QList<TimeEntry> &day = running.program.appState().todayEntries();
        return day.size() == 4 && std::all_of(day.begin(), day.end(), [](const TimeEntry &e) {
                   return e.timeInterval.end.has_value();
               });
    };
    QTRY_VERIFY(allEnded());
    f.standIn.clearRequests();
    // The same question again, now answered from the loaded list instead of from the stop just
    // made.
    QCOMPARE(f.run({u"continue"_s}, running.commandBus), 0);
    const auto again = std::find_if(f.standIn.requests().begin(), f.standIn.requests().end(),
                                    [](const auto &request) { return request.route == Route::StartTimer; });
    QVERIFY(again != f.standIn.requests().end());
    QCOMPARE(QJsonDocument::fromJson(again->body).object().value(u"description"_s).toString(), u"Acceptance run"_s);
}

void CommandRunnerTest::shouldServeCommandsOnceTheNameShows()
{
    // A key bound to toggle, pressed at login: a command may come the moment
    // the name shows on the bus, and must find the commands there.
    CommandFixture f(Day::Idle);
    // Built by hand, not through RunningProgram, whose constructor already calls serveOn: the
    // signal has to be connected before the name is claimed.
    TallivoMenuApp program(*f.client, f.keychain, QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
    SingleInstance instance;
    // Three outcomes: unset if the signal did not come, false if it came before the commands were
    // registered, true if they were in place.
    std::optional<bool> commandsServedWhenNamed;
    connect(&instance, &SingleInstance::nameClaimed, this, [&] {
        // Looks at the object path from within the signal, at the moment the name is claimed. A
        // check after serveOn returns would miss a wrong order.
        commandsServedWhenNamed =
            QDBusConnection::sessionBus().objectRegisteredAt(CommandEndpoint::objectPath.toString()) == &program.commands();
    });
    QCOMPARE(program.serveOn(instance), SingleInstance::Claim::Owned);
    QCOMPARE(commandsServedWhenNamed, std::optional(true));
    // A new connection plays the early key press, with no pause after the claim.
    QCOMPARE(f.run({u"status"_s}, QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"at-login"_s)), 0);
    QCOMPARE(f.out, QStringList{u"idle"_s});
}

// Starts a GUI application, which the program's label and panel need, unlike a test of text alone.
QTEST_MAIN(CommandRunnerTest)
#include "CommandRunnerTest.moc"
