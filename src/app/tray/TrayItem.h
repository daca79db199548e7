#pragma once

#include "HostSignalChoice.h"
#include "dbus/StatusNotifierPixmap.h"
#include "dbus/StatusNotifierToolTip.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>

class DBusMenuExporter;
class MenuBarLabel;
class QSystemTrayIcon;
class StatusNotifierItemAdaptor;
class TrayMenu;

// The program's item in the desktop's panel, publishing what MenuBarLabel
// computes: the clock symbol, and the running time as label and tooltip.
//
// On desktops with a StatusNotifierItem host it is our own item on D-Bus: bus
// name org.kde.StatusNotifierItem-<pid>-<n>, object /StatusNotifierItem,
// registered with org.kde.StatusNotifierWatcher by its object path (again
// whenever the watcher comes back, or forgets the item while it stays).
// Without a watcher, or while the watcher knows no host, a QSystemTrayIcon
// (XEmbed trays) stands in, with the icon and a tooltip holding the time; the
// item switches to D-Bus as soon as a host registers.
//
// The symbol goes out by name (IconName, a symbolic icon in the folder named by
// IconThemePath, so hosts paint it in the panel's text colour) and as images
// (IconPixmap) for hosts that draw pixels only.
//
// The item carries a menu (some hosts refuse an item without one): the
// TrayMenu's entries, served as com.canonical.dbusmenu at /MenuBar on the same
// connection and named by the Menu property. ItemIsMenu stays false, so hosts
// that honour it still send Activate for a primary click.
//
// A change of the label goes out as XAyatanaNewLabel, NewToolTip or both, as
// the hosts' answers show which of them they heed (HostSignalChoice), with
// NewIcon when the symbol changed; nothing goes out while nothing changes.
//
// One item per bus connection (the object paths are fixed). The label and the
// menu must outlive the item. UI thread only.
class TrayItem : public QObject
{
    Q_OBJECT

public:
    enum class Presentation
    {
        Pending,            // waiting for the watcher's answers; nothing shown yet
        StatusNotifierItem, // our own D-Bus item, drawn by a host
        SystemTrayIcon,     // the QSystemTrayIcon stand-in
    };
    Q_ENUM(Presentation)

    // The sizes of the images published over D-Bus: the panel's usual icon
    // size and its double for scaled screens. Every GetAll carries them all.
    static constexpr int iconSizes[] = {22, 44};

    // Where the menu is served, on the item's connection.
    static inline const QString menuPath = QStringLiteral("/MenuBar");

    TrayItem(const MenuBarLabel &label, TrayMenu &menu,
             const QDBusConnection &connection = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~TrayItem() override;

    [[nodiscard]] Presentation presentation() const { return m_presentation; }
    [[nodiscard]] bool usesStatusNotifierItem() const
    {
        return m_presentation == Presentation::StatusNotifierItem;
    }

    // The item's well-known bus name, org.kde.StatusNotifierItem-<pid>-<n>.
    [[nodiscard]] QString serviceName() const { return m_serviceName; }

    // The folder the item names as IconThemePath: the icon theme folder that
    // holds every state's symbolic icon (StatusIcons), found when the item is
    // made; empty when there is none.
    [[nodiscard]] QString iconThemePath() const { return m_iconThemePath; }

    // The published IconName: the symbolic icon of the label's current symbol,
    // or empty (hosts then draw IconPixmap) when no icon folder was found.
    [[nodiscard]] QString iconName() const;

    // How changes of the label go out now.
    [[nodiscard]] HostSignalChoice::Mode signalMode() const { return m_signalChoice.mode(); }

    // While the panel is shown the item publishes an empty tooltip (no title,
    // no text): hosts draw the tooltip over the panel's top while the pointer
    // rests on the item after the click that opened it. The sntray hosts of
    // Xfce and vala-panel always draw one on a resting pointer, falling back
    // to the item's icon; empty, it is as small as they make it.
    void setToolTipSuppressed(bool suppressed);

Q_SIGNALS:
    // The user clicked the item: toggle the panel at this point, in Qt's
    // device-independent pixels (the host's device pixels converted). Always
    // emitted from the event loop, never from inside a D-Bus call.
    void activated(const QPoint &screenPosition);

    void presentationChanged(TrayItem::Presentation presentation);

private Q_SLOTS:
    // Signals of org.kde.StatusNotifierWatcher (connected by name).
    void onHostRegistered();
    void onHostUnregistered();
    // The watcher forgot an item: ours, when a host dropped it.
    void onItemUnregistered(const QString &id);

private:
    friend class StatusNotifierItemAdaptor;

    // What the adaptor publishes.
    [[nodiscard]] QList<StatusNotifierPixmap> iconPixmaps() const { return m_iconPixmaps; }
    [[nodiscard]] StatusNotifierToolTip toolTip() const;
    [[nodiscard]] QString labelText() const;
    // A host read XAyatanaLabel (on its own or in GetAll).
    void noteLabelRead() { m_signalChoice.labelRead(); }
    // Called from inside a D-Bus call: emits activated() once the call is over.
    void requestActivation(QPoint screenPosition);

    void onLabelChanged();
    // Sends one of the item's signals from its object, if it is published.
    void sendItemSignal(const QString &name, const QList<QVariant> &arguments = {});
    void renderIcon();
    [[nodiscard]] QString toolTipText() const;

    void onWatcherOwnerChanged(const QString &newOwner);
    void registerWithWatcher();
    void queryHost(quint64 attempt);
    void setPresentation(Presentation presentation);
    void updateSystemTrayIcon();

    const MenuBarLabel &m_label;
    QDBusConnection m_connection;
    QString m_serviceName;
    StatusNotifierItemAdaptor *m_adaptor;
    const QString m_iconThemePath;
    DBusMenuExporter *m_menuExporter;
    bool m_exported = false;

    QString m_iconSymbol;
    QList<StatusNotifierPixmap> m_iconPixmaps;
    QIcon m_icon;

    HostSignalChoice m_signalChoice;
    QElapsedTimer m_clock;
    QString m_publishedToolTip; // the tooltip's text as of the last NewToolTip
    bool m_toolTipSuppressed = false;

    Presentation m_presentation = Presentation::Pending;
    // Counts the registrations and the host questions asked: answers to an
    // older one are ignored.
    quint64 m_attempt = 0;
    // Registrations again after a host dropped the item, since the watcher
    // last came; bounded, in case a host drops it every time.
    static constexpr int maximumReregistrations = 5;
    int m_reregistrations = 0;
    QTimer m_reregistration; // the next one; a new watcher cancels it
    QSystemTrayIcon *m_systemTrayIcon = nullptr;
};
