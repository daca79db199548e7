#include "TrayItem.h"

#include "DBusMenuExporter.h"
#include "MenuBarLabel.h"
#include "StatusIcons.h"
#include "config/Logging.h"
#include "dbus/StatusNotifierItemAdaptor.h"
#include "ui/menubar/PanelPlacement.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace {

const auto itemPath = u"/StatusNotifierItem"_s;
const auto itemInterface = u"org.kde.StatusNotifierItem"_s;
const auto watcherService = u"org.kde.StatusNotifierWatcher"_s;
const auto watcherPath = u"/StatusNotifierWatcher"_s;
const auto watcherInterface = u"org.kde.StatusNotifierWatcher"_s;
const auto propertiesInterface = u"org.freedesktop.DBus.Properties"_s;
const auto title = u"TallivoMenu"_s;

void registerDBusTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<StatusNotifierPixmap>();
        qDBusRegisterMetaType<QList<StatusNotifierPixmap>>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        return true;
    }();
    Q_UNUSED(registered)
}

const char *signalModeName(HostSignalChoice::Mode mode)
{
    switch (mode) {
    case HostSignalChoice::Mode::Probing:
        return "XAyatanaNewLabel and NewToolTip, learning which the hosts heed";
    case HostSignalChoice::Mode::Rereading:
        return "NewToolTip (the hosts re-read the item)";
    case HostSignalChoice::Mode::LabelSignal:
        return "XAyatanaNewLabel (the hosts take the label from it)";
    }
    return "";
}

QString nextServiceName()
{
    static std::atomic<int> counter = 0;
    return u"org.kde.StatusNotifierItem-%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(++counter);
}

} // namespace

TrayItem::TrayItem(const MenuBarLabel &label, TrayMenu &menu, const QDBusConnection &connection,
                   QObject *parent)
    : QObject(parent)
    , m_label(label)
    , m_connection(connection)
    , m_serviceName(nextServiceName())
    , m_adaptor(new StatusNotifierItemAdaptor(this))
    , m_iconThemePath(StatusIcons::findThemeFolder(StatusIcons::themeFolderCandidates()))
    , m_menuExporter(new DBusMenuExporter(menu, this))
{
    registerDBusTypes();
    m_clock.start();
    m_reregistration.setSingleShot(true);
    connect(&m_reregistration, &QTimer::timeout, this, &TrayItem::registerWithWatcher);
    renderIcon();
    m_publishedToolTip = toolTipText();
    connect(&m_label, &MenuBarLabel::changed, this, &TrayItem::onLabelChanged);

    // The objects first, then the name: whoever sees the name finds both. The
    // item is not published without its menu, since Menu names the menu's path.
    // On failure only what this item registered is taken back.
    const bool menuRegistered =
        m_connection.isConnected() &&
        m_connection.registerObject(menuPath, m_menuExporter, QDBusConnection::ExportAdaptors);
    const bool itemRegistered =
        menuRegistered && m_connection.registerObject(itemPath, this, QDBusConnection::ExportAdaptors);
    m_exported = itemRegistered && m_connection.registerService(m_serviceName);
    if (!m_exported) {
        qCWarning(lcTray) << "the item could not be put on the session bus; using the classic tray icon";
        if (itemRegistered)
            m_connection.unregisterObject(itemPath);
        if (menuRegistered)
            m_connection.unregisterObject(menuPath);
        setPresentation(Presentation::SystemTrayIcon);
        return;
    }

    // Watch before asking, so that a watcher starting in between is not missed.
    auto *serviceWatcher =
        new QDBusServiceWatcher(watcherService, m_connection, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(serviceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                onWatcherOwnerChanged(newOwner);
            });
    m_connection.connect(watcherService, watcherPath, watcherInterface, u"StatusNotifierHostRegistered"_s,
                         this, SLOT(onHostRegistered()));
    m_connection.connect(watcherService, watcherPath, watcherInterface, u"StatusNotifierHostUnregistered"_s,
                         this, SLOT(onHostUnregistered()));
    m_connection.connect(watcherService, watcherPath, watcherInterface, u"StatusNotifierItemUnregistered"_s,
                         this, SLOT(onItemUnregistered(QString)));
    registerWithWatcher();
}

TrayItem::~TrayItem()
{
    if (m_exported) {
        m_connection.unregisterService(m_serviceName);
        m_connection.unregisterObject(itemPath);
        m_connection.unregisterObject(menuPath);
    }
}

