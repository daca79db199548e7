#pragma once

#include "CommandLine.h"
#include "StatusReport.h"
#include "journal/KeptActions.h"

#include <QDBusConnection>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class KeychainService;
class TallivoService;

// Runs a command of the command line and tells how it went: its exit status,
// with what it prints handed to `out` (each line without its line break) and
// its failure to `err`.
//
// With the program running (its name on the session bus), the command goes to
// it (CommandEndpoint) and makes no request of its own. Without it, the
// command does its job itself: the keyring, then one to three requests, its
// action going through the journal the program keeps as well (KeptActions):
// when the service does not answer, the action is kept, the command says so
// on `err` and exits 0, and whichever runs next sends it.
//
// `status --follow` (a bar's module) follows the program while it runs (its
// StatusChanged, a line within a moment of each change) and the service by
// itself while it does not, switching as the program's name comes and goes on
// the bus; it ends only when it can print no more.
//
// Exit status: 0 success, 1 failure (the panel's text on `err`), 2 a usage
// error. Status exits 1 for a failure and for missing credentials, after
// printing them in its form.
class CommandRunner
{
public:
    struct Output
    {
        // Whether the line went out: a follower ends when it cannot print.
        std::function<bool(const QString &)> out;
        std::function<void(const QString &)> err;
    };

    // `service` is asked for only when the command does its job itself: a
    // command the running program serves starts no client of its own.
    CommandRunner(std::function<TallivoService &()> service, const KeychainService &keychain,
                  const QDBusConnection &bus, Output output);

    // Not for Run, Help and Version, which main() handles; nor for Show
    // without a running program (main() starts it).
    QCoro::Task<int> run(Command command);

    // Whether the program runs: its name has an owner on the bus.
    QCoro::Task<bool> programRuns();

private:
    // The timer as the keyring and the service tell it, for a status made here.
    struct Observation
    {
        TimerState state = TimerState::idle();
        bool configured = true;
        QList<Project> projects;
        bool unsent = false; // actions wait in the journal
        [[nodiscard]] StatusReport at(const QDateTime &now) const
        {
            return StatusReport::of(state, configured, projects, now, StatusNotes{.unsent = unsent, .staleNote = {}, .notice = {}});
        }
    };

    QCoro::Task<int> runRemotely(Command command);
    QCoro::Task<int> runHere(Command command);
    QCoro::Task<int> follow(Command::Format format);
    QCoro::Task<Observation> observeHere();
    // The exit status a status of `report` ends with.
    int print(const StatusReport &report, Command::Format format);
    bool printLine(const StatusReport &report, Command::Format format);
    int fail(const QString &message);
    // The exit status of a kept action's end, said on `err` unless it was done.
    int ended(const KeptActions::Result &result);

    std::function<TallivoService &()> m_service;
    const KeychainService &m_keychain;
    QDBusConnection m_bus;
    Output m_output;
};
