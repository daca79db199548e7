#pragma once

#include "StatusReport.h"
#include "model/Lifetime.h"
#include "model/Turns.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AppState;
class ChangeCoalescer;
class MenuBarController;
class QDBusServiceWatcher;
class TimerTick;

// The running program's side of the command line: the commands arrive over
// the session bus at /com/tallivo/TallivoMenu/Commands (interface
// com.tallivo.TallivoMenu.Commands, on the program's well-known name) and go
// through the panel's controller, so the bar, the menu and the panel change at
// once. The actions run one at a time in the order they came, so that a
// second toggle sees the first one's result. Each call is answered when its
// action has ended: an empty reply for success (or one text, when the action
// is kept until the service answers), the error
// com.tallivo.TallivoMenu.Error.Failed with the user's text otherwise.
//
// Status() answers from the store, which follows the service; only a program
// that has not looked yet loads first. Follow() sends the caller
// StatusChanged each time the status changes (each second while a timer
// runs), addressed to it alone, until it leaves the bus; with no one
// following nothing is computed.
//
// The session bus is the user's own: every caller is one of the user's
// programs. UI thread only.
class CommandEndpoint : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tallivo.TallivoMenu.Commands")

public:
    static constexpr QStringView objectPath = u"/com/tallivo/TallivoMenu/Commands";
    static constexpr QStringView interfaceName = u"com.tallivo.TallivoMenu.Commands";
    static constexpr QStringView errorName = u"com.tallivo.TallivoMenu.Error.Failed";

    CommandEndpoint(AppState &state, const TimerTick &ticker, MenuBarController &controller,
                    std::function<void()> showPanel, QObject *parent = nullptr);
    ~CommandEndpoint() override;

    [[nodiscard]] bool registerOn(QDBusConnection bus);

    // What a command says (on its standard error) when its action is kept.
    [[nodiscard]] static QString keptText();

    // The status now, from the store.
    [[nodiscard]] StatusReport status() const;

public Q_SLOTS:
    // Options: "description" and "project" (a name or an id), both texts.
    Q_SCRIPTABLE void Start(const QVariantMap &options);
    Q_SCRIPTABLE void Stop();
    Q_SCRIPTABLE void Continue();
    Q_SCRIPTABLE void Toggle();
    Q_SCRIPTABLE void Show();
    // "class", "text", "tooltip" and "line", as StatusReport.
    Q_SCRIPTABLE QVariantMap Status();
    Q_SCRIPTABLE void Follow();

Q_SIGNALS:
    Q_SCRIPTABLE void StatusChanged(const QVariantMap &status);

private:
    enum class Action
    {
        Start,
        Stop,
        Continue,
        Toggle,
    };
    void answerLater(Action action, QVariantMap options = {});
    QCoro::Task<> answer(QDBusMessage call, QDBusConnection bus, Action action, QVariantMap options);
    QCoro::Task<std::optional<QString>> perform(Action action, QVariantMap options);
    QCoro::Task<std::optional<QString>> continueLatest();
    // A load cycle unless the store is fresh: for actions chosen by its content.
    QCoro::Task<> lookIfStale();
    QCoro::Task<> answerStatus(QDBusMessage call, QDBusConnection bus);
    void onStatusMayHaveChanged();
    void followersChanged();

    AppState &m_state;
    const TimerTick &m_ticker;
    MenuBarController &m_controller;
    std::function<void()> m_showPanel;
    QDBusConnection m_bus{QString()};
    ChangeCoalescer *m_coalescer = nullptr; // while anyone follows
    QDBusServiceWatcher *m_followerWatch = nullptr;
    QStringList m_followers;
    std::optional<StatusReport> m_lastSent;
    Turns m_actions; // one action at a time: the next one sees the last one's result
    Lifetime m_alive;
};
