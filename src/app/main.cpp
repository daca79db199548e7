// TallivoMenu: the running time of the Tallivo timer in the desktop's panel.
// The program takes no arguments and reads no files or variables of its own.

#include "TallivoMenuApp.h"
#include "resources/Icons.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TallivoMenu"));
    QApplication::setApplicationDisplayName(QStringLiteral("TallivoMenu"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setDesktopFileName(QStringLiteral("tallivo-menu"));
    QApplication::setWindowIcon(Icons::icon(QStringLiteral("clock.fill")));
    // A tray program ends only through Quit, not when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    TallivoMenuApp program;
    return QApplication::exec();
}
