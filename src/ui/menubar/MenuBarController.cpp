#include "MenuBarController.h"

#include "model/AppState.h"
#include "model/Instant.h"
#include "model/Failure.h"
#include "model/Formatters.h"
#include "model/Outcome.h"
#include "service/Cancellation.h"
#include "service/FailureClass.h"
#include "service/TallivoError.h"
#include "service/TallivoService.h"
#include "service/TransferError.h"
#include "storage/KeychainService.h"

#include <QCoro/QCoroSignal>

#include <chrono>

using namespace Qt::Literals::StringLiterals;

namespace {
// Whether `failure` is an `Error` for which `test` holds.
template <typename Error, typename Test>
bool failureIs(const std::exception_ptr &failure, Test test)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error &error) {
        return test(error);
    } catch (...) {
    }
    return false;
}

// Whether the failure is the cancellation itself cutting requests short.
bool wasCutShort(const std::exception_ptr &failure, const Cancellation &cancellation)
{
    return cancellation.isCancelled() && failureIs<TransferError>(failure, [](const TransferError &error) {
               return error.reason() == TransferError::Reason::Cancelled;
           });
}

bool isNotConfigured(const std::exception_ptr &failure)
{
    return failureIs<TallivoError>(
        failure, [](const TallivoError &error) { return error.kind() == TallivoError::Kind::NotConfigured; });
}

// What an action ends with when the program goes away under it.
const QString endedText = QStringLiteral("TallivoMenu quit before the action ended");

// Runs `body` when the scope ends, unless the object's lifetime ended first.
template <typename Body>
class OnExit
{
public:
    OnExit(const Lifetime::Watch &alive, Body body)
        : m_alive(alive)
        , m_body(std::move(body))
    {}
    OnExit(const OnExit &) = delete;
    OnExit &operator=(const OnExit &) = delete;
    ~OnExit()
    {
        if (!m_alive.ended())
            m_body();
    }

private:
    const Lifetime::Watch &m_alive;
    Body m_body;
};
} // namespace

MenuBarController::MenuBarController(AppState &state, TallivoService &service,
                                     const KeychainService &keychain, Pauses pauses, QString journalDirectory,
                                     QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_service(service)
    , m_keychain(keychain)
    , m_pauses(pauses)
    , m_lifetime(Cancellation::create())
    , m_kept(ActionJournal(std::move(journalDirectory)), service, [this] { return userIdForActions(); })
    , m_policy(FollowPolicy::Pauses{.running = pauses.background,
                                    .idle = pauses.idleBackground,
                                    .jitter = 0.25,
                                    .firstBackoff = pauses.firstBackoff,
                                    .maxBackoff = pauses.maxBackoff,
                                    .askedMin = std::chrono::minutes(1),
                                    .askedMax = std::chrono::hours(1),
                                    .tooManyDefault = std::chrono::minutes(1),
                                    .catchUpMin = pauses.catchUpMin,
                                    .catchUpMax = pauses.catchUpMax})
{
    connect(&m_kept, &KeptActions::changed, this, [this] {
        QStringList ids;
        for (const KeptAction &action : m_kept.actions())
            ids.append(action.id);
        if (ids != m_state.unsentActions())
            m_state.setUnsentActions(std::move(ids));
        if (m_serviceDay)
            publishDay();
    });
    connect(&m_kept, &KeptActions::told, this, [this](const QString &message) {
        m_state.setNotice(message);
        Q_EMIT told(message);
    });
    m_background.setSingleShot(true);
    connect(&m_background, &QTimer::timeout, this, [this] { (void)backgroundCycle(); });
    m_catchUp.setSingleShot(true);
    connect(&m_catchUp, &QTimer::timeout, this, [this] {
        if (m_cyclesUnderWay == 0)
            (void)loadCycle(m_lifetime, Look::Background);
    });
}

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
    m_panelShown = true;
    m_background.stop();
    m_loops.removeIf([](const std::weak_ptr<Cancellation> &loop) { return loop.expired(); });
    m_refreshTask = Cancellation::create();
    m_loops.append(m_refreshTask);
    (void)refreshLoop(m_refreshTask);
}

void MenuBarController::panelHidden()
{
    m_panelShown = false;
    if (m_refreshTask)
        m_refreshTask->cancel();
    scheduleBackground();
}

void MenuBarController::setBackgroundAllowed(bool allowed)
{
    m_backgroundAllowed = allowed;
    scheduleBackground();
}

void MenuBarController::setUnwatched(bool unwatched)
{
    if (unwatched == m_unwatched)
        return;
    m_unwatched = unwatched;
    if (unwatched) {
        m_background.stop();
        m_catchUp.stop();
        return;
    }
    catchUp();
    scheduleBackground();
}

