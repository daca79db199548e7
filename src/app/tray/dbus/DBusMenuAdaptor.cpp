/*
 * Passes the menu host's D-Bus calls on to the exporter, which holds the items and the layout's
 * revision, and shapes the results into the protocol's replies. The adaptor's only state is its
 * pointer to the exporter, which is also its parent.
 */
#include "DBusMenuAdaptor.h"

#include "app/tray/DBusMenuExporter.h"

#include <QGuiApplication>

using namespace Qt::Literals::StringLiterals;

DBusMenuAdaptor::DBusMenuAdaptor(DBusMenuExporter *exporter)
    : QDBusAbstractAdaptor(exporter)
    , m_exporter(exporter)
{}

uint DBusMenuAdaptor::version() const
{
    return 3;
}

QString DBusMenuAdaptor::textDirection() const
{
    return QGuiApplication::isRightToLeft() ? u"rtl"_s : u"ltr"_s;
}

QString DBusMenuAdaptor::status() const
{
    return u"normal"_s;
}

QStringList DBusMenuAdaptor::iconThemePath() const
{
    return {};
}

uint DBusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                                DBusMenuLayoutItem &layout)
{
    // The revision is read after the layout is built. QtDBus replies with the return value first,
    // then `layout`.
    layout = m_exporter->layout(parentId, recursionDepth, propertyNames);
    return m_exporter->revision();
}

QList<DBusMenuItemProperties> DBusMenuAdaptor::GetGroupProperties(const QList<int> &ids,
                                                                  const QStringList &propertyNames)
{
    return m_exporter->groupProperties(ids, propertyNames);
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString &name)
{
    return QDBusVariant(m_exporter->property(id, name));
}

void DBusMenuAdaptor::Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp)
{
    Q_UNUSED(data)
    Q_UNUSED(timestamp)
    m_exporter->handleEvent(id, eventId);
}

QList<int> DBusMenuAdaptor::EventGroup(const QList<DBusMenuEvent> &events)
{
    QList<int> idErrors;
    for (const DBusMenuEvent &event : events) {
        // An unknown id does not stop the group: of 1, 999, 2 with no item 999, 1 and 2 are
        // handled and 999 is returned.
        if (m_exporter->hasItem(event.id))
            m_exporter->handleEvent(event.id, event.eventId);
        else
            idErrors.append(event.id);
    }
    return idErrors;
}

bool DBusMenuAdaptor::AboutToShow(int id)
{
    // Only for the root, id 0, and before aboutToShow() runs.
    if (id == 0 && m_exporter->answersLater())
        m_exporter->answerOnceSettled();
    return m_exporter->aboutToShow(id);
}

QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    QList<int> updatesNeeded;
    idErrors.clear();
    // Unknown ids go to `idErrors`, known ones that need an update to the result, the others to
    // neither.
    for (const int id : ids) {
        if (!m_exporter->hasItem(id))
            idErrors.append(id);
        else if (m_exporter->aboutToShow(id))
            updatesNeeded.append(id);
    }
    return updatesNeeded;
}
