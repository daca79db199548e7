#pragma once

#include "Instant.h"
#include "JsonRecordReader.h"
#include "Project.h"
#include "TimeInterval.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One time entry, running (no end) or finished.
struct TimeEntry
{
    QString id;
    std::optional<QString> description;
    TimeInterval timeInterval;
    bool billable = false;
    std::optional<QString> projectId;
    std::optional<Project> project; // present when the service embeds it
    QString userId;
    QString workspaceId;

    // Throws DecodingError naming the key that is missing or of the wrong type,
    // here or in the nested interval or project.
    // In Check mode the texts come back empty: the object is only checked.
    [[nodiscard]] static TimeEntry fromJson(const QJsonObject &object,
                                            JsonRecordReader::Mode mode = JsonRecordReader::Mode::Read);
    // The same from any reader with JsonRecordReader's calls (see FastRecordReader).
    template <typename Reader>
    [[nodiscard]] static TimeEntry read(const Reader &reader);

    // The end instant; absent while running or when the end text does not read.
    [[nodiscard]] std::optional<QDateTime> endDate() const;

    // Seconds from start to end (or to now while there is no readable end),
    // truncated toward zero and not clamped: a start after the end, or after now,
    // gives a negative count. An unreadable start gives 0.
    [[nodiscard]] qint64 elapsedSeconds(const QDateTime &now) const;
    [[nodiscard]] qint64 elapsedSeconds() const;

    // Whether the start reads and falls on the same local calendar day as now;
    // the end plays no part.
    [[nodiscard]] bool startedOnDayOf(const QDateTime &now) const;
    // Whether the start reads and falls within the given local day.
    [[nodiscard]] bool startedOn(const Instant::LocalDay &day) const;

    // The entry that ended last: the latest end, then the latest start; not
    // the list's order. Entries without a readable end play no part.
    [[nodiscard]] static std::optional<TimeEntry> latestEnded(const QList<TimeEntry> &entries);
    // The first entry of the list without an end (the running one), if any.
    [[nodiscard]] static std::optional<TimeEntry> firstRunning(const QList<TimeEntry> &entries);
    // The entries that started on the local calendar day of now, in list order.
    [[nodiscard]] static QList<TimeEntry> startedOnDayOf(const QList<TimeEntry> &entries,
                                                         const QDateTime &now);

    friend bool operator==(const TimeEntry &, const TimeEntry &) = default;
};
// Its texts hold no pointers into the record itself, so a list of entries
// grows by moving its block (realloc), not each entry.
Q_DECLARE_TYPEINFO(TimeEntry, Q_RELOCATABLE_TYPE);
