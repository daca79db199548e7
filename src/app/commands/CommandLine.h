#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the program was asked to do on its command line:
//
//   tallivo-menu                          start, or open the running one's panel
//   tallivo-menu start [DESCRIPTION…] [--project NAME-OR-ID]
//   tallivo-menu stop | continue | toggle | show
//   tallivo-menu status [--json | --format line|json|polybar] [--follow]
//   tallivo-menu --help | --version
//
// The words of a description are joined with single spaces; after "--" every
// word belongs to it, a leading "-" included.
struct Command
{
    enum class Kind
    {
        Run, // no command: the tray program itself
        Start,
        Stop,
        Continue,
        Toggle,
        Show,
        Status,
        Help,
        Version,
    };

    // How status prints: a line for a person, the object waybar reads (its
    // texts markup-escaped), or a line for polybar (its tags made inert).
    enum class Format
    {
        Line,
        Json,
        Polybar,
    };

    Kind kind = Kind::Run;
    std::optional<QString> description; // start
    std::optional<QString> project;     // start --project
    Format format = Format::Line;       // status --json, --format
    bool follow = false;                // status --follow

    friend bool operator==(const Command &, const Command &) = default;

    // The arguments after the program's name. Absent, with `error` set, for a
    // usage error.
    [[nodiscard]] static std::optional<Command> parse(const QStringList &arguments, QString *error);

    // The usage text (--help), and the short one for a usage error; each ends
    // in a line break.
    [[nodiscard]] static QString usage();
    [[nodiscard]] static QString shortUsage();
};
