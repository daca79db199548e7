#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

class AppState;
class ChangeCoalescer;
class TimerTick;
struct TimeEntry;

// What stands in the panel of the desktop: a clock symbol that tells the
// timer's state and, while a timer runs, the running time. It reads the store's
// timerState(), the store's notes (unsent actions, staleNote(), notice()) and
// the ticker's tick(), and writes nothing.
//
// Both sources announce changes before they happen; the label collects those
// announcements and recomputes one event-loop turn later, when the new values
// are in place. changed() follows only when the symbol, the text or the
// tooltip's words really changed, so an idle label is silent while the ticker
// ticks.
//
// The store and the ticker must outlive the label. UI thread only.
class MenuBarLabel : public QObject
{
    Q_OBJECT

public:
    MenuBarLabel(const AppState &appState, const TimerTick &timerTick, QObject *parent = nullptr);

    // "clock.fill" running, "clock.badge.exclamationmark" error, "clock" idle,
    // "clock.badge.questionmark" loading.
    [[nodiscard]] QString symbolName() const { return m_symbolName; }

    // The running time while a timer runs; empty in every other state.
    [[nodiscard]] QString text() const { return m_text; }

    // The running time in whole seconds while a timer runs (what text() shows);
    // -1 in every other state.
    [[nodiscard]] qint64 elapsedSeconds() const { return m_elapsedSeconds; }

    // What a tooltip says: the running time to the minute ("0m", "59m",
    // "1h 0m"), so that it changes once a minute whatever the host; while none
    // runs, the state in words ("No timer running", "Loading…", or the error's
    // message). Below it, each on a line of its own, what the store tells
    // besides: AppState::unsentText() while actions wait to be sent, then the
    // staleNote() and the notice() when there are (each made one line).
    // Plain text.
    [[nodiscard]] QString toolTipText() const;

    // The running time of `entry` at the ticker's `tick` (never a fresh clock
    // reading): whole seconds from the start, truncated toward zero and clamped
    // at zero, in the running-clock form. "0:00" when the start does not read.
    [[nodiscard]] static QString elapsedTime(const TimeEntry &entry, const QDateTime &tick);
    [[nodiscard]] static qint64 elapsedSeconds(const TimeEntry &entry, const QDateTime &tick);

Q_SIGNALS:
    // The symbol, the text, the state's words or the notes changed.
    void changed();

private:
    void refresh();

    const AppState &m_appState;
    const TimerTick &m_timerTick;
    ChangeCoalescer *m_coalescer;
    QString m_symbolName;
    QString m_text;
    qint64 m_elapsedSeconds = -1;
    QString m_stateText;
    QStringList m_notes; // the tooltip's lines below the first
};
