/*
 * Gives tests both ends of one session bus: host calls leave on a named second connection, while
 * the item is served on the default one. connect() must come before connection() and call(), which
 * find the connection by its name. The Tray constructor builds its parts in order of dependence,
 * each on those made before.
 */
#include "TrayFixture.h"

#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
const auto hostConnectionName = u"test-host"_s;
} // namespace

bool TrayHost::connect()
{
    return QDBusConnection::sessionBus().isConnected() &&
           QDBusConnection::connectToBus(QDBusConnection::SessionBus, hostConnectionName).isConnected();
}

void TrayHost::disconnect()
{
    QDBusConnection::disconnectFromBus(hostConnectionName);
}

QDBusConnection TrayHost::connection()
{
    return QDBusConnection(hostConnectionName);
}

std::optional<QDBusMessage> TrayHost::call(const QDBusMessage &call)
{
    QDBusPendingCall pending = connection().asyncCall(call);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 5000))
        return std::nullopt;
    // An error reply is logged but still returned, so callers check its type; only a timeout gives
    // nullopt.
    if (pending.reply().type() != QDBusMessage::ReplyMessage)
        qWarning() << "D-Bus error:" << pending.reply().errorName() << pending.reply().errorMessage();
    return pending.reply();
}

QString TrayHost::registeredId()
{
    return TestStatusNotifierWatcher::itemId(QDBusConnection::sessionBus().baseService());
}

std::optional<TrayHost::ToolTip> TrayHost::decodeToolTip(const QVariant &value)
{
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    // Checked first, because the reads below follow exactly this layout.
    if (argument.currentSignature() != u"(sa(iiay)ss)"_s)
        return std::nullopt;
    ToolTip toolTip;
    argument.beginStructure();
    argument >> toolTip.iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        argument.beginStructure();
        qint32 width = 0;
        qint32 height = 0;
        QByteArray bytes;
        argument >> width >> height >> bytes;
        argument.endStructure();
        // Sizes and bytes are read only to move past them: two images give a count of 2.
        ++toolTip.pixmapCount;
    }
    argument.endArray();
    argument >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return toolTip;
}

Tray::Tray(const TimerState &initial, Watcher withWatcher)
{
    if (withWatcher == Watcher::WithHost) {
        watcher.emplace(TrayHost::connection(), true);
        watcherStarted = watcher->start();
    }
    state.setTimerState(initial);
    label = std::make_unique<MenuBarLabel>(state, ticker);
    menu = std::make_unique<TrayMenu>(state);
    // Declared last in Tray, so it is destroyed before the label and menu it refers to.
    item = std::make_unique<TrayItem>(*label, *menu, QDBusConnection::sessionBus());
}