void MenuBarController::menuOpened()
{
    if (!m_backgroundAllowed)
        return;
    if (m_sinceCycleStarted.isValid() && m_sinceCycleStarted.elapsed() < m_pauses.fresh.count())
        return;
    // The user's own look: at once, and whole.
    if (m_cyclesUnderWay == 0)
        (void)loadCycle(m_lifetime, Look::Whole);
}

void MenuBarController::catchUp()
{
    if (!m_asked || !(m_backgroundAllowed || m_panelShown) || m_unwatched)
        return;
    // A wake and the network's return, which often come together, make one
    // cycle; none while the service asked to wait.
    const std::optional<std::chrono::milliseconds> pause = m_policy.catchUpPause();
    if (pause && !m_catchUp.isActive())
        m_catchUp.start(*pause);
}

void MenuBarController::refresh()
{
    (void)loadData();
}

void MenuBarController::startTimer()
{
    // Sent exactly as typed, blanks included; an empty field sends none.
    const std::optional<QString> description =
        m_description.isEmpty() ? std::nullopt : std::optional<QString>(m_description);
    [](MenuBarController *self, std::optional<QString> description) -> QCoro::Task<> {
        const Lifetime::Watch alive = self->m_alive.watch();
        const std::optional<QString> failure = co_await self->start(description, self->m_selectedProjectId, false);
        if (!alive.ended() && !failure)
            self->setDescription(QString());
    }(this, description);
}

void MenuBarController::stopTimer()
{
    (void)stop();
}

void MenuBarController::continueEntry(const TimeEntry &entry)
{
    (void)continueWith(entry);
}

void MenuBarController::answerAway(bool stop)
{
    const std::optional<AwayQuestion> question = m_state.awayQuestion();
    if (!question)
        return;
    m_state.setAwayQuestion(std::nullopt);
    if (stop)
        (void)stopAt(*question);
}

void MenuBarController::dropUnsent(const QString &actionId)
{
    (void)m_kept.drop(actionId);
}

QCoro::Task<QString> MenuBarController::userIdForActions()
{
    if (m_state.user()) {
        QString id = m_state.user()->id; // a copy: the task moves what it returns
        co_return id;
    }
    // Asked for before the first load: learn who the user is.
    TallivoUser user = co_await m_service.getCurrentUser(m_lifetime);
    co_return user.id;
}

void MenuBarController::publishDay()
{
    // Before the first load the kept actions stand alone.
    KeptActions::Day day = KeptActions::applied(m_serviceDay.value_or(KeptActions::Day{}), m_kept.actions());
    m_state.setTodayEntries(std::move(day.today));
    m_state.setTimerState(day.running ? TimerState::running(*std::move(day.running)) : TimerState::idle());
}

QCoro::Task<std::optional<QString>> MenuBarController::stopAt(AwayQuestion question)
{
    return stopAction(Reload::After, std::move(question));
}

QCoro::Task<> MenuBarController::loadData()
{
    return loadCycle(m_lifetime);
}

QCoro::Task<> MenuBarController::freshen(std::chrono::milliseconds maxAge)
{
    if (m_asked && m_sinceCycleStarted.isValid() && m_sinceCycleStarted.elapsed() < maxAge.count() &&
        m_state.timerState().kind() != TimerState::Kind::Loading)
        co_return;
    co_await loadCycle(m_lifetime);
}

