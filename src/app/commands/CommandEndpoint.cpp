/*
 * Takes the commands that arrive over D-Bus, runs them through the panel's controller and answers
 * the callers. The slots that act pass through answerLater() to answer(), which waits for its
 * turn, has perform() do the work and then sends the reply itself; Status() goes round the turns.
 * Follow() keeps a list of callers, and followersChanged() watches the store and the ticker only
 * while that list has names, so that onStatusMayHaveChanged() can send them new reports. The
 * coroutines can outlive the endpoint, so after a wait they look at m_alive's watch before they
 * touch a member again.
 */
#include "CommandEndpoint.h"

#include "app/TimerTick.h"
#include "config/Logging.h"
#include "model/AppState.h"
#include "model/ChangeCoalescer.h"
#include "ui/menubar/MenuBarController.h"

#include <QDBusServiceWatcher>

using namespace Qt::Literals::StringLiterals;

CommandEndpoint::CommandEndpoint(AppState &state, const TimerTick &ticker, MenuBarController &controller,
                                 std::function<void()> showPanel, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_ticker(ticker)
    , m_controller(controller)
    , m_showPanel(std::move(showPanel))
{}

CommandEndpoint::~CommandEndpoint()
{
    // First of all: a coroutine still waiting on the controller finds alive.ended() true when it
    // resumes, and returns without a reply or a look at members that are gone.
    m_alive.end();
    if (m_bus.isConnected())
        m_bus.unregisterObject(objectPath.toString());
}

bool CommandEndpoint::registerOn(QDBusConnection bus)
{
    m_bus = bus;
    return m_bus.registerObject(objectPath.toString(), this,
                                QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals);
}

StatusReport CommandEndpoint::status() const
{
    return StatusReport::of(m_state, QDateTime::currentDateTimeUtc());
}

void CommandEndpoint::Start(const QVariantMap &options)
{
    answerLater(Action::Start, options);
}

void CommandEndpoint::Stop()
{
    answerLater(Action::Stop);
}

void CommandEndpoint::Continue()
{
    answerLater(Action::Continue);
}

void CommandEndpoint::Toggle()
{
    answerLater(Action::Toggle);
}

void CommandEndpoint::Show()
{
    qCInfo(lcUi) << "a command opens the panel";
    // After the answer: the panel may take a moment to come up.
    QMetaObject::invokeMethod(this, [this] { m_showPanel(); }, Qt::QueuedConnection);
}

QVariantMap CommandEndpoint::Status()
{
    // The reply is sent by answerStatus() once it has the report; the empty map returned below
    // never reaches the caller.
    setDelayedReply(true);
    (void)answerStatus(message(), connection());
    return {};
}

void CommandEndpoint::Follow()
{
    const QString follower = message().service();
    if (m_followers.contains(follower))
        return;
    m_followers.append(follower);
    // One watcher serves all followers; a caller's unique bus name goes when it disconnects, even
    // after a crash.
    if (!m_followerWatch) {
        m_followerWatch = new QDBusServiceWatcher(this);
        m_followerWatch->setConnection(connection());
        m_followerWatch->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        connect(m_followerWatch, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString &gone) {
            m_followers.removeAll(gone);
            m_followerWatch->removeWatchedService(gone);
            followersChanged();
        });
    }
    m_followerWatch->addWatchedService(follower);
    followersChanged();
    // The first word at once, after the answer to Follow itself; a program
    // that has not looked yet looks first (a follower asks, as a command does).
    QMetaObject::invokeMethod(this, &CommandEndpoint::onStatusMayHaveChanged, Qt::QueuedConnection);
    (void)m_controller.freshen(std::chrono::hours(24 * 365));
}

void CommandEndpoint::followersChanged()
{
    if (m_followers.isEmpty()) {
        delete m_coalescer;
        m_coalescer = nullptr;
        // A later first follower is then sent the status even if it equals the last one sent.
        m_lastSent.reset();
        return;
    }
    if (m_coalescer)
        return;
    m_coalescer = new ChangeCoalescer(this);
    m_coalescer->observe(&m_state, &AppState::objectWillChange);
    m_coalescer->observe(&m_ticker, &TimerTick::objectWillChange);
    connect(m_coalescer, &ChangeCoalescer::changed, this, &CommandEndpoint::onStatusMayHaveChanged);
}

void CommandEndpoint::onStatusMayHaveChanged()
{
    if (m_followers.isEmpty())
        return;
    // While an action or the first load runs, the last word stands.
    if (m_state.timerState().kind() == TimerState::Kind::Loading)
        return;
    const StatusReport report = status();
    // An empty m_lastSent equals no report, so the first one goes out; after that a tick that
    // changes nothing sends nothing.
    if (report == m_lastSent)
        return;
    m_lastSent = report;
    for (const QString &follower : std::as_const(m_followers)) {
        // Addressed by hand, since emitting StatusChanged would broadcast it to the whole bus.
        QDBusMessage signal = QDBusMessage::createTargetedSignal(follower, objectPath.toString(),
                                                                 interfaceName.toString(), u"StatusChanged"_s);
        signal << report.toMap();
        m_bus.send(signal);
    }
}

