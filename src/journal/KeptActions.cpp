/*
 * Carries the user's starts and stops from the press to the service's answer. submit() adds an
 * action to the journal through write(), then drainUntil() sends the list oldest first, one
 * attempt() at a time; drain() sends what earlier failures left behind. Each public coroutine
 * takes a turn from m_turns and passes it on at its end, so the private ones may rely on having
 * the list to themselves. m_fresh holds the ids of actions not yet sent; the others are looked for
 * on the service first, so that a lost answer does not lead to a second entry.
 */
#include "KeptActions.h"

#include "config/Logging.h"
#include "model/Failure.h"
#include "model/Formatters.h"
#include "model/Instant.h"
#include "model/Outcome.h"
#include "service/Cancellation.h"
#include "service/FailureClass.h"
#include "service/TallivoError.h"
#include "service/TallivoService.h"
#include "service/TransferError.h"
#include "storage/OffThread.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Marks the id of an entry that exists only here, made from a start still in the journal.
const QString keptPrefix = u"kept:"_s;

// "12:04", local time.
QString clockText(const QString &instant)
{
    // An instant that does not parse is shown as it stands.
    const std::optional<QDateTime> at = Instant::parse(instant);
    return at ? Formatters::clockTime(*at) : instant;
}

// Cuts to whole seconds, since the actions are kept in whole seconds: 61900 ms gives 61.
std::optional<qint64> seconds(const QString &instant)
{
    const std::optional<qint64> msecs = Instant::parseMSecs(instant);
    if (!msecs)
        return std::nullopt;
    return *msecs / 1000;
}

bool sameInstant(const QString &a, const std::optional<QString> &b)
{
    if (!b)
        return false;
    const std::optional<qint64> left = seconds(a);
    // `left` is tested first because two instants that do not parse would otherwise compare equal,
    // as two empty optionals.
    return left && left == seconds(*b);
}

// The entry a start made: the same start and the same description.
const TimeEntry *findStarted(const KeptActions::Day &day, const KeptAction &start)
{
    // An absent description and an empty one do not match. Project and billable are not compared,
    // so an entry changed there is still recognised.
    auto matches = [&start](const TimeEntry &entry) {
        return sameInstant(start.at, entry.timeInterval.start) && entry.description == start.description;
    };
    if (day.running && matches(*day.running))
        return &*day.running;
    // The entry may have been stopped since, so the finished ones are searched too.
    for (const TimeEntry &entry : day.today) {
        if (matches(entry))
            return &entry;
    }
    return nullptr;
}

// The pointer points into `day` and is good only as long as `day` lives unchanged.
const TimeEntry *findById(const KeptActions::Day &day, const QString &id)
{
    if (day.running && day.running->id == id)
        return &*day.running;
    for (const TimeEntry &entry : day.today) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

// The entry shown for a start the service has not confirmed. It has no end, so it counts as
// running until applied() meets a stop.
TimeEntry keptEntry(const KeptAction &start)
{
    TimeEntry entry;
    entry.id = keptPrefix + start.id;
    entry.description = start.description;
    entry.projectId = start.projectId;
    entry.billable = start.billable;
    entry.timeInterval.start = start.at;
    entry.workspaceId = start.workspaceId;
    return entry;
}

} // namespace

namespace {
// What an action ends with when the program goes away under it.
KeptActions::Result quit()
{
    return {.outcome = KeptActions::Result::Outcome::Refused, .entry = {}, .message = u"TallivoMenu quit"_s};
}
} // namespace

// What one try at the front action came to. Done, Refused and Dropped take the action out of the
// journal; Retry and Cancelled leave it there for a later drain.
struct KeptActions::Attempt
{
    enum class Kind
    {
        Done,
        Refused,
        // The stop was not sent, because it no longer fits what the service holds.
        Dropped,
        Retry,
        Cancelled,
    };
    Kind kind = Kind::Done;
    std::optional<TimeEntry> entry;
    QString message;
    bool withStop = false; // the stop after the start went out with it
    // How long to wait before the next try, when the failure says so; set for Retry only.
    std::optional<std::chrono::seconds> retryAfter{};
};

