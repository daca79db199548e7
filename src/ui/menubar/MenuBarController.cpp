#include "MenuBarController.h"

#include "model/AppState.h"
#include "model/Failure.h"
#include "service/Cancellation.h"
#include "service/TallivoService.h"
#include "service/TransferError.h"
#include "storage/KeychainError.h"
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
    m_alive.reset();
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
    const std::weak_ptr<int> alive = m_alive;
    // A start or stop that succeeds while this cycle runs has the newer word.
    const quint64 actionsAtStart = m_actionsSucceeded;

    std::optional<QString> apiKey;
    std::optional<QString> workspaceId;
    try {
        // One trip to the keyring's thread for both.
        KeychainService::Credentials credentials = co_await m_keychain.readCredentials();
        if (alive.expired())
            co_return;
        apiKey = std::move(credentials.apiKey);
        workspaceId = std::move(credentials.workspaceId);
    } catch (const KeychainError &error) {
        // Not knowing is not the same as having nothing stored: the panel
        // says what went wrong instead of asking for a key.
        if (alive.expired())
            co_return;
        m_state.setIsConfigured(true);
        if (m_actionsSucceeded == actionsAtStart)
            m_state.setTimerState(TimerState::error(error.description()));
        co_return;
    }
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
        if (alive.expired())
            co_return;
        QList<Project> projects = co_await service.getProjects(*workspaceId, cancellation);
        if (alive.expired())
            co_return;
        const quint64 actionsAtListRequest = m_actionsSucceeded;
        TallivoService::TodayAndRunning entries =
            co_await service.getTodayAndRunningEntries(*workspaceId, user.id, cancellation);
        if (alive.expired())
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
    if (alive.expired() || wasCutShort(failure, *cancellation))
        co_return;
    if (m_actionsSucceeded != actionsAtStart)
        co_return;
    m_state.setTimerState(TimerState::error(describeFailure(failure)));
}

QCoro::Task<> MenuBarController::refreshLoop(CancellationPtr cancellation)
{
    const std::weak_ptr<int> alive = m_alive;

    co_await loadCycle(cancellation);
    while (!alive.expired() && !cancellation->isCancelled()) {
        // A pause that cancellation cuts short.
        co_await qCoro(cancellation.get(), &Cancellation::cancelled, m_refreshPause);
        // Once cancelled the loop starts no further cycle.
        if (alive.expired() || cancellation->isCancelled())
            co_return;
        if (m_state.timerState().isRunning())
            co_await loadCycle(cancellation);
    }
}

QCoro::Task<std::optional<QString>> MenuBarController::actionWorkspace()
{
    const std::weak_ptr<int> alive = m_alive;
    try {
        co_return co_await m_keychain.readWorkspaceId();
    } catch (const KeychainError &error) {
        if (!alive.expired())
            m_state.setTimerState(TimerState::error(error.description()));
    }
    co_return std::nullopt;
}

QCoro::Task<> MenuBarController::startAction()
{
    const std::weak_ptr<int> alive = m_alive;

    const std::optional<QString> workspaceId = co_await actionWorkspace();
    if (alive.expired() || !workspaceId)
        co_return;
    m_state.setTimerState(TimerState::loading());

    // Sent exactly as typed, blanks included; an empty field sends none.
    const std::optional<QString> description =
        m_description.isEmpty() ? std::nullopt : std::optional<QString>(m_description);
    std::exception_ptr failure;
    try {
        TimeEntry started =
            co_await m_service.startTimer(*workspaceId, description, m_selectedProjectId, false, m_lifetime);
        if (alive.expired())
            co_return;
        ++m_actionsSucceeded;
        m_state.setTimerState(TimerState::running(std::move(started)));
        setDescription(QString());
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    if (failure) {
        m_state.setTimerState(TimerState::error(describeFailure(failure)));
        co_return;
    }
    co_await loadCycle(m_lifetime);
}

QCoro::Task<> MenuBarController::stopAction()
{
    const std::weak_ptr<int> alive = m_alive;

    const std::optional<QString> workspaceId = co_await actionWorkspace();
    if (alive.expired() || !workspaceId || !m_state.user())
        co_return;
    m_state.setTimerState(TimerState::loading());

    std::exception_ptr failure;
    try {
        (void)co_await m_service.stopTimer(*workspaceId, m_state.user()->id, m_lifetime);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    if (failure) {
        m_state.setTimerState(TimerState::error(describeFailure(failure)));
        co_return;
    }
    ++m_actionsSucceeded;
    m_state.setTimerState(TimerState::idle());
    co_await loadCycle(m_lifetime);
}
