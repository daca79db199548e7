/*
 * Reads the three preferences once, at construction, and from then on serves them from memory.
 * Numbers are brought to an offered choice both when read and when set, so the members hold only
 * offered values. A setter that really changes something updates its member, then calls write(),
 * which stores it and emits changed(). Trouble with the file ends up as text in m_problem and
 * never stops the program from using its values.
 */
#include "Preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <iterator>
#include <span>

using namespace Qt::Literals::StringLiterals;

namespace {
// A new key must also be added to the constructor's check for foreign keys and to the rewrite of a
// damaged file in write().
const auto awayKey = u"away/minutes"_s;
const auto reminderKey = u"reminder/hours"_s;
const auto backgroundKey = u"service/backgroundCycle"_s;

// The offered value nearest to `value`; the smaller of two as near.
int nearest(std::span<const int> choices, int value)
{
    // Ties go to the smaller because min_element keeps the first of equals and the choices ascend:
    // for hours, 5 lies between 4 and 6 and gives 4. For minutes, 20 gives 15, and 2 gives 0,
    // which is off. The list must not be empty.
    return *std::min_element(choices.begin(), choices.end(),
                             [value](int a, int b) { return std::abs(a - value) < std::abs(b - value); });
}

// A whole number, or nothing for what does not read as one.
std::optional<int> number(const QVariant &value)
{
    bool ok = false;
    const int read = value.toString().trimmed().toInt(&ok);
    return ok ? std::optional(read) : std::nullopt;
}
} // namespace

QString Preferences::fileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/tallivo-menu/tallivo-menu.conf"_s;
}

Preferences::Preferences(QString file, QObject *parent)
    : QObject(parent)
    , m_file(std::move(file))
{
    // A file that does not exist is no error: the defaults stay and no problem is set.
    QSettings settings(m_file, QSettings::IniFormat);
    if (settings.status() == QSettings::FormatError) {
        m_problem = u"The preferences file %1 is damaged: the defaults are in use."_s.arg(m_file);
        return;
    }
    if (settings.status() == QSettings::AccessError ||
        (QFileInfo::exists(m_file) && !QFileInfo(m_file).isReadable())) {
        m_problem = u"The preferences file %1 cannot be read: the defaults are in use."_s.arg(m_file);
        return;
    }
    // What this program never writes is damage, or another program's.
    const QStringList keys = settings.allKeys();
    // A foreign key only marks the file as odd; the known values are still read below.
    bool odd = std::any_of(keys.begin(), keys.end(),
                           [](const QString &key) { return key != awayKey && key != reminderKey && key != backgroundKey; });
    if (settings.contains(awayKey)) {
        const std::optional<int> read = number(settings.value(awayKey));
        odd |= !read;
        // Only text that is no whole number counts as odd. A stored 12 quietly becomes 10, while
        // "abc" gives the default and a problem.
        m_awayMinutes = read ? nearest(awayMinutesChoices, *read) : defaultAwayMinutes;
    }
    if (settings.contains(reminderKey)) {
        const std::optional<int> read = number(settings.value(reminderKey));
        odd |= !read;
        m_reminderHours = read ? nearest(reminderHoursChoices, *read) : defaultReminderHours;
    }
    if (settings.contains(backgroundKey)) {
        const QString read = settings.value(backgroundKey).toString().trimmed().toLower();
        odd |= read != u"true"_s && read != u"false"_s;
        // Anything but "false" leaves it on, which is also the default.
        m_backgroundCycle = read != u"false"_s;
    }
    if (odd)
        m_problem = u"Some values in %1 did not read: their defaults are in use."_s.arg(m_file);
}

void Preferences::setAwayMinutes(int minutes)
{
    // Rounded before the comparison, so asking for 11 while 10 is in use neither writes nor
    // signals.
    minutes = nearest(awayMinutesChoices, minutes);
    if (minutes == m_awayMinutes)
        return;
    // Set before write(), which takes the values from the members when it replaces a damaged file.
    m_awayMinutes = minutes;
    write(awayKey, minutes);
}

void Preferences::setReminderHours(int hours)
{
    hours = nearest(reminderHoursChoices, hours);
    if (hours == m_reminderHours)
        return;
    m_reminderHours = hours;
    write(reminderKey, hours);
}

void Preferences::setBackgroundCycle(bool on)
{
    if (on == m_backgroundCycle)
        return;
    m_backgroundCycle = on;
    write(backgroundKey, on);
}

void Preferences::write(const QString &key, const QVariant &value)
{
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    QSettings settings(m_file, QSettings::IniFormat);
    // A damaged file is written over with what is in use now.
    if (settings.status() == QSettings::FormatError) {
        QFile::remove(m_file);
        QSettings fresh(m_file, QSettings::IniFormat);
        // Nothing of the old file is kept, so all three values are stored, not just the one that
        // changed.
        fresh.setValue(awayKey, m_awayMinutes);
        fresh.setValue(reminderKey, m_reminderHours);
        fresh.setValue(backgroundKey, m_backgroundCycle);
        fresh.sync();
        m_problem.clear();
    } else {
        settings.setValue(key, value);
        // setValue() only changes memory; a failure to write shows in status() after the sync.
        settings.sync();
        if (settings.status() != QSettings::NoError)
            m_problem = u"The preferences could not be written to %1."_s.arg(m_file);
    }
    // Emitted even when writing failed, since the value in use has changed; by now problem() tells
    // of the failure.
    Q_EMIT changed();
}
