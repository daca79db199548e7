#include "ServiceFixture.h"

#include "model/AppState.h"
#include "model/Instant.h"
#include "ui/menubar/MenuBarController.h"

#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {
using Route = StandInService::Route;

QJsonObject project(const QString &id)
{
    return {{u"id"_s, id},          {u"name"_s, id},        {u"color"_s, u"#E91E63"_s},
            {u"archived"_s, false}, {u"billable"_s, false}, {u"workspaceId"_s, u"ws-1"_s}};
}

QString sinceStartOfToday(qint64 seconds)
{
    return Instant::format(QDate::currentDate().startOfDay().addSecs(seconds));
}

QJsonObject entry(const QString &id, const QString &start, const std::optional<QString> &end)
{
    return {
        {u"id"_s, id},
        {u"timeInterval"_s,
         QJsonObject{{u"start"_s, start}, {u"end"_s, end ? QJsonValue(*end) : QJsonValue(QJsonValue::Null)}}},
        {u"billable"_s, false},
        {u"userId"_s, u"user-1"_s},
        {u"workspaceId"_s, u"ws-1"_s}};
}

// Entries of today: two finished and, when asked, a running one (started a
// minute after midnight, so it is today's whatever the time).
QJsonArray todaysEntries(bool withRunning)
{
    QJsonArray entries{entry(u"done-1"_s, sinceStartOfToday(0), sinceStartOfToday(30))};
    if (withRunning)
        entries.append(entry(u"running"_s, sinceStartOfToday(60), std::nullopt));
    entries.append(entry(u"done-2"_s, sinceStartOfToday(0), sinceStartOfToday(10)));
    return entries;
}

// The pause between an open panel's cycles in these tests: short, and long
// beside a cycle against the stand-in on the loopback.
constexpr std::chrono::milliseconds refreshPause{250};

// The stand-in and the keyring set up for a configured user, with a controller.
struct ControllerFixture : ServiceFixture
{
    explicit ControllerFixture(bool configured = true)
    {
        standIn.setUser(sampleUser());
        standIn.setProjects(u"ws-1"_s, QJsonArray{project(u"p-1"_s), project(u"p-2"_s)});
        standIn.setTimeEntries(todaysEntries(false));
        if (configured) {
            storeKey();
            keychain.saveWorkspaceId(u"ws-1"_s);
        }
    }

    // Runs one load cycle to its end.
    void load() { (void)awaitTask(controller.loadData()); }

    qsizetype count(Route route) const
    {
        return std::count_if(standIn.requests().begin(), standIn.requests().end(),
                             [route](const auto &request) { return request.route == route; });
    }

    AppState state;
    MenuBarController controller{state, *client, keychain, MenuBarPauses{.refresh = refreshPause}};
};
} // namespace

class MenuBarControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldSendNothingWithoutCredentials_data();
    void shouldSendNothingWithoutCredentials();
    void shouldFillTheStoreFromOneCycle_data();
    void shouldFillTheStoreFromOneCycle();
    void shouldKeepOldDataWhenACycleFails();
    void shouldLoadOnceWhileIdleHoweverLongThePanelStaysOpen();
    void shouldReloadAboutEverySecondWhileRunning();
    void shouldKeepWhatTheServiceSaysStillHolds();
    void shouldStopLoadingWhenThePanelCloses();
    void shouldLeaveTheStoreAloneWhenClosingCutsACycleShort();
    void shouldStartWithTheTypedFields_data();
    void shouldStartWithTheTypedFields();
    void shouldKeepTheTypedTextWhenStartFails();
    void shouldStartNothingWithoutWorkspace();
    void shouldStopAndReload();
    void shouldLoadTheUserBeforeAStop();
    void shouldLetTheLastFinishingCycleDecide();
    void shouldNotLetAnOlderListUndoAStartOrStop_data();
    void shouldNotLetAnOlderListUndoAStartOrStop();
    void shouldSettleAfterABurstOfRefreshes();
    void shouldSurviveDestructionWithTasksInFlight();

    // Beyond the open panel.
    void shouldFollowTheServiceWhileThePanelIsClosed();
    void shouldLookAgainWhenAskedAfterAWhile();
    void shouldSendNothingWhileClosedWithTheBackgroundCycleOff();
    void shouldShowActionsKeptWhileTheServiceIsDown();
    void shouldReadTheKeyringOnlyWhenItMayHaveChanged();
    void shouldContinueAnEntry_data();
    void shouldContinueAnEntry();
};

