/*
 * Runs a small Wayland server inside the Qt event loop. A socket notifier calls dispatch() when
 * the server has work; clients bind the globals and ask for idle objects, whose timeouts are
 * recorded and whose resources go into a shared list. No timer runs on those timeouts: the idled
 * and resumed events go out only when the test calls for them. A resource leaves the list when it
 * is destroyed, so the list holds live ones only.
 */
#include "TestCompositor.h"

#include "ext-idle-notify-v1-server-protocol.h"
#include "kde-idle-server-protocol.h"

#include <QFile>
#include <QSocketNotifier>

#include <wayland-server.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {
// Valid only for resources given the compositor as user data: the two idle managers and the idle
// objects. The seat has null there.
TestCompositor *compositorOf(wl_resource *resource)
{
    return static_cast<TestCompositor *>(wl_resource_get_user_data(resource));
}

// Destroying a resource also runs its destroy callback, which for idle objects is
// forgetIdleObject.
void destroyResource(wl_client * /*client*/, wl_resource *resource)
{
    wl_resource_destroy(resource);
}

// The seat: its devices are never asked for here.
void noDevice(wl_client * /*client*/, wl_resource * /*resource*/, uint32_t /*id*/) {}
// The entries are matched by position to the requests of wl_seat: pointer, keyboard, touch,
// release.
const struct wl_seat_interface seatImplementation{noDevice, noDevice, noDevice, destroyResource};

void bindSeat(wl_client *client, void * /*data*/, uint32_t version, uint32_t id)
{
    wl_resource *seat = wl_resource_create(client, &wl_seat_interface, int(version), id);
    wl_resource_set_implementation(seat, &seatImplementation, nullptr, nullptr);
}

// Runs when the client destroys the object and also when the client disconnects, so m_idleObjects
// never keeps a dangling pointer.
void forgetIdleObject(wl_resource *resource)
{
    compositorOf(resource)->removeIdleObject(resource);
}

const struct ext_idle_notification_v1_interface notificationImplementation{destroyResource};

// The new object gets the compositor as user data, which forgetIdleObject needs later to find the
// list.
void getIdleNotification(wl_client *client, wl_resource *notifier, uint32_t id, uint32_t timeout,
                         wl_resource * /*seat*/)
{
    TestCompositor *compositor = compositorOf(notifier);
    compositor->extTimeouts.append(timeout);
    wl_resource *notification = wl_resource_create(client, &ext_idle_notification_v1_interface, 1, id);
    wl_resource_set_implementation(notification, &notificationImplementation, compositor, forgetIdleObject);
    compositor->addIdleObject(notification, false);
}

const struct ext_idle_notifier_v1_interface notifierImplementation{destroyResource, getIdleNotification};

void bindNotifier(wl_client *client, void *data, uint32_t /*version*/, uint32_t id)
{
    wl_resource *notifier = wl_resource_create(client, &ext_idle_notifier_v1_interface, 1, id);
    wl_resource_set_implementation(notifier, &notifierImplementation, data, nullptr);
}

void simulateActivity(wl_client * /*client*/, wl_resource * /*resource*/) {}
const struct org_kde_kwin_idle_timeout_interface kdeTimeoutImplementation{destroyResource, simulateActivity};

// Here the seat comes before the timeout, the reverse of getIdleNotification, because the
// generated interface fixes the order of the arguments.
void getIdleTimeout(wl_client *client, wl_resource *idle, uint32_t id, wl_resource * /*seat*/, uint32_t timeout)
{
    TestCompositor *compositor = compositorOf(idle);
    compositor->kdeTimeouts.append(timeout);
    wl_resource *idleTimeout = wl_resource_create(client, &org_kde_kwin_idle_timeout_interface, 1, id);
    wl_resource_set_implementation(idleTimeout, &kdeTimeoutImplementation, compositor, forgetIdleObject);
    compositor->addIdleObject(idleTimeout, true);
}

