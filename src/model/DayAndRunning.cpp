#include "DayAndRunning.h"

#include "EntryListStream.h"
#include "FastRecordReader.h"
#include "JsonRecordReader.h"

#include <QJsonDocument>
#include <QJsonObject>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::Literals::StringLiterals;

DayAndRunning DayAndRunning::decode(const QByteArray &bytes, const QDateTime &now)
{
    EntryListStream stream(now);
    stream.feed(bytes);
    return stream.finish();
}

std::optional<DayAndRunning> DayAndRunning::decodeFast(const QByteArray &bytes, const QDateTime &now)
{
    Gathering gathering(now);
    if (!gathering.readFast(bytes))
        return std::nullopt;
    return gathering.take();
}

DayAndRunning DayAndRunning::decodeThorough(const QByteArray &bytes, const QDateTime &now)
{
    Gathering gathering(now);
    gathering.readThorough(JsonReply::parse(bytes, true).toArray(), 0);
    return gathering.take();
}

void DayAndRunning::releaseMemory()
{
    // After a reply the parser keeps buffers of some times its largest part,
    // and the allocator keeps the many small blocks the decoding freed: it
    // does not give them back on its own. Handing both back costs some
    // milliseconds, and the next reply faults its pages in again.
    FastReply::releaseParser();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

bool DayAndRunning::Gathering::KeepRule::keep(bool running, QStringView start, qsizetype keptSoFar)
{
    const std::optional<qint64> instant = Instant::parseMSecs(start);
    const bool ofDay = instant && day.contains(*instant);
    if (running && !runningKept) {
        runningKept = true;
        if (!ofDay)
            notOfDayAt = keptSoFar;
    } else if (!ofDay) {
        return false;
    }
    return true;
}

DayAndRunning::Gathering::Gathering(const QDateTime &now)
    : m_rule{.day = Instant::LocalDay(now)}
{}

std::optional<QJsonParseError> DayAndRunning::Gathering::read(const QByteArray &part, qsizetype firstIndex)
{
    // Once an item has failed, the rest counts only for whether it is JSON at
    // all: a reply that is not fails as such, whatever its items hold.
    if (!m_failure && readFast(part))
        return std::nullopt;
    if (m_failure && FastReply::parseList(FastReply::threadParser(), part))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(part, &error);
    if (error.error != QJsonParseError::NoError)
        return error;
    if (!m_failure)
        readThorough(document.array(), firstIndex);
    return std::nullopt;
}

bool DayAndRunning::Gathering::readFast(const QByteArray &part)
{
    const std::optional<simdjson::dom::array> list = FastReply::parseList(FastReply::threadParser(), part);
    if (!list)
        return false;
    // Nothing of a part the fast way declines stays gathered.
    const KeepRule rule = m_rule;
    const qsizetype keptBefore = m_kept.size();
    SharedTexts shared;
    try {
        for (const simdjson::dom::element item : *list) {
            simdjson::dom::object object;
            if (item.get_object().get(object) != simdjson::SUCCESS)
                throw FastRecordReader::Miss{};
            // Every entry is checked whole, kept or not: reading one checks it
            // as Check mode does, so an entry kept is not checked twice. A
            // fault anywhere declines the whole part, whichever check meets it.
            const FastRecordReader entry(object, JsonRecordReader::Mode::Read, &shared);
            const FastRecordReader interval = entry.nested(u"timeInterval"_s);
            if (m_rule.keep(!interval.find(u"end"_s), interval.requiredString(u"start"_s), m_kept.size()))
                m_kept.append(TimeEntry::read(entry));
            else
                (void)TimeEntry::read(FastRecordReader(object, JsonRecordReader::Mode::Check));
        }
    } catch (const FastRecordReader::Miss &) {
        m_rule = rule;
        m_kept.resize(keptBefore);
        return false;
    }
    return true;
}

void DayAndRunning::Gathering::readThorough(const QJsonArray &part, qsizetype firstIndex)
{
    for (qsizetype index = 0; index < part.size() && !m_failure; ++index) {
        const QJsonValue element = part.at(index);
        try {
            if (!element.isObject())
                throw DecodingError(u"an item of the list is not a JSON object"_s);
            const QJsonObject object = element.toObject();
            // Checked first, so that the rule sees only well-formed items and an
            // item's failure reads the same whether it would be kept or not.
            (void)TimeEntry::fromJson(object, JsonRecordReader::Mode::Check);
            // The interval is an object here, its start text and its end text
            // or null or nothing.
            const QJsonObject interval = object.value(u"timeInterval"_s).toObject();
            const QJsonValue end = interval.value(u"end"_s);
            if (m_rule.keep(end.isUndefined() || end.isNull(), interval.value(u"start"_s).toString(), m_kept.size()))
                m_kept.append(TimeEntry::fromJson(object, JsonRecordReader::Mode::Read));
        } catch (const DecodingError &error) {
            m_failure = error.within(JsonReply::itemWhere(firstIndex + index));
        }
    }
}

DayAndRunning DayAndRunning::Gathering::take()
{
    if (m_failure)
        throw *m_failure;
    DayAndRunning result;
    // The first running entry of the whole list is kept, and none before it runs.
    result.running = TimeEntry::firstRunning(m_kept);
    // The day's entries stay where they are, in the list's own block. Which
    // of them started on the day is known from keeping them.
    if (m_rule.notOfDayAt)
        m_kept.removeAt(*m_rule.notOfDayAt);
    if (m_kept.size() < m_kept.capacity() / 2)
        m_kept.squeeze();
    result.day = std::move(m_kept);
    m_kept = {};
    return result;
}
