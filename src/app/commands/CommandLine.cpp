/*
 * Turns the command line's arguments into a Command, or into one line that tells the usage error.
 * parse() reads the first argument as the command through kindOf(), then goes once over the rest,
 * sets options apart from words, and checks after the loop what depends on all of them. The usage
 * texts are written by hand, so a new command or option has to be added there as well as to the
 * parsing.
 */
#include "CommandLine.h"

using namespace Qt::Literals::StringLiterals;

namespace {
// Matches the whole word and its case: "Start" is unknown. Kind::Run has no word here, as it
// stands for having no arguments.
std::optional<Command::Kind> kindOf(const QString &word)
{
    static const QList<std::pair<QString, Command::Kind>> kinds{
        {u"start"_s, Command::Kind::Start},   {u"stop"_s, Command::Kind::Stop},
        {u"continue"_s, Command::Kind::Continue}, {u"toggle"_s, Command::Kind::Toggle},
        {u"show"_s, Command::Kind::Show},     {u"status"_s, Command::Kind::Status},
        {u"--help"_s, Command::Kind::Help},   {u"-h"_s, Command::Kind::Help},
        {u"help"_s, Command::Kind::Help},     {u"--version"_s, Command::Kind::Version},
    };
    for (const auto &[name, kind] : kinds) {
        if (name == word)
            return kind;
    }
    return std::nullopt;
}

std::optional<Command::Format> formatNamed(const QString &name)
{
    if (name == u"line"_s)
        return Command::Format::Line;
    if (name == u"json"_s)
        return Command::Format::Json;
    if (name == u"polybar"_s)
        return Command::Format::Polybar;
    return std::nullopt;
}
} // namespace

std::optional<Command> Command::parse(const QStringList &arguments, QString *error)
{
    Command command;
    // Leaves Kind::Run, the default. `error` is written only on failure and must not be null then.
    if (arguments.isEmpty())
        return command;
    // The command comes first: `--json status` fails as an unknown command.
    const std::optional<Kind> kind = kindOf(arguments.first());
    if (!kind) {
        *error = u"unknown command: %1"_s.arg(arguments.first());
        return std::nullopt;
    }
    command.kind = *kind;

    QStringList words;
    bool onlyWords = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // A lone "-" is a word, and so is everything after the first "--": `start -- -5 min` gives
        // the description "-5 min".
        if (onlyWords || !argument.startsWith(u'-') || argument == u"-"_s) {
            words.append(argument);
            continue;
        }
        if (argument == u"--"_s) {
            onlyWords = true;
        } else if (command.kind == Kind::Start && argument == u"--project"_s) {
            if (i + 1 >= arguments.size()) {
                *error = u"--project needs a project's name or id"_s;
                return std::nullopt;
            }
            // Takes the next argument whatever it looks like, a leading "-" included; ++i keeps
            // the loop from reading it again.
            command.project = arguments.at(++i);
        } else if (command.kind == Kind::Start && argument.startsWith(u"--project="_s)) {
            // Cuts the 10 characters of the prefix, so `--project=a=b` names "a=b".
            command.project = argument.mid(QStringView(u"--project=").size());
        } else if (command.kind == Kind::Status && argument == u"--json"_s) {
            command.format = Format::Json;
        } else if (command.kind == Kind::Status &&
                   (argument == u"--format"_s || argument.startsWith(u"--format="_s))) {
            QString name;
            if (argument == u"--format"_s) {
                if (i + 1 >= arguments.size()) {
                    *error = u"--format needs one of line, json, polybar"_s;
                    return std::nullopt;
                }
                name = arguments.at(++i);
            } else {
                name = argument.mid(QStringView(u"--format=").size());
            }
            // The last format wins: `--json --format line` prints a line. `--format=` leaves an
            // empty name, which is refused.
            const std::optional<Format> format = formatNamed(name);
            if (!format) {
                *error = u"unknown format: %1 (line, json or polybar)"_s.arg(name);
                return std::nullopt;
            }
            command.format = *format;
        } else if (command.kind == Kind::Status && argument == u"--follow"_s) {
            command.follow = true;
        } else {
            *error = u"unknown option for %1: %2"_s.arg(arguments.first(), argument);
            return std::nullopt;
        }
    }
    // Placed after the loop to cover both spellings, `--project=` and `--project " "`. Trimming is
    // for the check alone: the project keeps its spaces.
    if (command.project && command.project->trimmed().isEmpty()) {
        *error = u"--project needs a project's name or id"_s;
        return std::nullopt;
    }
    if (!words.isEmpty()) {
        // Also refuses `help start`, with "help takes no words: start".
        if (command.kind != Kind::Start) {
            *error = u"%1 takes no words: %2"_s.arg(arguments.first(), words.first());
            return std::nullopt;
        }
        // Not reached without words, so the description stays absent; `start ""` gives a present
        // but empty one, which CommandEndpoint::perform() and CommandRunner::runHere() both take
        // as none.
        command.description = words.join(u' ');
    }
    return command;
}

QString Command::usage()
{
    return u"Usage: tallivo-menu [COMMAND]\n"
           "\n"
           "Without a command, starts TallivoMenu, or opens the running one's panel.\n"
           "\n"
           "Commands:\n"
           "  start [DESCRIPTION] [--project NAME-OR-ID]  start a timer\n"
           "  stop                                        stop the running timer\n"
           "  continue                                    start the most recent entry again\n"
           "  toggle                                      stop if a timer runs, else continue\n"
           "  show                                        open the panel\n"
           "  status [--json | --format FORMAT] [--follow]\n"
           "                                              print the timer's state: FORMAT line\n"
           "                                              (the default), json (waybar) or polybar;\n"
           "                                              --follow prints a line at every change\n"
           "  --help, --version\n"_s;
}

QString Command::shortUsage()
{
    return u"Usage: tallivo-menu [start [DESCRIPTION] [--project NAME-OR-ID] | stop | continue | toggle | show\n"
           "                     | status [--json | --format line|json|polybar] [--follow]]\n"
           "Try 'tallivo-menu --help' for more.\n"_s;
}
