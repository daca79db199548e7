// The floor the tray program's idle cost is measured against: the least a Qt
// Widgets tray program with a running clock must do. It owns a status item's
// bus name, registers it with the StatusNotifierWatcher, updates a label once
// a second and tells the host with one signal per second. It serves nothing
// else (no properties, icon or menu) and talks to no service or keyring.

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QLabel>
#include <QObject>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QString clockText(qint64 seconds)
{
    return u"%1:%2:%3"_s.arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
        .arg(seconds % 60, 2, 10, QChar(u'0'));
}

// The item's object: empty, so that the name leads somewhere.
class FloorItem : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fputs("tallivo-bench-floor: no session bus\n", stderr);
        return 1;
    }

    const QString service = u"org.kde.StatusNotifierItem-%1-1"_s.arg(QCoreApplication::applicationPid());
    const QString path = u"/StatusNotifierItem"_s;
    FloorItem item;
    if (!bus.registerObject(path, &item) || !bus.registerService(service)) {
        std::fputs("tallivo-bench-floor: cannot take the item's bus name\n", stderr);
        return 1;
    }
    bus.asyncCall(
        QDBusMessage::createMethodCall(u"org.kde.StatusNotifierWatcher"_s, u"/StatusNotifierWatcher"_s,
                                       u"org.kde.StatusNotifierWatcher"_s, u"RegisterStatusNotifierItem"_s)
        << service);

    QLabel label;
    QElapsedTimer running;
    running.start();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1000);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const QString text = clockText(running.elapsed() / 1000);
        label.setText(text);
        QDBusMessage changed =
            QDBusMessage::createSignal(path, u"org.kde.StatusNotifierItem"_s, u"XAyatanaNewLabel"_s);
        changed << text << u"00:00:00"_s;
        bus.send(changed);
    });
    ticker.start();
    return QApplication::exec();
}

#include "FloorMain.moc"
