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

// Writes the instant in UTC as yyyy-MM-ddTHH:mm:ssZ, dropping the fraction of
// the second, whatever the local time zone.
[[nodiscard]] QString format(const QDateTime &instant);

// format() of the current time.
[[nodiscard]] QString now();

// Whether both instants fall on the same calendar day of the system's local
// calendar and time zone.
[[nodiscard]] bool isSameLocalDay(const QDateTime &a, const QDateTime &b);

} // namespace Instant