void MenuBarControllerTest::shouldSendNothingWithoutCredentials_data()
{
    QTest::addColumn<bool>("key");
    QTest::addColumn<bool>("workspace");
    QTest::newRow("nothing stored") << false << false;
    QTest::newRow("key without workspace") << true << false;
    QTest::newRow("workspace without key") << false << true;
}

void MenuBarControllerTest::shouldSendNothingWithoutCredentials()
{
    QFETCH(bool, key);
    QFETCH(bool, workspace);
    ControllerFixture f(false);
    if (key)
        f.storeKey();
    if (workspace)
        f.keychain.saveWorkspaceId(u"ws-1"_s);
    f.state.setIsConfigured(true);

    f.load();
    QCOMPARE(f.state.isConfigured(), false);
    QCOMPARE(f.state.timerState(), TimerState::loading()); // as it was
    QVERIFY(f.standIn.requests().isEmpty());

    // Nor does opening the panel contact the service, not even to connect.
    f.state.setIsConfigured(true);
    f.controller.panelShown();
    QTRY_COMPARE(f.state.isConfigured(), false);
    QTest::qWait(300); // room for a handshake on loopback
    f.controller.panelHidden();
    QCOMPARE(f.standIn.connectionsAccepted(), 0);
    QVERIFY(f.standIn.requests().isEmpty());
}

void MenuBarControllerTest::shouldFillTheStoreFromOneCycle_data()
{
    QTest::addColumn<bool>("runningToday");
    QTest::addColumn<bool>("runningSinceYesterday");
    QTest::addColumn<QString>("expectedRunning"); // empty for idle
    QTest::newRow("a timer runs") << true << false << u"running"_s;
    QTest::newRow("idle") << false << false << QString();
    // The first entry without an end in the whole list runs, even when it
    // started before midnight and so is not among today's entries.
    QTest::newRow("a timer runs since yesterday") << false << true << u"yesterday"_s;
    QTest::newRow("yesterday's comes first in the list") << true << true << u"yesterday"_s;
}

void MenuBarControllerTest::shouldFillTheStoreFromOneCycle()
{
    QFETCH(bool, runningToday);
    QFETCH(bool, runningSinceYesterday);
    QFETCH(QString, expectedRunning);
    ControllerFixture f;
    QJsonArray entries = todaysEntries(runningToday);
    // Yesterday's entries are never among today's, finished or not.
    entries.prepend(entry(u"yesterday"_s, sinceStartOfToday(-3600),
                          runningSinceYesterday ? std::nullopt : std::optional(sinceStartOfToday(-1800))));
    // A second entry without an end, later in the list, is not the running one.
    if (runningToday)
        entries.append(entry(u"running-later"_s, sinceStartOfToday(120), std::nullopt));
    f.standIn.setTimeEntries(entries);

    f.load();
    QCOMPARE(f.state.isConfigured(), true);
    QVERIFY(f.state.user());
    QCOMPARE(f.state.user()->name, u"Ada"_s);
    QCOMPARE(f.state.projects().size(), 2);
    QCOMPARE(f.state.todayEntries().size(), runningToday ? 4 : 2);
    QVERIFY(std::none_of(f.state.todayEntries().begin(), f.state.todayEntries().end(),
                         [](const TimeEntry &e) { return e.id == u"yesterday"_s; }));
    if (!expectedRunning.isEmpty()) {
        QCOMPARE(f.state.timerState().kind(), TimerState::Kind::Running);
        QCOMPARE(f.state.timerState().entry().id, expectedRunning);
    } else {
        QCOMPARE(f.state.timerState(), TimerState::idle());
    }

    const auto &requests = f.standIn.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(0).route, std::optional<Route>(Route::User));
    QCOMPARE(requests.at(1).path, "/api/v1/workspaces/ws-1/projects");
    QCOMPARE(requests.at(2).path, "/api/v1/workspaces/ws-1/user/user-1/time-entries");
}

void MenuBarControllerTest::shouldKeepOldDataWhenACycleFails()
{
    ControllerFixture f;
    f.load();
    QCOMPARE(f.state.timerState(), TimerState::idle());
    const auto user = f.state.user();
    const auto projects = f.state.projects();
    const auto entries = f.state.todayEntries();

    QJsonObject changedUser = ServiceFixture::sampleUser();
    changedUser.insert(u"name"_s, u"Changed"_s);
    f.standIn.setUser(changedUser);
    f.standIn.script(Route::Projects, {.status = 500});
    f.load();
    QCOMPARE(f.state.timerState(), TimerState::error(u"Server error: 500"_s));
    QCOMPARE(f.state.user(), user); // although the user request succeeded
    QCOMPARE(f.state.projects(), projects);
    QCOMPARE(f.state.todayEntries(), entries);
    QCOMPARE(f.state.isConfigured(), true);
    QCOMPARE(f.count(Route::TimeEntries), 1); // the third request of the failed cycle was not sent
}

