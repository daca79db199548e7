#include "TimeEntry.h"

#include "Instant.h"
#include "JsonRecordReader.h"

using namespace Qt::Literals::StringLiterals;

TimeEntry TimeEntry::fromJson(const QJsonObject &object)
{
    const JsonRecordReader reader(object, u"a time entry"_s);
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
