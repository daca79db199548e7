#pragma once

#include <QDBusConnection>
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

#include <optional>

// When the user is away from the computer: no keyboard or pointer input for
// the threshold (GNOME's idle monitor, org.gnome.Mutter.IdleMonitor, with an
// idle watch and then a watch for the user's return: watches, no polling; or
// else, in an X11 session, the X server's screen-saver extension, looked at
// when the threshold could first be reached and every two seconds while away), a
// locked screen (ActiveChanged of org.gnome.ScreenSaver or
// org.freedesktop.ScreenSaver) and sleep (logind's PrepareForSleep).
// away() tells when an absence began, back() when it ended; overlapping
// causes make one absence, from the earliest start.
//
// Each signal is heard only from the owner of its service's name. UI thread
// only.
class X11IdleTime;

class AwayWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView idleService = u"org.gnome.Mutter.IdleMonitor";
    static constexpr QStringView idlePath = u"/org/gnome/Mutter/IdleMonitor/Core";

    // `x11Display` is the X server to ask when GNOME's monitor does not
    // answer: by default $DISPLAY in an X11 session, none under Wayland (an
    // Xwayland server sees only its own clients' input).
    AwayWatch(const QDBusConnection &sessionBus, const QDBusConnection &systemBus,
              QByteArray x11Display = defaultX11Display(), QObject *parent = nullptr);
    [[nodiscard]] static QByteArray defaultX11Display();
    ~AwayWatch() override;

    // Starts watching with this threshold, or stops for 0.
    void setThreshold(std::chrono::milliseconds threshold);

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
    void checkX11();

    QDBusConnection m_session;
    QDBusConnection m_system;
    QByteArray m_x11Display;
    std::unique_ptr<X11IdleTime> m_x11;
    QTimer m_x11Check;
    bool m_x11Away = false;
    qint64 m_x11LastIdle = 0;
    qint64 m_thresholdMs = 0;
    bool m_listening = false;
    std::optional<bool> m_idleSource;
    uint m_idleWatch = 0;
    uint m_activeWatch = 0;
    std::optional<QDateTime> m_since;
};