void MenuBarControllerTest::shouldLoadOnceWhileIdleHoweverLongThePanelStaysOpen()
{
    ControllerFixture f;
    f.controller.panelShown();
    QTRY_COMPARE(f.state.timerState(), TimerState::idle());
    QTest::qWait(5 * refreshPause.count());
    QCOMPARE(f.standIn.requests().size(), 3);
    f.controller.panelHidden();
}

void MenuBarControllerTest::shouldReloadAboutEverySecondWhileRunning()
{
    ControllerFixture f;
    f.standIn.setTimeEntries(todaysEntries(true));
    QElapsedTimer clock;
    clock.start();
    f.controller.panelShown();
    QTRY_VERIFY_WITH_TIMEOUT(f.count(Route::User) >= 3, 8000);
    const qint64 elapsed = clock.elapsed();
    f.controller.panelHidden();
    // Three cycles: at once, and after two pauses.
    QVERIFY2(elapsed >= 2 * refreshPause.count() - 50, qPrintable(QString::number(elapsed)));
    QCOMPARE(f.state.timerState().kind(), TimerState::Kind::Running);
}

void MenuBarControllerTest::shouldKeepWhatTheServiceSaysStillHolds()
{
    ControllerFixture f;
    f.standIn.setTimeEntries(todaysEntries(true));
    f.controller.panelShown();
    QTRY_VERIFY_WITH_TIMEOUT(f.count(Route::TimeEntries) >= 1, 5000);
    QTRY_COMPARE(f.state.timerState().kind(), TimerState::Kind::Running);
    const TimerState running = f.state.timerState();
    const QList<TimeEntry> today = f.state.todayEntries();
    const QList<Project> projects = f.state.projects();

    // The cycles after the first are answered "not modified", with no body:
    // the store holds what it held, the very lists the first cycle read.
    QTRY_VERIFY_WITH_TIMEOUT(f.count(Route::TimeEntries) >= 3, 8000);
    f.controller.panelHidden();
    QTRY_VERIFY(f.standIn.notModifiedSent() >= 6);
    QCOMPARE(f.state.timerState(), running);
    QCOMPARE(f.state.todayEntries(), today);
    QCOMPARE(f.state.todayEntries().constData(), today.constData());
    QCOMPARE(f.state.projects().constData(), projects.constData());
    QCOMPARE(f.state.user()->name, u"Ada"_s);

    // Settings changed the key or the workspace: the next look asks afresh.
    f.standIn.clearRequests();
    f.controller.forgetCredentials();
    f.controller.refresh();
    QTRY_COMPARE(f.count(Route::TimeEntries), qsizetype(1));
    for (const StandInService::RecordedRequest &request : f.standIn.requests())
        QVERIFY2(!request.header("If-None-Match"), request.path.constData());
}

void MenuBarControllerTest::shouldStopLoadingWhenThePanelCloses()
{
    ControllerFixture f;
    f.standIn.setTimeEntries(todaysEntries(true));
    f.controller.panelShown();
    QTRY_COMPARE(f.state.timerState().kind(), TimerState::Kind::Running);
    QTRY_COMPARE_WITH_TIMEOUT(f.standIn.requests().size(), 3, 3000);
    f.controller.panelHidden(); // during the pause after the first cycle

    QTest::qWait(5 * refreshPause.count());
    QCOMPARE(f.standIn.requests().size(), 3);
    QCOMPARE(f.state.timerState().kind(), TimerState::Kind::Running);
}

void MenuBarControllerTest::shouldLeaveTheStoreAloneWhenClosingCutsACycleShort()
{
    ControllerFixture f;
    f.standIn.setTimeEntries(todaysEntries(true));
    f.load();
    QCOMPARE(f.state.timerState().kind(), TimerState::Kind::Running);
    f.standIn.clearRequests();

    f.standIn.script(Route::Projects, {.stall = true});
    QSignalSpy notified(&f.state, &AppState::objectWillChange);
    f.controller.panelShown();
    QTRY_COMPARE(f.count(Route::Projects), qsizetype(1));
    f.controller.panelHidden();

    QTest::qWait(5 * refreshPause.count());
    QCOMPARE(f.state.timerState().kind(), TimerState::Kind::Running); // not an error
    QCOMPARE(notified.size(), 1); // only isConfigured, at the cycle's start
    QCOMPARE(f.standIn.requests().size(), 2);
}