KeptActions::KeptActions(ActionJournal journal, TallivoService &service,
                         std::function<QCoro::Task<QString>()> userId, QObject *parent)
    : QObject(parent)
    , m_journal(std::move(journal))
    , m_service(service)
    , m_userId(std::move(userId))
    , m_lifetime(Cancellation::create())
{}

KeptActions::~KeptActions()
{
    // The watches end before the requests are cancelled, so a coroutine that cancel() wakes
    // already sees that this object is going and leaves the members alone.
    m_alive.end();
    m_lifetime->cancel();
}

QCoro::Task<> KeptActions::load()
{
    const Lifetime::Watch alive = m_alive.watch();
    co_await m_turns.take();
    // Once this object has ended its members must not be touched, so the turn is not passed on
    // either. The same check follows the awaits in the other coroutines here.
    if (alive.ended())
        co_return;
    co_await loadInTurn();
    if (alive.ended())
        co_return;
    m_turns.pass();
}

// The caller must hold the turn. Only the first call does anything.
QCoro::Task<> KeptActions::loadInTurn()
{
    if (m_loaded)
        co_return;
    // A change that does nothing still reads the file, which fills m_actions and reports a damaged
    // journal. The flag is set first, so a failed load is not repeated; the next write() reads the
    // file anyway.
    m_loaded = true;
    (void)co_await write([](QList<KeptAction> &) {});
}

// Applies `change` to the journal file off the UI thread and takes over the resulting list.
// `change` may run twice, on the file's list and then on m_actions when the file fails, so it must
// own what it captures, touch no members and suit either list. The result tells whether the file
// was written.
QCoro::Task<bool> KeptActions::write(std::function<void(QList<KeptAction> &)> change)
{
    const Lifetime::Watch alive = m_alive.watch();
    const ActionJournal journal = m_journal;
    // The journal and the change are passed as parameters, not captured: parameters live in the
    // coroutine's frame, while the lambda itself is a temporary. settled() hands a failure back as
    // a value instead of throwing.
    Outcome<ActionJournal::Read> written = co_await settled(
        [](ActionJournal journal, std::function<void(QList<KeptAction> &)> change) -> QCoro::Task<ActionJournal::Read> {
            co_return co_await OffThread<ActionJournal::Read>([journal, change] { return journal.update(change); });
        }(journal, change));
    if (alive.ended())
        co_return false;
    if (!written.succeeded()) {
        qCWarning(lcJournal).noquote() << written.failureText();
        // Without the file the change is made in memory, so that the list shown and the sending go
        // on from it.
        change(m_actions);
        Q_EMIT changed();
        co_return false;
    }
    // The file's list replaces the one in memory, which also brings in actions that another
    // process has added.
    m_actions = std::move(written.value->actions);
    if (!written.value->setAside.isEmpty()) {
        m_setAside = written.value->setAside;
        Q_EMIT told(u"The journal of actions did not read and was set aside as %1"_s.arg(m_setAside));
    }
    Q_EMIT changed();
    co_return true;
}

