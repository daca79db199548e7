#include "SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusPendingCallWatcher>

using namespace Qt::Literals::StringLiterals;

SingleInstance::SingleInstance(const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
{}

SingleInstance::~SingleInstance()
{
    if (m_owned) {
        m_connection.unregisterService(serviceName.toString());
        m_connection.unregisterObject(objectPath.toString());
    }
}

bool SingleInstance::heldByAnother() const
{
    if (!m_connection.isConnected() || m_owned)
        return false;
    const QDBusReply<bool> held = m_connection.interface()->isServiceRegistered(serviceName.toString());
    return held.isValid() && held.value();
}

SingleInstance::Claim SingleInstance::claim()
{
    if (!m_connection.isConnected())
        return Claim::NoBus;
    // The object first, then the name: whoever sees the name finds the method.
    // The path is taken only when another instance on this very connection serves it.
    if (!m_connection.registerObject(objectPath.toString(), this, QDBusConnection::ExportScriptableSlots))
        return Claim::HeldByAnother;
    // Without queueing: a start that does not get the name now is a later one.
    if (!m_connection.registerService(serviceName.toString())) {
        m_connection.unregisterObject(objectPath.toString());
        return Claim::HeldByAnother;
    }
    m_owned = true;
    Q_EMIT nameClaimed();
    return Claim::Owned;
}

void SingleInstance::requestPanel()
{
    const QDBusMessage call = QDBusMessage::createMethodCall(serviceName.toString(), objectPath.toString(),
                                                             serviceName.toString(), u"ShowPanel"_s);
    auto *pending = new QDBusPendingCallWatcher(m_connection.asyncCall(call, requestTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        if (finished->isError())
            qWarning("The running TallivoMenu did not answer: %s", qPrintable(finished->error().message()));
        Q_EMIT requestFinished(!finished->isError());
    });
}

void SingleInstance::ShowPanel()
{
    // After the reply: the panel may take a while to come up.
    QMetaObject::invokeMethod(this, &SingleInstance::panelRequested, Qt::QueuedConnection);
}
