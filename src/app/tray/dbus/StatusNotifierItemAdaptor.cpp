#include "StatusNotifierItemAdaptor.h"

#include "app/tray/TrayItem.h"

using namespace Qt::Literals::StringLiterals;

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(TrayItem *item)
    : QDBusAbstractAdaptor(item)
    , m_item(item)
{}

QString StatusNotifierItemAdaptor::category() const
{
    return u"ApplicationStatus"_s;
}

QString StatusNotifierItemAdaptor::id() const
{
    return u"TallivoMenu"_s;
}

QString StatusNotifierItemAdaptor::title() const
{
    return u"TallivoMenu"_s;
}

QString StatusNotifierItemAdaptor::status() const
{
    return u"Active"_s;
}

QString StatusNotifierItemAdaptor::iconName() const
{
    return m_item->iconName();
}

QString StatusNotifierItemAdaptor::iconThemePath() const
{
    return m_item->iconThemePath();
}

QList<StatusNotifierPixmap> StatusNotifierItemAdaptor::iconPixmap() const
{
    return m_item->iconPixmaps();
}

StatusNotifierToolTip StatusNotifierItemAdaptor::toolTip() const
{
    return m_item->toolTip();
}

bool StatusNotifierItemAdaptor::itemIsMenu() const
{
    // Hosts that honour it send Activate for a primary click, which opens the
    // panel; the menu is what they offer besides.
    return false;
}

QDBusObjectPath StatusNotifierItemAdaptor::menu() const
{
    return QDBusObjectPath(TrayItem::menuPath);
}

QString StatusNotifierItemAdaptor::xAyatanaLabel() const
{
    m_item->noteLabelRead();
    return m_item->labelText();
}

QString StatusNotifierItemAdaptor::xAyatanaLabelGuide() const
{
    // The widest label we show, so that hosts reserve room for it and the item
    // does not change width as the time grows.
    return u"00:00:00"_s;
}

void StatusNotifierItemAdaptor::Activate(int x, int y)
{
    m_item->requestActivation(QPoint(x, y));
}

void StatusNotifierItemAdaptor::SecondaryActivate(int x, int y)
{
    m_item->requestActivation(QPoint(x, y));
}

void StatusNotifierItemAdaptor::ContextMenu(int x, int y)
{
    m_item->requestActivation(QPoint(x, y));
}

void StatusNotifierItemAdaptor::Scroll(int delta, const QString &orientation)
{
    Q_UNUSED(delta)
    Q_UNUSED(orientation)
}