void MenuBarControllerTest::shouldStartWithTheTypedFields_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<std::optional<QString>>("projectId");
    QTest::addColumn<QStringList>("keys");

    QTest::newRow("nothing typed, no project")
        << QString() << std::optional<QString>() << QStringList{u"billable"_s, u"start"_s};
    QTest::newRow("two blanks, sent unchanged")
        << u"  "_s << std::optional<QString>() << QStringList{u"billable"_s, u"description"_s, u"start"_s};
    QTest::newRow("text and project")
        << u"Writing"_s << std::optional<QString>(u"p-2"_s)
        << QStringList{u"billable"_s, u"description"_s, u"projectId"_s, u"start"_s};
}

void MenuBarControllerTest::shouldStartWithTheTypedFields()
{
    QFETCH(QString, description);
    QFETCH(std::optional<QString>, projectId);
    QFETCH(QStringList, keys);
    ControllerFixture f;
    f.controller.setDescription(description);
    f.controller.setSelectedProjectId(projectId);

    f.controller.startTimer();
    QCOMPARE(f.state.timerState(), TimerState::loading());   // a fresh store, until the start ends
    QTRY_COMPARE(f.count(Route::TimeEntries), qsizetype(1)); // the cycle after the start
    QTRY_COMPARE(f.state.timerState().kind(), TimerState::Kind::Running);

    const auto &start = f.standIn.requests().at(0);
    QCOMPARE(start.route, std::optional<Route>(Route::StartTimer));
    const QJsonObject body = QJsonDocument::fromJson(start.body).object();
    QCOMPARE(body.keys(), keys);
    QCOMPARE(body.value(u"billable"_s), QJsonValue(false));
    if (!description.isEmpty())
        QCOMPARE(body.value(u"description"_s).toString(), description);
    QCOMPARE(f.controller.description(), QString());       // cleared after the start
    QCOMPARE(f.controller.selectedProjectId(), projectId); // kept
    QCOMPARE(f.state.timerState().entry().id, u"entry-1"_s);
    QCOMPARE(f.standIn.requests().size(), 4); // the start, then one load cycle
}

void MenuBarControllerTest::shouldKeepTheTypedTextWhenStartFails()
{
    ControllerFixture f;
    f.controller.setDescription(u"Reading"_s);
    f.standIn.script(Route::StartTimer, {.status = 403});
    f.controller.startTimer();
    QTRY_COMPARE(f.state.timerState(), TimerState::error(u"Server error: 403"_s));
    QTest::qWait(300);
    QCOMPARE(f.controller.description(), u"Reading"_s);
    QCOMPARE(f.standIn.requests().size(), 1); // no load cycle follows
}

void MenuBarControllerTest::shouldStartNothingWithoutWorkspace()
{
    ControllerFixture f(false);
    f.storeKey();
    f.controller.startTimer();
    f.controller.stopTimer();
    QTest::qWait(200);
    QCOMPARE(f.state.timerState(), TimerState::loading());
    QVERIFY(f.standIn.requests().isEmpty());
}

void MenuBarControllerTest::shouldStopAndReload()
{
    ControllerFixture f;
    f.standIn.setTimeEntries(todaysEntries(true));
    f.load();
    f.standIn.clearRequests();

    QList<TimerState::Kind> kinds;
    connect(&f.state, &AppState::objectWillChange, this, [&] { kinds.append(f.state.timerState().kind()); });
    f.controller.stopTimer();
    QTRY_COMPARE(f.state.timerState(), TimerState::idle()); // before the load cycle that follows
    QTRY_COMPARE(f.standIn.requests().size(), 5);           // list and update, then one load cycle
    QTRY_COMPARE(f.state.todayEntries().size(), 3);
    QCOMPARE(f.state.timerState(), TimerState::idle());
    QCOMPARE(kinds.first(), TimerState::Kind::Running); // seen as the stop began
    QCOMPARE(kinds.at(1), TimerState::Kind::Loading);

    const auto &requests = f.standIn.requests();
    QCOMPARE(requests.at(0).route, std::optional<Route>(Route::TimeEntries));
    QCOMPARE(requests.at(1).route, std::optional<Route>(Route::StopTimer));
    QCOMPARE(requests.at(1).path, "/api/v1/workspaces/ws-1/time-entries/running");
}

void MenuBarControllerTest::shouldLoadTheUserBeforeAStop()
{
    // A stop asked for before anything was loaded (the menu, a command).
    ControllerFixture f;
    f.standIn.setTimeEntries(todaysEntries(true));
    f.controller.stopTimer();
    QTRY_COMPARE(f.state.timerState(), TimerState::idle());
    QTRY_VERIFY(f.standIn.requests().size() >= 3);
    QList<std::optional<Route>> routes;
    for (const auto &request : f.standIn.requests().mid(0, 3))
        routes.append(request.route);
    QCOMPARE(routes, (QList<std::optional<Route>>{Route::User, Route::TimeEntries, Route::StopTimer}));
}

