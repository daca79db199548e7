#include "SessionEvents.h"

#include "config/Logging.h"

using namespace Qt::Literals::StringLiterals;

SessionEvents::SessionEvents(const QDBusConnection &systemBus, QObject *parent)
    : QObject(parent)
    , m_systemBus(systemBus)
{}

void SessionEvents::start()
{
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
}

void SessionEvents::onPrepareForSleep(bool sleeping)
{
    if (sleeping)
        return;
    qCInfo(lcService) << "the computer woke from suspend";
    Q_EMIT resumed();
}

void SessionEvents::onNetworkStateChanged(uint state)
{
    const bool back = state == networkConnectedGlobal && m_networkState < networkConnectedGlobal;
    m_networkState = state;
    if (!back)
        return;
    qCInfo(lcService) << "the network is back";
    Q_EMIT networkReturned();
}
