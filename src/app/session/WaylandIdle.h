#pragma once

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_callback;
struct ext_idle_notifier_v1;
struct ext_idle_notification_v1;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;
class QSocketNotifier;

// When a Wayland compositor's seat has had no input for a while, and when
// input comes again: the compositor tells (ext-idle-notify-v1, or KDE's older
// org_kde_kwin_idle that wlroots compositors before 0.17 offer, sway 1.7
// among them), so there is no polling. Over a connection of its own, apart
// from the toolkit's: it works whether the program draws through Wayland or
// Xwayland.
//
// UI thread only.
class WaylandIdle : public QObject
{
    Q_OBJECT

public:
    // Nothing when the compositor cannot be reached. `socket` is a name in
    // $XDG_RUNTIME_DIR or a full path, as in $WAYLAND_DISPLAY.
    [[nodiscard]] static std::unique_ptr<WaylandIdle> connectTo(const QByteArray &socket,
                                                                std::chrono::milliseconds timeout);
    ~WaylandIdle() override;
    WaylandIdle(const WaylandIdle &) = delete;
    WaylandIdle &operator=(const WaylandIdle &) = delete;

    // The registry's and the notifications' callbacks.
    void addGlobal(wl_registry *registry, uint32_t name, const char *interface);
    void onGlobalsKnown();
    void onIdled();
    void onResumed();

Q_SIGNALS:
    // Once the compositor's globals are known: whether it offers idle
    // notifications (and the watch runs) or not.
    void ready(bool offered);
    void idled();
    void resumed();
    // The compositor closed the connection or sent an error.
    void lost();

private:
    WaylandIdle(wl_display *display, std::chrono::milliseconds timeout);
    void onReadable();
    void flush();
    [[nodiscard]] bool isOffered() const;

    wl_display *m_display;
    QSocketNotifier *m_readable = nullptr;
    std::chrono::milliseconds m_timeout;
    wl_registry *m_registry = nullptr;
    wl_callback *m_globalsDone = nullptr;
    wl_seat *m_seat = nullptr;
    ext_idle_notifier_v1 *m_notifier = nullptr;
    org_kde_kwin_idle *m_kdeIdle = nullptr;
    ext_idle_notification_v1 *m_notification = nullptr;
    org_kde_kwin_idle_timeout *m_kdeTimeout = nullptr;
    bool m_idle = false;
};
