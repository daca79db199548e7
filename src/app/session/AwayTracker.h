#pragma once

#include "model/AppState.h"

#include <QObject>

#include <chrono>
#include <optional>

class AwayWatch;
class ChangeCoalescer;
class DesktopNotifier;
class MenuBarController;

// Time away while a timer runs: when the user comes back with the entry that
// ran through the absence still running, one question, "Away since 12:04
// (48 min)", as the store's awayQuestion() (the panel's row) and as a desktop
// notification with Stop at 12:04 and Keep. A second absence before an answer
// asks again with the earlier start. An answer in either place settles both;
// an entry stopped or replaced meanwhile takes the question away without a
// request.
//
// The watch and an absence under way belong to the last entry known to run:
// the watch starts with the first running entry and stops when the store
// knows that none runs. A load under way or a failed one knows nothing of the
// kind: an absence across it still counts, and on the return the question is
// about that entry. Only a store that shows the entry stopped or replaced
// takes the absence or the question away.
//
// UI thread only.
class AwayTracker : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView tag = u"away";

    AwayTracker(AppState &state, MenuBarController &controller, DesktopNotifier &notifier, AwayWatch &watch,
                QObject *parent = nullptr);

    // How long without input counts as away; 0 turns it off.
    void setThreshold(std::chrono::milliseconds threshold);

private:
    void onAway(const QDateTime &since);
    void onBack(const QDateTime &at);
    void onStoreChanged();
    void applyThreshold();
    // Keeps the running entry a state shows; a state that knows none runs
    // forgets it, a loading or failed one leaves it.
    void remember(const TimerState &timer);

    AppState &m_state;
    MenuBarController &m_controller;
    DesktopNotifier &m_notifier;
    AwayWatch &m_watch;
    std::chrono::milliseconds m_threshold{0};
    ChangeCoalescer *m_coalescer;
    std::optional<TimeEntry> m_running;    // the last entry known to run
    std::optional<AwayQuestion> m_pending; // an absence under way, of that entry
    std::optional<AwayQuestion> m_asked;   // what the notification asks
};