// Journals the action before it is sent, so a crash in between does not lose the press. Actions
// already waiting go first, so the answer may take several requests.
QCoro::Task<KeptActions::Result> KeptActions::submit(KeptAction action)
{
    const Lifetime::Watch alive = m_alive.watch();
    co_await m_turns.take();
    if (alive.ended())
        co_return quit();
    co_await loadInTurn();
    if (alive.ended())
        co_return quit();
    // Marked before the write, so that the first attempt knows no request for it has gone out.
    m_fresh.insert(action.id);
    const QString id = action.id;
    const bool kept = co_await write([action](QList<KeptAction> &actions) { actions.append(action); });
    if (alive.ended())
        co_return quit();
    if (!kept) {
        // Sent all the same, once; it is not kept for another try.
        qCWarning(lcJournal) << "The action is sent without being kept";
    }
    // Spares the user another wait for a service that has just failed to answer. This needs the
    // action to be safely in the file and others to be ahead of it; a lone action is always tried
    // at once.
    if (kept && m_actions.size() > 1 && m_sinceUnanswered.isValid() &&
        m_sinceUnanswered.elapsed() < unansweredGraceMs) {
        // The service left the ones before it unanswered a moment ago.
        m_fresh.remove(id);
        // The mark was taken off above, so a later drain looks at the service before it sends this
        // action.
        m_turns.pass();
        co_return Result{.outcome = Result::Outcome::Kept, .entry = {}, .message = u"The service did not answer"_s};
    }
    Result result = co_await drainUntil(id);
    if (alive.ended())
        co_return result;
    if (!kept && result.outcome == Result::Outcome::Kept) {
        forget({id});
        result = Result{.outcome = Result::Outcome::Refused,
                        .entry = {},
                        .message = u"The service did not answer, and the action could not be kept"_s};
    }
    m_turns.pass();
    co_return result;
}

// The result is true when nothing is left to send. With a loaded, empty list it returns without
// taking a turn.
QCoro::Task<bool> KeptActions::drain()
{
    const Lifetime::Watch alive = m_alive.watch();
    if (m_loaded && m_actions.isEmpty())
        co_return true;
    co_await m_turns.take();
    if (alive.ended())
        co_return false;
    co_await loadInTurn();
    if (alive.ended())
        co_return false;
    (void)co_await drainUntil(std::nullopt);
    if (alive.ended())
        co_return false;
    m_turns.pass();
    co_return m_actions.isEmpty();
}

// Waits for its turn, so an action cannot be dropped while its request is under way.
QCoro::Task<> KeptActions::drop(QString actionId)
{
    const Lifetime::Watch alive = m_alive.watch();
    co_await m_turns.take();
    if (alive.ended())
        co_return;
    (void)co_await write([actionId](QList<KeptAction> &actions) {
        // The position is looked up inside the change, in the list being changed, since the file's
        // may differ from m_actions. An unknown id changes nothing.
        const qsizetype at = std::find_if(actions.cbegin(), actions.cend(),
                                          [&actionId](const KeptAction &action) { return action.id == actionId; }) -
                             actions.cbegin();
        if (at == actions.size())
            return;
        // A stop of the dropped start goes with it: there is nothing for it to end.
        if (actions[at].kind == KeptAction::Kind::Start && at + 1 < actions.size() &&
            actions[at + 1].kind == KeptAction::Kind::Stop && !actions[at + 1].entryId)
            actions.removeAt(at + 1);
        // The stop behind it was removed first, which leaves `at` valid: with the start at 0 and
        // its stop at 1, 1 goes and then 0.
        actions.removeAt(at);
    });
    if (alive.ended())
        co_return;
    m_turns.pass();
}

void KeptActions::forget(const QStringList &ids)
{
    for (const QString &id : ids)
        m_fresh.remove(id);
}

