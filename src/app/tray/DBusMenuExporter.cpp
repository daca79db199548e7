#include "DBusMenuExporter.h"

#include "config/Logging.h"
#include "dbus/DBusMenuAdaptor.h"

#include <QDBusMetaType>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

void registerDBusTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<QList<DBusMenuItemKeys>>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<QList<DBusMenuEvent>>();
        return true;
    }();
    Q_UNUSED(registered)
}

QVariantMap propertiesOf(const TrayMenu::Entry &entry)
{
    QString label = entry.label;
    label.replace(u'_', u"__"_s);
    switch (entry.kind) {
    case TrayMenu::EntryKind::Command:
        return {{u"label"_s, label}};
    case TrayMenu::EntryKind::Text:
        return {{u"label"_s, label}, {u"enabled"_s, false}};
    case TrayMenu::EntryKind::Separator:
        break;
    }
    return {{u"type"_s, u"separator"_s}};
}

// The protocol's value of a property an item leaves out.
QVariant defaultValue(const QString &name)
{
    if (name == u"type"_s)
        return u"standard"_s;
    if (name == u"enabled"_s || name == u"visible"_s)
        return true;
    // label, icon-name, children-display, …: empty.
    return QString();
}

QVariantMap rootProperties()
{
    return {{u"children-display"_s, u"submenu"_s}};
}

QVariantMap only(const QVariantMap &properties, const QStringList &names)
{
    if (names.isEmpty())
        return properties;
    QVariantMap chosen;
    for (const QString &name : names) {
        const auto found = properties.constFind(name);
        if (found != properties.cend())
            chosen.insert(name, *found);
    }
    return chosen;
}

// How long the first opening waits for the first load.
constexpr int firstOpeningWaitMs = 1000;

bool sameLayout(const QList<TrayMenu::Entry> &a, const QList<TrayMenu::Entry> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto &x, const auto &y) { return x.id == y.id && x.kind == y.kind; });
}

} // namespace

DBusMenuExporter::DBusMenuExporter(TrayMenu &menu, QObject *parent)
    : QObject(parent)
    , m_menu(menu)
    , m_adaptor(new DBusMenuAdaptor(this))
    , m_published(menu.entries())
{
    registerDBusTypes();
    connect(&m_menu, &TrayMenu::changed, this, &DBusMenuExporter::onMenuChanged);
    // xfce's applet freezes its whole bar while it waits for the answer.
    m_waitLimit.setSingleShot(true);
    m_waitLimit.setInterval(firstOpeningWaitMs);
    connect(&m_waitLimit, &QTimer::timeout, this, &DBusMenuExporter::answerWaiting);
    connect(&m_menu, &TrayMenu::settled, this, &DBusMenuExporter::answerWaiting);
}

void DBusMenuExporter::answerOnceSettled()
{
    // The call's context is the adaptor's parent's: this object's.
    setDelayedReply(true);
    m_waiting.append({message(), connection()});
    if (!m_waitLimit.isActive())
        m_waitLimit.start();
}

void DBusMenuExporter::answerWaiting()
{
    m_waitLimit.stop();
    // The menu has already told its change (LayoutUpdated went out before
    // settled()); the answer says the layout is the host's to fetch again.
    for (const auto &[call, bus] : std::as_const(m_waiting))
        bus.send(call.createReply(QVariant(true)));
    m_waiting.clear();
}

DBusMenuLayoutItem DBusMenuExporter::layout(int parentId, int recursionDepth,
                                            const QStringList &propertyNames) const
{
    const std::optional<QVariantMap> found = properties(parentId);
    if (!found)
        return DBusMenuLayoutItem{.id = parentId, .properties = {}, .children = {}};
    DBusMenuLayoutItem item{.id = parentId, .properties = only(*found, propertyNames), .children = {}};
    // Entries have no children of their own; a depth of 0 asks for the item alone.
    if (parentId == 0 && recursionDepth != 0) {
        for (const TrayMenu::Entry &entry : m_menu.entries()) {
            item.children.append(DBusMenuLayoutItem{
                .id = int(entry.id), .properties = only(propertiesOf(entry), propertyNames), .children = {}});
        }
    }
    return item;
}

