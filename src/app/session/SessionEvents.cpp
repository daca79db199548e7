/*
 * Turns sleep, lock and network signals from the two buses into three of its own:
 * unwatchedChanged(), resumed() and networkReturned(). Nothing is heard until start() has
 * subscribed. The handlers keep the last state they were told and compare it with the new one, so
 * that unwatchedChanged() and networkReturned() mark changes, not repeats.
 */
#include "SessionEvents.h"

#include "config/Logging.h"

using namespace Qt::Literals::StringLiterals;

SessionEvents::SessionEvents(const QDBusConnection &systemBus, const QDBusConnection &sessionBus, QObject *parent)
    : QObject(parent)
    , m_systemBus(systemBus)
    , m_sessionBus(sessionBus)
{}

void SessionEvents::start()
{
    // Keeps a second call from subscribing again. A subscription that fails below does not keep
    // the others from being made.
    if (m_started)
        return;
    m_started = true;
    // Only logind's own connection is heard: the service name is matched
    // against the signal's sender by the bus.
    if (!m_systemBus.isConnected() ||
        !m_systemBus.connect(loginService.toString(), loginPath.toString(), loginInterface.toString(),
                             u"PrepareForSleep"_s, this, SLOT(onPrepareForSleep(bool))))
        qCInfo(lcService) << "waking from suspend goes unnoticed: no logind on the system bus";

    // The state comes with each change; asking NetworkManager for it would
    // be a call that a hung NetworkManager never answers.
    if (!m_systemBus.isConnected() ||
        !m_systemBus.connect(networkService.toString(), networkPath.toString(), networkInterface.toString(),
                             u"StateChanged"_s, this, SLOT(onNetworkStateChanged(uint))))
        qCInfo(lcService)
            << "the network's return goes unnoticed: no NetworkManager signals on the system bus";

    // The screen savers' own names only, as for logind above.
    if (m_sessionBus.isConnected()) {
        m_sessionBus.connect(u"org.gnome.ScreenSaver"_s, u"/org/gnome/ScreenSaver"_s, u"org.gnome.ScreenSaver"_s,
                             u"ActiveChanged"_s, this, SLOT(onLockChanged(bool)));
        // The service may signal from either path, and one lock may be reported more than once;
        // onLockChanged() drops the repeats.
        for (const QString &path : {u"/org/freedesktop/ScreenSaver"_s, u"/ScreenSaver"_s})
            m_sessionBus.connect(u"org.freedesktop.ScreenSaver"_s, path, u"org.freedesktop.ScreenSaver"_s,
                                 u"ActiveChanged"_s, this, SLOT(onLockChanged(bool)));
    }
}

void SessionEvents::onLockChanged(bool locked)
{
    if (locked == m_locked)
        return;
    // Lock and sleep make one state. Locked, then asleep, then awake but still locked: only the
    // first step emits, since the whole stays true.
    const bool before = m_locked || m_asleep;
    m_locked = locked;
    if (before != (m_locked || m_asleep))
        Q_EMIT unwatchedChanged(m_locked || m_asleep);
}

void SessionEvents::onPrepareForSleep(bool sleeping)
{
    const bool before = m_locked || m_asleep;
    m_asleep = sleeping;
    if (before != (m_locked || m_asleep))
        Q_EMIT unwatchedChanged(m_locked || m_asleep);
    // On waking, unwatchedChanged() goes out before resumed(), and resumed() comes even while the
    // screen is still locked.
    if (sleeping)
        return;
    qCInfo(lcService) << "the computer woke from suspend";
    Q_EMIT resumed();
}

void SessionEvents::onNetworkStateChanged(uint state)
{
    // Only a rise from a lower state counts. The state is stored with each signal, so a drop is
    // remembered until the return.
    const bool back = state == networkConnectedGlobal && m_networkState < networkConnectedGlobal;
    m_networkState = state;
    if (!back)
        return;
    qCInfo(lcService) << "the network is back";
    Q_EMIT networkReturned();
}
