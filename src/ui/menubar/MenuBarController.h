#pragma once

#include "FollowPolicy.h"
#include "journal/KeptActions.h"
#include "model/AppState.h"
#include "storage/KeychainService.h"
#include "model/TimeEntry.h"
#include "model/Lifetime.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class Cancellation;
class TallivoService;

// How often the controller looks at the service.
struct MenuBarPauses
{
    // Between the load cycles of an open panel while a timer runs.
    std::chrono::milliseconds refresh{1000};
    // Between the load cycles while the panel is closed and a timer runs
    // (±25 %), and while none runs.
    std::chrono::milliseconds background{60'000};
    std::chrono::milliseconds idleBackground{300'000};
    // After a wake or the network's return, a random wait in this range.
    std::chrono::milliseconds catchUpMin{2000};
    std::chrono::milliseconds catchUpMax{15'000};
    // After the n-th failed cycle of the closed panel in a row, a random
    // wait between half and all of firstBackoff × 2ⁿ, at most maxBackoff.
    std::chrono::milliseconds firstBackoff{15'000};
    std::chrono::milliseconds maxBackoff{900'000};
    // The user and the projects are asked again by the closed panel's
    // cycles once this long has passed (the panel and the menu ask each
    // time): an hour keeps an idle hour within 15 requests.
    std::chrono::milliseconds userAndProjects{3'600'000};
    // Failed cycles of the closed panel keep showing what was last learned,
    // up to this long; then the error shows.
    std::chrono::milliseconds staleLimit{900'000};
    // A cycle that started less than this ago is fresh enough for an
    // opening of the item's menu.
    std::chrono::milliseconds fresh{5000};
};

// The panel's controller: keeps the store in step with the service, and runs
// the actions of the panel, the item's menu and commands. It holds what the
// user typed and picked, and writes nothing but the store and those two fields.
//
// Nothing is asked of the keyring or the service before the user first asks
// for the tracker (opens the panel or the item's menu, or runs a command).
// From then on the store follows the service:
// - each showing of the panel starts a refresh loop: a load cycle at once,
//   then, after every pause (a second), another one while a timer runs.
//   Hiding the panel cancels the loop; a cycle cut short by that writes
//   nothing;
// - while the panel is closed, a load cycle every background pause while
//   credentials are stored (FollowPolicy: a minute while a timer runs, five
//   while none does, backing off after failures and waiting as long as the
//   service asks), and a few random seconds after the computer wakes or the
//   network comes back (catchUp()). These cycles ask for the user and the
//   projects only once an hour. One that fails keeps what the store shows
//   and says in staleNote() since when it could not update; the error shows
//   only once nothing was learned for a quarter of an hour;
// - opening the item's menu runs a cycle unless one started a moment ago.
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
    using Pauses = MenuBarPauses;

    // `journalDirectory`: where the actions not yet answered are kept.
    MenuBarController(AppState &state, TallivoService &service, const KeychainService &keychain,
                      Pauses pauses = {}, QString journalDirectory = ActionJournal::defaultDirectory(),
                      QObject *parent = nullptr);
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

    // Whether the store follows the service while the panel is closed (on by
    // default): off, nothing is sent then but what the user runs.
    void setBackgroundAllowed(bool allowed);

    // The key or the workspace may have changed (Settings): the next cycle
    // reads them from the keyring, and asks the service afresh (no
    // validators of the old replies).
    void forgetCredentials();

    // Nobody looks (the screen is locked or the computer sleeps): the closed
    // panel's cycles pause, and catch up a moment after it ends.
    void setUnwatched(bool unwatched);

    // The item's menu is about to show: a load cycle unless one is fresh.
    void menuOpened();
    // The computer woke or the network came back: a load cycle, once the user
    // has asked for the tracker.
    void catchUp();

    // The actions. Each starts a task and returns at once.
    void refresh();
    // A new entry with the typed description and the picked project.
    void startTimer();
    void stopTimer();
    // A new entry with the description, project and billable flag of
    // `entry`, starting now; a running timer is stopped first, and when that
    // fails nothing starts.
    void continueEntry(const TimeEntry &entry);
    // Settles the store's question about time away: `stop` ends its entry at
    // the moment the absence began; otherwise nothing changes.
    void answerAway(bool stop);
    // Forgets a kept action without sending it.
    void dropUnsent(const QString &actionId);

    // The actions kept until the service answers them.
    [[nodiscard]] KeptActions &keptActions() { return m_kept; }

    // One load cycle; never fails (a failure becomes the store's error state).
    QCoro::Task<> loadData();
    // A load cycle unless one started within `maxAge` (and the user has
    // asked before): for answers that must not be older than that.
    QCoro::Task<> freshen(std::chrono::milliseconds maxAge);
    [[nodiscard]] const MenuBarPauses &pauses() const { return m_pauses; }

    // The entry of today that ended last (TimeEntry::latestEnded), counting
    // the one a stop here ended even before the load after it has landed:
    // what continue and toggle start again.
    [[nodiscard]] std::optional<TimeEntry> latestEnded() const;

    // The actions as tasks: each ends with the action's failure as its text,
    // or with none when it succeeded.
    QCoro::Task<std::optional<QString>> start(std::optional<QString> description, std::optional<QString> projectId,
                                              bool billable);
    QCoro::Task<std::optional<QString>> stop();
    QCoro::Task<std::optional<QString>> continueWith(TimeEntry entry);
    QCoro::Task<std::optional<QString>> stopAt(AwayQuestion question);

Q_SIGNALS:
    void descriptionChanged(const QString &description);
    void selectedProjectIdChanged(const std::optional<QString> &projectId);
    // An action failed; the store's error state holds the same text.
    void actionFailed(const QString &message);
    // The user asked for the tracker for the first time.
    void firstAsked();
    // A load cycle has ended, whatever it found (the store holds it).
    void cycleEnded();
    // An action sent late was dropped or changed: a sentence for the user.
    void told(const QString &message);

private:
    using CancellationPtr = std::shared_ptr<Cancellation>;

    enum class Look
    {
        Whole,      // the user, the projects and the entries
        Background, // the closed panel's: the entries, the rest when due
    };
    QCoro::Task<> loadCycle(CancellationPtr cancellation, Look look = Look::Whole);
    // A failed cycle of the closed panel: true when the store keeps showing
    // what it knew (with a note), false when the error is to show.
    bool keepThroughFailure(const std::exception_ptr &failure);
    QCoro::Task<> refreshLoop(CancellationPtr cancellation);
    enum class Reload
    {
        After,
        No,
    };
    // Stops the running entry now, or `away`'s entry at the start of the
    // absence when that entry still runs.
    QCoro::Task<std::optional<QString>> stopAction(Reload reload, std::optional<AwayQuestion> away = std::nullopt);
    // A cycle of the closed panel, unless one is under way.
    QCoro::Task<> backgroundCycle();
    void scheduleBackground();
    // The stored workspace for an action; throws what the keyring threw, or
    // TallivoError::notConfigured when none is stored.
    QCoro::Task<QString> actionWorkspace();
    // The action's failure: into the store and out as actionFailed().
    std::optional<QString> failed(const QString &message);
    // What an action ends with, from what became of it.
    std::optional<QString> settle(const KeptActions::Result &result);
    // The store's day: the service's as last read, with the kept actions.
    void publishDay();
    QCoro::Task<QString> userIdForActions();

    AppState &m_state;
    TallivoService &m_service;
    const KeychainService &m_keychain;
    const Pauses m_pauses;

    QString m_description;
    std::optional<QString> m_selectedProjectId;

    CancellationPtr m_refreshTask;                           // the loop that hiding cancels
    QList<std::weak_ptr<Cancellation>> m_loops;              // every loop, for the destructor
    CancellationPtr m_lifetime;                              // requests of the button tasks
    quint64 m_actionsSucceeded = 0;                          // starts and stops that succeeded
    std::optional<TimeEntry> m_stopped;                      // ended here, until a load brings the day
    std::optional<KeptActions::Day> m_serviceDay;            // as the service listed it last
    std::optional<KeychainService::Credentials> m_credentials; // as the last cycle read them
    KeptActions m_kept;
    bool m_asked = false;                                    // the user asked for the tracker
    bool m_panelShown = false;
    bool m_backgroundAllowed = true;
    bool m_unwatched = false;
    int m_cyclesUnderWay = 0;
    QElapsedTimer m_sinceCycleStarted;
    QTimer m_background; // the next cycle of the closed panel
    QTimer m_catchUp;    // a wake's or the network's cycle, a moment later
    FollowPolicy m_policy;
    QElapsedTimer m_sinceLearned;        // since a cycle last succeeded
    QElapsedTimer m_sinceUserAndProjects; // since the user and projects were last asked for
    std::optional<QDateTime> m_staleSince; // the first failure of a run of them
    Lifetime m_alive;                                        // tasks watch it end
};
