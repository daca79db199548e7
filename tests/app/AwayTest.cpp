/*
 * Exercises how the user's absence is detected and turned into a question about the running time
 * entry. Fake bus services, an X server, a headless compositor or a scripted one tell an AwayWatch
 * that the user went idle or returned, and signal spies check the away and back signals and the
 * start time they carry. The fixture adds the tracker, notifier and controller, so that an absence
 * can be followed from the idle signal through the state and the notification to the request sent
 * to the service. The bus services must be registered before a watch looks for them, and results
 * that come through the event loop are polled for.
 */
#include "ServiceFixture.h"
#include "TestCompositor.h"
#include "TestSessionServices.h"

#include "app/session/AwayTracker.h"
#include "app/session/AwayWatch.h"
#include "app/session/DesktopNotifier.h"
#include "model/AppState.h"
#include "model/Formatters.h"
#include "model/Instant.h"
#include "ui/menubar/MenuBarController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {
using Route = StandInService::Route;

// A day with an entry running since an hour ago, the keyring set up, the
// controller loaded; the idle monitor, lock, logind and notification server
// of the test bus; the watch at ten minutes and the tracker.
struct AwayFixture : ServiceFixture
{
    // The service's answers and the keyring items have to be in place before loadData(), which
    // reads the running entry that the absence will be about. The threshold comes last, so that
    // watching begins with that entry already loaded.
    AwayFixture()
    {
        standIn.setUser(sampleUser());
        standIn.setProjects(u"ws-1"_s, QJsonArray{});
        standIn.setTimeEntries(QJsonArray{QJsonObject{
            {u"id"_s, u"run"_s},
            {u"description"_s, u"Sketch"_s},
            {u"timeInterval"_s,
             QJsonObject{{u"start"_s, Instant::format(QDateTime::currentDateTimeUtc().addSecs(-3600))},
                         {u"end"_s, QJsonValue::Null}}},
            {u"billable"_s, false},
            {u"userId"_s, u"user-1"_s},
            {u"workspaceId"_s, u"ws-1"_s}}});
        storeKey();
        keychain.saveWorkspaceId(u"ws-1"_s);
        (void)awaitTask(controller.loadData());
        tracker.setThreshold(std::chrono::minutes(10));
    }

    // Idle past the threshold; the start of the absence.
    QDateTime goAway()
    {
        // The watch registers with the idle monitor over the bus, so its id may not be there yet.
        // Firing before that would have no id to name. Any failure here gives an invalid
        // QDateTime, which callers check with isValid().
        if (!QTest::qWaitFor([&] { return !idle.idleWatchIds.isEmpty(); }))
            return {};
        // The spy is connected before the monitor fires. Its wait() counts only signals that
        // arrive after it is called, which holds here because the bus signal is delivered by the
        // event loop.
        QSignalSpy away(&watch, &AwayWatch::away);
        if (!idle.fire(idle.idleWatchIds.last()) || !away.wait(3000))
            return {};
        return away.last().at(0).toDateTime();
    }

    // Input again after goAway().
    bool comeBack()
    {
        // The watch for renewed input exists only once the idle watch has fired, so this waits for
        // its id to show up.
        if (!QTest::qWaitFor([&] { return !idle.activeWatchIds.isEmpty(); }))
            return false;
        QSignalSpy back(&watch, &AwayWatch::back);
        // The id is taken out of the list, not just read, so that a later call waits for a fresh
        // watch for input and does not fire a used one.
        return idle.fire(idle.activeWatchIds.takeLast()) && back.wait(3000);
    }

    // Idle past the threshold, then input again; the start of the absence.
    QDateTime awayAndBack()
    {
        const QDateTime since = goAway();
        // The conditional binds more loosely than &&, so comeBack() is skipped when going away
        // failed, and either failure yields an invalid time.
        return since.isValid() && comeBack() ? since : QDateTime();
    }

