#include "TimeEntry.h"

#include "Instant.h"
#include "JsonRecordReader.h"

using namespace Qt::Literals::StringLiterals;

TimeEntry TimeEntry::fromJson(const QJsonObject &object, JsonRecordReader::Mode mode)
{
    const JsonRecordReader reader(object, u"a time entry"_s, mode);
    return TimeEntry{
        .id = reader.requiredString(u"id"_s),
        .description = reader.optionalString(u"description"_s),
        .timeInterval = reader.requiredRecord<TimeInterval>(u"timeInterval"_s),
        .billable = reader.requiredBool(u"billable"_s),
        .projectId = reader.optionalString(u"projectId"_s),
        .project = reader.optionalRecord<Project>(u"project"_s),
        .userId = reader.requiredString(u"userId"_s),
        .workspaceId = reader.requiredString(u"workspaceId"_s),
    };
}

std::optional<QDateTime> TimeEntry::endDate() const
{
    if (!timeInterval.end)
        return std::nullopt;
    return Instant::parse(*timeInterval.end);
}

qint64 TimeEntry::elapsedSeconds(const QDateTime &now) const
{
    const std::optional<QDateTime> start = Instant::parse(timeInterval.start);
    if (!start)
        return 0;
    const QDateTime end = endDate().value_or(now);
    // Integer division truncates toward zero, as the count must.
    return start->msecsTo(end) / 1000;
}

qint64 TimeEntry::elapsedSeconds() const
{
    return elapsedSeconds(QDateTime::currentDateTimeUtc());
}

bool TimeEntry::startedOnDayOf(const QDateTime &now) const
{
    return startedOn(Instant::LocalDay(now));
}

bool TimeEntry::startedOn(const Instant::LocalDay &day) const
{
    const std::optional<QDateTime> start = Instant::parse(timeInterval.start);
    return start && day.contains(*start);
}

std::optional<TimeEntry> TimeEntry::firstRunning(const QList<TimeEntry> &entries)
{
    for (const TimeEntry &entry : entries) {
        if (!entry.timeInterval.end)
            return entry;
    }
    return std::nullopt;
}

QList<TimeEntry> TimeEntry::startedOnDayOf(const QList<TimeEntry> &entries, const QDateTime &now)
{
    // The day's bounds once, then one comparison of instants per entry.
    const Instant::LocalDay day(now);
    QList<TimeEntry> started;
    for (const TimeEntry &entry : entries) {
        if (entry.startedOn(day))
            started.append(entry);
    }
    return started;
}

DayAndRunning DayAndRunning::decode(const QByteArray &bytes, const QDateTime &now)
{
    const Instant::LocalDay day(now);
    bool runningKept = false;
    // Keeps a superset: the day's entries and the list's first running one.
    const QList<TimeEntry> kept =
        JsonReply::decodeListKeeping<TimeEntry>(bytes, [&](const QJsonObject &object) {
            // The item is well-formed here: the interval is an object, its start
            // text and its end text or null or nothing.
            const QJsonObject interval = object.value(u"timeInterval"_s).toObject();
            const QJsonValue end = interval.value(u"end"_s);
            if (!runningKept && (end.isUndefined() || end.isNull())) {
                runningKept = true;
                return true;
            }
            const std::optional<QDateTime> start = Instant::parse(interval.value(u"start"_s).toString());
            return start && day.contains(*start);
        });
    DayAndRunning result;
    for (const TimeEntry &entry : kept) {
        if (entry.startedOn(day))
            result.day.append(entry);
    }
    // The first running entry of the whole list is kept, and none before it runs.
    result.running = TimeEntry::firstRunning(kept);
    return result;
}