QCoro::Task<> MenuBarController::loadCycle(CancellationPtr cancellation, Look look)
{
    const Lifetime::Watch alive = m_alive.watch();
    ++m_cyclesUnderWay;
    m_sinceCycleStarted.start();
    if (!m_asked) {
        m_asked = true;
        Q_EMIT firstAsked();
    }
    const OnExit settle(alive, [this] {
        --m_cyclesUnderWay;
        scheduleBackground();
        Q_EMIT cycleEnded();
    });
    // A start or stop that succeeds while this cycle runs has the newer word.
    const quint64 actionsAtStart = m_actionsSucceeded;

    // One trip to the keyring's thread for both.
    // The closed panel's cycles take the key and the workspace the last
    // cycle read: the keyring is read again when its answer may have changed
    // (the panel or the menu opened, an action, Settings), not every minute.
    Outcome<KeychainService::Credentials> read;
    if (look == Look::Background && m_credentials) {
        read.value = *m_credentials;
    } else {
        read = co_await settled(m_keychain.readCredentials());
        if (alive.ended())
            co_return;
    }
    m_credentials.reset();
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
    m_credentials = *read.value;
    // A program that is not set up contacts nothing; one that is gets its
    // connection's handshakes going while the store takes the change.
    m_service.openConnection();

    TallivoService &service = m_service;
    std::exception_ptr failure;
    try {
        // What is kept goes first (the journal is read at the first cycle):
        // the lists below then hold it.
        (void)co_await m_kept.drain();
        if (alive.ended())
            co_return;
        // The user and the projects seldom change: the closed panel asks for
        // them once an hour.
        const bool whole = look == Look::Whole || !m_state.user() || !m_sinceUserAndProjects.isValid() ||
                           m_sinceUserAndProjects.elapsed() >= m_pauses.userAndProjects.count();
        std::optional<TallivoUser> user;
        std::optional<QList<Project>> projects;
        if (whole) {
            user = co_await service.getCurrentUser(cancellation, *apiKey);
            if (alive.ended())
                co_return;
            projects = co_await service.getProjects(*workspaceId, cancellation, *apiKey);
            if (alive.ended())
                co_return;
        }
        const QString userId = user ? user->id : m_state.user()->id;
        const quint64 actionsAtListRequest = m_actionsSucceeded;
        TallivoService::TodayAndRunning entries =
            co_await service.getTodayAndRunningEntries(*workspaceId, userId, cancellation, *apiKey);
        if (alive.ended())
            co_return;
        // A list asked for before a start or stop succeeded would put back what
        // that action just changed; the action's own cycle follows anyway.
        if (m_actionsSucceeded != actionsAtListRequest)
            co_return;

        // One uninterrupted step: nothing else runs on this thread meanwhile.
        // The running entry comes from the whole list, so a timer started
        // before midnight still shows as running.
        if (user) {
            m_state.setUser(std::move(user));
            m_state.setProjects(*std::move(projects));
            m_sinceUserAndProjects.start();
        }
        m_policy.succeeded();
        m_sinceLearned.start();
        m_staleSince.reset();
        if (!m_state.staleNote().isEmpty())
            m_state.setStaleNote(QString());
        m_stopped.reset(); // the list was asked for after the stop: it tells
        m_serviceDay = KeptActions::Day{.running = std::move(entries.running), .today = std::move(entries.today)};
        publishDay();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.ended() || wasCutShort(failure, *cancellation))
        co_return;
    m_policy.failed(retryAfter(failure), failureIs<TallivoError>(failure, [](const TallivoError &error) {
                        return error.kind() == TallivoError::Kind::ServerError && error.status() == 429;
                    }));
    if (m_actionsSucceeded != actionsAtStart)
        co_return;
    if (look == Look::Background && keepThroughFailure(failure))
        co_return;
    m_state.setTimerState(TimerState::error(describeFailure(failure)));
}

void MenuBarController::forgetCredentials()
{
    m_credentials.reset();
    // What the last replies held was the old key's or workspace's.
    m_service.forgetKeptReplies();
}

bool MenuBarController::keepThroughFailure(const std::exception_ptr &failure)
{
    // A wrong key or a refused request will not mend itself: that shows.
    if (classifyFailure(failure) != FailureClass::Retry || !m_serviceDay || !m_sinceLearned.isValid() ||
        m_sinceLearned.elapsed() >= m_pauses.staleLimit.count())
        return false;
    if (!m_staleSince)
        m_staleSince = QDateTime::currentDateTime();
    QString note;
    if (const std::optional<std::chrono::milliseconds> wait = m_policy.askedWait())
        note = u"The service asked to wait until %1"_s.arg(
            Formatters::clockTime(QDateTime::currentDateTime().addMSecs(wait->count())));
    else
        note = u"Could not update since %1: %2"_s.arg(Formatters::clockTime(*m_staleSince), describeFailure(failure));
    if (note != m_state.staleNote())
        m_state.setStaleNote(note);
    // The day as last learned, with what the user did since.
    publishDay();
    return true;
}

QCoro::Task<> MenuBarController::refreshLoop(CancellationPtr cancellation)
{
    const Lifetime::Watch alive = m_alive.watch();

    co_await loadCycle(cancellation);
    while (!alive.ended() && !cancellation->isCancelled()) {
        // A pause that cancellation cuts short.
        co_await qCoro(cancellation.get(), &Cancellation::cancelled, m_pauses.refresh);
        // Once cancelled the loop starts no further cycle.
        if (alive.ended() || cancellation->isCancelled())
            co_return;
        if (m_state.timerState().isRunning())
            co_await loadCycle(cancellation);
    }
}

QCoro::Task<> MenuBarController::backgroundCycle()
{
    // One cycle at a time is enough to catch up.
    if (m_cyclesUnderWay > 0)
        co_return;
    co_await loadCycle(m_lifetime, Look::Background);
}

void MenuBarController::scheduleBackground()
{
    if (m_panelShown || !m_asked || !m_state.isConfigured() || !m_backgroundAllowed || m_unwatched) {
        m_background.stop();
        return;
    }
    if (m_cyclesUnderWay == 0)
        m_background.start(m_policy.nextPause(m_state.timerState().isRunning()));
}