    // A load that fails on the list of entries: the store's timer shows the error.
    bool failALoad()
    {
        // Only the list of entries answers 500. The script is cleared after the load so that the
        // next load succeeds again.
        standIn.script(Route::TimeEntries, StandInService::Script{.status = 500});
        (void)awaitTask(controller.loadData());
        standIn.clearScript(Route::TimeEntries);
        return state.timerState().kind() == TimerState::Kind::Error;
    }

    qsizetype count(Route route) const
    {
        // Counts since the last clearRequests(), so tests clear the list just before the step they
        // want to measure.
        return std::count_if(standIn.requests().begin(), standIn.requests().end(),
                             [route](const auto &request) { return request.route == route; });
    }

    // Members are built in this order and destroyed in reverse. The fake services are on the bus
    // before the watch is built, and the tracker goes before the state, controller, notifier and
    // watch it was built from.
    TestIdleMonitor idle;
    TestScreenLock lock;
    TestLogin login;
    TestNotificationServer server{{u"body"_s, u"actions"_s}};
    AppState state;
    MenuBarController controller{state, *client, keychain};
    DesktopNotifier notifier{QDBusConnection::sessionBus()};
    AwayWatch watch{QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), AwayWatch::Displays{}};
    AwayTracker tracker{state, controller, notifier, watch};
};
// A headless sway of the test's own (wlroots; sway 1.7 offers
// org_kde_kwin_idle), without input devices, so its seat idles from the
// start; keys come from wtype's virtual keyboard. sway will not run as root:
// then it runs as nobody, in a runtime folder given to nobody.
class HeadlessSway
{
public:
    // Each early return leaves the socket path empty and sway not started, so callers test
    // socket() before they use the object.
    HeadlessSway()
    {
        if (!m_runtime.isValid())
            return;
        QFile config(m_runtime.filePath(u"config"_s));
        if (!config.open(QIODevice::WriteOnly) || config.write("xwayland disable\n") < 0)
            return;
        // Closing writes out the buffered text; sway, started below, reads the file by its name.
        config.close();
        // env -i starts from an empty environment, so sway sees none of the session's own display
        // variables, only the ones listed here. The private runtime folder keeps its socket apart
        // from those of a running desktop.
        QStringList command{u"env"_s,
                            u"-i"_s,
                            u"PATH=/usr/bin:/bin"_s,
                            u"XDG_RUNTIME_DIR="_s + m_runtime.path(),
                            u"WLR_BACKENDS=headless"_s,
                            u"WLR_LIBINPUT_NO_DEVICES=1"_s,
                            u"WLR_RENDERER=pixman"_s,
                            u"sway"_s,
                            u"-c"_s,
                            config.fileName()};
        // The runtime folder is created by root, so it is handed to nobody first; otherwise sway
        // could not create its socket there after the change of user.
        if (geteuid() == 0) {
            const passwd *nobody = getpwnam("nobody");
            if (!nobody ||
                chown(QFile::encodeName(m_runtime.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
                return;
            // The wrapper goes in front of the whole command: setpriv switches the ids and drops
            // root's extra groups, then runs env, which runs sway.
            command = QStringList{u"setpriv"_s, u"--reuid="_s + QString::number(nobody->pw_uid),
                                  u"--regid="_s + QString::number(nobody->pw_gid), u"--clear-groups"_s} +
                      command;
        }
        m_sway.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_sway.setStandardOutputFile(QProcess::nullDevice());
        // The list is passed by reference, so start() sees it after takeFirst() has removed the
        // program name, whichever argument is evaluated first.
        m_sway.start(command.takeFirst(), command);
        (void)QTest::qWaitFor(
            [&] {
                // The compositor's socket name is not known beforehand, so it is derived from the
                // lock file beside it: wayland-1.lock less its five last characters gives
                // wayland-1.
                const QStringList sockets =
                    QDir(m_runtime.path()).entryList({u"wayland-*"_s}, QDir::Files | QDir::System).filter(u".lock"_s);
                if (sockets.isEmpty())
                    return false;
                m_socket = QFile::encodeName(m_runtime.filePath(sockets.first().chopped(5)));
                // The lock file is made before the socket, so the wait goes on until the socket
                // itself exists.
                return QFileInfo::exists(QFile::decodeName(m_socket));
            },
            10000);
    }

    ~HeadlessSway()
    {
        // Asks sway to end and gives it five seconds before killing it. This runs before the
        // members are destroyed, so the runtime folder is still there while sway shuts down.
        m_sway.terminate();
        if (!m_sway.waitForFinished(5000))
            m_sway.kill();
    }

    // The full path of its socket; empty when it did not start.
    [[nodiscard]] QByteArray socket() const { return m_socket; }

    // True only when wtype ran to its end within five seconds and reported success. A full path in
    // WAYLAND_DISPLAY makes the client ignore XDG_RUNTIME_DIR, so the session's own value of that
    // variable can stay in the environment.
    [[nodiscard]] bool typeKey() const
    {
        QProcess wtype;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"WAYLAND_DISPLAY"_s, QFile::decodeName(m_socket));
        wtype.setProcessEnvironment(environment);
        wtype.start(u"wtype"_s, {u"-k"_s, u"space"_s});
        return wtype.waitForFinished(5000) && wtype.exitCode() == 0;
    }

private:
    // Declared before the process so that it is destroyed after it, and the folder is removed
    // last.
    QTemporaryDir m_runtime;
    QProcess m_sway;
    QByteArray m_socket;
};
} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the test of the same name, which then runs once per row. Each test builds its own fakes and
// watch, so no absence carries over to the next.
class AwayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldWatchIdleLockAndSleep();
    void shouldAskOnceAndStopAtTheAbsencesStart();
    void shouldKeepTheTimeWhenToldTo();
    void shouldKeepTheEarlierStartOfASecondAbsence();
    void shouldDropTheQuestionWhenTheTimerStoppedElsewhere();
    void shouldAskThroughAFailedLoad_data();
    void shouldAskThroughAFailedLoad();
    void shouldTakeTheFirstIdleSourceThatAnswers_data();
    void shouldTakeTheFirstIdleSourceThatAnswers();
    void shouldLookAtTheScreenSaversIdleTime();
    void shouldWatchTheX11IdleTime();
    void shouldHearTheWaylandCompositor();
    void shouldTakeTheNewerIdleProtocol_data();
    void shouldTakeTheNewerIdleProtocol();
};

