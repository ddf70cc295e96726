#pragma once

#include "RenderOptions.h"
#include "processor/Corvalline.h"

#include <ostream>

// Applies one settings step to the processor. Returns a one-line reason when
// the step cannot be applied, and an empty string when it was.
juce::String applySettingStep (Corvalline& processor, const SettingStep& step);

// The parameters' IDs, the values that --set takes for each and their
// defaults, from the parameter table.
void printSettableParameters (std::ostream& out);

// The factory presets with the numbers that --preset accepts.
void printFactoryPresets (std::ostream& out);
