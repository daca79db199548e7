#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class AppState;
class ChangeCoalescer;
class TimerTick;

// The entries of the tray item's menu, for hosts that offer one (some insist on
// a menu and refuse an item without); the panel stays the program's main
// surface. It reads the store's timerState() and the ticker's tick() and
// writes nothing; its entries ask for what they stand for through the
// ...Requested signals, which the program connects.
//
//   Open TallivoMenu
//   ----------------                    while a timer runs
//   1:02:05 — Sketch the loop           while a timer runs, not clickable
//   Stop Timer                          while a timer runs
//   ----------------
//   Settings…
//   Quit
//
// changed() tells of a change of the entries or of their texts, but never of
// the running time alone: the time line keeps the time it had when the entries
// last changed until refreshRunningTime() brings it up to the ticker's latest
// tick. So a menu that nobody opens costs nothing per second.
//
// The store and the ticker must outlive the menu. UI thread only.
class TrayMenu : public QObject
{
    Q_OBJECT

public:
    // Fixed per entry, so that a host can keep addressing an entry across
    // changes. Never 0, which the menu protocol gives the menu itself.
    enum class EntryId
    {
        OpenPanel = 1,
        TimerSeparator,
        RunningTime,
        StopTimer,
        SettingsSeparator,
        OpenSettings,
        Quit,
    };
    Q_ENUM(EntryId)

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

    TrayMenu(const AppState &appState, const TimerTick &timerTick, QObject *parent = nullptr);

    // In menu order.
    [[nodiscard]] QList<Entry> entries() const;
    [[nodiscard]] std::optional<Entry> entry(EntryId id) const;

    // Brings the time line to the ticker's latest tick; true when its text
    // changed (never while no timer runs).
    bool refreshRunningTime();

    // The user chose the entry: emits what it stands for. Nothing for an entry
    // that is not in the menu now (a host may show an older menu), nor for
    // text and separators.
    void trigger(EntryId id);

Q_SIGNALS:
    // The entries or their texts changed, other than by the running time.
    void changed();

    void openPanelRequested();
    void stopTimerRequested();
    void openSettingsRequested();
    void quitRequested();

private:
    // What the entries depend on apart from the time: whether a timer runs,
    // which entry it is, and its description.
    struct Running
    {
        QString entryId;
        QString description; // as the menu shows it: one line, shortened

        friend bool operator==(const Running &, const Running &) = default;
    };

    void refresh();
    [[nodiscard]] std::optional<Running> runningOf() const;
    [[nodiscard]] QString currentRunningTime() const;

    const AppState &m_appState;
    const TimerTick &m_timerTick;
    ChangeCoalescer *m_coalescer;
    std::optional<Running> m_running;
    QString m_runningTime; // as of the last change or refreshRunningTime()
};