std::optional<QVariantMap> DBusMenuExporter::properties(int id) const
{
    if (id == 0)
        return rootProperties();
    const std::optional<TrayMenu::Entry> entry = m_menu.entry(TrayMenu::EntryId(id));
    if (!entry)
        return std::nullopt;
    return propertiesOf(*entry);
}

QList<DBusMenuItemProperties> DBusMenuExporter::groupProperties(const QList<int> &ids,
                                                                const QStringList &propertyNames) const
{
    QList<int> wanted = ids;
    if (wanted.isEmpty()) {
        wanted.append(0);
        for (const TrayMenu::Entry &entry : m_menu.entries())
            wanted.append(int(entry.id));
    }
    QList<DBusMenuItemProperties> answer;
    for (const int id : wanted) {
        if (const std::optional<QVariantMap> found = properties(id))
            answer.append(DBusMenuItemProperties{.id = id, .properties = only(*found, propertyNames)});
    }
    return answer;
}

QVariant DBusMenuExporter::property(int id, const QString &name) const
{
    const std::optional<QVariantMap> found = properties(id);
    return found ? found->value(name, defaultValue(name)) : defaultValue(name);
}

bool DBusMenuExporter::hasItem(int id) const
{
    return id == 0 || m_menu.entry(TrayMenu::EntryId(id)).has_value();
}

void DBusMenuExporter::handleEvent(int id, const QString &eventId)
{
    qCDebug(lcMenu) << "menu event" << eventId << "on item" << id;
    // Hovering, opening and closing change nothing here.
    if (eventId != u"clicked"_s || id == 0)
        return;
    qCInfo(lcMenu) << "a host clicked menu entry" << id;
    // A host that did not take a change while its menu was open clicked an
    // entry that is gone: nothing runs, and it is told to read the menu anew.
    if (!m_menu.entry(TrayMenu::EntryId(id))) {
        ++m_revision;
        Q_EMIT m_adaptor->LayoutUpdated(m_revision, 0);
        return;
    }
    // The action may open windows or end the program: not inside the call.
    QMetaObject::invokeMethod(
        this, [this, id] { m_menu.trigger(TrayMenu::EntryId(id)); }, Qt::QueuedConnection);
}

bool DBusMenuExporter::aboutToShow(int id)
{
    // Answered at once: the labels are kept current, so hosts need no update,
    // and what the opening asks for (a fresh look at the service) happens
    // after this answer.
    if (id == 0)
        m_menu.aboutToShow();
    qCDebug(lcMenu) << "about to show menu item" << id;
    return false;
}

void DBusMenuExporter::onMenuChanged()
{
    QList<TrayMenu::Entry> entries = m_menu.entries();
    if (!sameLayout(entries, m_published)) {
        m_published = std::move(entries);
        ++m_revision;
        Q_EMIT m_adaptor->LayoutUpdated(m_revision, 0);
        return;
    }
    publishProperties(std::move(entries));
}

void DBusMenuExporter::publishProperties(QList<TrayMenu::Entry> entries)
{
    QList<DBusMenuItemProperties> updated;
    QList<DBusMenuItemKeys> removed;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QVariantMap before = propertiesOf(m_published.at(i));
        const QVariantMap after = propertiesOf(entries.at(i));
        if (before == after)
            continue;
        const int id = int(entries.at(i).id);
        updated.append(DBusMenuItemProperties{.id = id, .properties = after});
        QStringList gone;
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (!after.contains(it.key()))
                gone.append(it.key());
        }
        if (!gone.isEmpty())
            removed.append(DBusMenuItemKeys{.id = id, .names = gone});
    }
    m_published = std::move(entries);
    if (!updated.isEmpty())
        Q_EMIT m_adaptor->ItemsPropertiesUpdated(updated, removed);
}
