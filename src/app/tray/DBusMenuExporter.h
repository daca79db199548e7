#pragma once

#include "dbus/DBusMenuItemProperties.h"
#include "dbus/DBusMenuLayoutItem.h"
#include "TrayMenu.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class DBusMenuAdaptor;

// Serves a TrayMenu as a com.canonical.dbusmenu menu: the object to register
// (with QDBusConnection::ExportAdaptors) at the path the tray item names in its
// Menu property.
//
// The menu is item 0; each entry is the item whose id is its TrayMenu::EntryId.
// Labels are the entries' texts with each "_" doubled, since the protocol reads
// a single one as a mnemonic marker.
//
// Hosts hear of a change only when the entries changed: LayoutUpdated (with a
// new revision) when entries came or went, ItemsPropertiesUpdated when only
// texts changed (the running time, once a minute). AboutToShow answers at
// once that no update is needed, and tells the menu after the answer; only the
// first opening before any load has ended is answered when the load has
// ended (at most a second later, without blocking anything here), so that the
// host builds the whole menu: some hosts do not grow a menu that is open, and
// build it only once.
//
// A click (Event "clicked") reaches TrayMenu::trigger from the event loop,
// after the D-Bus call returned. The menu must outlive the exporter. UI thread
// only.
class DBusMenuExporter : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    explicit DBusMenuExporter(TrayMenu &menu, QObject *parent = nullptr);

    // Grows with every change of the layout a host can see.
    [[nodiscard]] uint revision() const { return m_revision; }

private:
    friend class DBusMenuAdaptor;

    [[nodiscard]] DBusMenuLayoutItem layout(int parentId, int recursionDepth,
                                            const QStringList &propertyNames) const;
    // The item's properties that differ from the protocol's defaults; absent
    // for an id that names no item.
    [[nodiscard]] std::optional<QVariantMap> properties(int id) const;
    // No ids: the menu and every entry. Ids that name no item are left out.
    [[nodiscard]] QList<DBusMenuItemProperties> groupProperties(const QList<int> &ids,
                                                                const QStringList &propertyNames) const;
    // The protocol's default for a property the item leaves out, or for an id
    // that names no item.
    [[nodiscard]] QVariant property(int id, const QString &name) const;
    // Whether `id` names the menu or one of its entries now.
    [[nodiscard]] bool hasItem(int id) const;
    void handleEvent(int id, const QString &eventId);
    bool aboutToShow(int id);
    // Whether an AboutToShow of the menu now waits for the first load.
    [[nodiscard]] bool answersLater() const { return !m_menu.isSettled(); }
    // Inside the adaptor's AboutToShow: its answer comes later.
    void answerOnceSettled();
    void answerWaiting();

    void onMenuChanged();
    // Announces the labels that differ from those hosts last heard of; the
    // entries must be the same ones, in the same order, as those.
    void publishProperties(QList<TrayMenu::Entry> entries);

    TrayMenu &m_menu;
    DBusMenuAdaptor *m_adaptor;
    uint m_revision = 1;
    QList<TrayMenu::Entry> m_published; // the entries as hosts last heard of them
    QList<std::pair<QDBusMessage, QDBusConnection>> m_waiting; // first openings, unanswered
    QTimer m_waitLimit;
};
