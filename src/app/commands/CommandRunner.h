#pragma once

#include "CommandLine.h"
#include "StatusReport.h"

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
// command does its job itself: the keyring, then one to three requests.
//
// Exit status: 0 success, 1 failure (the panel's text on `err`), 2 a usage
// error. Status exits 1 for a failure and for missing credentials, after
// printing them in its form.
class CommandRunner
{
public:
    struct Output
    {
        std::function<void(const QString &)> out;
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
    QCoro::Task<int> runRemotely(Command command);
    QCoro::Task<int> followRemotely(bool json);
    QCoro::Task<int> runHere(Command command);
    QCoro::Task<int> statusHere(bool json, bool follow);
    int print(const StatusReport &report, bool json);
    int fail(const QString &message);

    std::function<TallivoService &()> m_service;
    const KeychainService &m_keychain;
    QDBusConnection m_bus;
    Output m_output;
};