void AwayTest::shouldWatchIdleLockAndSleep()
{
    TestIdleMonitor idle;
    TestScreenLock lock;
    TestLogin login;
    QVERIFY(idle.registered() && lock.registered() && login.registered());
    AwayWatch watch(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), AwayWatch::Displays{});
    QSignalSpy away(&watch, &AwayWatch::away);
    QSignalSpy back(&watch, &AwayWatch::back);

    watch.setThreshold(std::chrono::minutes(10));
    // Ten minutes reach the monitor as 600,000 milliseconds, in one single watch.
    QTRY_COMPARE(idle.idleWatches, QList<quint64>{600'000});
    QTRY_COMPARE(watch.idleSource(), std::optional(true));
    // Taken before firing, since the reported start is counted back from the moment the watch
    // fires. The two seconds allowed below cover the delivery and rounding to whole seconds.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QVERIFY(idle.fire(idle.idleWatchIds.last()));
    QTRY_COMPARE(away.count(), 1);
    // Ten minutes before the watch fired.
    QVERIFY(qAbs(away.last().at(0).toDateTime().secsTo(before.addSecs(-600))) <= 2);
    QTRY_COMPARE(idle.activeWatchIds.size(), 1);
    QVERIFY(idle.fire(idle.activeWatchIds.last()));
    QTRY_COMPARE(back.count(), 1);

    // A locked screen and sleep are absences from their start.
    QVERIFY(lock.setLocked(true));
    QTRY_COMPARE(away.count(), 2);
    QVERIFY(lock.setLocked(false));
    QTRY_COMPARE(back.count(), 2);
    // logind announces sleep with true beforehand and with false after waking, so the pair forms
    // one absence.
    QVERIFY(login.prepareForSleep(true));
    QTRY_COMPARE(away.count(), 3);
    QVERIFY(login.prepareForSleep(false));
    QTRY_COMPARE(back.count(), 3);

    // Off: the watch goes, and nothing more is heard.
    const uint watchId = idle.idleWatchIds.last();
    // A threshold of zero turns the watch off, for the lock as well as for the idle time.
    watch.setThreshold(std::chrono::milliseconds(0));
    QTRY_VERIFY(idle.removed.contains(watchId));
    QVERIFY(lock.setLocked(true));
    // That nothing happens cannot be polled for, so the test leaves time for a wrong signal to
    // arrive before it counts.
    QTest::qWait(300);
    QCOMPARE(away.count(), 3);
}

void AwayTest::shouldAskOnceAndStopAtTheAbsencesStart()
{
    AwayFixture f;
    const QDateTime since = f.awayAndBack();
    QVERIFY(since.isValid());
    QTRY_VERIFY(f.state.awayQuestion().has_value());
    QCOMPARE(f.state.awayQuestion()->entryId, u"run"_s);
    // The question carries the very time that the away signal gave, not a time worked out again
    // when the user came back.
    QCOMPARE(f.state.awayQuestion()->since, since);
    QTRY_COMPARE(f.server.notifications.size(), 1);
    const auto asked = f.server.notifications.at(0); // a copy: the list may grow
    QCOMPARE(asked.body, f.state.awayQuestion()->text());
    QVERIFY(asked.body.startsWith(u"Away since "_s + Formatters::clockTime(since) + u" (10 min)"_s));
    // Actions come as pairs of key and label, so this list holds two buttons: stop and keep.
    QCOMPARE(asked.actions, (QStringList{u"stop"_s, f.state.awayQuestion()->stopText(), u"keep"_s, u"Keep"_s}));

    // Stop at: one stop, its end the absence's start.
    f.standIn.clearRequests();
    // Lets bus traffic still under way be handled before the action is invoked.
    QTest::qWait(100);
    QVERIFY(f.server.invoke(asked.id, u"stop"_s));
    QTRY_COMPARE(f.count(Route::StopTimer), qsizetype(1));
    // The count above has just found one such request, so the search cannot end at end(), and
    // reading its body is valid.
    const auto stop = std::find_if(f.standIn.requests().begin(), f.standIn.requests().end(),
                                   [](const auto &request) { return request.route == Route::StopTimer; });
    QCOMPARE(QJsonDocument::fromJson(stop->body).object().value(u"end"_s).toString(), Instant::format(since));
    QCOMPARE(f.state.awayQuestion(), std::nullopt);
    // Leaves time for a second stop request to show up; the count must still be one.
    QTest::qWait(300);
    QCOMPARE(f.count(Route::StopTimer), qsizetype(1));
}

void AwayTest::shouldKeepTheTimeWhenToldTo()
{
    AwayFixture f;
    QVERIFY(f.awayAndBack().isValid());
    QTRY_VERIFY(f.state.awayQuestion().has_value());
    QTRY_COMPARE(f.server.notifications.size(), 1);
    QTest::qWait(100);
    // Cleared just before the answer, so that the empty list at the end shows that keeping the
    // time sends no request at all.
    f.standIn.clearRequests();
    // Answered in the panel: the notification goes as well.
    f.controller.answerAway(false);
    // Compared without polling: the question must be gone as soon as answerAway() returns. Closing
    // the notification goes over the bus and is polled for.
    QCOMPARE(f.state.awayQuestion(), std::nullopt);
    QTRY_COMPARE(f.server.closed, QList<uint>{f.server.notifications.at(0).id});
    QTest::qWait(300);
    QVERIFY(f.standIn.requests().isEmpty());
}

void AwayTest::shouldKeepTheEarlierStartOfASecondAbsence()
{
    AwayFixture f;
    const QDateTime first = f.awayAndBack();
    QVERIFY(first.isValid());
    QTRY_VERIFY(f.state.awayQuestion().has_value());
    QTest::qWait(1100);
    // Locked and back, unanswered: asked again, from the first start.
    QVERIFY(f.lock.setLocked(true));
    // Gives the lock time to be heard as an absence of its own before it is undone.
    QTest::qWait(200);
    QVERIFY(f.lock.setLocked(false));
    QTRY_COMPARE(f.server.notifications.size(), 2);
    // The lock began about ten minutes after the first start, so a question that took the newer
    // start would fail here.
    QCOMPARE(f.state.awayQuestion()->since, first);
    // The second notification names the first as the one it replaces, so the user sees one
    // question and not two.
    QCOMPARE(f.server.notifications.at(1).replacesId, f.server.notifications.at(0).id);
}

void AwayTest::shouldDropTheQuestionWhenTheTimerStoppedElsewhere()
{
    AwayFixture f;
    QVERIFY(f.awayAndBack().isValid());
    QTRY_VERIFY(f.state.awayQuestion().has_value());
    QTRY_COMPARE(f.server.notifications.size(), 1);
    QTest::qWait(100);
    // The service now lists no entry, as if the timer had been stopped from another device, and
    // the load below brings that into the state.
    f.standIn.setTimeEntries(QJsonArray{});
    f.standIn.clearRequests();
    (void)awaitTask(f.controller.loadData());
    QTRY_COMPARE(f.state.awayQuestion(), std::nullopt);
    QTRY_COMPARE(f.server.closed.size(), 1);
    QTest::qWait(200);
    // The entry has already ended, so dropping the question must not send a stop of its own.
    QCOMPARE(f.count(Route::StopTimer), qsizetype(0));
}

void AwayTest::shouldAskThroughAFailedLoad_data()
{
    // The two rows put the error either before the absence begins or between its start and the
    // return. In both the timer state is Error when the user comes back.
    QTest::addColumn<bool>("beforeTheAbsence");
    QTest::newRow("failed before the absence") << true;
    QTest::newRow("failed during the absence") << false;
}

void AwayTest::shouldAskThroughAFailedLoad()
{
    QFETCH(bool, beforeTheAbsence);
    AwayFixture f;
    if (beforeTheAbsence)
        QVERIFY(f.failALoad());
    const QDateTime since = f.goAway();
    QVERIFY(since.isValid());
    if (!beforeTheAbsence)
        QVERIFY(f.failALoad());
    QVERIFY(f.comeBack());
    // The store knows nothing of a stop: the entry that ran is asked about.
    QTRY_VERIFY(f.state.awayQuestion().has_value());
    QCOMPARE(f.state.awayQuestion()->entryId, u"run"_s);
    QCOMPARE(f.state.awayQuestion()->since, since);
    QTRY_COMPARE(f.server.notifications.size(), 1);

    // Another failed load and one that finds it still running leave the question.
    QVERIFY(f.failALoad());
    (void)awaitTask(f.controller.loadData());
    // The successful load has replaced the error with the running entry, so the question has
    // lasted through both kinds of load.
    QVERIFY(f.state.timerState().isRunning());
    QTest::qWait(200);
    QVERIFY(f.state.awayQuestion().has_value());
    QCOMPARE(f.server.closed, QList<uint>());

    // Stop at: that entry, ended at the absence's start.
    f.standIn.clearRequests();
    QVERIFY(f.server.invoke(f.server.notifications.at(0).id, u"stop"_s));
    QTRY_COMPARE(f.count(Route::StopTimer), qsizetype(1));
    const auto stop = std::find_if(f.standIn.requests().begin(), f.standIn.requests().end(),
                                   [](const auto &request) { return request.route == Route::StopTimer; });
    // The entry's id is the last part of the path, which shows that the stop is for the entry that
    // ran before the failed load.
    QVERIFY(stop->path.endsWith("/time-entries/run"));
    QCOMPARE(QJsonDocument::fromJson(stop->body).object().value(u"end"_s).toString(), Instant::format(since));
}

void AwayTest::shouldTakeTheFirstIdleSourceThatAnswers_data()
{
    using IdleTime = TestScreenSaver::IdleTime;
    QTest::addColumn<bool>("monitor");
    QTest::addColumn<std::optional<IdleTime>>("screenSaver");
    QTest::addColumn<AwayWatch::Source>("source");
    QTest::newRow("GNOME's monitor before the screen saver")
        << true << std::optional(IdleTime::Counted) << AwayWatch::Source::IdleMonitor;
    QTest::newRow("the screen saver") << false << std::optional(IdleTime::Counted) << AwayWatch::Source::ScreenSaver;
    // A screen saver that always answers 0 cannot be told from one that does not count, so it must
    // be passed over like one that does not support the call.
    QTest::newRow("a screen saver that answers 0")
        << false << std::optional(IdleTime::AlwaysZero) << AwayWatch::Source::None;
    QTest::newRow("a screen saver without idle time")
        << false << std::optional(IdleTime::NotSupported) << AwayWatch::Source::None;
    QTest::newRow("nothing") << false << std::optional<IdleTime>() << AwayWatch::Source::None;
}

void AwayTest::shouldTakeTheFirstIdleSourceThatAnswers()
{
    QFETCH(bool, monitor);
    QFETCH(std::optional<TestScreenSaver::IdleTime>, screenSaver);
    QFETCH(AwayWatch::Source, source);
    // The services are held in optionals because they register when built: a row without one
    // leaves its name off the bus.
    std::optional<TestIdleMonitor> idle;
    if (monitor)
        QVERIFY(idle.emplace().registered());
    std::optional<TestScreenSaver> saver;
    if (screenSaver)
        QVERIFY(saver.emplace(*screenSaver).registered());
    QTest::qWait(20); // some idle time to tell

    // No X server and no compositor to ask: these are the bus's sources alone.
    AwayWatch watch(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), AwayWatch::Displays{});
    QSignalSpy changed(&watch, &AwayWatch::idleSourceChanged);
    // There are three answers: no value while no source has been looked for, true when one was
    // found, and false when the search ended with none.
    QCOMPARE(watch.idleSource(), std::nullopt);
    watch.setThreshold(std::chrono::minutes(5));
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(watch.source(), source);
    QCOMPARE(watch.idleSource(), std::optional(source != AwayWatch::Source::None));
    // With the monitor present the screen saver is not even asked, so the order is a real
    // preference and not a choice among answers.
    if (monitor && saver)
        QCOMPARE(saver->idleTimeCalls, 0);
}

