#pragma once

#include "model/Project.h"
#include "model/TimerState.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

// The timer's state as the command line tells it: one line for a person, or
// the object that status-bar modules read ("text", "tooltip", "class", "alt").
//
//   running         "1:02:05 Sketch the loop · Website"   class running
//   idle            "idle"                                class idle
//   a failure       its message                          class error
//   no credentials  "API key not configured"             class not-configured
struct StatusReport
{
    QString className; // running, idle, error, not-configured
    QString text;      // the bar's text: the running time, or the state in a word
    QString tooltip;   // what runs, or what went wrong
    QString line;      // the whole line

    // Loading counts as idle: callers wait for it to settle first.
    [[nodiscard]] static StatusReport of(const TimerState &state, bool configured, const QList<Project> &projects,
                                         const QDateTime &now);

    [[nodiscard]] bool failed() const { return className == u"error" || className == u"not-configured"; }
    // One line of compact JSON, no line break.
    [[nodiscard]] QByteArray json() const;
    // As the running program hands it to a command over the bus.
    [[nodiscard]] QVariantMap toMap() const;
    [[nodiscard]] static StatusReport fromMap(const QVariantMap &map);

    friend bool operator==(const StatusReport &, const StatusReport &) = default;
};