// Sends from the front until the list is empty, the action asked for has its answer, or a try is
// put off or cancelled. Without an id it goes through the whole list. The caller must hold the
// turn.
QCoro::Task<KeptActions::Result> KeptActions::drainUntil(std::optional<QString> actionId)
{
    const Lifetime::Watch alive = m_alive.watch();
    using Outcome = Result::Outcome;
    std::optional<Result> mine;
    while (!m_actions.isEmpty() && !mine) {
        // Copied, because write() replaces m_actions while this coroutine is suspended.
        const KeptAction action = m_actions.front();
        // A stop directly behind the start, with no entry id, belongs to that start. Both are
        // handed to attempt(), so that one request can create the entry with its end already set.
        std::optional<KeptAction> stop;
        if (action.kind == KeptAction::Kind::Start && m_actions.size() > 1 &&
            m_actions[1].kind == KeptAction::Kind::Stop && !m_actions[1].entryId)
            stop = m_actions[1];
        // Read now, since attempt() takes the mark away when it sends.
        const bool fresh = m_fresh.contains(action.id);

        const Attempt attempt = co_await this->attempt(action, stop);
        if (alive.ended())
            co_return quit();
        if (attempt.kind == Attempt::Kind::Cancelled)
            break;
        // The stop counts as dealt with only if the attempt really took it along.
        QStringList done{action.id};
        if (stop && attempt.withStop)
            done.append(stop->id);
        forget(done);
        if (attempt.kind == Attempt::Kind::Retry) {
            // Kept: the next drain looks before sending it again.
            qCInfo(lcJournal).noquote() << "Kept for later:" << attempt.message;
            // Those behind it go later too: each is looked for before it is sent.
            m_fresh.clear();
            // The loop stops at the first unanswered request: going on would send later actions
            // before this one and break their order.
            m_retryAfter = attempt.retryAfter;
            m_sinceUnanswered.start();
            if (actionId && std::any_of(m_actions.cbegin(), m_actions.cend(),
                                        [&](const KeptAction &kept) { return kept.id == *actionId; }))
                mine = Result{.outcome = Outcome::Kept, .entry = {}, .message = attempt.message};
            break;
        }
        // An answer of whatever kind shows that the service is reachable again, so submit() need
        // not hold back.
        m_retryAfter.reset();
        m_sinceUnanswered.invalidate();

        Result result;
        switch (attempt.kind) {
        case Attempt::Kind::Done:
            result = Result{.outcome = Outcome::Done, .entry = attempt.entry, .message = attempt.message};
            break;
        case Attempt::Kind::Refused:
            result = Result{.outcome = Outcome::Refused, .entry = {}, .message = attempt.message};
            break;
        default:
            result = Result{.outcome = Outcome::Dropped, .entry = {}, .message = attempt.message};
            break;
        }
        const bool told = !fresh && !attempt.message.isEmpty() && attempt.kind != Attempt::Kind::Refused;
        // The id for a stop that still waits for this start. A journal of start and stop without
        // an entry becomes one stop that names the new entry.
        const std::optional<QString> madeId =
            action.kind == KeptAction::Kind::Start && attempt.kind == Attempt::Kind::Done && !attempt.withStop &&
                    attempt.entry
                ? std::optional<QString>(attempt.entry->id)
                : std::nullopt;
        const bool startFailed = action.kind == KeptAction::Kind::Start && attempt.kind != Attempt::Kind::Done;
        (void)co_await write([done, madeId, startFailed](QList<KeptAction> &actions) {
            // Removed by id, not by position, because another process may have changed the file
            // since m_actions was read.
            actions.removeIf([&done](const KeptAction &kept) { return done.contains(kept.id); });
            // The stop that waited for this start now knows its entry, or,
            // when no entry was made, has nothing to stop.
            if (!actions.isEmpty() && actions.front().kind == KeptAction::Kind::Stop && !actions.front().entryId) {
                if (madeId)
                    actions.front().entryId = madeId;
                else if (startFailed)
                    actions.removeFirst();
            }
        });
        if (alive.ended())
            co_return result;
        if (told)
            Q_EMIT this->told(attempt.message);
        // A start and the stop sent with it share one result, so whoever submitted the stop gets
        // the finished entry.
        for (const QString &id : std::as_const(done)) {
            if (actionId && id == *actionId)
                mine = result;
        }
    }
    if (!mine && actionId) {
        // Gone without an answer: dropped along with its start.
        mine = Result{.outcome = Outcome::Dropped, .entry = {}, .message = u"Its start was not made"_s};
    }
    co_return mine.value_or(Result{});
}

