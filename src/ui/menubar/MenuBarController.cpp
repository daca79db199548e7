#include "MenuBarController.h"

#include "model/AppState.h"
#include "model/Failure.h"
#include "model/Outcome.h"
#include "service/Cancellation.h"
#include "service/TallivoService.h"
#include "service/TransferError.h"
#include "storage/KeychainService.h"

#include <QCoro/QCoroSignal>

#include <chrono>


namespace {
// Whether the failure is the cancellation itself cutting requests short.
bool wasCutShort(const std::exception_ptr &failure, const Cancellation &cancellation)
{
    if (!cancellation.isCancelled())
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const TransferError &error) {
        return error.reason() == TransferError::Reason::Cancelled;
    } catch (...) {
    }
    return false;
}
} // namespace

MenuBarController::MenuBarController(AppState &state, TallivoService &service,
                                     const KeychainService &keychain, std::chrono::milliseconds refreshPause,
                                     QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_service(service)
    , m_keychain(keychain)
    , m_refreshPause(refreshPause)
    , m_lifetime(Cancellation::create())
{}

MenuBarController::~MenuBarController()
{
    // First tell the tasks we are gone: cancelling may resume a sleeping loop
    // right here.
    m_alive.end();
    m_lifetime->cancel();
    for (const auto &loop : std::as_const(m_loops)) {
        if (const auto cancellation = loop.lock())
            cancellation->cancel();
    }
}

void MenuBarController::setDescription(const QString &description)
{
    if (description == m_description)
        return;
    m_description = description;
    Q_EMIT descriptionChanged(m_description);
}

void MenuBarController::setSelectedProjectId(const std::optional<QString> &projectId)
{
    if (projectId == m_selectedProjectId)
        return;
    m_selectedProjectId = projectId;
    Q_EMIT selectedProjectIdChanged(m_selectedProjectId);
}

void MenuBarController::panelShown()
{
    m_loops.removeIf([](const std::weak_ptr<Cancellation> &loop) { return loop.expired(); });
    m_refreshTask = Cancellation::create();
    m_loops.append(m_refreshTask);
    (void)refreshLoop(m_refreshTask);
}

void MenuBarController::panelHidden()
{
    if (m_refreshTask)
        m_refreshTask->cancel();
}

void MenuBarController::refresh()
{
    (void)loadData();
}

void MenuBarController::startTimer()
{
    (void)startAction();
}

void MenuBarController::stopTimer()
{
    (void)stopAction();
}

QCoro::Task<> MenuBarController::loadData()
{
    return loadCycle(m_lifetime);
}

QCoro::Task<> MenuBarController::loadCycle(CancellationPtr cancellation)
{
    const Lifetime::Watch alive = m_alive.watch();
    // A start or stop that succeeds while this cycle runs has the newer word.
    const quint64 actionsAtStart = m_actionsSucceeded;

    // One trip to the keyring's thread for both.
    Outcome<KeychainService::Credentials> read = co_await settled(m_keychain.readCredentials());
    if (alive.ended())
        co_return;
    if (!read.succeeded()) {
        // Not knowing is not the same as having nothing stored: the panel
        // says what went wrong instead of asking for a key.
        m_state.setIsConfigured(true);
        if (m_actionsSucceeded == actionsAtStart)
            m_state.setTimerState(TimerState::error(read.failureText()));
        co_return;
    }
    const std::optional<QString> &apiKey = read.value->apiKey;
    const std::optional<QString> &workspaceId = read.value->workspaceId;
    if (!apiKey || !workspaceId) {
        m_state.setIsConfigured(false);
        co_return;
    }
    m_state.setIsConfigured(true);
    // A program that is not set up contacts nothing; one that is gets its
    // connection's handshakes going while the store takes the change.
    m_service.openConnection();

    TallivoService &service = m_service;
    std::exception_ptr failure;
    try {
        TallivoUser user = co_await service.getCurrentUser(cancellation);
        if (alive.ended())
            co_return;
        QList<Project> projects = co_await service.getProjects(*workspaceId, cancellation);
        if (alive.ended())
            co_return;
        const quint64 actionsAtListRequest = m_actionsSucceeded;
        TallivoService::TodayAndRunning entries =
            co_await service.getTodayAndRunningEntries(*workspaceId, user.id, cancellation);
        if (alive.ended())
            co_return;
        // A list asked for before a start or stop succeeded would put back what
        // that action just changed; the action's own cycle follows anyway.
        if (m_actionsSucceeded != actionsAtListRequest)
            co_return;

        // One uninterrupted step: nothing else runs on this thread meanwhile.
        // The running entry comes from the whole list, so a timer started
        // before midnight still shows as running.
        m_state.setUser(std::move(user));
        m_state.setProjects(std::move(projects));
        m_state.setTodayEntries(std::move(entries.today));
        m_state.setTimerState(entries.running ? TimerState::running(std::move(*entries.running))
                                              : TimerState::idle());
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.ended() || wasCutShort(failure, *cancellation))
        co_return;
    if (m_actionsSucceeded != actionsAtStart)
        co_return;
    m_state.setTimerState(TimerState::error(describeFailure(failure)));
}

QCoro::Task<> MenuBarController::refreshLoop(CancellationPtr cancellation)
{
    const Lifetime::Watch alive = m_alive.watch();

    co_await loadCycle(cancellation);
    while (!alive.ended() && !cancellation->isCancelled()) {
        // A pause that cancellation cuts short.
        co_await qCoro(cancellation.get(), &Cancellation::cancelled, m_refreshPause);
        // Once cancelled the loop starts no further cycle.
        if (alive.ended() || cancellation->isCancelled())
            co_return;
        if (m_state.timerState().isRunning())
            co_await loadCycle(cancellation);
    }
}

QCoro::Task<std::optional<QString>> MenuBarController::actionWorkspace()
{
    const Lifetime::Watch alive = m_alive.watch();
    Outcome<std::optional<QString>> read = co_await settled(m_keychain.readWorkspaceId());
    if (alive.ended())
        co_return std::nullopt;
    if (!read.succeeded()) {
        m_state.setTimerState(TimerState::error(read.failureText()));
        co_return std::nullopt;
    }
    co_return *read.value;
}

QCoro::Task<> MenuBarController::startAction()
{
    const Lifetime::Watch alive = m_alive.watch();

    const std::optional<QString> workspaceId = co_await actionWorkspace();
    if (alive.ended() || !workspaceId)
        co_return;
    m_state.setTimerState(TimerState::loading());

    // Sent exactly as typed, blanks included; an empty field sends none.
    const std::optional<QString> description =
        m_description.isEmpty() ? std::nullopt : std::optional<QString>(m_description);
    Outcome<TimeEntry> started = co_await settled(
        m_service.startTimer(*workspaceId, description, m_selectedProjectId, false, m_lifetime));
    if (alive.ended())
        co_return;
    if (!started.succeeded()) {
        m_state.setTimerState(TimerState::error(started.failureText()));
        co_return;
    }
    ++m_actionsSucceeded;
    m_state.setTimerState(TimerState::running(std::move(*started.value)));
    setDescription(QString());
    co_await loadCycle(m_lifetime);
}

QCoro::Task<> MenuBarController::stopAction()
{
    const Lifetime::Watch alive = m_alive.watch();

    const std::optional<QString> workspaceId = co_await actionWorkspace();
    if (alive.ended() || !workspaceId || !m_state.user())
        co_return;
    m_state.setTimerState(TimerState::loading());

    const Outcome<TimeEntry> stopped =
        co_await settled(m_service.stopTimer(*workspaceId, m_state.user()->id, m_lifetime));
    if (alive.ended())
        co_return;
    if (!stopped.succeeded()) {
        m_state.setTimerState(TimerState::error(stopped.failureText()));
        co_return;
    }
    ++m_actionsSucceeded;
    m_state.setTimerState(TimerState::idle());
    co_await loadCycle(m_lifetime);
}