void AwayTest::shouldLookAtTheScreenSaversIdleTime()
{
    TestScreenSaver saver;
    QVERIFY(saver.registered());
    AwayWatch watch(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), AwayWatch::Displays{});
    QSignalSpy away(&watch, &AwayWatch::away);
    QSignalSpy back(&watch, &AwayWatch::back);
    // Resets the idle time, so that the absence is counted from here and not from when the fake
    // was built.
    saver.input();
    const QDateTime lastInput = QDateTime::currentDateTimeUtc();
    // Longer than the two seconds between looks while away.
    watch.setThreshold(std::chrono::milliseconds(3000));
    QTRY_COMPARE(watch.source(), AwayWatch::Source::ScreenSaver);
    QTRY_COMPARE_WITH_TIMEOUT(away.count(), 1, 6000);
    // The start is the last input, not the moment it was noticed: some three seconds of idle time
    // are taken off, so a start equal to the time of detection would miss the one second limit.
    QVERIFY(qAbs(away.last().at(0).toDateTime().msecsTo(lastInput)) < 1000);
    // Asked when the source was chosen and when the threshold could be
    // reached, not every second.
    QCOMPARE_LE(saver.idleTimeCalls, 3);
    // Longer than the two seconds between looks, so at least one look falls within the wait and
    // must find the user still away.
    QTest::qWait(2500);
    QCOMPARE(back.count(), 0); // no input, still away
    saver.input();
    QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, 5000);
    QCOMPARE(away.count(), 1);

    // Its lock counts too.
    QVERIFY(saver.setLocked(true));
    QTRY_COMPARE(away.count(), 2);
    QVERIFY(saver.setLocked(false));
    QTRY_COMPARE(back.count(), 2);
}

