#include "TimerReminder.h"

#include "DesktopNotifier.h"
#include "model/AppState.h"
#include "model/ChangeCoalescer.h"
#include "model/Instant.h"
#include "storage/Preferences.h"

#include <algorithm>
#include <limits>

using namespace Qt::Literals::StringLiterals;

TimerReminder::TimerReminder(const AppState &state, const Preferences &preferences, DesktopNotifier &notifier,
                             Clock now, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_preferences(preferences)
    , m_notifier(notifier)
    , m_now(std::move(now))
    , m_coalescer(new ChangeCoalescer(this))
{
    m_due.setSingleShot(true);
    // A coarse timer may fire a little early, before the length has passed.
    m_due.setTimerType(Qt::PreciseTimer);
    connect(&m_due, &QTimer::timeout, this, &TimerReminder::recompute);
    // The value about to go: a running entry that a failed load replaces in
    // the same turn is still the one known to run.
    connect(&state, &AppState::objectWillChange, this, [this] { remember(m_state.timerState()); });
    m_coalescer->observe(&state, &AppState::objectWillChange);
    connect(m_coalescer, &ChangeCoalescer::changed, this, &TimerReminder::recompute);
    connect(&preferences, &Preferences::changed, this, &TimerReminder::recompute);
    connect(&notifier, &DesktopNotifier::answered, this, [this](const QString &answeredTag, const QString &key) {
        if (answeredTag != tag || key != u"stop"_s || m_asked.isEmpty())
            return;
        const TimerState &timer = m_state.timerState();
        // While a load has failed the entry still runs as far as anyone here
        // knows; while one is under way (a stop, perhaps) nothing is asked for.
        const bool runs = timer.isRunning() ? timer.entry().id == m_asked
                                            : timer.kind() == TimerState::Kind::Error && m_running &&
                                                  m_running->id == m_asked;
        if (runs)
            Q_EMIT stopRequested();
    });
    recompute();
}

QString TimerReminder::hoursAndMinutes(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    return QString::asprintf("%lldh %02lldm", seconds / 3600, seconds % 3600 / 60);
}

void TimerReminder::remember(const TimerState &timer)
{
    if (timer.isRunning())
        m_running = timer.entry();
    else if (timer.kind() == TimerState::Kind::Idle)
        m_running.reset();
}

void TimerReminder::recompute()
{
    remember(m_state.timerState());
    // A question about an entry that no longer runs goes away; a passing
    // state (loading, a failed refresh) says nothing of that.
    if (!m_asked.isEmpty() && (!m_running || m_running->id != m_asked)) {
        m_notifier.withdraw(tag.toString());
        m_asked.clear();
    }
    m_due.stop();
    const qint64 hours = m_preferences.reminderHours();
    if (!m_running || hours == 0 || m_running->id == m_asked)
        return;
    const std::optional<qint64> start = Instant::parseMSecs(m_running->timeInterval.start);
    if (!start)
        return;
    const qint64 wait = *start + hours * 3600 * 1000 - m_now().toMSecsSinceEpoch();
    if (wait <= 0) {
        remind(*m_running, *start);
        return;
    }
    // A little past the due time, so that one firing is enough; one that
    // still comes early only sets the timer again. QTimer's limit is about
    // 24 days; the reminder is at most 12 hours off.
    m_due.start(int(std::min<qint64>(wait + 200, std::numeric_limits<int>::max())));
}

void TimerReminder::remind(const TimeEntry &entry, qint64 startMSecs)
{
    m_asked = entry.id;
    const qint64 seconds = (m_now().toMSecsSinceEpoch() - startMSecs) / 1000;
    QString body = u"Timer running for "_s + hoursAndMinutes(seconds);
    const QString description = entry.description.value_or(QString()).simplified();
    if (!description.isEmpty())
        body += u" — "_s + description;
    m_notifier.ask(tag.toString(), u"TallivoMenu"_s, body, {{u"stop"_s, u"Stop"_s}, {u"keep"_s, u"Keep"_s}},
                   body + u"\nOpen TallivoMenu to stop it."_s);
}