void MenuBarControllerTest::shouldLetTheLastFinishingCycleDecide()
{
    ControllerFixture f;
    const QByteArray slowProjects = QJsonDocument(QJsonArray{project(u"slow"_s)}).toJson();
    const QByteArray fastProjects = QJsonDocument(QJsonArray{project(u"fast"_s)}).toJson();

    f.standIn.script(Route::Projects, {.body = slowProjects, .delay = 700ms});
    f.controller.refresh(); // the slow cycle
    QTRY_COMPARE(f.count(Route::Projects), qsizetype(1));
    f.standIn.script(Route::Projects, {.body = fastProjects});
    f.controller.refresh(); // the fast cycle, starting later and finishing first
    QTRY_COMPARE(f.state.projects().size(), 1);
    QCOMPARE(f.state.projects().at(0).id, u"fast"_s);

    QTRY_COMPARE(f.count(Route::TimeEntries), qsizetype(2));
    QTRY_COMPARE(f.state.projects().at(0).id, u"slow"_s);
}

void MenuBarControllerTest::shouldNotLetAnOlderListUndoAStartOrStop_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("stop while a cycle waits for its list") << true;
    QTest::newRow("start while a cycle waits for its list") << false;
}

void MenuBarControllerTest::shouldNotLetAnOlderListUndoAStartOrStop()
{
    QFETCH(bool, stop);
    ControllerFixture f;
    f.standIn.setTimeEntries(todaysEntries(stop));
    f.load();
    QCOMPARE(f.state.timerState().isRunning(), stop);

    // The refresh's list is answered late, with the entries as they were when
    // it was asked for; every later list is answered as usual.
    const QByteArray before = QJsonDocument(todaysEntries(stop)).toJson();
    int lists = 0;
    connect(&f.standIn, &StandInService::requestReceived, this, [&](const auto &request) {
        if (request.route != Route::TimeEntries)
            return;
        if (++lists == 1)
            f.standIn.script(Route::TimeEntries, {.body = before, .delay = 1500ms});
        else
            f.standIn.clearScript(Route::TimeEntries);
    });
    f.controller.refresh();
    QTRY_COMPARE(lists, 1);

    if (stop)
        f.controller.stopTimer();
    else
        f.controller.startTimer();
    // The action and the cycle after it are done long before the old list arrives.
    const TimerState::Kind expected = stop ? TimerState::Kind::Idle : TimerState::Kind::Running;
    QTRY_COMPARE(lists, stop ? 3 : 2); // a stop looks up the running entry first
    QTRY_COMPARE(f.count(Route::Projects), qsizetype(3));
    QTest::qWait(300); // for the action's own cycle to write
    QCOMPARE(f.state.timerState().kind(), expected);
    QSignalSpy notified(&f.state, &AppState::objectWillChange);
    QTest::qWait(1800);
    QCOMPARE(f.state.timerState().kind(), expected);
    QCOMPARE(notified.size(), 0); // the late cycle wrote nothing at all
}

void MenuBarControllerTest::shouldSettleAfterABurstOfRefreshes()
{
    ControllerFixture f;
    f.standIn.setTimeEntries(todaysEntries(true));
    QSignalSpy notified(&f.state, &AppState::objectWillChange);
    for (int click = 0; click < 20; ++click)
        f.controller.refresh();

    // Every click ran its own cycle to the end, and then nothing more happens.
    QTRY_COMPARE_WITH_TIMEOUT(f.count(Route::TimeEntries), qsizetype(20), 20000);
    QTRY_COMPARE(f.state.todayEntries().size(), 3);
    QTest::qWait(300);
    const qsizetype settled = notified.size();
    QTest::qWait(500);
    QCOMPARE(notified.size(), settled);
    QCOMPARE(f.standIn.requests().size(), 60);
    QCOMPARE(f.state.isConfigured(), true);
    QCOMPARE(f.state.user()->name, u"Ada"_s);
    QCOMPARE(f.state.projects().size(), 2);
    QCOMPARE(f.state.timerState().kind(), TimerState::Kind::Running);
    QCOMPARE(f.state.timerState().entry().id, u"running"_s);
}

