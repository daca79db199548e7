// Renders the panel, the tray label and the Settings window in each of their
// states to PNG files:
//   tallivo-state-renderer <output directory> [device pixel ratio]
// Run it with QT_QPA_PLATFORM=offscreen. It uses canned data and, for the
// Settings window, the stand-in service; it never talks to the real service.

#include "LabelScenes.h"
#include "PanelScenes.h"
#include "SettingsScenes.h"
#include "StandInService.h"
#include "model/AppState.h"
#include "service/TallivoService.h"
#include "storage/KeychainService.h"

#include <QApplication>
#include <QDir>
#include <QUuid>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2) {
        qWarning("usage: tallivo-state-renderer <output directory>");
        return 2;
    }
    const QString output = arguments.at(1);
    if (!QDir().mkpath(output)) {
        qWarning("cannot create %s", qPrintable(output));
        return 1;
    }

    StandInService standIn;
    if (!standIn.listen())
        return 1;
    standIn.loadSampleData();
    // Items of its own in the keyring, so a real key is never read or written.
    const KeychainService keychain(u"tallivo-state-renderer-"_s +
                                   QUuid::createUuid().toString(QUuid::WithoutBraces));
    TallivoService service(keychain,
                           TallivoService::Options{.baseUrl = standIn.baseUrl(),
                                                   .extraCaCertificates = StandInService::caCertificates()});

    renderPanelScenes(output, service, keychain);
    renderLabelScenes(output);
    AppState settingsState;
    renderSettingsScenes(output, settingsState, service, keychain);
    return 0;
}
