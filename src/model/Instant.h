#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

// Instants as the service exchanges them: internet date-time text with whole
// seconds, e.g. 2024-03-05T14:07:09Z or 2024-03-05T15:07:09+01:00.
namespace Instant {

// Reads full date, 'T', full time with whole seconds and a zone (Z or a signed
// hh:mm offset). Anything else, fractional seconds included, reads as nothing.
[[nodiscard]] std::optional<QDateTime> parse(QStringView text);

// The same reading, as milliseconds since the epoch, without making a
// QDateTime: for the rules that read the instants of every entry of the day.
[[nodiscard]] std::optional<qint64> parseMSecs(QStringView text);

// Writes the instant in UTC as yyyy-MM-ddTHH:mm:ssZ, dropping the fraction of
// the second, whatever the local time zone.
[[nodiscard]] QString format(const QDateTime &instant);

// format() of the current time.
[[nodiscard]] QString now();

// One calendar day of the system's local calendar and time zone, as the instants
// from its first moment up to (not including) the next day's first moment: 24
// hours long, or 23 or 25 on a day the clocks change. Reading the local zone
// costs a look at the zone files each time, so a day is worked out once and
// instants are then compared against it.
class LocalDay
{
public:
    // The local day on which `instant` falls.
    explicit LocalDay(const QDateTime &instant);

    // msecs: milliseconds since the epoch (see parseMSecs()).
    [[nodiscard]] bool contains(qint64 msecs) const { return msecs >= m_begin && msecs < m_end; }
    // Its first millisecond since the epoch.
    [[nodiscard]] qint64 begin() const { return m_begin; }

private:
    qint64 m_begin; // milliseconds since the epoch, inclusive
    qint64 m_end;   // exclusive
};

} // namespace Instant
