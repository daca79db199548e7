// TallivoMenu: the running time of the Tallivo timer in the desktop's panel,
// and commands that drive it (see CommandLine.h). Its one file is the user's
// preferences (Preferences.h).

#include "SingleInstance.h"
#include "TallivoMenuApp.h"
#include "commands/CommandEndpoint.h"
#include "commands/CommandLine.h"
#include "commands/CommandRunner.h"
#include "resources/Icons.h"
#include "service/TallivoService.h"
#include "storage/KeychainService.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>

#include <cstdio>
#include <memory>
#include <optional>

namespace {
constexpr char version[] = "1.0";

// Without a display Qt would abort with its own complaint about platform
// plugins; say plainly what is missing instead.
bool hasDisplay()
{
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("DISPLAY");
}

bool printLine(std::FILE *stream, const QString &line)
{
    return std::fputs(qUtf8Printable(line + u'\n'), stream) >= 0 && std::fflush(stream) == 0;
}

// The tray program; `showPanel` opens its panel at once (or the running one's).
int runProgram(int argc, char *argv[], bool showPanel)
{
    if (!hasDisplay()) {
        std::fputs(
            "TallivoMenu needs a graphical desktop session: neither WAYLAND_DISPLAY nor DISPLAY is set.\n",
            stderr);
        return 1;
    }
    QApplication application(argc, argv);
    // The tray item, the keyring and the one-program rule all live on the session bus.
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "TallivoMenu needs a D-Bus session bus: %s\n",
                     qUtf8Printable(QDBusConnection::sessionBus().lastError().message()));
        return 1;
    }
    QApplication::setApplicationName(QStringLiteral("TallivoMenu"));
    QApplication::setApplicationDisplayName(QStringLiteral("TallivoMenu"));
    QApplication::setApplicationVersion(QString::fromLatin1(version));
    QApplication::setDesktopFileName(QStringLiteral("tallivo-menu"));
    QApplication::setWindowIcon(Icons::icon(QStringLiteral("clock.fill")));
    // A tray program ends only through Quit, not when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second start puts no second item in the panel: it asks the running
    // program to open its panel and ends. Two starts at once both build a
    // program; the one that does not get the name gives its own up.
    SingleInstance instance;
    const auto askTheRunningOne = [&instance] {
        QObject::connect(&instance, &SingleInstance::requestFinished,
                         [](bool answered) { QCoreApplication::exit(answered ? 0 : 1); });
        instance.requestPanel();
        return QApplication::exec();
    };
    if (instance.heldByAnother())
        return askTheRunningOne();
    std::optional<TallivoMenuApp> program;
    program.emplace();
    if (program->serveOn(instance) == SingleInstance::Claim::HeldByAnother) {
        program.reset();
        return askTheRunningOne();
    }
    if (showPanel)
        program->showPanel();
    return QApplication::exec();
}

// A command: through the running program, or on its own.
int runCommand(int argc, char *argv[], const Command &command)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TallivoMenu"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(version));
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "tallivo-menu needs a D-Bus session bus: %s\n",
                     qUtf8Printable(QDBusConnection::sessionBus().lastError().message()));
        return 1;
    }
    // Made only for a command that does its job itself, and ended here, while
    // the application object still stands.
    std::unique_ptr<TallivoService> service;
    const auto client = [&service]() -> TallivoService & {
        if (!service)
            service = std::make_unique<TallivoService>(KeychainService::shared(), TallivoService::defaultOptions());
        return *service;
    };
    CommandRunner runner(client, KeychainService::shared(), QDBusConnection::sessionBus(),
                         {.out = [](const QString &line) { return printLine(stdout, line); },
                          .err = [](const QString &line) { (void)printLine(stderr, line); }});
    int status = 1;
    [](CommandRunner &runner, Command command, int &status) -> QCoro::Task<> {
        status = co_await runner.run(std::move(command));
        QCoreApplication::exit(status);
    }(runner, command, status);
    QCoreApplication::exec();
    return status;
}
} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QString error;
    const std::optional<Command> command = Command::parse(arguments, &error);
    if (!command) {
        std::fprintf(stderr, "tallivo-menu: %s\n%s", qUtf8Printable(error), qUtf8Printable(Command::shortUsage()));
        return 2;
    }
    switch (command->kind) {
    case Command::Kind::Help:
        std::fputs(qUtf8Printable(Command::usage()), stdout);
        return 0;
    case Command::Kind::Version:
        std::printf("tallivo-menu %s\n", version);
        return 0;
    case Command::Kind::Run:
        return runProgram(argc, argv, false);
    case Command::Kind::Show:
        return runProgram(argc, argv, true);
    case Command::Kind::Start:
    case Command::Kind::Stop:
    case Command::Kind::Continue:
    case Command::Kind::Toggle:
    case Command::Kind::Status:
        break;
    }
    return runCommand(argc, argv, *command);
}