// Sends one action, with the stop behind a start where there is one, and turns whatever happens
// into an Attempt. It changes neither the list nor the journal; that is left to drainUntil().
// Exceptions end in the catch below.
QCoro::Task<KeptActions::Attempt> KeptActions::attempt(KeptAction action, std::optional<KeptAction> stop)
{
    using Kind = Attempt::Kind;
    const Lifetime::Watch alive = m_alive.watch();
    const bool fresh = m_fresh.contains(action.id);
    // Taken before the first co_await, because the members cannot be read once this object is
    // gone.
    TallivoService &service = m_service;
    const CancellationPtr lifetime = m_lifetime;
    try {
        // What the service holds now, unless a fresh start needs no look.
        std::optional<Day> day;
        // A fresh start has not been sent, so no entry of it can be there yet. A stop needs the
        // running entry in any case.
        if (!fresh || action.kind == KeptAction::Kind::Stop) {
            const QString userId = co_await m_userId();
            TallivoService::TodayAndRunning listed =
                co_await service.getTodayAndRunningEntries(action.workspaceId, userId, lifetime);
            day = Day{.running = std::move(listed.running), .today = std::move(listed.today)};
        }

        if (action.kind == KeptAction::Kind::Start) {
            QString note;
            if (day) {
                if (const TimeEntry *made = findStarted(*day, action)) {
                    // Made by a request whose answer never came.
                    if (stop && !made->timeInterval.end) {
                        // The start arrived but the stop did not, so only the end is sent, for the
                        // entry found.
                        TimeEntry ended = co_await service.endEntry(action.workspaceId, *made, stop->at, lifetime);
                        co_return Attempt{.kind = Kind::Done, .entry = std::move(ended), .message = {}, .withStop = true};
                    }
                    // A stop that is still waiting then gets this entry's id in drainUntil(). Say
                    // 12:00 to 12:30 went out as one request and the answer was lost: the start is
                    // found here, then the stop finds its own 12:30 as the entry's end, and both
                    // are Done without a second entry.
                    co_return Attempt{.kind = Kind::Done, .entry = *made, .message = {}, .withStop = false};
                }
                // The start is sent all the same; the note only tells the user that something else
                // was running.
                if (day->running) {
                    note = u"Your start at %1 was sent while “%2” ran on the service"_s.arg(
                        clockText(action.at), day->running->description.value_or(u"(no description)"_s));
                }
            }
            const TimeEntryRequest body{
                .start = action.at,
                .end = stop ? std::optional<QString>(stop->at) : std::nullopt,
                .description = action.description,
                .projectId = action.projectId,
                .billable = action.billable,
            };
            // Checked right before the send, as m_fresh is a member. The exception goes to the
            // catch below and comes out as Cancelled.
            if (alive.ended())
                throw TransferError::cancelled();
            m_fresh.remove(action.id); // from here its answer may be lost
            TimeEntry made = co_await service.createEntry(action.workspaceId, body, lifetime);
            co_return Attempt{.kind = Kind::Done, .entry = std::move(made), .message = note, .withStop = stop.has_value()};
        }

        // A stop.
        const std::optional<TimeEntry> &running = day->running;
        const QString when = clockText(action.at);
        // The entry named is not the one running. If it already ended at this very instant, an
        // earlier request did arrive and the stop is Done. Otherwise a fresh plain stop with
        // nothing running is Refused, and a late stop or one for that entry only is Dropped. What
        // falls through is a fresh plain stop while another entry runs, and it ends that one.
        if (action.entryId && !(running && running->id == *action.entryId)) {
            const TimeEntry *entry = findById(*day, *action.entryId);
            if (entry && sameInstant(action.at, entry->timeInterval.end))
                co_return Attempt{.kind = Kind::Done, .entry = *entry, .message = {}, .withStop = false};
            if (fresh && !running && !action.onlyThatEntry)
                co_return Attempt{.kind = Kind::Refused, .entry = {}, .message = TallivoError::noRunningTimer().description(), .withStop = false};
            if (!fresh || !running || action.onlyThatEntry) {
                co_return Attempt{.kind = Kind::Dropped,
                                  .entry = {},
                                  .message = u"The stop at %1 was not sent: that entry had already been stopped or "
                                             u"deleted on the service"_s.arg(when),
                                  .withStop = false};
            }
        }
        // Reached only by a stop without an entry id; the block above has returned for the others
        // when nothing runs.
        if (!running) {
            if (fresh)
                co_return Attempt{.kind = Kind::Refused, .entry = {}, .message = TallivoError::noRunningTimer().description(), .withStop = false};
            co_return Attempt{.kind = Kind::Dropped,
                              .entry = {},
                              .message = u"The stop at %1 was not sent: no timer ran on the service"_s.arg(when),
                              .withStop = false};
        }
        // An end before the start would be refused: the entry started after the press.
        const std::optional<qint64> start = seconds(running->timeInterval.start);
        const std::optional<qint64> end = seconds(action.at);
        QString endText = action.at;
        // Compared in whole seconds: an end equal to the start passes, while a stop at 12:05:08
        // for an entry from 12:05:10 does not. If either instant fails to parse, the check is
        // skipped and the service decides.
        if (start && end && *end < *start) {
            if (!fresh) {
                co_return Attempt{.kind = Kind::Dropped,
                                  .entry = {},
                                  .message = u"The stop at %1 was not sent: the entry running on the service "
                                             u"started later"_s.arg(when),
                                  .withStop = false};
            }
            endText = Instant::now();
        }
        if (alive.ended())
            throw TransferError::cancelled();
        // The mark goes before the request, so that after a lost answer the next try looks first.
        m_fresh.remove(action.id);
        TimeEntry ended = co_await service.endEntry(action.workspaceId, *running, endText, lifetime);
        co_return Attempt{.kind = Kind::Done, .entry = std::move(ended), .message = {}, .withStop = false};
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Cancelled and Retry keep the action in the journal. A Final failure would only repeat
        // itself, so it becomes Refused and the action is taken out.
        switch (classifyFailure(failure)) {
        case FailureClass::Cancelled:
            co_return Attempt{.kind = Kind::Cancelled, .entry = {}, .message = {}, .withStop = false};
        case FailureClass::Retry:
            co_return Attempt{.kind = Kind::Retry,
                              .entry = {},
                              .message = describeFailure(failure),
                              .withStop = false,
                              .retryAfter = ::retryAfter(failure)};
        case FailureClass::Final:
            break;
        }
        co_return Attempt{.kind = Kind::Refused, .entry = {}, .message = describeFailure(failure), .withStop = false};
    }
}

