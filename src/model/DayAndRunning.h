#pragma once

#include "DecodingError.h"
#include "Instant.h"
#include "TimeEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonParseError>
#include <QList>

#include <optional>

// A local day's entries and the running entry, taken from one list of the
// user's entries. However long the list (years of history), only these become
// records: the entries of other days are checked and let go.
struct DayAndRunning
{
    QList<TimeEntry> day;             // as TimeEntry::startedOnDayOf
    std::optional<TimeEntry> running; // as TimeEntry::firstRunning

    // From a reply holding the whole list, checked item by item as
    // JsonReply::decodeList() checks it, with the same failures word for word.
    // Read as EntryListStream reads a reply arriving in pieces.
    [[nodiscard]] static DayAndRunning decode(const QByteArray &bytes, const QDateTime &now);

    // The whole list at once with simdjson, straight from its parse into the
    // records: several times faster than decodeThorough(), and it leaves no
    // tree of Qt's JSON values behind. Nothing when the reply is not a
    // well-formed list of well-formed entries, or holds what could read
    // differently (a key of an entry given twice, nesting deeper than
    // FastReply::maxDepth).
    [[nodiscard]] static std::optional<DayAndRunning> decodeFast(const QByteArray &bytes, const QDateTime &now);
    // The whole list at once with Qt's JSON reader: any reply, and every
    // failure with its message.
    [[nodiscard]] static DayAndRunning decodeThorough(const QByteArray &bytes, const QDateTime &now);

    // Hands back to the system what decoding on this thread left in place for
    // the next reply (see FastRecordReader.cpp); for when the replies pause.
    static void releaseMemory();

    friend bool operator==(const DayAndRunning &, const DayAndRunning &) = default;

    class Gathering;
};

// Gathers the day and the running entry from a list read in parts: each part
// is a JSON list of the next items of the whole list. Each part is read the
// fast way when it can be, else by Qt's reader; the first item that fails is
// kept (later parts are then only checked to be JSON), so the outcome is that
// of reading the whole list at once.
class DayAndRunning::Gathering
{
public:
    explicit Gathering(const QDateTime &now);

    // Reads `part`, whose first item is item `firstIndex` (from 0) of the
    // whole list. Returns what Qt's reader found wrong with the part's JSON,
    // its offset counted in `part`; nothing when it is JSON.
    [[nodiscard]] std::optional<QJsonParseError> read(const QByteArray &part, qsizetype firstIndex);
    // The fast way alone: false, with nothing gathered, when it declines.
    [[nodiscard]] bool readFast(const QByteArray &part);
    // Qt's reader, on a list already parsed.
    void readThorough(const QJsonArray &part, qsizetype firstIndex);

    // The first item that failed, as the whole list's reading names it.
    [[nodiscard]] const std::optional<DecodingError> &failure() const { return m_failure; }
    // What was gathered; throws failure() when there is one.
    [[nodiscard]] DayAndRunning take();

private:
    // Which items become records: the list's first running entry and the
    // day's entries, a superset of what DayAndRunning holds.
    struct KeepRule
    {
        Instant::LocalDay day;
        bool runningKept = false;
        // Where the kept list holds the running entry when it did not start
        // on the day; every other kept entry did.
        std::optional<qsizetype> notOfDayAt;

        [[nodiscard]] bool keep(bool running, QStringView start, qsizetype keptSoFar);
    };

    KeepRule m_rule;
    QList<TimeEntry> m_kept;
    std::optional<DecodingError> m_failure;
};
