/*
 * Decodes time entries and answers questions about them: how long one lasted, which is running,
 * which ended last and which began on a given day. Instants stay as text in the entry and are
 * parsed on each call, so an unreadable one surfaces here as an absent value and not while
 * decoding. The list functions return copies, so their results do not depend on the list passed
 * in.
 */
#include "TimeEntry.h"

#include "FastRecordReader.h"
#include "Instant.h"
#include "JsonRecordReader.h"

using namespace Qt::Literals::StringLiterals;

TimeEntry TimeEntry::fromJson(const QJsonObject &object, JsonRecordReader::Mode mode)
{
    return read(JsonRecordReader(object, u"a time entry"_s, mode));
}

template <typename Reader>
TimeEntry TimeEntry::read(const Reader &reader)
{
    // The "template" keyword is needed because the reader's type is a template parameter; without
    // it the "<" would parse as less-than.
    return TimeEntry{
        .id = reader.requiredString(u"id"_s),
        .description = reader.optionalString(u"description"_s),
        .timeInterval = reader.template requiredRecord<TimeInterval>(u"timeInterval"_s),
        .billable = reader.requiredBool(u"billable"_s),
        .projectId = reader.optionalSharedString(u"projectId"_s),
        .project = reader.template optionalRecord<Project>(u"project"_s),
        .userId = reader.requiredSharedString(u"userId"_s),
        .workspaceId = reader.requiredSharedString(u"workspaceId"_s),
    };
}

std::optional<QDateTime> TimeEntry::endDate() const
{
    if (!timeInterval.end)
        return std::nullopt;
    return Instant::parse(*timeInterval.end);
}

std::optional<TimeEntry> TimeEntry::latestEnded(const QList<TimeEntry> &entries)
{
    // Points into the caller's list, so only the winner is copied, at the return.
    const TimeEntry *latest = nullptr;
    std::pair<qint64, qint64> latestAt;
    for (const TimeEntry &entry : entries) {
        if (!entry.timeInterval.end)
            continue;
        const std::optional<qint64> end = Instant::parseMSecs(*entry.timeInterval.end);
        if (!end)
            continue;
        // Pairs compare by end first and by start on a tie: (2000, 900) beats (2000, 500). An
        // unreadable start counts as 0, the epoch, and so loses a tie to any later start.
        const std::pair<qint64, qint64> at{*end, Instant::parseMSecs(entry.timeInterval.start).value_or(0)};
        // Strictly greater, so of two entries with the same end and start the earlier in the list
        // stays.
        if (!latest || at > latestAt) {
            latest = &entry;
            latestAt = at;
        }
    }
    return latest ? std::optional(*latest) : std::nullopt;
}

qint64 TimeEntry::elapsedSeconds(const QDateTime &now) const
{
    // Instants as milliseconds: the day's total reads every entry's.
    const std::optional<qint64> start = Instant::parseMSecs(timeInterval.start);
    if (!start)
        return 0;
    // Stays empty for a missing end and for an unreadable one, so both count up to now. A start at
    // 10000 ms and an end at 8500 ms give -1500 / 1000 = -1, not -2.
    std::optional<qint64> end;
    if (timeInterval.end)
        end = Instant::parseMSecs(*timeInterval.end);
    // Integer division truncates toward zero, as the count must.
    return (end.value_or(now.toMSecsSinceEpoch()) - *start) / 1000;
}

qint64 TimeEntry::elapsedSeconds() const
{
    return elapsedSeconds(QDateTime::currentDateTimeUtc());
}

bool TimeEntry::startedOnDayOf(const QDateTime &now) const
{
    // Works out the day's bounds on every call; for a whole list the static overload does so once.
    return startedOn(Instant::LocalDay(now));
}

bool TimeEntry::startedOn(const Instant::LocalDay &day) const
{
    const std::optional<qint64> start = Instant::parseMSecs(timeInterval.start);
    return start && day.contains(*start);
}

std::optional<TimeEntry> TimeEntry::firstRunning(const QList<TimeEntry> &entries)
{
    for (const TimeEntry &entry : entries) {
        // Looks only at whether an end is present: an entry whose end text does not parse counts
        // as finished here, though elapsedSeconds still counts it up to now.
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

template TimeEntry TimeEntry::read(const JsonRecordReader &);
template TimeEntry TimeEntry::read(const FastRecordReader &);
