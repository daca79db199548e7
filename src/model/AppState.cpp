/*
 * Stores what the interface shows and announces each write before making it. Setters first call
 * willChange(), which emits the signal, and then put their argument into the member. The day's
 * total and the question's texts are worked out afresh on each call.
 */
#include "AppState.h"

#include "Formatters.h"

#include <algorithm>

#include <QThread>

AppState::AppState(QObject *parent)
    : QObject(parent)
{}

void AppState::willChange()
{
    // Qt compiles this check out of release builds, so callers must keep to the thread themselves.
    Q_ASSERT_X(QThread::currentThread() == thread(), "AppState", "written off the UI thread");
    Q_EMIT objectWillChange();
}

void AppState::setTimerState(TimerState timerState)
{
    willChange();
    // If a slot calls this setter during the signal, its value is overwritten here, as the outer
    // assignment comes last.
    m_timerState = std::move(timerState);
}

void AppState::setUser(std::optional<TallivoUser> user)
{
    willChange();
    m_user = std::move(user);
}

void AppState::setProjects(QList<Project> projects)
{
    willChange();
    m_projects = std::move(projects);
}

void AppState::setTodayEntries(QList<TimeEntry> todayEntries)
{
    willChange();
    m_todayEntries = std::move(todayEntries);
}

void AppState::setIsConfigured(bool isConfigured)
{
    willChange();
    m_isConfigured = isConfigured;
}

qint64 AppState::todayTotalSeconds(const QDateTime &now) const
{
    qint64 total = 0;
    for (const TimeEntry &entry : m_todayEntries) {
        if (entry.timeInterval.end)
            total += entry.elapsedSeconds(now);
    }
    return total;
}

qint64 AppState::todayTotalSeconds() const
{
    // The clock is read once, so the whole sum uses one instant.
    return todayTotalSeconds(QDateTime::currentDateTimeUtc());
}

void AppState::setAwayQuestion(std::optional<AwayQuestion> question)
{
    willChange();
    m_awayQuestion = std::move(question);
}

void AppState::setUnsentActions(QStringList actionIds)
{
    willChange();
    m_unsentActions = std::move(actionIds);
}

QString AppState::unsentText()
{
    return QStringLiteral("Not sent yet: the service did not answer. It will be sent when it does.");
}

void AppState::setNotice(QString notice)
{
    willChange();
    m_notice = std::move(notice);
}

void AppState::setStaleNote(QString note)
{
    willChange();
    m_staleNote = std::move(note);
}

QString AwayQuestion::text() const
{
    // An `until` before `since` counts as 0, and part minutes are cut off: 2939 seconds give 48.
    const qint64 minutes = std::max<qint64>(since.secsTo(until), 0) / 60;
    return QStringLiteral("Away since %1 (%2 min)").arg(Formatters::clockTime(since)).arg(minutes);
}

QString AwayQuestion::stopText() const
{
    return QStringLiteral("Stop at ") + Formatters::clockTime(since);
}
