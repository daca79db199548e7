#include "Instant.h"

#include <QDate>
#include <QTime>

namespace {
// Reads exactly `count` ASCII digits at `position`.
std::optional<int> digits(QStringView text, qsizetype position, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[position + i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The proleptic Gregorian calendar, as QDate keeps it: there is no year 0.
bool isValidDate(int year, int month, int day)
{
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int monthLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= monthLengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Days from 1970-01-01 to the date (of years 1 to 9999), counted in eras of
// 400 years, which all have the same days.
qint64 daysSinceEpoch(int year, int month, int day)
{
    const int shiftedYear = year - (month <= 2 ? 1 : 0); // years begin in March
    const int era = shiftedYear / 400;                  // shiftedYear >= 0
    const int yearOfEra = shiftedYear - era * 400;
    const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return qint64(era) * 146097 + dayOfEra - 719468;
}
} // namespace

std::optional<QDateTime> Instant::parse(QStringView text)
{
    const std::optional<qint64> msecs = parseMSecs(text);
    if (!msecs)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*msecs, Qt::UTC);
}

std::optional<qint64> Instant::parseMSecs(QStringView text)
{
    // yyyy-MM-ddTHH:mm:ss followed by Z (20 characters) or ±hh:mm (25 characters)
    constexpr qsizetype dateTimeLength = 19;
    if (text.size() != dateTimeLength + 1 && text.size() != dateTimeLength + 6)
        return std::nullopt;
    if (text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' || text[16] != u':')
        return std::nullopt;

    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;

    int offsetSeconds = 0;
    const QStringView zone = text.mid(dateTimeLength);
    if (zone.size() == 1) {
        if (zone[0] != u'Z')
            return std::nullopt;
    } else {
        if ((zone[0] != u'+' && zone[0] != u'-') || zone[3] != u':')
            return std::nullopt;
        const auto offsetHours = digits(zone, 1, 2);
        const auto offsetMinutes = digits(zone, 4, 2);
        if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (*offsetHours * 60 + *offsetMinutes) * 60 * (zone[0] == u'-' ? -1 : 1);
    }

    // A wall time of the day (no leap second) and a date of the calendar.
    if (!isValidDate(*year, *month, *day) || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    // The wall time in the given zone, minus its offset, is the instant in UTC.
    const qint64 seconds = daysSinceEpoch(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
    return (seconds - offsetSeconds) * 1000;
}

QString Instant::format(const QDateTime &instant)
{
    const QDateTime utc = instant.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", date.year(), date.month(), date.day(),
                             time.hour(), time.minute(), time.second());
}

QString Instant::now()
{
    return format(QDateTime::currentDateTimeUtc());
}

Instant::LocalDay::LocalDay(const QDateTime &instant)
{
    const QDate day = instant.toLocalTime().date();
    // startOfDay() finds the first moment even where the clocks skip midnight.
    m_begin = day.startOfDay(Qt::LocalTime).toMSecsSinceEpoch();
    m_end = day.addDays(1).startOfDay(Qt::LocalTime).toMSecsSinceEpoch();
}