void MenuBarControllerTest::shouldSurviveDestructionWithTasksInFlight()
{
    ServiceFixture service;
    service.storeKey();
    service.keychain.saveWorkspaceId(u"ws-1"_s);
    service.standIn.setUser(ServiceFixture::sampleUser());
    service.standIn.script(Route::Projects, {.stall = true});
    service.standIn.script(Route::StartTimer, {.delay = 300ms});
    AppState state;
    {
        MenuBarController controller(state, *service.client, service.keychain);
        controller.panelShown();
        controller.refresh();
        controller.startTimer();
        QTRY_VERIFY(std::any_of(service.standIn.requests().begin(), service.standIn.requests().end(),
                                [](const auto &request) { return request.route == Route::StartTimer; }));
    }
    // The stalled cycles end with the controller, the start's reply arrives later:
    // none of them may touch the store.
    QSignalSpy notified(&state, &AppState::objectWillChange);
    QTest::qWait(800);
    QCOMPARE(notified.size(), 0);
}

void MenuBarControllerTest::shouldFollowTheServiceWhileThePanelIsClosed()
{
    ControllerFixture f;
    MenuBarController controller{f.state, *f.client, f.keychain,
                                 MenuBarPauses{.refresh = refreshPause,
                                               .background = 300ms,
                                               .idleBackground = 300ms,
                                               .catchUpMin = 0ms,
                                               .catchUpMax = 50ms,
                                               .firstBackoff = 100ms}};
    QSignalSpy asked(&controller, &MenuBarController::firstAsked);

    // Nothing before the user first asks, however long the program runs.
    QTest::qWait(800);
    QCOMPARE(f.standIn.connectionsAccepted(), 0);
    controller.catchUp(); // a wake before that is no reason either
    QTest::qWait(300);
    QCOMPARE(f.standIn.connectionsAccepted(), 0);

    controller.panelShown();
    QTRY_COMPARE(f.state.timerState(), TimerState::idle());
    QCOMPARE(asked.count(), 1);
    controller.panelHidden();

    // A timer started elsewhere shows within a cycle, and so does its stop.
    f.standIn.setTimeEntries(todaysEntries(true));
    QTRY_VERIFY_WITH_TIMEOUT(f.state.timerState().isRunning(), 3000);
    f.standIn.setTimeEntries(todaysEntries(false));
    QTRY_COMPARE_WITH_TIMEOUT(f.state.timerState(), TimerState::idle(), 3000);

    // A failed cycle keeps what the store knew and says since when it could
    // not update; the next one mends it.
    f.standIn.script(Route::TimeEntries, {.status = 503});
    QTRY_VERIFY_WITH_TIMEOUT(f.state.staleNote().startsWith(u"Could not update since "_s), 3000);
    QVERIFY(f.state.staleNote().endsWith(u": Server error: 503"_s));
    QCOMPARE(f.state.timerState(), TimerState::idle());
    f.standIn.clearScripts();
    QTRY_VERIFY_WITH_TIMEOUT(f.state.staleNote().isEmpty(), 3000);
    QCOMPARE(f.state.timerState(), TimerState::idle());
    // A wrong key will not mend itself: that shows at once.
    f.standIn.script(Route::TimeEntries, {.status = 401});
    QTRY_COMPARE_WITH_TIMEOUT(f.state.timerState(), TimerState::error(u"Invalid API key"_s), 3000);
    f.standIn.clearScripts();
    QTRY_COMPARE_WITH_TIMEOUT(f.state.timerState(), TimerState::idle(), 3000);

    // Nobody looks (a locked screen): nothing; back, one look a moment later.
    controller.setUnwatched(true);
    QTest::qWait(200);
    f.standIn.clearRequests();
    QTest::qWait(900);
    QCOMPARE(f.standIn.requests().size(), 0);
    controller.catchUp(); // a network's return while locked waits too
    QTest::qWait(200);
    QCOMPARE(f.standIn.requests().size(), 0);
    controller.setUnwatched(false);
    QTRY_VERIFY(f.count(Route::TimeEntries) >= 1);

    // The open panel's loop replaces the background cycles: idle, it loads once.
    controller.panelShown();
    QTRY_VERIFY(f.count(Route::TimeEntries) > 0);
    QTest::qWait(200);
    QVERIFY(!f.state.timerState().isRunning());
    f.standIn.clearRequests();
    QTest::qWait(900);
    QCOMPARE(f.standIn.requests().size(), 0);
    controller.panelHidden();
    QCOMPARE(asked.count(), 1);
}

