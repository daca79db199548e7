/*
 * Turns bus signals, X server idle times and compositor notifications into one away() and back()
 * pair. A new threshold cancels the old watches and starts a chain that tries the idle sources in
 * turn: a step without a usable answer starts the next one, and use() records the outcome, which
 * may be no source. Idle time, lock and sleep all meet in startAway() and endAway(), which share
 * m_since as the one absence under way. Replies may still come in after the threshold has changed,
 * so m_generation is counted up first and the chain's pending replies compare it.
 */
#include "AwayWatch.h"

#include "SessionEvents.h"
#include "WaylandIdle.h"
#include "X11IdleTime.h"
#include "config/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int callTimeoutMs = 5000;

QDBusMessage idleCall(const QString &method)
{
    return QDBusMessage::createMethodCall(AwayWatch::idleService.toString(), AwayWatch::idlePath.toString(),
                                          AwayWatch::idleService.toString(), method);
}
} // namespace

AwayWatch::AwayWatch(const QDBusConnection &sessionBus, const QDBusConnection &systemBus, Displays displays,
                     QObject *parent)
    : QObject(parent)
    , m_session(sessionBus)
    , m_system(systemBus)
    , m_displays(std::move(displays))
{
    m_nextLook.setSingleShot(true);
    connect(&m_nextLook, &QTimer::timeout, this, &AwayWatch::lookAtIdleTime);
}

AwayWatch::~AwayWatch()
{
    // Frees the watches at the idle monitor, as the bus connection may outlive this object.
    removeWatches();
}

AwayWatch::Displays AwayWatch::Displays::fromEnvironment()
{
    // With WAYLAND_DISPLAY unset but a session type of wayland, the default socket name wayland-0
    // is taken. A session with both WAYLAND_DISPLAY=wayland-1 and DISPLAY=:0 gives only wayland-1
    // and leaves x11 empty.
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (!wayland.isEmpty() || qgetenv("XDG_SESSION_TYPE") == "wayland")
        return {.x11 = {}, .wayland = wayland.isEmpty() ? QByteArrayLiteral("wayland-0") : wayland};
    return {.x11 = qgetenv("DISPLAY"), .wayland = {}};
}

std::optional<bool> AwayWatch::idleSource() const
{
    // Source::None alone would be ambiguous: it is also the initial value, before a source has
    // been tried.
    if (!m_sourceKnown)
        return std::nullopt;
    return m_source != Source::None;
}

void AwayWatch::setThreshold(std::chrono::milliseconds threshold)
{
    // The threshold starts at 0, so a first call with 0 returns here and idleSource() stays
    // unknown.
    if (threshold.count() == m_thresholdMs)
        return;
    m_thresholdMs = threshold.count();
    ++m_generation;
    removeWatches();
    if (m_thresholdMs <= 0) {
        // An absence under way is dropped without a back().
        m_since.reset();
        // Off: no connection to the X server or the compositor either.
        m_x11.reset();
        m_wayland.reset();
        return;
    }
    // Subscribed once and kept when the threshold goes to 0, which is why the lock and sleep
    // handlers test it themselves.
    if (!m_listening) {
        m_listening = true;
        m_session.connect(idleService.toString(), idlePath.toString(), idleService.toString(),
                          u"WatchFired"_s, this, SLOT(onWatchFired(uint)));
        m_session.connect(u"org.gnome.ScreenSaver"_s, u"/org/gnome/ScreenSaver"_s, u"org.gnome.ScreenSaver"_s,
                          u"ActiveChanged"_s, this, SLOT(onLockChanged(bool)));
        for (const QString &path : {screenSaverPath.toString(), u"/ScreenSaver"_s})
            m_session.connect(screenSaverService.toString(), path, screenSaverService.toString(),
                              u"ActiveChanged"_s, this, SLOT(onLockChanged(bool)));
        m_system.connect(SessionEvents::loginService.toString(), SessionEvents::loginPath.toString(),
                         SessionEvents::loginInterface.toString(), u"PrepareForSleep"_s, this,
                         SLOT(onPrepareForSleep(bool)));
    }
    tryIdleMonitor();
}

void AwayWatch::tryIdleMonitor()
{
    QDBusMessage call = idleCall(u"AddIdleWatch"_s);
    // The monitor's method takes an unsigned 64-bit number, and the C++ type decides what goes
    // over the bus, so the cast is needed.
    call << quint64(m_thresholdMs);
    auto *watcher = new QDBusPendingCallWatcher(m_session.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_generation](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (generation != m_generation) {
                    // A watch asked for an earlier threshold: not wanted.
                    if (!reply.isError()) {
                        // removeWatches() could not do this: the id was still unknown when the
                        // threshold changed.
                        QDBusMessage remove = idleCall(u"RemoveWatch"_s);
                        remove << reply.value();
                        m_session.asyncCall(remove, callTimeoutMs);
                    }
                    return;
                }
                if (reply.isError()) {
                    qCDebug(lcTray) << "no idle monitor:" << reply.error().message();
                    tryScreenSaver();
                    return;
                }
                m_idleWatch = reply.value();
                use(Source::IdleMonitor);
            });
}

