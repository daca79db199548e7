#pragma once

#include "model/Project.h"
#include "model/TimerState.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

class AppState;

// The timer's state as the command line tells it: one line for a person, the
// object waybar's custom module reads ("text", "tooltip", "class", "alt"), or
// a line for polybar's script module.
//
// A bar parses what it reads: waybar takes the texts as Pango markup, polybar
// takes %{…} as formatting tags, and its %{A…} tags run commands on a click. A
// description or a project name is whatever someone typed, so each bar's form
// holds it as text only.
//
//   running         "1:02:05 Sketch the loop · Website"   class running
//   idle            "idle"                                class idle
//   a failure       its message                          class error
//   no credentials  "API key not configured"             class not-configured
//
// What the store tells besides the timer (StatusNotes) goes in the tooltip,
// a line each, and while actions wait to be sent the line ends in
// " (not sent yet)".
struct StatusNotes
{
    bool unsent = false; // actions wait to be sent (AppState::unsentActions())
    QString staleNote;   // AppState::staleNote()
    QString notice;      // AppState::notice()

    // As the store holds them now.
    [[nodiscard]] static StatusNotes of(const AppState &state);
};

struct StatusReport
{
    QString className; // running, idle, error, not-configured
    QString text;      // the bar's text: the running time, or the state in a word
    QString tooltip;   // what runs, or what went wrong
    QString line;      // the whole line

    // Loading counts as idle: callers wait for it to settle first.
    [[nodiscard]] static StatusReport of(const TimerState &state, bool configured,
                                         const QList<Project> &projects, const QDateTime &now,
                                         const StatusNotes &notes = {});
    // The store's timer, projects and notes.
    [[nodiscard]] static StatusReport of(const AppState &state, const QDateTime &now);

    [[nodiscard]] bool failed() const { return className == u"error" || className == u"not-configured"; }
    // One line of compact JSON, no line break; "text", "tooltip" and "alt"
    // markup-escaped.
    [[nodiscard]] QByteArray json() const;
    // The line with every percent sign that could open a tag or read as an
    // escape followed by a zero-width space: polybar shows it as text on the
    // releases that know no escape (3.6) and on those that read "%%" as one
    // percent sign.
    [[nodiscard]] QString polybar() const;
    // As the running program hands it to a command over the bus.
    [[nodiscard]] QVariantMap toMap() const;
    [[nodiscard]] static StatusReport fromMap(const QVariantMap &map);

    friend bool operator==(const StatusReport &, const StatusReport &) = default;
};
