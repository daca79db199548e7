#pragma once

#include "Project.h"
#include "TallivoUser.h"
#include "TimeEntry.h"
#include "TimerState.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// A question for the user: they were away from `since` to `until` while the
// entry `entryId` ran. Stop it at `since`, or keep it.
struct AwayQuestion
{
    QString entryId;
    QDateTime since;
    QDateTime until;

    // "Away since 12:04 (48 min)", in local time.
    [[nodiscard]] QString text() const;
    // "Stop at 12:04".
    [[nodiscard]] QString stopText() const;

    friend bool operator==(const AwayQuestion &, const AwayQuestion &) = default;
};

// The one store of what the interface shows about the service: the timer, the
// user, the workspace's projects, today's entries and whether credentials are
// in place. The panel controller fills it; the label, the panel and the
// Settings window read it.
//
// Every assignment, of an equal value too, first emits objectWillChange() and
// only then stores the value: an observer that reads the store inside the
// signal sees the old value. Views re-render later (see ChangeCoalescer).
// UI thread only. Constructing it touches neither keyring nor network.
class AppState : public QObject
{
    Q_OBJECT

public:
    explicit AppState(QObject *parent = nullptr);

    [[nodiscard]] const TimerState &timerState() const { return m_timerState; }
    void setTimerState(TimerState timerState);

    [[nodiscard]] const std::optional<TallivoUser> &user() const { return m_user; }
    void setUser(std::optional<TallivoUser> user);

    // In the service's order, archived projects included.
    [[nodiscard]] const QList<Project> &projects() const { return m_projects; }
    void setProjects(QList<Project> projects);

    // In the service's order.
    [[nodiscard]] const QList<TimeEntry> &todayEntries() const { return m_todayEntries; }
    void setTodayEntries(QList<TimeEntry> todayEntries);

    [[nodiscard]] bool isConfigured() const { return m_isConfigured; }
    void setIsConfigured(bool isConfigured);

    // The open question about time away, if any.
    [[nodiscard]] const std::optional<AwayQuestion> &awayQuestion() const { return m_awayQuestion; }
    void setAwayQuestion(std::optional<AwayQuestion> question);

    // The user's actions kept because the service did not answer, oldest
    // first, by their ids; they are sent when it answers.
    [[nodiscard]] const QStringList &unsentActions() const { return m_unsentActions; }
    void setUnsentActions(QStringList actionIds);
    // What the interface says while actions wait to be sent.
    [[nodiscard]] static QString unsentText();

    // What became of an action sent late, when the service's data had
    // changed meanwhile (or the journal of actions was set aside): told once,
    // and readable until the next action. Empty when there is nothing to tell.
    [[nodiscard]] const QString &notice() const { return m_notice; }
    void setNotice(QString notice);

    // Why the store may be behind the service while it still shows what it
    // knew (since when the background look fails, or the wait the service
    // asked for). Empty while the store is up to date.
    [[nodiscard]] const QString &staleNote() const { return m_staleNote; }
    void setStaleNote(QString note);

    // Seconds of today's finished entries (those with an end text, readable or
    // not), computed on every read; the running entry never counts.
    [[nodiscard]] qint64 todayTotalSeconds(const QDateTime &now) const;
    [[nodiscard]] qint64 todayTotalSeconds() const;

Q_SIGNALS:
    // Emitted before every assignment to any field.
    void objectWillChange();

private:
    void willChange();

    TimerState m_timerState = TimerState::loading();
    std::optional<TallivoUser> m_user;
    QList<Project> m_projects;
    QList<TimeEntry> m_todayEntries;
    bool m_isConfigured = false;
    std::optional<AwayQuestion> m_awayQuestion;
    QStringList m_unsentActions;
    QString m_notice;
    QString m_staleNote;
};
