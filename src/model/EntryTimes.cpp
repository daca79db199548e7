/*
 * Two readers turn typed text into a span or a moment, and two checks hold a moment against now
 * and the entries around it. An absent result means unreadable text from a reader, but permission
 * from a check, which otherwise returns the sentence to show. No state is kept between calls: the
 * caller passes in `now`.
 */
#include "EntryTimes.h"

#include "Formatters.h"
#include "Instant.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr std::chrono::hours longestSpan{7 * 24};

// How an entry is named in a refusal: its description, or what it is.
QString named(const TimeEntry &entry)
{
    const QString description = entry.description.value_or(QString()).trimmed();
    return description.isEmpty() ? u"the entry without a description"_s : u'"' + description + u'"';
}
} // namespace

std::optional<std::chrono::seconds> EntryTimes::readSpan(QStringView text)
{
    // The digit limits keep each number within an int. Every group is optional, so empty text
    // matches too and is turned away separately below.
    static const QRegularExpression form(uR"(^(?:(\d{1,4})h)?(?:(\d{1,6})m)?(?:(\d{1,7})s)?$)"_s);
    const QRegularExpressionMatch match = form.match(text.toString());
    if (!match.hasMatch() || text.isEmpty())
        return std::nullopt;
    // A part left out captures nothing and counts as 0: "1h30m" gives 3600 + 1800 + 0 = 5400
    // seconds.
    const std::chrono::seconds span = std::chrono::hours(match.capturedView(1).toInt()) +
                                      std::chrono::minutes(match.capturedView(2).toInt()) +
                                      std::chrono::seconds(match.capturedView(3).toInt());
    // "0m" matches the pattern but is refused here; "168h" is still accepted, "168h1s" is not.
    if (span <= std::chrono::seconds::zero() || span > longestSpan)
        return std::nullopt;
    return span;
}

std::optional<QDateTime> EntryTimes::readClockTime(QStringView text, const QDateTime &now)
{
    static const QRegularExpression form(uR"(^(\d{1,2}):(\d{2})\s*(?:([AaPp])\.?\s*[Mm]\.?)?$)"_s);
    const QRegularExpressionMatch match = form.match(text.trimmed().toString());
    if (!match.hasMatch())
        return std::nullopt;
    int hour = match.capturedView(1).toInt();
    const int minute = match.capturedView(2).toInt();
    if (match.hasCaptured(3)) {
        // 12-hour: 12:05 AM is five past midnight, 12:05 PM five past noon.
        if (hour < 1 || hour > 12)
            return std::nullopt;
        // The remainder turns 12 into 0 before the half day is added: 12 AM gives 0, 12 PM gives
        // 12, 9 PM gives 21.
        hour = hour % 12 + (match.capturedView(3).compare(u"p", Qt::CaseInsensitive) == 0 ? 12 : 0);
    }
    // The pattern lets through values such as 24:00 or 9:75; QTime finds them invalid.
    const QTime time(hour, minute);
    if (!time.isValid())
        return std::nullopt;
    const QDateTime at(now.toLocalTime().date(), time, Qt::LocalTime);
    // A time the clocks skipped moves on in Qt; the user did not type it.
    if (!at.isValid() || at.time() != time)
        return std::nullopt;
    return at;
}

std::optional<QString> EntryTimes::refuseStart(const QDateTime &start, const QDateTime &now,
                                               const QList<TimeEntry> &today, bool overlap)
{
    // Tested before `overlap`, which therefore waives only the clash with an earlier entry, never
    // a start in the future.
    if (start > now)
        return u"%1 is later than now"_s.arg(Formatters::clockTime(start));
    if (overlap)
        return std::nullopt;
    const std::optional<TimeEntry> latest = TimeEntry::latestEnded(today);
    if (!latest)
        return std::nullopt;
    const std::optional<QDateTime> end = latest->endDate();
    // A start exactly at the previous end is allowed, so entries may follow each other without a
    // gap.
    if (!end || start >= *end)
        return std::nullopt;
    const std::optional<QDateTime> began = Instant::parse(latest->timeInterval.start);
    return u"%1 is before the end of %2 (%3 to %4)"_s.arg(
        Formatters::clockTime(start), named(*latest),
        began ? Formatters::clockTime(*began) : u"?"_s, Formatters::clockTime(*end));
}

std::optional<QString> EntryTimes::refuseEnd(const QDateTime &end, const QDateTime &now, const TimeEntry &running)
{
    if (end > now)
        return u"%1 is later than now"_s.arg(Formatters::clockTime(end));
    const std::optional<QDateTime> start = Instant::parse(running.timeInterval.start);
    // An end equal to the start passes, and so does any end up to now when the start cannot be
    // parsed.
    if (start && end < *start)
        return u"%1 is before the timer's start, %2"_s.arg(Formatters::clockTime(end), Formatters::clockTime(*start));
    return std::nullopt;
}
