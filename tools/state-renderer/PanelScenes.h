#pragma once

#include <QString>

class AppState;
class KeychainService;
class TallivoService;

// Renders the panel in each of its states, from canned data, to
// panel-<state>.png in the output directory.
void renderPanelScenes(const QString &outputDirectory, TallivoService &service,
                       const KeychainService &keychain);