void AwayTest::shouldWatchTheX11IdleTime()
{
    // An X server of the test's own, whose idle time counts from its start;
    // input comes from xdotool.
    QProcess xvfb;
    // With -displayfd the server picks a free display itself and writes its number to standard
    // output once it is ready, so the read below both waits for the start and learns the number.
    xvfb.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s, u"640x480x24"_s});
    QVERIFY2(xvfb.waitForReadyRead(10000), "Xvfb did not start");
    // Output of 99 and a line break, for example, becomes :99.
    const QByteArray display = ':' + xvfb.readAllStandardOutput().trimmed();
    const auto input = [&] {
        QProcess xdotool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(display));
        xdotool.setProcessEnvironment(environment);
        // A random column from 0 to 599 stays on the 640 pixel wide screen and makes it unlikely
        // that the pointer is sent to where it already is, which would not count as movement.
        xdotool.start(u"xdotool"_s, {u"mousemove"_s, QString::number(QRandomGenerator::global()->bounded(600)),
                                      u"20"_s});
        return xdotool.waitForFinished(5000) && xdotool.exitCode() == 0;
    };
    QVERIFY(input());

    // No GNOME idle monitor on this bus: the X server is asked.
    AwayWatch watch(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), AwayWatch::Displays{.x11 = display});
    QSignalSpy away(&watch, &AwayWatch::away);
    QSignalSpy back(&watch, &AwayWatch::back);
    const QDateTime lastInput = QDateTime::currentDateTimeUtc();
    // Longer than the two seconds between looks while away.
    watch.setThreshold(std::chrono::milliseconds(3000));
    QTRY_COMPARE(watch.idleSource(), std::optional(true));
    QTRY_COMPARE_WITH_TIMEOUT(away.count(), 1, 6000);
    QVERIFY(qAbs(away.last().at(0).toDateTime().msecsTo(lastInput)) < 1000);
    QTest::qWait(2500);
    QCOMPARE(back.count(), 0); // no input, still away
    QVERIFY(input());
    QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, 5000);
    QCOMPARE(away.count(), 1);
    // Off, the watch lets go of the X server, which may then end.
    watch.setThreshold(std::chrono::milliseconds(0));
    // Ended only after the threshold of zero has made the watch release its connection.
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}

