#pragma once

#include "ActionJournal.h"
#include "model/Lifetime.h"
#include "model/Turns.h"
#include "model/TimeEntry.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Cancellation;
class TallivoService;

// The user's starts and stops on their way to the service: each is written to
// the journal (ActionJournal) before anything is sent, then sent, and leaves
// the journal only once the service has answered it. While the service does
// not answer (no connection, a time-out, a 5xx, a 429) the action stays kept
// and is sent again by the next drain(); the actions go out in order, one at
// a time, and a later one waits for those before it.
//
// Exactly once: an action sent before whose answer never came (or one read
// back from the journal after a restart) is looked for first: a start counts
// as made when the service lists an entry with the same start and
// description, a stop as made when its entry ended at the same instant. A
// start and the stop of that start, both still kept, go out as one POST with
// both instants.
//
// The service's word wins where it changed after the action: a kept stop
// whose entry no longer runs there is dropped, not sent (a PUT would rewrite
// the whole entry); a kept start sent while another entry runs is sent, and
// said. Every such outcome is told once by told().
//
// UI thread only; the journal's file work runs on another thread.
class KeptActions : public QObject
{
    Q_OBJECT

public:
    using CancellationPtr = std::shared_ptr<Cancellation>;

    // How an action ended, for whoever made it.
    struct Result
    {
        enum class Outcome
        {
            Done,    // the service answered: `entry` is the entry it made or ended
            Kept,    // the service did not answer: kept, and sent later
            Refused, // the service refused it (a wrong key, a refused body) or
                     // it could not be made: `message` says why; not kept
            Dropped, // the service's data changed since: not sent; `message` says so
        };
        Outcome outcome = Outcome::Done;
        std::optional<TimeEntry> entry;
        QString message;
    };

    // What the store shows while actions are kept: the service's view with
    // the kept actions applied.
    struct Day
    {
        std::optional<TimeEntry> running;
        QList<TimeEntry> today;
    };

    // `userId` gives the user's id for the entries' list (the store's, or
    // from the service).
    KeptActions(ActionJournal journal, TallivoService &service, std::function<QCoro::Task<QString>()> userId,
                QObject *parent = nullptr);
    // Actions still kept stay in the journal for the next start.
    ~KeptActions() override;

    // Reads what the journal holds (once; later calls do nothing).
    QCoro::Task<> load();

    // Keeps `action` and sends it after those before it; ends with what became
    // of it. When the journal cannot be written the action is sent all the
    // same, once, and not kept. Behind actions the service left unanswered
    // moments ago it is kept at once, without a try: a connection that hangs
    // would otherwise hold each press for the whole time limit; the next
    // drain() sends it.
    QCoro::Task<Result> submit(KeptAction action);
    // Sends what is kept; ends at the first that the service does not answer.
    // Whether nothing is left kept.
    QCoro::Task<bool> drain();
    // Forgets a kept action without sending it (and a stop of a start dropped so).
    QCoro::Task<> drop(QString actionId);

    [[nodiscard]] const QList<KeptAction> &actions() const { return m_actions; }
    [[nodiscard]] bool isEmpty() const { return m_actions.isEmpty(); }
    // Where a damaged journal was moved, when one was; empty otherwise.
    [[nodiscard]] QString setAside() const { return m_setAside; }
    // The wait the service asked for when it last refused to answer now.
    [[nodiscard]] std::optional<std::chrono::seconds> retryAfter() const { return m_retryAfter; }

    // The service's running entry and today's entries with the kept actions
    // applied in order: a kept start runs from its instant, a kept stop ends
    // the entry it stops. An entry made up so has an id beginning with
    // "kept:" and the user's and workspace's ids left empty.
    [[nodiscard]] static Day applied(Day service, const QList<KeptAction> &actions);
    [[nodiscard]] static bool isKeptEntry(const TimeEntry &entry);

Q_SIGNALS:
    // The kept actions changed.
    void changed();
    // An action was dropped or changed because the service's data changed,
    // or the journal was set aside: a sentence for the user, told once.
    void told(const QString &message);

private:
    struct Attempt;
    QCoro::Task<Attempt> attempt(KeptAction action, std::optional<KeptAction> mergedStop);
    QCoro::Task<Result> drainUntil(std::optional<QString> actionId);
    QCoro::Task<> loadInTurn();
    QCoro::Task<bool> write(std::function<void(QList<KeptAction> &)> change);
    // How long an unanswered try counts as the service's word for the next press.
    static constexpr qint64 unansweredGraceMs = 30'000;
    void forget(const QStringList &ids);

    const ActionJournal m_journal;
    TallivoService &m_service;
    std::function<QCoro::Task<QString>()> m_userId;
    QList<KeptAction> m_actions;
    QSet<QString> m_fresh; // pressed here and not yet tried: sent without a look
    QString m_setAside;
    std::optional<std::chrono::seconds> m_retryAfter;
    QElapsedTimer m_sinceUnanswered; // since the service last left an action unanswered
    bool m_loaded = false;
    std::shared_ptr<Cancellation> m_lifetime;
    Turns m_turns; // one sender at a time
    Lifetime m_alive;
};
