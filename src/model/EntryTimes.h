#pragma once

#include "TimeEntry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

// When an entry may start or end, and the user's words for such a moment: a
// span back from now ("10m") or a time of today ("09:40", "9:40 PM"). A start
// never lies in the future, nor before the end of the day's latest finished
// entry unless the user accepts the overlap; an end never lies in the future
// nor before its entry's start.
class EntryTimes
{
public:
    // A span back from now: hours, minutes and seconds in that order, each
    // optional but one there, no blanks ("10m", "2h", "1h30m", "90s"). Absent
    // when it does not read, is zero, or is longer than a week.
    [[nodiscard]] static std::optional<std::chrono::seconds> readSpan(QStringView text);

    // A time of the local day of `now`: "9:40", "09:40", "21:40", or with the
    // half of the day ("9:40 PM", "9:40pm", "9:40 a.m."). Absent when it does
    // not read, or names no time of that day (one the clocks skipped).
    [[nodiscard]] static std::optional<QDateTime> readClockTime(QStringView text, const QDateTime &now);

    // Why a new entry may not start at `start`, or nothing. today: the day's
    // entries, of which the latest finished one counts; overlap: the user
    // accepted starting before its end.
    [[nodiscard]] static std::optional<QString> refuseStart(const QDateTime &start, const QDateTime &now,
                                                            const QList<TimeEntry> &today, bool overlap);
    // Why `running` may not end at `end`, or nothing.
    [[nodiscard]] static std::optional<QString> refuseEnd(const QDateTime &end, const QDateTime &now,
                                                          const TimeEntry &running);
};
