// A tray host's StatusNotifierWatcher on the session bus for the benchmarks:
// it says a host is there, and prints one line per item that registers,
// "<wall-clock ns> registered <bus name> <sender>", on the standard output.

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
        &watcher, &TestStatusNotifierWatcher::StatusNotifierItemRegistered, [](const QString &service) {
            const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            std::printf("%lld registered %s\n", static_cast<long long>(now.count()), qUtf8Printable(service));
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
