#pragma once

#include <QString>

class AppState;
class KeychainService;
class TallivoService;

// Renders the Settings window to PNG files in outputDirectory (made if missing):
//  - settings-empty.png: as created, nothing typed;
//  - settings-connected.png: a good key tested, the workspaces listed, the
//    first one chosen, the green line;
//  - settings-error.png: a wrong key tested, the red "Invalid API key" line.
//  - settings-about.png: the About tab.
// The good key is the one stored in the keyring, else the stand-in's sample key
// ("demo-api-key"); the service must answer it. Testing stores the typed key, as
// the window does; the keyring's key is put back as it was afterwards, and the
// state store is left alone. Runs the calling (UI) thread's event loop while
// the window waits.
void renderSettingsScenes(const QString &outputDirectory, AppState &state, TallivoService &service,
                          const KeychainService &keychain);
