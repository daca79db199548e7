#pragma once

#include "model/Lifetime.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class AppState;
class Cancellation;
class KeychainService;
class TallivoService;

// The panel's controller: keeps the store in step with the service while the
// panel is open, and runs the panel's buttons. It holds what the user typed
// and picked, and writes nothing but the store and those two fields.
//
// Each showing of the panel starts a refresh loop: a load cycle at once, then,
// after every pause (a second), another one while a timer runs. Hiding the
// panel cancels the loop; a cycle cut short by that writes nothing.
// Tasks may overlap; the one that finishes last decides what the store shows,
// except that a cycle whose entries were asked for before a start or stop
// succeeded never overwrites that action's result.
// Keyring reads run off the UI thread; a keyring that does not answer shows as
// an error, not as missing credentials.
// UI thread only; no task resumes into a destroyed controller.
class MenuBarController : public QObject
{
    Q_OBJECT

public:
    // The pause between the load cycles of an open panel while a timer runs.
    static constexpr std::chrono::milliseconds defaultRefreshPause{1000};

    MenuBarController(AppState &state, TallivoService &service, const KeychainService &keychain,
                      std::chrono::milliseconds refreshPause = defaultRefreshPause, QObject *parent = nullptr);
    // Cancels every request still in flight; nothing more reaches the store.
    ~MenuBarController() override;

    // What the user works on, as typed in the panel.
    [[nodiscard]] QString description() const { return m_description; }
    void setDescription(const QString &description);
    // The project picked in the panel; absent for none.
    [[nodiscard]] std::optional<QString> selectedProjectId() const { return m_selectedProjectId; }
    void setSelectedProjectId(const std::optional<QString> &projectId);

    // The panel was shown: starts a refresh loop (one already running is kept).
    void panelShown();
    // The panel was hidden: cancels the refresh loop started last.
    void panelHidden();

    // The buttons. Each starts a task and returns at once.
    void refresh();
    void startTimer();
    void stopTimer();

    // One load cycle; never fails (a failure becomes the store's error state).
    QCoro::Task<> loadData();

Q_SIGNALS:
    void descriptionChanged(const QString &description);
    void selectedProjectIdChanged(const std::optional<QString> &projectId);

private:
    using CancellationPtr = std::shared_ptr<Cancellation>;

    QCoro::Task<> loadCycle(CancellationPtr cancellation);
    QCoro::Task<> refreshLoop(CancellationPtr cancellation);
    // The stored workspace for a start or stop; absent ends the action. A
    // keyring that did not answer has said so in the store by then.
    QCoro::Task<std::optional<QString>> actionWorkspace();
    QCoro::Task<> startAction();
    QCoro::Task<> stopAction();

    AppState &m_state;
    TallivoService &m_service;
    const KeychainService &m_keychain;
    const std::chrono::milliseconds m_refreshPause;

    QString m_description;
    std::optional<QString> m_selectedProjectId;

    CancellationPtr m_refreshTask;                           // the loop that hiding cancels
    QList<std::weak_ptr<Cancellation>> m_loops;              // every loop, for the destructor
    CancellationPtr m_lifetime;                              // requests of the button tasks
    quint64 m_actionsSucceeded = 0;                          // starts and stops that succeeded
    Lifetime m_alive;                                        // tasks watch it end
};
