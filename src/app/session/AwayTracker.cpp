#include "AwayTracker.h"

#include "AwayWatch.h"
#include "DesktopNotifier.h"
#include "model/ChangeCoalescer.h"
#include "model/Instant.h"
#include "ui/menubar/MenuBarController.h"

using namespace Qt::Literals::StringLiterals;

AwayTracker::AwayTracker(AppState &state, MenuBarController &controller, DesktopNotifier &notifier, AwayWatch &watch,
                         QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_controller(controller)
    , m_notifier(notifier)
    , m_watch(watch)
    , m_coalescer(new ChangeCoalescer(this))
{
    connect(&watch, &AwayWatch::away, this, &AwayTracker::onAway);
    connect(&watch, &AwayWatch::back, this, &AwayTracker::onBack);
    // The value about to go: a running entry that a failed load replaces in
    // the same turn is still the one known to run.
    connect(&state, &AppState::objectWillChange, this, [this] { remember(m_state.timerState()); });
    m_coalescer->observe(&state, &AppState::objectWillChange);
    connect(m_coalescer, &ChangeCoalescer::changed, this, &AwayTracker::onStoreChanged);
    connect(&notifier, &DesktopNotifier::answered, this, [this](const QString &answered, const QString &key) {
        if (answered != tag || !m_asked || m_state.awayQuestion() != m_asked)
            return;
        m_asked.reset();
        m_controller.answerAway(key == u"stop"_s);
    });
}

void AwayTracker::setThreshold(std::chrono::milliseconds threshold)
{
    m_threshold = threshold;
    applyThreshold();
}

void AwayTracker::remember(const TimerState &timer)
{
    if (timer.isRunning())
        m_running = timer.entry();
    else if (timer.kind() == TimerState::Kind::Idle)
        m_running.reset();
}

void AwayTracker::applyThreshold()
{
    remember(m_state.timerState());
    m_watch.setThreshold(m_running ? m_threshold : std::chrono::milliseconds(0));
}

void AwayTracker::onAway(const QDateTime &since)
{
    remember(m_state.timerState());
    if (!m_running)
        return;
    const TimeEntry &entry = *m_running;
    const std::optional<qint64> start = Instant::parseMSecs(entry.timeInterval.start);
    // An entry started after the absence began: it ran only from its start.
    QDateTime from = since;
    if (start && *start > since.toMSecsSinceEpoch())
        from = QDateTime::fromMSecsSinceEpoch(*start, Qt::UTC);
    // Unanswered, the question stands with the earlier start.
    const std::optional<AwayQuestion> &open = m_state.awayQuestion();
    if (open && open->entryId == entry.id && open->since < from)
        from = open->since;
    if (m_pending && m_pending->entryId == entry.id && m_pending->since < from)
        from = m_pending->since;
    m_pending = AwayQuestion{entry.id, from, {}};
}

void AwayTracker::onBack(const QDateTime &at)
{
    if (!m_pending)
        return;
    AwayQuestion question = *std::exchange(m_pending, std::nullopt);
    remember(m_state.timerState());
    if (!m_running || m_running->id != question.entryId || question.since >= at)
        return;
    question.until = at;
    m_state.setAwayQuestion(question);
    m_asked = question;
    m_notifier.ask(tag.toString(), u"TallivoMenu"_s, question.text(),
                   {{u"stop"_s, question.stopText()}, {u"keep"_s, u"Keep"_s}},
                   question.text() + u"\nOpen TallivoMenu to stop the timer then or keep the time."_s);
}

void AwayTracker::onStoreChanged()
{
    applyThreshold();
    // Stopped or replaced, here or on the service: nothing to ask any more.
    const auto ended = [this](const QString &entryId) { return !m_running || m_running->id != entryId; };
    if (m_pending && ended(m_pending->entryId))
        m_pending.reset();
    const std::optional<AwayQuestion> &open = m_state.awayQuestion();
    if (open && ended(open->entryId)) {
        m_state.setAwayQuestion(std::nullopt);
        return; // the change comes back here
    }
    // Answered in the panel, or taken away: the notification goes too.
    if (m_asked && open != m_asked) {
        m_asked.reset();
        m_notifier.withdraw(tag.toString());
    }
}
