// TallivoMenu: the running time of the Tallivo timer in the desktop's panel.
// The program takes no arguments and reads no settings files or variables.

#include "SingleInstance.h"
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
