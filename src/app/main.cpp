// TallivoMenu: the running time of the Tallivo timer in the desktop's panel.
// The program takes no arguments and reads no settings files or variables.

#include "SingleInstance.h"
#include "TallivoMenuApp.h"
#include "resources/Icons.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>

#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
// Without a display Qt would abort with its own complaint about platform
// plugins; say plainly what is missing instead.
bool hasDisplay()
{
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("DISPLAY");
}
} // namespace

int main(int argc, char *argv[])
{
    if (!hasDisplay()) {
        std::fputs(
            "TallivoMenu needs a graphical desktop session: neither WAYLAND_DISPLAY nor DISPLAY is set.\n",
            stderr);
        return 1;
    }
#if defined(__GLIBC__)
    // While the panel is open the entries are fetched and decoded every second;
    // with glibc's defaults the blocks of one refresh are given back to the
    // system as they are freed and the next refresh faults fresh pages in
    // again, which cost more than the decoding itself. The service client
    // hands freed memory back itself once its requests pause (malloc_trim).
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
    QApplication application(argc, argv);
    // The tray item, the keyring and the one-program rule all live on the session bus.
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "TallivoMenu needs a D-Bus session bus: %s\n",
                     qUtf8Printable(QDBusConnection::sessionBus().lastError().message()));
        return 1;
    }
    QApplication::setApplicationName(QStringLiteral("TallivoMenu"));
    QApplication::setApplicationDisplayName(QStringLiteral("TallivoMenu"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setDesktopFileName(QStringLiteral("tallivo-menu"));
    QApplication::setWindowIcon(Icons::icon(QStringLiteral("clock.fill")));
    // A tray program ends only through Quit, not when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second start puts no second item in the panel: it asks the running
    // program to open its panel and ends.
    SingleInstance instance;
    if (instance.claim() == SingleInstance::Claim::HeldByAnother) {
        QObject::connect(&instance, &SingleInstance::requestFinished,
                         [](bool answered) { QCoreApplication::exit(answered ? 0 : 1); });
        instance.requestPanel();
        return QApplication::exec();
    }

    TallivoMenuApp program;
    QObject::connect(&instance, &SingleInstance::panelRequested, &program, &TallivoMenuApp::showPanel);
    return QApplication::exec();
}