void MenuBarControllerTest::shouldLookAgainWhenAskedAfterAWhile()
{
    ControllerFixture f;
    MenuBarController controller{f.state, *f.client, f.keychain,
                                 MenuBarPauses{.refresh = refreshPause,
                                               .background = 1h,
                                               .catchUpMin = 0ms,
                                               .catchUpMax = 50ms,
                                               .fresh = 600ms}};
    // The menu's opening is the user asking: a cycle.
    controller.menuOpened();
    QTRY_COMPARE(f.count(Route::TimeEntries), qsizetype(1));
    // Opened again a moment later: the store is fresh enough.
    controller.menuOpened();
    QTest::qWait(200);
    QCOMPARE(f.count(Route::User), qsizetype(1));
    // After a while, and after waking, it looks again.
    QTest::qWait(600);
    controller.menuOpened();
    QTRY_COMPARE(f.count(Route::TimeEntries), qsizetype(2));
    controller.catchUp();
    QTRY_COMPARE(f.count(Route::TimeEntries), qsizetype(3));
}

void MenuBarControllerTest::shouldSendNothingWhileClosedWithTheBackgroundCycleOff()
{
    ControllerFixture f;
    MenuBarController controller{f.state, *f.client, f.keychain,
                                 MenuBarPauses{.refresh = refreshPause,
                                               .background = 300ms,
                                               .idleBackground = 300ms,
                                               .catchUpMin = 0ms,
                                               .catchUpMax = 50ms,
                                               .fresh = 100ms}};
    controller.setBackgroundAllowed(false);
    controller.panelShown();
    QTRY_COMPARE(f.state.timerState(), TimerState::idle());
    controller.panelHidden();
    QTest::qWait(200);
    f.standIn.clearRequests();

    // No minute's cycle, no look when the menu opens or the computer wakes.
    controller.menuOpened();
    controller.catchUp();
    QTest::qWait(1000);
    QCOMPARE(f.standIn.requests().size(), 0);

    // What the user runs still runs; and turned on again, the cycles come back.
    controller.refresh();
    QTRY_COMPARE(f.count(Route::TimeEntries), qsizetype(1));
    controller.setBackgroundAllowed(true);
    QTRY_VERIFY_WITH_TIMEOUT(f.count(Route::TimeEntries) >= 2, 3000);
}

void MenuBarControllerTest::shouldShowActionsKeptWhileTheServiceIsDown()
{
    ControllerFixture f;
    f.standIn.setTimeEntries(todaysEntries(true));
    f.load();
    QVERIFY(f.standIn.setRefusing(true));

    // The away answer, a start and its stop, all while the service is down:
    // each shows as done at once, and is said to wait.
    const QDateTime awaySince = QDateTime::currentDateTimeUtc().addSecs(-120);
    f.state.setAwayQuestion(AwayQuestion{.entryId = u"running"_s, .since = awaySince,
                                         .until = QDateTime::currentDateTimeUtc()});
    f.controller.answerAway(true);
    QTRY_COMPARE(f.state.timerState(), TimerState::idle());
    QCOMPARE(f.state.unsentActions().size(), 1);
    f.controller.setDescription(u"Offline <b>work</b>"_s);
    f.controller.startTimer();
    QTRY_VERIFY(f.state.timerState().isRunning());
    QCOMPARE(f.state.timerState().entry().description, std::optional<QString>(u"Offline <b>work</b>"_s));
    QVERIFY(f.state.timerState().entry().elapsedSeconds() <= 2); // runs from the press
    const auto stopped = awaitTask(f.controller.stop());
    QVERIFY(stopped.value);
    QCOMPARE(*stopped.value, std::optional<QString>());
    QCOMPARE(f.state.timerState(), TimerState::idle());
    QCOMPARE(f.state.unsentActions().size(), 3);
    QCOMPARE(f.state.todayEntries().first().description, std::optional<QString>(u"Offline <b>work</b>"_s));

    // A look while it is still down changes nothing of that.
    f.controller.refresh();
    QTest::qWait(300);
    QCOMPARE(f.state.unsentActions().size(), 3);

    // Back: the next cycle sends them in order, each once.
    QVERIFY(f.standIn.setRefusing(false));
    f.standIn.clearRequests();
    f.load();
    QVERIFY(f.state.unsentActions().isEmpty());
    QCOMPARE(f.count(Route::StopTimer), qsizetype(1));
    QCOMPARE(f.count(Route::StartTimer), qsizetype(1));
    const QJsonArray entries = f.standIn.timeEntries();
    const auto interval = [&entries](const QString &id) {
        for (const QJsonValue &value : entries) {
            if (value[u"id"_s].toString() == id)
                return value[u"timeInterval"_s].toObject();
        }
        return QJsonObject();
    };
    QCOMPARE(interval(u"running"_s).value(u"end"_s).toString(), Instant::format(awaySince));
    QCOMPARE(entries.size(), 4);
    QVERIFY(!entries.first()[u"timeInterval"_s][u"end"_s].isNull()); // the start went out with its end
    QCOMPARE(f.state.timerState(), TimerState::idle());
}