StatusNotifierToolTip TrayItem::toolTip() const
{
    // Empty title and text: hosts that honour it draw none, the others the
    // smallest they can.
    if (m_toolTipSuppressed)
        return StatusNotifierToolTip{.iconName = {}, .iconPixmaps = {}, .title = {}, .text = {}};
    // No images: hosts show the item's own icon next to the tooltip, and every
    // GetAll would carry them twice. The protocol reads the text as markup
    // (bold, links, images by path): the user's and the service's words in it
    // are escaped, so that they show as they are.
    return StatusNotifierToolTip{
        .iconName = {}, .iconPixmaps = {}, .title = title, .text = toolTipText().toHtmlEscaped()};
}

void TrayItem::setToolTipSuppressed(bool suppressed)
{
    if (suppressed == m_toolTipSuppressed)
        return;
    m_toolTipSuppressed = suppressed;
    updateSystemTrayIcon();
    sendItemSignal(u"NewToolTip"_s);
}

QString TrayItem::labelText() const
{
    return m_label.text();
}

QString TrayItem::toolTipText() const
{
    return m_label.toolTipText();
}

void TrayItem::requestActivation(QPoint screenPosition)
{
    // Hosts give the point in the X server's pixels; Qt's are larger on a scaled screen.
    QMetaObject::invokeMethod(
        this, [this, screenPosition] { Q_EMIT activated(PanelPlacement::fromDevicePixels(screenPosition)); },
        Qt::QueuedConnection);
}

void TrayItem::onLabelChanged()
{
    const bool iconChanged = m_label.symbolName() != m_iconSymbol;
    if (iconChanged)
        renderIcon();
    updateSystemTrayIcon();

    // Some hosts take the label from XAyatanaNewLabel, others ignore it and
    // re-read the item, label and all, on NewIcon, NewTitle or NewToolTip.
    const HostSignalChoice::Mode modeBefore = m_signalChoice.mode();
    m_signalChoice.beforeChange(m_clock.elapsed());
    if (m_signalChoice.mode() != modeBefore)
        qCInfo(lcTray) << "label changes now go out as" << signalModeName(m_signalChoice.mode());
    if (iconChanged)
        sendItemSignal(u"NewIcon"_s);
    if (m_signalChoice.sendsLabelSignal())
        sendItemSignal(u"XAyatanaNewLabel"_s, {m_label.text(), m_adaptor->xAyatanaLabelGuide()});
    const QString toolTip = toolTipText();
    if (m_signalChoice.sendsToolTipSignalEachChange() || toolTip != m_publishedToolTip) {
        m_publishedToolTip = toolTip;
        sendItemSignal(u"NewToolTip"_s);
        m_signalChoice.toolTipSent(m_clock.elapsed());
    }
}

void TrayItem::sendItemSignal(const QString &name, const QList<QVariant> &arguments)
{
    // The message is made here rather than by emitting the adaptor's signal
    // (which still announces it): Qt relays an adaptor's signal through its
    // bus thread, where it builds the message and then copies it whole for
    // each path the object is registered at. With a running timer this is
    // sent every second, and the relay was most of a tick's work: through the
    // adaptor, CPU at rest with a timer running is 0.95 ms per second against
    // 0.83 (bench/, "CPU at rest").
    if (!m_exported)
        return;
    QDBusMessage message = QDBusMessage::createSignal(itemPath, itemInterface, name);
    message.setArguments(arguments);
    m_connection.send(message);
}

QString TrayItem::iconName() const
{
    // Without the icon files hosts could find nothing by name: they take the
    // images instead.
    return m_iconThemePath.isEmpty() ? QString() : StatusIcons::iconName(m_iconSymbol);
}

void TrayItem::renderIcon()
{
    m_iconSymbol = m_label.symbolName();
    m_iconPixmaps.clear();
    m_icon = QIcon();
    for (const int size : iconSizes) {
        const QImage image = StatusIcons::image(m_iconSymbol, size);
        if (image.isNull())
            continue;
        m_iconPixmaps.append(StatusNotifierPixmap::fromImage(image));
        m_icon.addPixmap(QPixmap::fromImage(image));
    }
}

void TrayItem::onWatcherOwnerChanged(const QString &newOwner)
{
    ++m_attempt;
    m_reregistration.stop();
    m_reregistrations = 0;
    m_signalChoice.restart();
    qCInfo(lcTray) << (newOwner.isEmpty() ? "the tray watcher left the bus" : "a tray watcher came")
                   << newOwner;
    if (newOwner.isEmpty())
        setPresentation(Presentation::SystemTrayIcon);
    else
        registerWithWatcher();
}

