#pragma once

#include <QDBusConnection>
#include <QDateTime>
#include <QObject>

#include <optional>

// When the user is away from the computer: no keyboard or pointer input for
// the threshold (GNOME's idle monitor, org.gnome.Mutter.IdleMonitor, with an
// idle watch and then a watch for the user's return: watches, no polling), a
// locked screen (ActiveChanged of org.gnome.ScreenSaver or
// org.freedesktop.ScreenSaver) and sleep (logind's PrepareForSleep).
// away() tells when an absence began, back() when it ended; overlapping
// causes make one absence, from the earliest start.
//
// Each signal is heard only from the owner of its service's name. UI thread
// only.
class AwayWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView idleService = u"org.gnome.Mutter.IdleMonitor";
    static constexpr QStringView idlePath = u"/org/gnome/Mutter/IdleMonitor/Core";

    AwayWatch(const QDBusConnection &sessionBus, const QDBusConnection &systemBus, QObject *parent = nullptr);
    ~AwayWatch() override;

    // Starts watching with this threshold, or stops for 0.
    void setThreshold(int minutes);

    // Whether the idle time can be watched here: unknown until the first
    // setThreshold() has had its answer.
    [[nodiscard]] std::optional<bool> idleSource() const { return m_idleSource; }

Q_SIGNALS:
    void away(const QDateTime &since);
    void back(const QDateTime &at);
    void idleSourceChanged();

private Q_SLOTS:
    void onWatchFired(uint id);
    void onLockChanged(bool locked);
    void onPrepareForSleep(bool sleeping);

private:
    void startAway(const QDateTime &since);
    void endAway();
    void addIdleWatch();
    void removeWatches();

    QDBusConnection m_session;
    QDBusConnection m_system;
    int m_thresholdMinutes = 0;
    bool m_listening = false;
    std::optional<bool> m_idleSource;
    uint m_idleWatch = 0;
    uint m_activeWatch = 0;
    std::optional<QDateTime> m_since;
};
