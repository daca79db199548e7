#pragma once

#include "model/TimeEntry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class AppState;
class ChangeCoalescer;

// The entries of the tray item's menu: a quick tracker for hosts that open the
// menu on a click (and some insist on a menu). It reads the store and writes
// nothing; its entries ask for what they stand for through the ...Requested
// signals, which the program connects.
//
//   Not sent yet — it will be sent …    while the user's actions wait for the
//                                       service, not clickable
//   The stop at 12:04 was not sent: …   the store's notice, broken between
//                                       words over up to three rows, not clickable
//   ----------------                    under either of those
//   1h 2m — Sketch the loop · Website   while a timer runs, not clickable
//   Stop Timer                          while a timer runs
//   Start "Fix the build" · Website     while none runs: the entry that ended last, again
//   Continue                            while none runs, not clickable
//   Review · Website                    up to five more recent entries
//   Invalid API key                     after a failure, not clickable
//   Loading…                            before the first load has ended, and
//                                       below it blank rows as many as the day
//                                       may fill, not clickable
//   ----------------
//   Today: 3h 25m                       once the day is known, not clickable
//   ----------------
//   Open TallivoMenu
//   Settings…
//   Quit
//
// The running time is to the minute: changed() follows the store's changes
// and, while a timer runs, the turn of each minute of its running time, and
// nothing more. A host that asks for the layout once per opening, or only once,
// is never more than a minute behind, and the menu sends nothing per second.
//
// The store must outlive the menu. UI thread only.
class TrayMenu : public QObject
{
    Q_OBJECT

public:
    // Fixed per entry, so that a host can keep addressing an entry across
    // changes. Never 0, which the menu protocol gives the menu itself.
    //
    // The entries offered to start again (the latest, then those under
    // Continue, and the Continue line itself) take ids from FirstOffered on:
    // each names one thing to
    // continue (a description and a project) in one place (the Start entry,
    // or under Continue) for as long as it is offered there, and an id once
    // given up is never given again. A host
    // that shows a menu of a moment ago (some do not take changes while a menu
    // is open) so starts what the user saw, or nothing.
    enum class EntryId
    {
        RunningTime = 1,
        StopTimer,
        ErrorLine,
        TimerSeparator,
        TodayTotal,
        TodaySeparator,
        OpenPanel,
        OpenSettings,
        Quit,
        UnsentLine,
        NotesSeparator,
        // The store's notice, one line of it each (see noticeRows).
        FirstNoticeLine = 20,
        // Before the first load: a line that says so, and blank rows that
        // hold the places of the day's entries (see currentEntries()).
        LoadingLine = 50,
        FirstPlaceholder,
        FirstOffered = 100,
    };
    Q_ENUM(EntryId)
    [[nodiscard]] static bool isOffered(EntryId id) { return int(id) >= int(EntryId::FirstOffered); }

    enum class EntryKind
    {
        Command,   // clickable
        Text,      // shown, not clickable
        Separator, // a line between groups; no label
    };
    Q_ENUM(EntryKind)

    struct Entry
    {
        EntryId id;
        EntryKind kind;
        QString label; // plain text as the user reads it: no markup, no mnemonics

        friend bool operator==(const Entry &, const Entry &) = default;
    };

    // Descriptions longer than this many characters end in "…" in the menu.
    static constexpr qsizetype maxDescriptionLength = 60;
    // The lines a notice takes at most; a longer one ends in "…".
    static constexpr int noticeRows = 3;
    // Recent entries offered besides the latest.
    static constexpr qsizetype maxContinueEntries = 5;
    // The blank rows under "Loading…": the rows the day may fill besides the
    // first (the Continue line, its entries, the day's total and the line
    // under it), each as wide as a usual entry's line. Some hosts (GTK menus)
    // build the menu before its first opening and never grow an open one, in
    // height or width, so the first layout is as large as the day's may be.
    static constexpr int placeholderRows = 3 + int(maxContinueEntries);

    explicit TrayMenu(const AppState &appState, QObject *parent = nullptr);

    // In menu order.
    [[nodiscard]] QList<Entry> entries() const { return m_entries; }
    [[nodiscard]] std::optional<Entry> entry(EntryId id) const;

    // The user chose the entry: emits what it stands for. Nothing for an entry
    // that is not in the menu now (a host may show an older menu), nor for
    // text and separators.
    void trigger(EntryId id);

    // A host is about to show the menu.
    void aboutToShow();

    // Whether a load has ended since the program started: before, the menu
    // has none of the day's entries yet.
    [[nodiscard]] bool isSettled() const { return m_settled; }
    // A load has ended: the entries follow the store at once.
    void loadEnded();

Q_SIGNALS:
    // The entries or their texts changed.
    void changed();
    // A host is about to show the menu (emitted from the event loop, after
    // the host's call has been answered).
    void shown();
    // The first load has ended; the entries hold what it found.
    void settled();

    void openPanelRequested();
    void stopTimerRequested();
    // Start a new entry with this one's description, project and billable flag.
    void continueRequested(const TimeEntry &entry);
    void openSettingsRequested();
    void quitRequested();

private:
    void refresh();
    void onMinuteTurned();
    [[nodiscard]] QList<Entry> currentEntries();
    [[nodiscard]] QString projectNameOf(const TimeEntry &entry) const;
    // "Sketch the loop · Website": one line, shortened, with the project.
    [[nodiscard]] QString titleOf(const TimeEntry &entry) const;
    void scheduleMinute();

    const AppState &m_appState;
    ChangeCoalescer *m_coalescer;
    QTimer m_minute; // the turn of the running time's next minute
    QList<Entry> m_entries;
    bool m_settled = false;
    // The latest, then those under Continue, as shown, each with its id.
    QList<std::pair<EntryId, TimeEntry>> m_offered;
    QHash<QString, EntryId> m_offeredIds; // by place and continueKey, while offered there
    int m_nextOfferedId = int(EntryId::FirstOffered);
};
