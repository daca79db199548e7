/*
 * Turns a compositor's idle events into Qt signals over a private connection. The constructor
 * requests the registry and a sync, then returns without waiting for either. Once the socket is
 * readable, onReadable dispatches what came, and the free functions below cast the listener data
 * back to the object: addGlobal binds what it can use, then onGlobalsKnown picks one protocol and
 * emits ready. Later events reach onIdled and onResumed the same way, until a failure emits lost.
 */
#include "WaylandIdle.h"

#include "config/Logging.h"

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"

#include <QSocketNotifier>

#include <wayland-client.h>

#include <cstring>

namespace {
void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t /*version*/)
{
    static_cast<WaylandIdle *>(data)->addGlobal(registry, name, interface);
}

// Removals are ignored, but libwayland calls through the listener's slot, so it must hold a
// function.
void onGlobalRemove(void * /*data*/, wl_registry * /*registry*/, uint32_t /*name*/) {}

// libwayland keeps the pointer to a listener, not a copy, so the listeners here have static
// storage.
constexpr wl_registry_listener registryListener{onGlobal, onGlobalRemove};

void onDone(void *data, wl_callback * /*callback*/, uint32_t /*serial*/)
{
    static_cast<WaylandIdle *>(data)->onGlobalsKnown();
}

constexpr wl_callback_listener doneListener{onDone};

void onIdled(void *data, ext_idle_notification_v1 * /*notification*/)
{
    static_cast<WaylandIdle *>(data)->onIdled();
}

void onResumed(void *data, ext_idle_notification_v1 * /*notification*/)
{
    static_cast<WaylandIdle *>(data)->onResumed();
}

constexpr ext_idle_notification_v1_listener notificationListener{onIdled, onResumed};

void onKdeIdle(void *data, org_kde_kwin_idle_timeout * /*timeout*/)
{
    static_cast<WaylandIdle *>(data)->onIdled();
}

void onKdeResumed(void *data, org_kde_kwin_idle_timeout * /*timeout*/)
{
    static_cast<WaylandIdle *>(data)->onResumed();
}

constexpr org_kde_kwin_idle_timeout_listener kdeTimeoutListener{onKdeIdle, onKdeResumed};
} // namespace

std::unique_ptr<WaylandIdle> WaylandIdle::connectTo(const QByteArray &socket,
                                                    std::chrono::milliseconds timeout)
{
    if (socket.isEmpty())
        return nullptr;
    wl_display *display = wl_display_connect(socket.constData());
    if (!display)
        return nullptr;
    // The constructor is private, so std::make_unique cannot reach it. The new object owns the
    // display from here on.
    return std::unique_ptr<WaylandIdle>(new WaylandIdle(display, timeout));
}

WaylandIdle::WaylandIdle(wl_display *display, std::chrono::milliseconds timeout)
    : m_display(display)
    , m_timeout(timeout)
{
    m_readable = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_readable, &QSocketNotifier::activated, this, &WaylandIdle::onReadable);
    // The globals come in order, and the sync's answer after the last of them.
    m_registry = wl_display_get_registry(m_display);
    // No event is dispatched before onReadable runs, so a listener added after its request still
    // misses nothing.
    wl_registry_add_listener(m_registry, &registryListener, this);
    m_globalsDone = wl_display_sync(m_display);
    wl_callback_add_listener(m_globalsDone, &doneListener, this);
    // Requests are only buffered until now; unsent, they would bring no answer and the socket
    // would stay silent.
    flush();
}

WaylandIdle::~WaylandIdle()
{
    delete m_readable; // before its descriptor closes
    if (m_notification)
        ext_idle_notification_v1_destroy(m_notification);
    if (m_kdeTimeout)
        org_kde_kwin_idle_timeout_release(m_kdeTimeout);
    if (m_notifier)
        ext_idle_notifier_v1_destroy(m_notifier);
    if (m_kdeIdle)
        org_kde_kwin_idle_destroy(m_kdeIdle);
    if (m_seat)
        wl_seat_destroy(m_seat);
    // Still set only when the object goes before the sync was answered.
    if (m_globalsDone)
        wl_callback_destroy(m_globalsDone);
    if (m_registry)
        wl_registry_destroy(m_registry);
    // Sends the queued destroy and release requests while the connection is still open.
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

bool WaylandIdle::isOffered() const
{
    return m_notification || m_kdeTimeout;
}

void WaylandIdle::addGlobal(wl_registry *registry, uint32_t name, const char *interface)
{
    // The first global of each kind wins, so with two seats only the first announced is watched.
    if (!m_seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!m_notifier && std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0)
        m_notifier = static_cast<ext_idle_notifier_v1 *>(
            wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
    else if (!m_kdeIdle && std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0)
        m_kdeIdle = static_cast<org_kde_kwin_idle *>(
            wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
}

void WaylandIdle::onGlobalsKnown()
{
    // The sync answers once; clearing the member keeps the destructor from destroying the callback
    // again.
    wl_callback_destroy(std::exchange(m_globalsDone, nullptr));
    // Both protocols take milliseconds in 32 bits: five minutes goes out as 300000.
    const auto timeout = uint32_t(m_timeout.count());
    // ext-idle-notify-v1 is preferred when both are offered. Without a seat neither object is
    // made, and ready carries false.
    if (m_seat && m_notifier) {
        m_notification = ext_idle_notifier_v1_get_idle_notification(m_notifier, timeout, m_seat);
        ext_idle_notification_v1_add_listener(m_notification, &notificationListener, this);
    } else if (m_seat && m_kdeIdle) {
        m_kdeTimeout = org_kde_kwin_idle_get_idle_timeout(m_kdeIdle, m_seat, timeout);
        org_kde_kwin_idle_timeout_add_listener(m_kdeTimeout, &kdeTimeoutListener, this);
    }
    flush();
    qCInfo(lcTray) << "Wayland idle notifications:"
                   << (m_notification ? "ext-idle-notify-v1"
                       : m_kdeTimeout ? "org_kde_kwin_idle"
                                      : "none");
    Q_EMIT ready(isOffered());
}

void WaylandIdle::onIdled()
{
    // The compositor may not send twice in a row; a faulty one is not believed.
    if (std::exchange(m_idle, true))
        return;
    Q_EMIT idled();
}

// A resume with no idle before it is dropped, so idled and resumed strictly alternate, starting
// with idled.
void WaylandIdle::onResumed()
{
    if (!std::exchange(m_idle, false))
        return;
    Q_EMIT resumed();
}

void WaylandIdle::onReadable()
{
    // Events already read (by a flush's dispatch) are dispatched first; the
    // socket is readable, so reading does not wait.
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0)
            break;
    }
    if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0 ||
        wl_display_get_error(m_display) != 0) {
        // A closed socket stays readable, so an enabled notifier would fire again on every turn of
        // the event loop.
        m_readable->setEnabled(false);
        qCInfo(lcTray) << "the Wayland compositor closed the connection";
        Q_EMIT lost();
        return;
    }
    // Sends the binds that addGlobal may have queued during the dispatch, since it does not flush
    // by itself.
    flush();
}

void WaylandIdle::flush()
{
    // Requests are a few bytes; the socket's buffer takes them whole.
    wl_display_flush(m_display);
}
