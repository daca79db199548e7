#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The two ways a second count is shown. Neither clamps: negative counts go
// through the same arithmetic (-5 gives "0:-5" and "-5s").
namespace Formatters {

// The running-clock form: "m:ss" under an hour, "h:mm:ss" from an hour on
// (hours do not wrap at a day). 75 gives 1:15, 3725 gives 1:02:05.
[[nodiscard]] QString timerDisplay(qint64 seconds);

// The summary form: "Nh Mm" from an hour on, "Ns" under a minute, else "Mm"
// with the seconds dropped. 59 gives 59s, 119 gives 1m, 5400 gives 1h 30m.
[[nodiscard]] QString duration(qint64 seconds);

// The summary form to the minute, for texts that change once a minute: "0m"
// under a minute (and for negative counts), else as duration(). 59 gives 0m,
// 3725 gives 1h 2m.
[[nodiscard]] QString durationToMinute(qint64 seconds);

// A moment of the day as the clock on the wall reads it, in local time and
// in the user's own form of a time (LC_TIME): "12:04" or "12:04 PM", to the
// minute; "12:04" in the C locale.
[[nodiscard]] QString clockTime(const QDateTime &instant);

} // namespace Formatters
