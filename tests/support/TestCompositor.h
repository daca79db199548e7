#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTemporaryDir>

struct wl_display;
struct wl_global;
struct wl_resource;
class QSocketNotifier;

// A Wayland compositor with only what idle notifications need: a seat, and
// the idle protocols asked for (ext-idle-notify-v1, which no compositor of
// Debian 12 offers, and KDE's older org_kde_kwin_idle). It runs on the test's
// event loop, records the timeouts asked for and tells the clients' idle
// objects idled and resumed on request.
class TestCompositor : public QObject
{
    Q_OBJECT

public:
    struct Offers
    {
        bool extIdleNotify = true;
        bool kdeIdle = false;
    };
    explicit TestCompositor(Offers offers);
    ~TestCompositor() override;

    // The full path of its socket; empty when it could not listen.
    [[nodiscard]] QByteArray socket() const { return m_socket; }

    QList<quint32> extTimeouts; // of get_idle_notification, in ms
    QList<quint32> kdeTimeouts; // of get_idle_timeout
    [[nodiscard]] qsizetype liveIdleObjects() const { return m_idleObjects.size(); }
    // Sends idled (or resumed) to every idle object of the clients.
    void sendIdled();
    void sendResumed();

    // The resources' callbacks.
    void addIdleObject(wl_resource *resource, bool kde);
    void removeIdleObject(wl_resource *resource);

private:
    void dispatch();

    QTemporaryDir m_folder;
    QByteArray m_socket;
    wl_display *m_display;
    QSocketNotifier *m_events = nullptr;
    QList<wl_global *> m_globals;
    struct IdleObject
    {
        wl_resource *resource;
        bool kde;
    };
    QList<IdleObject> m_idleObjects;
};
