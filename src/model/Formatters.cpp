#include "Formatters.h"

#include <QLocale>
#include <QRegularExpression>

// C++ integer division and remainder truncate toward zero, which is the rule for
// negative counts too; printf keeps the digits plain whatever the locale.

QString Formatters::timerDisplay(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const qint64 minutesOfHour = (seconds % 3600) / 60;
    const qint64 secondsOfMinute = seconds % 60;
    if (seconds < 3600)
        return QString::asprintf("%lld:%02lld", minutesOfHour, secondsOfMinute);
    return QString::asprintf("%lld:%02lld:%02lld", hours, minutesOfHour, secondsOfMinute);
}

QString Formatters::duration(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const qint64 minutesOfHour = (seconds % 3600) / 60;
    const qint64 secondsOfMinute = seconds % 60;
    if (seconds >= 3600)
        return QString::asprintf("%lldh %lldm", hours, minutesOfHour);
    if (seconds % 3600 < 60)
        return QString::asprintf("%llds", secondsOfMinute);
    return QString::asprintf("%lldm", minutesOfHour);
}

QString Formatters::durationToMinute(qint64 seconds)
{
    const qint64 minutes = seconds / 60;
    return minutes <= 0 ? QStringLiteral("0m") : duration(minutes * 60);
}

QString Formatters::clockTime(const QDateTime &instant)
{
    // The system locale answers for times with LC_TIME's locale (LC_ALL,
    // LC_TIME, LANG). Its short form is to the minute, but for the C locale's,
    // which has seconds: those are left out.
    static const QLocale locale = QLocale::system();
    static const QString format = [] {
        QString form = locale.timeFormat(QLocale::ShortFormat);
        form.remove(QRegularExpression(QStringLiteral("[.:]ss?")));
        return form;
    }();
    return locale.toString(instant.toLocalTime().time(), format);
}
