/*
 * Renders the tray panel offscreen, one PNG file for each scene. A scene is a name and a function
 * that fills a new state, and where needed the controller, with canned projects and entries. The
 * view is built on the two first, then the scene is applied, the view is rendered and its picture
 * is grabbed. The service and the keychain are only handed on to the controller.
 */
#include "PanelScenes.h"

#include "model/AppState.h"
#include "model/Instant.h"
#include "ui/menubar/MenuBarController.h"
#include "ui/menubar/MenuBarView.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {
// The hour and minute are local time, so the entries fall on the current local day in any time
// zone.
QString todayAt(int hour, int minute)
{
    return Instant::format(QDateTime(QDate::currentDate(), QTime(hour, minute)));
}

Project project(const QString &id, const QString &name, const QString &color, bool archived = false)
{
    return Project{id, name, color, archived, true, u"ws-1"_s};
}

// No end makes the entry a running one. A project is embedded whole and its id is set from it, so
// the two can't disagree; without one, the id keeps its default.
TimeEntry entry(const QString &id, std::optional<QString> description, const QString &start,
                std::optional<QString> end, std::optional<Project> embedded)
{
    TimeEntry value;
    value.id = id;
    value.description = std::move(description);
    value.timeInterval.start = start;
    value.timeInterval.end = std::move(end);
    value.project = embedded;
    if (embedded)
        value.projectId = embedded->id;
    value.userId = u"user-1"_s;
    value.workspaceId = u"ws-1"_s;
    return value;
}

const Project engines = project(u"p-1"_s, u"Analytical Engine"_s, u"#1E88E5"_s);
const Project notes = project(u"p-2"_s, u"Notes on the Engine"_s, u"#E91E63"_s);
// The only archived project, given to the scenes that set a project list so that they hold both
// kinds.
const Project archive = project(u"p-3"_s, u"Difference Engine"_s, u"#43A047"_s, true);

// Ordered from the latest start to the earliest. Between them the entries cover a long
// description, a missing one, and work with and without a project; they last 45, 90, 30 and 20
// minutes.
QList<TimeEntry> finishedEntries()
{
    return {
        entry(u"e-4"_s, u"Translate the memoir"_s, todayAt(13, 0), todayAt(13, 45), notes),
        entry(u"e-3"_s, u"Bernoulli numbers, with a table long enough to be cut off"_s, todayAt(10, 30),
              todayAt(12, 0), engines),
        entry(u"e-2"_s, std::nullopt, todayAt(9, 40), todayAt(10, 10), std::nullopt),
        entry(u"e-1"_s, u"Letters"_s, todayAt(9, 0), todayAt(9, 20), std::nullopt),
    };
}
} // namespace

void renderPanelScenes(const QString &outputDirectory, TallivoService &service,
                       const KeychainService &keychain)
{
    struct Scene
    {
        QString name;
        // Called after the view exists. The functions capture this function's locals by reference,
        // so they must not outlive it.
        std::function<void(AppState &, MenuBarController &)> setUp;
    };
    const TallivoUser user{u"user-1"_s, u"ada@example.com"_s, u"Ada Lovelace"_s, u"ws-1"_s,
                           u"ws-1"_s,   u"ACTIVE"_s};
    const QList<Scene> scenes{
        {u"not-configured"_s, [](AppState &, MenuBarController &) {}},
        {u"loading"_s,
         [&](AppState &state, MenuBarController &) {
             // The timer state isn't set here, so the picture shows the one a new state starts
             // with.
             state.setIsConfigured(true);
             state.setUser(user);
         }},
        {u"error"_s,
         [&](AppState &state, MenuBarController &) {
             state.setIsConfigured(true);
             state.setUser(user);
             // No project list is set in this scene; the entries bring their own embedded
             // projects.
             state.setTodayEntries(finishedEntries());
             state.setTimerState(
                 TimerState::error(u"The request took longer than 30 seconds and was stopped"_s));
         }},
        {u"idle-empty"_s,
         [&](AppState &state, MenuBarController &) {
             state.setIsConfigured(true);
             state.setUser(user);
             state.setTimerState(TimerState::idle());
         }},
        {u"idle"_s,
         [&](AppState &state, MenuBarController &controller) {
             state.setIsConfigured(true);
             state.setUser(user);
             state.setProjects({engines, notes, archive});
             state.setTodayEntries(finishedEntries());
             state.setTimerState(TimerState::idle());
             // These form values belong to the controller and not to the state, which is why a
             // scene's function is given both.
             controller.setDescription(u"Review the notes"_s);
             controller.setSelectedProjectId(notes.id);
         }},
        {u"running"_s,
         [&](AppState &state, MenuBarController &) {
             state.setIsConfigured(true);
             state.setUser(user);
             state.setProjects({engines, notes, archive});
             // Started 3600 + 120 + 5 = 3725 seconds ago. The same entry goes into the timer state
             // and to the head of today's list, so both describe one timer under one id.
             const TimeEntry running =
                 entry(u"e-5"_s, u"Sketch the loop of the engine"_s,
                       Instant::format(QDateTime::currentDateTimeUtc().addSecs(-(3600 + 2 * 60 + 5))),
                       std::nullopt, engines);
             state.setTodayEntries(QList<TimeEntry>{running} + finishedEntries());
             state.setTimerState(TimerState::running(running));
         }},
    };

    for (const Scene &scene : scenes) {
        // New objects for each scene keep one scene's data out of the next. The view is declared
        // last and so goes first, before the controller and the state it was given.
        AppState state;
        MenuBarController controller(state, service, keychain);
        MenuBarView view(state, controller, [] {});
        scene.setUp(state, controller);
        // Called directly because no event loop runs between the set-up and the grab.
        view.render();
        const QPixmap picture = view.grab();
        const QString file = QDir(outputDirectory).filePath(u"panel-"_s + scene.name + u".png"_s);
        if (!picture.save(file))
            qWarning("could not write %s", qPrintable(file));
    }
}