bool KeptActions::isKeptEntry(const TimeEntry &entry)
{
    return entry.id.startsWith(keptPrefix);
}

// Works out the day as it will look once the waiting actions have gone through, without asking the
// service. It changes its own copy, and takes the actions in list order, so a stop meets the entry
// of the start before it.
KeptActions::Day KeptActions::applied(Day day, const QList<KeptAction> &actions)
{
    for (const KeptAction &action : actions) {
        if (action.kind == KeptAction::Kind::Start) {
            day.running = keptEntry(action);
            continue;
        }
        // A stop with nothing running changes nothing.
        if (!day.running)
            continue;
        // A stop naming another entry leaves the running one alone. A kept entry is the exception:
        // its id is a local one that the service's ids cannot match.
        if (action.entryId && day.running->id != *action.entryId && !isKeptEntry(*day.running))
            continue;
        TimeEntry ended = *std::move(day.running);
        day.running.reset();
        ended.timeInterval.end = action.at;
        // An entry of the same id is taken out first so that it is not listed twice. With e1
        // running and a stop at 10:00, nothing runs afterwards and e1 stands first in today,
        // ending at 10:00.
        day.today.removeIf([&ended](const TimeEntry &entry) { return entry.id == ended.id; });
        day.today.prepend(std::move(ended));
    }
    return day;
}
