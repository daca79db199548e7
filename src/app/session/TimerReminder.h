#pragma once

#include "model/TimeEntry.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class AppState;
class ChangeCoalescer;
class DesktopNotifier;
class Preferences;
class TimerState;

// A forgotten timer: once a running entry passes the reminder length (the
// preferences; 8 hours by default), one question by a desktop notification,
// "Timer running for 8h 00m — Sketch the loop", with Stop and Keep. Stop asks
// for the stop through stopRequested(); Keep, or no answer, leaves it. Each
// entry is asked about once; an entry that stops meanwhile, here or on the
// service, takes its question away.
//
// The question is due by the wall clock, at the entry's start plus the length.
// A timer, not a tick, waits for it: nothing runs between the start and the
// reminder. Such a timer counts no time the computer sleeps, so the due time
// is worked out again from the clock whenever the store changes and when
// recompute() is called, which the computer's waking calls for.
//
// The question belongs to the last entry known to run: a load under way or a
// failed one leaves that entry running as far as the reminder knows.
//
// UI thread only.
class TimerReminder : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView tag = u"reminder";

    // The wall clock, in UTC.
    using Clock = std::function<QDateTime()>;

    TimerReminder(const AppState &state, const Preferences &preferences, DesktopNotifier &notifier,
                  Clock now = &QDateTime::currentDateTimeUtc, QObject *parent = nullptr);

    // "8h 00m": whole hours and minutes, the minutes on two digits.
    [[nodiscard]] static QString hoursAndMinutes(qint64 seconds);

public Q_SLOTS:
    // Works out the due time again from the wall clock, and asks at once when
    // it has passed: after a wake, the time slept has passed too.
    void recompute();

Q_SIGNALS:
    void stopRequested();

private:
    // Keeps the running entry a state shows; a state that knows none runs
    // forgets it, a loading or failed one leaves it.
    void remember(const TimerState &timer);
    void remind(const TimeEntry &entry, qint64 startMSecs);

    const AppState &m_state;
    const Preferences &m_preferences;
    DesktopNotifier &m_notifier;
    Clock m_now;
    ChangeCoalescer *m_coalescer;
    QTimer m_due;
    std::optional<TimeEntry> m_running; // the last entry known to run
    QString m_asked;                    // the entry asked about, whose question may be open
};
