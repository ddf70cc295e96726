#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// One settings change from the command line; the changes apply in the order given.
struct SettingStep
{
    enum class Kind { setParameter, factoryPreset, presetFile };

    Kind kind;
    juce::String argument; // "id=value", a preset name or number, or a file path
};

// What the command line asks for. Parsing checks only the shape of the
// arguments; parameter IDs, ranges and presets are checked against the
// processor when the steps are applied.
struct RenderOptions
{
    juce::File input;
    juce::File output;
    std::vector<SettingStep> steps;
    int blockSize = 512;
    bool compensateLatency = false;
    bool listPresets = false;
    juce::File savePresetFile;

    bool hasAudioFiles() const { return input != juce::File(); }
};

struct ParsedOptions
{
    RenderOptions options;
    juce::String error; // empty when the command line was understood
};

ParsedOptions parseRenderOptions (const juce::StringArray& arguments);

extern const char* const renderUsage;