QCoro::Task<QString> MenuBarController::actionWorkspace()
{
    m_credentials.reset(); // an action reads afresh, and so does the cycle after it
    std::optional<QString> workspaceId = co_await m_keychain.readWorkspaceId();
    if (!workspaceId)
        throw TallivoError::notConfigured();
    co_return *std::move(workspaceId);
}

std::optional<QString> MenuBarController::failed(const QString &message)
{
    m_state.setTimerState(TimerState::error(message));
    Q_EMIT actionFailed(message);
    return message;
}

std::optional<TimeEntry> MenuBarController::latestEnded() const
{
    QList<TimeEntry> candidates = m_state.todayEntries();
    if (m_stopped)
        candidates.append(*m_stopped);
    return TimeEntry::latestEnded(candidates);
}

std::optional<QString> MenuBarController::settle(const KeptActions::Result &result)
{
    using Outcome = KeptActions::Result::Outcome;
    switch (result.outcome) {
    case Outcome::Done:
    case Outcome::Kept:
        ++m_actionsSucceeded;
        return std::nullopt;
    case Outcome::Refused:
    case Outcome::Dropped:
        break;
    }
    return failed(result.message);
}

QCoro::Task<std::optional<QString>> MenuBarController::start(std::optional<QString> description,
                                                             std::optional<QString> projectId, bool billable)
{
    const Lifetime::Watch alive = m_alive.watch();
    Outcome<QString> workspace = co_await settled(actionWorkspace());
    if (alive.ended())
        co_return endedText;
    if (!workspace.succeeded()) {
        // Nothing to show in the store for a program that is not set up: the
        // panel asks for a key anyway.
        if (isNotConfigured(workspace.failure))
            co_return workspace.failureText();
        co_return failed(workspace.failureText());
    }
    if (!m_state.notice().isEmpty())
        m_state.setNotice(QString()); // read until the next action
    m_state.setTimerState(TimerState::loading());
    const KeptActions::Result result = co_await m_kept.submit(
        KeptAction::start(Instant::now(), *workspace.value, description, projectId, billable));
    if (alive.ended())
        co_return endedText;
    const std::optional<QString> failure = settle(result);
    if (failure)
        co_return failure;
    if (result.outcome == KeptActions::Result::Outcome::Done && result.entry) {
        // The service's entry; the day follows with the load below.
        m_state.setTimerState(TimerState::running(*result.entry));
        (void)loadCycle(m_lifetime);
    } else {
        publishDay();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> MenuBarController::stop()
{
    return stopAction(Reload::After);
}

QCoro::Task<std::optional<QString>> MenuBarController::stopAction(Reload reload, std::optional<AwayQuestion> away)
{
    const Lifetime::Watch alive = m_alive.watch();
    Outcome<QString> workspace = co_await settled(actionWorkspace());
    if (alive.ended())
        co_return endedText;
    if (!workspace.succeeded()) {
        if (isNotConfigured(workspace.failure))
            co_return workspace.failureText();
        co_return failed(workspace.failureText());
    }
    // The entry the user sees running is the one the stop is for; one still
    // kept to be started is stopped with its start.
    std::optional<QString> entryId;
    std::optional<TimeEntry> shown = m_state.timerState().isRunning()
                                         ? std::optional<TimeEntry>(m_state.timerState().entry())
                                         : std::nullopt;
    if (away)
        entryId = away->entryId;
    else if (shown && !KeptActions::isKeptEntry(*shown))
        entryId = shown->id;
    const QString at = away ? Instant::format(away->since) : Instant::now();
    if (!m_state.notice().isEmpty())
        m_state.setNotice(QString()); // read until the next action
    m_state.setTimerState(TimerState::loading());
    const KeptActions::Result result =
        co_await m_kept.submit(KeptAction::stop(at, *workspace.value, entryId, away.has_value()));
    if (alive.ended())
        co_return endedText;
    if (const std::optional<QString> failure = settle(result))
        co_return failure;
    if (result.outcome == KeptActions::Result::Outcome::Done) {
        if (result.entry)
            m_stopped = result.entry;
        m_state.setTimerState(TimerState::idle());
        if (reload == Reload::After)
            (void)loadCycle(m_lifetime);
    } else {
        // Kept: ended from the press on.
        if (shown) {
            TimeEntry ended = *shown;
            ended.timeInterval.end = at;
            m_stopped = std::move(ended);
        }
        publishDay();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> MenuBarController::continueWith(TimeEntry entry)
{
    const Lifetime::Watch alive = m_alive.watch();
    if (m_state.timerState().isRunning()) {
        // The start's own cycle follows; none in between.
        const std::optional<QString> stopFailure = co_await stopAction(Reload::No);
        if (alive.ended())
            co_return endedText;
        if (stopFailure)
            co_return stopFailure;
    }
    co_return co_await start(entry.description, entry.projectId, entry.billable);
}