void MenuBarControllerTest::shouldReadTheKeyringOnlyWhenItMayHaveChanged()
{
    ControllerFixture f;
    MenuBarController controller{f.state, *f.client, f.keychain,
                                 MenuBarPauses{.refresh = refreshPause,
                                               .background = 200ms,
                                               .idleBackground = 200ms}};
    controller.menuOpened();
    QTRY_COMPARE(f.state.timerState(), TimerState::idle());
    // Gone from the keyring behind the program's back: the closed panel's
    // cycles go on with what they read, and send that key.
    f.keychain.deleteApiKey();
    f.standIn.clearRequests();
    QTRY_VERIFY_WITH_TIMEOUT(f.count(Route::TimeEntries) >= 2, 3000);
    QVERIFY(f.state.isConfigured());
    QCOMPARE(f.standIn.requests().last().header("X-Api-Key"), std::optional<QByteArray>(f.apiKey.toUtf8()));
    // Settings changed something: the next cycle reads the keyring.
    f.storeKey();
    f.keychain.saveWorkspaceId(u"ws-2"_s);
    QTest::qWait(500);
    QVERIFY(!f.standIn.requests().last().path.contains("ws-2"));
    controller.forgetCredentials();
    QTRY_VERIFY_WITH_TIMEOUT(f.standIn.requests().last().path.contains("ws-2"), 3000);
    // The user's own look (the panel's, the menu's) reads it too.
    f.keychain.deleteApiKey();
    controller.refresh();
    QTRY_VERIFY(!f.state.isConfigured());
}

void MenuBarControllerTest::shouldContinueAnEntry_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("stopStatus"); // 0 for the normal answer
    QTest::addColumn<QList<std::optional<Route>>>("routes");
    QTest::newRow("idle: one start")
        << false << 0 << QList<std::optional<Route>>{Route::StartTimer, Route::User};
    QTest::newRow("running: the stop first")
        << true << 0
        << QList<std::optional<Route>>{Route::TimeEntries, Route::StopTimer, Route::StartTimer, Route::User};
    QTest::newRow("running, the stop refused: nothing starts")
        << true << 400 << QList<std::optional<Route>>{Route::TimeEntries, Route::StopTimer};
}

void MenuBarControllerTest::shouldContinueAnEntry()
{
    QFETCH(bool, running);
    QFETCH(int, stopStatus);
    QFETCH(QList<std::optional<Route>>, routes);
    ControllerFixture f;
    f.standIn.setTimeEntries(todaysEntries(running));
    f.load();
    f.standIn.clearRequests();
    if (stopStatus)
        f.standIn.script(Route::StopTimer, {.status = stopStatus});
    QSignalSpy failed(&f.controller, &MenuBarController::actionFailed);

    TimeEntry earlier;
    earlier.id = u"done-1"_s;
    earlier.description = u"Review <b>it</b>"_s;
    earlier.projectId = u"p-2"_s;
    earlier.billable = true;
    const auto outcome = awaitTask(f.controller.continueWith(earlier));
    QVERIFY(outcome.finished && outcome.value);
    const std::optional<QString> failure = *outcome.value;

    QTRY_VERIFY(f.standIn.requests().size() >= routes.size());
    QList<std::optional<Route>> seen;
    for (const auto &request : f.standIn.requests().mid(0, routes.size()))
        seen.append(request.route);
    QCOMPARE(seen, routes);
    if (stopStatus) {
        QCOMPARE(failure, std::optional<QString>(u"Server error: 400"_s));
        QCOMPARE(failed.count(), 1);
        QTest::qWait(200);
        QCOMPARE(f.count(Route::StartTimer), qsizetype(0));
        return;
    }
    QCOMPARE(failure, std::nullopt);
    QCOMPARE(failed.count(), 0);
    const auto start = std::find_if(f.standIn.requests().begin(), f.standIn.requests().end(),
                                    [](const auto &request) { return request.route == Route::StartTimer; });
    const QJsonObject body = QJsonDocument::fromJson(start->body).object();
    QCOMPARE(body.value(u"description"_s).toString(), u"Review <b>it</b>"_s);
    QCOMPARE(body.value(u"projectId"_s).toString(), u"p-2"_s);
    QCOMPARE(body.value(u"billable"_s), QJsonValue(true));
    QVERIFY(Instant::parseMSecs(body.value(u"start"_s).toString()));
    QCOMPARE(f.state.timerState().kind(), TimerState::Kind::Running);
}

QTEST_GUILESS_MAIN(MenuBarControllerTest)
#include "MenuBarControllerTest.moc"
