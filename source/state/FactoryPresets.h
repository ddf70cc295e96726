#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// A built-in starting point: nine of the eleven parameters plus a name and a
// one-line hint. Oversampling and bypass are never part of a preset.
struct FactoryPreset
{
    juce::String name;
    juce::String hint;
    float thresholdDb;
    float ratio;
    float attackMs;
    float releaseMs;
    float outputDb;
    float mixPercent;
    float sidechainHpfHz;
    float stereoLinkPercent;
    bool autoRelease;
};

// The twelve factory presets in menu order, built once and shared.
const std::vector<FactoryPreset>& getFactoryPresets();
