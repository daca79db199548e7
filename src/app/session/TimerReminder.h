#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class AppState;
class ChangeCoalescer;
class DesktopNotifier;
class Preferences;

// A forgotten timer: once a running entry passes the reminder length (the
// preferences; 8 hours by default), one question by a desktop notification,
// "Timer running for 8h 00m — Sketch the loop", with Stop and Keep. Stop asks
// for the stop through stopRequested(); Keep, or no answer, leaves it. Each
// entry is asked about once; an entry that stops meanwhile, here or on the
// service, takes its question away.
//
// A timer, not a tick: nothing runs between the start and the reminder.
// UI thread only.
class TimerReminder : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView tag = u"reminder";

    TimerReminder(const AppState &state, const Preferences &preferences, DesktopNotifier &notifier,
                  QObject *parent = nullptr);

    // "8h 00m": whole hours and minutes, the minutes on two digits.
    [[nodiscard]] static QString hoursAndMinutes(qint64 seconds);

Q_SIGNALS:
    void stopRequested();

private:
    void refresh();
    void remind();

    const AppState &m_state;
    const Preferences &m_preferences;
    DesktopNotifier &m_notifier;
    ChangeCoalescer *m_coalescer;
    QTimer m_due;
    QString m_watched; // the running entry the timer is set for
    QString m_asked;   // the entry asked about, whose question may be open
};
