#include "DesktopNotifier.h"

#include "config/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::Literals::StringLiterals;

namespace {
// A server that hangs is not waited on for long.
constexpr int callTimeoutMs = 5000;
} // namespace

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{}

void DesktopNotifier::notify(const QString &message)
{
    if (m_markup != Markup::Unknown) {
        send(message);
        return;
    }
    // Whether the body is read as markup is the server's choice, told once.
    const QDBusMessage ask = QDBusMessage::createMethodCall(serviceName.toString(), objectPath.toString(),
                                                            serviceName.toString(), u"GetCapabilities"_s);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, message](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QStringList> reply = *finished;
        if (reply.isError()) {
            qCInfo(lcTray) << "no desktop notification:" << reply.error().message();
            return;
        }
        m_markup = reply.value().contains(u"body-markup"_s) ? Markup::Read : Markup::Plain;
        send(message);
    });
}

void DesktopNotifier::send(const QString &message)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName.toString(), objectPath.toString(),
                                                       serviceName.toString(), u"Notify"_s);
    // The message is plain text: for a server that reads markup, the few
    // characters that mark it up are escaped.
    const QVariantMap hints{{u"desktop-entry"_s, u"tallivo-menu"_s}, {u"urgency"_s, QVariant::fromValue(uchar(1))}};
    call << u"TallivoMenu"_s << m_lastId << u"tallivo-menu"_s << u"TallivoMenu"_s << (m_markup == Markup::Read ? message.toHtmlEscaped() : message)
         << QStringList() << hints << -1;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        if (reply.isError()) {
            qCInfo(lcTray) << "no desktop notification:" << reply.error().message();
            return;
        }
        m_lastId = reply.value();
    });
}
