#pragma once

#include <QString>

// Renders the tray label (symbol and running time) in each timer state, on a
// dark and a light panel, to label-<state>.png in the output directory.
void renderLabelScenes(const QString &outputDirectory);