void CommandEndpoint::answerLater(Action action, QVariantMap options)
{
    // message() and connection() hold only during the slot's call, so copies go into the
    // coroutine, which runs on after the slot has returned.
    setDelayedReply(true);
    (void)answer(message(), connection(), action, std::move(options));
}

QCoro::Task<> CommandEndpoint::answer(QDBusMessage call, QDBusConnection bus, Action action, QVariantMap options)
{
    const Lifetime::Watch alive = m_alive.watch();
    // Two quick toggles with a timer running: the first stops it and passes the turn, and just
    // then the second looks, finds none running and continues the latest entry.
    co_await m_actions.take();
    if (alive.ended())
        co_return;
    const std::optional<QString> failure = co_await perform(action, std::move(options));
    if (alive.ended())
        co_return;
    m_actions.pass();
    if (failure)
        bus.send(call.createErrorReply(errorName.toString(), *failure));
    else if (!m_state.unsentActions().isEmpty())
        bus.send(call.createReply(QVariant(keptText())));
    else
        bus.send(call.createReply());
}

QString CommandEndpoint::keptText()
{
    return u"The service did not answer: the action is kept and will be sent when it does"_s;
}

// Gives the text of a failure, or nothing for success. Nothing is also returned when the endpoint
// is gone, which answer() finds out for itself.
QCoro::Task<std::optional<QString>> CommandEndpoint::perform(Action action, QVariantMap options)
{
    const Lifetime::Watch alive = m_alive.watch();
    qCInfo(lcUi) << "a command asks for" << int(action);
    switch (action) {
    case Action::Start: {
        const QString description = options.value(u"description"_s).toString();
        const QString projectName = options.value(u"project"_s).toString();
        std::optional<QString> projectId;
        if (!projectName.isEmpty()) {
            co_await lookIfStale();
            if (alive.ended())
                co_return std::nullopt;
            projectId = Project::idNamed(m_state.projects(), projectName);
            if (!projectId) {
                // After a failed load the project list may be out of date, so the load's error is
                // told rather than a missing name.
                if (m_state.timerState().kind() == TimerState::Kind::Error)
                    co_return m_state.timerState().message();
                co_return u"No project named \"%1\""_s.arg(projectName);
            }
        }
        co_return co_await m_controller.start(description.isEmpty() ? std::nullopt : std::optional(description),
                                              projectId, false);
    }
    case Action::Stop:
        co_return co_await m_controller.stop();
    case Action::Continue:
        co_return co_await continueLatest();
    case Action::Toggle:
        co_await lookIfStale();
        if (alive.ended())
            co_return std::nullopt;
        if (m_state.timerState().isRunning())
            co_return co_await m_controller.stop();
        // After a failed look the state is Error, not running, so this goes on to
        // continueLatest(), which tells the error.
        co_return co_await continueLatest();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CommandEndpoint::continueLatest()
{
    const Lifetime::Watch alive = m_alive.watch();
    co_await lookIfStale();
    if (alive.ended())
        co_return std::nullopt;
    if (m_state.timerState().kind() == TimerState::Kind::Error)
        co_return m_state.timerState().message();
    if (!m_state.isConfigured())
        co_return StatusReport::of(m_state.timerState(), false, {}, {}).line;
    if (m_state.timerState().isRunning())
        co_return u"A timer is already running"_s;
    if (const std::optional<TimeEntry> latest = m_controller.latestEnded())
        co_return co_await m_controller.continueWith(*latest);
    co_return u"No entry of today to continue"_s;
}

QCoro::Task<> CommandEndpoint::lookIfStale()
{
    // An error may be an action's, which says nothing of the service now.
    const bool failed = m_state.timerState().kind() == TimerState::Kind::Error;
    // An age of zero forces a new load; otherwise a store younger than the `fresh` pause will do.
    co_await m_controller.freshen(failed ? std::chrono::milliseconds(0) : m_controller.pauses().fresh);
}

// Takes no turn in m_actions, so a status does not queue behind a running action. The year given
// as the greatest age makes any earlier load count as fresh.
QCoro::Task<> CommandEndpoint::answerStatus(QDBusMessage call, QDBusConnection bus)
{
    const Lifetime::Watch alive = m_alive.watch();
    // Answered from the store, which the background cycle keeps; a program
    // that has not looked yet looks first.
    co_await m_controller.freshen(std::chrono::hours(24 * 365));
    if (alive.ended())
        co_return;
    bus.send(call.createReply(QVariant(status().toMap())));
}