void AwayTest::shouldHearTheWaylandCompositor()
{
    // Built before the watch, so the compositor is still running when the watch is destroyed.
    HeadlessSway sway;
    QVERIFY2(!sway.socket().isEmpty(), "sway did not start");

    // No bus service tells the idle time here: the compositor does.
    AwayWatch watch(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(),
                    AwayWatch::Displays{.x11 = {}, .wayland = sway.socket()});
    QSignalSpy away(&watch, &AwayWatch::away);
    QSignalSpy back(&watch, &AwayWatch::back);
    const QDateTime asked = QDateTime::currentDateTimeUtc();
    watch.setThreshold(std::chrono::milliseconds(1500));
    QTRY_COMPARE(watch.source(), AwayWatch::Source::Wayland);
    QCOMPARE(watch.idleSource(), std::optional(true));
    // The seat has had no input since the watch began.
    QTRY_COMPARE_WITH_TIMEOUT(away.count(), 1, 5000);
    // The signal comes about 1.5 seconds after the request, and taking off the threshold leads
    // back to the time of asking.
    QVERIFY(qAbs(away.last().at(0).toDateTime().msecsTo(asked)) < 1000);
    QCOMPARE(back.count(), 0);
    QVERIFY(sway.typeKey());
    QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, 5000);
    // Idle again for the threshold: a second absence.
    QTRY_COMPARE_WITH_TIMEOUT(away.count(), 2, 5000);

    // Off: the connection goes; on again: a new one.
    watch.setThreshold(std::chrono::milliseconds(0));
    // A minute is far longer than the rest of the test, so no further absence comes up while the
    // new connection is checked.
    watch.setThreshold(std::chrono::milliseconds(60000));
    QTRY_COMPARE(watch.source(), AwayWatch::Source::Wayland);
}

