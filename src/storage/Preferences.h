#pragma once

#include <QObject>
#include <QString>

// The user's preferences, kept with QSettings in the user's configuration
// folder ($XDG_CONFIG_HOME/tallivo-menu/tallivo-menu.conf, the program's one
// file). A file that cannot be read or is damaged gives the defaults and a
// problem() to show; a value out of range is brought to the nearest one
// offered. Each change is written at once.
//
// UI thread only.
class Preferences : public QObject
{
    Q_OBJECT

public:
    // What the choices offer; 0 is off.
    static constexpr int awayMinutesChoices[] = {0, 5, 10, 15, 30};
    static constexpr int reminderHoursChoices[] = {0, 4, 6, 8, 10, 12};
    static constexpr int defaultAwayMinutes = 10;
    static constexpr int defaultReminderHours = 8;

    // `file` is the settings file: the user's by default (fileName()).
    explicit Preferences(QString file = fileName(), QObject *parent = nullptr);

    [[nodiscard]] static QString fileName();

    // Away from the keyboard this long asks what to do with the time; 0: never.
    [[nodiscard]] int awayMinutes() const { return m_awayMinutes; }
    void setAwayMinutes(int minutes);
    // A timer running this long is a forgotten one; 0: never.
    [[nodiscard]] int reminderHours() const { return m_reminderHours; }
    void setReminderHours(int hours);
    // Whether the store follows the service while the panel is closed.
    [[nodiscard]] bool backgroundCycle() const { return m_backgroundCycle; }
    void setBackgroundCycle(bool on);

    // What went wrong reading the file; empty when nothing did.
    [[nodiscard]] QString problem() const { return m_problem; }

Q_SIGNALS:
    void changed();

private:
    void write(const QString &key, const QVariant &value);

    QString m_file;
    int m_awayMinutes = defaultAwayMinutes;
    int m_reminderHours = defaultReminderHours;
    bool m_backgroundCycle = true;
    QString m_problem;
};
