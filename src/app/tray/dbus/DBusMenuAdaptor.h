#pragma once

#include "DBusMenuEvent.h"
#include "DBusMenuItemKeys.h"
#include "DBusMenuItemProperties.h"
#include "DBusMenuLayoutItem.h"

#include <QDBusAbstractAdaptor>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QStringList>

class DBusMenuExporter;

// The D-Bus face of DBusMenuExporter: the com.canonical.dbusmenu interface,
// version 3. Property, method and signal names are the protocol's.
//
// Parameter types are written out (QList<...>, never a typedef): QtDBus skips
// a method or signal whose signature it cannot resolve, without a word.
class DBusMenuAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuAdaptor(DBusMenuExporter *exporter);

    [[nodiscard]] uint version() const;
    [[nodiscard]] QString textDirection() const;
    [[nodiscard]] QString status() const;
    [[nodiscard]] QStringList iconThemePath() const;

public Q_SLOTS:
    // The tree below `parentId`, `recursionDepth` levels deep (-1: all), with
    // the named properties (none named: all); returns the layout's revision.
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                   DBusMenuLayoutItem &layout);
    // No ids: every item.
    QList<DBusMenuItemProperties> GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    // Returns the ids that name no item.
    QList<int> EventGroup(const QList<DBusMenuEvent> &events);
    // Whether the host should fetch the layout again before it shows the menu.
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(const QList<DBusMenuItemProperties> &updatedProps,
                                const QList<DBusMenuItemKeys> &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    DBusMenuExporter *m_exporter;
};