void AwayWatch::askScreenSaver(std::function<void(const QDBusPendingReply<uint> &)> answered)
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(screenSaverService.toString(), screenSaverPath.toString(),
                                       screenSaverService.toString(), u"GetSessionIdleTime"_s);
    auto *watcher = new QDBusPendingCallWatcher(m_session.asyncCall(call, callTimeoutMs), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, generation = m_generation, answered = std::move(answered)](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            // A stale reply is neither success nor failure: passed on, it would carry the old
            // chain along beside the new one.
            if (generation == m_generation)
                answered(*finished);
        });
}

void AwayWatch::tryScreenSaver()
{
    askScreenSaver([this](const QDBusPendingReply<uint> &reply) {
        // Screen savers that only take inhibitions answer "not supported", or
        // 0 every time: no idle time from them.
        if (reply.isError() || reply.value() == 0) {
            qCDebug(lcTray) << "no idle time from the screen saver:"
                            << (reply.isError() ? reply.error().message() : u"0"_s);
            tryX11();
            return;
        }
        // The source is set first, because onIdleTime() starts the timer and lookAtIdleTime() goes
        // by m_source when it fires. This answer already serves as the first look.
        use(Source::ScreenSaver);
        onIdleTime(qint64(reply.value()));
    });
}

void AwayWatch::tryX11()
{
    // A connection from an earlier positive threshold is used again: the X server is only asked
    // for the idle time and is told no threshold.
    if (!m_x11)
        m_x11 = X11IdleTime::open(m_displays.x11);
    if (!m_x11) {
        tryWayland();
        return;
    }
    use(Source::X11);
    lookAtIdleTime();
}

void AwayWatch::tryWayland()
{
    // The compositor is given the threshold when connecting, so a new threshold needs a new
    // WaylandIdle.
    m_wayland = WaylandIdle::connectTo(m_displays.wayland, std::chrono::milliseconds(m_thresholdMs));
    if (!m_wayland) {
        use(Source::None);
        return;
    }
    // Queued: the connection is not let go of while it dispatches. A queued
    // signal may outlive its connection: the generation tells.
    connect(
        m_wayland.get(), &WaylandIdle::ready, this,
        [this, generation = m_generation](bool offered) {
            if (generation != m_generation || !m_wayland)
                return;
            if (offered) {
                use(Source::Wayland);
                return;
            }
            m_wayland.reset();
            use(Source::None);
        },
        Qt::QueuedConnection);
    connect(
        m_wayland.get(), &WaylandIdle::lost, this,
        [this, generation = m_generation] {
            if (generation != m_generation || !m_wayland)
                return;
            m_wayland.reset();
            // With the connection gone no resumed() can follow, so the absence ends here, before
            // the source is given up.
            endAway();
            use(Source::None);
        },
        Qt::QueuedConnection);
    // The compositor reports only once the threshold has passed, so the start is put back by that
    // much: idled at 12:05:00 with 300000 ms gives 12:00:00.
    connect(m_wayland.get(), &WaylandIdle::idled, this,
            [this] { startAway(QDateTime::currentDateTimeUtc().addMSecs(-m_thresholdMs)); });
    connect(m_wayland.get(), &WaylandIdle::resumed, this, &AwayWatch::endAway);
}

void AwayWatch::use(Source source)
{
    // Listeners are told whether there is a source, not which: a move from the screen saver to the
    // X server is silent. The first answer counts as a change even when it is None, since unknown
    // becomes known.
    const bool changed = !m_sourceKnown || (m_source == Source::None) != (source == Source::None);
    m_source = source;
    m_sourceKnown = true;
    // In the order of the Source enum, whose value is the index: a source added there needs its
    // name here, or at() throws.
    static constexpr std::array names{"nowhere", "GNOME's idle monitor", "the screen saver", "the X server",
                                      "the Wayland compositor"};
    qCInfo(lcTray) << "idle time from" << names.at(std::size_t(source));
    if (changed)
        Q_EMIT idleSourceChanged();
}

