/*
 * Turns a timer state into four plain strings, then renders them for each reader. Both `of`
 * overloads end in the same one, which takes the base report from `timerOnly` and adds the notes
 * to the tooltip and the line. The strings stay unescaped until `json()` or `polybar()` applies
 * its own reader's rules, so `toMap` and `fromMap` carry them over the bus without escaping them
 * twice.
 */
#include "StatusReport.h"

#include "model/AppState.h"
#include "model/Formatters.h"
#include "model/Instant.h"
#include "service/TallivoError.h"

#include <QJsonDocument>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {
QString projectNameOf(const TimeEntry &entry, const QList<Project> &projects)
{
    // The project carried by the entry wins over the list; an id the list lacks gives an empty
    // name, which the caller leaves out.
    if (entry.project)
        return entry.project->name;
    if (!entry.projectId)
        return {};
    const auto found = std::find_if(projects.begin(), projects.end(),
                                    [&](const Project &project) { return project.id == *entry.projectId; });
    return found == projects.end() ? QString() : found->name;
}

// The report of the timer alone.
StatusReport timerOnly(const TimerState &state, bool configured, const QList<Project> &projects,
                       const QDateTime &now)
{
    // Checked before the timer's kind, so missing credentials hide even a running or failed state.
    if (!configured) {
        const QString message = TallivoError::notConfigured().description();
        return {u"not-configured"_s, u"not configured"_s, message, message};
    }
    switch (state.kind()) {
    case TimerState::Kind::Running: {
        const TimeEntry &entry = state.entry();
        const std::optional<qint64> start = Instant::parseMSecs(entry.timeInterval.start);
        // Whole seconds, rounded down: 3,725,900 ms gives 3725. A start ahead of `now` or one that
        // can't be parsed counts as 0.
        const qint64 seconds = start ? std::max<qint64>((now.toMSecsSinceEpoch() - *start) / 1000, 0) : 0;
        const QString time = Formatters::timerDisplay(seconds);
        // One line, whatever the description holds.
        const QString description = entry.description.value_or(QString()).simplified();
        const QString project = projectNameOf(entry, projects).simplified();
        QString what = description;
        if (!project.isEmpty())
            what = what.isEmpty() ? project : what + u" · "_s + project;
        return {u"running"_s, time, what.isEmpty() ? u"Timer running"_s : what,
                what.isEmpty() ? time : time + u' ' + what};
    }
    case TimerState::Kind::Error:
        return {u"error"_s, u"error"_s, state.message(), state.message()};
    case TimerState::Kind::Idle:
    case TimerState::Kind::Loading:
        break;
    }
    return {u"idle"_s, u"idle"_s, u"No timer running"_s, u"idle"_s};
}
} // namespace

StatusNotes StatusNotes::of(const AppState &state)
{
    return {!state.unsentActions().isEmpty(), state.staleNote(), state.notice()};
}

StatusReport StatusReport::of(const AppState &state, const QDateTime &now)
{
    return of(state.timerState(), state.isConfigured(), state.projects(), now, StatusNotes::of(state));
}

StatusReport StatusReport::of(const TimerState &state, bool configured, const QList<Project> &projects,
                              const QDateTime &now, const StatusNotes &notes)
{
    StatusReport report = timerOnly(state, configured, projects, now);
    QStringList tooltip{report.tooltip};
    if (notes.unsent) {
        tooltip.append(AppState::unsentText());
        // Only the line and the tooltip change; `className` stays, so unsent actions don't make
        // `failed()` true.
        report.line += u" (not sent yet)"_s;
    }
    for (const QString &note : {notes.staleNote, notes.notice}) {
        // Flattened so that a note takes one tooltip line; a blank note adds none.
        const QString line = note.simplified();
        if (!line.isEmpty())
            tooltip.append(line);
    }
    report.tooltip = tooltip.join(u'\n');
    return report;
}

QByteArray StatusReport::json() const
{
    const QJsonObject object{{u"text"_s, text.toHtmlEscaped()},
                             {u"tooltip"_s, tooltip.toHtmlEscaped()},
                             {u"class"_s, className},
                             {u"alt"_s, className.toHtmlEscaped()}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString StatusReport::polybar() const
{
    // polybar reads a line at a time.
    const QString single = line.simplified();
    QString inert;
    inert.reserve(single.size() + 8);
    for (qsizetype i = 0; i < single.size(); ++i) {
        inert.append(single.at(i));
        // Looks at the source, not at `inert`, so overlapping pairs are both broken: in "%%{" each
        // percent sign gets its own space after it. "50%" at the end stays as it is.
        if (single.at(i) == u'%' && i + 1 < single.size() &&
            (single.at(i + 1) == u'{' || single.at(i + 1) == u'%'))
            inert.append(QChar(0x200B));
    }
    return inert;
}

QVariantMap StatusReport::toMap() const
{
    return {{u"class"_s, className}, {u"text"_s, text}, {u"tooltip"_s, tooltip}, {u"line"_s, line}};
}

StatusReport StatusReport::fromMap(const QVariantMap &map)
{
    // Positional: the order must match the field declarations, and as all four are strings a swap
    // would still compile. A missing key gives an empty string.
    return {map.value(u"class"_s).toString(), map.value(u"text"_s).toString(), map.value(u"tooltip"_s).toString(),
            map.value(u"line"_s).toString()};
}
