#pragma once

#include <QDBusConnection>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

#include <optional>

// When the user is away from the computer: no keyboard or pointer input for
// the threshold, a locked screen (ActiveChanged of org.gnome.ScreenSaver or
// org.freedesktop.ScreenSaver) and sleep (logind's PrepareForSleep).
// away() tells when an absence began, back() when it ended; overlapping
// causes make one absence, from the earliest start.
//
// The idle time comes from the first of these that answers:
//  - GNOME's idle monitor (org.gnome.Mutter.IdleMonitor, Wayland and X11
//    alike): an idle watch, then a watch for the user's return;
//  - org.freedesktop.ScreenSaver's GetSessionIdleTime (KDE on X11, in ms);
//  - in an X11 session, the X server's screen-saver extension;
//  - under Wayland, the compositor's idle notifications (WaylandIdle).
// The watches and the compositor's notifications cost nothing while the user
// works. The two sources that only tell the idle time are asked when the
// threshold could first be reached, and every two seconds while away.
//
// Each signal is heard only from the owner of its service's name. UI thread
// only.
class WaylandIdle;
class X11IdleTime;

class AwayWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView idleService = u"org.gnome.Mutter.IdleMonitor";
    static constexpr QStringView idlePath = u"/org/gnome/Mutter/IdleMonitor/Core";

    static constexpr QStringView screenSaverService = u"org.freedesktop.ScreenSaver";
    static constexpr QStringView screenSaverPath = u"/org/freedesktop/ScreenSaver";

    // The displays to ask when no bus service answers: in an X11 session its
    // X server ($DISPLAY); under Wayland the compositor ($WAYLAND_DISPLAY)
    // and no X server (an Xwayland server sees only its own clients' input).
    struct Displays
    {
        QByteArray x11;
        QByteArray wayland;
        [[nodiscard]] static Displays fromEnvironment();
    };

    enum class Source
    {
        None,
        IdleMonitor,
        ScreenSaver,
        X11,
        Wayland
    };

    AwayWatch(const QDBusConnection &sessionBus, const QDBusConnection &systemBus,
              Displays displays = Displays::fromEnvironment(), QObject *parent = nullptr);
    ~AwayWatch() override;

    // Starts watching with this threshold, or stops for 0.
    void setThreshold(std::chrono::milliseconds threshold);

    // Whether the idle time can be watched here: unknown until the first
    // setThreshold() has had its answer.
    [[nodiscard]] std::optional<bool> idleSource() const;
    [[nodiscard]] Source source() const { return m_source; }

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
    // The sources, asked in turn.
    void tryIdleMonitor();
    void tryScreenSaver();
    // GetSessionIdleTime; the answer is heeded only for the threshold that asked.
    void askScreenSaver(std::function<void(const QDBusPendingReply<uint> &)> answered);
    void tryX11();
    void tryWayland();
    void use(Source source);
    void removeWatches();
    // The sources that only tell the idle time.
    void lookAtIdleTime();
    void onIdleTime(std::optional<qint64> idleMs);

    QDBusConnection m_session;
    QDBusConnection m_system;
    Displays m_displays;
    std::unique_ptr<X11IdleTime> m_x11;
    std::unique_ptr<WaylandIdle> m_wayland;
    QTimer m_nextLook;
    bool m_idleAway = false;
    qint64 m_lastIdleMs = 0;
    qint64 m_thresholdMs = 0;
    // Answers to an earlier threshold's questions are not heeded.
    quint64 m_generation = 0;
    bool m_listening = false;
    bool m_sourceKnown = false;
    Source m_source = Source::None;
    uint m_idleWatch = 0;
    uint m_activeWatch = 0;
    std::optional<QDateTime> m_since;
};
