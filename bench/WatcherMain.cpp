// A tray host's StatusNotifierWatcher on the session bus for the benchmarks:
// it says a host is there, and prints one line per item that registers,
// "<wall-clock ns> registered <item> <pid>", on the standard output: the item
// as the watcher names it (a bus name, or the caller's connection and object
// path), and the process id of the connection that holds it.

#include "TestStatusNotifierWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <chrono>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fputs("tallivo-bench-watcher: no session bus\n", stderr);
        return 1;
    }
    TestStatusNotifierWatcher watcher(bus, true);
    QObject::connect(
        &watcher, &TestStatusNotifierWatcher::StatusNotifierItemRegistered, [&bus](const QString &item) {
            const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            // ":1.42@/StatusNotifierItem" names the connection before the '@'.
            const QString holder = item.section(u'@', 0, 0);
            const uint pid = bus.interface()->servicePid(holder).value();
            std::printf("%lld registered %s %u\n", static_cast<long long>(now.count()), qUtf8Printable(item), pid);
            std::fflush(stdout);
        });
    if (!watcher.start()) {
        std::fputs("tallivo-bench-watcher: org.kde.StatusNotifierWatcher is taken\n", stderr);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
