// What following the service costs it: the requests a closed panel sends in
// an hour with a timer running and with none, and during a ten-minute outage,
// with the program's own schedule (MenuBarController and its FollowPolicy)
// against the stand-in service. Time runs sixty times faster than the clock:
// every pause of the schedule is divided by 60, so a simulated hour takes a
// minute; the requests are those the real schedule sends in that hour.
//
//   tallivo-bench-follow [SPEEDUP]
//
// prints one line per scenario: "scenario=running requests=N user=U projects=P
// entries=E hours=H" and "scenario=outage attempts=N minutes=10".
// Runs inside a session bus with an unlocked keyring (bench/run.sh).

#include "StandInService.h"
#include "model/AppState.h"
#include "model/Instant.h"
#include "service/TallivoService.h"
#include "storage/KeychainService.h"
#include "ui/menubar/MenuBarController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Route = StandInService::Route;

namespace {

void runFor(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

QJsonObject entry(const QString &id, const QDateTime &start, std::optional<QDateTime> end)
{
    return {{u"id"_s, id},
            {u"description"_s, u"Bench"_s},
            {u"timeInterval"_s, QJsonObject{{u"start"_s, Instant::format(start)},
                                            {u"end"_s, end ? QJsonValue(Instant::format(*end)) : QJsonValue()}}},
            {u"billable"_s, false},
            {u"userId"_s, u"user-1"_s},
            {u"workspaceId"_s, u"ws-1"_s}};
}

qsizetype count(const StandInService &service, Route route)
{
    return std::count_if(service.requests().begin(), service.requests().end(),
                         [route](const auto &request) { return request.route == route; });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int speedup = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    const auto scaled = [speedup](std::chrono::milliseconds real) { return real / speedup; };

    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    StandInService standIn;
    if (!standIn.listen())
        return 1;
    const QString key = u"bench-key"_s;
    standIn.setApiKey(key);
    standIn.setUser(QJsonObject{{u"id"_s, u"user-1"_s}, {u"email"_s, u"a@example.com"_s}, {u"name"_s, u"A"_s},
                                {u"activeWorkspace"_s, u"ws-1"_s}, {u"defaultWorkspace"_s, u"ws-1"_s},
                                {u"status"_s, u"ACTIVE"_s}});
    standIn.setProjects(u"ws-1"_s, QJsonArray{});
    KeychainService keychain(u"tallivo-bench-follow-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces));
    keychain.saveApiKey(key);
    keychain.saveWorkspaceId(u"ws-1"_s);
    TallivoService client(keychain, TallivoService::Options{.baseUrl = standIn.baseUrl(),
                                                             .extraCaCertificates = StandInService::caCertificates(),
                                                             .idleTimeout = 5s,
                                                             .totalTimeout = 10s});
    const MenuBarPauses defaults;
    const MenuBarPauses pauses{.refresh = defaults.refresh,
                               .background = scaled(defaults.background),
                               .idleBackground = scaled(defaults.idleBackground),
                               .catchUpMin = scaled(defaults.catchUpMin),
                               .catchUpMax = scaled(defaults.catchUpMax),
                               .firstBackoff = scaled(defaults.firstBackoff),
                               .maxBackoff = scaled(defaults.maxBackoff),
                               .userAndProjects = scaled(defaults.userAndProjects),
                               .staleLimit = scaled(defaults.staleLimit),
                               .fresh = defaults.fresh};
    const std::chrono::milliseconds hour = scaled(1h);
    const QDateTime now = QDateTime::currentDateTimeUtc();

    for (const bool running : {true, false}) {
        standIn.setTimeEntries(running ? QJsonArray{entry(u"e-1"_s, now.addSecs(-600), std::nullopt)}
                                       : QJsonArray{entry(u"e-1"_s, now.addSecs(-600), now.addSecs(-60))});
        AppState store;
        MenuBarController controller(store, client, keychain, pauses, state.path());
        controller.menuOpened(); // the user's first look
        runFor(500ms);
        standIn.clearRequests();
        runFor(hour);
        std::printf("scenario=%s requests=%lld user=%lld projects=%lld entries=%lld hours=1\n",
                    running ? "running" : "idle", qlonglong(standIn.requests().size()),
                    qlonglong(count(standIn, Route::User)), qlonglong(count(standIn, Route::Projects)),
                    qlonglong(count(standIn, Route::TimeEntries)));
        std::fflush(stdout);
    }

    // Ten minutes without the service, a timer running: each look is one
    // attempt (its first request meets a refused connection).
    standIn.setTimeEntries(QJsonArray{entry(u"e-1"_s, now.addSecs(-600), std::nullopt)});
    AppState store;
    MenuBarController controller(store, client, keychain, pauses, state.path());
    controller.menuOpened();
    runFor(500ms);
    int attempts = 0;
    QObject::connect(&controller, &MenuBarController::cycleEnded, [&attempts] { ++attempts; });
    standIn.setRefusing(true);
    runFor(scaled(10min));
    std::printf("scenario=outage attempts=%d minutes=10\n", attempts);
    standIn.setRefusing(false);
    try {
        keychain.deleteApiKey();
        keychain.deleteWorkspaceId();
    } catch (...) {
    }
    return 0;
}