void AwayTest::shouldTakeTheNewerIdleProtocol_data()
{
    QTest::addColumn<TestCompositor::Offers>("offers");
    QTest::addColumn<QList<quint32>>("extTimeouts");
    QTest::addColumn<QList<quint32>>("kdeTimeouts");
    QTest::newRow("ext-idle-notify-v1") << TestCompositor::Offers{.extIdleNotify = true, .kdeIdle = false}
                                        << QList<quint32>{60000} << QList<quint32>{};
    // With both on offer only the newer protocol gets the timeout, and the list for the older one
    // stays empty.
    QTest::newRow("both") << TestCompositor::Offers{.extIdleNotify = true, .kdeIdle = true}
                          << QList<quint32>{60000} << QList<quint32>{};
    QTest::newRow("org_kde_kwin_idle") << TestCompositor::Offers{.extIdleNotify = false, .kdeIdle = true}
                                       << QList<quint32>{} << QList<quint32>{60000};
    QTest::newRow("neither") << TestCompositor::Offers{.extIdleNotify = false, .kdeIdle = false}
                             << QList<quint32>{} << QList<quint32>{};
}

void AwayTest::shouldTakeTheNewerIdleProtocol()
{
    QFETCH(TestCompositor::Offers, offers);
    QFETCH(QList<quint32>, extTimeouts);
    QFETCH(QList<quint32>, kdeTimeouts);
    // Held in an optional so that the test can destroy the compositor while the watch is still
    // using it.
    std::optional<TestCompositor> compositor(std::in_place, offers);
    QVERIFY(!compositor->socket().isEmpty());
    AwayWatch watch(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(),
                    AwayWatch::Displays{.x11 = {}, .wayland = compositor->socket()});
    QSignalSpy away(&watch, &AwayWatch::away);
    QSignalSpy back(&watch, &AwayWatch::back);
    watch.setThreshold(std::chrono::minutes(1));
    // A value here means that the search is over, so the timeouts can be compared at once without
    // polling, also in the row where both lists stay empty.
    QTRY_VERIFY(watch.idleSource().has_value());
    QCOMPARE(compositor->extTimeouts, extTimeouts);
    QCOMPARE(compositor->kdeTimeouts, kdeTimeouts);
    if (extTimeouts.isEmpty() && kdeTimeouts.isEmpty()) {
        QCOMPARE(watch.source(), AwayWatch::Source::None);
        return;
    }
    QCOMPARE(watch.source(), AwayWatch::Source::Wayland);
    // One live object in total shows that the watch does not listen through both protocols at
    // once, which would report an absence twice.
    QCOMPARE(compositor->liveIdleObjects(), 1);

    const QDateTime idled = QDateTime::currentDateTimeUtc();
    compositor->sendIdled();
    QTRY_COMPARE(away.count(), 1);
    // The compositor speaks up after the full minute of idling, so the start lies 60 seconds
    // before its event.
    QVERIFY(qAbs(away.last().at(0).toDateTime().msecsTo(idled.addSecs(-60))) < 1000);
    compositor->sendResumed();
    QTRY_COMPARE(back.count(), 1);

    // The compositor goes while the user is away: the absence ends there,
    // and the idle time has no source any more.
    compositor->sendIdled();
    QTRY_COMPARE(away.count(), 2);
    // Cuts the connection without a resumed event, so the back signal must come from the loss
    // itself. Otherwise the absence would stay open for good.
    compositor.reset();
    QTRY_COMPARE(back.count(), 2);
    QTRY_COMPARE(watch.source(), AwayWatch::Source::None);
    QCOMPARE(watch.idleSource(), std::optional(false));
}

// Runs on a QCoreApplication, so no GUI platform is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(AwayTest)
#include "AwayTest.moc"

