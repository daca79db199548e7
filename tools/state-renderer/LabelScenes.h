#pragma once

#include <QString>

// Renders the tray label (symbol and running time) in each timer state, on a
// dark and a light panel, to label-<state>.png in the output directory; and
// each state's symbol at 16 and 22 pixels, by name and as pixels, on both
// panels, to tray-symbols.png (and tray-symbols-4x.png, magnified).
void renderLabelScenes(const QString &outputDirectory);
