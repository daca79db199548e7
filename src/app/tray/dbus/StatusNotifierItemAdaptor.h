#pragma once

#include "StatusNotifierPixmap.h"
#include "StatusNotifierToolTip.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QList>
#include <QString>

class TrayItem;

// The D-Bus face of TrayItem: the org.kde.StatusNotifierItem interface with
// the label extension (XAyatanaLabel). Property, method and signal names are
// the protocol's. Menu names the item's com.canonical.dbusmenu object, which is
// always served there: some hosts poll a Menu path that answers nothing
// without end.
//
// Parameter types are written out (QList<...>, never a typedef): QtDBus skips
// a method whose signature it cannot resolve, without a word.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QList<StatusNotifierPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString XAyatanaLabel READ xAyatanaLabel)
    Q_PROPERTY(QString XAyatanaLabelGuide READ xAyatanaLabelGuide)

public:
    explicit StatusNotifierItemAdaptor(TrayItem *item);

    [[nodiscard]] QString category() const;
    [[nodiscard]] QString id() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString status() const;
    [[nodiscard]] QString iconName() const;
    [[nodiscard]] QString iconThemePath() const;
    [[nodiscard]] QList<StatusNotifierPixmap> iconPixmap() const;
    [[nodiscard]] StatusNotifierToolTip toolTip() const;
    [[nodiscard]] bool itemIsMenu() const;
    [[nodiscard]] QDBusObjectPath menu() const;
    [[nodiscard]] QString xAyatanaLabel() const;
    [[nodiscard]] QString xAyatanaLabelGuide() const;

public Q_SLOTS:
    // Hosts differ in which of the three a primary click sends; each means
    // "toggle the panel at this screen point".
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    // Scrolling over the item does nothing.
    void Scroll(int delta, const QString &orientation);

    // Declared so that the interface's description names them; TrayItem sends
    // them as messages of its own (TrayItem::sendItemSignal).
Q_SIGNALS:
    void NewIcon();
    void NewToolTip();
    void NewTitle();
    void NewStatus(const QString &status);
    void XAyatanaNewLabel(const QString &label, const QString &guide);

private:
    TrayItem *m_item;
};
