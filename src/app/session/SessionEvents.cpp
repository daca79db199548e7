#include "SessionEvents.h"

#include "config/Logging.h"

#include <QNetworkInformation>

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

    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        qCInfo(lcService) << "the network's return goes unnoticed: no network information here";
        return;
    }
    QNetworkInformation *network = QNetworkInformation::instance();
    // Back means online after having been less than that, not the first word
    // the backend gives.
    connect(network, &QNetworkInformation::reachabilityChanged, this,
            [this, last = network->reachability()](QNetworkInformation::Reachability reachability) mutable {
                const bool back = reachability == QNetworkInformation::Reachability::Online &&
                                  last != QNetworkInformation::Reachability::Unknown;
                last = reachability;
                if (back) {
                    qCInfo(lcService) << "the network is back";
                    Q_EMIT networkReturned();
                }
            });
}

void SessionEvents::onPrepareForSleep(bool sleeping)
{
    if (sleeping)
        return;
    qCInfo(lcService) << "the computer woke from suspend";
    Q_EMIT resumed();
}
