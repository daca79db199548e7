#include "TimeEntry.h"

#include "FastRecordReader.h"
#include "Instant.h"
#include "JsonRecordReader.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::Literals::StringLiterals;

TimeEntry TimeEntry::fromJson(const QJsonObject &object, JsonRecordReader::Mode mode)
{
    return read(JsonRecordReader(object, u"a time entry"_s, mode));
}

template <typename Reader>
TimeEntry TimeEntry::read(const Reader &reader)
{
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
    const TimeEntry *latest = nullptr;
    std::pair<qint64, qint64> latestAt;
    for (const TimeEntry &entry : entries) {
        if (!entry.timeInterval.end)
            continue;
        const std::optional<qint64> end = Instant::parseMSecs(*entry.timeInterval.end);
        if (!end)
            continue;
        const std::pair<qint64, qint64> at{*end, Instant::parseMSecs(entry.timeInterval.start).value_or(0)};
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

namespace {
// Which entries of the list become records: the list's first running entry and
// the day's entries, a superset of what DayAndRunning holds. Given each
// well-formed entry in list order; every entry it keeps is appended to the list
// of kept ones, so it knows where each lies in that list.
class KeepRule
{
public:
    explicit KeepRule(const QDateTime &now)
        : m_day(now)
    {}

    [[nodiscard]] bool keep(bool running, QStringView start)
    {
        const std::optional<qint64> instant = Instant::parseMSecs(start);
        const bool ofDay = instant && m_day.contains(*instant);
        if (running && !m_runningKept) {
            m_runningKept = true;
            if (!ofDay)
                m_notOfDayAt = m_kept;
        } else if (!ofDay) {
            return false;
        }
        ++m_kept;
        return true;
    }

    // Where the kept list holds the running entry when it did not start on the
    // day; every other kept entry did.
    [[nodiscard]] std::optional<qsizetype> notOfDayAt() const { return m_notOfDayAt; }

private:
    Instant::LocalDay m_day;
    bool m_runningKept = false;
    qsizetype m_kept = 0;
    std::optional<qsizetype> m_notOfDayAt;
};

DayAndRunning fromKept(QList<TimeEntry> kept, const KeepRule &rule)
{
    DayAndRunning result;
    // The first running entry of the whole list is kept, and none before it runs.
    result.running = TimeEntry::firstRunning(kept);
    // The day's entries stay where they are, in the list's own block: on a
    // long list of today's entries copying them was a tenth of the decoding.
    // Which of them started on the day is known from keeping them.
    if (const std::optional<qsizetype> at = rule.notOfDayAt())
        kept.removeAt(*at);
    if (kept.size() < kept.capacity() / 2)
        kept.squeeze();
    result.day = std::move(kept);
    return result;
}
} // namespace

DayAndRunning DayAndRunning::decode(const QByteArray &bytes, const QDateTime &now)
{
    if (std::optional<DayAndRunning> fast = decodeFast(bytes, now))
        return *std::move(fast);
    return decodeThorough(bytes, now);
}

std::optional<DayAndRunning> DayAndRunning::decodeFast(const QByteArray &bytes, const QDateTime &now)
{
    const std::optional<simdjson::dom::array> list = FastReply::parseList(FastReply::threadParser(), bytes);
    if (!list)
        return std::nullopt;
    KeepRule rule(now);
    SharedTexts shared;
    QList<TimeEntry> kept;
    // Room for every entry at once rather than a block grown and copied many
    // times; what is not used is handed back below.
    kept.reserve(qsizetype(list->size()));
    try {
        for (const simdjson::dom::element item : *list) {
            simdjson::dom::object object;
            if (item.get_object().get(object) != simdjson::SUCCESS)
                return std::nullopt;
            // Every entry is checked whole, kept or not: reading one checks it
            // as Check mode does, so an entry kept is not checked twice. A
            // fault anywhere declines the whole reply, whichever check meets it.
            const FastRecordReader entry(object, JsonRecordReader::Mode::Read, &shared);
            const FastRecordReader interval = entry.nested(u"timeInterval"_s);
            if (rule.keep(!interval.find(u"end"_s), interval.requiredString(u"start"_s)))
                kept.append(TimeEntry::read(entry));
            else
                (void)TimeEntry::read(FastRecordReader(object, JsonRecordReader::Mode::Check));
        }
    } catch (const FastRecordReader::Miss &) {
        return std::nullopt;
    }
    return fromKept(std::move(kept), rule);
}

DayAndRunning DayAndRunning::decodeThorough(const QByteArray &bytes, const QDateTime &now)
{
    KeepRule rule(now);
    QList<TimeEntry> kept =
        JsonReply::decodeListKeeping<TimeEntry>(bytes, [&](const QJsonObject &object) {
            // The item is well-formed here: the interval is an object, its start
            // text and its end text or null or nothing.
            const QJsonObject interval = object.value(u"timeInterval"_s).toObject();
            const QJsonValue end = interval.value(u"end"_s);
            return rule.keep(end.isUndefined() || end.isNull(), interval.value(u"start"_s).toString());
        });
    return fromKept(std::move(kept), rule);
}

void DayAndRunning::releaseMemory()
{
    // After a long list the parser keeps buffers of some times the reply's
    // size, and the allocator keeps the many small blocks the decoding freed:
    // it does not give them back on its own. Handing both back keeps a 5,000
    // entry list's cycles at 5.9 MiB more than before them, panel closed
    // again, against 13.8 MiB without malloc_trim (bench/, "VmRSS after
    // 5,000-entry cycles": 54.7 against 62.4 MiB). It costs some
    // milliseconds, and the next long list faults its pages in again.
    FastReply::releaseParser();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

template TimeEntry TimeEntry::read(const JsonRecordReader &);
template TimeEntry TimeEntry::read(const FastRecordReader &);