void AwayWatch::lookAtIdleTime()
{
    if (m_thresholdMs <= 0)
        return;
    // The X server's answer is at hand at once, the screen saver's comes with a reply; both end in
    // onIdleTime(), which sets the next look. The other sources report by themselves, so for them
    // the timer stays unset.
    if (m_source == Source::X11 && m_x11) {
        onIdleTime(m_x11->idleMs());
        return;
    }
    if (m_source != Source::ScreenSaver)
        return;
    askScreenSaver([this](const QDBusPendingReply<uint> &reply) {
        // An error here is only a missed look: the source is kept and asked again.
        onIdleTime(reply.isError() ? std::nullopt : std::optional<qint64>(reply.value()));
    });
}

void AwayWatch::onIdleTime(std::optional<qint64> idleMs)
{
    constexpr int awayLookMs = 2000;
    if (!idleMs) {
        // No answer this time: look again later.
        m_nextLook.start(m_idleAway ? awayLookMs : int(m_thresholdMs));
        return;
    }
    const qint64 idle = *idleMs;
    if (m_idleAway) {
        // Less idle than at the last look: there was input.
        if (idle < m_lastIdleMs) {
            // The flow goes on below instead of returning: the new idle time may itself have
            // reached the threshold, and if not, the next look still has to be set.
            m_idleAway = false;
            endAway();
        } else {
            m_lastIdleMs = idle;
            m_nextLook.start(awayLookMs);
            return;
        }
    }
    // With a threshold of 300000, an idle time of 310000 starts an absence dated 310 seconds back,
    // while 120000 sets the next look in 180050 ms.
    if (idle >= m_thresholdMs) {
        m_idleAway = true;
        m_lastIdleMs = idle;
        startAway(QDateTime::currentDateTimeUtc().addMSecs(-idle));
        m_nextLook.start(awayLookMs);
        return;
    }
    // Not before the threshold could be reached.
    m_nextLook.start(int(m_thresholdMs - idle) + 50);
}

void AwayWatch::removeWatches()
{
    m_nextLook.stop();
    m_idleAway = false;
    // Pointers, so that the loop can clear the members; 0 stands for no watch. Once cleared, a
    // late WatchFired with the old id matches nothing in onWatchFired().
    for (uint *watch : {&m_idleWatch, &m_activeWatch}) {
        if (*watch == 0)
            continue;
        QDBusMessage call = idleCall(u"RemoveWatch"_s);
        call << *watch;
        m_session.asyncCall(call, callTimeoutMs);
        *watch = 0;
    }
}

void AwayWatch::onWatchFired(uint id)
{
    // 0 marks an empty m_idleWatch or m_activeWatch and would match it.
    if (id == 0)
        return;
    // m_idleWatch keeps its id after firing, as the same watch reports the next absence too.
    if (id == m_idleWatch) {
        startAway(QDateTime::currentDateTimeUtc().addMSecs(-m_thresholdMs));
        // The next input ends it; the watch fires once and is gone.
        auto *watcher = new QDBusPendingCallWatcher(
            m_session.asyncCall(idleCall(u"AddUserActiveWatch"_s), callTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            const QDBusPendingReply<uint> reply = *finished;
            if (!reply.isError())
                m_activeWatch = reply.value();
        });
    } else if (id == m_activeWatch) {
        // Cleared so that removeWatches() does not ask to remove a watch that is already gone.
        m_activeWatch = 0;
        endAway();
    }
}

void AwayWatch::onLockChanged(bool locked)
{
    if (m_thresholdMs <= 0)
        return;
    // Locking counts at once, without waiting for the threshold.
    if (locked)
        startAway(QDateTime::currentDateTimeUtc());
    else
        endAway();
}

void AwayWatch::onPrepareForSleep(bool sleeping)
{
    if (m_thresholdMs <= 0)
        return;
    // logind sends true before the sleep and false after waking, so the time slept is part of the
    // absence.
    if (sleeping)
        startAway(QDateTime::currentDateTimeUtc());
    else
        endAway();
}

void AwayWatch::startAway(const QDateTime &since)
{
    // Only an earlier start replaces a known one. Away since 12:00, a lock at 12:10 changes
    // nothing; locked at 12:03:00, an idle start of 12:02:50 moves m_since back and emits away()
    // again, so one absence may bring several.
    if (m_since && *m_since <= since)
        return;
    m_since = since;
    qCInfo(lcTray) << "away since" << since;
    Q_EMIT away(since);
}

void AwayWatch::endAway()
{
    // Input, unlocking and waking may all follow one absence: the first ends it and the others
    // find m_since empty, so back() comes once.
    if (!m_since)
        return;
    m_since.reset();
    qCInfo(lcTray) << "back";
    Q_EMIT back(QDateTime::currentDateTimeUtc());
}