const struct org_kde_kwin_idle_interface kdeIdleImplementation{getIdleTimeout};

void bindKdeIdle(wl_client *client, void *data, uint32_t /*version*/, uint32_t id)
{
    wl_resource *idle = wl_resource_create(client, &org_kde_kwin_idle_interface, 1, id);
    wl_resource_set_implementation(idle, &kdeIdleImplementation, data, nullptr);
}

// A listening socket at `path`, or -1.
int listenAt(const QByteArray &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, which leaves room for the final zero byte that
    // the zeroed struct supplies. With a 108-byte sun_path, the longest path accepted has 107
    // bytes.
    if (std::size_t(path.size()) >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

TestCompositor::TestCompositor(Offers offers)
    : m_display(wl_display_create())
{
    // The seat is always offered, since the requests for idle objects take one as an argument.
    // Passing `this` here is what hands the compositor to the bind functions as `data`.
    m_globals.append(wl_global_create(m_display, &wl_seat_interface, 1, this, bindSeat));
    if (offers.extIdleNotify)
        m_globals.append(wl_global_create(m_display, &ext_idle_notifier_v1_interface, 1, this, bindNotifier));
    if (offers.kdeIdle)
        m_globals.append(wl_global_create(m_display, &org_kde_kwin_idle_interface, 1, this, bindKdeIdle));
    const QByteArray path = QFile::encodeName(m_folder.filePath(QStringLiteral("wayland-test")));
    const int fd = m_folder.isValid() ? listenAt(path) : -1;
    // The display takes over the descriptor only on success, so after a failure it is closed here.
    // m_socket is still empty at that point, which tells the test that nothing is listening.
    if (fd < 0 || wl_display_add_socket_fd(m_display, fd) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    m_socket = path;
    // The Wayland loop's descriptor becomes readable when any of its sources is ready, so this one
    // notifier covers new connections and all clients.
    m_events = new QSocketNotifier(wl_event_loop_get_fd(wl_display_get_event_loop(m_display)),
                                   QSocketNotifier::Read, this);
    connect(m_events, &QSocketNotifier::activated, this, &TestCompositor::dispatch);
}

TestCompositor::~TestCompositor()
{
    // Destroying the clients destroys their resources, which call back here.
    wl_display_destroy_clients(m_display);
    m_idleObjects.clear();
    wl_display_destroy(m_display);
}

void TestCompositor::dispatch()
{
    // A timeout of 0 handles what is ready and returns at once, so the Qt loop is never blocked.
    // Events are buffered until the flush that follows.
    wl_event_loop_dispatch(wl_display_get_event_loop(m_display), 0);
    wl_display_flush_clients(m_display);
}

void TestCompositor::addIdleObject(wl_resource *resource, bool kde)
{
    m_idleObjects.append({resource, kde});
}

void TestCompositor::removeIdleObject(wl_resource *resource)
{
    m_idleObjects.removeIf([resource](const IdleObject &object) { return object.resource == resource; });
}

// Reaches every object whatever its timeout: objects asked for with 1000 and 5000 are both told in
// the same call.
void TestCompositor::sendIdled()
{
    for (const IdleObject &object : std::as_const(m_idleObjects)) {
        // The flag picks the sender, because each protocol has its own event function and the list
        // stores both kinds as plain wl_resource pointers.
        if (object.kde)
            org_kde_kwin_idle_timeout_send_idle(object.resource);
        else
            ext_idle_notification_v1_send_idled(object.resource);
    }
    // A test calls this outside dispatch(), so without the flush the events could stay in the
    // buffer.
    wl_display_flush_clients(m_display);
}

void TestCompositor::sendResumed()
{
    for (const IdleObject &object : std::as_const(m_idleObjects)) {
        if (object.kde)
            org_kde_kwin_idle_timeout_send_resumed(object.resource);
        else
            ext_idle_notification_v1_send_resumed(object.resource);
    }
    wl_display_flush_clients(m_display);
}