void TrayItem::registerWithWatcher()
{
    const quint64 attempt = ++m_attempt;
    // By object path, not by bus name: a watcher then knows the item by the
    // connection that called, and reads its properties from there at once.
    // GNOME's extension, given a bus name, also watches that name, and when
    // the name's first sighting arrives after its first read of the
    // properties it forgets Id and Menu, fails to read them again and drops
    // the item for good.
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherInterface,
                                                       u"RegisterStatusNotifierItem"_s);
    call << itemPath;
    qCInfo(lcTray) << "registering the item with the tray watcher as" << m_connection.baseService() << itemPath;
    auto *pending = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, attempt](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                if (attempt != m_attempt || !finished->isError())
                    return;
                // A watcher busy at login answers late (GNOME's waits until the
                // desktop has started): no answer is not a refusal.
                const QDBusError::ErrorType error = finished->error().type();
                if (error == QDBusError::NoReply || error == QDBusError::Timeout) {
                    qCInfo(lcTray) << "the tray watcher has not answered the registration yet";
                    return;
                }
                qCInfo(lcTray) << "the tray watcher refused the item:" << finished->error().message();
                setPresentation(Presentation::SystemTrayIcon);
            });
    // Whether a host draws the item does not wait for the watcher's answer.
    queryHost(attempt);
}

void TrayItem::onItemUnregistered(const QString &id)
{
    // Watchers name an item by the bus name it gave, or by the connection and
    // path it registered from (":1.42@/StatusNotifierItem" on GNOME).
    const QString connection = m_connection.baseService();
    const bool ours = id == m_serviceName || id == connection ||
                      (id.startsWith(connection) && id.size() > connection.size() &&
                       (id.at(connection.size()) == u'@' || id.at(connection.size()) == u'/'));
    if (!ours)
        return;
    if (m_reregistrations >= maximumReregistrations) {
        qCWarning(lcTray) << "a tray host dropped the item again; not registering it once more";
        return;
    }
    // The host dropped the item while the watcher stays: register again, a
    // little later each time, so a host that keeps refusing it is not flooded.
    const int delayMs = 1000 << m_reregistrations++;
    qCInfo(lcTray) << "a tray host dropped the item; registering again in" << delayMs << "ms";
    m_reregistration.start(delayMs);
}

void TrayItem::queryHost(quint64 attempt)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(watcherService, watcherPath, propertiesInterface, u"Get"_s);
    call << watcherInterface << u"IsStatusNotifierHostRegistered"_s;
    auto *pending = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, attempt](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                if (attempt != m_attempt)
                    return;
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                const bool hostRegistered = !reply.isError() && reply.value().variant().toBool();
                setPresentation(hostRegistered ? Presentation::StatusNotifierItem
                                               : Presentation::SystemTrayIcon);
            });
}

void TrayItem::onHostRegistered()
{
    ++m_attempt; // settles any question still in flight
    m_signalChoice.restart();
    setPresentation(Presentation::StatusNotifierItem);
}

void TrayItem::onHostUnregistered()
{
    // Another host may remain: ask.
    m_signalChoice.restart();
    queryHost(++m_attempt);
}

void TrayItem::setPresentation(Presentation presentation)
{
    if (presentation == m_presentation)
        return;
    m_presentation = presentation;
    qCInfo(lcTray) << (presentation == Presentation::StatusNotifierItem
                           ? "a tray host shows the item"
                           : "no tray host: using the classic tray icon");
    if (presentation == Presentation::SystemTrayIcon) {
        if (!m_systemTrayIcon) {
            m_systemTrayIcon = new QSystemTrayIcon(this);
            connect(m_systemTrayIcon, &QSystemTrayIcon::activated, this,
                    [this](QSystemTrayIcon::ActivationReason reason) {
                        // A double click arrives after its first click's Trigger.
                        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Unknown)
                            return;
                        // XEmbed trays tell no position: the pointer is at the icon.
                        Q_EMIT activated(QCursor::pos());
                    });
            updateSystemTrayIcon();
        }
        m_systemTrayIcon->show();
    } else if (m_systemTrayIcon) {
        m_systemTrayIcon->hide();
    }
    Q_EMIT presentationChanged(presentation);
}

void TrayItem::updateSystemTrayIcon()
{
    if (!m_systemTrayIcon)
        return;
    m_systemTrayIcon->setIcon(m_icon);
    m_systemTrayIcon->setToolTip(m_toolTipSuppressed ? QString() : title + u'\n' + toolTipText());
}
