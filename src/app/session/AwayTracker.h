#pragma once

#include "model/AppState.h"

#include <QObject>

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
// UI thread only.
class AwayTracker : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView tag = u"away";

    AwayTracker(AppState &state, MenuBarController &controller, DesktopNotifier &notifier, AwayWatch &watch,
                QObject *parent = nullptr);

private:
    void onAway(const QDateTime &since);
    void onBack(const QDateTime &at);
    void onStoreChanged();

    AppState &m_state;
    MenuBarController &m_controller;
    DesktopNotifier &m_notifier;
    ChangeCoalescer *m_coalescer;
    std::optional<AwayQuestion> m_pending; // an absence under way, of a running entry
    std::optional<AwayQuestion> m_asked;   // what the notification asks
};
