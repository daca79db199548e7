#include "TimerReminder.h"

#include "DesktopNotifier.h"
#include "model/AppState.h"
#include "model/ChangeCoalescer.h"
#include "model/Instant.h"
#include "storage/Preferences.h"

#include <QDateTime>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

TimerReminder::TimerReminder(const AppState &state, const Preferences &preferences, DesktopNotifier &notifier,
                             QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_preferences(preferences)
    , m_notifier(notifier)
    , m_coalescer(new ChangeCoalescer(this))
{
    m_due.setSingleShot(true);
    // A coarse timer may fire a little early, before the length has passed.
    m_due.setTimerType(Qt::PreciseTimer);
    connect(&m_due, &QTimer::timeout, this, &TimerReminder::remind);
    m_coalescer->observe(&state, &AppState::objectWillChange);
    connect(m_coalescer, &ChangeCoalescer::changed, this, &TimerReminder::refresh);
    connect(&preferences, &Preferences::changed, this, [this] {
        m_watched.clear(); // the length may have changed: set the timer again
        refresh();
    });
    connect(&notifier, &DesktopNotifier::answered, this, [this](const QString &answeredTag, const QString &key) {
        if (answeredTag == tag && key == u"stop"_s && m_state.timerState().isRunning() &&
            m_state.timerState().entry().id == m_asked)
            Q_EMIT stopRequested();
    });
    refresh();
}

QString TimerReminder::hoursAndMinutes(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    return QString::asprintf("%lldh %02lldm", seconds / 3600, seconds % 3600 / 60);
}

void TimerReminder::refresh()
{
    const TimerState &timer = m_state.timerState();
    // A question about an entry that no longer runs goes away; a passing
    // state (loading, a failed refresh) says nothing of that.
    const bool settled = timer.kind() == TimerState::Kind::Running || timer.kind() == TimerState::Kind::Idle;
    if (settled && !m_asked.isEmpty() && (!timer.isRunning() || timer.entry().id != m_asked)) {
        m_notifier.withdraw(tag.toString());
        m_asked.clear();
    }
    if (!timer.isRunning() || m_preferences.reminderHours() == 0) {
        if (settled || m_preferences.reminderHours() == 0) {
            m_due.stop();
            m_watched.clear();
        }
        return;
    }
    const TimeEntry &entry = timer.entry();
    if (entry.id == m_watched || entry.id == m_asked)
        return;
    m_watched = entry.id;
    const std::optional<qint64> start = Instant::parseMSecs(entry.timeInterval.start);
    if (!start) {
        m_due.stop();
        return;
    }
    const qint64 dueAt = *start + qint64(m_preferences.reminderHours()) * 3600 * 1000;
    // Past the turn of the minute, so that the text says the full length.
    const qint64 wait = std::max<qint64>(dueAt + 200 - QDateTime::currentMSecsSinceEpoch(), 0);
    // QTimer's limit is about 24 days; the reminder is at most 12 hours off.
    m_due.start(int(std::min<qint64>(wait, std::numeric_limits<int>::max())));
}

void TimerReminder::remind()
{
    const TimerState &timer = m_state.timerState();
    if (!timer.isRunning() || timer.entry().id != m_watched)
        return;
    const TimeEntry &entry = timer.entry();
    m_asked = entry.id;
    const std::optional<qint64> start = Instant::parseMSecs(entry.timeInterval.start);
    const qint64 seconds = start ? (QDateTime::currentMSecsSinceEpoch() - *start) / 1000 : 0;
    QString body = u"Timer running for "_s + hoursAndMinutes(seconds);
    const QString description = entry.description.value_or(QString()).simplified();
    if (!description.isEmpty())
        body += u" — "_s + description;
    m_notifier.ask(tag.toString(), u"TallivoMenu"_s, body, {{u"stop"_s, u"Stop"_s}, {u"keep"_s, u"Keep"_s}},
                   body + u"\nOpen TallivoMenu to stop it."_s);
}
